#pragma once
// Node callbacks for saving and reading object graph values in tests and
// fuzz targets: a node is saved as its id, and a saved integer reads back
// as that node; anything else finds no node. Plus the graph's connections
// as plain tuples, with the order of each target slot.
#include <rapidjson/document.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zvdx/options/movable_object.h"
#include "zvdx/scene/graph.h"

namespace testsupport {

struct IdSaver : zvdx::Graph::SaveNodeCallback {
  std::set<std::pair<int32_t, int32_t>> leftOut;  // (type, id) not saved
  bool saveNode(rapidjson::Value& out, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>&, int32_t type,
                int32_t id) override {
    if (leftOut.count({type, id})) return false;
    out.SetInt(id);
    return true;
  }
};

struct IdLoader : zvdx::Graph::LoadNodeCallback {
  zvdx::Graph::NodeRef loadNode(const rapidjson::Value& saved, int32_t type, int32_t) override {
    if (!saved.IsInt()) return {};
    return {type, saved.GetInt()};
  }
};

// The links out of an object's "parent" slot.
inline int parentLinkCount(zvdx::Graph& graph, zvdx::MovableUID id) {
  const zvdx::Graph::ConnectionList* list = graph.connectionsFrom({zvdx::Graph::kObjectNode, id, "parent"});
  return list ? list->count() : 0;
}

// (source type, id, slot name, target type, id, slot name, kind)
using GraphTuple = std::tuple<int32_t, int32_t, std::string, int32_t, int32_t, std::string, int32_t>;

inline std::string slotText(const zvdx::GraphSlotRef& ref) {
  const char* p = ref.slotName.name().ptr();
  return p ? p : "";
}

inline GraphTuple tupleOf(const zvdx::Graph::Connection& c) {
  return {c.sourceType(), c.sourceId(), slotText(c.key().source), c.targetType(),
          c.targetId(),   slotText(c.key().target), c.kind()};
}

inline std::set<GraphTuple> connectionSet(const zvdx::Graph& g) {
  std::set<GraphTuple> out;
  g.forEachConnection([&](const zvdx::Graph::Connection& c) { out.insert(tupleOf(c)); });
  return out;
}

// Per target slot (type, id, name), its connections in sequence order.
inline std::map<std::tuple<int32_t, int32_t, std::string>, std::vector<GraphTuple>> targetOrders(
    const zvdx::Graph& g) {
  std::map<std::tuple<int32_t, int32_t, std::string>, std::vector<std::pair<int64_t, GraphTuple>>> bySlot;
  g.forEachConnection([&](const zvdx::Graph::Connection& c) {
    bySlot[{c.targetType(), c.targetId(), slotText(c.key().target)}].emplace_back(c.sequence(), tupleOf(c));
  });
  std::map<std::tuple<int32_t, int32_t, std::string>, std::vector<GraphTuple>> out;
  for (auto& [slot, list] : bySlot) {
    std::sort(list.begin(), list.end());
    for (auto& [seq, t] : list) out[slot].push_back(t);
  }
  return out;
}

// What a save keeps: kind 0 between nodes that are no temporary objects.
inline std::set<GraphTuple> savable(const std::set<GraphTuple>& all) {
  std::set<std::pair<int32_t, int32_t>> temporary;
  for (const GraphTuple& t : all)
    if (std::get<6>(t) == 0 && std::get<2>(t).empty() && std::get<3>(t) == zvdx::Graph::kTemporaryObjectsNode &&
        std::get<4>(t) == 0 && std::get<5>(t).empty())
      temporary.insert({std::get<0>(t), std::get<1>(t)});
  std::set<GraphTuple> out;
  for (const GraphTuple& t : all)
    if (std::get<6>(t) == 0 && !temporary.count({std::get<0>(t), std::get<1>(t)}) &&
        !temporary.count({std::get<3>(t), std::get<4>(t)}))
      out.insert(t);
  return out;
}

}  // namespace testsupport
