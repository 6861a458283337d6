#pragma once
// The main window's record of its side-panel widgets: the two page stacks
// and their tab strips, the eight pages and the fixed content of the
// Camera, Render, Materials, Objects and States pages. Plain pointers: the
// widgets belong to their Qt parents, the record to the window.
#include <array>

class QGridLayout;
class QGroupBox;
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
};
