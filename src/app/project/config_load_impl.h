#pragma once
// The project-file reader for one load: the parsed document, its version,
// and the lookup tables the section readers share.
#include <rapidjson/document.h>

#include <cstdint>

#include "app/project/config_load.h"
#include "utils/core/char_string.h"
#include "utils/core/hash_map.h"
#include "utils/core/hash_set.h"
#include "utils/core/string_hash_map.h"
#include "zvdx/options/json_numbers.h"
#include "zvdx/options/property_list.h"

namespace zvdx {
class LightEx;
class Property;
class PropertyList;
class Scene;
class Variant;
}  // namespace zvdx

class QObject;
class SubStatesManager;
struct CameraSettings;

// Reads every option except the environment texture's settings of the
// renderer options, which the scene's environment and the environment
// sub-states of a current file set; it keeps the names of those it refused
// whose value the file would have changed.
class LoadFilterNoEnv : public zvdx::PropertyList::LoadFilter {
 public:
  explicit LoadFilterNoEnv(const zvdx::JsonValue& options) : m_options(options) {}
  bool accept(const zvdx::Property& property) const override;
  mutable std::vector<std::string> refused;

 private:
  const zvdx::JsonValue& m_options;
};

class ConfigLoadImpl : public ConfigLoad {
 public:
  explicit ConfigLoadImpl(zvdx::ToviraCore* core) : m_core(core) {}

  ZUtils::ErrorCode& loadFile(ZUtils::ErrorCode& result, const char* path) override;
  bool isNewerVersion() override;
  void loadUnknownMembers(UnknownProjectMembers& unknown, const zvdx::PropertyList& rendererOptions) override;
  void keepAsLoaded(ProjectAsLoaded& project) override;
  void loadRootFilename(ZUtils::CharString& rootPath, bool& loopAnimation) override;
  void loadCamera(SceneProps& sceneProps, float cameraTransform[12], float& roll) override;
  void loadCameras(QVector<CameraConfig*>& cameraSlots, SceneProps& sceneProps) override;
  void loadCameraGroups(CameraTimelineApplication& app) override;
  std::vector<std::string> loadOptions(zvdx::PropertyList& rendererOptions,
                                       zvdx::PropertyList& postProcessOptions) override;
  void loadAdditionalOptions(SceneProps& sceneProps, AppProps& appProps,
                             AdditionalOptions& additionalOptions) override;
  void loadImports(std::vector<ImportedScene>& imports) override;
  void loadNewObjects(std::vector<zvdx::MovableUID>& created) override;
  void loadSceneGraph() override;
  void loadTransformsAndPivots(std::vector<ModifiedTransform>& transforms,
                               std::vector<ModifiedPivot>& pivots) override;
  void loadVisibility(std::vector<ModifiedVisibility>& visibility) override;
  int loadLightChanges() override;
  int loadObjectChanges() override;
  void loadMaterials(int rootSceneId, const std::vector<ImportedScene>& imports,
                     TableOfModifiedMaterialAssignment& assignments) override;
  void loadDeleted(std::vector<DeletedObject>& deleted) override;
  void loadAnimation(Animation& animation, CameraTimelineApplication& app) override;
  void loadSceneStates(zvdx::PropertyList& postProcessOptions, zvdx::PropertyList& rendererOptions,
                       SceneStatesManager& sceneStates) override;
  void loadRenderTasks(RenderQueueDialog& dialog, const CameraTimelineApplication& app) override;
  // One job object into the row and its record; false when one of the keys
  // every job has is missing or of another type (null counts as present and
  // leaves its field alone).
  static bool loadRenderTask(zvdx::JsonValue& element, const std::shared_ptr<RenderTaskUiData>& row,
                             const CameraTimelineApplication& app);

  // One camera slot object: a new slot under `parent`, its camera block
  // starting from `defaults`.
  CameraConfig* readCameraConfig(zvdx::JsonValue& slot, const CameraSettings& defaults, QObject* parent,
                                 float metersScale);

  // The scene the sections read and change: the core's, or one given
  // without a core (tests and fuzzing).
  void setScene(zvdx::Scene* scene) { m_scene = scene; }
  zvdx::Scene* scene() const;

  // Resolves an object reference into id (-1 first): a non-empty
  // "scene_name" (at its place among the objects of that path) wins over
  // "object"; each missing path or id is reported once per load. True when
  // an object was found.
  bool findObject(const zvdx::JsonValue& value, zvdx::MovableUID& id);

  // One assignment array into table (emptied first); records whose object
  // or both materials are not found are left out.
  void loadMaterialAssignments(TableOfModifiedMaterialAssignment& table, const zvdx::JsonValue& array);
  // The material saved under the integer member key: through the
  // "material_names" read, else for files of version 2 or lower by index
  // among the main scene's materials; kInvalidMaterialIndex for none.
  int32_t findSavedMaterial(const zvdx::JsonValue& element, const char* key);
  // One saved light member: the property it sets and its value; false for
  // a null value, a name that is no property (logged) or a value that does
  // not convert. Files before version 11 count "azimuth" the old way;
  // "latitude" and "longitude" each set one half of "geo_coordinates".
  bool readLightProperty(const char* name, const zvdx::JsonValue& value, const zvdx::PropertyList& properties,
                         zvdx::Property*& property, zvdx::Variant& result);
  // Files of version 10 and lower: the default sun faces its old azimuth,
  // and a sun without a saved date takes the old default date.
  static void fixLegacySunLight(zvdx::Scene* scene, int version, zvdx::LightEx* light);

  // The parts of "scene_states" (`section`). The sub-state arrays register
  // each element's name with the model and record its values in the
  // sub-states manager, entering the objects and the properties they hold
  // into its bookkeeping; elements without a usable name are skipped.
  void loadPropertySubStates(const zvdx::JsonValue& section, SceneStatesManager& model,
                             const zvdx::PropertyList& properties, int kind, const char* member);
  void loadLightSubStates(const zvdx::JsonValue& section, SceneStatesManager& model);
  // One light sub-state's "properties" entries, each against its light's list.
  void readLightSubStateEntries(const ZUtils::CharString& name, const zvdx::JsonValue& entries,
                                SceneStatesManager& model);
  // Without the array: "ORIGINAL SCENE" captured from the current settings.
  void loadEnvironmentSubStates(const zvdx::JsonValue& section, SceneStatesManager& model,
                                const zvdx::PropertyList& rendererOptions);
  // An element's "sun" values, recorded for the scene's current sun.
  void loadSunSubState(const zvdx::JsonValue& element, const ZUtils::CharString& name,
                       SceneStatesManager& model);
  void loadMaterialSubStates(const zvdx::JsonValue& section, SceneStatesManager& model);
  void loadObjectTransformSubStates(const zvdx::JsonValue& section, SceneStatesManager& model);
  void loadObjectVisibilitySubStates(const zvdx::JsonValue& section, SceneStatesManager& model);
  void loadObjectPivotSubStates(const zvdx::JsonValue& section, SceneStatesManager& model);
  // A "properties" object read against the list into the named map of the
  // kind; null members are skipped, unknown names logged.
  void readSubStateProperties(const zvdx::JsonValue& properties, const zvdx::PropertyList& list,
                              SubStatesManager& subStates, const ZUtils::CharString& name, int kind);
  void loadSceneStateList(const zvdx::JsonValue& section, SceneStatesManager& model);
  void loadSceneStatesCommon(const zvdx::JsonValue& section, SceneStatesManager& model);
  // Files of version 8 and lower exchange "DEFAULT" and "ORIGINAL SCENE".
  void fixLegacyStateName(ZUtils::CharString& name) const;
  // A member name as C text; one with an embedded NUL names nothing.
  static const char* memberName(const zvdx::JsonValue& name);

  // The file's version: 0 until loadFile finds "version".
  int version() const { return m_version; }
  rapidjson::Document& document() { return m_document; }

  // Saved "mtl_index" -> index of the material found for it.
  ZUtils::HashMap<int32_t, int32_t> savedMaterials{10, 0.8f, 0.25f};
  // Saved "id" of a new object -> the id of the object made for it.
  ZUtils::HashMap<int, int> newObjectIds{10, 0.8f, 0.25f};
  // Name of a new object saved without "id" -> the id of the object made for it.
  ZUtils::StringHashMap<int> newObjectNames{10, 0.8f, 0.25f};
  // Object paths and saved ids already reported as not found.
  ZUtils::HashSet<ZUtils::CharString> missingNames{10, 0.8f, 0.25f};
  ZUtils::HashSet<zvdx::MovableUID> missingIds{10, 0.8f, 0.25f};

 protected:
  zvdx::ToviraCore* m_core;
  zvdx::Scene* m_scene = nullptr;

  // The array member of the document's "changes", or null.
  static const zvdx::JsonValue* changesArray(const zvdx::JsonValue& document, const char* name);

 private:
  rapidjson::Document m_document;
  int m_version = 0;
  int m_rootSceneId = -1;  // of the main scene file, while materials are read
};
