// libFuzzer target: the project file's scene-change sections ("imports",
// "new_objects", "scene_graph", "transforms", "pivots", "visibility",
// "deleted") over arbitrary JSON on a small scene, some of whose objects
// share a path, replayed as the application replays them. Whatever the
// document: every object made is live and one of the application's, every
// table names objects of the scene, each object keeps at most one parent
// link and the walk from the root meets each object once; the import
// records and the moves of live objects, written by the writer, read back
// the same bit for bit, and every live object the file names comes back as
// that object; the objects made, written and replayed on another scene,
// come back as the kind and properties of the object each saved id names.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/fuzz_expect.h"
#include "support/fuzz_scratch.h"
#include "support/graph_value_callbacks.h"
#include "support/project_scene.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/device/log_handler.h"

namespace {

using fuzzsupport::expect;

const std::string& scratchFile() {
  static const std::string path = fuzzsupport::scratchFile("fuzz_project_scene_changes_", "round_trip.solvane");
  return path;
}

bool sameText(const ZUtils::CharString& a, const ZUtils::CharString& b) {
  return std::strcmp(a.ptr() ? a.ptr() : "", b.ptr() ? b.ptr() : "") == 0;
}

bool sameRecord(const ImportedScene& a, const ImportedScene& b) {
  return sameText(a.fileName, b.fileName) &&
         std::memcmp(&a.placement, &b.placement, sizeof a.placement) == 0 && a.quasel == b.quasel &&
         (!a.quasel || a.quaselTriplanar == b.quaselTriplanar) && a.loopAnimation == b.loopAnimation &&
         a.partsFlags == b.partsFlags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rapidjson::Document document;
  if (!testsupport::parseFuzzProject(data, size, document)) return 0;

  testsupport::ProjectScene small;
  small.addTwins();
  zvdx::Scene& scene = *small.scene;
  const testsupport::ProjectScene::Replayed r = small.replay(std::move(document));
  const zvdx::MovableUID records = scene.objects.recordCount();

  for (size_t i = 0; i < r.created.size(); ++i) {
    const zvdx::MovableUID id = r.created[i];
    expect(id >= 0 && id < records, "a made object has a record");
    expect(scene.graph.isConnected({zvdx::Graph::kObjectNode, id}, {zvdx::Graph::kNewObjectsNode, 0}) ||
               scene.objects.isDeleted(id),
           "a made object is one of the application's");
    for (size_t j = 0; j < i; ++j) expect(r.created[j] != id, "each entry makes its own object");
  }
  auto named = [&](zvdx::MovableUID id) { return id >= 0 && id < records; };
  for (const auto& t : r.changes.transforms) expect(named(t.objectId), "a move names an object");
  for (const auto& p : r.changes.pivots) expect(named(p.objectId), "a pivot names an object");
  for (const auto& v : r.changes.visibility) expect(named(v.objectId), "a visibility entry names an object");
  for (const auto& d : r.changes.deleted) expect(named(d.objectId), "a deletion names an object");
  for (const ImportedScene& i : r.imports) expect(!i.fileName.isEmpty(), "an import has its file");

  std::vector<int> visits(size_t(records), 0);
  std::function<void(zvdx::MovableUID)> walk = [&](zvdx::MovableUID id) {
    ZUtils::Table<zvdx::MovableUID, 100> children;
    scene.objects.getChildren(id, children, zvdx::kInvalidMovableUID);
    for (zvdx::MovableUID child : children) {
      expect(child >= 0 && child < records, "a child has a record");
      expect(++visits[size_t(child)] == 1, "the walk from the root meets each object once");
      walk(child);
    }
  };
  walk(zvdx::kInvalidMovableUID);
  for (zvdx::MovableUID id = 0; id < records; ++id)
    if (scene.objects.isLiveObject(id))
      expect(testsupport::parentLinkCount(scene.graph, id) <= 1, "one parent link at most");

  // What was read, written again and read back on the same scene, and a
  // reference to every live object.
  std::vector<ModifiedTransform> moves;
  for (const ModifiedTransform& t : r.changes.transforms)
    if (scene.objects.isLiveObject(t.objectId)) moves.push_back(t);
  std::vector<ModifiedVisibility> everyObject;
  for (zvdx::MovableUID id = 0; id < records; ++id)
    if (scene.objects.isLiveObject(id)) everyObject.push_back({{}, id, true});
  {
    ConfigSaveImpl saver(nullptr);
    saver.setScene(&scene);
    saver.addImports(r.imports);
    saver.addTransformsAndPivots(moves, {});
    saver.addVisibility(everyObject);
    ZUtils::ErrorCode error;
    saver.saveToFile(error, scratchFile().c_str());
    expect(error.isEmpty(), "the sections read save again");
  }
  ConfigLoadImpl again(nullptr);
  again.setScene(&scene);
  ZUtils::ErrorCode error;
  expect(again.loadFile(error, scratchFile().c_str()).isEmpty(), "the saved sections read again");
  for (zvdx::MovableUID id : r.created) again.newObjectIds.findOrInsert(id, id);
  std::vector<ImportedScene> imports;
  again.loadImports(imports);
  expect(imports.size() == r.imports.size(), "every import reads back");
  for (size_t i = 0; i < imports.size(); ++i) {
    expect(sameRecord(imports[i], r.imports[i]), "an import reads back the same");
    expect(imports[i].savedSceneIndex == int(i), "an import reads back at its place");
  }
  std::vector<ModifiedTransform> movesBack;
  std::vector<ModifiedPivot> unused;
  again.loadTransformsAndPivots(movesBack, unused);
  expect(movesBack.size() == moves.size(), "every move of a live object reads back");
  for (size_t i = 0; i < moves.size(); ++i)
    expect(movesBack[i].objectId == moves[i].objectId &&
               std::memcmp(&movesBack[i].transform, &moves[i].transform, sizeof moves[i].transform) == 0,
           "a move reads back the same");
  std::vector<ModifiedVisibility> found;
  again.loadVisibility(found);
  expect(found.size() == everyObject.size(), "every live object the file names is found");
  for (size_t i = 0; i < found.size() && i < everyObject.size(); ++i)
    expect(found[i].objectId == everyObject[i].objectId, "an object the file names comes back as itself");

  // The made objects' properties, written and read onto another scene,
  // come back the same.
  {
    ConfigSaveImpl saver(nullptr);
    saver.setScene(&scene);
    saver.addNewObjects();
    saver.addSceneGraph();
    ZUtils::ErrorCode saveError;
    saver.saveToFile(saveError, scratchFile().c_str());
    expect(saveError.isEmpty(), "the new objects save again");
  }
  std::string text;
  if (FILE* f = std::fopen(scratchFile().c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
  }
  rapidjson::Document written;
  expect(zvdx::parseRapidJSONDoc(written, text.c_str()), "the new objects read again");
  testsupport::ProjectScene other;
  other.addTwins();
  const testsupport::ProjectScene::Replayed back = other.replay(std::move(written));
  // The file names an object made in the application by its id: the one it
  // had on the scene that saved it.
  for (const auto& [source, id] : back.newObjectIds) {
    const zvdx::MovableObject* copy = other.scene->objects.getMovableObject(id);
    if (!copy || copy->properties.count() == 0) continue;
    const zvdx::MovableObject* original = scene.objects.getMovableObject(source);
    expect(original && original->kind == copy->kind, "a saved object comes back as its kind");
    if (!original || original->properties.count() != copy->properties.count()) continue;
    for (int32_t i = 0; i < copy->properties.count(); ++i) {
      const zvdx::Property* p = copy->properties[i];
      if (p->desc->flags & (zvdx::PropertyDesc::ReadOnly | zvdx::PropertyDesc::NotSerialized)) continue;
      expect(p->value == original->properties[i]->value, "a saved object's properties read back the same");
    }
  }
  return 0;
}
