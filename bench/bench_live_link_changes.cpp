// The live link's change bookkeeping: one buffer of 100,000 parameter
// changes over 10,000 geometry plug-ins, each used by two nodes, applied by
// the endpoint, then collected and a new cycle started. The reference does
// the same scene calls with the bookkeeping in std::unordered_map and
// std::unordered_set. Rounds alternate; medians of each side.
//
//   bench_live_link_changes [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/local_plugin_manager.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/scene_change_lists.h"

namespace {

constexpr int kGeometries = 10000;
constexpr int kRecords = 100000;
// Geometry ids run from 1 to 10,000 and node ids from 100,000 to 119,999, so the two ranges do not
// meet.
constexpr uint64_t kFirstNode = 100000;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <class T>
void put(std::vector<uint8_t>& b, size_t at, T v) {
  // Copied bytewise because the fields are not aligned: a record here is 57 bytes long.
  std::memcpy(b.data() + at, &v, sizeof v);
}

// 100,000 AC_PARAMVALUE_CHANGED records of "osd_subdiv_level", round robin
// over the geometries, and AC_CHANGE_COMPLETE.
std::vector<uint8_t> makeBuffer(int64_t endIndex) {
  static const char kName[] = "osd_subdiv_level";
  // The name with its terminator takes 17 bytes, then come a 4-byte type and a 4-byte value, 25 in
  // all. The whole buffer is 16 + 100,000 * 57 + 32 = 5,700,048 bytes.
  const size_t payload = sizeof kName + 4 + 4;
  std::vector<uint8_t> b(16 + size_t(kRecords) * (32 + payload) + 32, 0);
  std::memcpy(b.data(), "ZORV", 4);
  // The count includes the completion record at the end.
  put<uint32_t>(b, 4, kRecords + 1);
  put<int64_t>(b, 8, endIndex);
  size_t at = 16;
  for (int i = 0; i < kRecords; ++i) {
    put<int32_t>(b, at + 4, int32_t(payload));
    // Each geometry gets ten records: records 0, 10,000, 20,000 and so on go to id 1. Repeated ids
    // make the change sets meet many duplicates.
    put<uint64_t>(b, at + 16, uint64_t(1 + i % kGeometries));
    b[at + 24] = 3;
    std::memcpy(b.data() + at + 32, kName, sizeof kName);
    put<int32_t>(b, at + 32 + sizeof kName, 0);
    put<int32_t>(b, at + 32 + sizeof kName + 4, i & 3);
    at += 32 + payload;
  }
  // The last record has no payload. Its length stays zero from the initial fill, and only its type
  // is set.
  b[at + 24] = 8;
  return b;
}

// The same bookkeeping over standard containers.
class Reference {
 public:
  // In this benchmark kind 5 marks a geometry and kind 2 a node. The referrers are the ids of the
  // nodes that use the plug-in, so a change can be passed on to them.
  struct NodeRecord {
    int32_t kind = 0;
    int32_t index = -1;
    int32_t secondIndex = -1;
    std::vector<uint64_t> referrers;
  };
  explicit Reference(ZUtils::ZorvScene* scene) : m_scene(scene) {}

  // Walks the records twice: the first pass checks that each header and payload lies within the
  // buffer, the second applies them. A buffer cut short is thus rejected before any parameter has
  // changed.
  void applyChanges(const uint8_t* bytes, size_t length) {
    if (length < 16 || std::memcmp(bytes, "ZORV", 4) != 0) return;
    uint32_t count;
    std::memcpy(&count, bytes + 4, 4);
    size_t at = 16;
    for (uint32_t i = 0; i < count; ++i) {
      int32_t p;
      if (length - at < 32) return;
      std::memcpy(&p, bytes + at + 4, 4);
      // The checks subtract from the length instead of adding to the offset. The offset does not
      // pass the length, so the unsigned difference cannot wrap.
      if (p < 0 || size_t(p) > length - at - 32) return;
      at += 32 + size_t(p);
    }
    std::memcpy(&endIndex, bytes + 8, 8);
    at = 16;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* r = bytes + at;
      int32_t p;
      uint64_t id;
      std::memcpy(&p, r + 4, 4);
      std::memcpy(&id, r + 16, 8);
      const uint8_t* payload = r + 32;
      // Only the low six bits of this byte hold the record type.
      if ((r[24] & 0x3F) == 3) {
        const void* end = std::memchr(payload, 0, size_t(p));
        const size_t n = end ? size_t(static_cast<const uint8_t*>(end) - payload) : size_t(p);
        // Needs the terminator and four type bytes after the name. For the records made above n is
        // 16, so the type is at 17, the value at 21, and 25 - 16 - 5 = 4 value bytes remain.
        if (end && n + 5 <= size_t(p)) {
          int32_t type;
          std::memcpy(&type, payload + n + 1, 4);
          // An id is marked as changed only if the scene call reports success, and not when it is
          // already listed as new or deleted.
          if (m_scene->indirectParamValueChange(id, reinterpret_cast<const char*>(payload), payload + n + 5,
                                                size_t(p) - n - 5, type) &&
              !newIds.count(id) && !deletedIds.count(id))
            changedIds.insert(id);
        }
      } else if ((r[24] & 0x3F) == 8) {
        changeComplete = true;
      }
      at += 32 + size_t(p);
    }
  }

  void collectChanges(zvdx::SceneChangeLists& out) {
    // The users are gathered in a set of their own, because inserting into changedIds while
    // looping over it could rehash it and invalidate the iterator.
    std::unordered_set<uint64_t> users;
    for (const uint64_t id : changedIds)
      if (auto it = nodes.find(id); it != nodes.end())
        for (const uint64_t user : it->second.referrers)
          if (!deletedIds.count(user)) users.insert(user);
    changedIds.insert(users.begin(), users.end());
    // The set now holds 10,000 geometries and their 20,000 nodes. Ids without a plug-in in the
    // scene or without a record are passed over.
    for (const uint64_t id : changedIds) {
      Plugin* plugin = m_scene->getPlugin(id);
      auto it = nodes.find(id);
      if (!plugin || it == nodes.end()) continue;
      if (it->second.kind == 5) out.addUpdatedGeometry(it->second.index, plugin);
      if (it->second.kind == 2) out.updatedNodes.append({it->second.secondIndex, it->second.index, plugin});
    }
  }

  // Ends the cycle: records of deleted plug-ins go, and the sets are emptied. It has to follow
  // collectChanges, which reads those sets.
  void removeDeletedPluginNodes() {
    for (const uint64_t id : deletedIds) nodes.erase(id);
    newIds.clear();
    deletedIds.clear();
    changedIds.clear();
    changeComplete = false;
  }

  std::unordered_map<uint64_t, NodeRecord> nodes;
  std::unordered_set<uint64_t> newIds, deletedIds, changedIds;
  int64_t endIndex = 0;
  bool changeComplete = false;

 private:
  ZUtils::ZorvScene* m_scene;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  DefaultPluginManager* manager = ZUtils::newDefaultPluginManager();
  // The manager is given plain pointers to these descriptors, so they stay in this vector until
  // both managers have been deleted.
  std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> descs;
  for (const zorv::TypeRow& row : zorv::catalogue::types()) {
    descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
    manager->registerPluginDesc(descs.back().get(), zorv::runtimeHost());
  }
  LocalPluginManager* local = ZUtils::newLocalPluginManager(manager);
  auto scene = std::make_unique<ZUtils::ZorvScene>(local);
  const uint64_t geometry = ZUtils::ZorvScene::classValueOf("GeomStaticMesh");
  const uint64_t node = ZUtils::ZorvScene::classValueOf("Node");
  for (int g = 0; g < kGeometries; ++g) {
    scene->createPlugin(geometry, ("g" + std::to_string(g)).c_str(), uint64_t(1 + g));
    for (int u = 0; u < 2; ++u)
      scene->createPlugin(node, ("n" + std::to_string(g) + "_" + std::to_string(u)).c_str(),
                          kFirstNode + uint64_t(2 * g + u));
  }

  zvdx::ToviraZorvDistributedRenderer endpoint;
  endpoint.setScene(scene.get());
  Reference reference(scene.get());
  for (int g = 0; g < kGeometries; ++g) {
    // Both sides get the same graph: geometry g is used by nodes 2g and 2g + 1, so geometry 3 has
    // nodes 6 and 7, with ids 100,006 and 100,007.
    auto* used = endpoint.registerPlugin(scene->getPlugin(uint64_t(1 + g)),
                                         zvdx::ToviraZorvDistributedRenderer::kGeometryNode, g);
    reference.nodes[uint64_t(1 + g)] = {5, g, -1, {}};
    for (int u = 0; u < 2; ++u) {
      const uint64_t id = kFirstNode + uint64_t(2 * g + u);
      endpoint.setNodeObject(scene->getPlugin(id), 2 * g + u, 2 * g + u);
      endpoint.addDependency(endpoint.findNode(id), used);
      reference.nodes[id] = {2, 2 * g + u, 2 * g + u, {}};
      reference.nodes[uint64_t(1 + g)].referrers.push_back(id);
    }
  }
  // Starts a new cycle, so that changes pending from the setup are not counted in the first timed
  // round.
  endpoint.removeDeletedPluginNodes();
  const std::vector<uint8_t> buffer = makeBuffer(1);

  std::vector<double> ours, theirs;
  size_t oursLists = 0, theirsLists = 0;
  for (int r = 0; r < 2 * rounds; ++r) {
    zvdx::SceneChangeLists lists;
    const double start = now();
    // Even rounds time the endpoint and odd ones the reference, so drift in the machine's speed
    // falls on both. They share one scene and one buffer, and the lists are created before the
    // clock starts.
    if (r % 2 == 0) {
      endpoint.applyChanges(buffer.data(), buffer.size());
      endpoint.collectChanges(lists);
      endpoint.removeDeletedPluginNodes();
      ours.push_back(now() - start);
      oursLists = size_t(lists.updatedGeometries.count + lists.updatedNodes.count);
    } else {
      reference.applyChanges(buffer.data(), buffer.size());
      reference.collectChanges(lists);
      reference.removeDeletedPluginNodes();
      theirs.push_back(now() - start);
      theirsLists = size_t(lists.updatedGeometries.count + lists.updatedNodes.count);
    }
  }
  // Guards against comparing unequal work: the last round of each side must have listed 10,000
  // geometries and 20,000 nodes, 30,000 in all.
  if (oursLists != theirsLists || oursLists != size_t(3 * kGeometries)) {
    std::fprintf(stderr, "the two sides listed %zu and %zu changes, not %d\n", oursLists, theirsLists,
                 3 * kGeometries);
    return 1;
  }
  const double a = median(ours), b = median(theirs);
  std::printf("live-link change cycle, %d records over %d plug-ins with two users each, median of %d rounds:\n",
              kRecords, kGeometries, rounds);
  std::printf("  endpoint                 %8.2f ms\n", a * 1e3);
  std::printf("  unordered_map reference  %8.2f ms\n", b * 1e3);
  std::printf("  ratio                    %8.2f\n", a / b);

  // Taken down in reverse order of dependence: the endpoint lets go of the scene, the scene goes
  // before the local manager it was built on, and that one before the default manager beneath it.
  endpoint.setScene(nullptr);
  scene.reset();
  ZUtils::deletePluginManager(local);
  ZUtils::deletePluginManager(manager);
  return 0;
}
