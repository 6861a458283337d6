#pragma once
// The program's main window. Built in two phases around the viewport: the
// constructor builds everything that needs no renderer (the side panels,
// then the menu-bar row, the tool row, the animation bar and the status
// strip, then the viewport in its frame), `attachScene` hands it the hub and
// core, and `finishStartup` completes it once it (or the home window) is
// shown. It frames the shared widgets of MainWindowBase, through which the
// application's calls (MainWindowServices) reach it, and replaces their
// simple forms with full ones as those are built.
//
// Where the pieces still to come slot in: the menus, tool bars and
// pop-ups into `createMenusAndBars`, the panels that show the core's
// options into `setupCorePanels`, the camera controls into
// `buildCameraOptions`.
#include <QHash>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>

#include <memory>

#include "app/shell/main_window_base.h"
#include "zvdx/options/property_observer.h"

class QCloseEvent;
class QGridLayout;
class QKeyEvent;
class QMenuBar;
class QMoveEvent;
class QResizeEvent;
class QStatusBar;
class AspectRatioWidget;
class ToviraSplashScreen;
struct SidePanelWidgets;

class ToviraQMainWindow : public MainWindowBase, public zvdx::PropertyObserver {
  Q_OBJECT

 public:
  ToviraQMainWindow(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps);
  // Saves the UI settings and deletes the side-panel record.
  ~ToviraQMainWindow() override;

  // --- Lifecycle ---
  void finishStartup(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* startWidget) override;

  // The light lister's box shows while a light has a panel.
  void rebuildLightLister() override;

  // --- Window modes ---
  void toggleFullscreen() override;
  bool fullscreen() const override;
  void setShortcutOverride(bool on) override { shortcutOverride = on; }

  // --- Shared members ---
  // (The render quality presets' names by index are presetNames().)
  // While set, shortcut-override events are accepted.
  bool shortcutOverride = true;
  // Where a tool panel opened by right-click goes; (-1, -1) leaves it.
  QPoint toolPanelPosition{-1, -1};
  int outlinerLockId = -1;
  int lightUiMode = 2;
  int colorBalanceRange = 0;
  QSize toolIconSize;  // invalid until the icon size is set
  struct SavedWindowStates {
    Qt::WindowStates states;
    QSize size;
  };
  SavedWindowStates savedWindowStates;

  SidePanelWidgets& sidePanels() const { return *m_sidePanels; }
  QGridLayout* centralGrid() const { return m_centralGrid; }
  AspectRatioWidget* viewportAspectWrapper() const { return m_aspectWrapper; }
  QWidget* menuBarRow() const { return m_menuBarRow; }
  QWidget* toolRow() const { return m_toolRow; }
  QWidget* animationBar() const { return m_animationBar; }
  QWidget* statusStrip() const { return m_statusStrip; }
  // Null once it has closed (it deletes itself).
  ToviraSplashScreen* splashScreen() const;
  QStatusBar* statusStripBar() const { return m_statusStripBar; }

  // --- Menu bar (tovira_q_main_window_menus.cpp) ---
  QMenuBar* menuBarWidget() const { return m_menuBar; }
  QMenu* recentFilesMenu() const { return m_recentScenesMenu; }
  QMenu* assetLibraryMenu() const { return m_assetLibraryMenu; }
  // "&Brena Session"; null while the shared-session switch is off.
  QAction* brenaSessionAction() const { return m_brenaSessionAction; }
  // --- Command actions (tovira_q_main_window_shortcuts.cpp) ---
  // Command id to action: the actions built so far are registered under
  // their command ids, and the shortcut table gives each its key.
  const QHash<int, QAction*>& commandActions() const { return m_commandActions; }
  void registerCommandAction(int id, QAction* action);
  // The registered action of the id takes the key; without one, command 56
  // goes to the "Light Gizmos" check box's tool tip (while there is one)
  // and any other id is ignored.
  void applyShortcutToAction(int id, int code) override;
  // The View filters pop-up's "Light Gizmos" check box; null until it exists.
  QPointer<QWidget> lightGizmosCheckBox;

 private:
  // The menu bar's actions of commands.
  void registerMenuBarCommandActions();
  QHash<int, QAction*> m_commandActions;

 public:
  // --- end of command actions ---
  // The File actions disabled while a live-link host is connected.
  QList<QAction*> liveLinkLockedActions;
  // Folder of the last project file opened with "Open Scene as Config Only...".
  QString lastProjectDir;
  // Set when the user asked for the update check.
  bool manualUpdateCheck = false;
  QAction* autoUpdateAction() const { return m_autoUpdateAction; }
  QAction* highQualityRenderAction() const { return m_highQualityRenderAction; }
  QAction* recordVideoAction() const { return m_recordVideoAction; }
  QAction* liveLinkStartAction() const { return m_liveLinkStart; }
  QAction* liveLinkStopAction() const { return m_liveLinkStop; }
  QAction* liveLinkPortAction() const { return m_liveLinkPort; }
  QAction* liveLinkStartWithAppAction() const { return m_liveLinkStartWithApp; }
  QAction* liveLinkStatusAction() const { return m_liveLinkStatus; }
  // The Help entries' addresses, settings of "solvane.ini" without default.
  static const char* const kHelpUrlKeys[3];

  void openProjectConfigOnly();
  void openBrenaSession();
  // "&Quit": asks about unsaved changes first, then ends the event loop with 0.
  void quitApplication();
  // "Reset Default Scene Settings": asks, then removes the user's defaults file.
  void resetDefaultSceneSettings();
  // Window operations the menus reach that do nothing yet.
  void importFile() {}
  void saveImage() {}
  void saveImageInSceneFolder() {}
  void showDebugLog() {}
  void showAboutDialog() {}
  void setAssetBrowserVisible(bool visible, Qt::DockWidgetArea area);
  void onAutoUpdateAnimChange(bool enabled) override;

  // --- Property observer ---
  void propertiesDestroyed(zvdx::PropertyList& list) override;

 signals:
  void upscaleToggled(bool upscale);
  void colorCorrectionsToggled(bool colorCorrections);
  void gridOverlayToggled(bool gridOverlay);
  void hdrToggled(bool hdr);
  void pivotAdjustedToBB();
  void cameraGroupCreated();
  void fullscreenToggled(bool fullscreen);
  void dialogAdvancedActivated();
  void viewportStrechingDisabled();
  void setLogFilter(bool dev, bool inf, bool wrn, bool err);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  QMenu* createPopupMenu() override { return nullptr; }

 private:
  // Side panels (tovira_q_main_window_side_panels.cpp).
  void createSidePanels();
  void createSceneStatesTab();
  void buildCameraOptions(bool relayout);
  void buildCameraLister();
  void setSidePanels(std::unique_ptr<SidePanelWidgets> panels);
  // Menus and bars (tovira_q_main_window_menus.cpp).
  void createMenusAndBars();
  void createMenuBarRow();
  void createMenus(QMenuBar* bar);
  void createFileMenu(QMenuBar* bar);
  void createEditMenu(QMenuBar* bar);
  void createToolBars();
  void createAnimationBar();
  void createStatusStrip();
  // The panels that show the core, and the connections that need it.
  void setupCorePanels();
  // The tool pop-ups close before the window moves; none exist yet.
  void closeToolPopups() {}
  // Started without interface: the viewport alone, full screen.
  void applyHeadlessLayout();

  QPointer<ToviraSplashScreen> m_splash;
  std::unique_ptr<SidePanelWidgets> m_sidePanels;
  QGridLayout* m_centralGrid = nullptr;
  AspectRatioWidget* m_aspectWrapper = nullptr;
  QWidget* m_menuBarRow = nullptr;
  QWidget* m_toolRow = nullptr;
  QWidget* m_animationBar = nullptr;
  QWidget* m_statusStrip = nullptr;
  QStatusBar* m_statusStripBar = nullptr;
  QMenuBar* m_menuBar = nullptr;
  QMenu* m_assetLibraryMenu = nullptr;
  QAction* m_brenaSessionAction = nullptr;
  QAction* m_autoUpdateAction = nullptr;
  QAction* m_highQualityRenderAction = nullptr;
  QAction* m_recordVideoAction = nullptr;
  QAction* m_liveLinkStart = nullptr;
  QAction* m_liveLinkStop = nullptr;
  QAction* m_liveLinkPort = nullptr;
  QAction* m_liveLinkStartWithApp = nullptr;
  QAction* m_liveLinkStatus = nullptr;
};
