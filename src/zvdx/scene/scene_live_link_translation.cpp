// The least of scene translation that the live-link change application
// calls again for changed plug-ins: structures are reused by geometry
// plug-in and lights take their placement (an instancer copy's when given).
// Environments are translated once their own work lands; until then their
// loaders create nothing.
#include <cstring>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "utils/plugin_manager.h"
#include "zvdx/accel/scene_material_word.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/live_link_plugin_values.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/zorv_fur_ex.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {
namespace {

bool classIs(Plugin* plugin, const char* name) {
  const char* type = ZUtils::getPluginTypeName(plugin);
  return type && std::strcmp(type, name) == 0;
}

const char* nameOf(Plugin* plugin) {
  const char* type = ZUtils::getPluginTypeName(plugin);
  return type ? type : "";
}

using livelink::connectedPlugin;
using livelink::isVisible;
using livelink::transformOf;
using livelink::zorvOf;

// A rectangle light spans 2 u_size x 2 v_size of its transform's X and Y
// axes and shines along its -Z axis.
void setRectLightRecord(LightEx& light, Plugin* plugin) {
  ZUtils::ZorvPlugin* z = zorvOf(plugin);
  light.hasPathRecord = classIs(plugin, "LightRectangle") && getParamInt(z, getParamIndex(z, "enabled")) != 0;
  if (!light.hasPathRecord) return;
  const ZUtils::Transform& t = light.transform;
  const float u = getParamFloat(z, getParamIndex(z, "u_size")), v = getParamFloat(z, getParamIndex(z, "v_size"));
  const ZUtils::Vector du = t.m.c[0] * (2.0f * u), dv = t.m.c[1] * (2.0f * v);
  light.pathCorner = t.offset - du * 0.5f - dv * 0.5f;
  // dv x du points along -Z for a right-handed frame.
  light.pathEdgeU = dv;
  light.pathEdgeV = du;
  light.pathDoubleSided = getParamInt(z, getParamIndex(z, "doubleSided")) != 0;
  const ZUtils::Color color = getParamColor(z, getParamIndex(z, "color"));
  const float intensity = getParamFloat(z, getParamIndex(z, "intensity"));
  light.pathRadiance[0] = color.r * intensity;
  light.pathRadiance[1] = color.g * intensity;
  light.pathRadiance[2] = color.b * intensity;
}

}  // namespace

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

bool Scene::translateLights(int32_t lightIndex, Plugin* plugin, LoadTempData& temp, BLASWrapper*& oldMesh) {
  return translateLights(lightIndex, plugin, nullptr, temp, oldMesh);
}

bool Scene::translateLights(int32_t lightIndex, Plugin* plugin, const LightPlacement* placement, LoadTempData& temp,
                            BLASWrapper*& oldMesh) {
  oldMesh = nullptr;
  if (!plugin) return false;
  ZUtils::Transform transform = transformOf(plugin);
  if (placement) transform = combineTransforms(placement->transform, transform);
  const ZUtils::Transform world = combineTransforms(temp.upAxisTransform, transform);
  LightEx* light = nullptr;
  if (lightIndex == -1) {
    light = allocateLight();
    const char* name = nameOf(plugin);
    if (placement) {
      ZUtils::ZorvPlugin* z = zorvOf(plugin);
      const ZUtils::CharString original(z && z->getName() ? z->getName() : name);
      light->objectId = objects.addObject(world, ZUtils::Vector(), placement->name, original, placement->parentId,
                                          temp.yUp ? 1 : 0, -1);
    } else {
      light->objectId = objects.addObject(world, name, name, kInvalidMovableUID, 0, -1);
    }
    objects.setMovableObject(light->objectId, light);
    registerLight(light);
    if (currentGroupId >= 0) {
      RemovalRequest*& list = instanceGroups[currentGroupId];
      RemovalRequest* record = newRemovalRequest(-1, light->slotIndex, light->objectId);
      record->next = list;
      list = record;
    }
  } else {
    light = lightAt(lightIndex);
    if (!light || light->deleted) return false;
  }
  light->transform = world;
  setRectLightRecord(*light, plugin);
  light->gpuRecordDirty[0] = light->gpuRecordDirty[1] = true;
  if (light->mesh) light->meshDirty = true;
  lightsDirty = true;
  if (light->objectId >= 0) markObjectChanged(light->objectId);
  return true;
}

void Scene::translateEnvironment(const ChangeLists::PluginsByClass&, LoadTempData&, int32_t) {}
void Scene::translateEnvironmentFog(const ChangeLists::PluginsByClass&, LoadTempData&, int32_t) {}

}  // namespace zvdx
