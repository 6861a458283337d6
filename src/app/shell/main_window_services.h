#pragma once
// What the application asks of its main window. `ToviraApp`, its commands,
// panels, cameras, dialogs and the home window reach the window only through
// this interface: the program's window (`ToviraQMainWindow`, in the library
// above the application) and the window of the application's own tests both
// implement it. The executable hands the application the function that
// builds its window (`ToviraApp::setMainWindowFactory`).
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <cstdint>
#include <functional>

#include "app/presentation/gpu_discovery.h"
#include "utils/core/table.h"
#include "utils/core/vector.h"

class AppProps;
class QAction;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QMainWindow;
class QMenu;
class QProgressBar;
class QSlider;
class QSpinBox;
class QToolButton;
class ToviraQTreeWidget;
class QWidget;
class RecentFilesList;
class RenderQualityPresets;
class SceneProps;
class ToviraApp;
class ToviraDlssAction;
class ToviraKeyShortcutDialog;
class ToviraMaterialBrowserWidget;
class ToviraRenderProgressDialog;
class ToviraSceneStatsDialog;
class ToviraViewportWidget;
namespace zvdx {
using MovableUID = int32_t;
class Property;
class ToviraCore;
class ToviraHub;
struct RenderStats;
}  // namespace zvdx

class MainWindowServices {
 public:
  virtual ~MainWindowServices() = default;

  // Status flag set while frames bring no new image.
  static constexpr uint32_t kStatusNoNewImage = 32;
  // The recent lists: scenes first, then those of the file-path properties.
  enum RecentList {
    RecentScenes = 0,
    RecentLuts,
    RecentEnvs,
    RecentBackgrounds,
    RecentMtlThumbnails,
    RecentPhotometric,
    RecentLightTextures,
    RecentListCount
  };
  // The remembered folders of the file dialogs.
  enum DialogFolder { OpenSceneFolder = 0, SaveConfigFolder = 1, SaveImageFolder = 2, SaveVideoFolder = 3 };
  // The timeline editor's playback-resolution box and its fields.
  struct PlaybackResolution {
    bool enabled = false;
    int width = 0;
    int height = 0;
    double aspect = 0.0;
  };

  // --- The window ---
  // Shown, raised, the parent of boxes.
  virtual QMainWindow* asMainWindow() = 0;
  // The hub and core once the renderer exists; two nulls at shutdown.
  virtual void attachScene(zvdx::ToviraHub* hub, zvdx::ToviraCore* core) = 0;
  // The second construction phase, once the window (or the home window,
  // `startWidget`) is shown.
  virtual void finishStartup(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* startWidget) = 0;
  // The window's signals and slots the application drives, made once the
  // application's property wiring exists.
  virtual void connectToApplication() = 0;
  virtual void loadUiSettings() = 0;
  // The recent lists alone, for what is shown before the window is (the
  // home screen's cards); loadUiSettings reads them again.
  virtual void loadRecentLists() = 0;
  virtual void saveUiSettings() = 0;
  virtual void onSceneFilename_internal(const QString& path) = 0;
  virtual void onAlwaysOnTop(bool onTop) = 0;
  virtual void onAutoUpdateAnimChange(bool enabled) = 0;
  virtual void applyShortcutToAction(int id, int code) = 0;
  // The action registered under a command id (7 to 56), or null.
  virtual QAction* action(int id) const = 0;

  // --- Status, statistics, devices, undo and pause ---
  // 0 ms: permanent.
  virtual void showStatusMessage(const QString& text, int milliseconds) = 0;
  virtual QString statusMessage() const = 0;
  virtual void setStatusFlag(uint32_t flag, bool on) = 0;
  virtual uint32_t statusFlags() const = 0;
  virtual void updateRenderStats(const zvdx::RenderStats& stats) = 0;
  virtual void updateResolutionLabel(int width, int height) = 0;
  virtual void updateDenoiserLabel(const QString& name) = 0;
  virtual void updateResolutionFilterButton() = 0;
  virtual QProgressBar* progressBar() const = 0;
  virtual void setDeviceList(const ZUtils::Table<DeviceInfo, 100>& devices, QWidget* target) = 0;
  virtual void setDeviceNames(const QStringList& names) = 0;
  virtual void updateUndoRedoActions(int mode, bool camera, const QString& undoText,
                                     const QString& redoText) = 0;
  virtual void syncPauseAction(uint32_t pauseFlags) = 0;
  virtual void onPause_internal(uint32_t pauseFlags) = 0;
  virtual void setPauseFlags(uint32_t flags) = 0;
  virtual QAction* runAction() const = 0;
  virtual void updateLiveLinkLayout(int state) = 0;
  // The status label shows "(RESPONSIVE DESKTOP)" while this is set.
  virtual void setResponsiveDesktop(bool on) = 0;

  // --- Panels the application refreshes ---
  virtual void updateGizmoPanel(int mode, const ZUtils::Vector& position, const ZUtils::Vector& rotation,
                                const ZUtils::Vector& scale, const ZUtils::Vector& offset,
                                bool localSpace) = 0;
  virtual void updateCameraResetValues() = 0;
  virtual void syncPlaybackControls(bool playing) = 0;
  virtual void applyAnimationEditorState(bool shotMode, int timeDisplay, int snapFrames,
                                         bool autoTransition) = 0;
  virtual void onTimelineFpsChanged() = 0;
  virtual void refreshSceneStatesWidget() = 0;
  virtual void groupSceneCameras(const QString& fileName) = 0;
  virtual void highlightCameraSlot(int slot) = 0;
  // The scene state a camera group's header chooser holds; -1 for none.
  virtual int cameraGroupSceneState(int groupIndex) const = 0;
  // After the application recorded the objects of the whole scene (-1) or
  // of one object's subtree (objectCount of them): the tree lists them.
  virtual void fillObjectTree(zvdx::MovableUID id, int objectCount) = 0;
  virtual void updateSelectedObjects(const ZUtils::Table<zvdx::MovableUID, 100>& removed,
                                     const ZUtils::Table<zvdx::MovableUID, 100>& added,
                                     const ZUtils::Table<zvdx::MovableUID, 100>& removedLights,
                                     const ZUtils::Table<zvdx::MovableUID, 100>& addedLights) = 0;
  virtual void updateObjectVisibility(zvdx::MovableUID id, bool visible) = 0;
  virtual void updateObjectName(zvdx::MovableUID id) = 0;
  virtual void addObjectToTree(zvdx::MovableUID id) = 0;
  virtual void onObjectDelete_internal(const QList<int>& items, bool withChildren, bool ask) = 0;
  virtual void deleteSelectedObjects(bool withChildren) = 0;
  // While an object is picked (a light being placed) the outliner shows
  // its row current and takes no clicks; a negative id unlocks it.
  virtual void setOutlinerLock(int objectId) = 0;
  virtual bool inLightPlacementMode() const = 0;
  virtual void rebuildLightLister() = 0;
  virtual void regroupLights() = 0;
  virtual void resetMaterialBrowser() = 0;
  // The scene ends: the lists and panels that show its objects empty.
  virtual void clearSceneUi() = 0;
  // The host's scene has replaced the old one.
  virtual void afterLiveLinkLoad() = 0;
  virtual void syncMaterialBrowserSelection() = 0;

  // --- Window modes ---
  // Hides the tool panels that are shown and remembers them; restoring
  // shows the remembered ones again.
  virtual void hideToolPanels() = 0;
  virtual void restoreToolPanels() = 0;
  virtual void setInterfaceVisible(bool shown) = 0;
  virtual bool interfaceShown() const = 0;
  virtual void toggleFullScreen() = 0;
  virtual bool fullscreen() const = 0;
  virtual void toggleSnap() = 0;
  // The light-gizmo view filter flips.
  virtual void toggleLightGizmos() = 0;
  virtual void onRenderSetup() = 0;
  virtual void onQuickRecordVideo(bool checked) = 0;
  virtual void onStopVideo() = 0;
  // The video file could not be opened (stopOnly): the capture controls go back.
  virtual void toggleQuickRecordVideo(bool stopOnly) = 0;
  virtual void onRecord_internal(bool checked) = 0;
  virtual bool setCameraCollisions(bool on, bool quiet) = 0;
  // While set, shortcut-override events are accepted, so that a key bound to
  // an action reaches the application's keyboard handling.
  virtual void setShortcutOverride(bool on) = 0;

  // --- Dialogs and files ---
  // The open-file dialog; true when a file was chosen and opened.
  virtual bool openSceneDialog() = 0;
  // The render jobs' output prompts: the chosen path, empty when cancelled.
  virtual QString chooseImageSaveFile() = 0;
  virtual QString chooseVideoSaveFile(int outputType) = 0;
  virtual void onDialogStartOffline(int firstFrame, int lastFrame, double fps,
                                    bool fromExternalAppRequest) = 0;
  virtual void prepareRenderSetup(int firstFrame, int lastFrame, double fps, bool fromExternalAppRequest) = 0;
  virtual void offerRenderDenoisers() = 0;
  virtual void preparePrefsDialog() = 0;
  virtual void beginSnapshotSequence(int numFrames) = 0;
  virtual void updateSnapshotProgress(int frame, int samples, int maxSamples) = 0;
  // A snapshot rendered and not written: says so and why instead of its
  // time, and closes the progress window.
  virtual void snapshotNotSaved(const QString& fileName, const QString& reason) = 0;
  virtual void endSnapshot(const QString& fileName, float secondsElapsedRender, float secondsElapsedWrite,
                           int frameNumber, int totalFrames, bool aborted) = 0;
  virtual void endSequence(float secondsElapsed, int frameNumber, int totalFrames, bool aborted) = 0;
  virtual ToviraSceneStatsDialog* sceneStatsDialog() const = 0;
  virtual ToviraRenderProgressDialog* renderProgressDialog() const = 0;
  virtual ToviraKeyShortcutDialog* keyShortcutDialog() const = 0;

  // --- Accessors ---
  virtual ToviraViewportWidget* viewportWidget() const = 0;
  // The frame around the viewport, hidden until the first frames of a scene.
  virtual QFrame* viewportFrame() const = 0;
  // The widget whose size less 4 pixels each way is the viewport area.
  virtual QWidget* viewportWrapper() const = 0;
  virtual QSpinBox* renderWidthField() const = 0;
  virtual QSpinBox* renderHeightField() const = 0;
  // Entries carry their QSize; index 0 is "Custom".
  virtual QComboBox* resolutionPresets() const = 0;
  virtual PlaybackResolution& playbackResolution() = 0;
  // The denoiser choice fills the DLSS presets, shows the "Toggle denoiser"
  // button (its action's visibility) or the "Denoiser" amount control, and
  // closes what the four exclusive actions opened by triggering the checked
  // ones.
  virtual ToviraDlssAction* dlssAction() const = 0;
  virtual QAction* denoiserToggleAction() const = 0;
  virtual QWidget* denoiserAmountControl() const = 0;
  virtual const std::array<QAction*, 4>& exclusiveViewActions() const = 0;
  // The virtual-reality output's actions: 1 monoscopic, 2 stereoscopic;
  // null where there are none.
  virtual QAction* virtualRealityAction(int mode) const = 0;
  virtual QComboBox* viewModeBox() const = 0;
  virtual QDoubleSpinBox* sequenceFpsBox() const = 0;
  virtual QToolButton* pivotToolButton() const = 0;
  virtual QAction* recordAction() const = 0;
  virtual QAction* quickRecordAction() const = 0;
  virtual RecentFilesList& recentList(int which) = 0;
  virtual QStringList recentSceneFiles() const = 0;
  virtual const QList<QAction*>& editingActions() const = 0;
  virtual QAction* liveLinkEditingAction() const = 0;
  // The light-placement kinds (item data: the kind, negative for a disc).
  virtual QComboBox* lightTypeBox() const = 0;
  virtual ToviraQTreeWidget* objectTree() const = 0;
  virtual ToviraMaterialBrowserWidget* materialBrowser() const = 0;
  virtual const QMap<int, QString>& presetNames() const = 0;
  virtual RenderQualityPresets* qualityPresets() const = 0;
  virtual void onRenderQualityPresetChange(int index) = 0;
  virtual void saveCustomQualityPreset() = 0;
  // Moves the quality slider to "Custom" for a preset-controlled option.
  virtual bool switchQualityToCustom(const zvdx::Property& property) = 0;
};

// What builds the main window of an application: the program's window, or
// in the application's tests theirs.
using MainWindowFactory =
    std::function<MainWindowServices*(ToviraApp* app, AppProps* appProps, SceneProps* sceneProps)>;
