// The writer's sections of the scene's structure: appended scenes, objects
// made in the application and the graph that links them, moves, pivots,
// visibility and deletions, and the object reference they all use.
#include <rapidjson/document.h>

#include "app/project/config_save_impl.h"
#include "app/project/scene_changes.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/options/movable_object.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace {

// Being new is a link in the graph, not a mark on the object. saveNode and addObjectRef both ask
// here, so they agree on which objects go by id and which by path.
bool isNewObject(const zvdx::Graph& graph, zvdx::MovableUID id) {
  return graph.isConnected({zvdx::Graph::kObjectNode, id}, {zvdx::Graph::kNewObjectsNode, 0});
}

// These names are written to the file as the type of a new object, so changing one changes the
// file format. Kinds without a case are written as "Unknown".
const char* objectTypeName(int32_t type) {
  switch (type) {
    case zvdx::kObjectLight:
      return "Light";
    case zvdx::kObjectScatter:
      return "Scatter";
    case zvdx::kObjectFur:
      return "Fur";
    case zvdx::kObjectMultiMatte:
      return "MultiMatte";
    default:
      return "Unknown";
  }
}

}  // namespace

// A section stays null until its first member, which is how assemble knows it was not written.
// Later calls add to the same object, so "transforms" and "pivots" can share one section. The
// value is moved in and is null afterwards; it need not be an array, as addSceneGraph passes an
// object.
void ConfigSaveImpl::addArray(JsonWorkingObject section, const char* name, zvdx::JsonValue& array) {
  if (!section.value.IsObject()) section.value.SetObject();
  section.value.AddMember(zvdx::JsonValue(name, section.allocator), array, section.allocator);
}

// Movable nodes by their full paths; those of objects made in the
// application by their ids, which the graph format keeps beside the value.
class SaveNodeCallbackImpl : public zvdx::Graph::SaveNodeCallback {
 public:
  explicit SaveNodeCallbackImpl(zvdx::Scene& scene) : m_scene(scene) {}
  // Returns false, with `out` untouched, for nodes that are not movable objects. Otherwise the
  // JSON type of `out` tells the cases apart: a number for a new object, a string for a path that
  // needs no place, an object for a path with its place.
  bool saveNode(zvdx::JsonValue& out, zvdx::JsonAllocator& allocator, int32_t nodeType,
                int32_t nodeId) override {
    if (nodeType != zvdx::Graph::kObjectNode) return false;
    if (isNewObject(m_scene.graph, nodeId)) {
      out.SetInt(-1);
      return true;
    }
    // The path is a local string, so the value copies its characters through the allocator. A null
    // pointer becomes an empty string of length 0.
    const ZUtils::CharString path = m_scene.objects.getFullPath(nodeId);
    zvdx::JsonValue text(path.ptr() ? path.ptr() : "", rapidjson::SizeType(path.ptr() ? path.length() : 0),
                         allocator);
    // A path other objects share too goes with the object's place among them.
    if (const int32_t place = m_scene.objects.pathPlace(nodeId)) {
      // Place 0 means that the path alone is enough. With path "a/b", place 0 gives "a/b", while
      // place 2 gives an object with "scene_name" "a/b" and the place 2.
      out.SetObject();
      out.AddMember("scene_name", text, allocator);
      // StringRef stores only the pointer, so the name constant has to outlive the document.
      out.AddMember(rapidjson::StringRef(kScenePathPlaceMember), place, allocator);
    } else {
      out = text;
    }
    return true;
  }

 private:
  zvdx::Scene& m_scene;
};

// A scene given through setScene wins over the core's. With neither the result is null, which the
// sections check before they use it.
zvdx::Scene* ConfigSaveImpl::scene() const { return m_scene ? m_scene : m_core ? m_core->scene : nullptr; }

// Adds its members straight into `object`, beside whatever the caller writes there. Without a
// scene, or with an empty path, it adds nothing and the caller's entry goes on without a
// reference.
void ConfigSaveImpl::addObjectRef(JsonWorkingObject object, zvdx::MovableUID id) {
  zvdx::Scene* scene = this->scene();
  if (!scene) return;
  // Tested before the path, so a new object goes by its id even when it has a path as well.
  if (isNewObject(scene->graph, id)) {
    addJsonInt(object, "object", id);
    return;
  }
  const ZUtils::CharString path = scene->objects.getFullPath(id);
  if (path.isEmpty()) return;
  addJsonString(object, "scene_name", path);
  if (const int32_t place = scene->objects.pathPlace(id)) addJsonInt(object, kScenePathPlaceMember, place);
}

void ConfigSaveImpl::addObjectIdRef(JsonWorkingObject object, zvdx::MovableUID id) {
  // Filled before it is added, because AddMember moves it out; a reference that stayed empty is
  // written as {}.
  zvdx::JsonValue reference(rapidjson::kObjectType);
  addObjectRef({reference, object.allocator}, id);
  if (!object.value.IsObject()) object.value.SetObject();
  object.value.AddMember("object_id", reference, object.allocator);
}

// Has to run before addMaterials, which looks up sceneIndexMap to name the scene a material came
// from. The index is the position in `imports`, and the first entry of a scene id wins: ids 7, 9,
// 7 give "scene_idx" 0, 1, 2 and the map 7 to 0, 9 to 1.
void ConfigSaveImpl::addImports(const std::vector<ImportedScene>& imports) {
  if (imports.empty()) return;
  const zvdx::Scene* scene = this->scene();
  zvdx::JsonAllocator& a = allocator();
  zvdx::JsonValue array(rapidjson::kArrayType);
  for (size_t i = 0; i < imports.size(); ++i) {
    const ImportedScene& r = imports[i];
    zvdx::JsonValue entry(rapidjson::kObjectType);
    const JsonWorkingObject e{entry, a};
    addJsonInt(e, "scene_idx", int(i));
    addJsonString(e, "filename", r.fileName);
    if (scene) addJsonString(e, "root", scene->objects.getName(r.rootObject));
    addJsonTransform(e, "transform", r.placement);
    addJsonBool(e, "quasel", r.quasel);
    if (r.quasel) addJsonBool(e, "quasel_triplanar", r.quaselTriplanar);
    addJsonBool(e, "loop_animation", r.loopAnimation);
    addJsonInt(e, "parts_flags", r.partsFlags);
    array.PushBack(entry, a);
    // The materials of a scene appended twice refer to its first entry.
    sceneIndexMap.findOrInsert(r.sceneId, int(i));
  }
  addArray(changesSection(kImportsChanges), "imports", array);
}

// Lists the objects linked to the new objects node, leaving out those also linked to the temporary
// one. The array is written even when it is empty or there is no scene.
void ConfigSaveImpl::addNewObjects() {
  zvdx::JsonAllocator& a = allocator();
  zvdx::JsonValue array(rapidjson::kArrayType);
  if (zvdx::Scene* scene = this->scene()) {
    zvdx::Graph& graph = scene->graph;
    zvdx::Graph::ConnectionIterator members(graph, {zvdx::Graph::kNewObjectsNode, 0}, 1);
    while (const zvdx::Graph::Connection* c = members.next()) {
      const zvdx::MovableUID id = c->sourceId();
      // Other node types and negative ids can't stand for an object that the file could name by
      // id.
      if (c->sourceType() != zvdx::Graph::kObjectNode || id < 0) continue;
      if (graph.isConnected({zvdx::Graph::kObjectNode, id}, {zvdx::Graph::kTemporaryObjectsNode, 0}))
        continue;
      const zvdx::MovableObject* object = scene->objects.getMovableObject(id);
      // Connections at "src" mark a clone. It gets only "name" and "id", without type or
      // properties, as does an id whose object is not found.
      const zvdx::Graph::ConnectionList* sources =
          graph.connectionsFrom({zvdx::Graph::kObjectNode, id, "src"});
      // A clone comes back from its source through the graph.
      const bool full = object && !(sources && sources->count() > 0);
      zvdx::JsonValue entry(rapidjson::kObjectType);
      const JsonWorkingObject e{entry, a};
      if (full) addJsonType(e, objectTypeName(object->kind));
      addJsonString(e, "name", scene->objects.getName(id));
      addJsonInt(e, "id", id);
      if (full && object->properties.count() > 0) {
        zvdx::JsonValue properties(rapidjson::kObjectType);
        object->properties.writeJSON(properties, a);
        entry.AddMember("properties", properties, a);
      }
      array.PushBack(entry, a);
    }
  }
  addArray(rootSection(kNewObjectsSection), "new_objects", array);
}

// Writes the links between objects, with saveNode naming each movable node. Without a scene the
// member is still there, as an empty object.
void ConfigSaveImpl::addSceneGraph() {
  zvdx::JsonAllocator& a = allocator();
  zvdx::JsonValue graph(rapidjson::kObjectType);
  if (zvdx::Scene* scene = this->scene()) {
    // Only movable nodes and the connections among them.
    bool excluded[zvdx::Graph::kNodeTypeCount] = {};
    // The links to the new objects node are not lost by this: "new_objects" lists its members.
    for (int32_t type : {zvdx::Graph::kNewObjectsNode, zvdx::Graph::kTemporaryObjectsNode,
                         zvdx::Graph::kLightListNode, zvdx::Graph::kMultiMatteListNode})
      excluded[type] = true;
    SaveNodeCallbackImpl callback(*scene);
    scene->graph.saveToJSONValue(graph, a, callback, excluded);
  }
  addArray(rootSection(kSceneGraphSection), "scene_graph", graph);
}

void ConfigSaveImpl::addTransformsAndPivots(const std::vector<ModifiedTransform>& transforms,
                                            const std::vector<ModifiedPivot>& pivots) {
  zvdx::JsonAllocator& a = allocator();
  // Each list is written only if it has records; with both empty the section stays null and adds
  // nothing to "changes".
  if (!transforms.empty()) {
    zvdx::JsonValue array(rapidjson::kArrayType);
    array.Reserve(rapidjson::SizeType(transforms.size()), a);
    for (const ModifiedTransform& r : transforms) {
      zvdx::JsonValue entry(rapidjson::kObjectType);
      addObjectRef({entry, a}, r.objectId);
      addJsonTransform({entry, a}, "transform", r.transform);
      array.PushBack(entry, a);
    }
    addArray(changesSection(kTransformsChanges), "transforms", array);
  }
  if (!pivots.empty()) {
    zvdx::JsonValue array(rapidjson::kArrayType);
    for (const ModifiedPivot& r : pivots) {
      zvdx::JsonValue entry(rapidjson::kObjectType);
      addObjectRef({entry, a}, r.objectId);
      // The pivot is a plain array of the vector's components, not a transform.
      zvdx::JsonValue pivot(rapidjson::kArrayType);
      pushJsonVector(pivot, r.pivot, a);
      entry.AddMember("pivot", pivot, a);
      array.PushBack(entry, a);
    }
    addArray(changesSection(kTransformsChanges), "pivots", array);
  }
}

void ConfigSaveImpl::addVisibility(const std::vector<ModifiedVisibility>& visibility) {
  // Returning before addArray keeps an empty "visibility" out of the file.
  if (visibility.empty()) return;
  zvdx::JsonAllocator& a = allocator();
  zvdx::JsonValue array(rapidjson::kArrayType);
  array.Reserve(rapidjson::SizeType(visibility.size()), a);
  for (const ModifiedVisibility& r : visibility) {
    zvdx::JsonValue entry(rapidjson::kObjectType);
    addObjectRef({entry, a}, r.objectId);
    // Written for true as well as false, since a record may show an object as well as hide it.
    addJsonBool({entry, a}, "visible", r.visible);
    array.PushBack(entry, a);
  }
  addArray(changesSection(kVisibilityChanges), "visibility", array);
}

void ConfigSaveImpl::addDeleted(const std::vector<DeletedObject>& deleted) {
  if (deleted.empty()) return;
  zvdx::JsonAllocator& a = allocator();
  zvdx::JsonValue array(rapidjson::kArrayType);
  for (const DeletedObject& r : deleted) {
    // An object that took the path since is another of that path, or one
    // made in the application, which the file names by id.
    zvdx::JsonValue entry(rapidjson::kObjectType);
    // The reference is the whole entry: its members stand directly in the array element, not under
    // "object_id".
    addObjectRef({entry, a}, r.objectId);
    array.PushBack(entry, a);
  }
  addArray(changesSection(kDeletedChanges), "deleted", array);
}
