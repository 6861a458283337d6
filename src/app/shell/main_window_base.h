#pragma once
// What the program's window (ToviraQMainWindow) and the window of the
// application's tests share: the widgets and operations that the
// application's calls reach (MainWindowServices), made here once and laid
// out by each window in its own way. The program's window builds them into
// its frame and adds to or replaces the operations its frame shows; the
// operations only a window's frame can carry out are left to it.
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/presentation/gpu_discovery.h"
#include "app/shell/main_window_services.h"
#include "app/props/recent_files_list.h"
#include "utils/core/table.h"
#include "utils/core/vector.h"

class AppProps;
class QAction;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QDockWidget;
class QSlider;
class QFrame;
class QLabel;
class QMenu;
class QStatusBar;
class QProgressBar;
class QSpinBox;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class RecentFilesAndMenu;
class RenderQualityPresets;
namespace zvdx {
using MovableUID = int32_t;
class LightEx;
class MovableObject;
class Scene;
}
class SceneProps;
class ToviraAnimationEditor;
class QTabWidget;
class ToviraRenderQualitySlider;
class ToviraRenderProgressDialog;
class ToviraRenderStartDialog;
class ToviraSceneStatesChooserWidget;
class ToviraSceneStatesWidget;
class ToviraApp;
class ToviraDlssAction;
class ToviraKeyShortcutDialog;
class ToviraPrefsDialog;
class PrefsDialogApplication;
class ToviraDevicesDialog;
class ToviraSceneStatsDialog;
class ToviraVideoStartDialog;
class ToviraLightWidget;
class ToviraTab;
class QGroupBox;
class QScrollArea;
class QButtonGroup;
class QVBoxLayout;
class ToviraMaterialBrowserWidget;
class ToviraViewportWidget;
class ToviraQTreeWidget;
class ToviraResolutionComboBox;
class ToviraResolutionWidget;
class ToviraSideBar;
class QGridLayout;
class QStackedWidget;
namespace zvdx {
class Property;
class ToviraCore;
class ToviraHub;
struct RenderStats;
}  // namespace zvdx

class MainWindowBase : public QMainWindow, public MainWindowServices {
  Q_OBJECT

 public:
  ~MainWindowBase() override;

  QMainWindow* asMainWindow() override { return this; }

  // The window and user-interface groups of "solvane.ini": read once, when
  // the window is first shown; written at destruction and whenever the
  // scene file name changes, once they were read and unless the
  // application's autoSaveIniFile is off.
  void loadUiSettings() override;
  void loadRecentLists() override;
  void loadRecentLists(QSettings& settings);
  void saveUiSettings() override;
  // The scene file name was set: recent lists and the saved state follow it.
  void onSceneFilename_internal(const QString& path) override;

  // The window the presentation renders into.
  ToviraViewportWidget* viewportWidget() const override { return m_viewport; }
  // The frame around the viewport, hidden until the first frames of a scene.
  QFrame* viewportFrame() const override { return m_viewportFrame; }
  // The widget whose size less 4 pixels each way is the viewport area.
  QWidget* viewportWrapper() const override { return m_viewportWrapper; }
  // Null, null detaches.
  // The sub-states manager edits the core shown.
  void attachScene(zvdx::ToviraHub* hub, zvdx::ToviraCore* core) override;
  zvdx::ToviraCore* core() const { return m_core; }
  zvdx::ToviraHub* hub() const { return m_hub; }
  // The application's property changes, update checks and log counters
  // reach the window's slots; its signals reach the application.
  void connectToApplication() override;

  void setDeviceList(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* target) override;

  // 0 ms: permanent.
  void showStatusMessage(const QString& text, int milliseconds) override;
  QString statusMessage() const override;
  // How long the last message was asked to stay.
  int statusMessageTimeout() const { return m_statusTimeout; }
  void setStatusFlag(uint32_t flag, bool on) override;
  uint32_t statusFlags() const override { return m_statusFlags; }
  void updateResolutionLabel(int width, int height) override;
  QString resolutionLabelText() const;
  // The status bar's "Denoiser: <name>" of the denoiser that runs.
  void updateDenoiserLabel(const QString& name) override;
  QString denoiserLabelText() const;
  // The resolution editor, its width and height fields and its preset list
  // (entries carry their QSize; index 0 is "Custom").
  QSpinBox* renderWidthField() const override;
  QSpinBox* renderHeightField() const override;
  QComboBox* resolutionPresets() const override;
  ToviraResolutionWidget* resolutionWidget() const { return m_resolutionWidget; }
  QProgressBar* progressBar() const override { return m_progressBar; }
  PlaybackResolution& playbackResolution() override { return m_playbackResolution; }
  QToolButton* pivotToolButton() const override { return m_pivotButton; }

  // The action registered under a command id (7 to 56), or null.
  QAction* action(int id) const override { return m_actions.value(id, nullptr); }
  // The action gets the key sequence of the code, and its tool tip the
  // key's text in brackets in place of an earlier bracketed suffix.
  void applyShortcutToAction(int id, int code) override;
  // The Undo and Redo actions (ids 30, 31) or, with camera, Undo Camera and
  // Redo Camera (32, 33) after a push (mode 0), an undo (1) or a redo (2):
  // enabled when their text is not empty; an undo or redo of a named step
  // shows it in the status bar.
  void updateUndoRedoActions(int mode, bool camera, const QString& undoText, const QString& redoText) override;
  // Holds the four undo actions.
  QMenu* editMenu() const { return m_editMenu; }

  // Side panels (their tab bars, page stacks and the grid that takes a
  // pinned panel), the resolution editor's fill switch and the dialog folders.
  bool leftPanelPinned() const;
  bool rightPanelPinned() const;
  void toggleLeftPanelPin();
  void toggleRightPanelPin();
  ToviraSideBar* leftSideBar() const { return m_leftBar; }
  ToviraSideBar* rightSideBar() const { return m_rightBar; }
  QGridLayout* panelGrid() const { return m_panelGrid; }
  bool resolutionFill() const;
  void setResolutionFill(bool fill);
  std::array<QString, 4> dialogFolders;

  // The asset-library dock, null until first shown. Its dynamic property
  // "my_visibility" says whether it is meant to be shown.
  QDockWidget* assetLibraryDock() const { return m_assetDock; }
  // The action takes `show` without triggering; the dock is shown (made at
  // `area` the first time) or hidden.
  virtual void setAssetBrowserVisible(bool show, Qt::DockWidgetArea area) = 0;
  QAction* assetLibraryAction() const { return m_assetLibraryAction; }

  RecentFilesList& recentList(int which) override { return *m_recentLists[size_t(which)]; }
  // The lists of the file-path properties, with their menus; null for the scenes.
  RecentFilesAndMenu* recentFilesMenu(int which) const;
  // "R&ecent Files": one entry per recent scene, its full path as tool tip.
  void rebuildRecentFilesMenu();
  QMenu* recentScenesMenu() const { return m_recentScenesMenu; }
  // The recent scene files, most recent first, at most the list's maximum.
  QStringList recentSceneFiles() const override;

  // The home window's way to a scene: the "Open scene file" dialog in the
  // last folder used (else the scene's), then this window shown and the
  // chosen file opened; whether a file was chosen.
  bool openSceneDialog() override;
  // The home button's click: once the modified scene was saved or dropped (not cancelled),
  // the home window is shown, made anew when there is none.
  void onHomeScreen();
  // True when the caller may go on: nothing unsaved (or started by the
  // console wrapper), or the user saved or dropped it. Asked with Save,
  // Discard and Cancel; without a user the answer is Cancel.
  virtual bool confirmUnsavedChanges();
  // The project file beside the loaded scene, else through Save As; the
  // outcome goes to the status bar. False when nothing was written.
  bool saveProject();

  // Denoiser controls: the DLSS presets, the "Toggle denoiser" button, the
  // "Denoiser" blend amount and the group of four checkable actions the
  // denoiser choice switches off.
  ToviraDlssAction* dlssAction() const override { return m_dlssAction; }
  QAction* denoiserToggleAction() const override { return m_denoiserToggle; }
  QWidget* denoiserAmountControl() const override { return m_denoiserAmount; }
  const std::array<QAction*, 4>& exclusiveViewActions() const override { return m_viewActions; }
  QAction* virtualRealityAction(int) const override { return nullptr; }

  // The transform panel as the gizmo left it.
  struct GizmoPanel {
    int mode = 0;
    ZUtils::Vector position, rotation, scale, offset;
    bool localSpace = false;
  };
  void updateGizmoPanel(int mode, const ZUtils::Vector& position, const ZUtils::Vector& rotation,
                        const ZUtils::Vector& scale, const ZUtils::Vector& offset, bool localSpace) override;
  const GizmoPanel& gizmoPanel() const { return m_gizmoPanel; }
  // A transform-panel field changed (group 0 translate, 1 rotate, 2 scale,
  // 3 pivot offset; axis 0-2). While `spinning` (the left button held on the
  // field) the edit stays live; otherwise it starts and ends as one step.
  void onTransformPanelValueChanged(int group, int axis, double value, bool spinning);
  // An edit starts from the application's panel values as they are now.
  void snapshotTransformPanelEdit();
  // The edit since its start as one undo step: the objects' move, or the
  // pivots' move (already made, so only recorded, in the scene states too).
  void commitTransformPanelEdit(bool pivot);
  // --- New objects and drops (main_window_base_objects.cpp): the object
  // tree's items of objects made or renamed here (item data: the id), the
  // light-placement mode, the work-in-progress pop-up, the drop target. ---
  void addObjectTreeItem(zvdx::MovableUID id);
  void clearObjectTree();
  // The item goes with the items below it.
  void removeObjectTreeItem(zvdx::MovableUID id);
  QTreeWidgetItem* objectTreeItem(zvdx::MovableUID id) const;
  // The item shows the object's name in force.
  void updateObjectName(zvdx::MovableUID id) override;
  // Locked: the object's row current (kept where it has none), no
  // selection, the forbidden cursor, disabled. The same id again changes
  // nothing.
  void setOutlinerLock(int objectId) override;
  bool inLightPlacementMode() const override { return outlinerLockId >= 0; }
  int outlinerLockId = -1;
  // --- end of new objects and drops ---
  // --- Object panels (main_window_base_panels.cpp): the panel of the
  // tree's current object, made by the object's type below the tree. ---
  using ObjectPanelFactory =
      std::function<QWidget*(QWidget* parent, ToviraApp* app, zvdx::MovableObject* object)>;
  // The panels register their makers here; a type without one gets no panel.
  void setObjectPanelFactory(int objectType, ObjectPanelFactory factory);
  // The tree's current item changed: the old panel goes (deleted later),
  // the current object's panel comes in at the top of the container, on the
  // tab whose text was current in the old one.
  void onObjectCurrentChanged_internal(QTreeWidgetItem* current);
  QWidget* objectPanel() const { return m_objectPanel; }
  QWidget* objectPanelContainer() const { return m_objectPanelContainer; }
  // --- end of object panels ---

  // Render quality presets and the "Quality:" slider (render_quality_presets.h).
  const QMap<int, QString>& presetNames() const override { return m_presetNames; }
  ToviraRenderQualitySlider* qualitySlider() const { return m_qualitySlider; }
  RenderQualityPresets* qualityPresets() const override { return m_qualityPresets; }
  void downloadQualityPresets();
  void saveCustomQualityPreset() override;
  bool isQualityPresetOption(const zvdx::Property& property) const;
  // Moves the slider to "Custom" for a preset-controlled option.
  bool switchQualityToCustom(const zvdx::Property& property) override;

  // The status label shows "(RESPONSIVE DESKTOP)" while this is set.
  bool responsiveDesktop = false;
  void setResponsiveDesktop(bool on) override { responsiveDesktop = on; }

  // The camera boxes' reset values: the current camera properties by name.
  void updateCameraResetValues() override;
  const QMap<QString, double>& cameraResetValues() const { return m_cameraResetValues; }
  // "Save Scene Settings as Default": asks first; false when nothing was written.
  bool onSaveSceneSettingsAsDefault();
  // --- Navigation and camera slots ---
  // Hides the visible docked panels and remembers them; restoring shows
  // the remembered ones again.
  void hideToolPanels() override;
  void restoreToolPanels() override;
  // Editing is switched off as a whole while the user flies or playback
  // runs; with a live-link host connected only its own editing action.
  const QList<QAction*>& editingActions() const override { return m_editingActions; }
  QAction* liveLinkEditingAction() const override { return m_liveLinkEditingAction; }
  // The walkthrough record action (checkable) and its handler: status flag
  // 2 and the application's recording follow it. Checked, the application
  // records the camera's path into a new "Recorded Camera" slot and the
  // status bar says "Recording camera..."; unchecked, it stops, trimming the
  // still ends when auto-trim is on, and says that the recording was saved.
  QAction* recordAction() const override { return action(21); }
  void onRecord_internal(bool checked) override;
  // The scene state the camera group's header chooser holds; -1 for none.
  int cameraGroupSceneState(int groupIndex) const override;
  // --- Scene states: the scene-states widget, which each window lays out
  // with the sub-state editors of the five kinds (by SubStateType); after a
  // scene state was applied it shows the states as they are.
  void refreshSceneStatesWidget() override;
  ToviraSceneStatesWidget* sceneStatesWidget() const { return m_sceneStatesWidget; }
  // The scene-state chooser of a camera group's header; null for no group.
  ToviraSceneStatesChooserWidget* cameraGroupChooser(int groupIndex);
  // --- end of scene states ---
  // --- end of navigation and camera slots ---
  // What the scene loader and the project reader set up: the view mode, and
  // the sequences' frame rate, which no window shows (the program's window
  // shows the timeline's own rate in its animation bar).
  QComboBox* viewModeBox() const override { return m_viewModeBox; }
  QDoubleSpinBox* sequenceFpsBox() const override { return m_sequenceFpsBox; }
  // The camera groups list: the slot's card becomes its current, highlighted
  // card (a slot outside the list changes nothing), and the group a file's
  // cameras were put under (its base name and " Cams").
  void highlightCameraSlot(int slot) override;
  void groupSceneCameras(const QString& fileName) override;
  QString lastSceneCameraGroup;
  // The playback controls follow the timeline. The "Play" button shows it;
  // the button itself starts and stops playback.
  void syncPlaybackControls(bool playing) override;
  // The scene's end resets the material browser.
  void clearSceneUi() override { resetMaterialBrowser(); }
  // --- Selection shown in the material browser; the object tree, whose
  // selection mode, mouse tracking and cursor the pick-list mode switches.
  void updateSelectedObjects(const ZUtils::Table<zvdx::MovableUID, 100>& removed,
                             const ZUtils::Table<zvdx::MovableUID, 100>& added,
                             const ZUtils::Table<zvdx::MovableUID, 100>& removedLights,
                             const ZUtils::Table<zvdx::MovableUID, 100>& addedLights) override;
  ToviraQTreeWidget* objectTree() const override { return m_objectTree; }
  // The animation editor's controls: shot mode (two exclusive buttons),
  // time display, snap frames, auto transition.
  struct AnimationEditorControls {
    QAbstractButton* shotMode = nullptr;
    QAbstractButton* sequenceMode = nullptr;
    QComboBox* timeDisplay = nullptr;
    QSpinBox* snapFrames = nullptr;
    QCheckBox* autoTransition = nullptr;
  };
  const AnimationEditorControls& animationEditor() const { return m_animationEditor; }
  void applyAnimationEditorState(bool shotMode, int timeDisplay, int snapFrames, bool autoTransition) override;
  bool playing() const { return m_playing; }
  // --- Timeline area: the timeline editor and its side panel ---
  ToviraAnimationEditor* animationEditorWidget() const { return m_animationEditorWidget; }
  QToolButton* playButton() const { return m_playButton; }
  // Expanded, the area shows the tracks under the ruler.
  void setTimelineExpanded(bool expanded);
  // After the root's frame rate changed with its times kept.
  void onTimelineFpsChanged() override;
  // --- end of timeline area ---
  // --- Keyboard commands: full screen, the interface, snapping, render
  // setup, the quick record and deleting are each window's own. ---
  void toggleLightGizmos() override;
  // The light-gizmo view filter (checkable) and the quick video record.
  QAction* lightGizmosAction() const { return m_lightGizmosAction; }
  QAction* quickRecordAction() const override { return m_quickRecordAction; }
  // Capture ended: the status flag, the action's text and the message go
  // back, and the application ends the capture.
  void onStopVideo() override;
  // The camera-collision toggle: only while its action (17) is enabled;
  // unless quiet, the status bar says which. True when it was enabled.
  bool setCameraCollisions(bool on, bool quiet) override;
  // The render's pause state as shown: the run action is checked exactly
  // when the flags are 0; while any flag is set a walkthrough recording
  // ends, status flag 1 is on, the pause action (13) offers to resume and
  // the status bar says "Rendering paused" until the pause ends.
  static constexpr uint32_t kPausedStatus = 0x01;
  static constexpr uint32_t kCameraRecordingStatus = 0x02;
  void syncPauseAction(uint32_t pauseFlags) override;
  void onPause_internal(uint32_t pauseFlags) override;
  uint32_t shownPauseFlags() const { return m_shownPauseFlags; }
  QAction* runAction() const override { return m_runAction; }
  // File > Save As: the name from "Save Solvane file" (in the folder it
  // last gave, else the scene's); false when none was chosen or the save
  // failed, which the status bar reports.
  bool saveProjectAs();
  // The light-placement kinds (item data: the kind, negative for a disc).
  QComboBox* lightTypeBox() const override { return m_lightTypeBox; }
  // The application's pause word set from the keyboard or a lost focus,
  // then shown as syncPauseAction shows it.
  void setPauseFlags(uint32_t flags) override;
  // --- end of keyboard commands ---
  // --- Navigation modes and settings ---
  AppProps* appProps() const { return m_appProps; }
  // The shortcut dialog, made on first use; null until then.
  ToviraKeyShortcutDialog* keyShortcutDialog() const override { return m_keyShortcutDialog; }
  ToviraKeyShortcutDialog* openKeyShortcutDialog();
  // Puts a dialog's centre on the window's centre, kept on the screen.
  void centreOnWindow(QWidget* dialog) const;
  // --- end of navigation modes and settings ---
  // --- Material lister: the material browser on the left side panel's
  // "Materials" page. ---
  ToviraMaterialBrowserWidget* materialBrowser() const override { return m_materialBrowser; }
  // A new scene: the panel forgets the old one's materials and selection.
  void resetMaterialBrowser() override;
  // Whether objects are selected in the tree or in the application: a tree
  // that does not show the application's selection still counts it.
  bool objectsSelected() const;
  // The browser's objects-selected flag follows it; its buttons too when it changed.
  void syncMaterialBrowserSelection() override;
  // --- end of material lister ---
  // --- Preferences (main_window_base_prefs.cpp): the dialog made once
  // with the window, bound once the core exists, shown by Edit >
  // "&Preferences...". ---
  ToviraPrefsDialog* prefsDialog() const { return m_prefsDialog; }
  QAction* preferencesAction() const { return m_preferencesAction; }
  // After the core exists: HDR as the display allows, the post-process
  // links, the denoisers the application reports.
  void preparePrefsDialog() override;
  // The display can show HDR: the HDR controls are offered.
  bool hdrDisplayAvailable() const;
  // The interactive denoisers the preferences keep: those the core offers,
  // the Intel one only where it runs on a GPU.
  void offerPrefsDenoisers();
  void showPrefsDialog();
  int toolIconSize() const { return m_toolIconSize; }
  bool hoverTabs() const { return m_hoverTabs; }
  // --- end of preferences ---
  // --- Statistics, video capture and render devices
  // (main_window_base_dialogs.cpp): made with the window, kept for its
  // life, shown from the Tools menu. ---
  ToviraSceneStatsDialog* sceneStatsDialog() const override { return m_sceneStatsDialog; }
  ToviraVideoStartDialog* videoStartDialog() const { return m_videoStartDialog; }
  ToviraDevicesDialog* devicesDialog() const { return m_devicesDialog; }
  QMenu* toolsMenu() const { return m_toolsMenu; }
  // "Scene S&tats...", "&Record Viewport...", "&Stop Recording" (enabled
  // while a capture runs) and "Render &Devices...".
  QAction* sceneStatsAction() const { return m_sceneStatsAction; }
  QAction* recordViewportAction() const { return m_recordViewportAction; }
  QAction* stopRecordingAction() const { return m_stopRecordingAction; }
  QAction* renderDevicesAction() const { return m_renderDevicesAction; }
  void onSceneStats();
  // Prepares the capture dialog (microphone probe, viewport size, the stop
  // key's text) and opens it window-modal.
  void onRecordViewport();
  // The dialog's "Start": the file from "Save Video", then the recorder.
  void onStartRecording();
  // Capture starts at the viewport's size into the file (or one named after
  // the scene): status flag 8, the quick record action checked and reading
  // "Stop Recording Viewport". A file the application cannot open brings
  // the controls back through toggleQuickRecordVideo(true).
  virtual void onRecordVideo(const QString& fileName, bool generateName);
  // stopOnly: the quick record action unchecked and capture stopped;
  // otherwise the action flips and capture follows it.
  void toggleQuickRecordVideo(bool stopOnly) override;
  // The Play button: started at the trimmed end without looping, playback
  // begins at the trimmed start.
  void onToggleAnimation_internal(bool checked);
  // Where a file dialog starts: the folder it remembers, else the scene file's.
  QString dialogStartFolder(const QString& remembered) const;
  // --- end of statistics, video capture and render devices ---
  // --- Render setup (main_window_base_render_setup.cpp): the
  // application's render setup dialog, a window of this one; opening it
  // writes its memory baseline from the interactive view and shows the
  // render paused (flag 8) until it is cancelled. ---
  // The render-setup reason among the pause flags shown.
  static constexpr uint32_t kPauseForRenderSetup = 8;
  ToviraRenderStartDialog* renderStartDialog() const;
  // The dialog's estimate request: the core's estimate of a high-quality
  // render of that size and those options.
  void onRenderSetupMemoryRequirements(int width, int height, bool useDenoiser, bool useLightCache, bool temporal,
                                       uint elementFlags);
  void onRenderSetupCancelled();
  // The render jobs' output prompts, "Save Image" and "Save Video" (MP4 for
  // output type 2, Matroska for 4, else both), each starting in the folder
  // it last gave, else the scene file's: the chosen path, empty when
  // cancelled. A name without a suffix of the filter gets ".png", or ".mp4"
  // (".mkv" for type 4).
  QString chooseImageSaveFile() override;
  QString chooseVideoSaveFile(int outputType) override;
  // The denoisers the core offers, once it exists.
  void offerRenderDenoisers() override;
  bool intelDenoiserOnCpu() const;
  // The memory baseline, then the dialog prepared for the animation's
  // frames and rate in the folder the image prompt last gave (else the
  // scene file's), without opening it (after a project file was applied).
  void prepareRenderSetup(int firstFrame, int lastFrame, double fps, bool fromExternalAppRequest) override;
  // --- end of render setup ---
  // --- Render progress (main_window_base_render_setup.cpp): the window
  // made on the first job and kept, driven by the application's job runner.
  ToviraRenderProgressDialog* renderProgressDialog() const override { return m_renderProgressDialog; }
  // A job of `numFrames` frames (1 a still) begins; after each pass.
  void beginSnapshotSequence(int numFrames) override;
  void updateSnapshotProgress(int frame, int samples, int maxSamples) override;
  // A still or one frame of a sequence ended; a whole sequence ended. The
  // progress window closes at the end of a still or of a sequence.
  void snapshotNotSaved(const QString& fileName, const QString& reason) override;
  void endSnapshot(const QString& fileName, float secondsElapsedRender, float secondsElapsedWrite,
                   int frameNumber, int totalFrames, bool aborted) override;
  void endSequence(float secondsElapsed, int frameNumber, int totalFrames, bool aborted) override;
  // --- end of render progress ---

 public slots:
  void onChangeIconSize_internal(int pxSize);
  void onToggleHoverTabs_internal(int enableHover);
  void onDialogStartOffline(int firstFrame, int lastFrame, double fps, bool fromExternalAppRequest) override;
  // File > Open Scene: the home window's dialog, openSceneDialog.
  void onFileOpenDialog();
  // The patterns of the files the import and open dialogs offer.
  static const QStringList& importFileFilters();
  void onAlwaysOnTop(bool onTop) override;
  // The window lays its camera options out again.
  virtual void onAdvCamParamsDialogs() = 0;
  void onRenderQualityPresetChange(int index) override;

 signals:
  void updateCheckRequested();
  void updateLinkClicked();
  void requestClearWarningAndErrorCounters();
  void qualityPresetChanged(int qualityPreset);
  void dialogOptionsActivated();
  void animationEdited(bool shotMode);

 protected:
  // The shared widgets; each window builds them in its own order and lays
  // them out itself. The constructor makes those that need no window part.
  MainWindowBase(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps);
  void buildRecentLists();
  // The preset box and the resolution editor over it.
  void buildResolutionEditor();
  // After the resolution editor.
  void buildViewport(QWidget* parent);
  // The object tree and the container of the current object's panel.
  void buildObjectTreeWidget(QWidget* parent);
  // After the recent lists and the object tree.
  void buildMaterialBrowser();
  void buildQualitySlider();
  void buildPrefsDialog();
  void buildStatsCaptureAndDevicesDialogs();
  void fillDevicesDialog(const ZUtils::Table<DeviceInfo, 100>& devices);
  // The editor takes the settings the controls show.
  void applyAnimationEditorSettings();
  void adoptRenderStartDialog();
  void releaseRenderStartDialog();
  // Its rows show the application's shortcuts as they are then.
  void buildKeyShortcutDialog();
  // The Details box's tabbed panel for the current light object.
  void registerLightObjectPanel();
  // The name the object tree shows; the plug-in's own name without one.
  static ZUtils::CharString lightName(const zvdx::Scene& scene, const zvdx::LightEx& light);
  // The panels of the lights that left the selection lose the selected
  // look, those that joined it get it; the first joined one is scrolled to.
  static void highlightLightPanels(const QMap<zvdx::MovableUID, ToviraLightWidget*>& panels, QScrollArea* scroll,
                                   const ZUtils::Table<zvdx::MovableUID, 100>& removedLights,
                                   const ZUtils::Table<zvdx::MovableUID, 100>& addedLights);

  ToviraApp* m_app;
  AppProps* m_appProps;
  SceneProps* m_sceneProps;
  ToviraViewportWidget* m_viewport = nullptr;
  QFrame* m_viewportFrame = nullptr;
  QWidget* m_viewportWrapper = nullptr;
  QStatusBar* m_statusBar = nullptr;
  QLabel* m_resolutionLabel;
  QLabel* m_denoiserLabel;
  QProgressBar* m_progressBar;
  ToviraResolutionComboBox* m_resolutionPresets;
  ToviraResolutionWidget* m_resolutionWidget = nullptr;
  QGridLayout* m_panelGrid = nullptr;
  QStackedWidget* m_leftPanel = nullptr;
  QStackedWidget* m_rightPanel = nullptr;
  ToviraSideBar* m_leftBar = nullptr;
  ToviraSideBar* m_rightBar = nullptr;
  QToolButton* m_pivotButton;
  zvdx::ToviraHub* m_hub = nullptr;
  zvdx::ToviraCore* m_core = nullptr;
  uint32_t m_statusFlags = 0;
  int m_statusTimeout = 0;
  uint32_t m_shownPauseFlags = 0;
  QAction* m_runAction = nullptr;
  ToviraRenderProgressDialog* m_renderProgressDialog = nullptr;
  bool m_playing = false;
  QHash<int, QAction*> m_actions;
  std::array<std::unique_ptr<RecentFilesList>, RecentListCount> m_recentLists;
  QMenu* m_recentScenesMenu;
  QMenu* m_editMenu = nullptr;
  QDockWidget* m_assetDock = nullptr;
  QAction* m_assetLibraryAction;
  // View › Developer Overlay; kept in the window state.
  QAction* m_overlayAction = nullptr;
  bool m_recentListsLoaded = false;
  ToviraDlssAction* m_dlssAction = nullptr;
  QAction* m_denoiserToggle = nullptr;
  QWidget* m_denoiserAmount = nullptr;
  std::array<QAction*, 4> m_viewActions{};
  GizmoPanel m_gizmoPanel;
  QComboBox* m_viewModeBox = nullptr;
  QDoubleSpinBox* m_sequenceFpsBox;
  AnimationEditorControls m_animationEditor;
  PlaybackResolution m_playbackResolution;
  ToviraAnimationEditor* m_animationEditorWidget = nullptr;
  QToolButton* m_playButton = nullptr;
  QMap<int, QString> m_presetNames;
  ToviraRenderQualitySlider* m_qualitySlider = nullptr;
  RenderQualityPresets* m_qualityPresets = nullptr;
  bool m_uiSettingsLoaded = false;
  // Shortcuts whose stored text was no key code, with the binding used
  // instead: saving leaves the text alone while that binding holds.
  QHash<int, int> m_unreadShortcuts;
  QMap<QString, double> m_cameraResetValues;
  ToviraQTreeWidget* m_objectTree = nullptr;
  // Over the locked tree: the pointer the tree cannot show while disabled.
  QPointer<QWidget> m_outlinerShield;
  QList<QAction*> m_editingActions;
  QAction* m_liveLinkEditingAction = nullptr;
  QList<QPointer<QDockWidget>> m_hiddenPanels;
  ToviraSceneStatesWidget* m_sceneStatesWidget = nullptr;
  QAction* m_lightGizmosAction = nullptr;
  QAction* m_quickRecordAction = nullptr;
  QComboBox* m_lightTypeBox = nullptr;
  ToviraKeyShortcutDialog* m_keyShortcutDialog = nullptr;
  QHash<zvdx::MovableUID, QTreeWidgetItem*> m_treeItems;
  QHash<int, ObjectPanelFactory> m_objectPanelFactories;
  QWidget* m_objectPanelContainer = nullptr;
  QPointer<QWidget> m_objectPanel;
  ToviraMaterialBrowserWidget* m_materialBrowser = nullptr;
  std::unique_ptr<PrefsDialogApplication> m_prefsLink;
  ToviraPrefsDialog* m_prefsDialog = nullptr;
  QAction* m_preferencesAction = nullptr;
  int m_toolIconSize = 0;
  bool m_hoverTabs = false;
  ToviraSceneStatsDialog* m_sceneStatsDialog = nullptr;
  ToviraVideoStartDialog* m_videoStartDialog = nullptr;
  ToviraDevicesDialog* m_devicesDialog = nullptr;
  bool m_devicesDialogFilled = false;
  QMenu* m_toolsMenu = nullptr;
  QAction* m_sceneStatsAction = nullptr;
  QAction* m_recordViewportAction = nullptr;
  QAction* m_stopRecordingAction = nullptr;
  QAction* m_renderDevicesAction = nullptr;
};
