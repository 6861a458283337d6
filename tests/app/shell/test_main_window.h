#pragma once
// The main window of the application's tests: the shared widgets laid out
// plainly (the side panels' pages in two bars of a tool bar, the render
// controls in another, the status bar and menus of QMainWindow), the scene
// states on a hidden tab widget of their own, the user-interface settings
// read when the window is first shown. The operations the program's window
// builds into its own frame are counted here, and their state kept, for the
// tests to read.
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include "app/shell/main_window_base.h"

class QAbstractButton;
class QButtonGroup;
class QGroupBox;
class QScrollArea;
class QVBoxLayout;
class QStatusBar;
class QTabWidget;
class QToolBar;

class TestMainWindow : public MainWindowBase {
  Q_OBJECT

 public:
  TestMainWindow(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps);
  // Saves the window state.
  ~TestMainWindow() override;

  void finishStartup(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* startWidget) override;

  // The scene states: the widget on the first page, the pages of the five
  // kinds (by SubStateType) with their sub-state editors.
  QTabWidget* sidePanel() const { return m_sidePanel; }
  QWidget* subStatePanel(int kind) const;
  QWidget* timelineArea() const { return m_timelineArea; }
  // The tool button that brings the home window back.
  QToolButton* homeScreenButton() const { return m_homeScreenButton; }
  // This window shows no device names.
  void setDeviceNames(const QStringList&) override {}

  // The viewport's key presses and releases go to the application, before
  // any action's shortcut takes them.
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The keyboard's window commands: each call counted, its state kept.
  struct KeyCommandCalls {
    int fullscreenToggles = 0, interfaceChanges = 0, snapToggles = 0, renderSetups = 0, lightGizmoToggles = 0,
        deletes = 0, quickRecords = 0;
    bool deleteWithChildren = false;
    QList<zvdx::MovableUID> treeObjectsAdded;
  };
  KeyCommandCalls keyCommandCalls;
  void toggleFullScreen() override;
  bool fullscreen() const override { return m_fullscreen; }
  // Hides or shows the tool bars together.
  void setInterfaceVisible(bool shown) override;
  bool interfaceShown() const override { return m_interfaceShown; }
  void toggleSnap() override { ++keyCommandCalls.snapToggles; }
  void toggleLightGizmos() override;
  void onRenderSetup() override { ++keyCommandCalls.renderSetups; }
  void onQuickRecordVideo(bool) override { ++keyCommandCalls.quickRecords; }
  void deleteSelectedObjects(bool withChildren) override;
  void addObjectToTree(zvdx::MovableUID id) override { keyCommandCalls.treeObjectsAdded.append(id); }

  // The window's copy of the right-button first-person flag.
  bool fpsNavigationActive = false;
  void setShortcutOverride(bool on) override { fpsNavigationActive = on; }

  // What the application showed, as it was told.
  void refreshSceneStatesWidget() override;
  int sceneStatesWidgetRefreshes = 0;
  void highlightCameraSlot(int slot) override;
  int highlightedCameraSlot = -1;
  void updateRenderStats(const zvdx::RenderStats& stats) override { ++renderStatsRefreshes; }
  int renderStatsRefreshes = 0;
  void updateGizmoPanel(int mode, const ZUtils::Vector& position, const ZUtils::Vector& rotation,
                        const ZUtils::Vector& scale, const ZUtils::Vector& offset, bool localSpace) override;
  int gizmoPanelRefreshes = 0;
  void updateSelectedObjects(const ZUtils::Table<zvdx::MovableUID, 100>& removed,
                             const ZUtils::Table<zvdx::MovableUID, 100>& added,
                             const ZUtils::Table<zvdx::MovableUID, 100>& removedLights,
                             const ZUtils::Table<zvdx::MovableUID, 100>& addedLights) override;
  struct SelectionUpdate {
    ZUtils::Table<zvdx::MovableUID, 100> removed, added, removedLights, addedLights;
  };
  SelectionUpdate lastSelectionUpdate;
  // The object tree: an item per object the application's walk visits,
  // under its parent's item; the count the application gave.
  void fillObjectTree(zvdx::MovableUID id, int objectCount) override;
  int objectTreeCount = 0;
  // The tree's check states as the application set them.
  void updateObjectVisibility(zvdx::MovableUID id, bool visible) override { objectTreeChecked[id] = visible; }
  QHash<zvdx::MovableUID, bool> objectTreeChecked;
  // This window has no camera option boxes to lay out again, no resolution
  // filter button, no live-link layout and no animation auto-update action.
  void onAdvCamParamsDialogs() override {}
  void updateResolutionFilterButton() override {}
  void updateLiveLinkLayout(int) override {}
  void afterLiveLinkLoad() override {}
  void onAutoUpdateAnimChange(bool) override {}
  // An empty dock stands where the program's window docks the asset
  // library's browser.
  void setAssetBrowserVisible(bool show, Qt::DockWidgetArea area) override;
  // Deletes the objects through the application; their tree items and light
  // panels go.
  void onObjectDelete_internal(const QList<int>& items, bool withChildren, bool ask) override;

  // --- The light lister (test_main_window_lights.cpp): one panel per light
  // of the scene in the lister's mode (1 Compact, 2 Basic, 3 Advanced; Basic
  // at start), the scene sun's tabbed panel "Sun light" at the top with the
  // sky rows below it, and the groups of equal lights under the panel of
  // their first light. ---
  void rebuildLightLister() override;
  void regroupLights() override;
  int lightListerMode() const { return m_lightListerMode; }
  // Every panel but the sun's takes the mode.
  void setLightListerMode(int mode);
  QWidget* lightLister() const { return m_lightLister; }
  QAbstractButton* lightListerModeButton(int mode) const;
  ToviraLightWidget* lightPanel(zvdx::MovableUID id) const { return m_lightPanels.value(id, nullptr); }
  ToviraLightWidget* sunPanel() const { return m_sunPanel; }
  const QMap<zvdx::MovableUID, ToviraLightWidget*>& lightPanels() const { return m_lightPanels; }
  // The panel of a deleted light goes.
  void removeLightPanel(zvdx::MovableUID id);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildSceneStatesPages();
  void buildCameraLister(ToviraTab* page);
  // The progress bar and the denoiser and resolution labels go to the bar,
  // which shows the status messages.
  void buildStatusWidgets(QStatusBar* bar);
  // The pivot button, the denoiser controls, the quality slider and the view
  // mode box, in that order; the DLSS presets are kept without a slider.
  void addRenderControls(QToolBar* toolBar);
  // The timeline editor over the application's root group, its side panel
  // with the "Play" button.
  void buildTimelineArea();
  void buildLightLister(ToviraTab* page);
  void clearLightLister();

  bool m_firstShowDone = false;
  bool m_fullscreen = false;
  bool m_interfaceShown = true;
  QTabWidget* m_sidePanel = nullptr;
  std::array<QWidget*, 5> m_subStatePanels{};
  QGroupBox* m_cameraLister = nullptr;
  QWidget* m_timelineArea = nullptr;
  QToolButton* m_homeScreenButton = nullptr;
  QWidget* m_lightLister = nullptr;
  QButtonGroup* m_lightModes = nullptr;
  QScrollArea* m_lightScroll = nullptr;
  QWidget* m_lightPanelsWidget = nullptr;
  QVBoxLayout* m_lightPanelsLayout = nullptr;
  QWidget* m_sunArea = nullptr;
  int m_lightListerMode = 2;
  QMap<zvdx::MovableUID, ToviraLightWidget*> m_lightPanels;
  ToviraLightWidget* m_sunPanel = nullptr;
};

// The application's window in the tests, which build it through
// testWindowFactory().
inline TestMainWindow* testWindow(MainWindowServices* window) { return dynamic_cast<TestMainWindow*>(window); }

// What an application of the tests is handed to build its window.
MainWindowFactory testWindowFactory();
