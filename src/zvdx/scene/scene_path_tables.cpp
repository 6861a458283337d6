// The light records and BRDF records as a caller gives them, for tests and
// callers without lights or a material manager of their own.
#include <algorithm>
#include <vector>

#include "zvdx/device/device.h"
#include "zvdx/kernels/path_tracing_kernels.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/materials/material_manager.h"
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
                                     int(sizeof(HLSLLightData)), "Path Light Records", "");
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
  // The light records of the last upload stay as they are.
  if (lightRecords.count == 0) return;
  setPathTables(lightRecords.items, lightRecords.count, nullptr, 0);
}

}  // namespace zvdx
