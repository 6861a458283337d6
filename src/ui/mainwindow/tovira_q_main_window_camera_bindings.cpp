// The camera panel's links to the scene's camera properties: edits become
// undo steps, changes made elsewhere come back into the widgets, the lens's
// field of view and focal length follow each other, and the boxes keep the
// values a right click restores.
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QVariant>

#include <iterator>

#include "app/project/camera_lens_props.h"
#include "zvdx/scene/physical_lens.h"
#include "app/props/scene_props.h"
#include "app/shell/tovira_app.h"
#include "app/wiring/property_ui_links_manager.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_tool_dialog.h"
#include "ui/widgets/tovira_value_editors.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/post_process_options_impl.h"

namespace {

using Field = SidePanelWidgets::Field;
using Lens = zvdx::CameraLensParams;

// What an edit of a lens box recomputes besides its own property.
enum class Derive {
  None,
  FocalFromFov,     // the field of view box: the focal length that gives it
  FovFromFocal,     // the focal box, in focal-length mode
  FovFromGate,      // the film gate box
  FovFromZoom,      // the zoom box
  FocalFromTilt,    // a tilt or shift box, in field-of-view mode
  FocalFromFocus,   // the focus distance box, in field-of-view mode
};

// A box and the double property it edits and follows.
struct BoxBinding {
  Field* SidePanelWidgets::*box;
  const char* name;
  void (SceneProps::*changed)(double);
  double (SceneProps::*value)() const;
  Derive derive;
  float Lens::*lensField;  // the field the edit replaces in the lens; null for none
  bool keepsResetValue;
};

const BoxBinding kBoxes[] = {
    {&SidePanelWidgets::orthoWidthBox, "camOrthoWidth", &SceneProps::camOrthoWidthChanged,
     &SceneProps::camOrthoWidth, Derive::None, nullptr, false},
    {&SidePanelWidgets::fovBox, "camFov", &SceneProps::camFovChanged, &SceneProps::camFov, Derive::FocalFromFov,
     nullptr, true},
    {&SidePanelWidgets::filmGateBox, "camFilmGateMM", &SceneProps::camFilmGateMMChanged, &SceneProps::camFilmGateMM,
     Derive::FovFromGate, nullptr, true},
    {&SidePanelWidgets::focalLengthBox, "camFocalLengthMM", &SceneProps::camFocalLengthMMChanged,
     &SceneProps::camFocalLengthMM, Derive::FovFromFocal, nullptr, true},
    {&SidePanelWidgets::zoomBox, "camZoomFactor", &SceneProps::camZoomFactorChanged, &SceneProps::camZoomFactor,
     Derive::FovFromZoom, &Lens::zoomFactor, true},
    {&SidePanelWidgets::verticalTiltBox, "camVertTilt", &SceneProps::camVertTiltChanged, &SceneProps::camVertTilt,
     Derive::FocalFromTilt, &Lens::verticalTilt, true},
    {&SidePanelWidgets::horizontalTiltBox, "camHorTilt", &SceneProps::camHorTiltChanged, &SceneProps::camHorTilt,
     Derive::FocalFromTilt, &Lens::horizontalTilt, true},
    {&SidePanelWidgets::verticalShiftBox, "camVertShift", &SceneProps::camVertShiftChanged,
     &SceneProps::camVertShift, Derive::FocalFromTilt, &Lens::verticalShift, true},
    {&SidePanelWidgets::horizontalShiftBox, "camHorShift", &SceneProps::camHorShiftChanged,
     &SceneProps::camHorShift, Derive::FocalFromTilt, &Lens::horizontalShift, true},
    {&SidePanelWidgets::fNumberBox, "camFNumber", &SceneProps::camFNumberChanged, &SceneProps::camFNumber,
     Derive::None, nullptr, true},
    {&SidePanelWidgets::isoBox, "camISO", &SceneProps::camISOChanged, &SceneProps::camISO, Derive::None, nullptr,
     true},
    {&SidePanelWidgets::shutterBox, "camShutterSpeed", &SceneProps::camShutterSpeedChanged,
     &SceneProps::camShutterSpeed, Derive::None, nullptr, true},
    {&SidePanelWidgets::exposureValueBox, "camExposureValue", &SceneProps::camExposureValueChanged,
     &SceneProps::camExposureValue, Derive::None, nullptr, true},
    {&SidePanelWidgets::apertureBox, "camApertureSizeMM", &SceneProps::camApertureSizeMMChanged,
     &SceneProps::camApertureSizeMM, Derive::None, nullptr, true},
    {&SidePanelWidgets::focusDistanceBox, "camFocusDistance", &SceneProps::camFocusDistanceChanged,
     &SceneProps::camFocusDistance, Derive::FocalFromFocus, &Lens::focusDistance, true},
    {&SidePanelWidgets::centerBiasBox, "camDofCenterBias", &SceneProps::camDofCenterBiasChanged,
     &SceneProps::camDofCenterBias, Derive::None, nullptr, true},
    {&SidePanelWidgets::anisotropyBox, "camDofAniso", &SceneProps::camDofAnisoChanged, &SceneProps::camDofAniso,
     Derive::None, nullptr, true},
    {&SidePanelWidgets::rotationBox, "camDofRotation", &SceneProps::camDofRotationChanged,
     &SceneProps::camDofRotation, Derive::None, nullptr, true},
    {&SidePanelWidgets::nearBox, "camClipNear", &SceneProps::camClipNearChanged, &SceneProps::camClipNear,
     Derive::None, nullptr, true},
    {&SidePanelWidgets::farBox, "camClipFar", &SceneProps::camClipFarChanged, &SceneProps::camClipFar,
     Derive::None, nullptr, true},
};

// A check box and the bool property it edits (on clicked) and follows.
struct CheckBinding {
  QCheckBox* SidePanelWidgets::*check;
  const char* name;
  void (SceneProps::*changed)(bool);
  bool cameraStack;
};

const CheckBinding kChecks[] = {
    {&SidePanelWidgets::tiltCorrection, "camVertTiltCorrection", &SceneProps::camVertTiltCorrectionChanged, false},
    {&SidePanelWidgets::dofSwitch, "camDof", &SceneProps::camDofChanged, false},
    {&SidePanelWidgets::apertureOverride, "camApertureSizeOverride", &SceneProps::camApertureSizeOverrideChanged,
     false},
    // Blades go with the camera moves.
    {&SidePanelWidgets::bladesCheck, "camDofPolygonal", &SceneProps::camDofPolygonalChanged, true},
};

// The focal length in millimetres that gives the scene's field of view with the lens.
double focalForSceneFov(const SceneProps& s, Lens lens) {
  return lensFocalLengthMM(zvdx::focalLengthForFov(lensFovRadians(s.camFov()), lens), s.renderMetersScale());
}

// The combo's item whose data is value.
void selectData(QComboBox* combo, int value) {
  const int index = combo->findData(value);
  if (index >= 0) combo->setCurrentIndex(index);
}

}  // namespace

// A loaded scene's camera echoed to the panels gives its lens whole: the
// lens rules, fed the boxes' rounded values, would leave the boxes showing
// another lens than the one the camera renders with.
bool ToviraQMainWindow::echoingSceneCamera() const { return m_app && m_app->camPropsToPanelsOnly; }

void ToviraQMainWindow::writeCameraProp(const char* name, const QVariant& value, bool cameraStack) {
  if (!m_app || !m_sceneProps || m_sceneProps->broadcasting() || cameraPropArriving(name)) return;
  m_app->pushScenePropChange(name, value, cameraStack);
}

void ToviraQMainWindow::connectCameraPanel() {
  SidePanelWidgets& p = *m_sidePanels;
  SidePanelWidgets* panels = m_sidePanels.get();
  SceneProps* s = m_sceneProps;
  if (!s) return;
  // A property's change sets its widget; the widget's own reactions run,
  // but its edit is not written back.
  const auto arriving = [this](const char* name, const auto& set) { whileCameraPropArrives(name, set); };
  // The lens's other description follows an edit of one of its boxes.
  const auto derive = [this, s](Derive kind, float Lens::*lensField, double v) {
    Lens lens = lensParamsFromSceneProps(*s);
    if (lensField) lens.*lensField = float(v);
    switch (kind) {
      case Derive::None:
        break;
      case Derive::FocalFromFov:
        s->setCamFocalLengthMM(
            lensFocalLengthMM(zvdx::focalLengthForFov(lensFovRadians(v), lens), s->renderMetersScale()));
        break;
      case Derive::FovFromFocal:
        if (s->camUseFov()) break;
        lens.focalLength = lensUnitsPerMillimetre(float(s->renderMetersScale())) * float(v);
        s->setCamFov(lensFovDegrees(lens));
        break;
      case Derive::FovFromGate:
      case Derive::FovFromZoom:
        s->setCamFov(lensFovDegrees(lens));
        break;
      case Derive::FocalFromTilt:
      case Derive::FocalFromFocus:
        if (s->camUseFov()) s->setCamFocalLengthMM(focalForSceneFov(*s, lens));
        break;
    }
  };

  // The combos: each lays the rollout out again for its choice.
  connect(p.cameraTypeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
    buildCameraOptions(true);
    writeCameraProp("camType", m_sidePanels->cameraTypeCombo->itemData(i).toInt());
  });
  connect(p.lensModeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
    writeCameraProp("camUseFov", m_sidePanels->lensModeCombo->itemData(i).toInt() == 1);
    onUseFoV(i == 1);
    buildCameraOptions(true);
  });
  connect(p.exposureModeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
    writeCameraProp("camExposureMode", m_sidePanels->exposureModeCombo->itemData(i).toInt());
    onExposureModeUpdate(i);
    buildCameraOptions(true);
  });
  connect(s, &SceneProps::camTypeChanged, this,
          [panels, arriving](int v) { arriving("camType", [&] { selectData(panels->cameraTypeCombo, v); }); });
  connect(s, &SceneProps::camUseFovChanged, this,
          [panels, arriving](bool v) { arriving("camUseFov", [&] { selectData(panels->lensModeCombo, v ? 1 : 0); }); });
  connect(s, &SceneProps::camExposureModeChanged, this,
          [panels, arriving](int v) { arriving("camExposureMode", [&] { selectData(panels->exposureModeCombo, v); }); });

  // The boxes.
  for (const BoxBinding& b : kBoxes) {
    Field* box = p.*b.box;
    connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this, b, derive](double v) {
      writeCameraProp(b.name, v);
      if (!echoingSceneCamera()) derive(b.derive, b.lensField, v);
    });
    connect(s, b.changed, this, [box, b, arriving](double v) { arriving(b.name, [&] { box->setValue(v); }); });
  }
  // With the lens described by its focal length, a focus change from
  // anywhere moves the field of view.
  connect(s, &SceneProps::camFocusDistanceChanged, this, [this, s](double v) {
    if (s->camUseFov() || echoingSceneCamera()) return;
    Lens lens = lensParamsFromSceneProps(*s);
    lens.focusDistance = float(v);
    s->setCamFov(lensFovDegrees(lens));
  });
  connect(p.sidesBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
          [this](int v) { writeCameraProp("camDofNumSides", v); });
  connect(s, &SceneProps::camDofNumSidesChanged, this,
          [panels, arriving](int v) { arriving("camDofNumSides", [&] { panels->sidesBox->setValue(v); }); });
  connect(p.whiteBalanceButton, &ToviraColorButton::colorChanged, this,
          [this](const QColor& c) { writeCameraProp("camWhiteBalance", c); });
  connect(s, &SceneProps::camWhiteBalanceChanged, this, [panels, arriving](const QColor& c) {
    arriving("camWhiteBalance", [&] { panels->whiteBalanceButton->setColor(c); });
  });

  // The check boxes write on a click and follow their property.
  for (const CheckBinding& c : kChecks) {
    QCheckBox* check = p.*c.check;
    connect(check, &QCheckBox::clicked, this, [this, c](bool on) { writeCameraProp(c.name, on, c.cameraStack); });
    connect(s, c.changed, this, [check](bool on) { check->setChecked(on); });
  }
  connect(p.tiltCorrection, &QCheckBox::toggled, p.verticalTiltBox, &QWidget::setDisabled);
  connect(p.apertureOverride, &QCheckBox::toggled, p.apertureBox, &QWidget::setVisible);
  for (QWidget* w : {static_cast<QWidget*>(p.sidesBox), static_cast<QWidget*>(p.rotationLabel),
                     static_cast<QWidget*>(p.rotationBox)})
    connect(p.bladesCheck, &QCheckBox::toggled, w, &QWidget::setVisible);
  // A switch that turns its group off closes it; clipping itself is no undo step.
  const auto closeWithSwitch = [](ToviraAdvSettingButton* button, bool on) {
    button->setVisible(on);
    if (!on && button->isChecked()) button->click();
  };
  connect(p.clipSwitch, &QCheckBox::toggled, this, [s, panels, closeWithSwitch](bool on) {
    s->setCamClipEnabled(on);
    closeWithSwitch(panels->advancedButtons[kClippingGroup], on);
  });
  connect(s, &SceneProps::camClipEnabledChanged, p.clipSwitch, &QCheckBox::setChecked);
  connect(p.motionBlurSwitch, &QCheckBox::toggled, this,
          [panels, closeWithSwitch](bool on) { closeWithSwitch(panels->advancedButtons[kMotionBlurGroup], on); });

  // The advanced buttons; a pop-up that closes by itself (the focus left
  // it) leaves its button unchecked, so that no later click reopens it.
  for (size_t i = 0; i < p.advancedButtons.size(); ++i) {
    ToviraToolDialog* popup = p.advancedPopups[i];
    ToviraGroupBox* group = p.advancedGroups[i];
    ToviraAdvSettingButton* button = p.advancedButtons[i];
    connect(button, &QPushButton::clicked, this,
            [this, popup, group, button] { toggleAdvancedSettings(popup, group, button); });
    connect(popup, &ToviraToolDialog::toviraToolDialogHidden, button, [popup, group, button] {
      if (group->parentWidget() == popup) button->setChecked(false);
    });
  }

  // The motion blur switch and its exposure time show the post-process options.
  zvdx::PostProcessOptionsImpl* post = m_core ? m_core->postProcessOptions.get() : nullptr;
  if (PropertyUILinksManager* links = m_app ? m_app->propertyLinks() : nullptr;
      links && post && post->motion_blur_on && post->motion_blur_exposure_time) {
    UIData link;
    link.kind = KindCheckBox;
    link.widget = p.motionBlurSwitch;
    link.flags = UIData::KeepTexts | UIData::DisableWhenInactive;
    links->linkUI(link, post->motion_blur_on);
    link.kind = KindFloatSpinBox;
    link.label = p.exposureTimeLabel;
    link.widget = p.exposureTimeBox;
    links->linkUI(link, post->motion_blur_exposure_time);
  }

  // The lens and exposure choices came after the first build.
  buildCameraOptions(true);
}

void ToviraQMainWindow::updateCameraResetValues() {
  MainWindowBase::updateCameraResetValues();
  if (!m_sidePanels || !m_sceneProps || !m_sidePanels->fovBox) return;
  SidePanelWidgets& p = *m_sidePanels;
  const SceneProps& s = *m_sceneProps;
  for (const BoxBinding& b : kBoxes)
    if (b.keepsResetValue) (p.*b.box)->resetValue = (s.*b.value)();
  p.sidesBox->resetValue = s.camDofNumSides();
  // The navigation pop-up's eye height box, once it exists, in its own
  // units: a reset must give back the avatar height it had.
  if (auto* eyeHeight = dynamic_cast<Field*>(eyeHeightBox))
    eyeHeight->resetValue = s.camAvatarHeight() * kEyeOfAvatar;
}
