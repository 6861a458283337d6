// The displacement pass of the per-frame update: the prepass decides which
// queued structures must be tessellated again, the main passes displace
// them, and the per-frame update rebuilds what was displaced.
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "utils/core/error_code.h"
#include "utils/core/timer.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_passes.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/command_wrapper_list.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/scene/displacement_view_hook.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_displacement.h"
#include "zvdx/scene/scene_frame_update_hooks.h"

namespace zvdx {
namespace {

// Null views over the eight displacement slots of every device's scene
// heap, so that no view keeps a freed temporary buffer alive in the heap.
void writeNullDisplacementViews(Scene& scene) {
  // A start of zero or below is taken as no displacement range in the heap, and nothing is
  // written.
  const int32_t first = scene.descriptorHeaps.displacementDescriptorStart;
  if (first <= 0) return;
  for (int32_t d = 0; d < scene.devices.count && d < scene.deviceData.count; ++d) {
    ID3D12DescriptorHeap* heap = scene.deviceData[d].sceneDescriptorHeap.get();
    const ID3D12DevicePtr& device = scene.devices[d]->device;
    if (!heap || !device) continue;
    // The descriptor size is specific to each device, so it has to be queried inside the loop.
    const UINT increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    D3D12_CPU_DESCRIPTOR_HANDLE handle = heap->GetCPUDescriptorHandleForHeapStart();
    handle.ptr += SIZE_T(first) * increment;
    // The slot order is four SRVs followed by four UAVs. The last SRV is signed while its UAV
    // counterpart is unsigned.
    const DXGI_FORMAT srvFormats[4] = {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_UINT, DXGI_FORMAT_R32_UINT,
                                       DXGI_FORMAT_R32_SINT};
    const DXGI_FORMAT uavFormats[4] = {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_UINT, DXGI_FORMAT_R32_UINT,
                                       DXGI_FORMAT_R32_UINT};
    // A null resource carries no format of its own, so D3D12 needs an explicit one for each null
    // view. The helper has to advance the handle by one increment per call, as the loops never
    // move it.
    for (DXGI_FORMAT format : srvFormats)
      createTypedBufferSRV(device, handle, increment, nullptr, 0, format, 0);
    for (DXGI_FORMAT format : uavFormats)
      createTypedBufferUAV(device, handle, increment, nullptr, 0, format, 0);
  }
}

}  // namespace

// Runs the prepass over the whole list, then displaces only the structures it kept. The list is
// also an output: on return it holds just the displaced structures, which are the ones the caller
// has to rebuild.
void Scene::displaceGeometry(ZUtils::Table<BLASWrapper*>& list) {
  ZUtils::Timer timer;
  SceneDisplacement devicesOfScene(*this);
  DisplacementPasses passes(devicesOfScene);
  ZUtils::Table<BLASWrapper*> kept;
  for (BLASWrapper* blas : list) {
    // Null entries and structures without displacement are not kept, so they count as skipped and
    // drop out of the list below.
    if (!blas || !blas->displacement) continue;
    const auto queued = displacedBLASes.find(blas);
    // Only a queue value of 1, as set by regenerateDisplacementForView, requests regeneration; a
    // structure that is queued with another value or not queued passes false.
    const bool regenerate = queued != displacedBLASes.end() && queued.value() == 1;
    if (passes.displacePrepass(*blas->displacement, regenerate)) kept.append(blas);
  }
  // Flushed before the clock is read, so the prepass time includes the submission.
  flushDeviceCommands();
  const double prepassSeconds = ZUtils::elapsedSeconds(timer);

  uint64_t baseTriangles = 0, triangles = 0;
  for (BLASWrapper* blas : kept) passes.displaceMesh(*blas->displacement, baseTriangles, triangles);
  if (kept.count > 0 && tlas) tlas->needsRebuild = true;

  // The queue is cleared only after the prepass has read its marks, and before the early return,
  // so an update that displaces nothing does not stay pending.
  displacedBLASes.clear();
  changedDisplacementGraphs.clear();
  displacementPending = false;

  const int32_t given = list.count;
  if (kept.count < given) {
    logInfo(&logHandler, "Skipping %d meshes with no significant displacement tessellation change",
            given - kept.count);
    list = kept;
  }
  if (list.count == 0) return;

  // The GPU may still be using the subdivision temporaries, so all devices must finish first. The
  // heap views are then nulled before the buffers behind them are released.
  submitAndWaitAll(devices, nullptr);
  writeNullDisplacementViews(*this);
  int32_t variableRate = 0;
  for (BLASWrapper* blas : list) {
    blas->displacement->releaseSubdivisionTemporaries();
    // Only the first entry of the build order decides whether a mesh counts as variable rate.
    if (blas->buildOrder.count > 0 &&
        blas->buildOrder[0]->tessellationCode == DisplacementTessellation::kPerTriangle)
      ++variableRate;
  }
  // Covers the prepass, the main passes and the wait for the GPU. When nothing was displaced, the
  // early return leaves the previous statistic in place.
  const double total = ZUtils::elapsedSeconds(timer);
  loadStatistics.displacementSeconds = total;
  logInfo(
      &logHandler,
      "Displacing geometry took %.3fs (%.3fs prepass) for %d meshes producing %llu triangles from %llu base "
      "triangles (%.2fx). %d of %d meshes use variable tessellation rate.",
      total, prepassSeconds, list.count, (unsigned long long)triangles, (unsigned long long)baseTriangles,
      baseTriangles ? double(triangles) / double(baseTriangles) : 0.0, variableRate, list.count);
}

// A function-local static is built on first use, so the hook can be installed during static
// initialisation of another source file. Returning a reference lets the caller assign it; an empty
// hook is skipped.
std::function<void()>& regenerateDisplacementForViewHook() {
  static std::function<void()> hook;
  return hook;
}

// The marks must be set before sceneDisplaceStructures runs, because displaceGeometry reads them
// in its prepass and then clears the queue.
void Scene::regenerateDisplacementForView() {
  if (const std::function<void()>& hook = regenerateDisplacementForViewHook()) hook();
  updateDisplacementView();
  // The queued structures are marked for regeneration; the prepass keeps those whose rate changed.
  for (auto it = displacedBLASes.begin(); it != displacedBLASes.end(); ++it) it.value() = 1;
  ZUtils::Table<BLASWrapper*> list;
  collectDisplacementUpdates(list);
  if (!sceneDisplaceStructures(*this, list)) {
    loadState = 1;
    flushDeviceCommands();
  }
}

// Geometry is uploaded before it is displaced, and acceleration structures are built last from the
// displaced result. Returns false only when that build reports an error.
bool sceneDisplaceStructures(Scene& scene, ZUtils::Table<BLASWrapper*>& blases) {
  scene.uploadGeometry(blases);
  scene.displaceGeometry(blases);
  // The count is read again because displaceGeometry may have emptied the list; having nothing to
  // rebuild is a success.
  if (blases.count == 0 || !scene.tlas) return true;
  ZUtils::ErrorCode error;
  scene.tlas->buildAndCompactBLASes(error, blases);
  return !error;
}

}  // namespace zvdx
