#pragma once
// The main window's record of its side-panel widgets: the two page stacks
// and their tab strips, the eight pages and the fixed content of the
// Camera, Render, Materials, Objects and States pages. Plain pointers: the
// widgets belong to their Qt parents, the record to the window.
#include <array>

class QGridLayout;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class QWidget;
class ToviraCameraGroupsList;
class ToviraColorButton;
class ToviraComboBox;
class ToviraGroupBox;
class ToviraMaterialBrowserWidget;
class ToviraQTreeWidget;
class ToviraRolloutButton;
class ToviraSceneStatesWidget;
class ToviraSideBar;
class ToviraTab;
class ToviraTristateCheckBox;
class ToviraToolDialog;
class ToviraAdvSettingButton;
template <class T, class B>
class ToviraSpinBoxT;

// The avatar stands 18/17 of its eye height tall; the navigation pop-up's
// eye height box shows the eye.
inline constexpr double kEyeOfAvatar = 17.0 / 18.0;
inline constexpr double kAvatarOfEye = 18.0 / 17.0;

struct SidePanelWidgets {
  // Left: Camera, Color, Render; right: Environment, Lights, Objects,
  // Materials, States.
  QStackedWidget* leftStack = nullptr;
  QStackedWidget* rightStack = nullptr;
  ToviraSideBar* leftBar = nullptr;
  ToviraSideBar* rightBar = nullptr;
  // Where a pinned panel goes (columns 0 and 2).
  QGridLayout* pinGrid = nullptr;

  ToviraTab* cameraTab = nullptr;
  ToviraTab* colorTab = nullptr;
  ToviraTab* renderTab = nullptr;
  ToviraTab* environmentTab = nullptr;
  ToviraTab* lightsTab = nullptr;
  ToviraTab* objectsTab = nullptr;
  ToviraTab* materialsTab = nullptr;
  ToviraTab* statesTab = nullptr;

  // Camera page: the "Current camera options" rollout, its content and the
  // advanced groups in the order Resolution, Sensor & Lens, Exposure, Depth
  // of Field, Motion Blur (Post), Tilt & Shift, Clipping, each with its
  // pop-up; the camera controls; the "Camera lister".
  ToviraRolloutButton* cameraOptionsButton = nullptr;
  QWidget* cameraOptions = nullptr;
  QGridLayout* cameraOptionsGrid = nullptr;
  std::array<ToviraGroupBox*, 7> advancedGroups{};
  std::array<ToviraToolDialog*, 7> advancedPopups{};
  ToviraComboBox* lensModeCombo = nullptr;
  ToviraComboBox* exposureModeCombo = nullptr;
  QGroupBox* cameraLister = nullptr;
  QToolBar* cameraListerToolBar = nullptr;
  QPushButton* createCameraButton = nullptr;
  QPushButton* createCameraGroupButton = nullptr;
  ToviraCameraGroupsList* cameraGroups = nullptr;

  // Render page: the Basic and Advanced switch.
  QRadioButton* basicButton = nullptr;
  QRadioButton* advancedButton = nullptr;

  // Lights page: the box of the light panels.
  QGroupBox* lightListerBox = nullptr;

  // Materials page: the container the render settings fill, the browser.
  QWidget* materialSettings = nullptr;
  QGridLayout* materialSettingsGrid = nullptr;
  QGroupBox* materialLister = nullptr;
  ToviraMaterialBrowserWidget* materialBrowser = nullptr;

  // Objects page: the create buttons (scatter, fur, multimatte, light), the
  // scene outliner and the "Details" box of the current object.
  std::array<QToolButton*, 4> createButtons{};
  QGroupBox* outlinerBox = nullptr;
  ToviraQTreeWidget* outliner = nullptr;
  QGroupBox* details = nullptr;
  QVBoxLayout* detailsLayout = nullptr;
  QScrollArea* detailsScroll = nullptr;  // around the panel
  QWidget* objectsPage = nullptr;        // the outliner over the details

  // States page.
  ToviraSceneStatesWidget* sceneStates = nullptr;

  // The transform pop-ups: per kind (Translate, Rotate, Scale) its group
  // box, and per axis (X, Y, Z) its label and field; the Move Pivot pop-up
  // with its placement buttons (bottom, centre, reset), "Pivot movement",
  // the axis rows and their Minimum, Center and Maximum buttons by axis.
  using Field = ToviraSpinBoxT<double, QDoubleSpinBox>;
  std::array<QGroupBox*, 3> transformBoxes{};
  std::array<std::array<QLabel*, 3>, 3> transformLabels{};
  std::array<std::array<Field*, 3>, 3> transformFields{};
  std::array<QLabel*, 3> transformNoSelection{};
  QGroupBox* pivotBox = nullptr;
  std::array<QPushButton*, 3> pivotPlacementButtons{};
  ToviraAdvSettingButton* pivotMovementButton = nullptr;
  std::array<QLabel*, 3> pivotLabels{};
  std::array<Field*, 3> pivotFields{};
  std::array<std::array<QPushButton*, 3>, 3> pivotAxisButtons{};
  QLabel* pivotNoSelection = nullptr;
  // The Snap pop-up: the step switches and fields (Translate, Rotate,
  // Scale) and "Vertex".
  std::array<QCheckBox*, 3> snapChecks{};
  std::array<Field*, 3> snapSteps{};
  QCheckBox* snapVertex = nullptr;
  // The Place lights pop-up: the light type, the orient mode, the distance
  // and rotation of a placed light and its distance snap. The distance and
  // snap distance take the scene unit, as do the camera panel's Orth.
  // width, Focus distance, Near and Far. Null while they do not exist.
  ToviraComboBox* lightTypeCombo = nullptr;
  ToviraComboBox* orientModeCombo = nullptr;
  Field* lightDistanceSpin = nullptr;
  Field* lightRotationSpin = nullptr;
  QCheckBox* lightSnapCheck = nullptr;
  Field* lightSnapDistanceSpin = nullptr;
  std::array<QDoubleSpinBox*, 4> cameraLengthBoxes{};

  // --- Camera panel: the controls of the "Current camera options" rollout
  // and its advanced groups, made once by the first build. The advanced
  // buttons are in the order of the groups; null until that build.
  using IntField = ToviraSpinBoxT<int, QSpinBox>;
  std::array<ToviraAdvSettingButton*, 7> advancedButtons{};
  QLabel* resolutionPresetLabel = nullptr;
  QLabel* cameraTypeLabel = nullptr;
  ToviraComboBox* cameraTypeCombo = nullptr;
  QLabel* orthoWidthLabel = nullptr;
  Field* orthoWidthBox = nullptr;
  QLabel* lensModeLabel = nullptr;
  QLabel* fovLabel = nullptr;
  Field* fovBox = nullptr;
  QLabel* focalLengthLabel = nullptr;
  Field* focalLengthBox = nullptr;
  QLabel* filmGateLabel = nullptr;
  Field* filmGateBox = nullptr;
  QLabel* zoomLabel = nullptr;
  Field* zoomBox = nullptr;
  QLabel* exposureModeLabel = nullptr;
  QLabel* isoLabel = nullptr;
  Field* isoBox = nullptr;
  QLabel* fNumberLabel = nullptr;
  Field* fNumberBox = nullptr;
  QLabel* shutterLabel = nullptr;
  Field* shutterBox = nullptr;
  QLabel* exposureValueLabel = nullptr;
  Field* exposureValueBox = nullptr;
  QLabel* whiteBalanceLabel = nullptr;
  ToviraColorButton* whiteBalanceButton = nullptr;
  ToviraTristateCheckBox* motionBlurSwitch = nullptr;
  QLabel* exposureTimeLabel = nullptr;
  Field* exposureTimeBox = nullptr;
  QCheckBox* dofSwitch = nullptr;
  QLabel* focusDistanceLabel = nullptr;
  Field* focusDistanceBox = nullptr;
  QCheckBox* apertureOverride = nullptr;
  Field* apertureBox = nullptr;
  QLabel* centerBiasLabel = nullptr;
  Field* centerBiasBox = nullptr;
  QLabel* anisotropyLabel = nullptr;
  Field* anisotropyBox = nullptr;
  QCheckBox* bladesCheck = nullptr;
  IntField* sidesBox = nullptr;
  QLabel* rotationLabel = nullptr;
  Field* rotationBox = nullptr;
  QCheckBox* tiltCorrection = nullptr;
  QLabel* verticalHeading = nullptr;
  QLabel* horizontalHeading = nullptr;
  QLabel* tiltLabel = nullptr;
  Field* verticalTiltBox = nullptr;
  Field* horizontalTiltBox = nullptr;
  QLabel* shiftLabel = nullptr;
  Field* verticalShiftBox = nullptr;
  Field* horizontalShiftBox = nullptr;
  QCheckBox* clipSwitch = nullptr;
  QLabel* nearLabel = nullptr;
  Field* nearBox = nullptr;
  QLabel* farLabel = nullptr;
  Field* farBox = nullptr;
  // --- end of camera panel ---

  // --- Environment tab and clay mode: the section headers (Sky, Sun,
  // Clouds, Fog, Ambient settings, Background), the Sky and Sun contents,
  // the "Environment mode" box and the Materials tab's clay-mode group. ---
  std::array<ToviraRolloutButton*, 6> environmentSections{};
  QGridLayout* skyGrid = nullptr;
  QGridLayout* sunGrid = nullptr;
  ToviraComboBox* environmentModeCombo = nullptr;
  QGroupBox* clayModeGroup = nullptr;
  // --- end of environment tab ---
};
