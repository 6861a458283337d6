// The render setup dialog's control rules: what each control changes in the
// others. The camera type shapes the size, the stereo and spherical fields
// and the output types; still images and sequences show their own
// controls; the frame numbers follow the frame rate; the denoiser shows its
// options; the output name follows the output type.
#include <QAction>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>
#include <initializer_list>

#include "app/dialogs/quiet_control_setters.h"
#include "app/dialogs/render_setup_application.h"
#include "app/dialogs/render_start_dialog_names.h"
#include "app/dialogs/tovira_render_elements_dialog.h"
#include "app/dialogs/tovira_render_start_dialog.h"
#include "app/project/camera_config.h"
#include "app/props/app_props.h"
#include "ui/widgets/tovira_resolution_combo_box.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

using namespace render_start;

// Limits for one side of the picture. The width and height boxes go back to this full range before
// a new size is written to them.
constexpr int kSideMin = 128;
constexpr int kSideMax = 16384;
// These ids are compared with the data of the denoiser rows. An invalid QVariant also converts to
// 0, so the data has to pass isValid() before it may count as this id.
constexpr int kOptixDenoiser = 0;
constexpr int kOidnDenoiser = 3;

// Only these two types leave the width, the aspect lock, the presets and the output type open to
// the user; onCameraTypeChanged handles the rest as panoramas.
bool flatCamera(int type) {
  return type == ToviraRenderStartDialog::Perspective || type == ToviraRenderStartDialog::Orthographic;
}
bool stereoCamera(int type) {
  return type == ToviraRenderStartDialog::StereoCube6x1 || type == ToviraRenderStartDialog::StereoSpherical;
}
bool sphericalCamera(int type) {
  return type == ToviraRenderStartDialog::Spherical || type == ToviraRenderStartDialog::StereoSpherical;
}

void showAll(std::initializer_list<QWidget*> widgets, bool shown) {
  for (QWidget* w : widgets) w->setVisible(shown);
}

}  // namespace

// Starts from the size remembered for the selected type and then sets what that type allows.
// onStereoLayoutClicked ends here too, after converting the remembered size, so that size must be
// up to date before the call.
void ToviraRenderStartDialog::onCameraTypeChanged() {
  const Controls& ui = m_ui;
  const int type = cameraType();
  // The type is used as an index into sizeByCameraType below, so a value outside the list leaves
  // the dialog as it is.
  if (type < 0 || type >= CameraTypeCount) return;
  // A spin box clamps its value to its range. The full range comes first so that a narrower one
  // left from before cannot cut the remembered size.
  ui.widthSpin->setRange(kSideMin, kSideMax);
  ui.heightSpin->setRange(kSideMin, kSideMax);
  const QSize remembered = sizeByCameraType[size_t(type)];
  quietly::spin(ui.widthSpin, remembered.width());
  quietly::spin(ui.heightSpin, remembered.height());
  updateResolutionLimits();
  if (stereoCamera(type)) {
    // Both views side by side or stacked: the width follows from the height.
    const int width = int(ui.aspectSpin->value() * remembered.height());
    // The fraction is dropped: an aspect of 2.0 and a remembered height of 1024 give 2048. This
    // replaces the remembered width written above.
    quietly::spin(ui.widthSpin, width);
  }

  const bool flat = flatCamera(type);
  const bool spherical = sphericalCamera(type);
  const bool stereo = stereoCamera(type);
  showAll({ui.fovXLabel, ui.fovXSpin, ui.fovYLabel, ui.fovYSpin}, spherical);
  showAll({ui.orthoWidthLabel, ui.orthoWidthSpin}, type == Orthographic);
  showAll({ui.eyeDistLabel, ui.eyeDistSpin, ui.focusRotationCheck, ui.topBottomCheck}, stereo);
  // A braced list in a range-for needs one element type, so the different widget pointers are cast
  // to their common base.
  for (QWidget* w : {static_cast<QWidget*>(ui.widthSpin), static_cast<QWidget*>(ui.lockAspectButton),
                     static_cast<QWidget*>(ui.resolutionPresetCombo)})
    w->setEnabled(flat);
  if (flat) {
    ui.motionBlurCheck->setToolTip(QString());
    ui.motionBlurCheck->show();
    // The aspect can be typed only while the lock is off; onAspectLockTriggered keeps the same
    // rule when the lock changes.
    ui.aspectSpin->setEnabled(!ui.lockAspectAction->isChecked());
  } else {
    ui.motionBlurCheck->setToolTip(tr("Only supported for Perspective cameras"));
    ui.motionBlurCheck->hide();
    // Hiding a box does not uncheck it, so motion blur is switched off explicitly for the types
    // that do not offer it.
    ui.motionBlurCheck->setChecked(false);
    ui.aspectSpin->setEnabled(false);
    // Panoramas are written as image files only.
    if (ui.outputTypeCombo->currentIndex() != 0) ui.outputTypeCombo->setCurrentIndex(0);
  }
  ui.outputTypeCombo->setEnabled(flat);
  requestMemoryEstimate();
}

// Converts the remembered size between the two layouts: 2048x1024 becomes 1024x2048 for
// top-bottom, and the same step backwards restores it. The call changes the stored size each time,
// so it must run once per change of layout. An odd side loses its half pixel in the division.
void ToviraRenderStartDialog::onStereoLayoutClicked(bool topBottom) {
  const int type = cameraType();
  if (type < 0 || type >= CameraTypeCount) return;
  QSize& size = sizeByCameraType[size_t(type)];
  size = topBottom ? QSize(size.width() / 2, size.height() * 2) : QSize(size.width() * 2, size.height() / 2);
  onCameraTypeChanged();
}

void ToviraRenderStartDialog::onAspectLockTriggered(bool locked) {
  m_ui.aspectSpin->setEnabled(!locked);
  updateResolutionLimits();
}

// Keeps the height and derives the width: height 1080 with aspect 1.5 gives 1620, and a fraction
// is cut off. While aspectEditing is set, onWidthChanged skips the aspect lock, which would
// otherwise answer a width that itself came from the aspect. The flag stays set until the limits
// are updated, because that step may touch the boxes as well.
void ToviraRenderStartDialog::onAspectChanged(double aspect) {
  aspectEditing = true;
  m_ui.widthSpin->setRange(kSideMin, kSideMax);
  m_ui.heightSpin->setRange(kSideMin, kSideMax);
  // With its signals: the width rule follows, without the aspect lock.
  m_ui.widthSpin->setValue(int(m_ui.heightSpin->value() * aspect));
  updateResolutionLimits();
  aspectEditing = false;
}

// The two flags of applyAspectLock name the edited side: width here, height in onHeightChanged,
// neither in onFovChanged. The preset list is matched afterwards, with the new width taken from
// the argument and the height from its box.
void ToviraRenderStartDialog::onWidthChanged(int width) {
  if (!aspectEditing) applyAspectLock(true, false);
  syncResolutionPreset(QSize(width, m_ui.heightSpin->value()));
}

void ToviraRenderStartDialog::onHeightChanged(int height) {
  applyAspectLock(false, true);
  syncResolutionPreset(QSize(m_ui.widthSpin->value(), height));
}

// The limits are renewed before the lock is applied, so the lock works within those of the new
// field of view.
void ToviraRenderStartDialog::onFovChanged(double) {
  updateResolutionLimits();
  applyAspectLock(false, false);
}

// Row 0 follows the mode: the timeline's size for a sequence, the chosen camera's size for a still
// image. Row 1 takes the application's current size, and later rows carry their size as item data.
// The requested size is the fallback throughout, or 1280x720 without an application.
void ToviraRenderStartDialog::onResolutionPresetChanged(int index) {
  if (index < 0) return;
  const Controls& ui = m_ui;
  const QSize requested = m_app ? m_app->requestedRenderResolution() : QSize(1280, 720);
  QSize size = requested;
  if (index == 1) {
    if (m_app) size = m_app->currentRenderResolution();
  } else if (index >= 2) {
    size = ui.resolutionPresetCombo->itemData(index).toSize();
  } else if (ui.sequenceRadio->isChecked()) {
    // A timeline without a size leaves the requested one in place.
    const QSize timeline = m_app ? m_app->timelineRenderResolution() : QSize();
    if (timeline.width() > 0 && timeline.height() > 0) size = timeline;
  } else if (ui.stillImageRadio->isChecked() && ui.cameraCombo->currentIndex() > 0) {
    if (const CameraConfig* slot = m_app ? m_app->findCamera(ui.cameraCombo->currentText()) : nullptr)
      size = QSize(slot->renderWidth, slot->renderHeight);
  }
  // A slot without a size of its own renders at the requested one.
  if (size.width() <= 0 || size.height() <= 0) size = requested;
  setResolution(size.width(), size.height());
  // cameraType() can lie outside the list, so the index is clamped: -1 would store under type 0.
  // Remembering the size here lets onCameraTypeChanged bring it back when the user returns to this
  // type.
  sizeByCameraType[size_t(std::clamp(cameraType(), 0, CameraTypeCount - 1))] = size;
  requestMemoryEstimate();
}

// Shows the picture and scene state of the chosen camera. Its size is taken over only while the
// preset list stands on row 0; a size picked from another row outlives a change of camera.
void ToviraRenderStartDialog::onCameraChanged() {
  const Controls& ui = m_ui;
  QSize size = m_app ? m_app->requestedRenderResolution() : QSize(1280, 720);
  ToviraComboBox* states = ui.stillSceneStateCombo;
  if (ui.cameraCombo->currentIndex() > 0) {
    // A name the application no longer finds leaves the picture and the state as they were.
    if (const CameraConfig* slot = m_app ? m_app->findCamera(ui.cameraCombo->currentText()) : nullptr) {
      ui.cameraThumbnailLabel->setPixmap(slot->thumbnail.isNull() ? placeholderThumbnail() : slot->thumbnail);
      const QStringList names = m_app->sceneStateNames();
      const int own = slot->sceneStateIndex;
      // The stored index may be -1 or point past a shortened list. With three states, 0 to 2
      // select a name and any other value selects the placeholder.
      quietly::select(states,
                      states->findText(own >= 0 && own < names.size() ? names[own] : kCameraPlaceholder));
      if (slot->renderWidth > 0 && slot->renderHeight > 0)
        size = QSize(slot->renderWidth, slot->renderHeight);
    }
  } else {
    // "<current camera>" renders the view: its picture is the view's.
    const QPixmap view = m_app ? m_app->currentViewThumbnail() : QPixmap();
    ui.cameraThumbnailLabel->setPixmap(view.isNull() ? placeholderThumbnail() : view);
    quietly::select(states, states->findText(kCameraPlaceholder));
  }
  // Row 0 is the one that takes its size from the camera, as in onResolutionPresetChanged.
  if (ui.resolutionPresetCombo->currentIndex() == 0) {
    setResolution(size.width(), size.height());
    sizeByCameraType[size_t(std::clamp(cameraType(), 0, CameraTypeCount - 1))] = size;
    requestMemoryEstimate();
  }
}

// A radio button also reports when it loses its check; the three enqueue rules act only on the
// button that gained it.
void ToviraRenderStartDialog::onEnqueueOneToggled(bool on) {
  if (!on) return;
  m_ui.cameraCombo->show();
  // onEnqueueAllToggled disables both lists without hiding either, so each of the other two
  // choices has to enable its own list again.
  m_ui.cameraCombo->setEnabled(true);
  m_ui.cameraGroupCombo->hide();
  m_ui.cameraThumbnailLabel->setEnabled(true);
}

void ToviraRenderStartDialog::onEnqueueGroupToggled(bool on) {
  if (!on) return;
  m_ui.cameraCombo->hide();
  m_ui.cameraGroupCombo->show();
  m_ui.cameraGroupCombo->setEnabled(true);
  m_ui.cameraThumbnailLabel->setEnabled(false);
}

void ToviraRenderStartDialog::onEnqueueAllToggled(bool on) {
  if (!on) return;
  m_ui.cameraCombo->setEnabled(false);
  m_ui.cameraGroupCombo->setEnabled(false);
  // With all cameras queued no single state is picked, so the list returns to the placeholder.
  quietly::select(m_ui.stillSceneStateCombo, m_ui.stillSceneStateCombo->findText(kCameraPlaceholder));
  m_ui.cameraThumbnailLabel->setEnabled(false);
}

// Switches the dialog between a still image and a sequence. It can run before the dialog is shown,
// so what is visible on screen cannot be its only source.
void ToviraRenderStartDialog::setSequenceMode(bool sequence) {
  const Controls& ui = m_ui;
  // The radio buttons come first because onResolutionPresetChanged, called at the end, reads them
  // to decide where row 0 gets its size.
  quietly::check(sequence ? ui.sequenceRadio : ui.stillImageRadio, true);
  // While the dialog is hidden the box may not hold the user's choice yet, so the stored default
  // is used; without properties it is off.
  bool temporal = isVisible() ? ui.reduceFlickeringCheck->isChecked()
                              : (m_appProps && m_appProps->snapshotTemporalDefault());
  // The list object keeps its backing array alive for its whole scope, so both branches can use
  // it.
  const std::initializer_list<QWidget*> frameRange = {
      ui.firstFrameLabel, ui.firstFrameSpin, ui.lastFrameLabel, ui.lastFrameSpin,
      ui.intervalLabel,   ui.intervalSpin,   ui.fpsLabel,       ui.fpsSpin};
  if (sequence) {
    showAll({ui.frameModeRow, ui.frameRangeRadio, ui.customFramesRadio}, true);
    // Only the controls of the checked frame mode come back. The still image branch hid both sets,
    // so the other set stays hidden.
    if (ui.frameRangeRadio->isChecked()) showAll(frameRange, true);
    if (ui.customFramesRadio->isChecked()) ui.customFramesEdit->show();
    const QVariant denoiser = ui.denoiserCombo->currentData();
    // The isValid() test matters: a row without data would read as 0 and pass for OptiX.
    const bool optix =
        ui.denoiserCheck->isChecked() && denoiser.isValid() && denoiser.toInt() == kOptixDenoiser;
    ui.reduceFlickeringCheck->setVisible(optix);
    // Flicker reduction is offered with the OptiX denoiser only, so a checked but hidden box must
    // not count in the estimate.
    if (!optix) temporal = false;
    showAll({ui.outputTypeLabel, ui.outputTypeCombo}, true);
    showAll({ui.enqueuePanel, ui.cameraThumbnailLabel, ui.stillSceneStateCombo}, false);
    showAll({ui.sceneStateLabel, ui.sequenceSceneStateCombo}, true);
    ui.resolutionPresetCombo->setItemText(0, tr("<from editor>"));
  } else {
    // Row 0 writes image files, the only kind a still image can produce, so a video type chosen
    // for a sequence is dropped.
    ui.outputTypeCombo->setCurrentIndex(0);
    showAll({ui.frameModeRow, ui.frameRangeRadio, ui.customFramesRadio}, false);
    showAll(frameRange, false);
    showAll({ui.customFramesEdit, ui.reduceFlickeringCheck, ui.outputTypeLabel, ui.outputTypeCombo,
             ui.sceneStateLabel, ui.sequenceSceneStateCombo},
            false);
    showAll({ui.stillSceneStateCombo, ui.enqueuePanel, ui.cameraThumbnailLabel}, true);
    ui.resolutionPresetCombo->setItemText(0, tr("<from camera>"));
    temporal = false;
  }
  // Row 0 has just changed its meaning from camera to editor or back, so its size is worked out
  // again.
  if (ui.resolutionPresetCombo->currentIndex() == 0) onResolutionPresetChanged(0);
  // This request comes last and carries the flicker setting worked out above; the one made inside
  // onResolutionPresetChanged does not.
  requestMemoryEstimate(&temporal);
}

// The frame-range controls belong to sequences: in still image mode a
// frame-mode change (a still job loaded after a custom list) keeps them
// hidden.
void ToviraRenderStartDialog::onFrameRangeToggled(bool on) {
  if (!on) return;
  const Controls& ui = m_ui;
  ui.customFramesEdit->hide();
  showAll({ui.firstFrameLabel, ui.firstFrameSpin, ui.lastFrameLabel, ui.lastFrameSpin, ui.intervalLabel,
           ui.intervalSpin, ui.fpsLabel, ui.fpsSpin},
          !ui.stillImageRadio->isChecked());
}

void ToviraRenderStartDialog::onCustomFramesToggled(bool on) {
  if (!on) return;
  const Controls& ui = m_ui;
  ui.customFramesEdit->setVisible(!ui.stillImageRadio->isChecked());
  showAll({ui.firstFrameLabel, ui.firstFrameSpin, ui.lastFrameLabel, ui.lastFrameSpin, ui.intervalLabel,
           ui.intervalSpin, ui.fpsLabel, ui.fpsSpin},
          false);
}

// Together with onLastFrameChanged this keeps the first frame below the last: a first frame of 10
// allows a last frame from 11 on.
void ToviraRenderStartDialog::onFirstFrameChanged(int frame) {
  m_ui.lastFrameSpin->setMinimum(frame + 1);
  if (m_appProps) m_appProps->setSnapshotFirstFrame(frame);
}

void ToviraRenderStartDialog::onLastFrameChanged(int frame) { m_ui.firstFrameSpin->setMaximum(frame - 1); }

// Keeps the chosen span of time when the rate changes, by turning frames into seconds at the old
// rate and back at the new one. With an animation from 0 to 10 seconds, frames 12 to 240 at 24 fps
// become 15 to 300 at 30 fps.
void ToviraRenderStartDialog::onFpsChanged(double fps) {
  // Before the first preparation the frames count in no rate yet: they stay.
  const double old = frameRateOfRange > 0.0 ? frameRateOfRange : fps;
  // Adding 0.99 before the cut rounds up but forgives tiny rounding errors: 15.2 gives 16, while
  // 15.005 stays 15.
  const int start = int(fps * animationStartTime + 0.99);
  // At least one frame lies after the start, so an animation of no length still gives both boxes a
  // valid range.
  const int end = std::max(start + 1, int(fps * animationEndTime));
  ToviraIntSpinBox* firstSpin = m_ui.firstFrameSpin;
  ToviraIntSpinBox* lastSpin = m_ui.lastFrameSpin;
  // Both values are read before the ranges change, because setRange clamps the value and the old
  // span would be lost.
  const int first = firstSpin->value();
  const int last = lastSpin->value();
  {
    // With signals on, rules such as onFirstFrameChanged could move the limits of the other box
    // between these steps.
    const QSignalBlocker blockFirst(firstSpin);
    const QSignalBlocker blockLast(lastSpin);
    // The same span of time: first frames round up, last frames down.
    firstSpin->setRange(start, end - 1);
    firstSpin->setValue(int(fps * (first / old) + 0.99));
    lastSpin->setRange(start + 1, end);
    // The comparison uses the first frame as its box accepted it, after clamping, so the last
    // frame stays above it.
    lastSpin->setValue(std::max(firstSpin->value() + 1, int(fps * (last / old))));
  }
  // The frame numbers now count in this rate, and the next change divides by it.
  frameRateOfRange = fps;
}

// Decides which extra options the chosen denoiser offers. A row without data gives -1, which
// stores nothing and hides both options.
void ToviraRenderStartDialog::onDenoiserChanged() {
  const Controls& ui = m_ui;
  const QVariant data = ui.denoiserCombo->currentData();
  const int mode = data.isValid() ? data.toInt() : -1;
  if (data.isValid() && m_appProps) m_appProps->setSnapshotDenoiserType(mode);
  QCheckBox* finalPass = ui.onlyFinalPassCheck;
  if (mode == kOptixDenoiser) {
    // A forced Open Image Denoise choice before leaves the box disabled.
    finalPass->setEnabled(true);
    finalPass->setVisible(ui.denoiserCheck->isChecked());
    ui.reduceFlickeringCheck->setVisible(ui.sequenceRadio->isChecked());
  } else if (mode == kOidnDenoiser) {
    // The "forced" property makes the final-pass option compulsory: it shows checked and disabled,
    // even while the denoiser itself is unchecked.
    if (finalPass->property("forced").toBool()) {
      finalPass->show();
      finalPass->setChecked(true);
      finalPass->setEnabled(false);
    } else {
      finalPass->setEnabled(true);
      finalPass->setVisible(ui.denoiserCheck->isChecked());
    }
    ui.reduceFlickeringCheck->hide();
  } else {
    finalPass->hide();
    ui.reduceFlickeringCheck->hide();
  }
  requestMemoryEstimate();
}

// Adjusts the image options and the file name to the chosen output type. The row's item data is a
// set of flags that tells image files from the video containers.
void ToviraRenderStartDialog::onOutputTypeChanged(int index) {
  const Controls& ui = m_ui;
  const int bits = ui.outputTypeCombo->itemData(index).toInt();
  ui.separateFilesCheck->setVisible((bits & kImageFiles) && renderElementFlags != 0);
  // This reads whether the separate-files box is shown, so it has to follow the line that shows or
  // hides it.
  updatePngAlphaVisibility(false);

  const QString text = ui.outputPathEdit->text();
  const QString suffix = QFileInfo(text).suffix().toLower();
  // A name without an extension is left alone; there is nothing to replace.
  if (suffix.isEmpty()) return;
  QString path = text;
  // The dot stays because only the extension is cut: "shot.exr" loses three characters and becomes
  // "shot.mp4".
  const auto replaceSuffix = [&](const char* ext) {
    path.chop(suffix.size());
    path += QLatin1String(ext);
  };
  if (bits & kImageFiles) {
    // EXR and JPEG names are already images and keep their format. Other extensions become png, so
    // "shot.mp4" turns into "shot.png".
    if (suffix != QLatin1String("exr") && suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg"))
      replaceSuffix("png");
  } else if (bits & kMp4Video) {
    if (suffix != QLatin1String("mp4")) replaceSuffix("mp4");
  } else if (bits & kMatroskaVideo) {
    if (suffix != QLatin1String("mkv")) replaceSuffix("mkv");
  }
  setOutputPath(path);
}

// The PNG alpha option applies when an image is written and the elements do not go to separate
// files. fromElementsCheck selects the evidence for the latter: the elements box itself, or
// whether the separate-files box is shown.
void ToviraRenderStartDialog::updatePngAlphaVisibility(bool fromElementsCheck) {
  const Controls& ui = m_ui;
  const bool writesImage =
      ui.stillImageRadio->isChecked() || (ui.outputTypeCombo->currentData().toInt() & kImageFiles);
  const bool separate =
      (fromElementsCheck ? ui.renderElementsCheck->isChecked() : shown(ui.separateFilesCheck)) &&
      ui.separateFilesCheck->isChecked();
  ui.savePngAlphaCheck->setVisible(writesImage && !separate);
}

void ToviraRenderStartDialog::onRenderElementsToggled(bool on) {
  const Controls& ui = m_ui;
  showAll({ui.elementCountLabel, ui.separateFilesCheck, ui.elementsSetupButton}, on);
  updatePngAlphaVisibility(false);
  // The flags start again from none; when the elements are switched off they stay at 0, and
  // onOutputTypeChanged then keeps the separate-files box hidden.
  renderElementFlags = 0;
  if (m_elementsDialog) {
    m_elementsDialog->setEnabled(on);
    // The window's choice comes back as the flags and their count.
    if (on) emit m_elementsDialog->changed(m_elementsDialog->elementFlags());
  } else {
    // Nothing chosen yet: the count says so.
    ui.elementCountLabel->setText(QStringLiteral("(%1)").arg(elementCount(renderElementFlags)));
  }
  if (!on) requestMemoryEstimate();
}

void ToviraRenderStartDialog::onKeepDesktopResponsiveToggled(bool) {
  QCheckBox* box = m_ui.keepDesktopResponsiveCheck;
  box->setStyleSheet(box->isChecked() ? QStringLiteral("QCheckBox { color: coral; }") : QString());
}

void ToviraRenderStartDialog::onClearQueue() {
  constexpr int kQuestion = 4;
  // Any answer but Yes keeps the queue.
  if (ask(tr("Discard queue?"), tr("The render queue will be lost. Continue?"),
          QMessageBox::Yes | QMessageBox::No, kQuestion) != QMessageBox::Yes)
    return;
  clearQueueRows();
  m_activeTasks->clear();
}

void ToviraRenderStartDialog::onBrowse() {
  const int bits = m_ui.outputTypeCombo->currentData().toInt();
  const QString chosen = !m_app                 ? QString()
                         : (bits & kImageFiles) ? m_app->chooseImageSaveFile()
                                                : m_app->chooseVideoSaveFile(bits);
  // An empty name, as without an application, keeps the present path and its confirmation.
  if (chosen.isEmpty()) return;
  // A name picked here counts as confirmed until onOutputPathEdited withdraws that.
  outputConfirmed = true;
  setOutputPath(chosen);
}

void ToviraRenderStartDialog::onOutputPathEdited(const QString&) {
  outputConfirmed = false;
  requestMemoryEstimate();
}

// Rebuilds the list but keeps the selection by its text, since a state may have moved to another
// row. A state that is gone falls back to the first row.
void ToviraRenderStartDialog::fillSceneStateCombo(QComboBox* box, const QString& firstText) {
  // Clearing and refilling move the current row, which listeners must not take for a choice of the
  // user.
  const QSignalBlocker blocked(box);
  const QString remembered = box->currentText();
  box->clear();
  box->addItem(firstText);
  if (box == m_ui.stillSceneStateCombo) box->addItem(kGroupPlaceholder);
  if (m_app) box->addItems(m_app->sceneStateNames());
  const int index = box->findText(remembered);
  box->setCurrentIndex(index >= 0 ? index : 0);
}

void ToviraRenderStartDialog::fillCameraGroupCombo() {
  ToviraComboBox* box = m_ui.cameraGroupCombo;
  const QSignalBlocker blocked(box);
  const QString remembered = box->currentText();
  box->clear();
  if (m_app) box->addItems(m_app->cameraGroupNames());
  const int index = box->findText(remembered);
  // Without groups the list is empty, and selecting row 0 leaves it with no selection.
  box->setCurrentIndex(index >= 0 ? index : 0);
}
