// The Camera tab's "Current camera options": the camera controls, their
// rows in the rollout, and the advanced groups that open under their row or
// in pop-ups of their own.
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariant>

#include <iterator>

#include "app/props/app_props.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_resolution_widget.h"
#include "ui/mainwindow/resource_icon.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_resolution_combo_box.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "ui/widgets/tovira_value_editors.h"

namespace {

using Field = SidePanelWidgets::Field;

// The camera type combo's data of the orthographic camera.
constexpr int kOrthographicType = 5;
// Indented labels and the rotation row stand this far in.
constexpr int kIndent = 19;

// The indent is a style-sheet padding, "padding-left: 19px;", so the label still starts in column
// 0 of its grid. It has no parent until a layout takes it.
QLabel* indentedLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setStyleSheet(QStringLiteral("padding-left: %1px;").arg(kIndent));
  return label;
}

// Makes a number box without a parent; the grid it is added to supplies one. The suffix is display
// text and not part of the value.
Field* field(double minimum, double maximum, double step = 1.0, const QString& suffix = QString()) {
  auto* box = new Field;
  box->setRange(minimum, maximum);
  box->setSingleStep(step);
  box->setSuffix(suffix);
  return box;
}

// A label in column 0 and its box over the rest of the row.
void valueRow(QGridLayout* grid, int& row, QWidget* label, QWidget* box, int boxColumns = 2) {
  // The default of two columns fits the rollout's three-column grid. Groups pass 1, because their
  // rows have no button column. The row counter is the caller's and moves on to the next free row.
  grid->addWidget(label, row, 0);
  grid->addWidget(box, row, 1, 1, boxColumns);
  ++row;
}

// A switch (over `span` columns) with its advanced button at the end of the row.
void switchRow(QGridLayout* grid, int& row, QWidget* check, int span, QWidget* button) {
  // The span may be 1 or 2: column 2 belongs to the button, and a wider switch would overlap it.
  grid->addWidget(check, row, 0, 1, span);
  grid->addWidget(button, row, 2);
  ++row;
}

// A label, its combo and the advanced button at the end of the row.
void modeRow(QGridLayout* grid, int& row, QWidget* label, QWidget* combo, QWidget* button) {
  grid->addWidget(label, row, 0);
  grid->addWidget(combo, row, 1);
  grid->addWidget(button, row, 2);
  ++row;
}

// Of two value rows, the one the mode shows under its mode row and the one
// that waits in the group.
struct ChosenRows {
  // Borrowed pointers to four existing widgets; nothing is created or owned here.
  QWidget *shownLabel, *shownBox, *otherLabel, *otherBox;
};
ChosenRows chooseRow(bool first, QWidget* firstLabel, QWidget* firstBox, QWidget* secondLabel,
                     QWidget* secondBox) {
  // With the field of view as the first pair and first true, the field of view is shown and the
  // focal length waits in the group; false swaps them.
  if (first) return {firstLabel, firstBox, secondLabel, secondBox};
  return {secondLabel, secondBox, firstLabel, firstBox};
}

// A fresh grid for a group whose widgets move between it and the rollout.
QGridLayout* freshGroupGrid(ToviraGroupBox* group) {
  // A widget can hold one layout, so the old one has to go before the new one is installed.
  // Deleting a layout leaves its widgets alive as children of the group, ready to be added again
  // here or in the rollout.
  delete group->layout();
  return new ToviraGroupBoxLayout(group);
}

// Labels and boxes are hidden together, as a grid row gives up its space only when everything in
// it is hidden.
void setRowVisible(std::initializer_list<QWidget*> widgets, bool visible) {
  for (QWidget* w : widgets) w->setVisible(visible);
}

// The advanced groups a new pop-up keeps clear of, in the order scanned.
constexpr int kAvoidedPopups[] = {ToviraQMainWindow::kResolutionGroup, ToviraQMainWindow::kSensorGroup,
                                  ToviraQMainWindow::kExposureGroup,   ToviraQMainWindow::kDofGroup,
                                  ToviraQMainWindow::kTiltShiftGroup,  ToviraQMainWindow::kClippingGroup};

}  // namespace

// Lays out the whole rollout. The first call must pass false, which creates the widgets; later
// calls pass true and only arrange the existing ones for the current camera type, modes and
// preference. The helpers share one row counter, so their order here is the order on screen.
void ToviraQMainWindow::buildCameraOptions(bool relayout) {
  SidePanelWidgets& p = *m_sidePanels;
  // Removes the old grid but not its widgets, which stay children of the options widget. A row
  // that is not added again must therefore be hidden by its helper, or it would linger at its old
  // place.
  delete p.cameraOptions->layout();
  p.cameraOptionsGrid = new QGridLayout(p.cameraOptions);
  QGridLayout* grid = p.cameraOptionsGrid;
  grid->setVerticalSpacing(8);
  grid->setHorizontalSpacing(2);
  grid->setContentsMargins(10, 0, 10, 10);
  int row = 0;
  addResolutionRows(grid, row, relayout);
  addCameraTypeRows(grid, row, relayout);
  addSensorAndLensRows(grid, row, relayout);
  addExposureRows(grid, row, relayout);
  addMotionBlurRows(grid, row, relayout);
  addDepthOfFieldRows(grid, row, relayout);
  addTiltAndShiftRows(grid, row, relayout);
  addClippingRows(grid, row, relayout);
  addRegenerateDisplacementRow(grid, row, relayout);
  // Filled once, after the helpers have created these four boxes; relayouts keep the same objects,
  // so the list stays valid.
  if (!relayout) p.cameraLengthBoxes = {p.orthoWidthBox, p.focusDistanceBox, p.nearBox, p.farBox};
}

// Decides by the item's data, not its index, and answers false while the combo does not exist yet.
bool ToviraQMainWindow::orthographicCamera() const {
  const ToviraComboBox* type = m_sidePanels->cameraTypeCombo;
  return type && type->currentData().toInt() == kOrthographicType;
}

// The preset row stays in the rollout for both camera types; the editor itself sits in the
// advanced group.
void ToviraQMainWindow::addResolutionRows(QGridLayout* grid, int& row, bool relayout) {
  SidePanelWidgets& p = *m_sidePanels;
  ToviraGroupBox* group = p.advancedGroups[kResolutionGroup];
  if (!relayout) {
    buildResolutionEditor();
    // The cast relies on the group having been given a grid layout before the first build.
    static_cast<QGridLayout*>(group->layout())->addWidget(m_resolutionWidget, 0, 0);
    p.resolutionPresetLabel = new QLabel(tr("Resolution preset"));
    p.advancedButtons[kResolutionGroup] = new ToviraAdvSettingButton(tr("Resolution"));
  }
  ToviraAdvSettingButton* button = p.advancedButtons[kResolutionGroup];
  modeRow(grid, row, p.resolutionPresetLabel, m_resolutionPresets, button);
  // The button must be stored by now, because placeGroup reads its checked state.
  placeGroup(grid, row, kResolutionGroup, false);
}

// The type chosen here steers the later helpers through orthographicCamera(), so the combo has to
// exist before they run.
void ToviraQMainWindow::addCameraTypeRows(QGridLayout* grid, int& row, bool relayout) {
  SidePanelWidgets& p = *m_sidePanels;
  if (!relayout) {
    p.cameraTypeLabel = new QLabel(tr("Camera type"));
    p.cameraTypeCombo = new ToviraComboBox;
    p.cameraTypeCombo->addItem(resourceIcon("camera_perspective_icon.svg"), tr("Perspective"), 0);
    p.cameraTypeCombo->addItem(resourceIcon("objects.svg"), tr("Orthographic"), kOrthographicType);
    p.cameraTypeCombo->setCurrentIndex(0);
    p.orthoWidthLabel = new QLabel(tr("Orth. width"));
    p.orthoWidthBox = field(0.001, 1000000.0);
  }
  valueRow(grid, row, p.cameraTypeLabel, p.cameraTypeCombo);
  valueRow(grid, row, p.orthoWidthLabel, p.orthoWidthBox);
  // The width row is added for both types and merely hidden for perspective, so its row number is
  // used up either way; a hidden row takes no height.
  setRowVisible({p.orthoWidthLabel, p.orthoWidthBox}, orthographicCamera());
}

// Splits the lens controls between rollout and group. The lens mode picks which of field of view
// and focal length stands in the rollout; the other goes into the group with film gate and zoom.
void ToviraQMainWindow::addSensorAndLensRows(QGridLayout* grid, int& row, bool relayout) {
  SidePanelWidgets& p = *m_sidePanels;
  ToviraGroupBox* group = p.advancedGroups[kSensorGroup];
  if (!relayout) {
    p.lensModeLabel = new QLabel(tr("Lens mode"));
    p.lensModeCombo = new ToviraComboBox;
    p.fovLabel = indentedLabel(tr("Field of view"));
    p.fovBox = field(0.001, 178.0, 0.1, QStringLiteral(" \u00B0"));
    p.focalLengthLabel = indentedLabel(tr("Focal length"));
    p.focalLengthBox = field(0.001, 9999.0, 0.1, QStringLiteral(" mm"));
    p.filmGateLabel = new QLabel(tr("Film gate"));
    p.filmGateBox = field(0.001, 1000000.0, double(0.05f), QStringLiteral(" mm"));
    p.zoomLabel = new QLabel(tr("Zoom factor"));
    p.zoomBox = field(0.001, 1000000.0, 0.01, QStringLiteral("x"));
    auto* button = new ToviraAdvSettingButton(tr("Sensor & Lens"));
    // The button carries both tooltips and a flag as properties, so that onUseFoV can switch
    // between them and remember whether the group was open.
    button->setProperty("TooltipForFocalLength", button->toolTip());
    button->setProperty("TooltipForFOV", button->toolTip() + tr("Disabled when lens mode is set to field of view."));
    button->setProperty("CheckedBeforeChangingToFOV", false);
    p.advancedButtons[kSensorGroup] = button;
  }
  ToviraAdvSettingButton* button = p.advancedButtons[kSensorGroup];
  // Index 1 is the field-of-view mode: its box goes to the rollout and the focal length to the
  // group. At index 0 the two trade places.
  const ChosenRows rows = chooseRow(p.lensModeCombo->currentIndex() == 1, p.fovLabel, p.fovBox,
                                    p.focalLengthLabel, p.focalLengthBox);
  // The group holds what the rollout does not: with an orthographic camera
  // that is everything, and all of it is hidden.
  QGridLayout* groupGrid = freshGroupGrid(group);
  int groupRow = 0;
  // The lens mode row normally sits in the rollout. Moving it into the hidden group takes it off
  // screen without hiding the combo itself, so it reappears when a perspective layout moves it
  // back.
  if (orthographicCamera()) {
    groupGrid->addWidget(p.lensModeLabel, groupRow, 0);
    groupGrid->addWidget(p.lensModeCombo, groupRow++, 1);
  }
  valueRow(groupGrid, groupRow, rows.otherLabel, rows.otherBox, 1);
  valueRow(groupGrid, groupRow, p.filmGateLabel, p.filmGateBox, 1);
  valueRow(groupGrid, groupRow, p.zoomLabel, p.zoomBox, 1);
  // Returning here leaves the rollout without any lens rows. The fields and the button are hidden
  // one by one, since some may still be children of the rollout from the last layout.
  if (orthographicCamera()) {
    group->hide();
    setRowVisible({p.fovLabel, p.fovBox, p.focalLengthLabel, p.focalLengthBox, button}, false);
    return;
  }
  // May click the button and so toggle the group; placeGroup has to come afterwards to set the
  // group's visibility from the button's final state.
  onUseFoV(p.lensModeCombo->currentIndex() != 0);
  button->show();
  modeRow(grid, row, p.lensModeLabel, p.lensModeCombo, button);
  valueRow(grid, row, rows.shownLabel, rows.shownBox);
  placeGroup(grid, row, kSensorGroup, true);
}

// Places the exposure controls by mode. Placement and visibility are separate: this method decides
// where a row lives, onExposureModeUpdate whether it is seen.
void ToviraQMainWindow::addExposureRows(QGridLayout* grid, int& row, bool relayout) {
  SidePanelWidgets& p = *m_sidePanels;
  ToviraGroupBox* group = p.advancedGroups[kExposureGroup];
  if (!relayout) {
    p.exposureModeLabel = new QLabel(tr("Exposure mode"));
    p.exposureModeCombo = new ToviraComboBox;
    p.isoLabel = indentedLabel(tr("Film speed (ISO)"));
    p.isoBox = field(1.0, 1000000.0);
    p.fNumberLabel = new QLabel(tr("F-Number"));
    p.fNumberBox = field(0.001, 1000000.0, 0.025);
    p.fNumberBox->setPrefix(QStringLiteral("f "));
    p.shutterLabel = new QLabel(tr("Shutter speed"));
    p.shutterBox = field(0.001, 1000000.0);
    p.shutterBox->setPrefix(QStringLiteral("1/"));
    p.exposureValueLabel = indentedLabel(tr("Exposure value"));
    p.exposureValueBox = field(-1000.0, 1000.0, 0.025);
    p.advancedButtons[kExposureGroup] = new ToviraAdvSettingButton(tr("Exposure"));
    p.whiteBalanceLabel = indentedLabel(tr("White balance"));
    p.whiteBalanceButton = new ToviraColorButton;
    // Comes last in the creation block because it touches the ISO, shutter, exposure value and
    // white balance widgets, which must all exist.
    onExposureModeUpdate(m_sceneProps ? m_sceneProps->camExposureMode() : 0);
  }
  ToviraAdvSettingButton* button = p.advancedButtons[kExposureGroup];
  // At index 1 the ISO row is in the rollout, and the exposure value waits hidden in the group
  // beside F-number and shutter. At index 2 the exposure value is in the rollout, while ISO and
  // shutter are hidden in the group, leaving the F-number there.
  const ChosenRows rows = chooseRow(p.exposureModeCombo->currentIndex() == 1, p.isoLabel, p.isoBox,
                                    p.exposureValueLabel, p.exposureValueBox);
  QGridLayout* groupGrid = freshGroupGrid(group);
  int groupRow = 0;
  valueRow(groupGrid, groupRow, rows.otherLabel, rows.otherBox, 1);
  valueRow(groupGrid, groupRow, p.fNumberLabel, p.fNumberBox, 1);
  valueRow(groupGrid, groupRow, p.shutterLabel, p.shutterBox, 1);
  modeRow(grid, row, p.exposureModeLabel, p.exposureModeCombo, button);
  valueRow(grid, row, rows.shownLabel, rows.shownBox);
  placeGroup(grid, row, kExposureGroup, false);
  // Added after placeGroup, which takes a row when the group opens inside the rollout and none
  // when it is a pop-up; the counter accounts for both.
  grid->addWidget(p.whiteBalanceLabel, row, 0);
  grid->addWidget(p.whiteBalanceButton, row, 2, Qt::AlignRight);
  ++row;
}

// The group's content never changes with a mode, so its grid is filled once and a relayout moves
// just the switch, the button and the group.
void ToviraQMainWindow::addMotionBlurRows(QGridLayout* grid, int& row, bool relayout) {
  SidePanelWidgets& p = *m_sidePanels;
  ToviraGroupBox* group = p.advancedGroups[kMotionBlurGroup];
  if (!relayout) {
    p.motionBlurSwitch = new ToviraTristateCheckBox;
    p.motionBlurSwitch->setText(tr("Motion blur (Post)"));
    p.exposureTimeLabel = new QLabel(tr("Exposure time"));
    p.exposureTimeBox = new Field;
    p.exposureTimeBox->setMaximum(0.1);
    p.exposureTimeBox->setMinimum(0.001);
    p.exposureTimeBox->setSuffix(QStringLiteral(" s"));
    auto* groupGrid = static_cast<QGridLayout*>(group->layout());
    int groupRow = 0;
    valueRow(groupGrid, groupRow, p.exposureTimeLabel, p.exposureTimeBox, 1);
    p.advancedButtons[kMotionBlurGroup] = new ToviraAdvSettingButton(tr("Motion Blur"));
    // Starts hidden to match the switch being off; the handler of the switch's toggled signal in
    // connectCameraPanel shows it.
    p.advancedButtons[kMotionBlurGroup]->hide();
  }
  ToviraAdvSettingButton* button = p.advancedButtons[kMotionBlurGroup];
  switchRow(grid, row, p.motionBlurSwitch, 1, button);
  placeGroup(grid, row, kMotionBlurGroup, true);
}

// Builds the group once, then leaves the rollout part to addLensGroupRows, which drops it for an
// orthographic camera.
void ToviraQMainWindow::addDepthOfFieldRows(QGridLayout* grid, int& row, bool relayout) {
  SidePanelWidgets& p = *m_sidePanels;
  ToviraGroupBox* group = p.advancedGroups[kDofGroup];
  if (!relayout) {
    p.dofSwitch = new QCheckBox(tr("Depth of field"));
    const QString focusTip = tr("Ctrl+Alt+LB click to change in viewport.");
    p.focusDistanceLabel = new QLabel(tr("Focus distance"));
    p.focusDistanceLabel->setToolTip(focusTip);
    p.focusDistanceBox = field(0.0, 10000.0);
    p.focusDistanceBox->setToolTip(focusTip);
    p.apertureOverride = new QCheckBox(tr("Aperture size"));
    p.apertureBox = field(0.0, 200.0, 0.2, QStringLiteral(" mm"));
    // Matches the unchecked override box. Its toggled signal shows and hides the field from then
    // on.
    p.apertureBox->hide();
    p.centerBiasLabel = new QLabel(tr("Center bias"));
    p.centerBiasBox = field(-1.0, 1.0, 0.001);
    p.anisotropyLabel = new QLabel(tr("Anisotropy"));
    p.anisotropyBox = field(-0.9, 0.9, 0.001);
    p.anisotropyBox->setValue(0.0);
    p.bladesCheck = new QCheckBox(tr("Blades"));
    p.bladesCheck->setChecked(false);
    p.sidesBox = new SidePanelWidgets::IntField;
    p.sidesBox->setRange(2, 12);
    p.sidesBox->setSuffix(tr(" sides"));
    p.rotationLabel = new QLabel(tr("Rotation"));
    p.rotationBox = field(0.0, 360.0, 0.5, QStringLiteral(" \u00B0"));
    // These belong to the blades check box, which starts unchecked; its toggled signal brings them
    // back.
    setRowVisible({p.sidesBox, p.rotationLabel, p.rotationBox}, false);
    auto* groupGrid = static_cast<QGridLayout*>(group->layout());
    int groupRow = 0;
    valueRow(groupGrid, groupRow, p.focusDistanceLabel, p.focusDistanceBox, 1);
    valueRow(groupGrid, groupRow, p.apertureOverride, p.apertureBox, 1);
    valueRow(groupGrid, groupRow, p.centerBiasLabel, p.centerBiasBox, 1);
    valueRow(groupGrid, groupRow, p.anisotropyLabel, p.anisotropyBox, 1);
    valueRow(groupGrid, groupRow, p.bladesCheck, p.sidesBox, 1);
    // A nested grid lets label and box be indented together by its left margin, without shifting
    // the group's other rows.
    auto* rotationGrid = new QGridLayout;
    rotationGrid->setContentsMargins(kIndent, 0, 0, 0);
    rotationGrid->addWidget(p.rotationLabel, 0, 0);
    rotationGrid->addWidget(p.rotationBox, 0, 1);
    groupGrid->addLayout(rotationGrid, groupRow, 0, 1, 2);
    p.advancedButtons[kDofGroup] = new ToviraAdvSettingButton(tr("Depth of Field"));
  }
  addLensGroupRows(grid, row, relayout, p.dofSwitch, 1, kDofGroup);
}

// The group is a small table: headings in row 0, tilt in row 1, shift in row 2, with vertical
// values in column 1 and horizontal ones in column 2.
void ToviraQMainWindow::addTiltAndShiftRows(QGridLayout* grid, int& row, bool relayout) {
  SidePanelWidgets& p = *m_sidePanels;
  ToviraGroupBox* group = p.advancedGroups[kTiltShiftGroup];
  if (!relayout) {
    p.tiltCorrection = new QCheckBox(tr("Automatic vertical tilt correction"));
    p.verticalHeading = new QLabel(tr("Vertical"));
    p.horizontalHeading = new QLabel(tr("Horizontal"));
    p.tiltLabel = new QLabel(tr("Tilt"));
    p.shiftLabel = new QLabel(tr("Shift"));
    // Takes the addresses of the four members so that they share one range and step.
    for (Field** box : {&p.verticalTiltBox, &p.horizontalTiltBox, &p.verticalShiftBox, &p.horizontalShiftBox})
      *box = field(-1000.0, 1000.0, 0.01);
    auto* groupGrid = static_cast<QGridLayout*>(group->layout());
    groupGrid->addWidget(p.verticalHeading, 0, 1, Qt::AlignHCenter | Qt::AlignBottom);
    groupGrid->addWidget(p.horizontalHeading, 0, 2, Qt::AlignHCenter | Qt::AlignBottom);
    groupGrid->addWidget(p.tiltLabel, 1, 0);
    groupGrid->addWidget(p.verticalTiltBox, 1, 1);
    groupGrid->addWidget(p.horizontalTiltBox, 1, 2);
    groupGrid->addWidget(p.shiftLabel, 2, 0);
    groupGrid->addWidget(p.verticalShiftBox, 2, 1);
    groupGrid->addWidget(p.horizontalShiftBox, 2, 2);
    // Equal stretch factors share spare width evenly between the vertical and horizontal columns.
    groupGrid->setColumnStretch(1, 50);
    groupGrid->setColumnStretch(2, 50);
    p.advancedButtons[kTiltShiftGroup] = new ToviraAdvSettingButton(tr("Tilt & Shift"));
  }
  // The switch spans two columns to make room for its long text; the button keeps column 2.
  addLensGroupRows(grid, row, relayout, p.tiltCorrection, 2, kTiltShiftGroup);
}

// Clipping applies to both camera types, so this row skips addLensGroupRows and its orthographic
// check.
void ToviraQMainWindow::addClippingRows(QGridLayout* grid, int& row, bool relayout) {
  SidePanelWidgets& p = *m_sidePanels;
  ToviraGroupBox* group = p.advancedGroups[kClippingGroup];
  if (!relayout) {
    p.clipSwitch = new QCheckBox(tr("Camera clipping"));
    // The single-precision value of 10^12.
    const double limit = double(1e12f);
    p.nearLabel = new QLabel(tr("Near"));
    p.nearBox = field(0.0, limit);
    p.farLabel = new QLabel(tr("Far"));
    p.farBox = field(0.0, limit);
    auto* groupGrid = static_cast<QGridLayout*>(group->layout());
    int groupRow = 0;
    valueRow(groupGrid, groupRow, p.nearLabel, p.nearBox, 1);
    valueRow(groupGrid, groupRow, p.farLabel, p.farBox, 1);
    p.advancedButtons[kClippingGroup] = new ToviraAdvSettingButton(tr("Clipping planes"));
    // Hidden until camera clipping is switched on; connectCameraPanel ties the two together.
    p.advancedButtons[kClippingGroup]->hide();
  }
  ToviraAdvSettingButton* button = p.advancedButtons[kClippingGroup];
  switchRow(grid, row, p.clipSwitch, 2, button);
  placeGroup(grid, row, kClippingGroup, false);
}

// Shared by depth of field and tilt and shift, which exist for a perspective camera only. The
// caller must have stored the group's button first.
void ToviraQMainWindow::addLensGroupRows(QGridLayout* grid, int& row, bool relayout, QWidget* check, int span,
                                         int index) {
  ToviraGroupBox* group = m_sidePanels->advancedGroups[size_t(index)];
  ToviraAdvSettingButton* button = m_sidePanels->advancedButtons[size_t(index)];
  const bool ortho = orthographicCamera();
  // Skipped on the first build: the switch and button have no parent yet, and showing a parentless
  // widget would open it as a window of its own.
  if (relayout) setRowVisible({check, button}, !ortho);
  // No row is used up, so the next rows close the gap. The group is hidden explicitly, as it may
  // still sit in the rollout or its pop-up.
  if (ortho) {
    group->hide();
    return;
  }
  switchRow(grid, row, check, span, button);
  placeGroup(grid, row, index, true);
}

// Looks up the three widgets that share an index and places them. The flag matters for pop-ups,
// where placeAdvancedGroup shows the group regardless of the button: true hides it again while the
// button is unchecked. Inside the rollout it changes nothing.
void ToviraQMainWindow::placeGroup(QGridLayout* grid, int& row, int index, bool shownWhileChecked) {
  SidePanelWidgets& p = *m_sidePanels;
  ToviraGroupBox* group = p.advancedGroups[size_t(index)];
  ToviraAdvSettingButton* button = p.advancedButtons[size_t(index)];
  placeAdvancedGroup(grid, row, p.advancedPopups[size_t(index)], group, button);
  if (shownWhileChecked) group->setVisible(button->isChecked());
}

void ToviraQMainWindow::placeAdvancedGroup(QGridLayout* grid, int& row, ToviraToolDialog* popup,
                                           ToviraGroupBox* group, ToviraAdvSettingButton* button) {
  // The preference chooses between a pop-up and the rollout. Adding the group to a layout also
  // makes it a child of that place, which is what toggleAdvancedSettings later tests.
  if (m_appProps && m_appProps->advCamParamsDialogs()) {
    delete popup->layout();
    auto* box = new QVBoxLayout(popup);
    box->addWidget(group);
    group->show();
    group->setTitleVisible(true);
  } else {
    // Out of the pop-up's layout first, so that the move is a quiet one.
    if (group->parentWidget() == popup && popup->layout()) popup->layout()->removeWidget(group);
    // Spans all three columns under the group's own row. Only this branch advances the counter,
    // since a pop-up takes no space in the rollout.
    grid->addWidget(group, row, 0, 1, 3);
    ++row;
    group->setVisible(button->isChecked());
    group->setTitleVisible(false);
  }
  // Applies to both placements: an unchecked button never leaves its pop-up open after a relayout.
  if (!button->isChecked()) popup->hide();
}

// Runs on a click of an advanced button and flips what is actually shown, without reading the
// button's checked state.
void ToviraQMainWindow::toggleAdvancedSettings(ToviraToolDialog* popup, ToviraGroupBox* group,
                                               ToviraAdvSettingButton* button) {
  if (!popup || !group || !button) return;
  // Where the last layout put the group decides: while the preference
  // changes, the open groups are closed where they are.
  if (group->parentWidget() != popup) {
    // isHidden() tells whether the group itself was hidden. isVisible() would also be false while
    // the Camera tab is not on screen, and a click made from code would then open a group instead
    // of closing it.
    group->setVisible(group->isHidden());
    return;
  }
  if (popup->isVisible()) {
    popup->hide();
    return;
  }
  // The group needs its own show(), because placeGroup can have left it hidden inside the closed
  // pop-up.
  popup->show();
  group->show();
  popup->activateWindow();
  // Sets the starting position that the overlap scan below works from, so it must come first.
  placePopupBeside(popup, button);
  const SidePanelWidgets& p = *m_sidePanels;
  // Has no step in its header: a move restarts the scan, because the new place may overlap a
  // pop-up already passed. It ends because each move goes further down, below the pop-up it hit.
  // The motion blur pop-up is not in the list and may be overlapped.
  for (size_t i = 0; i < std::size(kAvoidedPopups);) {
    const ToviraToolDialog* other = p.advancedPopups[size_t(kAvoidedPopups[i])];
    if (other && other != popup && other->isVisible() && other->geometry().intersects(popup->geometry())) {
      // Moves straight down and keeps x. A pop-up with top 100 and height 200 has its bottom at
      // 299, so this one goes to y 305.
      popup->move(popup->x(), other->geometry().bottom() + 6);
      i = 0;
      continue;
    }
    ++i;
  }
}

// Uses click() because setChecked() would not emit clicked, the signal that makes
// toggleAdvancedSettings close the group or pop-up.
void ToviraQMainWindow::closeAllAdvancedSettings() {
  for (ToviraAdvSettingButton* button : m_sidePanels->advancedButtons)
    if (button && button->isChecked()) button->click();
}

// Closing comes before the rebuild: toggleAdvancedSettings acts on the place a group is in now,
// and the rebuild moves the groups to the other one. Does nothing until the side panels exist.
void ToviraQMainWindow::onAdvCamParamsDialogs() {
  if (!m_sidePanels) return;
  closeAllAdvancedSettings();
  buildCameraOptions(true);
}

// Shows the field of view or the focal length and locks the sensor button in field-of-view mode.
// Each perspective relayout calls it again, so repeated calls with the same value must change
// nothing further.
void ToviraQMainWindow::onUseFoV(bool use) {
  SidePanelWidgets& p = *m_sidePanels;
  setRowVisible({p.fovLabel, p.fovBox}, use);
  setRowVisible({p.focalLengthLabel, p.focalLengthBox}, !use);
  ToviraAdvSettingButton* button = p.advancedButtons[kSensorGroup];
  if (use) {
    // An open group is closed and remembered. On a repeated call the button is already unchecked,
    // so the stored flag survives. A group that was closed leaves the flag false and stays closed
    // later.
    if (button->isChecked()) {
      button->click();
      button->setProperty("CheckedBeforeChangingToFOV", true);
    }
    // Disabled only after the click above, as click() does nothing on a disabled button.
    button->setEnabled(false);
    button->setToolTip(button->property("TooltipForFOV").toString());
  } else {
    // Enabled first for the same reason: the click below would otherwise be ignored and the group
    // would not reopen.
    button->setEnabled(true);
    button->setToolTip(button->property("TooltipForFocalLength").toString());
    if (button->property("CheckedBeforeChangingToFOV").toBool()) {
      button->click();
      // Cleared once used, so that the next relayout in focal-length mode does not click the group
      // shut again.
      button->setProperty("CheckedBeforeChangingToFOV", false);
    }
  }
}

// Sets visibility only, wherever addExposureRows has put the rows. Mode 0 hides all of these; mode
// 1 shows ISO, shutter and white balance; mode 2 shows exposure value and white balance. The
// F-number is left alone in every mode.
void ToviraQMainWindow::onExposureModeUpdate(int value) {
  SidePanelWidgets& p = *m_sidePanels;
  setRowVisible({p.exposureValueLabel, p.exposureValueBox}, value == 2);
  setRowVisible({p.isoLabel, p.isoBox, p.shutterLabel, p.shutterBox}, value == 1);
  setRowVisible({p.whiteBalanceLabel, p.whiteBalanceButton}, value != 0);
}
