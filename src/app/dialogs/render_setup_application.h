#pragma once
// What the render setup dialog needs of the application: the sizes its
// resolution preset box compares with, the camera slots and scene states by
// name, the main window's render quality presets and output file prompts,
// and the task queue that renders a batch of jobs. The application
// implements it.
#include <QMap>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class CameraConfig;
struct BaseTaskInfo;

class RenderSetupApplication {
 public:
  virtual ~RenderSetupApplication() = default;

  // The timeline's playback size (0 x 0 until the timeline sets one) and
  // the size the interactive view renders at.
  virtual QSize timelineRenderResolution() const = 0;
  virtual QSize currentRenderResolution() const = 0;
  // The size the interactive view was last asked to render at.
  virtual QSize requestedRenderResolution() const = 0;
  // The first slot of that name; null for an empty name or none.
  virtual CameraConfig* findCamera(const QString& name) const = 0;
  // The slots' names in the camera panel's order.
  virtual QStringList cameraNames() const = 0;
  // A new slot from the current view (an empty name takes the next free
  // one); null when no more slots can be made.
  virtual CameraConfig* addCameraSlot(const QString& name, int sceneCameraIndex,
                                      bool tryToUpdateExisting) = 0;
  // The current view as a camera thumbnail; null while the view has no
  // image yet.
  virtual QPixmap currentViewThumbnail() = 0;
  // The scene states in list order; a slot's scene-state index counts in it.
  virtual QStringList sceneStateNames() const = 0;
  // The scene-state index kept with a camera group of the panel; -1 for
  // none or an unknown group.
  virtual int groupSceneStateIndex(int groupIndex) const = 0;
  // The camera panel's groups by name, in the panel's order.
  virtual QStringList cameraGroupNames() const = 0;
  // The enabled multimatte objects of the scene; 0 without one.
  virtual int countEnabledMultiMattes() const = 0;

  // The render quality presets: 0 Low, 1 Medium, 2 High, 3 Ultra, 4 Custom.
  virtual int renderQualityPreset() const = 0;
  virtual QMap<int, QString> renderQualityPresetNames() const = 0;
  // Applies a preset to the render settings and makes it current.
  virtual void onRenderQualityPresetChange(int index) = 0;

  // The main window's "Save Image" and "Save Video" prompts (the video one
  // filtered by the output types 2 or 4): the chosen path, empty when
  // cancelled.
  virtual QString chooseImageSaveFile() = 0;
  virtual QString chooseVideoSaveFile(int outputType) = 0;

  // Appends a task to the queue the idle tick runs.
  virtual void queueTask(std::shared_ptr<BaseTaskInfo> task) = 0;
};
