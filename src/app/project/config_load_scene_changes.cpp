// The reader's sections of the scene's structure: appended scenes, objects
// made in the application and the graph that links them, moves, pivots,
// visibility and deletions, and the object references they all use.
#include <rapidjson/document.h>

#include <cstring>
#include <string>
#include <utility>

#include "app/project/config_load_impl.h"
#include "app/project/json_members.h"
#include "app/project/scene_changes.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/movable_object.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// Exact names only; anything else is no kind the scene makes.
int32_t objectTypeFromName(const ZUtils::CharString& name) {
  const char* text = name.ptr() ? name.ptr() : "";
  for (const auto& [type, typeName] : {std::pair{zvdx::kObjectLight, "Light"},
                                       {zvdx::kObjectScatter, "Scatter"},
                                       {zvdx::kObjectFur, "Fur"},
                                       {zvdx::kObjectMultiMatte, "MultiMatte"}})
    if (std::strcmp(text, typeName) == 0) return type;
  return 0;
}

// A path reference: "scene_name" and, when the writer had to tell objects
// of that path apart, the place among them; place -1 for a place member
// that is no number of zero or more.
struct PathReference {
  ZUtils::CharString path;
  int place = 0;
  bool placed = false;
};

bool readPathReference(const zvdx::JsonValue& value, PathReference& r) {
  if (!readJsonString(value, "scene_name", r.path) || r.path.isEmpty()) return false;
  if (value.IsObject() && value.HasMember(kScenePathPlaceMember)) {
    r.placed = true;
    if (!readJsonInt(value, kScenePathPlaceMember, r.place) || r.place < 0) r.place = -1;
  }
  return true;
}

// The object at its place among the scene files' objects of the path. A
// reference without a place that none of them has takes the path index's
// object, as files of older versions were read.
zvdx::MovableUID resolvePath(const zvdx::TransformTree& objects, const PathReference& r) {
  bool known = false;
  const zvdx::MovableUID id = objects.findObjectByPathPlace(r.path, r.place, &known);
  return id >= 0 || known || r.placed ? id : objects.findObjectByPath(r.path);
}

}  // namespace

const zvdx::JsonValue* ConfigLoadImpl::changesArray(const zvdx::JsonValue& document, const char* name) {
  if (!document.IsObject()) return nullptr;
  const auto changes = document.FindMember("changes");
  if (changes == document.MemberEnd() || !changes->value.IsObject()) return nullptr;
  const auto member = changes->value.FindMember(name);
  if (member == changes->value.MemberEnd() || !member->value.IsArray()) return nullptr;
  return &member->value;
}

// Saved movable nodes back to current objects: a path (the empty one is the
// scene root; an object of a path and a place) through the tree, else a new
// object saved by name; an id value through the ids of the new objects made
// for this load.
class LoadNodeCallbackImpl : public zvdx::Graph::LoadNodeCallback {
 public:
  LoadNodeCallbackImpl(const zvdx::Scene& scene, const ZUtils::HashMap<int, int>& newObjectIds,
                       const ZUtils::StringHashMap<int>& newObjectNames)
      : m_scene(scene), m_ids(newObjectIds), m_names(newObjectNames) {}
  zvdx::Graph::NodeRef loadNode(const zvdx::JsonValue& saved, int32_t nodeType, int32_t savedId) override {
    if (nodeType != zvdx::Graph::kObjectNode) return {};
    PathReference reference;
    if (saved.IsObject() && readPathReference(saved, reference)) {
      const zvdx::MovableUID id = resolvePath(m_scene.objects, reference);
      return id >= 0 ? zvdx::Graph::NodeRef{nodeType, id} : zvdx::Graph::NodeRef{};
    }
    if (!saved.IsString()) {
      const auto it = m_ids.find(savedId);
      return it == m_ids.end() ? zvdx::Graph::NodeRef{} : zvdx::Graph::NodeRef{nodeType, it.value()};
    }
    reference.path = ZUtils::CharString(saved.GetString(), int(saved.GetStringLength()));
    if (reference.path.isEmpty()) return {nodeType, zvdx::kInvalidMovableUID};
    const zvdx::MovableUID id = resolvePath(m_scene.objects, reference);
    if (id >= 0) return {nodeType, id};
    const auto named = m_names.find(reference.path.ptr());
    return named == m_names.end() ? zvdx::Graph::NodeRef{} : zvdx::Graph::NodeRef{nodeType, named.value()};
  }

 private:
  const zvdx::Scene& m_scene;
  const ZUtils::HashMap<int, int>& m_ids;
  const ZUtils::StringHashMap<int>& m_names;
};

zvdx::Scene* ConfigLoadImpl::scene() const { return m_scene ? m_scene : m_core ? m_core->scene : nullptr; }

bool ConfigLoadImpl::findObject(const zvdx::JsonValue& value, zvdx::MovableUID& id) {
  id = zvdx::kInvalidMovableUID;
  const zvdx::Scene* scene = this->scene();
  PathReference reference;
  int saved = 0;
  if (readPathReference(value, reference)) {
    if (scene) id = resolvePath(scene->objects, reference);
    const ZUtils::CharString missing =
        reference.placed ? reference.path + ZUtils::CharString("#") + ZUtils::CharString(std::to_string(reference.place).c_str())
                         : reference.path;
    if (id < 0 && !missingNames.contains(missing)) {
      if (reference.placed)
        logWarning("File load: Could not find object with name '%s' (place %d of that path). Some changes will "
                   "not be applied !",
                   reference.path.ptr(), reference.place);
      else
        logWarning("File load: Could not find object with name '%s'. Some changes will not be applied !",
                   reference.path.ptr());
      missingNames.insert(missing);
    }
  } else if (readJsonInt(value, "object", saved)) {
    const auto it = newObjectIds.find(saved);
    if (it != newObjectIds.end()) {
      id = it.value();
    } else if (!missingIds.contains(saved)) {
      logWarning("File load: Could not find object with ID '%d'. Some changes will not be applied !", saved);
      missingIds.insert(saved);
    }
  }
  return id >= 0;
}

void ConfigLoadImpl::loadImports(std::vector<ImportedScene>& imports) {
  const zvdx::JsonValue* array = changesArray(m_document, "imports");
  if (!array) return;
  for (const zvdx::JsonValue& e : array->GetArray()) {
    ImportedScene r;
    if (!readJsonString(e, "filename", r.fileName) || r.fileName.isEmpty()) continue;
    readJsonInt(e, "scene_idx", r.savedSceneIndex);
    readJsonString(e, "root", r.rootName);
    float placement[12];
    if (readJsonTransform(e, "transform", placement)) r.placement = transformFromFloats(placement);
    readJsonBool(e, "quasel", r.quasel);
    readJsonBool(e, "quasel_triplanar", r.quaselTriplanar);
    if (!readJsonBool(e, "loop_animation", r.loopAnimation))
      r.loopAnimation = importLoopsByDefault(r.fileName.ptr());
    readJsonInt(e, "parts_flags", r.partsFlags);
    imports.push_back(std::move(r));
  }
}

void ConfigLoadImpl::loadNewObjects(std::vector<zvdx::MovableUID>& created) {
  zvdx::JsonValue list = getJsonMember(m_document, "new_objects");
  if (!list.IsArray()) return;
  newObjectIds.clear();
  newObjectNames.clear();
  zvdx::Scene* scene = this->scene();
  if (!scene) return;
  // Unlinked: the saved parent links come back with the graph, and a name
  // is unique among no siblings, so it comes back as it was saved.
  const zvdx::ExtensionObjectSpec options{zvdx::TransformTree::kNotLinked, false, false, true};
  for (zvdx::JsonValue& e : list.GetArray()) {
    ZUtils::CharString type, name;
    const bool typed = !e.IsNull() && readJsonString(e, "type", type) && !type.isEmpty();
    if (e.IsNull() || !readJsonString(e, "name", name) || name.isEmpty()) {
      logError("File load: Missing name for new object !");
      continue;
    }
    zvdx::MovableUID id = zvdx::kInvalidMovableUID;
    zvdx::MovableObject* object = nullptr;
    if (!typed) {
      id = scene->addExtensionObjectNode(name, options);
    } else if (const int32_t kind = objectTypeFromName(type)) {
      object = static_cast<zvdx::MovableObject*>(scene->createExtensionObject(kind, name, options));
      if (object) id = object->id;
    }
    if (id < 0) {
      logError("File load: Failed to create object '%s' with type '%s' !", name.ptr(),
               type.ptr() ? type.ptr() : "");
      continue;
    }
    created.push_back(id);
    int saved = -1;
    if (readJsonInt(e, "id", saved) && saved >= 0)
      newObjectIds.findOrInsert(saved, id);
    else
      newObjectNames.findOrInsert(name.ptr(), id);
    if (object && object->properties.count() > 0) {
      const zvdx::JsonValue properties = getJsonMember(e, "properties");
      if (!properties.IsNull()) object->properties.readJSON(properties);
      object->afterLoad();
    }
  }
}

void ConfigLoadImpl::loadSceneGraph() {
  zvdx::JsonValue saved = getJsonMember(m_document, "scene_graph");
  zvdx::Scene* scene = this->scene();
  if (!scene) return;
  // Without the section, the new objects (made unlinked) still need a parent:
  // the fix-up below puts them under the scene root.
  if (!saved.IsObject() && newObjectIds.count() == 0 && newObjectNames.count() == 0) return;
  ZUtils::ErrorCode error;
  if (saved.IsObject()) {
    LoadNodeCallbackImpl callback(*scene, newObjectIds, newObjectNames);
    error = scene->graph.loadFromJSONValue(saved, callback);
  }
  // Whatever the graph kept, the tree gets one parent per object and no cycle.
  zvdx::TLASWrapper* tlas = scene->tlas ? scene->tlas.get() : scene->createMainTLAS();
  scene->objects.fixUpAfterLoad(*tlas);
  if (scene->lightsDirty) scene->gatherLightGroupData();
  if (!error.isEmpty()) logError("%s", error.toString().ptr());
}

void ConfigLoadImpl::loadTransformsAndPivots(std::vector<ModifiedTransform>& transforms,
                                             std::vector<ModifiedPivot>& pivots) {
  if (const zvdx::JsonValue* array = changesArray(m_document, "transforms")) {
    transforms.reserve(transforms.size() + array->Size());
    for (const zvdx::JsonValue& e : array->GetArray()) {
      zvdx::MovableUID id;
      const bool found = findObject(e, id);
      float values[12];
      if (readJsonTransform(e, "transform", values) && found)
        transforms.push_back({{}, id, transformFromFloats(values)});
    }
  }
  if (const zvdx::JsonValue* array = changesArray(m_document, "pivots")) {
    for (const zvdx::JsonValue& e : array->GetArray()) {
      zvdx::MovableUID id;
      const bool found = findObject(e, id);
      ZUtils::Vector pivot;
      if (readJsonVector(e, "pivot", pivot) && found) pivots.push_back({{}, id, pivot});
    }
  }
}

void ConfigLoadImpl::loadVisibility(std::vector<ModifiedVisibility>& visibility) {
  const zvdx::JsonValue* array = changesArray(m_document, "visibility");
  if (!array) return;
  visibility.reserve(visibility.size() + array->Size());
  for (const zvdx::JsonValue& e : array->GetArray()) {
    zvdx::MovableUID id;
    const bool found = findObject(e, id);
    bool visible = true;
    if (!e.IsNull() && readJsonBool(e, "visible", visible) && found) visibility.push_back({{}, id, visible});
  }
}

void ConfigLoadImpl::loadDeleted(std::vector<DeletedObject>& deleted) {
  const zvdx::JsonValue* array = changesArray(m_document, "deleted");
  if (!array) return;
  for (const zvdx::JsonValue& e : array->GetArray()) {
    zvdx::MovableUID id;
    if (findObject(e, id)) deleted.push_back({{}, id});
  }
}
