#pragma once
// The one application object of the process. The entry point builds it on its
// own stack before the command line is parsed and destroys it after the event
// loop; it owns every application-level object from construction on, and the
// main window and idle timer from `init` on.
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QReadWriteLock>
#include <QSize>
#include <QString>
#include <QStringView>
#include <QVector>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/panels/panels_application.h"
#include "app/project/action.h"
#include "app/project/additional_options.h"
#include "app/cameras/cameras_application.h"
#include "app/dialogs/render_progress_application.h"
#include "app/dialogs/render_setup_application.h"
#include "app/project/scene_changes.h"
#include "app/project/scene_states_manager.h"
#include "app/project/timeline_editor_settings.h"
#include "app/shell/main_window_services.h"
#include "app/shell/grid_overlay_settings.h"
#include "app/shell/shortcut_table.h"
#include "app/shell/stream_lib.h"
#include "app/jobs/tovira_tasks.h"
#include "app/network/command_server_application.h"
#include "platform/win32/win32_critical_section.h"
#include "ui/widgets/scoped_counter.h"
#include "utils/core/hash_set.h"
#include "utils/core/table.h"
#include "utils/core/timer.h"
#include "utils/core/transform.h"
#include "utils/core/vector.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/post/denoiser_mode.h"

class AnimationGroupParallel;
class CameraAnimation;
class NullAnimation;
class ToviraCameraGroupsList;
class AnimationGroupSequential;
class AppProps;
class AppRenderer;
class UnattendedBoxes;
class LogManager;
class Mouse3DNavigation;
class MouseNavigation;
struct StreamingUserInput;
class QuaselClient;
struct QuaselImportUserParameters;
struct QuaselImportResult;
struct QuaselDownloadInfo;
class QUrl;
class CameraConfig;
class ConfigLoad;
class CameraTransitionAnimation;
class ToviraHomeWindow;
class ToviraMaterialBrowserWidget;
class ToviraObjectListWidget;
class ToviraSceneStatsDialog;
class ToviraRenderStartDialog;
class QKeyEvent;
class QWheelEvent;
class QPixmap;
class QScreen;
class QTimer;
class QVariant;
class QWidget;
class SceneAnimation;
class SceneProps;
class SceneStateCreateAction;
struct MaterialAssignmentEntry;
struct ProjectAsLoaded;
struct UnknownProjectMembers;
class SunAnimation;
class ToviraCommandServer;
class ToviraGUI;
class ToviraTelemetry;
class FrameTimeStats;
class UndoStack;
struct CameraPose;
struct CameraSettings;
class SubStatesManager;
class PropertyUILinksManager;
class UpdateCheckDownloader;
class FeatureTestRunner;
class XrOutput;
namespace zvdx {
class MovableObject;
class PropertyObserver;
class PropertyOwner;
class ToviraHub;
class LiveLinkServices;
struct BrenaSessionRequest;
class IBrenaSessionControl;
enum ComponentType : int;
}  // namespace zvdx
namespace ZUtils {
class ProgressCallback;
}
// The resolution filter's value (AppProps resolutionFilter).
using ResolutionFilter = int;
// What the shared-session dialog asks for; its values travel as ints.
enum BrenaSessionTask : int { kBrenaCreateSession = 0, kBrenaCreateAndShareConfig = 1, kBrenaJoinSession = 2 };
namespace morvagroup::telemetrics::tovira {
class RenderSettings;
class Snapshot;
class Snapshot_RenderElements;
}  // namespace morvagroup::telemetrics::tovira

// The record of a render-element mask; multimattes count only with bit 14.
void fillRenderElementsTelemetry(morvagroup::telemetrics::tovira::Snapshot_RenderElements& record, int mask,
                                 int multiMattes);

// The live-link state the tick hands on when it changes.
struct LiveLinkInfo {
  int state = 0;
  int port = 0;
  bool connected = false;
  // The ports the version 1 and version 2 servers really listen on; 0 for
  // a server that is not listening.
  int version1Port = 0;
  int version2Port = 0;
};

class ToviraApp : public QObject,
                  public PanelsApplication,
                  public CamerasApplication,
                  public RenderSetupApplication,
                  public RenderProgressApplication,
                  public CommandServerApplication,
                  public StreamLib::UserInputCallback {
  Q_OBJECT

 public:
  enum AppState {
    Startup = 0,
    Shutdown = 1,
    LoadingScene = 2,
    RenderingInteractive = 3,
    RenderingInteractivePaused = 4,
    RenderingOffline = 5,
    RenderingOfflinePaused = 6,
  };

  ToviraApp();
  ~ToviraApp() override;

  // The command line into property values and tasks: 0 go on, 1 invalid
  // (exit code 2), anything else stop with exit code 0.
  int parseCommandLine(const char* commandLine);
  // The start-up sequence; false when start-up failed (exit code 1).
  bool init();
  // The function that builds the window `init` makes: the program hands in
  // its window's, the application's tests theirs. Without one, or when it
  // builds none, `createMainWindow` logs why and `init` fails.
  void setMainWindowFactory(MainWindowFactory factory) { m_mainWindowFactory = std::move(factory); }
  bool createMainWindow();

  // "solvane.ini": the window position's screen, the Devices array and the
  // Preferences group; saving writes the last two unless autoSaveIniFile
  // is off.
  void loadPreferences();
  void savePreferences();
  // The screen the first window opens on, as the stored position picks it.
  QScreen* startScreen() const { return m_startScreen; }

  // Every change of a wired property reaches the core from here on; the
  // bags are then sent once whole.
  void connectPropsToCore();
  // The preferences that set renderer and post-processing options, again.
  void reapplyAppPropsToOptions();
  void applyDenoiserChoice(int choice);
  // The upscale factor the denoiser choice last handed the core.
  float lastUpscaleFactor = 1.0f;

  // Bindings: the navigation preset's mouse bindings into a table (not
  // during first-person navigation), and the defaults into the current
  // table and the main window's actions.
  void applyNavigationPreset(ShortcutTable& table);
  void updateShortcuts();
  ShortcutTable defaultShortcuts{};
  ShortcutTable currentShortcuts{};

  // Viewport tool state the property wiring drives.
  void endObjectPick();
  bool objectPickPending = false;

  // --- Viewport pointer input and the transform panel
  // (commands/tovira_app_viewport_input.cpp, tovira_app_transform_panel.cpp) ---
  // Mouse and wheel of the viewport (viewportMouseEvent and viewportWheelEvent)
  // go to the overlay, the navigation, the current tool, the gizmo and the
  // selection, in that order. The gizmo and selection step at a render pixel:
  void processGizmoPointer(int x, int y, int modifiers) {
    processGizmoPointer(x, y, modifiers, leftButtonDown);
  }
  void processGizmoPointer(int x, int y, int modifiers, bool leftDown);
  // Viewport work that picks (the gizmos' hover, click and rectangle, the
  // tools' clicks and previews, framing) while a frame is on the devices is kept, in
  // order, for the next idle tick: its pick would wait out the frame, and
  // the input behind it with it. Kept work runs with the camera of its
  // event and is dropped with the scene; work of a `replaceKey` other than
  // kViewportStep (a hover, a preview) replaces the same kind kept last.
  enum ViewportWorkKind { kViewportStep, kGizmoHover, kPickListHover, kLightPreview, kFocusPick };
  void runOrDeferViewportWork(int replaceKey, std::function<void()> work);
  void takeDeferredViewportWork();
  void dropDeferredViewportWork() { m_deferredViewportWork.clear(); }
  bool viewportWorkDeferred() const { return !m_deferredViewportWork.empty(); }
  struct DeferredViewportWork {
    int replaceKey = kViewportStep;
    std::function<void()> work;
    bool hasCamera = false;
    ZUtils::Transform camera;
    const void* scene = nullptr;
  };
  std::deque<DeferredViewportWork> m_deferredViewportWork;
  // The selection mode (0 none, 1 replace, 2 toggle, 3 add, 4 remove) of Qt
  // modifier bits under a navigation preset.
  static int gizmoSelectionMode(int modifiers, int preset);
  // x moved to the nearest multiple of step; a half step goes away from zero.
  static float snapToStep(float step, float x);
  void placeLightAtCursor(int x, int y, int modifiers, bool commit);
  // The last placement again, after the light kind or its settings changed.
  void refreshLightPlacement();
  bool focusDragActive = false;
  QPoint focusDragLastPos;
  bool pickListClickPending = false, placeLightClickPending = false;
  // A file is dragged over the viewport: the gizmo places it instead.
  bool dropPreviewActive = false;
  ZUtils::Transform dropTransform;
  // Created when a drag on the placement handle starts; pushed or deleted.
  std::unique_ptr<Action> pendingPlacementAction;
  bool lightPlacementActive = false;
  ZUtils::Vector placementAnchor{0.0f, 0.0f, 0.0f};
  // Set while the remote-streaming server runs; a lost focus then keeps rendering.
  bool remoteStreamingActive = false;
  // What the transform panel shows (rotation in degrees) and the copies the
  // panel takes when an edit starts.
  float panelTranslate[3] = {0, 0, 0}, panelRotate[3] = {0, 0, 0}, panelScale[3] = {1, 1, 1},
        panelPivotOffset[3] = {0, 0, 0};
  float panelStartTranslate[3] = {0, 0, 0}, panelStartRotate[3] = {0, 0, 0}, panelStartScale[3] = {1, 1, 1},
        panelStartPivotOffset[3] = {0, 0, 0};
  // The gizmo's placement record for a handle (0 all, 1-7 translation, 8-12
  // rotation, 13-19 scale): the position, rotation in degrees, scale and
  // pivot offset of the first selected object.
  struct GizmoRecord {
    ZUtils::Vector position{0, 0, 0}, rotation{0, 0, 0}, scale{0, 0, 0}, pivotOffset{0, 0, 0};
    bool localSpace = false;
    bool several = false;
  };
  GizmoRecord gizmoRecord;
  // The panel values and the gizmo record for a handle; returns the
  // selection count.
  int computeGizmoTransform(int handle);
  void refreshGizmoPanel(int handle);
  // The move that takes the start placement onto the current panel values.
  ZUtils::Transform gizmoPanelDelta(const float startTranslate[3], const float startRotate[3],
                                    const float startScale[3]) const;
  // A live edit from the panel (nothing recorded), and its end as one step.
  void applyGizmoPanelEdit(const float startTranslate[3], const float startRotate[3], const float startScale[3],
                           const float startPivotOffset[3]);
  void commitGizmoPanelMove();
  // Pivots of the selection to fractions of the bounds (a value outside
  // [0, 1] keeps that axis) or, absolute, to scaled points; one step.
  void moveSelectedPivots(const float values[3], bool absolute, bool world);
  void onLoadObjectPivotsSubState();
  // Target components the handle may change take value unless within 0.01.
  static void snapChangedComponents(float target[3], const ZUtils::Vector& value, int handle);

  // --- Navigation modes, walkthrough recording and view commands
  // (commands/tovira_app_navigation_modes.cpp) ---
  // Free look (a toggled mode) and right-button first-person navigation;
  // both do nothing while rendering is paused.
  void onFirstPerson(bool checked);
  void onFPSNavigation(bool enable);
  // A walkthrough goes into a new slot "Recorded Camera", one key per tick.
  void onRecordWalkthrough(bool checked);
  bool recordingWalkthrough = false;
  ZUtils::Timer recordingTimer;
  // The idle tick's key of the view into the slot being recorded.
  void appendWalkthroughKey();
  // Still keys at both ends of the recorded path shrink to one each.
  void trimRecordedWalkthrough();
  void onRestoreSceneCamera();
  void onFlipUpAxis();
  void onFrameView();
  void frameView();
  // The display output between standard and HDR, as "hdr_on" says.
  void setHdrOutput(bool on);
  // The 3D mouse's object while it is connected; tests put one in.
  Mouse3DNavigation* mouse3DNavigation() const { return m_mouse3DNavigation.get(); }
  void setMouse3DNavigation(std::unique_ptr<Mouse3DNavigation> navigation);
  // Calls setHdrOutput when the post-processing's "hdr_on" changes; made
  // with the core and destroyed after it.
  std::unique_ptr<zvdx::PropertyObserver> hdrOptionObserver;
  void watchHdrOption();
  // The timeline's render size, unless an offline render's settings hold,
  // it is not set or it is in force already.
  void applyPendingResolution();
  // --- end of navigation modes ---
  void setFontEnlarged(bool enlarged) { m_fontEnlarged = enlarged; }
  bool fontEnlarged() const { return m_fontEnlarged; }
  MouseNavigation* mouseNavigation() const { return m_mouseNavigation.get(); }
  int snapshotFirstFrame() const { return m_snapshotFirstFrame; }

  // Render control.
  // The denoiser mode really used for the wish of `offline`.
  int effectiveDenoiser(bool offline) const;
  // The outputs an offline render of `size` asks the core for.
  zvdx::ResolutionRequest offlineResolutionRequest(const QSize& size, bool useDenoiser, bool useLightCache,
                                                   bool temporal, uint32_t elementFlags) const;
  // Whether `job` resolves its colour elements before its image is composed
  // (ToviraCore::resolveElementsBeforeCompose): a still written as one EXR
  // file with elements, on a core that can resolve them.
  bool jobResolvesElements(const OfflineRenderTaskInfo& job) const;
  // Why `job` cannot start here: its memory estimate beyond what the machine
  // can give, with both figures and a size that would fit; empty when it fits.
  QString jobMemoryRefusal(const OfflineRenderTaskInfo& job);
  // Which denoiser back ends the core's post-processing has (none without a core).
  virtual zvdx::DenoiserAvailability denoiserAvailability() const;
  // The start-up's move of an unavailable interactive choice to one that is
  // there; a box under boxParent only for a choice other than the default.
  void denoiserFallbacks(QWidget* boxParent);
  // The size to render a request of width x height at.
  QSize clampInteractiveResolution(int width, int height, bool offline, bool quiet);
  // Hides and deletes the start window; shows and activates the main window.
  void showMainWindow();
  // Makes the home window when there is none (on the start-up screen, its
  // hand-over connected to showMainWindow), then shows and activates it.
  void showHomeWindow();

  // The render part of a tick.
  void renderStep();

  // Virtual-reality output (tovira_app_vr.cpp): started, driven and stopped
  // once per tick while experimental features are enabled.
  void updateVirtualReality();
  bool startVirtualReality();
  void stopVirtualReality();
  XrOutput* xrOutput() const { return m_xrOutput.get(); }
  // Whether frames go to a headset now.
  virtual bool virtualRealityRunning() const;
  // The NVIDIA and AMD driver versions of the renderer's devices, each
  // empty without a device of that vendor (or without a renderer).
  struct GpuDriverVersions {
    QString nvidia, amd;
  };
  virtual GpuDriverVersions gpuDriverVersions() const;

  // Feature tests (tovira_app_feature_tests.cpp): the render step's hook,
  // and a dropped or opened path (a folder starts a regression run, a
  // project file holding a test suite a benchmark run).
  void featureTestStep();
  FeatureTestRunner* featureTests() const { return m_featureTests.get(); }
  // The render queue the project file saves and restores.
  ToviraRenderStartDialog* renderStartDialog() const { return m_renderStartDialog.get(); }

  // The process-wide log callback; runs on whatever thread logged.
  static void logSink(void* userData, const char* text, int level, int reserved);

  void setLogLevelsShown(quint16 levels, bool shown);
  void setLogFilterText(QStringView text);
  // Where the reasons of a console error begin: the log's error count now.
  quint64 logErrorMark();
  // Under the console wrapper only: the console error line of `text` with the
  // first error the log got after `mark` (and holding `containing`) as its
  // reason (consoleErrorLine).
  void printConsoleError(const QString& text, quint64 mark, const QString& containing = QString());

  AppProps* appProps() const { return m_appProps; }
  SceneProps* sceneProps() const { return m_sceneProps; }
  LogManager* logManager() const { return m_logManager.get(); }
  QReadWriteLock& logLock() { return m_logLock; }
  const QFile& debugLogFile() const { return m_debugLogFile; }
  ToviraTelemetry* telemetry() const { return m_telemetry.get(); }
  ToviraCommandServer* commandServer() const { return m_commandServer; }
  MainWindowServices* mainWindow() const { return m_mainWindow; }
  // The main window as a widget (parent of boxes); null without one.
  QWidget* mainWindowWidget() const;
  QuaselClient* quaselClient() const { return m_quaselClient.get(); }
  // The main window's; null without the window.
  ToviraSceneStatsDialog* sceneStatsDialog() const;
  // The main window's material browser; null without the window.
  ToviraMaterialBrowserWidget* materialBrowser() const;
  UndoStack* undoStack() const { return m_undoStack.get(); }
  UndoStack* cameraUndoStack() const { return m_cameraUndoStack.get(); }
  SubStatesManager* subStatesManager() const;
  SceneStatesManager* sceneStates() const override { return m_sceneStates.get(); }
  // What the scene-states model calls back.
  void onSubStateChange(const QString& name, int kind) override;
  void refreshCameraWidgets() override;
  void refreshGizmoPanel() override;
  morvagroup::telemetrics::tovira::FeaturesUsed* featuresUsed() override;
  // The timeline plays a camera transition at a time since its start: the
  // camera blends from the end of the camera item before it to the start of
  // the one after it, and the scene between their scene states. Nothing
  // happens unless both items exist, differ and the transition lasts.
  void onCameraTransitionTime(CameraTransitionAnimation* transition, double time);
  // The timeline's camera track: camera items, pauses and transitions.
  AnimationGroupSequential* camerasGroup() const { return m_camerasGroup.get(); }
  // The timeline: the scene, camera and sun tracks side by side.
  AnimationGroupParallel* animationRoot() const override { return m_animationRoot; }
  SceneAnimation* sceneAnimation() const { return m_sceneAnimation.get(); }
  SunAnimation* sunAnimation() const { return m_sunAnimation.get(); }
  AnimationGroupSequential* sunGroup() const { return m_sunGroup.get(); }
  TimelineEditorSettings timelineEditor;

  // Camera slots and timeline items (commands/tovira_app_camera_clips.cpp).
  QSize defaultRenderResolution() const override { return {defaultRenderWidth, defaultRenderHeight}; }
  // What a new camera slot renders at.
  int defaultRenderWidth = 1280;
  int defaultRenderHeight = 720;
  CameraConfig* findCamera(const QString& name) const override;
  CameraGroupsPanel& cameraGroupsList() override;
  // The camera panel: made here, shown in the main window's "Camera lister".
  ToviraCameraGroupsList& cameraPanel() const { return *m_cameraGroups; }
  void setThumbnailPendingSlot(CameraConfig* camera) override;
  QVector<CameraConfig*>& cameraVector() override { return m_cameraSlots; }
  void showStatusMessage(const QString& text, int milliseconds) override;
  // What the render setup dialog reads (shell/tovira_app_render_setup.cpp):
  // the sizes, and the main window's quality presets (the five names and
  // "Custom" while there is no window).
  QSize timelineRenderResolution() const override { return timelineResolution; }
  QSize currentRenderResolution() const override { return renderResolution; }
  QSize requestedRenderResolution() const override { return requestedResolution; }
  int renderQualityPreset() const override;
  QMap<int, QString> renderQualityPresetNames() const override;
  void onRenderQualityPresetChange(int index) override;
  // The scene states, the camera panel's group states and the main
  // window's output file prompts (cancelled without a window).
  QStringList sceneStateNames() const override;
  int groupSceneStateIndex(int groupIndex) const override;
  QStringList cameraGroupNames() const override;
  int countEnabledMultiMattes() const override;
  // What the render progress dialog reads and asks for.
  bool consoleStatusEnabled() const override;
  void showRenderPause(bool pausing) override;
  QString chooseImageSaveFile() override;
  QString chooseVideoSaveFile(int outputType) override;
  // The renderer's statistics as last read.
  const zvdx::RenderStats& renderStats() const { return m_renderStats; }
  NullAnimation* newNullAnimation() override;
  CameraAnimation* newCameraAnimation(CameraConfig* camera) override;
  CameraTransitionAnimation* newCameraTransitionAnimation(QObject* before, QObject* after) override;
  // The camera panel and the timeline editor.
  void setCurrentCameraSlot(CameraConfig* camera) override;
  PanelsApplication* panelsApplication() override { return this; }
  // A camera item at t seconds: a free camera's path, or a scene camera's
  // view and its own camera tracks. A slot without keys changes nothing.
  void evaluateCameraAnimation(CameraConfig* camera, double t);
  // The first free name among name, "name #2", "name #3" and so on.
  void makeUniqueCameraName(QString& name) const;

  // --- Camera view, navigation state and camera slots
  // (commands/tovira_app_camera_view.cpp, commands/tovira_app_camera_slots.cpp) ---
  // Writes the pose's rotation, position and roll into the active render
  // view (restarting accumulation for each that changed) and its lens into
  // the camera properties: with camUseFov the field of view follows the
  // focal length, or with useFov the focal length follows the field of view.
  void applyCameraView(const CameraPose& pose, bool useFov);
  // A running camera change has ended: the target scene state, then the
  // camera properties from the core.
  void smoothCameraChangeFinished();
  static bool isMouseButtonDown();
  // The navigation preset in force, -1 in first-person modes.
  int navigationPresetIndex() const;
  // Playback and the first-person modes take the tool and the docked
  // panels away and disable editing; afterwards they are given back.
  void updateNavigationMode();
  // The final image onto the clipboard once two frames accumulated.
  void copyViewportToClipboard();
  // The in-memory bitmap of the final image (header, pixels from byte 56),
  // empty until two frames accumulated or while the scene is broken.
  QByteArray viewBitmap();
  // That image scaled to a camera thumbnail; null while there is none.
  QPixmap currentViewThumbnail() override;
  // Tests see the clipboard's bitmap buffer here.
  std::function<void(const QByteArray& bitmap)> clipboardBitmapHook;
  // A slot from the view (sceneCameraIndex -1) or from that scene render
  // view; null, with nothing changed, once kMaxCameraSlots exist.
  static constexpr int kMaxCameraSlots = 100;
  CameraConfig* addCameraSlot(const QString& name, int sceneCameraIndex = -1,
                              bool tryToUpdateExisting = false) override;
  float cameraTransitionTime() const override;
  QStringList cameraNames() const override;
  // The scene state a running camera change applies when it ends: names
  // in the order lights, environment, materials, objects, post; "NONE" and
  // -1 for none.
  void setTargetSceneState(int index);
  QString targetSceneStateNames[5] = {"NONE", "NONE", "NONE", "NONE", "NONE"};
  int targetSceneStateIndex = -1;
  // The slot last added, overwritten or loaded; null once deleted.
  QPointer<CameraConfig> currentCamera;
  // The slot a walkthrough is being recorded into.
  QPointer<CameraConfig> recordedCamera;
  // Navigation state: the timeline plays, free look, right-button
  // first-person navigation; the tool (-1 none) and the light being placed
  // when one of them began.
  bool animationPlaying = false;
  bool firstPersonActive = false;
  bool fpsNavigationActive = false;
  int rememberedTool = -1;
  zvdx::PropertyOwner* placedLight = nullptr;
  zvdx::PropertyOwner* rememberedPlacedLight = nullptr;
  // --- end of camera view and slots ---

  // One record per object of the shown scene's object table.
  struct ObjectEntry {
    static constexpr uint32_t kValid = 1, kVisible = 2, kTransformModified = 4, kVisibilityModified = 8,
                              kMaterialModified = 0x10, kPivotModified = 0x20;
    // Material indices; kInvalidMaterialIndex for none.
    int32_t currentMaterial = zvdx::kInvalidMaterialIndex;
    int32_t subtreeMaterial = zvdx::kInvalidMaterialIndex;
    int32_t sceneMaterial = zvdx::kInvalidMaterialIndex;
    uint32_t flags = kVisible;
  };
  std::vector<ObjectEntry>& objectEntries() { return m_objectEntries; }
  // The walk with only a pre-order visitor (see visitSceneObjects below).
  void visitSceneObjects(const std::function<bool(zvdx::MovableUID)>& visit, zvdx::MovableUID id,
                         bool checkRange) override;
  // The objects (null: the selection) get their modified bits.
  static void markTransformsModified(void* app, const ZUtils::Table<zvdx::MovableUID, 100>* objects);
  static void markPivotsModified(void* app, const ZUtils::Table<zvdx::MovableUID, 100>* objects);
  // What the object edit actions call back (tovira_app_object_edits.cpp).
  static void objectRenamedCallback(void* app, zvdx::MovableUID id);
  // The visible bit of the object's record; objects without one count as visible.
  static bool objectVisibleBit(void* app, zvdx::MovableUID id);
  bool selectionIsEmpty() const override;
  int currentTool() const override;
  PropertyUILinksManager* propertyLinks() const { return m_propertyLinks.get(); }

  // Undo (tovira_app_undo.cpp). The general stack takes every edit, the
  // camera stack camera moves and switches. While undoSuspendCount is above
  // 0 (a scene or project loading) every push deletes its action.
  void pushUndoAction(std::unique_ptr<Action> action, bool camera = false) override;
  // Offered to the stack's newest done action first; pushed when that keeps
  // it apart.
  void pushOrMergeUndoAction(std::unique_ptr<Action> action, bool camera = false);
  // A SceneProps property set by name as one step (merging like the above);
  // false, with nothing recorded, when the property could not be set.
  bool pushScenePropChange(const char* propertyName, const QVariant& value, bool camera);
  // Once per tick: navigation since the tick before (it sets cameraKeyMoved)
  // becomes a "Camera Move" step on the camera stack, merging while the
  // moves follow each other within the merge window.
  void pushCameraMove();
  bool cameraKeyMoved = false;
  // Navigation calls it before it changes the camera: a move then undoes to
  // the pose from before its first change, not to that of its first tick.
  void beginCameraMove();
  // The general history is off its saved position, or the saved state can
  // no longer be reached by undo and redo.
  bool hasUnsavedChanges() const;
  // After the project file was written.
  void markUndoStacksSaved();
  // The general history ends because of an edit outside it (objects
  // deleted, unused library materials removed): unsaved until the next save,
  // unless it happens while recording is suspended (a project replaying).
  void clearUndoAfterEdit();
  // The scene ends (loaded over, or the application quits): both histories.
  void clearUndoForNewScene();
  int undoSuspendCount = 0;
  struct UndoSuspension : ScopedCounter {
    explicit UndoSuspension(ToviraApp& a) : ScopedCounter(&++a.undoSuspendCount) {}
  };
  // The running camera transition: one action and its step, which the idle
  // tick calls once per tick until it reports the end. Registering without a
  // step ends the registration of that action, and stops any other running
  // one where it is. A released action is forgotten when it is the running one.
  static void cameraTransitionCallback(ToviraApp* app, Action* action, CameraTransitionStep step);
  static void cameraTransitionReleased(ToviraApp* app, Action* action);
  void stepCameraTransition();
  Action* runningCameraTransition() const { return m_cameraTransition.action; }
  CameraTransitionStep runningCameraTransitionStep() const { return m_cameraTransition.step; }

  // --- Camera changes (commands/tovira_app_camera_changes.cpp) ---
  // To a target view as one step on the camera stack, over camTransitionTime
  // when smooth (at most 1 s with limit), else at once; kind names the step.
  // The scene cross-fades to the target scene state on the way.
  void changeCamera(const CameraPose& target, const CameraSettings& settings, bool smooth, bool limit, int kind);
  // applyCameraBlend, then the scene between the transition's source and
  // the target scene state (only while a change's transition is open).
  void applyCameraAndSceneStateBlend(const CameraPose& from, const CameraSettings& fromSettings,
                                     const CameraPose& to, const CameraSettings& toSettings, double t);
  // Each kind (lights, objects, materials, post, environment) from the
  // source sub-state to the target one; names in the order lights,
  // environment, materials, objects, post.
  void blendSceneStates(const QString (&source)[5], const QString (&target)[5], float t);
  // The camera properties between two blocks, in double, through the
  // setters; camFov only with useFov, camClipEnabled only at t >= 1.
  void blendCameraSettings(double t, const CameraSettings& from, const CameraSettings& to, bool useFov);
  // A temporary scene state "CURRENT" of the present look is what a change
  // blends from; ending it takes it away again (by undoing its creation
  // when undoCreation is set) with the "CURRENT" sub-states.
  void beginSceneStateTransition();
  void endSceneStateTransition(bool undoCreation);
  bool sceneStateTransitionOpen() const { return m_temporarySceneState != nullptr; }
  QString transitionSourceNames[5] = {"NONE", "NONE", "NONE", "NONE", "NONE"};
  // The camera properties from the core's camera; fromLiveLink while an
  // offline job renders also takes the job's camera type, the panorama
  // field of view and the stereo settings into the view first.
  void syncCamProps(bool fromLiveLink);
  // --- end of camera changes ---
  // The active render view and the core's camera settings now.
  void currentCameraView(CameraPose& pose, CameraSettings& settings);
  // The end of a navigation gesture: the view and orthographic width it
  // started from, one "Move Camera" step on the camera stack back to them
  // unless the view's twelve floats and the width are exactly as they were
  // (the roll is not compared). The camera is there already: the step is
  // recorded without running, and its undo and redo jump.
  void pushSmoothCameraChange(const ZUtils::Transform& startTransform, float startRollAngle,
                              double startOrthoWidth);
  // An immediate camera change of that kind onto the camera stack, run
  // first when `run` is set; no scene-state transition, no merge.
  void pushCameraStep(const CameraPose& from, const CameraSettings& fromSettings, const CameraPose& to,
                      const CameraSettings& toSettings, int kind, bool run);
  // One step of a change at progress t in [0, 1]: the blended pose and
  // settings; at t >= 1 the target's render view, resolution and type.
  void applyCameraBlend(const CameraPose& from, const CameraSettings& fromSettings, const CameraPose& to,
                        const CameraSettings& toSettings, double t);
  QTimer* idleTimer() const { return m_idleTimer; }
  // Whether the core or the presentation still runs the last frame (asks
  // the fences, never blocks).
  bool frameInFlight() const;
  // The wait the last tick asked of the idle timer before the next one: 0
  // while there is something to draw; once the image is settled, paused
  // without an overlay, or the window is hidden or minimised, the slow poll
  // (kIdlePollMs), which input ends at once (wakeIdleTick).
  int tickPauseMs() const { return m_tickPauseMs; }
  static constexpr int kIdlePollMs = 100;
  // The next tick comes at once: input or an edit may change the image.
  void wakeIdleTick();
  UpdateCheckDownloader* updateChecker() const { return m_updateChecker.get(); }
  AppRenderer* appRenderer() const { return m_appRenderer.get(); }
  zvdx::ToviraHub* hub() const { return m_hub.get(); }
  zvdx::ToviraCore* core() const { return m_core.get(); }
  ToviraGUI* gui() const { return m_gui; }
  ToviraHomeWindow* homeWindow() const { return m_homeWindow; }
  const QVector<CameraConfig*>& cameraSlots() const override { return m_cameraSlots; }
  bool renderErrorShown() const { return m_renderErrorShown; }
  int lastFrameStatus() const { return m_lastFrameStatus; }

  // The id the application gives the vendor's DLSS runtime, ours unless set;
  // handed to the renderer at once, so the cores built after it use it.
  quint64 ngxApplicationId() const { return m_ngxApplicationId; }
  void setNgxApplicationId(quint64 id);

  win32::CRITICAL_SECTION appCriticalSection;
  int appState = Startup;
  uint32_t pauseFlags = 0;
  bool progressEventsAllowed = true;
  ZUtils::Table<int, 100> requestedDevices;
  int64_t framesSinceSceneLoad = 0;
  // A scene of a shared session is loaded and its first rendering
  // milestone (a view worth a thumbnail) has not come yet.
  bool brenaMilestonePending = false;
  // The size of the thumbnail that milestone captured.
  QSize brenaSessionThumbnailSize;
  // A session the user created was active at the last tick.
  bool brenaCreatedSessionSeen = false;
  // A join or create was asked for whose end the user has not been told.
  bool brenaOutcomePending = false;
  // A start-up problem the status bar shows again after the live link's
  // first message (the command server's port held by another program).
  QString m_startupNotice;
  // The render size asked for, the viewport area (the wrapper's size less 4
  // pixels each way) and the size in use after filtering and clamping.
  QSize requestedResolution{1280, 720};
  QSize lastViewportSize{1280, 720};
  QSize renderResolution{1280, 720};
  QSize timelineResolution{0, 0};
  // Modes with no reader here; whoever shows such modes reads them from here.
  std::vector<std::pair<int, QString>> namedModes;

  // Queued tasks and offline render jobs (tovira_app_jobs.cpp).
  std::deque<std::shared_ptr<BaseTaskInfo>> taskQueue;
  std::atomic<int> nextTaskId{0};
  int lastProcessedTaskId = -1;
  // The outcome of that task, as the command server's status shows it;
  // written under appCriticalSection.
  bool lastTaskFailed = false;
  QString lastTaskError;
  OfflineRenderTaskInfo currentJob;
  // The main timeline's frame rate while a sequence renders at its own.
  double savedTimelineFps = 0.0;
  bool sceneLoadFailed = false;
  int lastLoadedCameraSlot = -1;
  // The code the last auto-close ended the event loop with, -1 before one.
  int autoCloseExitCode = -1;

  void queueTask(std::shared_ptr<BaseTaskInfo> task) override;
  // The command server's task signals and componentChangedRemotely into
  // queueTask, queued: tasks from other threads arrive on this thread.
  void connectTaskSources();
  // The meta type "std::shared_ptr<BaseTaskInfo>", registered once.
  static int taskInfoMetaType();
  void runTaskQueue();
  // False when the job's outputs could not be made: the job has ended failed.
  bool startSnapshot();
  void startSequence();
  // Ends the job whose render buffers could not be allocated, saying so.
  void failJobWithoutOutputs();
  void finishOfflineFrame(bool save);
  void finishOfflineJob(bool saveLastFrame);
  void autoCloseAfterJob(bool failed);
  void applySnapshotSettings();
  void restoreInteractiveSettings();
  void dumpOfflineCamera(int frame);
  // Writes the core's final image; false (logged) when it could not. A frame
  // of a sequence (frame >= 0) goes into the file name, or into each element
  // file's name with separate element files; the writer is the one the
  // extension of fileName names.
  bool saveOutputImage(const QString& fileName, bool async, bool separateElementFiles, int frame = -1);
  // The save options of the output image: PNG alpha as the quick save or, in
  // an offline job, the job wants it; the job's frame while it renders one
  // below its last.
  zvdx::SaveImageOptions outputImageOptions(bool separateElementFiles) const;
  // The File menu's image saves, synchronous and without render elements:
  // into the named file (the extension picks the writer; empty: false), or
  // beside the scene file as its name without ".zvscene", ".zvdx" or
  // ".solvane", the local time and ".png" (false without a scene file).
  bool onFileSaveImage(const QString& fileName);
  bool onFileSaveImageInDir();
  // `stem` followed by the local time as "_yy-MM-dd_HH-mm-ss-zzz" and `extension`.
  static QString timeStampedName(const QString& stem, const QString& extension);
  // The viewport overlay window (tovira_app_overlay.cpp): starts the
  // overlay's frame and issues its widgets; the presentation draws them.
  void drawOverlayWindow();
  // Whether the overlay is drawn and takes input (the View menu's switch);
  // kept for a renderer built later.
  void setOverlayShown(bool shown);
  bool overlayShown() const { return m_overlayShown; }
  void overlayTabButton(const char* label, int tabIndex, bool firstInRow);
  void drawDebugOverlayTab();
  // Viewport input from the viewport widget (true when the overlay took it);
  // commands/tovira_app_viewport_input.cpp.
  bool viewportMouseEvent(QEvent* event);
  bool viewportWheelEvent(QWheelEvent* event);
  // The pointer left the viewport: what it hovered shows no longer.
  void viewportPointerLeft();
  // A remote client's input record: its movement keys walk the view.
  void onStreamingUserInput(const StreamingUserInput& input);
  bool viewportKeyEvent(QKeyEvent* event);
  // The overlay tab whose content is open; none (-1) until the user picks one.
  int selectedOverlayTab = -1;
  bool debugCompareAB = false;
  bool dumpDebugChannelsRequest = false;  // set for one frame by "Dump all channels"
  bool loadConfigFile(const char* path);

  // --- Appended scenes and asset-library packages
  // (commands/tovira_app_append.cpp, commands/tovira_app_quasel.cpp) ---
  using ImportRecord = ImportedScene;
  // A scene, model or mesh file into the open scene. isNewImport adds a
  // record to importedScenes; replayRecord is the record replayed (its parts,
  // root name and loop flag are used, its root and scene id rewritten).
  bool appendScene(ZUtils::CharString file, const ZUtils::Transform* placement, bool isNewImport, bool deferFinish,
                   ImportRecord* replayRecord);
  // A package the client imported, into the open scene.
  bool appendQuaselAsset(const QuaselImportUserParameters& item, const QuaselImportResult& package,
                         const ZUtils::Transform* placement, bool isNewImport, bool deferFinish,
                         ImportRecord* replayRecord);
  // After a successful load: records the import (or updates the replayed
  // record), places the root (twelve zeros: not placed) and selects it,
  // without an undo step. `asset` is null for files.
  void registerAppendedScene(ZUtils::CharString file, const QuaselImportUserParameters* asset,
                             const zvdx::SceneLoadParams& options, const zvdx::SceneLoadResult& result,
                             int partsFlags, ZUtils::Transform* placement, bool isNewImport,
                             ImportRecord* replayRecord);
  // A package once per asset key (a material already imported is reused);
  // wall and ceiling packages are turned before placing. The newest record
  // keeps the placement as asked.
  bool importQuaselPackage(const QuaselImportUserParameters& params, const ZUtils::Transform& placement,
                           bool isNewImport, bool deferFinish, ImportRecord* replayRecord, bool requestImport);
  // The client's import request; refused while a live-link host is connected.
  void onImportQuaselPackage(QuaselImportUserParameters params);
  bool isQuaselItemAvailable(QString packageId);
  QUrl quaselBrowserUrl();
  void onQuaselBrowser(Qt::DockWidgetArea area);
  // Whether a live-link host program runs. Safe on any thread: it reads only
  // the live-link state.
  bool isHostApplicationRunning() override;
  QString openRefusal(const QString& path, bool scene) override;
  // The command server's view: state, live link, last task and offline job
  // under the application's lock, and the task-id counter.
  CommandServerStatus commandServerStatus() override;
  int takeNextTaskId() override { return nextTaskId.fetch_add(1); }
  // Replaces the asset-library client; its import requests arrive queued.
  void setQuaselClient(std::unique_ptr<QuaselClient> client);
  // The asset-library client, made on first use where start-up made none (a
  // headless job starts the agent's connection only for a project that
  // needs its packages).
  QuaselClient* quaselClientInUse();

  // The project file (tovira_app_project_file.cpp). A save writes beside
  // the scene (no path: the scene file name as a ".solvane" path), the
  // defaults file (forDefaults: the view camera and the options only), or
  // only counts the changes (countOnly). False when nothing could be
  // written.
  bool saveConfig(const QString& path, bool forDefaults, bool countOnly, bool saveCamera);
  // Reads a project: with loadMainScene its root scene opens (and reads the
  // project again), with replay its changes are replayed onto the scene.
  // A file that cannot be read or parsed changes nothing.
  bool loadConfig(const QString& path, bool loadMainScene, bool replay);
  void replayConfig(ConfigLoad& reader, const QString& projectPath);
  // A loaded project's view: a transform other than the identity, then the
  // roll; the feature-test settings.
  void applyPendingView(const float* camera, float roll);
  // "defaults.solvane": read from the program folder, else the per-user
  // application data folder; written only to the latter.
  bool loadDefaultConfig();
  bool saveDefaultConfig();
  static QString defaultConfigPath();
  // Ends with ".solvane" or ".zvdx", in any case.
  static bool isProjectFile(const QString& path);
  // The scene file name of a project: its extension (or, without one, its
  // end) becomes "solvane".
  static QString projectPathOf(const QString& sceneFileName);
  // Whether a project's root scene name is a file the application opens.
  static bool isRootSceneFile(const QString& name);
  // What "additional_options" carries for the timeline and the animation
  // editor.
  using AnimationEditorState = AdditionalOptions;
  // The file commands: save beside the scene (or over the project it
  // came from), save to a chosen path, open a project with or without its
  // root scene. Under the console wrapper failures are printed.
  bool onFileSaveConfig();
  bool onFileSaveConfigAs(const QString& path);
  bool onFileOpenConfig(const QString& path, bool loadMainScene);
  // The one scene loader (commands/tovira_app_scene_open.cpp): closes the
  // scene, loads the file (empty: the empty scene, or for load mode 2 and 3
  // the live-link scene), rebuilds what the interface derives from it and
  // applies the project given or the one beside the scene. Loop override 0
  // takes importWithLoopedAnimation, 1 no loop, 2 loop. A failed load ends
  // in the empty scene; false then.
  bool openScene(const QString& sceneFile, const QString& projectFile, bool isTestScene, int loadMode,
                 int loopOverride);
  // File > Open: a project file or a scene; false when nothing was loaded.
  bool onFileOpen(const QString& path);
  // Whether loading may throw away the edits since the last save.
  bool confirmDiscardChanges();
  // A scene other than a ".zvscene" gets the sample environment image.
  void applyDefaultEnvironment();
  void updateLoadTimeReport();
  void resetSceneAnimation();
  void updateSceneCameraNames();
  // The object table from the scene's objects: all of them for -1, else
  // the object and its descendants.
  void fillObjectTree(zvdx::MovableUID object);
  void rebuildLightsUI();
  void refreshMaterialBrowser();
  // The scene ends on the application side: histories, per-scene state,
  // the scene-end event.
  void sendSceneEndTelemetry();
  // The scene-camera names: "Original Camera", then scene cameras 1 on.
  QStringList sceneCameraNames;
  // The slot whose thumbnail the next good frame gives; null for none.
  QPointer<CameraConfig> thumbnailPendingSlot;
  bool sceneReloadRequested = false;  // the next scene-start event says reloaded
  QString currentSceneId;             // of the scene-start event
  int64_t sceneStartMs = 0;           // the application timer at the scene start
  bool sceneTelemetryOpen = false;    // a scene start was sent and its end not yet
  // The load report of the last load: the core's total and its ten steps.
  struct LoadReport {
    float total = 0.0f;
    float steps[10] = {};
    int lights = 0;
    int64_t uniqueTriangles = 0, instancedTriangles = 0;
  };
  LoadReport loadReport;
  QString loadReportText;
  // The load clock in milliseconds (the application's running timer); tests
  // set their own, so that the timing lines do not depend on the machine.
  std::function<int64_t()> loadClock;
  int64_t loadClockMs();
  // File-name tests (commands/tovira_app_file_types.cpp).
  static bool isZvsceneFile(const QString& path);
  static bool isModelImportFile(const QString& path);
  static bool isConvertibleMeshFile(const QString& path);
  // What File > Import takes as the environment image or the colour look-up table.
  static bool isEnvironmentImageFile(const QString& path);
  static bool isLookUpTableFile(const QString& path);
  // What a drag of the file is: refused, placed in the scene, or an image
  // or look-up table (taken only where images are).
  enum DragKind { kDragRefused = 0, kDragPlaced = 1, kDragImage = 2 };
  static int dragKindOf(const QString& path);
  // The blank-separated patterns ("*.zvscene *.solvane ...") of every file
  // File > Open takes: scenes, projects, meshes and foreign models.
  static QString openableFilePatterns();
  // The one-time notice before the first foreign model.
  void warnExperimentalFormats();
  // The folder of the executable, or the one tests point it at.
  static QString applicationFolder();
  static void setApplicationFolderForTests(const QString& folder);
  // The view as a thumbnail for "camera", null unless at least two frames
  // were accumulated since the last restart.
  QPixmap viewThumbnail();
  // What the last save wrote, for the scene's telemetry (kept only while
  // telemetry is on).
  struct ProjectSaveCounts {
    int transforms = 0, pivots = 0, visibility = 0, materials = 0, lights = 0, imports = 0, deleted = 0,
        cameraSlots = 0;
  };
  ProjectSaveCounts lastSaveCounts;
  // Why the last project save failed (the system's reason), for its box.
  QString lastSaveError;

  // The project file's scene changes (tovira_app_scene_changes.cpp).
  std::vector<ImportedScene> importedScenes;
  std::vector<DeletedObject> deletedObjects;
  int rootSceneId = -1;  // the scene's id of the main scene file
  // Appends a file (not a package) with its parts (0: the import settings);
  // on success the record gets the new root and the file's scene id. In a
  // batch the caller finishes the scene's loading once after the last.
  bool appendImportedScene(const QString& fileName, const ZUtils::Transform& placement, int partsFlags,
                           bool loopAnimation, const QString& rootName, ImportedScene& record, bool batch);
  // What a save writes: objects moved (and every new one), re-pivoted,
  // shown or hidden, in visiting order.
  void collectDirtiedTransformsAndVisibility(std::vector<ModifiedTransform>& transforms,
                                             std::vector<ModifiedPivot>& pivots,
                                             std::vector<ModifiedVisibility>& visibility);
  // The replay after the root scene loaded: the imports read from the
  // project at projectPath, the per-object records of created objects, the
  // transform, pivot and visibility tables, the deletions.
  void replaySceneImports(const QString& projectPath);
  void registerCreatedObjects(const std::vector<zvdx::MovableUID>& created);
  // The same with the reader's sections: the imports into importedScenes,
  // the new objects with the graph, and the change tables (without the
  // materials, which the caller reads between visibility and deletions).
  void replaySceneImports(ConfigLoad& loader, const QString& projectPath);
  void replayNewObjects(ConfigLoad& loader);
  void loadSceneChanges(ConfigLoad& loader, SceneChangeTables& changes);
  void logSceneChangeCounts(const SceneChangeTables& changes, int materialsChanged);
  void applyObjectChanges(const SceneChangeTables& changes);
  void replayDeletions(const std::vector<DeletedObject>& deleted);
  // The imports of a replayed project (commands/tovira_app_project_replay.cpp):
  // missing packages are downloaded first (with the user's consent), skipped
  // when their download did not complete; the counts and the renderer's
  // environment values from before the imports go to the finish, which
  // restores those values and reports the failures.
  struct ImportReplay {
    int records = 0, packageRecords = 0, packagesImported = 0, filesAppended = 0, distinctPackages = 0;
    float envIntensity = 0.0f, envTexRotation = 0.0f;
  };
  ImportReplay replayImportRecords(const QString& projectPath);
  void finishImportReplay(const ImportReplay& replay);
  void downloadMissingQuaselPackages(QList<QuaselDownloadInfo>& packages, uint64_t totalBytes);
  void showReplayStatus(const QString& text);
  // The project file's property and material changes
  // (tovira_app_property_changes.cpp): the assignment table read in step 4
  // of the replay, and step 6: the light and object properties, then the
  // assignments.
  void loadMaterialChanges(ConfigLoad& loader, TableOfModifiedMaterialAssignment& materials);
  // Answers the number of lights changed.
  int replayPropertyChanges(ConfigLoad& loader, const TableOfModifiedMaterialAssignment& materials);
  // A batch of offline renders (commands/tovira_app_sun_and_batch.cpp):
  // the start finishes a running camera change, keeps the present look as
  // the temporary scene state "CURRENT" (no undo step) and switches
  // alwaysOnTop off; the end applies that state, takes it away and puts
  // alwaysOnTop back. An end without a start only compares alwaysOnTop.
  void onStartBatchOfflineRendering();
  bool batchSceneStateHeld() const { return m_batchSceneState != nullptr; }
  void onStartedBatchSize(int batchSize);
  // The render setup dialog was cancelled: the job record waiting for it
  // (an external request's) is dropped.
  void onFileCancelSnapshotOrSequenceDialog();
  // Telemetry of offline renders (tovira_app_job_telemetry.cpp).
  void fillRenderSettingsTelemetry(morvagroup::telemetrics::tovira::RenderSettings& record, bool offline);
  void fillSnapshotTelemetry(morvagroup::telemetrics::tovira::Snapshot& record, bool sequence, float seconds);
  void recordSnapshotTelemetry(float seconds);
  void startWalkthroughTelemetry();
  void finishWalkthroughTelemetry(float seconds);
  void onEndBatchOfflineRendering();
  // The render progress's "Abort" and "Stop and save": the batch ends, the
  // job ends (saving what was rendered, or its current frame), and the
  // queued tasks are dropped.
  void onFileAbortSnapshot() override;
  void onFileAbortSnapshotAndSave() override;
  // A sun's date and time over the timeline's sun clip: switching it on
  // keys the sun's present date and time as start and end; a key command
  // replaces one end with them. Only lights with an entry take keys.
  void onSunGeoAnimationToggled(zvdx::MovableUID sunUid, bool enabled);
  void onSunGeoAnimationUpdated(zvdx::MovableUID sunUid, bool startKeyframe);
  // The sun clip's time: each keyed sun light takes the date and time that
  // far from its start towards its end, counted from the clip's start, in
  // whole seconds; a clip without length leaves the start.
  void updateSunGeoAnimation(double time);
  // Ends a running smooth camera change at its target now.
  void finishRunningCameraChange();

  // --- Selection, visibility, pick list and materials
  // (commands/tovira_app_selection.cpp, commands/tovira_app_materials.cpp) ---
  using ObjectIdTable = ZUtils::Table<zvdx::MovableUID, 100>;
  // Depth first from `object` over the graph's "children" slots: `pre`
  // before an object's children (false skips them and its `post`), `post`
  // after them. The invalid id walks the whole scene without visiting a
  // root. With checkRange only ids inside the object table are visited
  // (their children are still walked). Runs on an explicit stack, so any
  // depth of hierarchy fits; the visitors must not change the graph.
  void visitSceneObjects(const std::function<bool(zvdx::MovableUID)>& pre,
                         const std::function<void(zvdx::MovableUID)>& post, zvdx::MovableUID object,
                         bool checkRange);
  // The application's copy of the scene's selection.
  ZUtils::HashSet<zvdx::MovableUID> selectedObjects;
  // Selection steps on the general history: with a mode (1 replace, 2
  // toggle, 3 add, 4 remove), from the object tree's two lists (removal
  // first, one step), nothing, and the parents of the selected objects.
  // The tables are moved into the actions.
  void onObjectsSelectionChanged(ObjectIdTable& objects, int mode);
  void onObjectsSelectionChanged(ObjectIdTable& selected, ObjectIdTable& deselected);
  void selectNone();
  void onSelectParents();
  // The callback of every selection step: keeps selectedObjects, the
  // transform panel and the main window's lists in step.
  static void selectionChangedCallback(void* app, const ObjectIdTable* removed, const ObjectIdTable* added);
  // Shows or hides the objects (null: the selection) as one step; objects
  // with an "enabled" property switch through it.
  void onObjectsToggleVisibility(ObjectIdTable* objects, bool visible);
  // Shows or hides the objects with their descendants in the records and the
  // object sub-states; objects switched by an "enabled" property are passed over.
  static void gui_updateVisibility(void* app, const ObjectIdTable* objects, bool visible);
  // Makes the object-list editor the pick list (tool 6), the previous one
  // unchecked, or leaves the mode (null) with the earlier tool back.
  void setPickList(ToviraObjectListWidget* list);
  ToviraObjectListWidget* pickList() const { return pickListWidget; }
  ToviraObjectListWidget* pickListWidget = nullptr;
  int toolBeforePickList = 0;
  // Materials are material indices of the scene's material manager.
  void onMaterialSelectBy(int32_t material);
  void onMaterialAssignToSelection(int32_t material, bool withChildren);
  void showDuplicateMaterialNameWarning();
  void onMaterialDeleteUnusedQuasel();
  // The callback of every material step: one material for all ids or one
  // each, and each id's assignment record.
  static void materialAssignedCallback(void* app, const ObjectIdTable* ids, const ZUtils::Table<int32_t, 100>* materials,
                                       const std::vector<MaterialAssignmentEntry>* records);
  void resetAllMaterialAssignments();
  void applyMaterialAssignments(const TableOfModifiedMaterialAssignment& assignments) override;
  void collectModifiedMaterialAssignments(TableOfModifiedMaterialAssignment& out) override;
  // Every current and subtree material of `current` and of every material
  // sub-state.
  void collectMaterialsInUse(ZUtils::HashSet<int32_t>& set, const TableOfModifiedMaterialAssignment& current);
  // A scene state of the current sub-states at index, redone at once. A
  // permanent one is pushed (null when recording is suspended); a temporary
  // one ("CURRENT") is kept by the application until the next one or
  // disposeTemporarySceneState.
  SceneStateCreateAction* createSceneState(const QString& name, int index, bool temporary) override;
  // The panels' boxes, through the message layer.
  int showPanelBox(QWidget* parent, const PanelBox& box) override;
  void disposeTemporarySceneState();
  // Asset-library materials by asset key (package id, "T" appended for the
  // triplanar variant); kInvalidMaterialIndex for packages that are not materials.
  QMap<QString, int32_t> quaselMaterials;

  // --- Keyboard (commands/tovira_app_keyboard.cpp) ---
  // Every key press and release of the viewport: the overlay first, then
  // first-person movement keys, the fixed keys and the shortcut table.
  void keyPressEvent(QKeyEvent* event);
  // Frames a settled or paused view composes again after the overlay was
  // shown, hidden or took input (presentFrame counts them down).
  int overlayRefreshFrames = 0;
  bool leftButtonDown = false;
  // Set while the scene's camera values are echoed to the panels: the
  // wiring then writes none of them back into the core.
  bool camPropsToPanelsOnly = false;
  // Ctrl+digit stores the selection under the digit; the digit selects it again.
  std::vector<zvdx::MovableUID> savedSelections[10];
  // The kind and disc flag of the light placed last.
  int placeLightKind = 0;
  bool placeLightDisc = false;
  // The Shift state the gizmo was told last.
  bool gizmoShiftHeld = false;
  // The selected objects cloned under their parents, shown and selected as one step.
  void cloneSelection();
  // The camera turned level in one smooth "Level Camera" change.
  void levelCamera();
  // --- end of keyboard ---

  // --- New objects, rename and delete (commands/tovira_app_new_objects.cpp) ---
  // A light (type 1) of a light kind follows the cursor until a click places
  // it; scatter (2), fur (3) and multimatte (4) objects are made at once.
  // Nothing while a live-link host is connected.
  void onObjectsNew(int objectType, int lightKind = 0, bool disc = false);
  // A temporary, selected light under placedLight, from the last light of
  // the kind made here or from the kind's defaults.
  void createLight(int lightKind, bool disc);
  // The placing click: enabling and selecting the light become one step.
  void finishLightPlacement();
  // Any other tool: the light being placed goes without a step.
  void stopLightPlacement();
  void leavePickAndPlaceTools();
  // Only objects made here take a new name; the tree shows the name in force.
  void onObjectRename(zvdx::MovableUID object, const QString& newName);
  // The object (with its subtree) leaves the sub-states and the scene; an
  // import's root with its subtree forgets the import, anything else lists
  // the scene-file objects it took in deletedObjects. A user's deletion ends
  // the general history.
  void onObjectsDelete(zvdx::MovableUID id, bool withChildren, bool isUserAction);

  // --- Drag and drop and File > Import (commands/tovira_app_file_drops.cpp) ---
  // Drag enter of a file: accepted model, mesh, scene and project files start
  // the placement preview; images and look-up tables only with acceptImages.
  bool canDropFile(const std::string& path, bool acceptImages);
  void enterDropPreview();
  // Drag enter of a library material: imported first when not yet here.
  bool startMaterialDrag(const QuaselImportUserParameters& item);
  // A material dragged from the material list (a material index).
  void startListMaterialDrag(int32_t material);
  // A move during a material drag: the assignment under the cursor is shown
  // by a preview step that replaces the one before.
  void updateMaterialDragPreview(int x, int y, int modifiers);
  // Leave (false) or drop (true): a material preview is then recorded.
  void endDropPreview(bool commit);
  void importDroppedQuaselAsset(const std::string& json);
  // Every file the user imports or drops goes to its loader from here.
  void onFileImport(const QString& path, Qt::KeyboardModifiers modifiers, bool dragAndDrop);
  // True when the file was handled (imported, converted or refused by the user).
  bool convertAndImportMesh(const QString& path, Qt::KeyboardModifiers modifiers, bool dragAndDrop);
  bool materialDragActive = false;
  QString dragMaterialKey;
  bool dragMaterialWasLoaded = false;
  int32_t dragMaterial = zvdx::kInvalidMaterialIndex;
  zvdx::MovableUID previewObject = -1;
  bool previewWithChildren = false, previewSameMaterial = false;
  std::unique_ptr<Action> previewAction;  // the ApplyMaterialAction shown
  // --- end of new objects and drops ---

 public slots:
  // --- Live link, shared sessions and streaming
  // (commands/tovira_app_live_link.cpp, commands/tovira_app_streaming.cpp) ---
  // The servers on liveLinkPortOverride (when above 0) or liveLinkPort;
  // stopped only while no host is connected; moved to a port the user enters.
  void onStartLiveLinkServer();
  void onStopLiveLinkServer();
  void onChangeLiveLinkPort();
  void onNewBrenaSession(zvdx::BrenaSessionRequest* request, ZUtils::ProgressCallback* progCB, BrenaSessionTask task);
  bool onDestroyBrenaSession();
  void onCancelBrenaSession();
  bool brenaSessionActivated();

 public:
  // The live-link services of the core's scene; null without them.
  zvdx::LiveLinkServices* liveLinkServices() const;
  // The remote-change callback of the live link, on its thread: the change
  // becomes a task that componentChangedRemotely carries to this thread.
  static void onComponentChangedRemotely(void* self, zvdx::ComponentType type, const char* name,
                                         zvdx::Variant value);
  // Sends camera-slot thumbnails to a shared session as view points.
  class BrenaViewPointSender;
  std::unique_ptr<BrenaViewPointSender> brenaViewPointSender;
  // The optional remote-streaming server, started once by init when the
  // environment asks for it; the stream size the idle tick compares with.
  void startStreamingServer();
  StreamLib::StreamServer* streamingServer() const { return m_streamingServer; }
  QSize streamingSize{0, 0};
  // The library's input callback: the record goes to the viewport widget.
  void onStreamingClientInput(const StreamingUserInput& input) override;
  // --- end of live link ---

 public slots:
  void onIdleTick();
  // The idle timer's slot: onIdleTick once the devices have finished the
  // last frame, otherwise back to the event loop at once.
  void onIdleTimer();
  // The preset, pivot type and resolution filter from their widgets or
  // their properties, and the timeline's render size.
  void onNavigationPresetChanged(int value);
  void onNavigationPivotTypeChanged(int value);
  void onResolutionFilterChanged(ResolutionFilter value);
  void onTimelineResolutionChange(int width, int height);

  void onDeviceSelection(QVector<int> newSelection);
  // Repeats the last request with the current requested size.
  void onResolutionChange();
  void onPreviewRenderElementChange(uint elementFlags);
  virtual void onResolutionChange(int width, int height, bool offline = false, uint elementFlags = 0,
                          const zvdx::DenoiserMode* denoiserMode = nullptr, bool disableFilterResolution = false);
  void onTimelineResolutionChange(int width, int height, bool fromConfig) override;
  // Adds a slot to the list (a slot already in it stays as it is); with
  // tryToUpdateExistingCamera a slot of the same name takes its values
  // instead and `camera` is deleted later.
  void onCamNew(CameraConfig* camera, bool tryToUpdateExistingCamera = false);
  // Camera slot commands of the camera cards, the keyboard and queued tasks.
  void onCamOverwrite(CameraConfig* camera) override;
  void onCamLoad(CameraConfig* camera, bool instantly) override;
  void onCamDelete(CameraConfig* camera) override;
  void onCamRename(CameraConfig* camera, QString newName) override;
  void onPauseRender(uint newPauseFlags);
  void onToggleAnimation(bool play);
  bool startEncoding(bool useEngineResolution, QString fileName, bool generateFilename);
  // Ends a recording; false when its video could not be saved (the old file
  // stays), which a job reports and the window shows. True without one.
  bool endEncoding();

  void onFocusIn();
  void onFocusOut();
  // The File menu (commands/tovira_app_file_menu.cpp): a new empty scene,
  // the scene unloaded before quitting, the scene or project loaded again,
  // the scene's folder shown.
  void onFileNew();
  void onQuit();
  void onFileReloadScene();
  void onFileOpenLocation();
  // The undo commands of the Edit menu: the general stack, or the camera one.
  void onEditUndo() { onEditUndo(false); }
  void onEditUndo(bool camera);
  void onEditRedo() { onEditRedo(false); }
  void onEditRedo(bool camera);
  // Nothing opens a group yet: begin only notes the request.
  void onBeginUndoGroup(QString title);
  void onEndUndoGroup();

 public:
  // --- Grid overlay (tovira_app_grid_overlay.cpp) ---
  // The window's pop-up writes it; every tick hands a changed record over.
  GridOverlaySettings gridOverlaySettings;
  void syncGridOverlay();
  // --- end of grid overlay ---

 signals:
  // A live-link component change from another thread; queued into the tasks.
  void componentChangedRemotely(std::shared_ptr<BaseTaskInfo> info);
  void signalAsyncLog(QByteArray text, int level, int indent);
  void viewportCopied();
  void liveLinkToggled(LiveLinkInfo info);

 protected:
  // The presentation of one frame and the core's size change; tests stand
  // in for the device's answers here.
  virtual uint32_t presentFrame(ToviraGUI* overlay, zvdx::ToviraCore* core, int sampleLimit, int videoFrames);
  virtual bool resizeCoreOutputs(const zvdx::ResolutionRequest& request);
  // The live-link state the tick took last; tests stand in for a host here.
  LiveLinkInfo& liveLinkState() { return m_liveLink; }

 private:
  static int onCoreProgress(void* userData, const char* text, int64_t done, int64_t total);
  static void syncCamProps(void* userData, int fromLiveLink);
  // Handlers of the task kinds: true when the task is finished, false to wait.
  bool runTask(BaseTaskInfo& task);
  // Why the task now running failed, empty while it has not.
  QString m_taskFailure;
  // The first error logged since `mark`, else the first box kept from a
  // person, else `fallback`.
  QString failureReason(quint64 mark, const QString& fallback);
  // The last processed task and its outcome, under the application's lock.
  void recordTaskResult(int taskId, const QString& failure);
  // The boxes scope of the unattended task now running; null for none.
  const UnattendedBoxes* m_unattended = nullptr;
  bool startOfflineJob(OfflineRenderTaskInfo& task);
  bool continueLiveLinkSequence();
  void applyRemoteSubState(const NamedValueTaskInfo& task);
  void applyRemoteCamera(const QVariant& value);
  void joinBrenaSession(const JoinBrenaSessionTaskInfo& task);
  // The job's part of the render step: before and after one pass.
  void beforeJobPass();
  // Puts the scene `step` seconds before `time` and has the core keep it as
  // the previous frame of the next one.
  void holdFrameBefore(double time, double step);
  // The frames between two rendered frames of the current job.
  int jobFrameStep() const;
  void afterJobPass(bool failed);
  void takeLiveLinkState();
  // What the interface does on a new live-link state (0 to 3) or port.
  void reactToLiveLinkState(int state, int port, int version1Port = 0, int version2Port = 0);
  // The slot waiting for a thumbnail takes the current image once it has
  // more than 4 samples and no camera transition moves the view.
  void takeCameraThumbnail();
  // The shared-session section of the idle tick: at the first rendering
  // milestone of a session's scene, a thumbnail at the session's size, or
  // the client's renderStarted when the session asks for none.
  void takeBrenaMilestone();

 public:
  // How the pending join or create ended, in the status bar and the log;
  // nothing while it runs. Its end report calls it.
  void reportBrenaSessionOutcome();

 private:
  // A session's scene is shown: its view points go out with the session's
  // thumbnails, and its first milestone is awaited.
  void startBrenaSessionScene(zvdx::IBrenaSessionControl& session);
  // A new main scene starts without appended scenes and deletions.
  void resetSceneChanges();
  // Per-object records for every object the scene has.
  void growObjectEntries();
  void gpuWarnings(QWidget* boxParent);
  void gpuDriverCheck();
  void connectAnimationTree();
  void refreshRenderStats();
  bool offlineJobActive() const { return currentJob.isRunning(); }
  bool snapshotSettingsHeld() const { return m_savedSettings.held; }

  void openDebugLog();
  // Off the GUI thread: the temporaries that saves killed midway left beside
  // the recent files, which no later save there may come to remove.
  void sweepRecentFolders();
  void readTelemetryOptIn();
  // The session start at the end of start-up, also of a failed one; the
  // feature-usage listeners when telemetry is on then.
  void sendSessionStartTelemetry(bool succeeded, float seconds);
  void connectFeatureListeners();
  // In the destructor: the open scene's end, then the session end.
  void sendSessionEndTelemetry();
  // The menus after a push (mode 0), an undo (1) or a redo (2).
  void updateUndoMenus(int mode, bool camera, const QString& undoText, const QString& redoText);
  void refreshUndoMenus(int mode, bool camera);
  void connectUndoActions();

  // Clears the process-wide log handler when it still points at this
  // application, once nothing that may log is left: declared after the log
  // and before everything destroyed earlier.
  struct LogHandlerReset {
    ~LogHandlerReset();
    ToviraApp* app = nullptr;
  };

  ZUtils::Timer m_renderTimer;
  ZUtils::Timer m_playbackTimer;
  ZUtils::Timer m_captureClock;
  ToviraCommandServer* m_commandServer = nullptr;
  std::unique_ptr<SceneAnimation> m_sceneAnimation;
  std::unique_ptr<SunAnimation> m_sunAnimation;
  std::unique_ptr<AnimationGroupSequential> m_sceneTrackGroup;
  std::unique_ptr<AnimationGroupSequential> m_camerasGroup;
  std::unique_ptr<AnimationGroupSequential> m_sunGroup;
  AnimationGroupParallel* m_animationRoot = nullptr;  // child of the application
  std::unique_ptr<UndoStack> m_undoStack;
  std::unique_ptr<UndoStack> m_cameraUndoStack;
  bool m_undoGroupOpen = false;
  bool m_undoGroupRunOnClose = false;
  std::unique_ptr<Action> m_undoGroupAction;
  bool m_cameraMovedBefore = false;
  ZUtils::Transform m_moveStart;
  bool m_moveStartNoted = false;
  struct {
    Action* action = nullptr;
    CameraTransitionStep step = nullptr;
  } m_cameraTransition;
  std::unique_ptr<PropertyUILinksManager> m_propertyLinks;  // goes before the bags
  QReadWriteLock m_logLock;
  QFile m_debugLogFile;
  std::unique_ptr<LogManager> m_logManager;
  LogHandlerReset m_logHandlerReset;
  std::unique_ptr<ToviraTelemetry> m_telemetry;
  ZUtils::Timer m_sessionClock;
  std::unique_ptr<FrameTimeStats> m_frameTimeStats;
  std::unique_ptr<UpdateCheckDownloader> m_updateChecker;

  AppProps* m_appProps = nullptr;
  SceneProps* m_sceneProps = nullptr;

  std::unique_ptr<SceneStatesManager> m_sceneStates;
  std::unique_ptr<Action> m_temporarySceneState;  // a SceneStateCreateAction
  // The batch's own "CURRENT" state, apart from a camera change's.
  std::unique_ptr<Action> m_batchSceneState;
  // The window mode before the first batch; none before one started, so an
  // aborted snapshot of its own leaves the user's mode alone.
  std::optional<bool> m_batchAlwaysOnTop;
  std::vector<ObjectEntry> m_objectEntries;
  std::unique_ptr<AppRenderer> m_appRenderer;
  std::unique_ptr<zvdx::ToviraHub> m_hub;
  std::unique_ptr<zvdx::ToviraCore> m_core;
  std::unique_ptr<XrOutput> m_xrOutput;  // goes before the core
  std::unique_ptr<FeatureTestRunner> m_featureTests;
  std::unique_ptr<ToviraRenderStartDialog> m_renderStartDialog;
  std::unique_ptr<MouseNavigation> m_mouseNavigation;
  std::unique_ptr<Mouse3DNavigation> m_mouse3DNavigation;
  std::unique_ptr<QuaselClient> m_quaselClient;
  // What the scene's project held that this version does not read; its
  // saves write it again.
  std::unique_ptr<UnknownProjectMembers> m_unknownProjectMembers;
  // The project as last read or written: a save that changes nothing keeps
  // its thumbnail.
  std::unique_ptr<ProjectAsLoaded> m_projectAsLoaded;
  ToviraGUI* m_gui = nullptr;
  bool m_overlayShown = false;
  MainWindowFactory m_mainWindowFactory;
  MainWindowServices* m_mainWindow = nullptr;
  ToviraHomeWindow* m_homeWindow = nullptr;
  QWidget* m_viewportWidget = nullptr;
  QTimer* m_idleTimer = nullptr;
  quint64 m_ngxApplicationId = 0;  // ours, from the constructor

  QVector<CameraConfig*> m_cameraSlots;  // children of the application
  ToviraCameraGroupsList* m_cameraGroups = nullptr;  // orders m_cameraSlots; the main window shows it
  LiveLinkInfo m_liveLink;
  // The object tree's mouse tracking before the first pick.
  bool m_treeTrackedMouse = false;
  bool m_treeTrackingSaved = false;
  // Reused by walks that are not nested in another walk.
  struct WalkFrame {
    const void* next;  // the next child connection, null at the end
    zvdx::MovableUID id;
  };
  std::vector<WalkFrame> m_walkStack;
  bool m_walkStackInUse = false;
  zvdx::RenderStats m_renderStats{};
  int64_t m_lastStatsRefreshMs = -1000;
  int m_lastFrameStatus = 0;
  int m_tickPauseMs = 0;
  // Gives the idle timer the wait the tick chose (a timer the tests stopped stays stopped).
  void paceIdleTimer();
  bool m_renderErrorShown = false;
  bool m_sceneJustLoaded = false;
  bool m_hdrWasOn = false;
  bool m_lastRequestOffline = false;
  uint32_t m_lastElementFlags = 0;
  int m_lastDenoiserMode = -1;
  int64_t m_nextCaptureTime = 0;
  int64_t m_captureInterval = 0;
  int64_t m_frameTimeUs = 0;

  // The interactive settings a job's snapshot settings replace.
  struct SavedInteractiveSettings {
    QSize resolution;
    uint32_t elementFlags = 0;
    int camType = 0;
    float orthoWidth = 0.0f;
    bool autoExposure = false;
    float denoiserDuration = 0.0f;
    bool motionBlur = false;
    bool lightCache = false;
    int lightCacheLimit = 0;
    bool hdrOn = false;
    float frameTimeOverride = 0.0f;
    bool held = false;
  };
  SavedInteractiveSettings m_savedSettings;
  bool m_jobSaveFailed = false;  // the job did not write what it was asked to
  bool m_jobOutputsRefused = false;  // the core refused the job's output size
  quint64 m_jobLogMark = 0;  // the log's error count when the job started
  int64_t m_jobFailedAsyncSaves = 0;  // zvdx::failedAsyncSaveCount then
  ZUtils::Timer m_jobFrameTimer;
  ZUtils::Timer m_sequenceTimer;
  QScreen* m_startScreen = nullptr;
  bool m_fontEnlarged = false;
  int m_snapshotFirstFrame = 0;
  int m_lastPlaceX = 0, m_lastPlaceY = 0, m_lastPlaceModifiers = 0;
  std::string m_lastProgressText;
  StreamLib::StreamServer* m_streamingServer = nullptr;  // released by the destructor
};
