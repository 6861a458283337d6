// The path tracer's light records, set by the caller until the light
// subsystem writes its own, and BRDF records set by hand where no material
// manager has any.
#include <algorithm>
#include <vector>

#include "zvdx/device/device.h"
#include "zvdx/kernels/path_tracing_kernels.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

bool Scene::setPathTables(const void* lightRecords, int32_t lightCount, const void* materialRecords,
                          int32_t materialCount) {
  lightCount = lightRecords ? std::max(lightCount, 0) : 0;
  materialCount = materialRecords ? std::max(materialCount, 0) : 0;
  bool wasSet = false;
  for (const DeviceData& data : deviceData)
    wasSet = wasSet || data.pathLights.count || data.pathMaterials.count;
  if (!wasSet && lightCount == 0 && materialCount == 0) return true;

  // Frames in flight may still read the buffers being replaced.
  flushDeviceCommands();
  bool made = true;
  for (int32_t d = 0; d < devices.count && d < deviceData.count; ++d) {
    DeviceData& data = deviceData[d];
    devices[d]->createBufferWithData(data.pathLights, lightRecords, lightCount,
                                     int(sizeof(kernels::PathLightRecord)), "Path Light Records", "");
    devices[d]->createBufferWithData(data.pathMaterials, materialRecords, materialCount,
                                     int(sizeof(HLSLBRDFData)), "Path BRDF Records", "");
    made = made && data.pathLights.count == lightCount && data.pathMaterials.count == materialCount;
  }
  perFrameData.lightCount = made ? lightCount : 0;
  const bool heaps = !descriptorHeaps.perDevice.empty() &&
                     std::all_of(descriptorHeaps.perDevice.begin(), descriptorHeaps.perDevice.end(),
                                 [](const SceneDescriptorHeap::DeviceHeaps& h) { return bool(h.heap); });
  if (heaps) fillDescriptorHeap(currentDescriptorHeapStamps());
  return made;
}

void Scene::uploadPathTables() {
  std::vector<kernels::PathLightRecord> records;
  for (const LightEx* light : lights) {
    if (!light || light->deleted || !light->hasPathRecord || records.size() >= kMaxPathLights) continue;
    kernels::PathLightRecord& r = records.emplace_back();
    r = kernels::PathLightRecord{};
    r.typeAndFlags = kernels::PathLightRecord::kTypeRectangle | kernels::PathLightRecord::kNoMesh |
                     (light->pathDoubleSided ? kernels::PathLightRecord::kDoubleSided : 0u);
    for (int i = 0; i < 3; ++i) {
      r.corner[i] = light->pathCorner[i];
      r.edgeU[i] = light->pathEdgeU[i];
      r.edgeV[i] = light->pathEdgeV[i];
      r.radiance[i] = light->pathRadiance[i];
    }
    r.objectId = light->objectId;
  }
  // The material manager's tables reach the heap on their own.
  if (records.empty()) return;
  setPathTables(records.data(), int32_t(records.size()), nullptr, 0);
}

}  // namespace zvdx
