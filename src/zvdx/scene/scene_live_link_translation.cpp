// The least of scene translation that the live-link change application
// calls again for changed plug-ins: structures are reused by geometry
// plug-in.
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

BLASWrapper* Scene::findLiveLinkGeometry(Plugin* geometry) {
  if (!geometry || !tlas) return nullptr;
  auto it = geometryPluginBLASes.find(geometry);
  if (it == geometryPluginBLASes.end()) return nullptr;
  BLASWrapper* blas = it.value();
  if (tlas->getBLASRecord(blas)) return blas;
  // The structure went away without the live link: forget it.
  geometryPluginBLASes.erase(geometry);
  blasGeometryPlugins.erase(blas);
  return nullptr;
}


}  // namespace zvdx
