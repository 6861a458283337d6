#pragma once
// The project-file writer, one virtual operation per section of the file.
// The application calls the sections it saves, each at most once, and
// saveToFile last; nothing reaches the disk before that.
#include <QtCore/qcontainerfwd.h>

#include <memory>
#include <vector>

#include "app/project/render_queue_dialog.h"
#include "utils/core/error_code.h"

class AppProps;
class Animation;
class CameraConfig;
class QPixmap;
class SceneProps;
class SceneStatesManager;
class TableOfModifiedMaterialAssignment;
class ToviraApp;
struct AdditionalOptions;
struct CameraGroupInfo;
struct DeletedObject;
struct ImportedScene;
struct ModifiedPivot;
struct ModifiedTransform;
struct ModifiedVisibility;
struct RenderTaskUiData;
struct ProjectAsLoaded;
struct UnknownProjectMembers;

namespace zvdx {
class PropertyList;
}

namespace ZUtils {
struct Transform;
}

// The version the writer writes; readers ask before loading a newer file.
constexpr int kProjectFileVersion = 11;

class ConfigSave {
 public:
  virtual ~ConfigSave() = default;

  // "root_filename" (UTF-8) and "root_loop_animation"; nothing for an empty path.
  virtual void addRootFilename(const char* rootPath, bool loopAnimation) = 0;
  // "camera"; the defaults file saves it without depth of field.
  virtual void addCamera(const SceneProps& sceneProps, const ZUtils::Transform& cameraTransform, float roll,
                         bool withoutDof, const QPixmap& thumbnail) = 0;
  virtual void addCameras(const QVector<CameraConfig*>& cameraSlots) = 0;
  virtual void addCameraGroups(const QVector<CameraGroupInfo>& groups) = 0;
  // "options", "post_process" and "additional_options".
  virtual void addOptions(const SceneProps& sceneProps, const AppProps& appProps,
                          const zvdx::PropertyList& rendererOptions,
                          const zvdx::PropertyList& postProcessOptions,
                          const AdditionalOptions& additionalOptions) = 0;
  virtual void addImports(const std::vector<ImportedScene>& imports) = 0;
  virtual void addNewObjects() = 0;
  virtual void addSceneGraph() = 0;
  virtual void addTransformsAndPivots(const std::vector<ModifiedTransform>& transforms,
                                      const std::vector<ModifiedPivot>& pivots) = 0;
  virtual void addVisibility(const std::vector<ModifiedVisibility>& visibility) = 0;
  // The number of lights written.
  virtual int addLightChanges() = 0;
  // The number of objects written.
  virtual int addObjectChanges(ToviraApp& app) = 0;
  // "material_names" and "materials".
  virtual void addMaterials(const TableOfModifiedMaterialAssignment& assignments) = 0;
  virtual void addDeleted(const std::vector<DeletedObject>& deleted) = 0;
  virtual void addAnimation(const Animation& animation, int playbackWidth, int playbackHeight) = 0;
  virtual void addSceneStates(const SceneStatesManager& sceneStates) = 0;
  // "render_settings" with its "render_tasks", one object per queued job in
  // queue order; written also for an empty queue.
  virtual void addRenderTasks(const RenderTaskQueue& queue) = 0;
  // Adds "changes" when a change section wrote anything, then "version", and
  // writes the file; `result` is the error of the write, empty on success.
  // The members a load kept without reading them (ConfigLoad::loadUnknownMembers):
  // those of the root after "render_settings", those of "camera" and
  // "options" at the end of the sections written. After the sections.
  virtual void addUnknownMembers(const UnknownProjectMembers& unknown) = 0;
  // Keeps the project's own "camera" with its thumbnail when the file would
  // be `loaded` in everything else; true then.
  virtual bool keepThumbnailOfUnchanged(const ProjectAsLoaded& loaded) = 0;
  // What the last saveToFile wrote, as the next save's `loaded`.
  virtual void keepAsSaved(ProjectAsLoaded& project) = 0;
  virtual ZUtils::ErrorCode& saveToFile(ZUtils::ErrorCode& result, const char* path) = 0;
};
