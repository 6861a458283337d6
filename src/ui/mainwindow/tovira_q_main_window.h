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
#include <QItemSelection>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVersionNumber>

#include <functional>
#include <memory>
#include <vector>

#include "app/shell/main_window_base.h"
#include "zvdx/options/property_observer.h"

class QCloseEvent;
class ToviraNewBrenaSessionDialog;
namespace zvdx {
enum ProgressEventType : int;
}
class QGridLayout;
class QKeyEvent;
class QLabel;
class QMenuBar;
class QMoveEvent;
class QResizeEvent;
class QStatusBar;
class QTimer;
class QTreeWidgetItem;
class AspectRatioWidget;
class QCefView;
class QRadioButton;
enum class LightUIMode : int;
struct LiveLinkInfo;
class ToviraSplashScreen;
struct SidePanelWidgets;
struct UIData;
namespace zvdx {
class Scene;
}
// The environment tab's rows.
struct PanelGridCursor;
class PropertyLinkTables;
namespace option_rows {
struct TabRow;
}
namespace zvdx {
class LightEx;
class PropertyList;
}  // namespace zvdx

class ToviraQMainWindow : public MainWindowBase, public zvdx::PropertyObserver {
  Q_OBJECT

 public:
  ToviraQMainWindow(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps);
  // Saves the UI settings and deletes the side-panel record.
  ~ToviraQMainWindow() override;

  // --- Lifecycle ---
  void finishStartup(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* startWidget) override;

  // --- Window modes ---
  void setShortcutOverride(bool on) override { shortcutOverride = on; }

  // --- Shared members ---
  // (The render quality presets' names by index are presetNames().)
  // While set, shortcut-override events are accepted.
  bool shortcutOverride = true;
  // Where a tool panel opened by right-click goes; (-1, -1) leaves it.
  QPoint toolPanelPosition{-1, -1};
  // (outlinerLockId is the base's, kept by setOutlinerLock.)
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
  // The keyboard's light-gizmo command: the check box goes off when it shows
  // the gizmos (checked or partly), else on; its handler tells the core.
  void toggleLightGizmos() override;

 private:
  // The menu bar's actions of commands.
  void registerMenuBarCommandActions();
  QHash<int, QAction*> m_commandActions;

 public:
  // --- end of command actions ---
  // --- Render settings tab (tovira_q_main_window_render_tab.cpp) ---
  // Fills the tab's Advanced page (0) and Basic page (1) with links to the
  // core's renderer options, shows Basic and lets the "Advanced" switch
  // choose the page.
  void setupRenderSettingsTab();
  // The link of an option on a page; null where the page does not show it.
  UIData* renderTabLink(int page, const QString& option) const { return m_renderTabLinks[page].value(option); }
  // The page's warning that several GPUs cannot resample reservoirs; null
  // with one GPU.
  QLabel* reservoirWarning(int page) const { return m_reservoirWarnings[page]; }

 private:
  QHash<QString, UIData*> m_renderTabLinks[2];
  QLabel* m_reservoirWarnings[2] = {};
  // Keeps both warnings with the option: each page's box is brought up to
  // date with its signals blocked, so a box alone moves only its own page.
  std::unique_ptr<zvdx::PropertyObserver> m_reservoirWarningSync;

 public:
  // --- end of render settings tab ---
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
  void setAssetBrowserVisible(bool visible, Qt::DockWidgetArea area) override;
  void onAutoUpdateAnimChange(bool enabled) override;

  // --- Offline renders, capture and recording (tovira_q_main_window_offline.cpp) ---
  // The scene statistics' "[Scene load time]" value, UTF-8.
  void updateLoadInfo(const char* loadInfoString);
  // A job begins: the progress window, and the state tag of a
  // high-quality render (flag 4) until the still or the sequence ends.
  void beginSnapshotSequence(int numFrames) override;
  // Each reports in the status bar and the log; the statistics' "[Offline
  // render time]" value shows the last render's time, empty when aborted.
  void snapshotNotSaved(const QString& fileName, const QString& reason) override;
  void endSnapshot(const QString& fileName, float secondsElapsedRender, float secondsElapsedWrite,
                   int frameNumber, int totalFrames, bool aborted) override;
  void endSequence(float secondsElapsed, int frameNumber, int totalFrames, bool aborted) override;
  // The render dialog for the timeline's frames inside its head and tail offsets.
  void onRenderSetup() override;
  // Camera-path recording (onRecord_internal) flipped from the keyboard.
  void toggleCameraRecording();
  // Viewport capture into a file named after the scene.
  void onQuickRecordVideo(bool checked) override;

  // --- File dialogs (tovira_q_main_window_file_dialogs.cpp) ---
  // "Import file" in the open folder, else the scene's; the folder follows the file.
  void importFile();
  // "Save Image", then the current image into it; the status bar tells.
  void saveImage();
  // Beside the scene under a generated name; without a scene as saveImage.
  void saveImageInSceneFolder();

  // --- Status strip (tovira_q_main_window_status.cpp) ---
  // Red for a text with "error", yellow with "warning" (any case), else
  // the status bar's own colour; 0 ms keeps it until replaced.
  void showStatusMessage(const QString& text, int milliseconds) override;
  // Flag 0 only redraws the state tags and the viewport border.
  void setStatusFlag(uint32_t flag, bool on) override;
  void updateRenderStats(const zvdx::RenderStats& stats) override;
  // Equal names are counted once: "2 x A, B".
  void setDeviceNames(const QStringList& names) override;
  void updateResolutionLabel(int width, int height) override;
  // Also the log counters and the live-link state.
  void connectToApplication() override;
  void onWarningOrErrorChange(int numWarnings, int numErrors);
  void onLiveLinkToggled(const LiveLinkInfo& info);
  // Before the application tells the live-link state: what a connected
  // host may edit.
  void applyLiveLinkMode(int liveLinkState);
  void updateLiveLinkLayout(int state) override;
  // A host that stays connected may start a new job with other grants and
  // another name, which no change of the live-link state reports.
  void afterLiveLinkLoad() override { updateLiveLinkLayout(m_liveLinkLayoutState); }
  int liveLinkLayoutState() const { return m_liveLinkLayoutState; }
  // Nothing while the Collision action is disabled; true otherwise.
  bool setCollisions(bool on, bool silent);
  bool setCameraCollisions(bool on, bool quiet) override { return setCollisions(on, quiet); }
  // The sky-mode box offers "Physical sky" while the scene has a sun.
  void updatePhysicalSkyEntry();

  QString deviceNamesText;
  QSize outputResolution;
  // Filled by the pop-ups and panels that own them; skipped while null.
  QWidget* eyeHeightBox = nullptr;
  QWidget* eyeHeightLabel = nullptr;
  QAbstractButton* collisionsSettingsButton = nullptr;
  QWidget* navigationGroup = nullptr;
  QWidget* navigationPopup = nullptr;
  QComboBox* skyModeBox = nullptr;
  QWidget* physicalSkySettings = nullptr;

  QWidget* statusTagBox() const { return m_tagBox; }
  QLabel* responsiveDesktopTag() const { return m_responsiveTag; }
  QLabel* stateTag() const { return m_stateTag; }
  QLabel* resolutionTag() const { return m_resolutionLabel; }
  QLabel* fpsLabel() const { return m_fpsLabel; }
  QLabel* memoryLabel() const { return m_memoryLabel; }
  QLabel* deviceLabel() const { return m_deviceLabel; }
  QLabel* hostIcon() const { return m_hostIcon; }
  QToolButton* debugLogButton() const { return m_debugLogButton; }
  QToolButton* warningCounter() const { return m_warningButton; }
  QToolButton* errorCounter() const { return m_errorButton; }
  const QTimer* tagBlinkTimer() const { return m_tagBlink; }

 private:
  void showCounterMenu(QToolButton* button);
  QWidget* m_tagBox = nullptr;
  QLabel* m_responsiveTag = nullptr;
  QLabel* m_stateTag = nullptr;
  QLabel* m_fpsLabel = nullptr;
  QLabel* m_memoryLabel = nullptr;
  QLabel* m_deviceLabel = nullptr;
  QLabel* m_hostIcon = nullptr;
  QToolButton* m_debugLogButton = nullptr;
  QToolButton* m_warningButton = nullptr;
  QToolButton* m_errorButton = nullptr;
  QTimer* m_tagBlink = nullptr;
  // --- end of status strip ---

 public:
  // --- Tool bars and transform editing (tovira_q_main_window_toolbars.cpp,
  // tovira_q_main_window_transform_panels.cpp) ---
  class QPushButton* homeButton() const { return m_homeButton; }
  QPushButton* alwaysOnTopButton() const { return m_alwaysOnTopButton; }
  QToolBar* transformToolBar() const { return m_transformToolBar; }
  // The tool bars live-link mode hides and disables together.
  QList<QToolBar*> editToolBars;
  // The tools (Select, Select Group, Move, Rotate, Scale, Move Pivot),
  // Snap, the coordinate space and the separator in front of Snap.
  QAction* selectAction() const { return m_selectAction; }
  QAction* selectGroupAction() const { return m_selectGroupAction; }
  QAction* moveAction() const { return m_moveAction; }
  QAction* rotateAction() const { return m_rotateAction; }
  QAction* scaleAction() const { return m_scaleAction; }
  QAction* movePivotAction() const { return m_movePivotAction; }
  QAction* snapAction() const { return m_snapAction; }
  QAction* coordinateSpaceAction() const { return m_coordinateSpaceAction; }
  QAction* snapSeparator() const { return m_snapSeparator; }
  QToolButton* selectButton() const { return m_selectButton; }
  class ToolGroup* toolGroup() const { return m_toolGroup; }
  // The button of a tool bar action.
  QToolButton* toolButton(QAction* action) const;
  // Brought by the camera pop-up, the pop-up tool bar and the place-lights
  // panel; null until they exist, and the tool handling skips them.
  QAction* pickFocusPointAction = nullptr;
  QAction* openViewFiltersAction = nullptr;
  class ToviraToolDialog* placeLightsPanel = nullptr;
  bool placeLightsPanelPositioned = false;
  // The Translate, Rotate, Scale, Move Pivot and Snap pop-ups.
  ToviraToolDialog* translatePanel = nullptr;
  ToviraToolDialog* rotatePanel = nullptr;
  ToviraToolDialog* scalePanel = nullptr;
  ToviraToolDialog* pivotPanel = nullptr;
  ToviraToolDialog* snapPanel = nullptr;

  void updateGizmoPanel(int count, const ZUtils::Vector& translation, const ZUtils::Vector& rotation,
                        const ZUtils::Vector& scale, const ZUtils::Vector& pivot, bool local) override;
  // An open transform pop-up gives way to the tool's (2 to 5) at the
  // remembered place; with none open nothing opens.
  void showToolPanel(int tool);
  // A Translate, Rotate or Scale field (kind 0 to 2) changed: the selection
  // follows at once, and the edit ends unless the field is held.
  void applyTransformField(QDoubleSpinBox* field, int kind, int axis, float value);
  void applyPivotField(QDoubleSpinBox* field, int axis, float value);
  // The edit since its start becomes one undo step; the panels refresh.
  void finishTransformEdit(QDoubleSpinBox* field, bool pivot);
  // The step switches: the kind's fields step by its snap value while on.
  void setSnapTranslation(bool on);
  void setSnapRotation(bool on);
  void setSnapScale(bool on);
  void setSnappingActive(bool on);
  // The single step of a kind's stepped fields (the pivot fields with Translate).
  void setSnapFieldSteps(int kind, double step);
  // The keyboard's Snap flips the Snap tool.
  void toggleSnap() override;
  void toggleCoordinateSpace();
  void syncCoordinateSpace(bool local);

 public slots:
  void onToolChoice_internal(int tool);
  // The scene's metres per unit: every length box takes the unit's suffix.
  void onRenderMetersScaleChanged(double value);

 private:
  void createAlwaysOnTopButton(class QHBoxLayout* row);
  void createTransformToolBar();
  void createSelectActions();
  void createCoordinateSpaceAction();
  void createCreateToolBar();
  void createCameraPopup();
  void createNavigationPopup();
  void createRenderPopup();
  void createViewFilterPopup();
  void createPopupToolBar();
  void createTransformPanel(int kind, const QString& title, ToviraToolDialog** panel);
  QLabel* createNoSelectionLabel();
  void createPivotPanel();
  void createSnapPanel();
  // The right-clicks on the transform and Snap buttons.
  bool toolButtonEventFilter(QObject* watched, QEvent* event);
  void toggleToolPanel(int tool);

  QPushButton* m_homeButton = nullptr;
  QPushButton* m_alwaysOnTopButton = nullptr;
  QHBoxLayout* m_menuBarNotices = nullptr;
  QToolBar* m_transformToolBar = nullptr;
  QToolBar* m_popupToolBar = nullptr;
  QAction* m_selectAction = nullptr;
  QAction* m_selectGroupAction = nullptr;
  QAction* m_moveAction = nullptr;
  QAction* m_rotateAction = nullptr;
  QAction* m_scaleAction = nullptr;
  QAction* m_movePivotAction = nullptr;
  QAction* m_snapAction = nullptr;
  QAction* m_coordinateSpaceAction = nullptr;
  QAction* m_snapSeparator = nullptr;
  QToolButton* m_selectButton = nullptr;
  ToolGroup* m_toolGroup = nullptr;
  // Whether the titles say Local and whether they say offset.
  bool m_titlesLocal = false;
  int m_titlesCount = 0;
  // --- end of tool bars and transform editing ---

 public:
  // --- Core-bound panels (tovira_q_main_window_core_panels.cpp) ---
  // Adds a light type to the create-light button's menu.
  void addLightMenuEntry(int lightType, bool disc, class QIcon icon, QString text, QString toolTip);
  // The camera tab's "Regenerate displacement" button; null until it exists.
  QPointer<QPushButton> regenerateDisplacementButton;
  // Shows a busy text on the button while the displaced geometry is rebuilt
  // for the current view.
  void updateMeshesWithFeedback();
  void closeAllAdvancedSettings();

 public slots:
  // Leaving the camera page with pop-up camera settings closes them.
  void onOptionTabChanged(int tabIdx);

 private:
  // The post-process options observed; null once they are gone.
  zvdx::PropertyOwner* m_observedPostProcess = nullptr;
  // --- end of core-bound panels ---

 public:
  // --- Scene outliner (tovira_q_main_window_outliner.cpp,
  // tovira_q_main_window_outliner_delete.cpp) ---
  // Object id to outliner item: the table the base's item lookups and
  // light placement share. An id is present exactly while its item exists.
  const QHash<zvdx::MovableUID, QTreeWidgetItem*>& objectItems() const { return m_treeItems; }
  // Set while the window changes the tree's selection itself or tells the
  // application about selection or visibility, so nothing is echoed back.
  bool updatingSelection = false;
  // The panel shown in the "Details" box; null for none.
  QWidget* detailsPanel() const { return m_objectPanel; }
  // The object's item with its subtree; null for the root and for objects
  // kept out of lists.
  QTreeWidgetItem* createObjectItem(zvdx::Scene* scene, zvdx::MovableUID id);
  // The whole scene (-1) or one object's subtree under its parent's item.
  void fillObjectTree(zvdx::Scene* scene, zvdx::MovableUID id, int objectCount);
  void fillObjectTree(zvdx::MovableUID id, int objectCount) override;
  void addObjectToTree(zvdx::MovableUID id) override;
  void expandAncestors(QTreeWidgetItem* item);
  // Light panels first; the tree in two passes of merged sibling ranges.
  void updateSelectedObjects(const ZUtils::Table<zvdx::MovableUID, 100>& removedSelection,
                             const ZUtils::Table<zvdx::MovableUID, 100>& addedSelection,
                             const ZUtils::Table<zvdx::MovableUID, 100>& removedLights,
                             const ZUtils::Table<zvdx::MovableUID, 100>& addedLights) override;
  void updateObjectVisibility(zvdx::MovableUID uid, bool visible) override;
  void updateObjectName(zvdx::MovableUID uid) override;
  // The application's id form: the items of the ids that have one.
  void onObjectDelete_internal(const QList<int>& ids, bool withChildren, bool ask) override;
  void deleteSelectedObjects(bool withChildren) override;
  // Objects the application already removed: no question, no refusal.
  void removeOutlinerItems(const ZUtils::Table<zvdx::MovableUID, 100>* ids);
  // The light panel, observer registration and table entry of the item's object.
  void forgetOutlinerObject(QTreeWidgetItem* item);
  // The scene closes: the outliner and the panels that show its objects.
  void clearSceneUi() override;

 public slots:
  void onObjectExpanded_internal(const QModelIndex& index);
  void onObjectSelectionChanged_internal(const QItemSelection& selected, const QItemSelection& deselected);
  void onObjectCurrentChanged_internal(const QModelIndex& current, const QModelIndex& previous);
  void onObjectItemChange_internal(QTreeWidgetItem* item, int column);
  void onObjectTreeItemClicked(QTreeWidgetItem* item, int column);
  void onObjectTreeItemEntered(QTreeWidgetItem* item, int column);
  void onObjectTreeItemRenamed(QTreeWidgetItem* item);
  void onObjectTreeCustomMenu(const QPoint& pos);
  void onObjectDelete_internal(const QList<QTreeWidgetItem*>& items, bool withChildren, bool ask);
  void onSelectionAvailable(bool selectionAvailable);

 private:
  // Takes the tree's signals over from the base's simple handlers.
  void connectOutliner();
  // Every row gone without a signal; the table emptied.
  void clearOutlinerRows();
  // --- end of scene outliner ---

 public:
  // --- Debug log window (tovira_q_main_window_debug_log.cpp) ---
  // Shows the log window; a detached one is replaced by a new docked one.
  void showDebugLog();
  void toggleLogLineWrap();
  // Brings the view up to the application's log text: whole after a filter
  // change or a clear, else only the new part.
  void refreshDebugLogView();
  // Null until the first showDebugLog.
  class QDialog* debugLogWindow() const;
  class QTextBrowser* debugLogView() const { return m_debugLogView; }
  QToolButton* logWrapButton() const { return m_logWrapButton; }

  // --- About, changelog and update notices (tovira_q_main_window_about.cpp) ---
  void showAboutDialog();
  // A new changelog viewer each time.
  QDialog* showChangelog(QWidget* parent);
  void onUpdateAvailable(const QVersionNumber& version, const QString& name, const QString& url);
  void onUpdateCheckNotSent(const QString& reason);
  void onUpdateNotAvailable();
  // Null until the first showAboutDialog.
  QDialog* aboutDialog() const;
  // Null while no update is announced in the menu-bar row.
  QLabel* updateTag() const;
  // The About dialog's settings in "solvane.ini"; without a value the line
  // or link is left out.
  static const char* const kAboutSettingKeys[4];

 private:
  void buildDebugLogWindow();
  void undockDebugLog();
  void clearDebugLog();
  void openDebugLogFolder();
  void setDebugLogFont(int pointSize);
  void buildAboutDialog();
  // Opens a download page from the network: only a web address is handed
  // to the desktop, and updateLinkClicked() follows only when it opened.
  void openUpdatePage(const QString& url);
  void removeUpdateTag();
  // A detached log window has no parent: it goes with the main window.
  struct DetachedLogWindow {
    QPointer<QWidget> window;
    ~DetachedLogWindow() {
      if (window && !window->parentWidget()) delete window.data();
    }
  };
  DetachedLogWindow m_debugLog;
  QTextBrowser* m_debugLogView = nullptr;
  QToolButton* m_logWrapButton = nullptr;
  QWidget* m_logUndockButton = nullptr;
  QPointer<QWidget> m_aboutDialog;
  QPointer<QLabel> m_updateTag;
  // --- end of debug log window and About ---

 public:
  // --- Pop-up tool bar: its four buttons, the Render settings and View
  // filter pop-ups, the view modes, the virtual-reality buttons, DLSS and the
  // render resolution (tovira_q_main_window_popups.cpp,
  // tovira_q_main_window_render_popup.cpp) ---
  QToolBar* popupToolBar() const { return m_popupToolBar; }
  // "Open Camera settings", "Open Navigation settings", "Open Render
  // settings"; "Open View filters" is openViewFiltersAction.
  QAction* openCameraAction = nullptr;
  QAction* openNavigationAction = nullptr;
  QAction* openRenderAction = nullptr;
  // Made by the camera settings; null until then, and its button opens nothing.
  QWidget* cameraPopup = nullptr;
  ToviraToolDialog* renderPopup = nullptr;
  ToviraToolDialog* viewFilterPopup = nullptr;
  QToolBar* renderToolBar = nullptr;
  // Checked while rendering runs (command 13).
  QAction* pauseRenderingAction() const { return m_runAction; }
  QAction* toggleOpacityAction = nullptr;
  // The denoiser (denoiserToggleAction), colour-corrections and HDR buttons
  // and the tool-bar actions that hold them.
  QToolButton* denoiserButton = nullptr;
  QAction* denoiserButtonAction = nullptr;
  QAction* colorCorrectionsAction = nullptr;
  QAction* hdrAction = nullptr;
  QAction* hdrButtonAction = nullptr;
  // The "Denoiser" slider-spinner (denoiserAmountControl).
  class ToviraSliderSpinnerBase* denoiserSlider() const;
  // Where the view mode stood when last applied, and the denoiser amount
  // kept while a mode other than Beauty is shown.
  int lastViewMode = 0;
  double savedDenoiserAmount = 0.0;
  // Present only with experimental features.
  QAction* monoVrAction = nullptr;
  QAction* stereoVrAction = nullptr;
  QToolButton* vrButton = nullptr;
  QAction* virtualRealityAction(int mode) const override;
  QAction* upscaleSeparator = nullptr;
  QAction* upscaleAction = nullptr;
  QAction* resolutionFilterActions[6] = {};
  QToolButton* resolutionFilterButton = nullptr;

  void connectPopupButton(QAction* button, QWidget* popup, QAction* other1, QAction* other2, QAction* other3);
  void applyViewMode(int index);
  void updateResolutionFilterButton() override;

 private:
  // A persistent pop-up with the window as its filter: the titled group box
  // and its column, whose first item is a 10 px gap.
  ToviraToolDialog* createPopupFrame(const QString& title, class QGroupBox** box, class QVBoxLayout** column);
  void createHdrDisplayAction();
  void createResolutionFilterButton();
  void createViewModeControl(QVBoxLayout* column);
  void createUpscaleActions();
  // The half-resolution upscale action while the denoiser choice is 0 and
  // the action is in the bar, the DLSS slider for choices 5 and 6, and
  // their separator when either shows.
  void showUpscaleControls(int denoiserChoice);
  void createVirtualRealityButtons();
  // Once the core exists: the Denoiser slider-spinner follows `denoiser_duration`.
  void linkRenderPopupOptions();
  bool popupEventFilter(QObject* watched, QEvent* event);
  // --- end of pop-up tool bar ---

 public:
  // --- Camera panel (tovira_q_main_window_camera_panel.cpp, its layout and
  // advanced groups; tovira_q_main_window_camera_bindings.cpp, its links to
  // the scene's camera properties) ---
  // The advanced groups' places in the panel record's arrays.
  enum CameraGroup : int {
    kResolutionGroup,
    kSensorGroup,
    kExposureGroup,
    kDofGroup,
    kMotionBlurGroup,
    kTiltShiftGroup,
    kClippingGroup
  };
  // An advanced button's click: its group opens or closes inline, or in
  // its pop-up kept clear of the other open ones.
  void toggleAdvancedSettings(ToviraToolDialog* popup, class ToviraGroupBox* group,
                              class ToviraAdvSettingButton* button);
  // The camera boxes restore these on a right click.
  void updateCameraResetValues() override;

 public slots:
  void onAdvCamParamsDialogs() override;
  void onUseFoV(bool use);
  void onExposureModeUpdate(int value);

 private:
  void addResolutionRows(QGridLayout* grid, int& row, bool relayout);
  void addCameraTypeRows(QGridLayout* grid, int& row, bool relayout);
  void addSensorAndLensRows(QGridLayout* grid, int& row, bool relayout);
  void addExposureRows(QGridLayout* grid, int& row, bool relayout);
  void addMotionBlurRows(QGridLayout* grid, int& row, bool relayout);
  void addDepthOfFieldRows(QGridLayout* grid, int& row, bool relayout);
  void addTiltAndShiftRows(QGridLayout* grid, int& row, bool relayout);
  void addClippingRows(QGridLayout* grid, int& row, bool relayout);
  void placeAdvancedGroup(QGridLayout* grid, int& row, ToviraToolDialog* popup, ToviraGroupBox* group,
                          ToviraAdvSettingButton* button);
  // The group's placeAdvancedGroup; with shownWhileChecked it then shows
  // exactly while its button is checked.
  void placeGroup(QGridLayout* grid, int& row, int group, bool shownWhileChecked);
  // Depth of field and Tilt & Shift: their switch row and group, none of
  // it for an orthographic camera.
  void addLensGroupRows(QGridLayout* grid, int& row, bool relayout, QWidget* check, int span, int group);
  bool orthographicCamera() const;
  // The widgets to the scene's camera properties and back, once.
  void connectCameraPanel();
  // A widget's edit as an undo step, unless it arrived from the property.
  void writeCameraProp(const char* name, const QVariant& value, bool cameraStack = false);
  bool echoingSceneCamera() const;
  // The properties whose change signals are setting their widgets.
  std::vector<const char*> m_cameraPropsArriving;
  // --- end of camera panel ---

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
  // Triggers each checked pop-up button (Camera, Navigation, Render, View
  // filters), which closes its pop-up; before the window moves or resizes.
  void closeToolPopups();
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

 public:
  // --- Asset-library browser dock (tovira_q_main_window_asset_browser.cpp) ---
  // The dock's browser view; null until the dock is first shown.
  QCefView* assetBrowserView() const { return m_assetBrowserView; }
  // A view of the library's page becomes the dock's widget.
  void createAssetBrowserView();
  // The setting of "solvane.ini" naming the service's executable in the
  // error text, and its value when absent.
  static const char* const kQuaselServiceExecutableKey;
  static const char* const kDefaultQuaselServiceExecutable;

 private:
  // A floating dock that was closed: the view goes and a fresh one opens
  // on the page it showed.
  void renewAssetBrowserView();
  QCefView* m_assetBrowserView = nullptr;
  // --- end of asset-library browser dock ---

  // --- Regenerate displacement button (tovira_q_main_window_displacement.cpp) ---
 public:
  // The camera options laid out again, as a change of camera type does.
  void relayoutCameraOptions() { buildCameraOptions(true); }

 private:
  // Makes the button on the first build and places it at the next row.
  void addRegenerateDisplacementRow(QGridLayout* grid, int& row, bool relayout);
  // Presses that arrive while a rebuild paints its busy text wait and run
  // after it, one after the other.
  bool m_meshUpdateRunning = false;
  int m_meshUpdatesWaiting = 0;
  // --- end of regenerate displacement button ---
  // --- Animation bar (tovira_q_main_window_animation_bar.cpp) ---
 public:
  // Expanded, the editor shows its tracks and both settings groups show.
  void onToggleAnimEditor(bool checked);
  // "Pause" while playing, "Play" otherwise.
  void setPlayButtonState(bool playing);
  // The FPS box shows the rate a project gave the timeline, quietly.
  void onTimelineFpsChanged() override;
  QAction* animEditorAction() const { return m_animEditorAction; }
  QAction* loopAction() const { return m_loopAction; }
  QAction* playAction() const { return m_playAction; }
  QAction* snapshotAction() const { return m_snapshotAction; }
  QAction* lockAspectAction() const { return m_lockAspectAction; }
  QDoubleSpinBox* playbackSpeedBox() const { return m_speedBox; }
  QDoubleSpinBox* playbackFpsBox() const { return m_fpsBox; }
  class QCheckBox* forceResolutionBox() const { return m_forceResolutionBox; }
  QSpinBox* forcedWidthBox() const { return m_widthBox; }
  QSpinBox* forcedHeightBox() const { return m_heightBox; }
  QDoubleSpinBox* forcedAspectBox() const { return m_aspectBox; }
  class QToolButton* lockAspectButton() const { return m_lockAspectButton; }
  QWidget* editorSettings() const { return m_editorSettings; }
  QWidget* playbackSettings() const { return m_playbackSettings; }

 private:
  QWidget* createEditorSettings();
  QWidget* createPlaybackSettings();
  // The boxes' size becomes the requested render size while forced.
  void requestForcedResolution();
  void onForcedWidthChanged(int width);
  void onForcedHeightChanged(int height);
  QAction* m_animEditorAction = nullptr;
  QAction* m_loopAction = nullptr;
  QAction* m_playAction = nullptr;
  QAction* m_snapshotAction = nullptr;
  QAction* m_lockAspectAction = nullptr;
  QDoubleSpinBox* m_speedBox = nullptr;
  QDoubleSpinBox* m_fpsBox = nullptr;
  QSpinBox* m_widthBox = nullptr;
  QSpinBox* m_heightBox = nullptr;
  QDoubleSpinBox* m_aspectBox = nullptr;
  class QCheckBox* m_forceResolutionBox = nullptr;
  class QToolButton* m_lockAspectButton = nullptr;
  QWidget* m_editorSettings = nullptr;
  QWidget* m_playbackSettings = nullptr;
  // --- end of animation bar ---

 public:

 public:
  // --- Camera and Navigation pop-ups and the Grid Overlay pop-up
  // (tovira_q_main_window_nav_popups.cpp, tovira_q_main_window_grid_overlay.cpp) ---
  QToolBar* cameraToolBar = nullptr;
  QToolBar* navigationToolBar = nullptr;
  // Unlinked until the post-process links take them over.
  QAction* autoExposureAction = nullptr;
  // Floating-point slider-spinners.
  ToviraSliderSpinnerBase* exposureBiasControl = nullptr;
  ToviraSliderSpinnerBase* autoExposureClampControl = nullptr;
  QAction* gridOverlayAction = nullptr;
  QAction* freeLookAction = nullptr;
  QAction* collisionAction = nullptr;
  QAction* mousePrecisionAction = nullptr;
  // Ray hit, target, selection: the pivot types' order.
  QAction* pivotActions[3] = {};
  QToolButton* navigationPivotButton = nullptr;
  QDoubleSpinBox* moveSpeedBox = nullptr;
  QDoubleSpinBox* stepHeightRatioBox = nullptr;
  QDoubleSpinBox* heightToleranceBox = nullptr;
  QDoubleSpinBox* gravityBox = nullptr;
  ToviraGroupBox* collisionsGroup = nullptr;
  ToviraToolDialog* gridOverlayPanel = nullptr;
  class ToviraComboBox* gridOverlayCombo = nullptr;
  QPushButton* flipHorizontalButton = nullptr;
  QPushButton* flipVerticalButton = nullptr;
  class ToviraColorButton* gridOverlayColorButton = nullptr;
  class QSpinBox* gridLineWidthBox = nullptr;
  // The navigation pop-up's pivot button once it exists.
  QToolButton* pivotToolButton() const override;
  // Null without an application.
  struct GridOverlaySettings* gridOverlaySettings() const;
  // The action's switch: the record follows, and off hides the pop-up.
  void setGridOverlayEnabled(bool on);

 public slots:
  void onNavigationPivotTypeChanged(int navPivotType);

 private:
  // The command's action, dressed and put into the bar under its id.
  QAction* commandToolAction(int id, QToolBar* bar, const char* icon, const QString& text, bool checkable);
  void createNavigationPivotActions();
  void createMoveSpeedControl();
  void createEyeHeightControl();
  void createCollisionsGroup(QHBoxLayout* eyeHeightRow);
  void createGridOverlayPanel();
  // A right-click on the Grid Overlay button opens or hides its pop-up.
  bool gridOverlayEventFilter(QObject* watched, QEvent* event);
  // The camera properties' change signals set their widgets through these,
  // so the widgets' edits are not written back.
  void whileCameraPropArrives(const char* name, const std::function<void()>& set);
  bool cameraPropArriving(const char* name) const;
  // --- end of camera and navigation pop-ups ---

 public:

  // --- Shared sessions and the live-link host badge (tovira_q_main_window_brena.cpp) ---
 public:
  // Null until the shared-session entry was first used.
  ToviraNewBrenaSessionDialog* newBrenaSessionDialog() const { return m_newBrenaSessionDialog; }
  // Runs the join-URL dialog modally; `ownSession` offers to destroy it.
  void showBrenaSessionInfo(const QString& information, bool ownSession);
  // The status strip's badge for the live-linked host (hidden for none).
  void updateLiveLinkHostBadge();

 public slots:
  void onNewBrenaSessionFinish(zvdx::ProgressEventType eventType);

 private:
  ToviraNewBrenaSessionDialog* m_newBrenaSessionDialog = nullptr;
  // --- end of shared sessions ---

  // --- Light lister (tovira_q_main_window_light_lister.cpp): a panel per
  // light on the Lights tab in the lister's mode, one panel for a group of
  // equal lights unless every light is asked for, the sun's panel apart. ---
 public:
  // Light object id -> panel, the sun's panel included.
  QMap<int, ToviraLightWidget*> lightWidgets;
  // The list grid's next free row.
  int lightRowCount = 0;
  void rebuildLightLister() override;
  void regroupLights() override;
  ToviraLightWidget* lightWidgetOf(int lightId) const { return lightWidgets.value(lightId, nullptr); }
  // Null for a freed light; an existing panel is returned as it is. Many
  // lights get panels whose controls wait until needed.
  ToviraLightWidget* addLightWidget(zvdx::LightEx* light, const ZUtils::CharString& name, bool manyLights);
  // Modes 1 to 3.
  QRadioButton* lightModeButton(int mode) const { return m_lightModeButtons[mode - 1]; }
  QToolButton* enableAllLightsButton() const { return m_lightToolButtons[0]; }
  QToolButton* disableAllLightsButton() const { return m_lightToolButtons[1]; }
  QToolButton* ungroupLightsButton() const { return m_lightToolButtons[2]; }
  QToolButton* expandAllLightsButton() const { return m_lightToolButtons[3]; }
  QToolButton* collapseAllLightsButton() const { return m_lightToolButtons[4]; }
  QWidget* lightListContainer() const { return m_lightListContainer; }
  QScrollArea* lightListScroll() const { return m_lightListScroll; }

 signals:
  void lightModeUsed(LightUIMode mode);

 public slots:
  void onToggleAllLights_internal(bool lightsOn);
  void onExpandAllLights_internal(bool expand);
  void onUngroupSelectedLights_internal();
  void onShowAllLightsChanged(bool showAll);
  void onLightsMode_internal(LightUIMode mode);

 private:
  void buildLightLister();
  // A deleted light's panel goes; its members show again.
  void dropLightWidget(int lightId);
  // Every panel goes with the scene; the next one takes row 0.
  void clearLightWidgets();
  QRadioButton* m_lightModeButtons[3] = {};
  QToolButton* m_lightToolButtons[5] = {};
  QWidget* m_lightListContainer = nullptr;
  QGridLayout* m_lightListGrid = nullptr;
  QScrollArea* m_lightListScroll = nullptr;
  // --- end of light lister ---

  // --- Create tool bar and Place lights pop-up
  // (tovira_q_main_window_create_bar.cpp) ---
 public:
  QToolBar* createToolBar() const { return m_createToolBar; }
  QAction* createScatterAction() const { return m_createScatterAction; }
  QAction* createFurAction() const { return m_createFurAction; }
  QAction* createLightAction() const { return m_createLightAction; }
  QAction* createCameraAction() const { return m_createCameraAction; }
  QAction* createSceneStateAction() const { return m_createSceneStateAction; }
  // The Objects page to the front of the right side panel.
  void showObjectsTab();
  // The pop-up's light type box once it exists.
  QComboBox* lightTypeBox() const override;

 private:
  void createScatterAndFurActions();
  void createLightMenu();
  void createPlaceLightsPanel();
  // Keys that reach the pop-up go to the application's key handling.
  bool placeLightsEventFilter(QObject* watched, QEvent* event);
  QToolBar* m_createToolBar = nullptr;
  QAction* m_createScatterAction = nullptr;
  QAction* m_createFurAction = nullptr;
  QAction* m_createLightAction = nullptr;
  QAction* m_createCameraAction = nullptr;
  QAction* m_createSceneStateAction = nullptr;
  // --- end of create tool bar ---

  // --- Color corrections tab and post-process links (tovira_q_main_window_color_tab.cpp) ---
 public:
  // The tonal-range switch with the three balance rows of one range (0 All,
  // 1 Highlights, 2 Midtones, 3 Shadows), or all of it hidden; range -1 is
  // the range chosen last.
  void showColorBalanceRange(bool enabled, int range);
  // The link of a row of the tab; null for an option it does not show.
  UIData* colorTabLink(const QString& option) const { return m_colorTabLinks.value(option); }
  // The group box of an on/off option.
  class QGroupBox* colorTabGroup(const QString& option) const { return m_colorTabGroups.value(option); }
  QWidget* colorBalanceRangeSwitch() const { return m_colorBalanceSwitch; }
  QRadioButton* colorBalanceRangeButton(int range) const { return m_colorBalanceButtons[range]; }
  // The balance rows in option order: shadows, midtones, highlights, all;
  // red, green, blue in each.
  QLabel* colorBalanceRowLabel(int row) const { return m_colorBalanceLabels[row]; }
  QWidget* colorBalanceRowWidget(int row) const { return m_colorBalanceWidgets[row]; }

 public slots:
  // Off unchecks every checked group and remembers it; on checks those again.
  void onToggleColorCorrections(bool checked);

 private:
  void setupColorCorrectionsTab();
  // The tool-bar actions and sliders to their options.
  void linkPostProcessWidgets();
  QHash<QString, UIData*> m_colorTabLinks;
  QHash<QString, QGroupBox*> m_colorTabGroups;
  QWidget* m_colorBalanceSwitch = nullptr;
  QRadioButton* m_colorBalanceButtons[4] = {};  // by tonal range
  QLabel* m_colorBalanceLabels[12] = {};
  QWidget* m_colorBalanceWidgets[12] = {};
  // --- end of color corrections tab ---
  // --- Environment tab and clay mode (tovira_q_main_window_environment_tab.cpp) ---
 public:
  // The rows of the core's environment options in six sections, the wind
  // rows only with ZVDX_ENABLE_TREE_ANIM set.
  void setupEnvironmentTab();
  // The checkable clay-mode group with its rows on the Materials tab.
  void setupClayModeGroup();
  // An option's rows on the Environment tab in section order (the wind
  // options have one in Sky and one in Clouds); empty where it has none.
  QList<UIData*> environmentLinks(const QString& option) const { return m_environmentLinks.value(option); }
  UIData* clayModeLink(const QString& option) const { return m_clayLinks.value(option); }
  // A sky row of the sun by its property name; null before the first sun.
  UIData* sunSkyLink(const QString& option) const;

 private:
  // The live-link state the layout last followed.
  int m_liveLinkLayoutState = 0;
  // One option row of an option tab: its line above, its widgets, its indent.
  UIData* addOptionRow(PanelGridCursor& cursor, zvdx::PropertyList& options, const option_rows::TabRow& row);
  // The sun's panel into the Sun section; the sky rows made for the first
  // sun, later ones take them over.
  void placeSunPanel(ToviraLightWidget* panel, zvdx::LightEx* light);
  QHash<QString, QList<UIData*>> m_environmentLinks;
  QHash<QString, UIData*> m_clayLinks;
  std::shared_ptr<PropertyLinkTables> m_sunLightLinks;
  std::vector<UIData*> m_sunSkyLinks;
  // --- end of environment tab ---
  // --- Window modes and state reactions (tovira_q_main_window_modes.cpp) ---
 public:
  // Hiding takes the shown rows, tab strips, dialogs and pinned panels;
  // showing brings back exactly those. Either twice changes nothing.
  void setInterfaceVisible(bool visible) override;
  bool interfaceShown() const override;
  // Leaving goes back to maximised at the remembered size, else normal.
  void toggleFullScreen() override;
  bool fullscreen() const override;
  // The Translate, Rotate, Scale, Snap and place-lights pop-ups that are
  // shown; restoring shows them once and forgets them.
  void hideToolPanels() override;
  void restoreToolPanels() override;
  // The speed box, the loop and the Play action follow the master
  // timeline; collisions are off while it plays.
  void syncPlaybackControls(bool playing) override;
  // Changes made anywhere: an object's "enabled", the sun's position mode,
  // the denoiser amount and the colour-balance switch.
  void propertiesDestroyed(zvdx::PropertyList& list) override;
  void afterValueChange(zvdx::Property& property) override;
  // Panels hidden while a host is linked or a navigation mode runs.
  std::vector<QWidget*> hiddenToolPanels;
  // What the last Toggle Interface hid.
  QList<QWidget*> interfaceHiddenWidgets;

 public slots:
  void onPause_internal(uint32_t pauseFlags) override;
  void onSceneFilename_internal(const QString& fileName) override;
  void onAlwaysOnTop(bool onTop) override;
  void onChangeIconSize_internal(int pxSize);
  void onToggleHoverTabs_internal(int enableHover);
  // --- end of window modes and state reactions ---
};
