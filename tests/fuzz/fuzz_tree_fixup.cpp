// libFuzzer target: the transform tree's repair of a restored project graph.
// A fixed tree (objects of the scene file under the root and under each
// other, application objects not linked yet, a deleted record) gets the
// connections of a graph value read from the bytes, then fixUpAfterLoad.
// Whatever the graph, afterwards every live object has at most one parent
// link (every application object exactly one, and it names the parent
// field), no object is its own ancestor, the walks from the root and from
// every object visit each object at most once, and every full path is there.
#include <rapidjson/document.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "support/fuzz_expect.h"
#include "support/graph_value_callbacks.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/transform_tree.h"

namespace {

using fuzzsupport::expect;

constexpr int kSceneObjects = 4;
constexpr int kNewObjects = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  rapidjson::Document d;
  const std::string json(reinterpret_cast<const char*>(data), size);
  d.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
  if (d.HasParseError()) return 0;
  zvdx::logHandler = {[](void*, const char*, int, int) {}, nullptr};

  zvdx::Graph graph;
  zvdx::TransformTree tree(nullptr, graph, nullptr);
  ZUtils::Table<zvdx::Device*, 100> devices;
  devices.append(nullptr);
  zvdx::TLASWrapper tlas(devices, "Main TLAS", nullptr, nullptr, nullptr);
  zvdx::BLASWrapper* blas = tlas.createBLAS("mesh");
  ZUtils::Transform moved;
  moved.offset = ZUtils::Vector(1, 2, 3);
  // Scene objects: 0 and 3 at the top, 1 under 0, 2 under 1.
  const zvdx::MovableUID parents[kSceneObjects] = {-1, 0, 1, -1};
  for (int i = 0; i < kSceneObjects; ++i)
    tree.addObject(moved, {}, ("s" + std::to_string(i)).c_str(), "s", parents[i], true,
                   tlas.addInstance(blas, &moved, 0), 1);
  for (int i = 0; i < kNewObjects; ++i) {
    const zvdx::MovableUID id =
        tree.addObject(moved, {}, ("n" + std::to_string(i)).c_str(), "n", INT_MIN, false, -1, 0);
    graph.connect({zvdx::Graph::kObjectNode, id, nullptr}, {zvdx::Graph::kNewObjectsNode, 0, nullptr}, 0);
  }
  const zvdx::MovableUID deleted = tree.addObject(moved, {}, "gone", "gone", -1, false, -1, 1);
  tree.markObjectDeleted(deleted);

  testsupport::IdLoader loader;
  (void)graph.loadFromJSONValue(d, loader);  // an error keeps what was added before it
  tree.fixUpAfterLoad(tlas);

  const zvdx::MovableUID count = tree.recordCount();
  for (zvdx::MovableUID id = 0; id < count; ++id) {
    if (tree.isDeleted(id)) continue;
    const zvdx::TransformTree::ObjectRecord* record = tree.getRecord(id);
    expect(testsupport::parentLinkCount(graph, id) <= 1, "a live object has at most one parent link");
    const bool fresh = graph.isConnected({zvdx::Graph::kObjectNode, id, nullptr},
                                         {zvdx::Graph::kNewObjectsNode, 0, nullptr});
    if (fresh) {
      expect(testsupport::parentLinkCount(graph, id) == 1, "an application object has its parent link");
      const zvdx::Graph::ConnectionList* list = graph.connectionsFrom({zvdx::Graph::kObjectNode, id, "parent"});
      expect(list && list->head()->targetId() == record->parent, "the link names the parent field");
    }
    int steps = 0;
    for (zvdx::MovableUID p = record->parent; p >= 0 && p < count; p = tree.getRecord(p)->parent) {
      expect(p != id, "no object is its own ancestor");
      if (++steps > count) break;
    }
    expect(tree.getFullPath(id).ptr() != nullptr, "every object has a full path");
    ZUtils::Table<zvdx::MovableUID, 100> subtree;
    tree.visitedFlags.setCount(0);
    tree.collectSubtree(id, subtree, false);
    expect(subtree.count <= count, "a subtree lists each object once");
  }
  // Every object is entered at most once; a repeat stops the walk there.
  std::set<zvdx::MovableUID> seen;
  bool repeated = false;
  tree.forEachInSubtree(
      [&](zvdx::MovableUID id) {
        if (!seen.insert(id).second) repeated = true;
        return !repeated;
      },
      nullptr, -1);
  expect(!repeated, "the walk from the root enters each object once");
  return 0;
}
