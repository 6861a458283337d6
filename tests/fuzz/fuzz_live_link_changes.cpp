// libFuzzer target: the input is a change buffer that a host sends to the
// live link's endpoint, applied over a small live-link scene whose plug-ins
// are tracked as a load would track them. Checked on every input: the
// endpoint never reads outside the buffer (ASan); the end index moves only
// for a buffer whose records fit it; every edge's twin points back and every
// edge names a node the endpoint still knows; the collected lists name only
// plug-ins of the scene; a new cycle empties the change sets; clearing
// returns every arena block. Appended files are not read (a fuzzer's path
// could name any file): their records are turned into AC_NOP first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "platform/zorv/runtime/zvscene_reader.h"
#include "support/fuzz_catalogue.h"
#include "support/fuzz_expect.h"
#include "utils/core/local_plugin_manager.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/scene_change_lists.h"

namespace {

using zvdx::ToviraZorvDistributedRenderer;
using Node = ToviraZorvDistributedRenderer::PluginNode;

// Plug-ins get the ids 1 to 8 in this order.
const char kScene[] =
    "GeomStaticMesh \"quad\" { vertices = vectors [0 0 0 1 0 0 1 1 0]; faces = ints [0 1 2]; }\n"
    "BRDFZorvMtl \"brdf\" { diffuse = acolor(0.5 0.3 0.2 1); }\n"
    "MtlSingleBRDF \"mtl\" { brdf = ref \"brdf\"; }\n"
    "Node \"a\" { geometry = ref \"quad\"; material = ref \"mtl\"; }\n"
    "Node \"b\" { geometry = ref \"quad\"; }\n"
    "LightRectangle \"lamp\" { intensity = float 5; }\n"
    "SettingsOutput \"output\" { img_width = int 64; }\n"
    "RenderView \"view\" { fov = float 1; }\n";

bool sameList(const Node* node, const ToviraZorvDistributedRenderer::DependencyEdge* head,
              const ToviraZorvDistributedRenderer& endpoint) {
  for (const auto* e = head; e; e = e->next) {
    if (!e->twin || e->twin->twin != e || e->twin->other != node) return false;
    if (endpoint.findNode(e->other->id) != e->other) return false;
    if (e->next && e->next->prev != e) return false;
  }
  return true;
}

void checkGraph(const ToviraZorvDistributedRenderer& endpoint) {
  endpoint.forEachNode([&](const Node* node) {
    fuzzsupport::expect(sameList(node, node->references, endpoint), "a reference edge's twin points back");
    fuzzsupport::expect(sameList(node, node->referrers, endpoint), "a referrer edge's twin points back");
  });
}

// Records whose code is AC_APPEND_FILE become AC_NOP; nothing else changes.
void neutraliseAppends(std::vector<uint8_t>& b) {
  if (b.size() < 16) return;
  uint32_t count;
  std::memcpy(&count, b.data() + 4, 4);
  size_t at = 16;
  for (uint32_t i = 0; i < count && b.size() - at >= 32; ++i) {
    int32_t payload;
    std::memcpy(&payload, b.data() + at + 4, 4);
    if ((b[at + 24] & 0x3F) == 10) b[at + 24] = 9;
    if (payload < 0 || size_t(payload) > b.size() - at - 32) return;
    at += 32 + size_t(payload);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PluginManager* manager = ZUtils::newLocalPluginManager(fuzzsupport::catalogue());
  {
    ZUtils::ZorvScene scene(manager);
    fuzzsupport::expect(
        zorv::readZVSceneText(scene, "live.zvscene", kScene, sizeof kScene - 1, nullptr, false).isEmpty(),
        "the live-link scene parses");
    ToviraZorvDistributedRenderer endpoint;
    endpoint.setScene(&scene);
    endpoint.setActive();
    // As a load tracks them.
    Node* quad = endpoint.registerPlugin(scene.getPlugin(1), ToviraZorvDistributedRenderer::kGeometryNode, 0);
    endpoint.recordPlugin(scene.getPlugin(2), ToviraZorvDistributedRenderer::kMaterialNode, ~0);
    endpoint.setNodeObject(scene.getPlugin(4), 0, 0);
    endpoint.setNodeObject(scene.getPlugin(5), 1, 1);
    endpoint.addDependency(endpoint.findNode(4), quad);
    endpoint.addDependency(endpoint.findNode(4), endpoint.getPluginNode(scene.getPlugin(3)));
    endpoint.addDependency(endpoint.findNode(5), quad);
    endpoint.registerPlugin(scene.getPlugin(6), ToviraZorvDistributedRenderer::kLightNode, 0);
    endpoint.removeDeletedPluginNodes();

    std::vector<uint8_t> buffer(data, data + size);
    neutraliseAppends(buffer);
    // Exactly the input's bytes, so that a read past it is a read past the allocation.
    buffer.shrink_to_fit();
    endpoint.endIndex = -7;
    endpoint.applyChanges(buffer.data(), buffer.size());
    int64_t header = -7;
    bool fits = size >= 16 && std::memcmp(data, "ZORV", 4) == 0;
    if (fits) {
      uint32_t count;
      std::memcpy(&count, data + 4, 4);
      fits = count > 0;
      size_t at = 16;
      for (uint32_t i = 0; fits && i < count; ++i) {
        int32_t payload = -1;
        if (size - at >= 32) std::memcpy(&payload, data + at + 4, 4);
        fits = payload >= 0 && size_t(payload) <= size - at - 32;
        if (fits) at += 32 + size_t(payload);
      }
      if (fits) std::memcpy(&header, data + 8, 8);
    }
    fuzzsupport::expect(endpoint.endIndex == header, "the end index moves only for a buffer whose records fit");
    checkGraph(endpoint);

    zvdx::SceneChangeLists lists;
    endpoint.collectChanges(lists);
    const auto inScene = [&](Plugin* p) {
      return p && scene.getPlugin(p->pluginID) == ZUtils::ZorvPlugin::fromObject(p);
    };
    for (Plugin* p : lists.addedNodes) fuzzsupport::expect(inScene(p), "a new node is in the scene");
    for (Plugin* p : lists.addedLights) fuzzsupport::expect(inScene(p), "a new light is in the scene");
    for (const auto& c : lists.updatedNodes) fuzzsupport::expect(inScene(c.plugin), "a changed node is in the scene");
    for (const auto& c : lists.updatedGeometries)
      fuzzsupport::expect(inScene(c.plugin) && lists.updatedGeometryIds.contains(c.blasId),
                          "a changed geometry is in the scene and its id listed");
    for (const auto& c : lists.updatedMaterials)
      fuzzsupport::expect(inScene(c.plugin), "a changed material is in the scene");
    endpoint.removeDeletedPluginNodes();
    fuzzsupport::expect(endpoint.newIds.count() + endpoint.changedIds.count() + endpoint.deletedIds.count() == 0,
                        "a new cycle starts with empty change sets");
    checkGraph(endpoint);
    endpoint.clearScene();
    fuzzsupport::expect(endpoint.nodeArena().blockCount() == 0 && endpoint.edgeArena().blockCount() == 0,
                        "clearing returns every block");
    endpoint.setScene(nullptr);
  }
  ZUtils::deletePluginManager(manager);
  return 0;
}
