// What the live-link change application asks of scene translation for
// changed plug-ins: the structure a geometry plug-in made, found by the
// geometry plug-ins the scene mapped or by the live link's geometry nodes.
#include "utils/core/plugin_desc.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

BLASWrapper* Scene::findLiveLinkGeometry(Plugin* geometry) {
  if (!geometry || !tlas) return nullptr;
  auto it = geometryPluginBLASes.find(geometry);
  if (it != geometryPluginBLASes.end()) {
    BLASWrapper* blas = it.value();
    if (tlas->getBLASRecord(blas)) return blas;
    // The structure went away without the live link: forget it.
    geometryPluginBLASes.erase(geometry);
    blasGeometryPlugins.erase(blas);
  }
  // A live-link load registers each geometry plug-in under its structure's id.
  ToviraZorvDistributedRenderer* tracker = liveLink ? liveLink->distributedRenderer.get() : nullptr;
  const ToviraZorvDistributedRenderer::PluginNode* node = tracker ? tracker->findNode(geometry->pluginID) : nullptr;
  if (!node || node->kind != ToviraZorvDistributedRenderer::kGeometryNode || node->index < 0) return nullptr;
  return tlas->getBLAS(node->index);
}

}  // namespace zvdx
