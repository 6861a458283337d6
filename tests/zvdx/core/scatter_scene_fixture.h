#pragma once
// A renderer core with managed textures, shading graphs and materials whose
// descriptions hold the class "Scatter" and whose scatter library is
// started: scene files with scatter plug-ins load into scatter objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scatter/scatter_startup.h"
#include "zvdx/core/managed_scene_fixture.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/transform_tree.h"

namespace zvdx::testing {

class ScatterSceneTest : public ManagedSceneCoreTest {
 protected:
  void SetUp() override {
    ManagedSceneCoreTest::SetUp();
    if (HasFatalFailure()) return;
    Scene::createMorvaScatterPropertyDescs(descriptions);
    Ostrel::Scatter::startup();
    started = true;
  }
  void TearDown() override {
    if (core) core->scene->clear(0);
    ManagedSceneCoreTest::TearDown();
    if (started) Ostrel::Scatter::shutdown();
  }

  MovableUID named(const char* name) {
    for (MovableUID id = 0; id < scene().objects.recordCount(); ++id)
      if (scene().objects.isLiveObject(id) && scene().objects.getName(id).ptr() &&
          std::string(scene().objects.getName(id).ptr()) == name)
        return id;
    return kInvalidMovableUID;
  }
  // The scatter object of the node `name`.
  MorvaScatterEx* scatterOf(const char* name) {
    const MovableUID id = named(name);
    MovableObject* o = id >= 0 ? scene().objects.getMovableObject(id) : nullptr;
    return o && o->kind == kObjectScatter ? static_cast<MorvaScatterEx*>(o) : nullptr;
  }
  // The objects connected into a slot of the node `name`, in connection order.
  std::vector<int32_t> linkedInto(const char* name, const char* slot) {
    std::vector<int32_t> ids;
    Graph::ConnectionIterator walk(scene().graph, {Graph::kObjectNode, named(name), slot}, 1);
    while (const Graph::Connection* c = walk.next()) ids.push_back(c->sourceId());
    return ids;
  }

  bool started = false;
};

}  // namespace zvdx::testing
