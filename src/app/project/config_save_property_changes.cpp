// The writer's sections of changed settings: the lights' and the other
// scene-file objects' saved properties, the table that names every material
// the file refers to, and the material assignments.
#include <rapidjson/document.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/project/config_save_impl.h"
#include "app/project/sub_states_manager.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/movable_object.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// "properties" with the list's saved properties.
void addProperties(JsonWorkingObject entry, const zvdx::PropertyList& properties) {
  zvdx::JsonValue saved(rapidjson::kObjectType);
  properties.writeJSON(saved, entry.allocator);
  entry.value.AddMember("properties", saved, entry.allocator);
}

}  // namespace

int ConfigSaveImpl::addLightChanges() {
  zvdx::Scene* scene = this->scene();
  if (!scene) return 0;
  ZUtils::Table<zvdx::LightEx*, 100> lights;
  scene->collectLights(lights);
  if (lights.count == 0) return 0;
  zvdx::JsonAllocator& a = allocator();
  zvdx::JsonValue array(rapidjson::kArrayType);
  for (zvdx::LightEx* light : lights) {
    const zvdx::PropertyList& properties = light->MovableObject::properties;
    if (!properties.hasChangesToSave()) continue;
    zvdx::JsonValue entry(rapidjson::kObjectType);
    addObjectIdRef({entry, a}, light->id);
    addProperties({entry, a}, properties);
    array.PushBack(entry, a);
  }
  const int written = int(array.Size());
  addArray(changesSection(kLightChanges), "lights", array);
  return written;
}

int ConfigSaveImpl::addObjectChanges(ToviraApp&) { return addObjectChanges(); }

int ConfigSaveImpl::addObjectChanges() {
  zvdx::JsonAllocator& a = allocator();
  zvdx::JsonValue array(rapidjson::kArrayType);
  if (zvdx::Scene* scene = this->scene()) {
    // Depth first from the root, each object before its children.
    const std::function<void(zvdx::MovableUID)> visit = [&](zvdx::MovableUID parent) {
      ZUtils::Table<zvdx::MovableUID, 100> children;
      scene->objects.getChildren(parent, children, zvdx::kInvalidMovableUID);
      for (zvdx::MovableUID id : children) {
        const zvdx::MovableObject* object = scene->objects.getMovableObject(id);
        // Lights have their section, new objects keep theirs in "new_objects".
        if (object && object->kind != zvdx::kObjectLight && object->properties.hasChangesToSave() &&
            !scene->graph.isConnected({zvdx::Graph::kObjectNode, id}, {zvdx::Graph::kNewObjectsNode, 0})) {
          zvdx::JsonValue entry(rapidjson::kObjectType);
          addObjectRef({entry, a}, id);
          addProperties({entry, a}, object->properties);
          array.PushBack(entry, a);
        }
        visit(id);
      }
    };
    visit(zvdx::kInvalidMovableUID);
  }
  const int written = int(array.Size());
  addArray(changesSection(kObjectChanges), "objects", array);
  return written;
}

void ConfigSaveImpl::addMaterials(const TableOfModifiedMaterialAssignment& assignments) {
  zvdx::Scene* scene = this->scene();
  zvdx::MaterialManager* manager = scene ? scene->materialManager : nullptr;
  zvdx::JsonAllocator& a = allocator();
  if (referencedMaterials && manager) {
    std::vector<int32_t> indices;
    for (auto it = referencedMaterials->begin(); it != referencedMaterials->end(); ++it)
      indices.push_back(it.key());
    std::sort(indices.begin(), indices.end());
    zvdx::JsonValue array(rapidjson::kArrayType);
    for (int32_t index : indices) {
      const zvdx::MaterialManager::MaterialEx* m = manager->getMaterial(index);
      if (!m) continue;
      // The scene file the material came from: an appended one by its
      // "imports" entry, the main one as -1, any other by its path.
      int sceneIndex = -1;
      ZUtils::CharString path;
      if (const auto found = sceneIndexMap.find(m->assetIndex); found != sceneIndexMap.end()) {
        sceneIndex = found.value();
      } else {
        bool isMain = false;
        scene->getSceneFilePath(m->assetIndex, path, isMain);
        if (isMain)
          path = ZUtils::CharString();
        else if (path.isEmpty())
          continue;
      }
      zvdx::JsonValue entry(rapidjson::kObjectType);
      const JsonWorkingObject e{entry, a};
      addJsonInt(e, "mtl_index", index);
      if (path.isEmpty())
        addJsonInt(e, "scene_idx", sceneIndex);
      else
        addJsonString(e, "scene_filepath", path);
      if (!m->sceneName.isEmpty()) addJsonString(e, "name", m->sceneName);
      if (!m->pluginName.isEmpty()) addJsonString(e, "internal_name", m->pluginName);
      array.PushBack(entry, a);
    }
    if (!indices.empty()) addArray(changesSection(kMaterialChanges), "material_names", array);
  }
  if (!assignments.records.empty())
    addMaterialAssignments(changesSection(kMaterialChanges), "materials", assignments);
}

void ConfigSaveImpl::addMaterialAssignments(JsonWorkingObject parent, const char* key,
                                            const TableOfModifiedMaterialAssignment& assignments) {
  zvdx::JsonValue array(rapidjson::kArrayType);
  array.Reserve(rapidjson::SizeType(assignments.records.size()), parent.allocator);
  for (const ModifiedMaterialAssignment& r : assignments.records) {
    zvdx::JsonValue entry(rapidjson::kObjectType);
    const JsonWorkingObject e{entry, parent.allocator};
    addObjectRef(e, r.objectId);
    if (r.subtreeMaterial != zvdx::kInvalidMaterialIndex) addJsonInt(e, "mtl_index", r.subtreeMaterial);
    // Also when it equals the subtree's: without it the record reads back
    // with no current material.
    if (r.currentMaterial != zvdx::kInvalidMaterialIndex) addJsonInt(e, "mtl_index_direct", r.currentMaterial);
    array.PushBack(entry, parent.allocator);
  }
  addArray(parent, key, array);
}
