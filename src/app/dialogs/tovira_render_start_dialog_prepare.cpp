// The render setup dialog before each showing: it is fitted to the scene and
// the animation as they are now, and the first time it takes its defaults
// from the application's properties. Also the render elements: their
// flags, their count beside "Render Elements" and the window that chooses
// them.
#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>

#include <algorithm>
#include <bitset>

#include "app/dialogs/quiet_control_setters.h"
#include "app/dialogs/render_setup_application.h"
#include "app/dialogs/render_start_dialog_names.h"
#include "app/dialogs/tovira_render_elements_dialog.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/props/app_props.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/tovira_resolution_combo_box.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

// The low 17 bits are the element flags. Higher bits are stored with the rest but count for
// nothing in the label or the check box.
constexpr uint kElementBits = 0x1FFFF;
// This one flag stands for a varying number of elements, as many as there are enabled multi
// mattes, so it cannot be counted as a single bit.
constexpr uint kMultiMattesBit = 0x4000;

// Selects the item whose data is `value`, quietly; no item, no selection.
void selectByData(QComboBox* box, int value) { quietly::select(box, box->findData(value)); }

}  // namespace

int ToviraRenderStartDialog::elementCount(uint flags) const {
  // With flags 0x4003 and three enabled multi mattes, the two plain bits give 2 and the matte bit
  // adds 3, so the result is 5. Without an application the matte bit adds nothing.
  const uint bits = flags & kElementBits;
  int count = int(std::bitset<32>(bits & ~kMultiMattesBit).count());
  if (bits & kMultiMattesBit) count += m_app ? m_app->countEnabledMultiMattes() : 0;
  return count;
}

// Brings the check box, count and setup button in line with the flags without signals from the box
// or the label, and without asking for a memory estimate. A caller that needs the estimate must
// request it.
void ToviraRenderStartDialog::setRenderElementFlags(uint flags) {
  // This tests the flags, not the count: the multi matte bit alone with no matte enabled shows
  // "(0)" with the box checked and the button visible.
  const bool any = (flags & kElementBits) != 0;
  quietly::check(m_ui.renderElementsCheck, any);
  {
    const QSignalBlocker blocked(m_ui.elementCountLabel);
    m_ui.elementCountLabel->setText(QStringLiteral("(%1)").arg(elementCount(flags)));
  }
  m_ui.elementsSetupButton->setVisible(any);
  renderElementFlags = flags;
}

// Takes the flags while the dialog is in use, from the elements window or from a loaded job. The
// check box and the setup button stay as they are, so a caller that changes those sets them
// itself.
void ToviraRenderStartDialog::onRenderElementsChanged(uint flags) {
  renderElementFlags = flags;
  m_ui.elementCountLabel->setText(QStringLiteral("(%1)").arg(elementCount(flags)));
  requestMemoryEstimate();
}

void ToviraRenderStartDialog::onRenderElementsSetup() {
  // The window is made at the first request and kept, with this dialog as its parent. Connecting
  // inside this branch keeps one change from arriving several times after repeated openings.
  if (!m_elementsDialog) {
    m_elementsDialog = new ToviraRenderElementsDialog(this);
    connect(m_elementsDialog, &ToviraRenderElementsDialog::changed, this,
            &ToviraRenderStartDialog::onRenderElementsChanged);
  }
  const int multimattes = m_app ? m_app->countEnabledMultiMattes() : 0;
  // The lower bound of 0 comes before the cast, because a negative count would turn into a huge
  // unsigned one.
  m_elementsDialog->setElementFlags(renderElementFlags, uint(std::max(0, multimattes)));
  // Asking for winId() makes Qt create the native window, so the title bar has a handle to work on
  // before the window appears.
  setDarkTitleBar(uintptr_t(m_elementsDialog->winId()));
  m_elementsDialog->show();
  m_elementsDialog->setEnabled(true);
}

void ToviraRenderStartDialog::prepare(const QString& defaultFolder, int firstFrame, int lastFrame, double fps,
                                      bool fromExternal) {
  const Controls& ui = m_ui;
  fromExternalRequest = fromExternal;
  frameRateOfRange = fps;
  // Frame numbers become seconds here: frame 50 at 25 frames per second is 2.0.
  animationStartTime = firstFrame / fps;
  animationEndTime = lastFrame / fps;

  // Only an empty field gets a proposal, so a path already entered survives each new showing.
  // Output type 2 gives "render.mp4", 4 gives "render.mkv" and any other value "render.png".
  if (!defaultFolder.isEmpty() && ui.outputPathEdit->text().isEmpty()) {
    const int types = ui.outputTypeCombo->currentData().toInt();
    const char* ext = types == 2 ? "mp4" : types == 4 ? "mkv" : "png";
    ui.outputPathEdit->setText(defaultFolder + QStringLiteral("/render.") + QLatin1String(ext));
  }

  // An external request's jobs are its own and never enter the queue.
  ui.stillImageRadio->setEnabled(!fromExternal);
  ui.sequenceRadio->setEnabled(!fromExternal);
  for (QWidget* w : {static_cast<QWidget*>(ui.queuePanel), static_cast<QWidget*>(ui.addToQueueButton),
                     static_cast<QWidget*>(ui.clearQueueButton), static_cast<QWidget*>(ui.queueScrollArea)})
    w->setVisible(!fromExternal);
  if (fromExternal) {
    // From here on the list in use is reached through m_activeTasks, so this choice must come
    // before the fit of the queue below. The external list starts empty at each request, while the
    // queue keeps its jobs between showings.
    m_activeTasks = &m_externalTasks;
    m_externalTasks.clear();
  } else {
    m_activeTasks = &m_queueTasks;
  }

  fillSceneStateCombo(ui.stillSceneStateCombo, render_start::kCameraPlaceholder);
  fillSceneStateCombo(ui.sequenceSceneStateCombo, render_start::kCurrentPlaceholder);
  fillCameraGroupCombo();

  {
    // Refilled, the box forgets a slot made for "<current camera>": the
    // next still of the current camera makes a new one.
    const QSignalBlocker blockedCameras(ui.cameraCombo);
    // The name is read before clear() empties the box, and looked up again afterwards because
    // indices shift when cameras come or go. A camera that is gone falls back to item 0.
    const QString remembered = ui.cameraCombo->currentText();
    const QStringList cameras = m_app ? m_app->cameraNames() : QStringList();
    ui.cameraCombo->clear();
    ui.cameraCombo->addItem(QStringLiteral("<current camera>"));
    ui.cameraCombo->addItems(cameras);
    const int index = ui.cameraCombo->findText(remembered);
    ui.cameraCombo->setCurrentIndex(index >= 0 ? index : 0);
    if (cameras.isEmpty()) {
      // Without cameras "All" would have nothing to enqueue, so the choice moves to the other
      // button before this one is disabled.
      ui.oneRadio->setChecked(true);
      ui.allRadio->setEnabled(false);
    } else {
      ui.allRadio->setEnabled(true);
      ui.allRadio->setText(tr("All") + QStringLiteral(" (%1)").arg(cameras.size()));
    }
    // The refill was silent, so the camera handler is called once by hand when the box is
    // complete.
    onCameraChanged();

    // At preset index 1 the size is read from the application again at every showing; the other
    // presets keep the size the dialog has.
    if (ui.resolutionPresetCombo->currentIndex() == 1 && m_app) {
      const QSize current = m_app->currentRenderResolution();
      setResolution(current.width(), current.height());
      // The clamp keeps the index inside the array: a type of -1 would otherwise become a huge
      // size_t.
      sizeByCameraType[size_t(std::clamp(cameraType(), 0, CameraTypeCount - 1))] = current;
      requestMemoryEstimate();
    }
  }

  {
    const QSignalBlocker blockFirst(ui.firstFrameSpin);
    const QSignalBlocker blockLast(ui.lastFrameSpin);
    // The ranges are offset by one so that a sequence has at least two frames: for 0 to 100, the
    // first frame may be 0 to 99 and the last 1 to 100. The blockers silence value changes caused
    // by the new limits.
    ui.firstFrameSpin->setRange(firstFrame, lastFrame - 1);
    ui.lastFrameSpin->setRange(firstFrame + 1, lastFrame);
  }
  // With jobs already in the list, the rate in the box is kept.
  if (m_activeTasks->empty()) quietly::spin(ui.fpsSpin, fps);

  uint flags = renderElementFlags;
  // The defaults go in two steps around the handlers below, so defaultsLoaded stays false here and
  // is set only in the second step. Without properties neither step runs, and the next showing
  // tries again.
  if (!defaultsLoaded && m_appProps) {
    const AppProps& p = *m_appProps;
    selectByData(ui.cameraTypeCombo, p.snapshotCameraTypeDefault());
    quietly::spin(ui.orthoWidthSpin, double(p.snapshotOrthoWidthDefault()));
    quietly::spin(ui.heightSpin, p.snapshotResDefault().height());
    quietly::spin(ui.samplesSpin, p.snapshotSamplesDefault());
    quietly::spin(ui.firstFrameSpin, firstFrame);
    quietly::spin(ui.lastFrameSpin, lastFrame);
    quietly::check(ui.autoExposureCheck, p.snapshotAutoExpDefault());
    quietly::check(ui.denoiserCheck, p.snapshotDenoiseDefault());
    // The denoisers offered depend on the machine: a stored one this
    // machine lacks leaves the first one offered chosen, not an empty box.
    if (ui.denoiserCombo->findData(p.snapshotDenoiserTypeDefault()) >= 0)
      selectByData(ui.denoiserCombo, p.snapshotDenoiserTypeDefault());
    // The property and the box have opposite senses: denoising intermediate passes means that the
    // box for the final pass only is unchecked.
    quietly::check(ui.onlyFinalPassCheck, !p.snapshotDenoiseIntermediateDefault());
    quietly::check(ui.reduceFlickeringCheck, p.snapshotTemporalDefault());
    quietly::check(ui.lightCacheCheck, p.snapshotLightCacheDefault());
    quietly::check(ui.keepDesktopResponsiveCheck, p.snapshotResponsiveDesktopDefault());
    // The quiet setter emits nothing, so what depends on this box is updated by hand.
    onKeepDesktopResponsiveToggled(ui.keepDesktopResponsiveCheck->isChecked());
    quietly::check(ui.motionBlurCheck, p.snapshotMoblurDefault());
    quietly::spin(ui.fovXSpin, double(p.snapshotFovXDefault()));
    quietly::spin(ui.fovYSpin, double(p.snapshotFovYDefault()));
    quietly::spin(ui.eyeDistSpin, p.snapshotEyeDistMMDefault());
    quietly::check(ui.focusRotationCheck, p.snapshotRotFocusDefault());
    quietly::check(ui.topBottomCheck, p.snapshotTopBottomDefault());
    quietly::check(ui.savePngAlphaCheck, p.snapshotPngSaveAlphaDefault());
    quietly::check(ui.separateFilesCheck, p.snapshotMultiFileElementSaveDefault());
    flags = p.snapshotRenderElementsDefault();
  }
  setRenderElementFlags(flags);
  onCameraTypeChanged();
  onDenoiserChanged();

  // At every preparation, with its signals: the main window applies it.
  if (m_appProps) ui.qualityCombo->setCurrentIndex(m_appProps->qualityPresetRenderDialogDefault());

  // Width, height and aspect are written after the handlers and the quality preset, so the stored
  // resolution has the last word over them.
  if (!defaultsLoaded && m_appProps) {
    const QSize size = m_appProps->snapshotResDefault();
    quietly::spin(ui.widthSpin, size.width());
    quietly::spin(ui.heightSpin, size.height());
    syncResolutionPreset(size);
    const int type = cameraType();
    if ((type == Perspective || type == Orthographic) && size.height() > 0)
      quietly::spin(ui.aspectSpin, double(size.width()) / double(size.height()));
    const int outputTypes = m_appProps->sequenceOutputTypesDefault();
    if (outputTypes > 0 && outputTypes != ui.outputTypeCombo->currentData().toInt())
      selectByData(ui.outputTypeCombo, outputTypes);
    defaultsLoaded = true;
  }

  const bool animated = firstFrame < lastFrame;
  ui.sequenceRadio->setEnabled(animated);
  // Equal states mean that there is no clear choice between still and sequence yet.
  const bool noMode = ui.sequenceRadio->isChecked() == ui.stillImageRadio->isChecked();
  // The mode is forced only when there is no choice, when a sequence is chosen without an
  // animation, or when an external request comes with one. Otherwise the user's mode stays.
  if (noMode || (!animated && ui.sequenceRadio->isChecked()) || (fromExternal && animated))
    setSequenceMode(animated);

  const bool elements = ui.renderElementsCheck->isChecked();
  for (QWidget* w :
       {static_cast<QWidget*>(ui.elementCountLabel), static_cast<QWidget*>(ui.elementsSetupButton),
        static_cast<QWidget*>(ui.separateFilesCheck)})
    w->setVisible(elements);
  updatePngAlphaVisibility(true);

  // The fit also rebuilds the rows, so it runs even when no job needs changing.
  fitQueueToAnimation(firstFrame, lastFrame, fps);

  // Only as high as the settings need, and at most most of the main
  // window's height; as wide as the settings and, when shown, the queue.
  auto* grid = qobject_cast<QGridLayout*>(layout());
  const int layoutHeight = grid->minimumSize().height();
  // The minimum is raised for the first resize and then lowered to 300, so that the user can still
  // make the dialog shorter than its content.
  setMinimumHeight(layoutHeight);
  resize(width(), layoutHeight);
  setMinimumHeight(300);
  const QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  resize(sizeHint().width(), window ? int(window->height() * 0.9) : height());
  const QMargins margins = grid->contentsMargins();
  // With margins of 9 and 9, settings 400 wide, a queue of 300 and a spacing of 6, the width is
  // 418 + 306 = 724. It is then fixed, leaving only the height to the user.
  int width = margins.left() + ui.commonSettingsBox->sizeHint().width() + margins.right();
  if (shown(ui.queuePanel)) width += ui.queuePanel->width() + grid->horizontalSpacing();
  setFixedWidth(width);
}
