/*
 * Runs the displacement shaders over a BLAS one geometry at a time, on all devices together. Each
 * round flushes earlier work, uploads constants and descriptors per device, dispatches, then
 * records barriers and submits. The prepass feeds measured rates back to the tessellation object,
 * which picks new rates once all geometries are measured. The main passes write vertices and
 * triangles into per-device buffers shared by all geometries, which become shader-readable after
 * the last one.
 */
#include "zvdx/accel/displacement_passes.h"

#include <cstring>
#include <vector>

#include "utils/core/table.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/ray_dispatch.h"

namespace zvdx {
namespace {

constexpr auto kUAV = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
constexpr auto kNPSR = D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;

// Makes the writes to the displaced buffers visible to the next dispatch that uses them; absent
// buffers are skipped.
void outputBarriers(CommandWrapper& wrapper, const DisplacementTessellation::DisplacedBuffers& b) {
  for (ID3D12Resource* r : {b.vertices, b.indices, b.baseIndices})
    if (r) wrapper.uavBarrier(r);
}

}  // namespace

bool DisplacementPasses::displacePrepass(DisplacementTessellation& d, bool tessellationFlag) {
  BLASWrapper& blas = d.blas;
  const int32_t devices = m_devices.deviceCount();
  // These tables and counters carry over from one geometry to the next, so the rate choice after
  // the loop sees the whole mesh.
  ZUtils::Table<int> perTriangle, perGeometry;
  int triangleCounter = 0, vertexCounter = 0;
  std::vector<int32_t> work(size_t(devices > 0 ? devices : 0));
  std::vector<ID3D12Resource*> rateBuffers(work.size());

  for (int32_t g = 0; g < blas.buildOrder.count; ++g) {
    m_devices.flushDeviceCommands();
    // Done once per prepass, because each upload also turns the stored camera into the
    // previous-frame camera.
    if (g == 0) m_devices.uploadPerFrameData();
    const ControlData control = m_devices.defaultControlData();
    DisplacementConstants constants;
    d.getDisplacementConstants(g, constants);
    // The prepass scales the uniform rate the geometry has now, also under
    // per-triangle rates.
    constants.segments = DisplacementTessellation::uniformLevelOf(*blas.buildOrder[g]);
    // One device failing withholds the dispatch from all of them, since a dispatch covers every
    // device.
    bool failed = false;
    for (int32_t k = 0; k < devices; ++k) {
      work[size_t(k)] = constants.baseTriangles;
      constants.threadCount = m_devices.persistentThreadCount(k);
      rateBuffers[size_t(k)] = d.createPrepassData(k);
      if (!rateBuffers[size_t(k)] || !m_devices.writeDisplacementDescriptors(k, d, g, true)) {
        failed = true;
        continue;
      }
      m_devices.uploadControlData(k, control);
      m_devices.uploadDisplacementConstants(k, constants);
    }
    if (!failed && devices > 0) {
      m_devices.dispatchRays(kRayGenDisplaceMeshPrepass, work.data());
      for (int32_t k = 0; k < devices; ++k)
        if (CommandWrapper* wrapper = m_devices.commandWrapper(k)) {
          wrapper->uavBarrier(rateBuffers[size_t(k)]);
          wrapper->execute();
        }
    }
    d.updatePerTriangleTessellation(g, perTriangle, perGeometry, triangleCounter, vertexCounter);
  }
  d.chooseTessellationRate(tessellationFlag, perTriangle, perGeometry);

  // The first geometry's code decides for the whole BLAS: zero or above means no retessellation,
  // whatever the change flags say.
  if (blas.buildOrder.count == 0 || blas.buildOrder[0]->tessellationCode >= 0) return false;
  for (const BLASGeometry* g : blas.buildOrder)
    if (g->tessellationChanged) return true;
  return false;
}

void DisplacementPasses::displaceMesh(DisplacementTessellation& d, uint64_t& baseTriangles,
                                      uint64_t& producedTriangles) {
  BLASWrapper& blas = d.blas;
  const int32_t devices = m_devices.deviceCount();
  std::vector<int32_t> work(size_t(devices > 0 ? devices : 0));
  std::vector<DisplacementTessellation::DisplacedBuffers> outputs(work.size());
  uint8_t neutral[kNeutralBlockSize] = {};
  for (uint32_t offset : kNeutralOnes) {
    const float one = 1.0f;
    std::memcpy(neutral + offset, &one, 4);
  }

  for (int32_t g = 0; g < blas.buildOrder.count; ++g) {
    m_devices.flushDeviceCommands();
    // Allocation happens once for the whole mesh, after the flush and before any dispatch that
    // writes the buffers.
    if (g == 0 && !d.allocateSubdivisionBuffers()) {
      logError(&logHandler, "Failed to allocate one or more displacement buffers for mesh %s",
               blas.name.ptr());
      return;
    }
    const ControlData control = m_devices.defaultControlData();
    DisplacementConstants constants;
    d.getDisplacementConstants(g, constants);
    const BLASGeometry& geometry = *blas.buildOrder[g];
    for (int32_t k = 0; k < devices; ++k) {
      const int32_t T = constants.baseTriangles;
      work[size_t(k)] = T;
      constants.threadCount = m_devices.persistentThreadCount(k);
      if (k == 0) {
        baseTriangles += uint64_t(T > 0 ? T : 0);
        const uint64_t L = uint64_t(constants.segments > 0 ? constants.segments : 0);
        // A uniform rate of L splits a base triangle into L * L, so L = 4 and 100 base triangles
        // give 1600. With L at zero, the geometry's stored count is used instead.
        producedTriangles += L ? L * L * uint64_t(T > 0 ? T : 0) : uint64_t(geometry.tessellatedTriangles);
      }
      d.getDisplacedBuffers(k, outputs[size_t(k)]);
      if (!m_devices.writeDisplacementDescriptors(k, d, g, false)) return;
      m_devices.uploadControlData(k, control);
      m_devices.uploadDisplacementConstants(k, constants);
      m_devices.uploadPerFrameBlock(k, neutral, kNeutralBlockSize);
    }
    if (devices <= 0) continue;
    m_devices.dispatchRays(kRayGenDisplaceMesh, work.data());
    // The second pass must see the first one's output, so this barrier has to stay between the two
    // dispatches.
    for (int32_t k = 0; k < devices; ++k)
      if (CommandWrapper* wrapper = m_devices.commandWrapper(k)) outputBarriers(*wrapper, outputs[size_t(k)]);
    m_devices.dispatchRays(kRayGenDisplaceMeshPass2, work.data());
    const bool last = g == blas.buildOrder.count - 1;
    for (int32_t k = 0; k < devices; ++k) {
      CommandWrapper* wrapper = m_devices.commandWrapper(k);
      if (!wrapper) continue;
      // The next geometry writes to the same buffers, so they stay in the unordered access state
      // until the last geometry is done.
      if (!last) {
        outputBarriers(*wrapper, outputs[size_t(k)]);
      } else {
        const DisplacementTessellation::DisplacedBuffers& b = outputs[size_t(k)];
        for (ID3D12Resource* r : {b.vertices, b.indices, b.baseIndices})
          if (r) wrapper->transition(r, kUAV, kNPSR);
      }
      wrapper->execute();
    }
  }
}

}  // namespace zvdx
