// Picking and distance probes: ray generation 2 traced on the primary device
// over a small grid, copied into its read-back buffer and read at once.
#include <algorithm>
#include <cstring>
#include <vector>

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/probe_kernels.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_probes.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx {

using kernels::ProbeHitRecord;

namespace {

// Answers what lies under a screen rectangle, and how near the closest surface is, by tracing a
// few rays on device 0 and waiting for the result. A probe keeps a fixed order: check that it can
// run, bring the heap up to date or idle the queue, fill default control data with the probe's
// words, upload it, then dispatch, copy and read back. Probes share the control data and the pick
// buffers, so they run one after another. Where one can't run, callers see the values of a miss:
// instance -1 and this distance.
constexpr float kNoHit = 1e27f;

// Word numbers count from the start of the control data, while probeWords begins at
// kProbeModeWord, hence the subtraction. A vector fills four words in a row, the last one set to
// 1.
void setProbeVector(ControlData& c, uint32_t word, const ZUtils::Vector& v) {
  const float f[4] = {v.x, v.y, v.z, 1.0f};
  std::memcpy(c.probeWords + (word - kernels::kProbeModeWord), f, sizeof f);
}

// Copies the bits of the integer without converting it, so negative values such as -1 arrive
// intact.
void setProbeWord(ControlData& c, uint32_t word, int32_t value) {
  std::memcpy(c.probeWords + (word - kernels::kProbeModeWord), &value, 4);
}

// Traces the rectangle in ids-only mode, in bands of rows that fit the id
// buffer, into out[(y - y0) x width + (x - x0)]; -1 where nothing was hit.
void traceInstanceIds(Scene& scene, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t* out) {
  const int32_t width = x1 - x0 + 1, height = y1 - y0 + 1;
  // Filled before any check, so each early return leaves a complete result of misses.
  std::fill(out, out + size_t(width) * size_t(height), -1);
  if (!probesUsable(scene)) return;
  const SceneDeviceBuffers& b = scene.deviceData[0].buffers;
  const int32_t capacity = b.pickIds.resource && b.pickIdsReadback ? b.pickIdBytes / 4 : 0;
  // With room for 1000 ids and a width of 300, a band has 3 rows, and 8 rows go as 3, 3 and 2. A
  // row wider than the buffer gives 0, and nothing is traced.
  const int32_t bandRows = capacity / width;
  if (bandRows <= 0 || !prepareProbe(scene)) return;
  for (int32_t first = 0; first < height; first += bandRows) {
    const int32_t rows = std::min(bandRows, height - first);
    ControlData control;
    scene.getDefaultControlData(control);
    setProbeWord(control, kernels::kProbeModeWord, int32_t(kernels::kProbeIdsOnly));
    setProbeWord(control, kernels::kProbeCountWord, -1);
    setProbeWord(control, kernels::kProbeX0Word, x0);
    setProbeWord(control, kernels::kProbeY0Word, y0 + first);
    // Uploaded anew for each band: the start row differs, and runProbe restores the control data
    // after the previous one.
    scene.uploadControlData(control, true);
    scene.uploadPerFrameData(0.0f, true);
    const uint64_t bytes = uint64_t(width) * uint64_t(rows) * 4;
    runProbe(scene, width, rows, kRayGenFindDistance, b.pickIds.resource.get(), b.pickIdsReadback.get(),
             bytes);
    readBuffer(out + size_t(first) * size_t(width), b.pickIdsReadback, bytes);
  }
}

}  // namespace

// Checks everything a probe dereferences, counts before elements, so that callers can use device 0
// and its buffers directly. The pick buffers are not covered; each caller tests the pair it needs.
bool probesUsable(const Scene& scene) {
  if (scene.loadState != 0 || !scene.tlas || scene.devices.count < 1 || scene.deviceData.count < 1)
    return false;
  const Device& device = *scene.devices[0];
  const Scene::DeviceData& data = scene.deviceData[0];
  if (!device.directWrapper || !data.sceneDescriptorHeap || !data.sceneRootSignature ||
      !data.dispatchTemplate.RayGenerationShaderRecord.StartAddress)
    return false;
  if (!scene.hub || !scene.hub->pipelines || scene.hub->pipelines->count < 1 ||
      !(*scene.hub->pipelines)[0].stateObject)
    return false;
  const SceneDeviceBuffers& b = data.buffers;
  return b.controlDataCpu && b.controlDataCpuAux && b.controlDataGpu && b.perFrameData.cpu &&
         b.perFrameData.gpu;
}

bool prepareProbe(Scene& scene) {
  // A texture made since the last frame (a bake, an importance map) must be
  // in the heap the probe binds; otherwise only the primary device's
  // earlier work has to finish before its buffers are reused.
  if (scene.descriptorHeapNeedsUpdate(scene.currentDescriptorHeapStamps())) {
    scene.refreshDescriptorHeapForManagers();
    // Refreshing the heap can change what the earlier check relied on, so the check is repeated.
    return probesUsable(scene);
  }
  scene.devices[0]->directWrapper->waitForIdle();
  return true;
}

// Expects the control data to be uploaded already and results to be in the unordered-access state,
// to which it is returned. It blocks until the copy is done, so the caller can read readback
// straight away.
void runProbe(Scene& scene, int32_t width, int32_t height, int32_t rayGenIndex, ID3D12Resource* results,
              ID3D12Resource* readback, uint64_t bytes) {
  RayDispatchParams request;
  request.width = width;
  request.height = height;
  // Only device 0 takes part, because the result and read-back buffers used here are its own.
  request.devices.append(0);
  scene.dispatchRays(request, rayGenIndex, false);
  CommandWrapper& list = *scene.devices[0]->directWrapper;
  list.transition(results, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  list.commandList->CopyBufferRegion(readback, 0, results, 0, bytes);
  list.transition(results, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  scene.restoreControlData(true);
  list.execute();
  list.waitForIdle();
}

// Bounds are inclusive, so x0 = 10 and x1 = 12 make 3 columns. Hits are appended row by row behind
// those already in the table. An empty rectangle succeeds without adding any, and a probe that
// can't run still returns true, with misses.
bool Scene::traceScreenRect(ZUtils::Table<PickHit, 100>& hits, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                            int32_t mode) {
  const int32_t width = x1 - x0 + 1, height = y1 - y0 + 1;
  if (width <= 0 || height <= 0) return true;
  const int64_t n = int64_t(width) * height;
  const bool idsOnly = (mode & int32_t(kernels::kProbeIdsOnly)) != 0;
  // Full records must fit the pick buffer in one go. Ids-only requests are exempt, as they are
  // traced in bands. A refusal also empties the hits the caller passed in.
  if (!idsOnly && n > int64_t(SceneDeviceBuffers::kPickHitRecords)) {
    hits.count = 0;
    return false;
  }
  const int32_t first = hits.count;
  hits.setCount(first + int32_t(n));

  if (idsOnly) {
    std::vector<int32_t> ids(static_cast<size_t>(n));
    traceInstanceIds(*this, x0, x1, y0, y1, ids.data());
    // In this mode only instanceId is written; the other members of the hit carry no result.
    for (int64_t i = 0; i < n; ++i) hits.items[first + i].instanceId = ids[size_t(i)];
    return true;
  }

  ProbeHitRecord records[SceneDeviceBuffers::kPickHitRecords];
  // Preset to misses, since the records are converted below even when no probe ran.
  for (int64_t i = 0; i < n; ++i) {
    records[i] = ProbeHitRecord{};
    records[i].distance = kNoHit;
    records[i].instanceId = -1;
  }
  if (probesUsable(*this) && deviceData[0].buffers.pickHits.resource &&
      deviceData[0].buffers.pickHitsReadback && prepareProbe(*this)) {
    const SceneDeviceBuffers& b = deviceData[0].buffers;
    ControlData control;
    getDefaultControlData(control);
    setProbeWord(control, kernels::kProbeModeWord, mode);
    setProbeWord(control, kernels::kProbeCountWord, -1);
    setProbeWord(control, kernels::kProbeX0Word, x0);
    setProbeWord(control, kernels::kProbeY0Word, y0);
    uploadControlData(control, true);
    uploadPerFrameData(0.0f, true);
    const uint64_t bytes = uint64_t(n) * sizeof(ProbeHitRecord);
    runProbe(*this, width, height, kRayGenFindDistance, b.pickHits.resource.get(), b.pickHitsReadback.get(),
             bytes);
    readBuffer(records, b.pickHitsReadback, bytes);
  }
  for (int64_t i = 0; i < n; ++i) {
    const ProbeHitRecord& r = records[i];
    PickHit& h = hits.items[first + i];
    h.instanceId = r.instanceId;
    h.secondId = r.primitiveIndex;
    h.distance = r.distance;
    std::memcpy(h.direction, r.direction, sizeof h.direction);
    std::memcpy(h.normal, r.normal, sizeof h.normal);
    h.extra[0] = r.geometryIndex;
    // The two barycentric floats are stored bit for bit in extra[1] and extra[2]; a reader has to
    // copy them back into floats.
    std::memcpy(&h.extra[1], r.barycentrics, 8);
  }
  return true;
}

// Writes into a full image rather than a packed rectangle: with a pitch of 100, x0 = 10 and y0 =
// 2, the first id lands at index 210. The pitch counts ids, and the array must reach index y1 *
// pitch + x1. Misses become kInvalidMovableUID.
bool Scene::traceObjectIds(MovableUID* ids, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t pitch) {
  const int32_t width = x1 - x0 + 1, height = y1 - y0 + 1;
  if (width <= 0 || height <= 0) return true;
  std::vector<int32_t> instances(size_t(width) * size_t(height));
  traceInstanceIds(*this, x0, x1, y0, y1, instances.data());
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t instance = instances[size_t(y) * size_t(width) + size_t(x)];
      ids[int64_t(y0 + y) * pitch + (x0 + x)] =
          instance >= 0 ? objects.findObjectByInstance(instance) : kInvalidMovableUID;
    }
  return true;
}

// The traced ids have to be in place first, because the gizmo ids are merged into them. Without
// raster gizmos the traced ids are the result.
void Scene::traceObjectIdsWithGizmos(MovableUID* ids, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                     int32_t pitch) {
  traceObjectIds(ids, x0, x1, y0, y1, pitch);
  if (!rasterGizmos) return;
  rasterGizmos->readRasterGizmoIdsTexture(x0, x1, y0, y1);
  rasterGizmos->mergeGizmoIds(ids, x0, x1, y0, y1);
}

// Sends one row of kPickHitRecords rays and returns the smallest distance among them. If none
// hits, or the probe can't run, the result is kNoHit, so callers compare against a large number
// and not a negative one.
float Scene::findDistance(const ZUtils::Vector& pointA, const ZUtils::Vector& pointB,
                          const ZUtils::Vector& direction, int32_t count) {
  if (!probesUsable(*this)) return kNoHit;
  const SceneDeviceBuffers& b = deviceData[0].buffers;
  if (!b.pickHits.resource || !b.pickHitsReadback || !prepareProbe(*this)) return kNoHit;
  ControlData control;
  getDefaultControlData(control);
  setProbeWord(control, kernels::kProbeModeWord, int32_t(kernels::kProbeDistanceMode));
  // Carries the caller's count here, where the screen probes write -1.
  setProbeWord(control, kernels::kProbeCountWord, count);
  setProbeVector(control, kernels::kProbePointAWord, pointA);
  setProbeVector(control, kernels::kProbePointBWord, pointB);
  setProbeVector(control, kernels::kProbeDirectionWord, direction);
  uploadControlData(control, true);
  constexpr uint32_t kRays = SceneDeviceBuffers::kPickHitRecords;
  ProbeHitRecord records[kRays];
  runProbe(*this, int32_t(kRays), 1, kRayGenFindDistance, b.pickHits.resource.get(), b.pickHitsReadback.get(),
           sizeof records);
  readBuffer(records, b.pickHitsReadback, sizeof records);
  // Starting from kNoHit also caps the result: no returned distance exceeds it.
  float nearest = kNoHit;
  for (const ProbeHitRecord& r : records) nearest = std::min(nearest, r.distance);
  return nearest;
}

}  // namespace zvdx
