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
class QStackedWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class QWidget;
class ToviraCameraGroupsList;
class ToviraComboBox;
class ToviraGroupBox;
class ToviraMaterialBrowserWidget;
class ToviraQTreeWidget;
class ToviraRolloutButton;
class ToviraSceneStatesWidget;
class ToviraSideBar;
class ToviraTab;
class ToviraToolDialog;
class ToviraAdvSettingButton;
template <class T, class B>
class ToviraSpinBoxT;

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
  // Length boxes the scene unit reaches that other panels bring: the
  // place-lights distance and snap distance, the camera panel's Orth.
  // width, Focus distance, Near and Far. Null while they do not exist.
  Field* placeLightsDistance = nullptr;
  Field* placeLightsSnapDistance = nullptr;
  std::array<QDoubleSpinBox*, 4> cameraLengthBoxes{};
};
