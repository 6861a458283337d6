#pragma once
// The project-file reader, one virtual operation per section. loadFile comes
// first and fixes the file's version for the others; each section reader
// does nothing when its key is absent.
#include <QtCore/qcontainerfwd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/project/config_save.h"
#include "utils/core/error_code.h"
#include "zvdx/options/movable_object.h"

class CameraTimelineApplication;
struct ProjectAsLoaded;
struct UnknownProjectMembers;
namespace ZUtils {
class CharString;
}

namespace zvdx {
class ToviraCore;
}

class ConfigLoad {
 public:
  virtual ~ConfigLoad() = default;

  // Parses the file and takes its "version" (0 when absent). On failure the
  // error is logged and returned, and no section finds anything.
  virtual ZUtils::ErrorCode& loadFile(ZUtils::ErrorCode& result, const char* path) = 0;
  // True for a file of a later version than the writer's.
  virtual bool isNewerVersion() = 0;
  // Copies into `unknown` (emptied first) the members no reader takes: at
  // the root, in "camera", and in "options" those that name no renderer
  // option. Before the section readers, which take their sections out.
  virtual void loadUnknownMembers(UnknownProjectMembers& unknown, const zvdx::PropertyList& rendererOptions) = 0;
  // The whole file as read into `project`; before the section readers.
  virtual void keepAsLoaded(ProjectAsLoaded& project) = 0;
  // "root_filename" replaces the path when present; the loop flag is
  // "root_loop_animation", by default true for mesh-cache roots.
  virtual void loadRootFilename(ZUtils::CharString& rootPath, bool& loopAnimation) = 0;
  virtual void loadCamera(SceneProps& sceneProps, float cameraTransform[12], float& roll) = 0;
  // Appends the slots of "camera_slot0" to "camera_slot11" and "cameras".
  virtual void loadCameras(QVector<CameraConfig*>& cameraSlots, SceneProps& sceneProps) = 0;
  virtual void loadCameraGroups(CameraTimelineApplication& app) = 0;
  // Answers the names of the "options" members that were not applied.
  virtual std::vector<std::string> loadOptions(zvdx::PropertyList& rendererOptions,
                                               zvdx::PropertyList& postProcessOptions) = 0;
  virtual void loadAdditionalOptions(SceneProps& sceneProps, AppProps& appProps,
                                     AdditionalOptions& additionalOptions) = 0;
  virtual void loadImports(std::vector<ImportedScene>& imports) = 0;
  // The ids of the objects created, in file order.
  virtual void loadNewObjects(std::vector<zvdx::MovableUID>& created) = 0;
  virtual void loadSceneGraph() = 0;
  virtual void loadTransformsAndPivots(std::vector<ModifiedTransform>& transforms,
                                       std::vector<ModifiedPivot>& pivots) = 0;
  virtual void loadVisibility(std::vector<ModifiedVisibility>& visibility) = 0;
  // The number of lights changed.
  virtual int loadLightChanges() = 0;
  // The number of objects changed.
  virtual int loadObjectChanges() = 0;
  // rootSceneId: the scene id of the main scene, -1 for none.
  virtual void loadMaterials(int rootSceneId, const std::vector<ImportedScene>& imports,
                             TableOfModifiedMaterialAssignment& assignments) = 0;
  virtual void loadDeleted(std::vector<DeletedObject>& deleted) = 0;
  virtual void loadAnimation(Animation& animation, CameraTimelineApplication& app) = 0;
  virtual void loadSceneStates(zvdx::PropertyList& postProcessOptions, zvdx::PropertyList& rendererOptions,
                               SceneStatesManager& sceneStates) = 0;
  // Hands every job of "render_tasks" that has all its keys to the dialog
  // (checks skipped); a job without one is logged and dropped. Jobs already
  // queued stay. `app` finds the jobs' camera slots.
  virtual void loadRenderTasks(RenderQueueDialog& dialog, const CameraTimelineApplication& app) = 0;
};

namespace zvdx {

// A reader for one load, bound to the core whose scene it changes.
std::unique_ptr<ConfigLoad> createConfigLoad(ToviraCore* core);

}  // namespace zvdx
