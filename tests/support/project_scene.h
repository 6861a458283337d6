#pragma once
// A small scene for the project file's scene-change sections, on a hub
// context without devices: a group of the scene file with two instanced
// objects under it, two more at the top. `edit` adds what a user would: a
// light under the group, a plain node, a clone, moves, pivots, visibility
// and a deletion, with the tables the application would hand the writer.
// `replay` runs the reader's sections on a fresh scene as the application
// does and answers what each section yielded.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/project/config_load_impl.h"
#include "app/project/config_save_impl.h"
#include "app/project/scene_changes.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/json_file.h"
#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/property_descriptions_manager.h"
// The scene's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace testsupport {

class ProjectScene {
 public:
  ProjectScene() : scene(std::make_unique<zvdx::Scene>(&hub())) {
    scene->createMainTLAS();
    m_blas = scene->tlas->createBLAS("mesh");
    group = add("Group", zvdx::kInvalidMovableUID, false);
    a = add("A", group, true);
    b = add("B", group, true);
    c = add("C", zvdx::kInvalidMovableUID, true);
    d = add("D", zvdx::kInvalidMovableUID, true);
  }

  // Objects of the scene files that share a path with others: a second "C"
  // at the top, and one named "Group/A" there beside the group's "A".
  void addTwins() {
    twinC = add("C", zvdx::kInvalidMovableUID, true);
    slashA = add("Group/A", zvdx::kInvalidMovableUID, true);
  }

  // The user's changes and the tables the application would collect.
  void edit() {
    lamp = static_cast<zvdx::MovableObject*>(
               scene->createExtensionObject(zvdx::kObjectLight, "Lamp", {group, false, false, false}))
               ->id;
    helper = scene->addExtensionObjectNode("Helper", {});
    ZUtils::Table<zvdx::TransformTree::ClonePair, 100> pairs;
    clone = scene->objects.cloneObject(a, group, true, *scene->tlas, pairs);
    const ZUtils::Transform moved(ZUtils::Matrix({0, 1, 0}, {-1, 0, 0}, {0, 0, 2}), {1, 2, 3});
    for (zvdx::MovableUID id : {b, lamp, helper, clone}) {
      replace(id, moved);
      changes.transforms.push_back({{}, id, scene->objects.getTransform(id)});
    }
    for (zvdx::MovableUID id : {c, clone}) {
      scene->objects.setPivotRaw(id, {0.5f, -1, 2});
      changes.pivots.push_back({{}, id, scene->objects.getPivot(id)});
    }
    for (zvdx::MovableUID id : {a, lamp}) changes.visibility.push_back({{}, id, false});
    ZUtils::Table<zvdx::MovableUID, 100> deleted;
    scene->deleteObjects(d, true, deleted);
    changes.deleted.push_back({"D", d});
    ImportedScene file;
    file.fileName = "extra.zvscene";
    file.placement.offset = {4, 5, 6};
    file.partsFlags = 15;
    file.rootName = "Extra";
    ImportedScene package;
    package.fileName = "pkg-1:2";
    package.quasel = package.quaselTriplanar = true;
    imports = {file, package};
  }

  // The project of the edited scene as a file's text.
  std::string save(const std::string& path) {
    ConfigSaveImpl saver(nullptr);
    saver.setScene(scene.get());
    saver.addImports(imports);
    saver.addNewObjects();
    saver.addSceneGraph();
    saver.addTransformsAndPivots(changes.transforms, changes.pivots);
    saver.addVisibility(changes.visibility);
    saver.addDeleted(changes.deleted);
    ZUtils::ErrorCode error;
    saver.saveToFile(error, path.c_str());
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }

  // What the reader's sections gave.
  struct Replayed {
    std::vector<ImportedScene> imports;
    std::vector<zvdx::MovableUID> created;
    // The file's "id" of a new object and the object made for it.
    std::vector<std::pair<int, zvdx::MovableUID>> newObjectIds;
    SceneChangeTables changes;
    int appLinks = 0;  // kind-0 connections among movable nodes after the graph
  };
  // The sections of a parsed document in the replay's order on this
  // (unedited) scene, and the tables applied to it.
  Replayed replay(rapidjson::Document&& document) {
    Replayed r;
    ConfigLoadImpl loader(nullptr);
    loader.setScene(scene.get());
    loader.document() = std::move(document);
    loader.loadImports(r.imports);
    loader.loadNewObjects(r.created);
    for (auto it = loader.newObjectIds.begin(); it != loader.newObjectIds.end(); ++it)
      r.newObjectIds.emplace_back(it.key(), it.value());
    loader.loadSceneGraph();
    loader.loadTransformsAndPivots(r.changes.transforms, r.changes.pivots);
    loader.loadVisibility(r.changes.visibility);
    loader.loadDeleted(r.changes.deleted);
    scene->graph.forEachConnection([&](const zvdx::Graph::Connection& c) {
      r.appLinks += c.kind() == 0 && c.sourceType() == zvdx::Graph::kObjectNode &&
                    c.targetType() == zvdx::Graph::kObjectNode;
    });
    ZUtils::Table<zvdx::MovableUID, 100> one;
    one.setCount(1);
    for (const ModifiedTransform& t : r.changes.transforms) {
      one[0] = t.objectId;
      scene->replaceTransformation(&one, t.transform, true);
    }
    for (const ModifiedPivot& p : r.changes.pivots) scene->objects.setPivotRaw(p.objectId, p.pivot);
    for (const ModifiedVisibility& v : r.changes.visibility) {
      one[0] = v.objectId;
      scene->setObjectsVisibility(&one, v.visible);
    }
    for (const DeletedObject& gone : r.changes.deleted) {
      ZUtils::Table<zvdx::MovableUID, 100> deleted;
      scene->deleteObjects(gone.objectId, true, deleted);
    }
    return r;
  }

  std::unique_ptr<zvdx::Scene> scene;
  zvdx::MovableUID group, a, b, c, d;
  zvdx::MovableUID lamp = -1, helper = -1, clone = -1;
  zvdx::MovableUID twinC = -1, slashA = -1;
  SceneChangeTables changes;
  std::vector<ImportedScene> imports;

 private:
  // One hub context with the light, scatter, fur and multimatte descriptions
  // for every scene.
  static zvdx::HubContext& hub() {
    static zvdx::PropertyDescriptionsManager descriptions;
    static zvdx::HubContext* made = [] {
      zvdx::Scene::createLightPropertyDescs(descriptions);
      zvdx::Scene::createMorvaScatterPropertyDescs(descriptions);
      zvdx::Scene::createZorvFurPropertyDescs(descriptions);
      zvdx::Scene::createMultiMattePropertyDescs(descriptions);
      auto* h = new zvdx::HubContext;
      h->propertyDescriptions = &descriptions;
      return h;
    }();
    return *made;
  }
  zvdx::MovableUID add(const char* name, zvdx::MovableUID parent, bool instanced) {
    const ZUtils::Transform t;
    const int32_t instance = instanced ? scene->tlas->addInstance(m_blas, &t, 0) : -1;
    return scene->objects.addObject(t, {}, name, name, parent, false, instance, 1);
  }
  void replace(zvdx::MovableUID id, const ZUtils::Transform& world) {
    ZUtils::Table<zvdx::MovableUID, 100> one;
    one.append(id);
    scene->replaceTransformation(&one, world, true);
  }

  zvdx::BLASWrapper* m_blas = nullptr;
};

// A fuzz input of at most 64 KB parsed as a project document, with the log
// silenced; false for anything else.
inline bool parseFuzzProject(const uint8_t* data, size_t size, rapidjson::Document& document) {
  if (size > (1 << 16)) return false;
  zvdx::logHandler = {[](void*, const char*, int, int) {}, nullptr};
  const std::string text(reinterpret_cast<const char*>(data), size);
  return zvdx::parseRapidJSONDoc(document, text.c_str());
}

}  // namespace testsupport
