#pragma once
// The project-file writer for one save. Each section writes into its own
// place, and saveToFile joins them in the file's fixed order: "camera",
// "options", "post_process", "additional_options", "root_filename",
// "root_loop_animation", "cameras", "camera_groups", "new_objects",
// "scene_graph", the animation members, "scene_states", "render_settings",
// the root members kept unread from a load, "changes" (only when a change
// section wrote a member) and "version".
#include <rapidjson/document.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "app/project/config_save.h"
#include "app/project/json_members.h"
#include "utils/core/hash_map.h"
#include "utils/core/hash_set.h"
#include "zvdx/options/movable_object.h"

namespace zvdx {
class Property;
class Scene;
class ToviraCore;
class Variant;
}  // namespace zvdx

class ConfigSaveImpl : public ConfigSave {
 public:
  // referencedMaterials: the indices of the materials the assignments and
  // the material sub-states name; none for the defaults file.
  explicit ConfigSaveImpl(zvdx::ToviraCore* core,
                          std::unique_ptr<ZUtils::HashSet<int32_t>> referencedMaterials = nullptr);

  void addRootFilename(const char* rootPath, bool loopAnimation) override;
  void addCamera(const SceneProps& sceneProps, const ZUtils::Transform& cameraTransform, float roll,
                 bool withoutDof, const QPixmap& thumbnail) override;
  void addCameras(const QVector<CameraConfig*>& cameraSlots) override;
  void addCameraGroups(const QVector<CameraGroupInfo>& groups) override;
  void addOptions(const SceneProps& sceneProps, const AppProps& appProps,
                  const zvdx::PropertyList& rendererOptions, const zvdx::PropertyList& postProcessOptions,
                  const AdditionalOptions& additionalOptions) override;
  void addImports(const std::vector<ImportedScene>& imports) override;
  void addNewObjects() override;
  void addSceneGraph() override;
  void addTransformsAndPivots(const std::vector<ModifiedTransform>& transforms,
                              const std::vector<ModifiedPivot>& pivots) override;
  void addVisibility(const std::vector<ModifiedVisibility>& visibility) override;
  int addLightChanges() override;
  int addObjectChanges(ToviraApp& app) override;
  // The same walk without the application (tests and fuzzing).
  int addObjectChanges();
  void addMaterials(const TableOfModifiedMaterialAssignment& assignments) override;
  void addDeleted(const std::vector<DeletedObject>& deleted) override;
  void addAnimation(const Animation& animation, int playbackWidth, int playbackHeight) override;
  void addSceneStates(const SceneStatesManager& sceneStates) override;
  void addRenderTasks(const RenderTaskQueue& queue) override;
  // One job's object: every key in file order, an unset override as null.
  static void addRenderTask(const std::shared_ptr<RenderTaskUiData>& row, JsonWorkingObject object);
  void addUnknownMembers(const UnknownProjectMembers& unknown) override;
  bool keepThumbnailOfUnchanged(const ProjectAsLoaded& loaded) override;
  void keepAsSaved(ProjectAsLoaded& project) override;
  ZUtils::ErrorCode& saveToFile(ZUtils::ErrorCode& result, const char* path) override;

  // The scene the sections read and change: the core's, or one given
  // without a core (tests and fuzzing).
  void setScene(zvdx::Scene* scene) { m_scene = scene; }
  zvdx::Scene* scene() const;

  // An object as every section names it: "object" (its id) for an object
  // made in the application, else "scene_name" (its full path; nothing for
  // an id without a record) with, when other objects of the scene files
  // have that path too, its place among them.
  void addObjectRef(JsonWorkingObject object, zvdx::MovableUID id);
  // The same inside "object_id", also when that stays empty.
  void addObjectIdRef(JsonWorkingObject object, zvdx::MovableUID id);

  // One assignment array under the key of parent, also for an empty table:
  // "mtl_index" the subtree material, "mtl_index_direct" a current one that
  // differs from it.
  void addMaterialAssignments(JsonWorkingObject parent, const char* key,
                              const TableOfModifiedMaterialAssignment& assignments);

  // The parts of "scene_states", each adding its member to `states`. The
  // sub-state arrays walk their kind's name list: a listed name that a map
  // lacks is written empty, a map's name that is not listed is left out.
  // Property-list form ("post_sub_states", "environment_sub_states",
  // "material_render_options_sub_states"): the kind's named property maps;
  // values of the scene's sun go under "sun".
  void addPropertySubStates(JsonWorkingObject states, const SceneStatesManager& model, int kind,
                            const char* member);
  // "sun": the sun's object reference and its values (pairs of property and value).
  void addSunSubState(JsonWorkingObject element, zvdx::MovableUID sun,
                      const std::vector<std::pair<const zvdx::Property*, const zvdx::Variant*>>& values);
  void addLightSubStates(JsonWorkingObject states, const SceneStatesManager& model);
  void addMaterialSubStates(JsonWorkingObject states, const SceneStatesManager& model);
  void addObjectTransformSubStates(JsonWorkingObject states, const SceneStatesManager& model);
  void addObjectVisibilitySubStates(JsonWorkingObject states, const SceneStatesManager& model);
  void addObjectPivotSubStates(JsonWorkingObject states, const SceneStatesManager& model);
  void addSceneStateList(JsonWorkingObject states, const SceneStatesManager& model);
  void addSceneStatesCommon(JsonWorkingObject states, const SceneStatesManager& model);

  // Scene id of an appended scene -> its "scene_idx" in "imports".
  ZUtils::HashMap<int, int> sceneIndexMap{10, 0.8f, 0.25f};
  std::unique_ptr<ZUtils::HashSet<int32_t>> referencedMaterials;

 protected:
  // The root's sections in file order.
  enum RootSection {
    kCameraSection,
    kOptionsSection,  // "options", "post_process", "additional_options"
    kRootFilenameSection,
    kCamerasSection,
    kCameraGroupsSection,
    kNewObjectsSection,
    kSceneGraphSection,
    kAnimationSection,
    kSceneStatesSection,
    kRenderSettingsSection,
    kUnknownSection,  // members kept from the file that was loaded
    kRootSectionCount
  };
  // The sections of "changes" in file order.
  enum ChangesSection {
    kImportsChanges,
    kTransformsChanges,  // "transforms", "pivots"
    kVisibilityChanges,
    kLightChanges,
    kObjectChanges,
    kMaterialChanges,  // "material_names", "materials"
    kDeletedChanges,
    kChangesSectionCount
  };

  // Adds an array as a member of a section, which becomes an object first.
  static void addArray(JsonWorkingObject section, const char* name, zvdx::JsonValue& array);
  // Where a section adds its root members, or its members of "changes".
  JsonWorkingObject rootSection(RootSection section) { return {m_root[section], allocator()}; }
  JsonWorkingObject changesSection(ChangesSection section) { return {m_changes[section], allocator()}; }
  zvdx::JsonAllocator& allocator() { return m_document.GetAllocator(); }

  zvdx::ToviraCore* m_core;
  zvdx::Scene* m_scene = nullptr;

 private:
  // Moves the sections into the document, once.
  void assemble();

  rapidjson::Document m_document;
  std::array<zvdx::JsonValue, kRootSectionCount> m_root;
  std::array<zvdx::JsonValue, kChangesSectionCount> m_changes;
  bool m_assembled = false;
};
