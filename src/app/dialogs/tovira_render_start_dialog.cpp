/*
 * Builds the render setup window and keeps its size, aspect and memory figures consistent. The
 * constructor calls one build method per group, each filling its part of m_ui, and connects the
 * signals last, so that start values trigger no handler. Later, three methods share the size
 * boxes: updateResolutionLimits() sets the ranges a camera type allows, applyAspectLock() derives
 * one side from the other, and requestMemoryEstimate() emits the inputs of an estimate whose
 * figures showMemoryEstimate() displays. Where a written value must not call its own handler, the
 * control's signals are blocked.
 */
#include "app/dialogs/tovira_render_start_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

#include "app/dialogs/render_setup_application.h"
#include "app/project/camera_config.h"
#include "app/props/app_props.h"
#include "ui/widgets/tovira_enum_slider.h"
#include "ui/widgets/tovira_resolution_combo_box.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

// The two limits also fix the widest and the narrowest ratio a picture can have: 16384 / 128 =
// 128, hence the range of 1/128 to 128 on the aspect box.
constexpr int kMinimumSide = 128;
constexpr int kMaximumSide = 16384;
constexpr int kGroupWidth = 330;

QIcon smallIcon(const char* path) { return QIcon(QString::fromLatin1(path)); }

QRadioButton* iconRadio(const QString& text, const char* icon) {
  auto* radio = new QRadioButton(text);
  radio->setIcon(smallIcon(icon));
  radio->setIconSize(QSize(16, 16));
  return radio;
}

// Leaves the tooltip unset when none is given; label() below does the same.
QCheckBox* check(const QString& text, const QString& tooltip = QString()) {
  auto* box = new QCheckBox(text);
  if (!tooltip.isEmpty()) box->setToolTip(tooltip);
  return box;
}

QLabel* label(const QString& text, const QString& tooltip = QString()) {
  auto* shown = new QLabel(text);
  if (!tooltip.isEmpty()) shown->setToolTip(tooltip);
  return shown;
}

// A widget named "radioSwitch" holding the buttons side by side.
QWidget* radioSwitch(std::initializer_list<QRadioButton*> buttons, bool stretch) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("radioSwitch"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Adding the buttons to this layout makes them children of the row. Radio buttons exclude each
  // other among those with the same parent, so each switch is a group of its own without a
  // QButtonGroup. With `stretch` the buttons share the full width evenly.
  for (QRadioButton* button : buttons) layout->addWidget(button, stretch ? 1 : 0);
  return row;
}

QGroupBox* groupBox(const QString& title, QGridLayout** grid, bool wideLastColumn) {
  auto* box = new QGroupBox(title);
  *grid = new ToviraGroupBoxLayout(box);
  // For the groups laid out as two label and field pairs, columns 0 to 3: the second field keeps
  // at least 85 pixels, the same minimum that the preset and quality boxes ask for.
  if (wideLastColumn) (*grid)->setColumnMinimumWidth(3, 85);
  return box;
}

// "N MB" in megabytes of 1,000,000 bytes, truncated; never below 0.
QString megabytes(int64_t bytes) { return QStringLiteral("%1 MB").arg(std::max<int64_t>(bytes, 0) / 1000000); }

// Keeps the scroll area around the settings at least as wide as the groups in
// it need, so that a narrow dialog cannot cut their rows: a scroll area
// without a horizontal bar does not take its widget's minimum width. It is
// also as tall as the groups want where the screen has the room, so that
// every group shows at the size the dialog opens at.
class MinimumSizeFollower : public QObject {
 public:
  // The content widget owns this object, so it goes when the settings page goes and needs no
  // pointer kept elsewhere. The first sizes are set at once, without waiting for an event.
  MinimumSizeFollower(QWidget* content, QScrollArea* area) : QObject(content), m_content(content), m_area(area) {
    content->installEventFilter(this);
    follow();
  }

  bool eventFilter(QObject*, QEvent* event) override {
    // On showing too: the screen the dialog opens on sets the height.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) follow();
    // The event is only watched; returning true would keep it from the content widget, which then
    // could not lay itself out.
    return false;
  }

 private:
  void follow() {
    // The content gets the area's width less its frame on both sides and the vertical bar, so
    // these are added on top of what the content needs.
    const int frames = 2 * m_area->frameWidth();
    m_area->setMinimumWidth(m_content->minimumSizeHint().width() + frames +
                            m_area->verticalScrollBar()->sizeHint().width());
    // The dialog's frame, tab header and buttons come on top; a small
    // screen scrolls the groups instead.
    constexpr int kAround = 300;
    const QScreen* screen = m_area->screen();
    // A screen with 1080 usable pixels leaves 780 for the groups. One with 500 would leave 200, so
    // the floor of 300 applies, and without a known screen 480 is used.
    const int room = std::max(kAround, screen ? screen->availableGeometry().height() - kAround : 480);
    // Rows that wrap at the width the groups get make them taller than
    // their size hint says.
    const int width = std::max(m_area->viewport()->width(), m_content->minimumSizeHint().width());
    // A layout without wrapping rows has no height for a width; the -1 then loses against the size
    // hint in the next line.
    const int wanted = m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : -1;
    // Takes the taller of the two wishes, adds the frame and stops at the room the screen has.
    // From there on the area scrolls.
    m_area->setMinimumHeight(std::min(std::max(wanted, m_content->sizeHint().height()) + frames, room));
  }

  QWidget* m_content;
  QScrollArea* m_area;
};

// The %1 is filled by showMemoryEstimate() with the colour that tells how well the job fits.
const QString kMemoryStyle =
    QStringLiteral("QWidget {background-color: %1; border-radius: 4px; padding: 4px;} QLabel { color: white; font: bold;}");

}  // namespace

// The three object pointers may be null for `app` and `appProps`, which are tested before use
// here. The start sizes follow the order of the camera type list in buildCameraBox(), each 720
// high with the ratio of its type: 4320 is 6:1 for a cube strip, 8640 is 12:1 for two of them side
// by side, 1440 is 2:1 for a full sphere and 2880 is 4:1 for a pair of spheres.
ToviraRenderStartDialog::ToviraRenderStartDialog(RenderSetupApplication* app, AppProps* appProps,
                                                 SceneProps* sceneProps, QWidget* parent)
    : ToviraDarkDialog(parent),
      sizeByCameraType{QSize(1280, 720), QSize(4320, 720), QSize(8640, 720),
                       QSize(1440, 720), QSize(2880, 720), QSize(1280, 720)},
      m_app(app),
      m_appProps(appProps),
      m_sceneProps(sceneProps) {
  setWindowTitle(QStringLiteral("Render setup"));

  // Must run first: it creates m_ui.tab, which the lines below put into the settings box and ask
  // for its page layout.
  buildSwitch();
  auto* settingsGrid = new QGridLayout;
  m_ui.commonSettingsBox = new QGroupBox(QStringLiteral("Common settings"));
  m_ui.commonSettingsBox->setObjectName(QStringLiteral("bgDark"));
  m_ui.commonSettingsBox->setLayout(settingsGrid);
  settingsGrid->setContentsMargins(0, 25, 0, 0);
  settingsGrid->addWidget(m_ui.tab, 0, 0);
  QGridLayout* page = m_ui.tab->contentLayout();
  // Two columns of three groups, in reading order: stacked in one, the
  // groups are taller than the dialog a screen allows, and Output and the
  // memory figures would open below the fold.
  constexpr int kRowsPerColumn = 3;
  QVBoxLayout* column = nullptr;
  int index = 0;
  for (QGroupBox* box : {buildCameraBox(), buildResolutionBox(), buildRenderBox(), buildElementsBox(),
                         buildOutputBox(), buildMemoryBox()}) {
    // Boxes 0 and 3 each open a new column; the integer division turns their index into column 0
    // or 1.
    if (index % kRowsPerColumn == 0) {
      column = new QVBoxLayout;
      column->setContentsMargins(0, 0, 0, 0);
      column->setSpacing(page->verticalSpacing());
      page->addLayout(column, 0, index / kRowsPerColumn);
    }
    column->addWidget(box);
    // The index moves on inside this test. After the third and the sixth box it is a multiple of
    // 3, and a stretch closes the column, so spare height gathers below the groups and does not
    // pull them apart.
    if (++index % kRowsPerColumn == 0) column->addStretch(1);
  }
  // The groups fill their column, at least the usual width; a minimum width
  // of their own would let the layout squeeze their rows below what the
  // texts need.
  for (int column = 0; column < 2; ++column) page->setColumnMinimumWidth(column, kGroupWidth);
  QWidget* pageContent = page->parentWidget();
  // Goes up from the page's widget to the scroll area's viewport and from there to the area
  // itself. The cast depends on that nesting inside ToviraTab and has to succeed, because the
  // follower uses the area in its constructor.
  new MinimumSizeFollower(pageContent, qobject_cast<QScrollArea*>(pageContent->parentWidget()->parentWidget()));

  m_ui.startButton = new QPushButton(QStringLiteral("Start"));
  m_ui.startButton->setObjectName(QStringLiteral("primaryButton"));
  m_ui.startButton->setDefault(true);
  m_ui.cancelButton = new QPushButton(QStringLiteral("Cancel"));
  m_ui.cancelButton->setObjectName(QStringLiteral("secondaryButton"));

  auto* grid = new QGridLayout(this);
  grid->addWidget(buildQueuePanel(), 0, 0);
  grid->addWidget(m_ui.commonSettingsBox, 0, 1, 1, 2);
  grid->addWidget(m_ui.startButton, 1, 1);
  grid->addWidget(m_ui.cancelButton, 1, 2);

  // Each box is at least as wide as its widest item, so that the current
  // one, drawn right-aligned, is never cut on the left.
  for (QComboBox* box : findChildren<QComboBox*>()) box->setSizeAdjustPolicy(QComboBox::AdjustToContents);

  // Comes after all the building, so values set on the way, such as the quality preset, are not
  // reported as if the user had chosen them.
  connectControls();
}

ToviraRenderStartDialog::~ToviraRenderStartDialog() = default;

// The label starts as a child of its field; adding it to a layout that already has a widget gives
// it that widget as its parent. It is returned for callers that want to change it later.
QLabel* ToviraRenderStartDialog::addLabeledRow(const QString& text, QWidget* field, QGridLayout* layout, int row,
                                               int column) {
  auto* shown = new QLabel(text, field);
  addWidgetPair(shown, field, layout, row, column);
  return shown;
}

// A pair takes two neighbouring columns, so pairs at columns 0 and 2 fill one row of the
// four-column groups.
void ToviraRenderStartDialog::addWidgetPair(QWidget* label, QWidget* field, QGridLayout* layout, int row,
                                            int column) {
  layout->addWidget(label, row, column);
  layout->addWidget(field, row, column + 1);
}

// Makes the tab that will hold all the settings and puts the choice between still and sequence
// into its header. Neither button is checked here.
void ToviraRenderStartDialog::buildSwitch() {
  m_ui.tab = new ToviraTab(true);
  m_ui.stillImageRadio = iconRadio(QStringLiteral("Still image"), ":/res/icons/picture_icon.svg");
  m_ui.sequenceRadio = iconRadio(QStringLiteral("Sequence"), ":/res/icons/animation_editor.svg");
  m_ui.tab->headerLayout()->addWidget(radioSwitch({m_ui.stillImageRadio, m_ui.sequenceRadio}, false), 0, 0);
}

// Creates the controls for every camera type at once, those for spherical and stereo cameras
// included. Everything sits on a grid of four columns; fields that need more room span two of
// them.
QGroupBox* ToviraRenderStartDialog::buildCameraBox() {
  QGridLayout* grid = nullptr;
  m_ui.cameraBox = groupBox(QStringLiteral("Camera"), &grid, true);

  m_ui.cameraThumbnailLabel = new QLabel;
  m_ui.cameraThumbnailLabel->setMinimumWidth(144);
  grid->addWidget(m_ui.cameraThumbnailLabel, 1, 0, 1, 2);

  m_ui.enqueuePanel = new QWidget;
  auto* enqueue = new QGridLayout(m_ui.enqueuePanel);
  enqueue->setContentsMargins(0, 0, 0, 0);
  enqueue->addWidget(new QLabel(QStringLiteral("Camera enqueue mode:")), 0, 0, 1, 2);
  m_ui.oneRadio = new QRadioButton(QStringLiteral("One"));
  // Checked while nothing is connected yet, so onEnqueueOneToggled() does not run for it.
  m_ui.oneRadio->setChecked(true);
  m_ui.groupRadio = new QRadioButton(QStringLiteral("Group"));
  m_ui.allRadio = new QRadioButton(QStringLiteral("All"));
  m_ui.allRadio->setToolTip(QStringLiteral("Does not include \"current camera\""));
  enqueue->addWidget(radioSwitch({m_ui.oneRadio, m_ui.groupRadio, m_ui.allRadio}, false), 1, 0, 1, 2);
  m_ui.cameraCombo = new ToviraComboBox;
  enqueue->addWidget(m_ui.cameraCombo, 2, 0, 1, 2);
  m_ui.cameraGroupCombo = new ToviraComboBox;
  // Hidden by hand to match "One" being checked above, as no handler has run that could do it.
  m_ui.cameraGroupCombo->setVisible(false);
  enqueue->addWidget(m_ui.cameraGroupCombo, 3, 0, 1, 2);
  m_ui.stillSceneStateCombo = new ToviraComboBox;
  enqueue->addWidget(m_ui.stillSceneStateCombo, 4, 0, 1, 2);
  grid->addWidget(m_ui.enqueuePanel, 1, 2, 1, 2, Qt::AlignBottom);

  m_ui.sceneStateLabel = label(QStringLiteral("Scene state"));
  grid->addWidget(m_ui.sceneStateLabel, 2, 0, 1, 2);
  m_ui.sequenceSceneStateCombo = new ToviraComboBox;
  grid->addWidget(m_ui.sequenceSceneStateCombo, 2, 2, 1, 2);

  const QString typeTip = QStringLiteral("Specifies the type of the camera to be used when rendering.");
  m_ui.cameraTypeLabel = label(QStringLiteral("Camera type"), typeTip);
  grid->addWidget(m_ui.cameraTypeLabel, 3, 0, 1, 2);
  m_ui.cameraTypeCombo = new ToviraComboBox;
  m_ui.cameraTypeCombo->setToolTip(typeTip);
  // The order is the camera type numbering: the loop below stores each position as the item's
  // data, and cameraType() reads that number back for the switch in updateResolutionLimits() and
  // the index into sizeByCameraType. A new type needs its entry at the matching place, and the
  // table must have at least CameraTypeCount entries.
  const std::pair<const char*, const char*> types[] = {
      {":/res/icons/camera_perspective_icon.svg", "Perspective"},
      {":/res/icons/camera_cube_icon.svg", "Cube 6x1"},
      {":/res/icons/camera_stereo_cube_icon.svg", "Stereo Cube 6x1"},
      {":/res/icons/camera_spherical_icon.svg", "Spherical"},
      {":/res/icons/camera_stereo_spherical_icon.svg", "Stereo Spherical"},
      {":/res/icons/objects.svg", "Orthographic"}};
  for (int i = 0; i < CameraTypeCount; ++i)
    m_ui.cameraTypeCombo->addItem(smallIcon(types[i].first), QString::fromLatin1(types[i].second), i);
  grid->addWidget(m_ui.cameraTypeCombo, 3, 2, 1, 2);

  m_ui.orthoWidthLabel = label(QStringLiteral("Orthographic width"));
  grid->addWidget(m_ui.orthoWidthLabel, 4, 0, 1, 2);
  m_ui.orthoWidthSpin = new ToviraDoubleSpinBox;
  m_ui.orthoWidthSpin->setRange(0.001, 1000000.0);
  grid->addWidget(m_ui.orthoWidthSpin, 4, 2, 1, 2);

  const QString fovXTip = QStringLiteral("Specifies the horizontal field-of-view angle of the spherical camera.");
  m_ui.fovXLabel = label(QStringLiteral("FOV X"), fovXTip);
  grid->addWidget(m_ui.fovXLabel, 5, 0);
  m_ui.fovXSpin = new ToviraDoubleSpinBox;
  m_ui.fovXSpin->setToolTip(fovXTip);
  m_ui.fovXSpin->setRange(0.1, 360.0);
  m_ui.fovXSpin->setSingleStep(1.0);
  grid->addWidget(m_ui.fovXSpin, 5, 1);
  const QString eyeTip = QStringLiteral("Specifies the eye distance in mm for which the stereoscopic image is rendered.");
  m_ui.eyeDistLabel = label(QStringLiteral("Eye dist"), eyeTip);
  grid->addWidget(m_ui.eyeDistLabel, 5, 2);
  m_ui.eyeDistSpin = new ToviraIntSpinBox;
  m_ui.eyeDistSpin->setToolTip(eyeTip);
  m_ui.eyeDistSpin->setSuffix(QStringLiteral(" mm"));
  m_ui.eyeDistSpin->setRange(0, 200);
  m_ui.eyeDistSpin->setSingleStep(1);
  grid->addWidget(m_ui.eyeDistSpin, 5, 3);

  const QString fovYTip = QStringLiteral("Specifies the vertical field-of-view angle of the spherical camera.");
  m_ui.fovYLabel = label(QStringLiteral("FOV Y"), fovYTip);
  grid->addWidget(m_ui.fovYLabel, 6, 0);
  m_ui.fovYSpin = new ToviraDoubleSpinBox;
  m_ui.fovYSpin->setToolTip(fovYTip);
  // The lower bound of 0.1 also keeps the division of FOV X by FOV Y in updateResolutionLimits()
  // defined.
  m_ui.fovYSpin->setRange(0.1, 180.0);
  m_ui.fovYSpin->setSingleStep(1.0);
  grid->addWidget(m_ui.fovYSpin, 6, 1);
  m_ui.focusRotationCheck = check(
      QStringLiteral("Focus rotation"),
      QStringLiteral("When enabled, the left and right views are rotated so that their focus points coincide at the "
                     "distance \nspecified by the Focus Distance parameter in the Camera tab. \nWhen disabled, the "
                     "left and right views directions are parallel."));
  grid->addWidget(m_ui.focusRotationCheck, 6, 2, 1, 2, Qt::AlignLeft);
  // Also changes the shape of the picture: stacked views halve the ratio of a single view, while
  // views side by side double it. updateResolutionLimits() reads this box for both stereo types.
  m_ui.topBottomCheck = check(
      QStringLiteral("Top/Bottom"),
      QStringLiteral("When enabled, the output layout for the views will be Top (for left eye) and Bottom (for right "
                     "eye). \nWhen disabled, the output layout will be Left (for left eye) and Right (for right eye)."));
  grid->addWidget(m_ui.topBottomCheck, 7, 2, 1, 2, Qt::AlignLeft);

  m_ui.autoExposureCheck = check(QStringLiteral("Auto-exposure"));
  grid->addWidget(m_ui.autoExposureCheck, 8, 0, 1, 2);
  m_ui.motionBlurCheck = check(
      QStringLiteral("Motion Blur"),
      QStringLiteral("Enables the rendering of motion blur for the rendered image with the settings set in \nFile > "
                     "Advance Scene Settings > Camera > Exposure time."));
  grid->addWidget(m_ui.motionBlurCheck, 8, 2, 1, 2);
  return m_ui.cameraBox;
}

QGroupBox* ToviraRenderStartDialog::buildResolutionBox() {
  QGridLayout* grid = nullptr;
  m_ui.resolutionBox = groupBox(QStringLiteral("Resolution"), &grid, true);
  m_ui.widthSpin = new ToviraIntSpinBox;
  m_ui.widthSpin->setToolTip(QStringLiteral("Sets the width of the render in pixels."));
  m_ui.heightSpin = new ToviraIntSpinBox;
  m_ui.heightSpin->setToolTip(QStringLiteral("Sets the height of the render in pixels."));
  // The full range holds only until updateResolutionLimits() or setResolution() narrows it to what
  // the current ratio allows.
  for (ToviraIntSpinBox* side : {m_ui.widthSpin, m_ui.heightSpin}) {
    side->setRange(kMinimumSide, kMaximumSide);
    side->setSingleStep(8);
  }
  addLabeledRow(QStringLiteral("Width"), m_ui.widthSpin, grid, 1, 0);

  m_ui.resolutionPresetCombo = new ToviraResolutionComboBox;
  m_ui.resolutionPresetCombo->setPlaceholderText(QStringLiteral("<none>"));
  // The two fixed entries and the separator take places 0 to 2, in front of the items the box has
  // already. syncResolutionPreset() relies on this and starts its search at 3. Their size of 1 x 1
  // is a filler that no picture can have, as a side is at least 128.
  m_ui.resolutionPresetCombo->insertItem(0, QStringLiteral("<from camera>"), QSize(1, 1));
  m_ui.resolutionPresetCombo->insertItem(1, QStringLiteral("<current resolution>"), QSize(1, 1));
  m_ui.resolutionPresetCombo->insertSeparator(2);
  m_ui.resolutionPresetCombo->setToolTip(QStringLiteral("Resolution preset"));
  m_ui.resolutionPresetCombo->setMinimumWidth(85);
  fitComboPopupWidth(m_ui.resolutionPresetCombo);
  addLabeledRow(QStringLiteral("Preset"), m_ui.resolutionPresetCombo, grid, 1, 2);
  addLabeledRow(QStringLiteral("Height"), m_ui.heightSpin, grid, 2, 0);

  auto* aspectRow = new QWidget;
  auto* aspectLayout = new QHBoxLayout(aspectRow);
  aspectLayout->setContentsMargins(0, 0, 0, 0);
  aspectLayout->setSpacing(6);
  aspectLayout->addWidget(new QLabel(QStringLiteral("Aspect")));
  m_ui.aspectSpin = new ToviraDoubleSpinBox;
  // Three decimals round what is stored as well as what is shown: 1280 / 720 is kept as 1.778.
  // applyAspectLock() calculates with that rounded value.
  m_ui.aspectSpin->setDecimals(3);
  m_ui.aspectSpin->setRange(1.0 / 128.0, 128.0);
  m_ui.aspectSpin->setSingleStep(0.001);
  m_ui.aspectSpin->setSuffix(QStringLiteral(":1"));
  // Starts closed to typing while the lock below starts checked. Code can still write to it, and
  // showAspect() does.
  m_ui.aspectSpin->setEnabled(false);
  aspectLayout->addWidget(m_ui.aspectSpin);
  m_ui.lockAspectButton = new QToolButton;
  m_ui.lockAspectButton->setAutoRaise(true);
  m_ui.lockAspectButton->setFixedSize(24, 24);
  m_ui.lockAspectAction = new QAction(smallIcon(":/res/icons/lock.svg"), QStringLiteral("Lock aspect"), this);
  m_ui.lockAspectAction->setCheckable(true);
  m_ui.lockAspectAction->setChecked(true);
  // The button takes its icon, tooltip and checked state from the action. The rest of the code
  // therefore asks the action, not the button, whether the ratio is locked.
  m_ui.lockAspectButton->setDefaultAction(m_ui.lockAspectAction);
  aspectLayout->addWidget(m_ui.lockAspectButton);
  grid->addWidget(aspectRow, 2, 2, 1, 2);
  return m_ui.resolutionBox;
}

QGroupBox* ToviraRenderStartDialog::buildRenderBox() {
  QGridLayout* grid = nullptr;
  m_ui.renderBox = groupBox(QStringLiteral("Render"), &grid, true);
  m_ui.samplesSpin = new ToviraIntSpinBox;
  m_ui.samplesSpin->setToolTip(QStringLiteral("Specifies the samples per pixel for refining the image."));
  m_ui.samplesSpin->setRange(1, 100000);
  addLabeledRow(QStringLiteral("Samples"), m_ui.samplesSpin, grid, 1, 0);

  m_ui.qualityCombo = new ToviraComboBox;
  // Without an application the map is empty, and value() then gives empty names, so the box still
  // has its five entries.
  const QMap<int, QString> names = m_app ? m_app->renderQualityPresetNames() : QMap<int, QString>();
  for (int i = 0; i < 5; ++i) m_ui.qualityCombo->addItem(QIcon(qualityPresetIcon(i)), names.value(i));
  m_ui.qualityCombo->setToolTip(QStringLiteral("Sets the quality preset for the render."));
  // Preset 4, the last entry, stands in when there is no application to ask. The box is not
  // connected yet, so the application does not get its own value back as a change.
  m_ui.qualityCombo->setCurrentIndex(m_app ? m_app->renderQualityPreset() : 4);
  m_ui.qualityCombo->setMinimumWidth(85);
  fitComboPopupWidth(m_ui.qualityCombo);
  addLabeledRow(QStringLiteral("Quality"), m_ui.qualityCombo, grid, 1, 2);

  m_ui.lightCacheCheck = check(QStringLiteral("Light Cache"), QStringLiteral("Enables Light Cache when rendering."));
  grid->addWidget(m_ui.lightCacheCheck, 2, 0, 1, 2);
  m_ui.keepDesktopResponsiveCheck = check(
      QStringLiteral("Keep Desktop Responsive"),
      QStringLiteral("This will allow other applications to use the GPU more frequently while Solvane is "
                     "rendering.\n\nWARNING: This usually makes Solvane render slightly slower.\nOnly enable this if "
                     "Solvane FPS is low and you need to use other apps while rendering."));
  grid->addWidget(m_ui.keepDesktopResponsiveCheck, 2, 2, 1, 2);
  m_ui.denoiserCheck = check(QStringLiteral("Denoiser"));
  grid->addWidget(m_ui.denoiserCheck, 3, 0, 1, 2);
  m_ui.denoiserCombo = new ToviraComboBox;
  grid->addWidget(m_ui.denoiserCombo, 3, 2, 1, 2);

  auto* passes = new QGridLayout;
  // An empty first column indents the two boxes below "Denoiser", which they refine.
  passes->setColumnMinimumWidth(0, 19);
  m_ui.onlyFinalPassCheck = check(
      QStringLiteral("Only final pass"),
      QStringLiteral("When this is turned on, denoising will only be performed after the last sampling pass,\n"
                     "reducing render time significantly. (Also applies to firefly filter)"));
  passes->addWidget(m_ui.onlyFinalPassCheck, 0, 1);
  m_ui.reduceFlickeringCheck =
      check(QStringLiteral("Reduce flickering"),
            QStringLiteral("Enables Temporal mode of the NVIDIA OptiX AI denoiser.\nResults and details may be "
                           "blurry when enabled.\nDisabling it may increase image sharpness."));
  passes->addWidget(m_ui.reduceFlickeringCheck, 0, 2);
  grid->addLayout(passes, 4, 0, 1, 4);
  return m_ui.renderBox;
}

// Offers the switch for render elements, a count that starts at (0), and the button whose click
// leads to onRenderElementsSetup(). "Separate files" is indented by 19 pixels as a detail of the
// switch above it.
QGroupBox* ToviraRenderStartDialog::buildElementsBox() {
  QGridLayout* grid = nullptr;
  m_ui.elementsBox = groupBox(QStringLiteral("Render elements"), &grid, true);
  m_ui.renderElementsCheck = check(QStringLiteral("Render Elements"));
  grid->addWidget(m_ui.renderElementsCheck, 1, 0);
  m_ui.elementCountLabel = new QLabel(QStringLiteral("(0)"));
  grid->addWidget(m_ui.elementCountLabel, 1, 1);
  m_ui.elementsSetupButton = new QPushButton(smallIcon(":/res/icons/render_elements_icon.svg"), QStringLiteral("Setup"));
  m_ui.elementsSetupButton->setObjectName(QStringLiteral("interfaceButton"));
  grid->addWidget(m_ui.elementsSetupButton, 1, 2, 1, 2);
  auto* separate = new QHBoxLayout;
  separate->addSpacing(19);
  m_ui.separateFilesCheck =
      check(QStringLiteral("Separate files"),
            QStringLiteral("If this is disabled and the format is EXR, all render elements are stored in the same file"));
  separate->addWidget(m_ui.separateFilesCheck);
  grid->addLayout(separate, 2, 0, 1, 3);
  return m_ui.elementsBox;
}

QGroupBox* ToviraRenderStartDialog::buildOutputBox() {
  QGridLayout* grid = nullptr;
  m_ui.outputBox = groupBox(QStringLiteral("Output"), &grid, true);
  m_ui.frameRangeRadio = iconRadio(QStringLiteral("Frame range"), ":/res/icons/ranges_icon.svg");
  m_ui.frameRangeRadio->setChecked(true);
  m_ui.customFramesRadio = iconRadio(QStringLiteral("Custom frames"), ":/res/icons/frames_icon.svg");
  m_ui.frameModeRow = radioSwitch({m_ui.frameRangeRadio, m_ui.customFramesRadio}, true);
  grid->addWidget(m_ui.frameModeRow, 1, 0, 1, 4);

  m_ui.customFramesEdit = new QLineEdit;
  m_ui.customFramesEdit->setObjectName(QStringLiteral("field"));
  m_ui.customFramesEdit->setPlaceholderText(QStringLiteral("... Specify custom frame list and/or frame ranges ..."));
  m_ui.customFramesEdit->setToolTip(
      QStringLiteral("Specify custom frames and/or frame ranges to render. \nExample: 1, 5, 7-25, 50-100"));
  // Hidden to match "Frame range", which is checked above; showing it later is left to the
  // handlers of the two mode buttons.
  m_ui.customFramesEdit->setVisible(false);
  grid->addWidget(m_ui.customFramesEdit, 2, 0, 1, 4);

  m_ui.firstFrameLabel = label(QStringLiteral("First frame"));
  grid->addWidget(m_ui.firstFrameLabel, 3, 0);
  m_ui.firstFrameSpin = new ToviraIntSpinBox;
  grid->addWidget(m_ui.firstFrameSpin, 3, 1);
  m_ui.lastFrameLabel = label(QStringLiteral("Last frame"));
  grid->addWidget(m_ui.lastFrameLabel, 3, 2);
  m_ui.lastFrameSpin = new ToviraIntSpinBox;
  grid->addWidget(m_ui.lastFrameSpin, 3, 3);

  const QString intervalTip =
      QStringLiteral("Specifies the frame output at regular intervals. \n1 renders every frame of the animation "
                     "while \nfor example 5 renders every 5th frame. ");
  m_ui.intervalLabel = label(QStringLiteral("Interval"), intervalTip);
  grid->addWidget(m_ui.intervalLabel, 4, 0);
  m_ui.intervalSpin = new ToviraIntSpinBox;
  m_ui.intervalSpin->setToolTip(intervalTip);
  m_ui.intervalSpin->setSuffix(QStringLiteral(" fr"));
  // Starts at 1, as an interval of 0 would never get past the first frame.
  m_ui.intervalSpin->setRange(1, 100);
  m_ui.intervalSpin->resetValue = 1;
  grid->addWidget(m_ui.intervalSpin, 4, 1);
  const QString fpsTip = QStringLiteral("Specifies the amount of frames per second for the animation.");
  m_ui.fpsLabel = label(QStringLiteral("FPS"), fpsTip);
  grid->addWidget(m_ui.fpsLabel, 4, 2);
  m_ui.fpsSpin = new ToviraDoubleSpinBox;
  m_ui.fpsSpin->setToolTip(fpsTip);
  m_ui.fpsSpin->setRange(0.1, 1000.0);
  m_ui.fpsSpin->setSingleStep(0.01);
  grid->addWidget(m_ui.fpsSpin, 4, 3);

  const QString typeTip = QStringLiteral("Specifies the file type for the rendered sequence.");
  m_ui.outputTypeLabel = label(QStringLiteral("Output file type"), typeTip);
  grid->addWidget(m_ui.outputTypeLabel, 5, 0, 1, 2);
  m_ui.outputTypeCombo = new ToviraComboBox;
  m_ui.outputTypeCombo->setToolTip(typeTip);
  // The numbers combine as bits: 1 is the image, 2 is MP4 and 4 is MKV. "Image + MP4" is 1 + 2 = 3
  // and "Image + MKV" is 1 + 4 = 5, so the order in the list is free and readers must use the
  // item's data, not its index.
  const std::tuple<const char*, const char*, int> types[] = {{":/res/icons/picture_icon.svg", "Image", 1},
                                                             {":/res/icons/image_movie_icon.svg", "Image + MP4", 3},
                                                             {":/res/icons/image_movie_icon.svg", "Image + MKV", 5},
                                                             {":/res/icons/movie_icon.svg", "MP4", 2},
                                                             {":/res/icons/movie_icon.svg", "MKV", 4}};
  for (const auto& [icon, text, bits] : types) m_ui.outputTypeCombo->addItem(smallIcon(icon), QString::fromLatin1(text), bits);
  grid->addWidget(m_ui.outputTypeCombo, 5, 2, 1, 2);
  m_ui.savePngAlphaCheck =
      check(QStringLiteral("Save PNG alpha"),
            QStringLiteral("When enabled, stores the environment in the alpha channel of the image file."));
  grid->addWidget(m_ui.savePngAlphaCheck, 6, 0, 1, 2);

  auto* pathRow = new QHBoxLayout;
  pathRow->setContentsMargins(0, 0, 0, 0);
  pathRow->setSpacing(2);
  m_ui.outputPathEdit = new QLineEdit;
  m_ui.outputPathEdit->setObjectName(QStringLiteral("field"));
  m_ui.outputPathEdit->setPlaceholderText(QStringLiteral("... Output file name ..."));
  pathRow->addWidget(m_ui.outputPathEdit);
  m_ui.browseButton = new QToolButton;
  m_ui.browseAction = new QAction(smallIcon(":/res/icons/browse.svg"), QStringLiteral("Browse..."), this);
  m_ui.browseButton->setDefaultAction(m_ui.browseAction);
  pathRow->addWidget(m_ui.browseButton);
  grid->addLayout(pathRow, 7, 0, 1, 4);
  return m_ui.outputBox;
}

// Only lays out the table; the four value labels stay empty until showMemoryEstimate() fills them.
// The grid has two columns, so it does without the wide fourth one.
QGroupBox* ToviraRenderStartDialog::buildMemoryBox() {
  QGridLayout* grid = nullptr;
  m_ui.memoryBox = groupBox(QStringLiteral("Memory requirements"), &grid, false);
  const auto value = [](const QString& tooltip) {
    auto* shown = new QLabel;
    shown->setToolTip(tooltip);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return shown;
  };
  m_ui.imageMemoryLabel = value(QStringLiteral("The amount of memory the pixel buffers take at \nthe currently set "
                                               "render resolution."));
  m_ui.denoiserMemoryLabel = value(QStringLiteral("The amount of memory required for \nthe denoiser for "
                                                  "the currently set render resolution."));
  m_ui.lightCacheMemoryLabel = value(QStringLiteral("The amount of memory required for \nLight Cache for "
                                                    "the currently set render resolution."));
  m_ui.totalMemoryLabel = value(QStringLiteral("Displays an approximation of the GPU memory the render needs at "
                                               "\nthe currently set render resolution and settings, and the memory "
                                               "free for it."));
  grid->addWidget(new QLabel(QStringLiteral("Pixel buffers:")), 1, 0);
  grid->addWidget(m_ui.imageMemoryLabel, 1, 1, Qt::AlignRight);
  grid->addWidget(new QLabel(QStringLiteral("Denoiser:")), 2, 0);
  grid->addWidget(m_ui.denoiserMemoryLabel, 2, 1, Qt::AlignRight);
  grid->addWidget(new QLabel(QStringLiteral("Light cache:")), 3, 0);
  grid->addWidget(m_ui.lightCacheMemoryLabel, 3, 1, Qt::AlignRight);
  grid->addWidget(new ToviraHSeparator, 4, 0, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Approx. GPU memory needed:")), 5, 0);
  grid->addWidget(m_ui.totalMemoryLabel, 5, 1, Qt::AlignRight);
  return m_ui.memoryBox;
}

QWidget* ToviraRenderStartDialog::buildQueuePanel() {
  // The fixed width leaves all further width of the window to the settings beside the queue.
  m_ui.queuePanel = new QWidget;
  m_ui.queuePanel->setFixedWidth(340);
  auto* panelGrid = new QGridLayout(m_ui.queuePanel);
  panelGrid->setContentsMargins(0, 0, 0, 0);
  auto* box = new QGroupBox(QStringLiteral("Render queue"));
  box->setObjectName(QStringLiteral("bgDark"));
  box->setMinimumWidth(340);
  auto* grid = new ToviraGroupBoxLayout(box);
  panelGrid->addWidget(box, 0, 0);

  m_ui.addToQueueButton = new QPushButton(smallIcon(":/res/icons/add_queue_icon.svg"), QString());
  m_ui.addToQueueButton->setProperty("tighter", true);
  grid->addWidget(m_ui.addToQueueButton, 0, 0);
  // The empty middle column takes the spare width and pushes the add and clear buttons to opposite
  // edges.
  grid->setColumnStretch(1, 1);
  m_ui.clearQueueButton = new QPushButton(smallIcon(":/res/icons/trash_icon.svg"), QString());
  m_ui.clearQueueButton->setProperty("tighter", true);
  grid->addWidget(m_ui.clearQueueButton, 0, 2);
  grid->addWidget(new ToviraHSeparator, 1, 0, 1, 3);

  m_ui.queueScrollArea = new QScrollArea;
  m_ui.queueScrollArea->setObjectName(QStringLiteral("sideTab"));
  m_ui.queueScrollArea->setWidgetResizable(true);
  m_ui.queueScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A bar that is always there keeps the width of the rows the same when the list grows past the
  // visible height.
  m_ui.queueScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_ui.queueScrollArea->verticalScrollBar()->setProperty("tight", true);
  auto* list = new QWidget;
  m_ui.queueListLayout = new QGridLayout(list);
  m_ui.queueListLayout->setContentsMargins(0, 0, 2, 0);
  m_ui.queueListLayout->setSpacing(5);
  // Rows stay packed at the top: the row below the last one takes the room
  // left (addQueueRow moves it).
  m_ui.queueListLayout->setRowStretch(0, 1);
  m_ui.queueScrollArea->setWidget(list);
  grid->addWidget(m_ui.queueScrollArea, 2, 0, 1, 3);
  return m_ui.queuePanel;
}

void ToviraRenderStartDialog::connectControls() {
  using D = ToviraRenderStartDialog;
  // The choice of signal decides who can trigger a handler. `clicked`, `triggered` and
  // `textEdited` come from the user's action, so code may set those controls freely.
  // `valueChanged`, `toggled` and `currentIndexChanged` also fire when code changes the value,
  // which is why the resolution methods below block signals while they write.
  const auto& ui = m_ui;
  connect(ui.qualityCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
    if (m_app) m_app->onRenderQualityPresetChange(index);
  });
  // A new default moves the quality box, and the box in turn reports the index to the application
  // through the connection above. Setting an index that is already current emits nothing, so an
  // echo of the same value ends there.
  if (m_appProps) connect(m_appProps, &AppProps::qualityPresetRenderDialogDefaultChanged, this, &D::onQualityDefaultChanged);
  connect(ui.stillImageRadio, &QRadioButton::clicked, this, [this] { setSequenceMode(false); });
  connect(ui.sequenceRadio, &QRadioButton::clicked, this, [this] { setSequenceMode(true); });
  connect(ui.addToQueueButton, &QPushButton::clicked, this, &D::onAddToQueue);
  connect(ui.clearQueueButton, &QPushButton::clicked, this, &D::onClearQueue);
  connect(ui.startButton, &QPushButton::clicked, this, &D::onStart);
  connect(ui.cancelButton, &QPushButton::clicked, this, &D::onCancel);
  // Escape and the window's close button end in rejected() without a click on "Cancel", so they
  // need their own way to onCancel().
  connect(this, &QDialog::rejected, this, &D::onCancel);
  connect(ui.heightSpin, qOverload<int>(&QSpinBox::valueChanged), this, &D::onHeightChanged);
  connect(ui.widthSpin, qOverload<int>(&QSpinBox::valueChanged), this, &D::onWidthChanged);
  connect(ui.fovXSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &D::onFovChanged);
  connect(ui.fovYSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &D::onFovChanged);
  connect(ui.renderElementsCheck, &QCheckBox::toggled, this, &D::onRenderElementsToggled);
  connect(ui.separateFilesCheck, &QCheckBox::toggled, this, &D::updatePngAlphaVisibility);
  connect(ui.elementsSetupButton, &QPushButton::clicked, this, &D::onRenderElementsSetup);
  // Two ways lead to the same handler: another denoiser in the list, also when code picks it, and
  // a click on the check box, which code does not trigger by setChecked().
  connect(ui.denoiserCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &D::onDenoiserChanged);
  connect(ui.denoiserCheck, &QCheckBox::clicked, this, &D::onDenoiserChanged);
  // The lambda drops the signal's bool, which does not fit the pointer parameter of
  // requestMemoryEstimate(); the estimate then reads the check boxes itself.
  connect(ui.reduceFlickeringCheck, &QCheckBox::clicked, this, [this] { requestMemoryEstimate(); });
  connect(ui.lightCacheCheck, &QCheckBox::clicked, this, [this] { requestMemoryEstimate(); });
  connect(ui.keepDesktopResponsiveCheck, &QCheckBox::toggled, this, &D::onKeepDesktopResponsiveToggled);
  // Both the button that goes off and the one that comes on emit toggled, so a change from "One"
  // to "Group" calls two of these handlers, one with false and one with true.
  connect(ui.oneRadio, &QRadioButton::toggled, this, &D::onEnqueueOneToggled);
  connect(ui.groupRadio, &QRadioButton::toggled, this, &D::onEnqueueGroupToggled);
  connect(ui.allRadio, &QRadioButton::toggled, this, &D::onEnqueueAllToggled);
  connect(ui.cameraCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &D::onCameraChanged);
  connect(ui.cameraTypeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &D::onCameraTypeChanged);
  connect(ui.outputTypeCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, &D::onOutputTypeChanged);
  connect(ui.resolutionPresetCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &D::onResolutionPresetChanged);
  connect(ui.lockAspectAction, &QAction::triggered, this, &D::onAspectLockTriggered);
  connect(ui.aspectSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &D::onAspectChanged);
  connect(ui.topBottomCheck, &QCheckBox::clicked, this, &D::onStereoLayoutClicked);
  connect(ui.firstFrameSpin, qOverload<int>(&QSpinBox::valueChanged), this, &D::onFirstFrameChanged);
  connect(ui.lastFrameSpin, qOverload<int>(&QSpinBox::valueChanged), this, &D::onLastFrameChanged);
  connect(ui.fpsSpin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, &D::onFpsChanged);
  connect(ui.customFramesRadio, &QRadioButton::toggled, this, &D::onCustomFramesToggled);
  connect(ui.frameRangeRadio, &QRadioButton::toggled, this, &D::onFrameRangeToggled);
  // Answers to typing only. setOutputPath() uses setText(), which does not emit this signal, so a
  // path set by code does not count as an edit by the user.
  connect(ui.outputPathEdit, &QLineEdit::textEdited, this, &D::onOutputPathEdited);
  connect(ui.browseAction, &QAction::triggered, this, &D::onBrowse);
}

// --- Resolution rules and the memory estimate ---

int ToviraRenderStartDialog::cameraType() const { return m_ui.cameraTypeCombo->currentData().toInt(); }

// Shows a ratio without running onAspectChanged(), which would treat it as typed in. The value
// kept is rounded to three decimals, so for a ratio such as 16/9 the test does not match and the
// same figure is written again, unseen by any handler.
void ToviraRenderStartDialog::showAspect(double aspect) {
  if (m_ui.aspectSpin->value() == aspect) return;
  const QSignalBlocker quiet(m_ui.aspectSpin);
  m_ui.aspectSpin->setValue(aspect);
}

void ToviraRenderStartDialog::applyLimitsForRatio(double ratio) {
  // Maxima before minima, width before height, so that neither side is
  // pushed outside 128 to 16384 on the way.
  if (ratio >= 1.0) {
    // Gives each side the range in which the other one still fits. A ratio of 2 allows widths of
    // 256 to 16384 and heights of 128 to 8192; a ratio of 0.5 swaps the two. At 1 both sides get
    // the full range, which is how an unlocked ratio is handled. `ratio` must be above 0. A spin
    // box moves a value that falls outside its new range, and reports that unless its signals are
    // blocked.
    m_ui.widthSpin->setMaximum(kMaximumSide);
    m_ui.heightSpin->setMaximum(int(kMaximumSide / ratio));
    m_ui.widthSpin->setMinimum(int(ratio * kMinimumSide));
    m_ui.heightSpin->setMinimum(kMinimumSide);
  } else {
    m_ui.widthSpin->setMaximum(int(ratio * kMaximumSide));
    m_ui.heightSpin->setMaximum(kMaximumSide);
    m_ui.widthSpin->setMinimum(kMinimumSide);
    m_ui.heightSpin->setMinimum(int(kMinimumSide / ratio));
  }
}

// Sets the ranges of both sides from the camera type. For cubes and spheres the ratio follows from
// the type, the field of view and the stereo layout, and the aspect box just displays it. For flat
// cameras it goes the other way: the ratio comes from the two sides as they are now.
void ToviraRenderStartDialog::updateResolutionLimits() {
  const int type = cameraType();
  const double fov = m_ui.fovXSpin->value() / m_ui.fovYSpin->value();
  const bool topBottom = m_ui.topBottomCheck->isChecked();
  switch (type) {
    case Cube6x1:
      showAspect(6.0);
      m_ui.widthSpin->setMaximum(kMaximumSide);
      // Six square faces in a row: 16384 / 6 gives 2730 after cutting the fraction, and 6 * 128
      // gives the least width of 768.
      m_ui.heightSpin->setMaximum(2730);
      m_ui.widthSpin->setMinimum(768);
      m_ui.heightSpin->setMinimum(kMinimumSide);
      return;
    case StereoCube6x1: {
      // Two strips of six faces are 12:1 side by side and, stacked, 6 wide by 2 high, so 3:1. The
      // height then ends at 16384 / 12 = 1365 or 16384 / 3 = 5461, and the width starts at 1536 or
      // 384.
      const int b = topBottom ? 3 : 12;
      showAspect(b);
      m_ui.widthSpin->setMaximum(kMaximumSide);
      m_ui.heightSpin->setMaximum(kMaximumSide / b);
      m_ui.widthSpin->setMinimum(b * kMinimumSide);
      m_ui.heightSpin->setMinimum(kMinimumSide);
      return;
    }
    case Spherical:
      showAspect(fov);
      applyLimitsForRatio(fov);
      return;
    case StereoSpherical: {
      // A full sphere of 360 by 180 degrees has the ratio 2. Stacking the two views makes it 1,
      // and placing them side by side makes it 4.
      const double r = topBottom ? fov * 0.5 : fov * 2.0;
      showAspect(r);
      applyLimitsForRatio(r);
      return;
    }
    case Perspective:
    case Orthographic: {
      double r = double(m_ui.widthSpin->value()) / double(m_ui.heightSpin->value());
      // While the ratio itself is being edited the field is left alone, so that a ratio
      // recalculated from whole pixels does not replace what is being typed.
      if (!aspectEditing) showAspect(r);
      // Without the lock either side may take any value, and a ratio of 1 gives both the full
      // range. The field above already shows the true ratio, so this must come after it.
      if (!m_ui.lockAspectAction->isChecked()) r = 1.0;
      applyLimitsForRatio(r);
      return;
    }
    default:
      return;
  }
}

// Restores the ratio after one side has changed. Cubes and spheres hold their ratio whatever the
// lock says; flat cameras do so only when it is on. With the lock off, both sides stay and the
// ratio follows them instead. Either way a new memory estimate is requested.
void ToviraRenderStartDialog::applyAspectLock(bool widthChanged, bool heightChanged) {
  const int type = cameraType();
  const int w = m_ui.widthSpin->value();
  const int h = m_ui.heightSpin->value();
  const double a = m_ui.aspectSpin->value();
  const bool flat = type == Perspective || type == Orthographic;
  if (!flat || m_ui.lockAspectAction->isChecked()) {
    // Blocks the box it writes to. Otherwise the handler of the other side would run, derive the
    // first side again and, through rounding, could change the number the user has just entered.
    const auto setQuietly = [](ToviraIntSpinBox* box, int value) {
      if (box->value() == value) return;
      const QSignalBlocker quiet(box);
      box->setValue(value);
    };
    // The side that did not change is the one to move. At a ratio of 2, a new height of 720 sets
    // the width to 1440, and a new width of 1001 gives 500.5 + 0.5, so a height of 501. If neither
    // or both changed, as after a new ratio, the height stays and the width follows.
    if (heightChanged || !widthChanged)
      setQuietly(m_ui.widthSpin, int(a * h + 0.5));
    else
      setQuietly(m_ui.heightSpin, int(w / a + 0.5));
    requestMemoryEstimate();
  } else {
    showAspect(double(w) / double(h));
    // The indicator would otherwise keep the figure of the previous size.
    requestMemoryEstimate();
  }
  if (type >= 0 && type < CameraTypeCount) sizeByCameraType[size_t(type)] = QSize(w, h);
}

// Puts in a complete size from outside. All three boxes are blocked, because a handler running
// between the two sides would see the new width with the old height and correct it. `height` must
// not be 0.
void ToviraRenderStartDialog::setResolution(int width, int height) {
  const QSignalBlocker quietAspect(m_ui.aspectSpin);
  const QSignalBlocker quietWidth(m_ui.widthSpin);
  const QSignalBlocker quietHeight(m_ui.heightSpin);
  const double r = double(width) / double(height);
  m_ui.aspectSpin->setValue(r);
  // The ranges have to change before the values, since a spin box cuts a value to its current
  // range. For 1440 x 720 they become 256 to 16384 and 128 to 8192; a size that breaks the limits
  // of its own ratio is still cut.
  applyLimitsForRatio(r);
  m_ui.widthSpin->setValue(width);
  m_ui.heightSpin->setValue(height);
}

void ToviraRenderStartDialog::syncResolutionPreset(QSize size) {
  ToviraResolutionComboBox* presets = m_ui.resolutionPresetCombo;
  int idx = -1;
  // Items 0 and 1 carry 1 x 1 and the separator nothing, so only presets match.
  for (int i = 3; i < presets->count() && idx < 0; ++i)
    if (presets->itemData(i).toSize() == size) idx = i;
  if (idx < 0 && m_app) {
    const QString cameraName = m_ui.cameraCombo->currentText();
    const CameraConfig* slot = m_app->findCamera(cameraName);
    // Entry 0 applies in three cases: the timeline's render resolution, the view's own resolution
    // while the "<current camera>" entry is chosen, or the size stored with the named camera. The
    // view's case tests position as well as text, so a camera of that name elsewhere in the list
    // does not pass for it. A name that finds no camera leaves `slot` null, and the last case is
    // skipped.
    if (size == m_app->timelineRenderResolution() ||
        (m_ui.cameraCombo->currentIndex() == 0 && cameraName == QStringLiteral("<current camera>") &&
         size == m_app->currentRenderResolution()) ||
        (slot && size == QSize(slot->renderWidth, slot->renderHeight)))
      idx = 0;
  }
  {
    // The list only follows the size here. Unblocked, the new index would run
    // onResolutionPresetChanged() as if the user had picked an entry.
    const QSignalBlocker quiet(presets);
    presets->setCurrentIndex(idx);
  }
  // Remembers the size under the current camera type. The range test guards the array index, since
  // the number comes from the data of a list item.
  const int type = cameraType();
  if (type >= 0 && type < CameraTypeCount) sizeByCameraType[size_t(type)] = size;
}

// Calculates nothing itself but emits the size and the options that use memory. A caller can hand
// in the temporal setting through `temporal`; with null the check box decides, and only when it is
// not hidden in the dialog. isVisibleTo(this) is used because it also holds before the dialog is
// on screen, when isVisible() would still be false.
void ToviraRenderStartDialog::requestMemoryEstimate(const bool* temporal) {
  const bool flicker = temporal ? *temporal
                                : m_ui.reduceFlickeringCheck->isVisibleTo(this) &&
                                      m_ui.reduceFlickeringCheck->isChecked();
  emit requestMemoryRequirements(m_ui.widthSpin->value(), m_ui.heightSpin->value(), m_ui.denoiserCheck->isChecked(),
                                 m_ui.lightCacheCheck->isChecked(), flicker, renderElementFlags);
}

void ToviraRenderStartDialog::showMemoryEstimate(int64_t imageBytes, int64_t denoiserBytes, int64_t lightCacheBytes) {
  // What the job allocates, each part whole: not a difference from the
  // view's, which a size below the view's would make negative.
  const int64_t image = std::max<int64_t>(imageBytes, 0);
  // Like the other parts, a negative figure counts as 0, so it cannot hide memory that another
  // part needs.
  const int64_t denoiser = std::max<int64_t>(denoiserBytes, 0);
  const int64_t cache = std::max<int64_t>(lightCacheBytes, 0);
  const int64_t total = image + denoiser + cache;
  // The job's buffers replace the view's: it has their memory besides the free.
  const int64_t view = std::max<int64_t>(baseImageBytes, 0) + std::max<int64_t>(baseDenoiserBytes, 0) +
                       std::max<int64_t>(baseLightCacheBytes, 0);
  // With a budget of 8000 MB, 3000 MB in use and 1000 MB of that held by the view, the job can
  // have 6000 MB. Use above the budget can make the sum negative, and it then shows as 0.
  const int64_t available = std::max<int64_t>(gpuMemoryBudget - gpuMemoryUsage + view, 0);
  m_ui.imageMemoryLabel->setText(megabytes(image));
  m_ui.denoiserMemoryLabel->setText(megabytes(denoiser));
  m_ui.lightCacheMemoryLabel->setText(megabytes(cache));
  // The total is added up in bytes and cut to megabytes once, so it can exceed the sum of the
  // figures above it: 1.6 MB and 1.6 MB show as 1 and 1, but their total as 3.
  m_ui.totalMemoryLabel->setText(QStringLiteral("%1 / %2 MB").arg(total / 1000000).arg(available / 1000000));
  // Green needs a tenth of the available memory to spare. With 6000 MB available, 5000 is below
  // 5400 and green, 5700 still fits and is yellow, and 6000 or more is red.
  const char* colour = double(available) * 0.9 > double(total) ? "#589800" : total < available ? "#ffce4f" : "#e74549";
  m_ui.totalMemoryLabel->setStyleSheet(kMemoryStyle.arg(QLatin1String(colour)));
}

void ToviraRenderStartDialog::setOutputPath(const QString& path) {
  // setText() does not emit textEdited, so onOutputPathEdited() stays out of it, and the estimate
  // has to be requested here.
  m_ui.outputPathEdit->setText(path);
  requestMemoryEstimate();
}

// --- Control rules ---

void ToviraRenderStartDialog::onQualityDefaultChanged(int index) { m_ui.qualityCombo->setCurrentIndex(index); }

// Fills the list on the first call only; later calls find entries and return. The stored numbers
// are the denoiser modes the preferences use too: 0 for OptiX, 3 for Open Image Denoise and 1 for
// the program's own. Adding the first entry makes it current, which already runs
// onDenoiserChanged() while the list is still being filled.
void ToviraRenderStartDialog::setDenoiserChoices(bool optix, bool oidn, bool oidnOnCpu) {
  ToviraComboBox* box = m_ui.denoiserCombo;
  if (box->count() > 0) return;
  if (optix) box->addItem(QStringLiteral("NVIDIA OptiX AI"), 0);
  if (oidn) {
    // On the processor every pass would take too long. Marked before the
    // item goes in: a first item is chosen at once.
    if (oidnOnCpu) m_ui.onlyFinalPassCheck->setProperty("forced", true);
    box->addItem(oidnOnCpu ? QStringLiteral("Intel Open Image Denoise (CPU)")
                           : QStringLiteral("Intel Open Image Denoise"),
                 3);
  }
  // Keeps the list from being empty when neither denoiser is available, so there is always a
  // current entry with a mode to read.
  if (box->count() == 0) box->addItem(QStringLiteral("Solvane (fallback)"), 1);
  // OptiX comes first if it is there. The first entry is normally current by now, and then this
  // emits nothing.
  box->setCurrentIndex(0);
  // A combo box keeps the minimum size it had while empty; the layout may
  // not squeeze the widest choice.
  box->setMinimumWidth(box->sizeHint().width());
}
