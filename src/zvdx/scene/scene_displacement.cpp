/*
 * Gives the displacement passes their hold on the scene's devices. Each upload checks the device
 * index, fills a CPU-side buffer and records a copy into the GPU buffer on the direct list, so the
 * data arrives when that list runs. Views for one geometry go into the scene's descriptor heap,
 * and a ray dispatch covers the devices that have both a device and a data entry. A bad index is
 * not reported: it is ignored or answered with a neutral value.
 */
#include "zvdx/scene/scene_displacement.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/kernels/records/displacement_constants.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {
namespace {

// Maps the CPU member, copies the record and copies the whole CPU resource
// into the GPU member on the device's direct list. A failing map is
// reported by fillBuffer; a device without the pair records nothing.
void uploadPair(Device* device, const ID3D12ResourcePtr& cpu, const ID3D12ResourcePtr& gpu,
                const void* record, uint64_t size) {
  if (!device || !device->directWrapper || !cpu || !gpu) return;
  fillBuffer(cpu, record, size);
  device->directWrapper->copyResource(gpu.get(), cpu.get());
}

}  // namespace

// The smaller of the two table sizes, so an index below it is valid in devices as well as in
// deviceData.
int32_t SceneDisplacement::deviceCount() { return std::min(m_scene.devices.count, m_scene.deviceData.count); }

// At least 1 in every case, also for a missing device or a threadCount of 0.
int32_t SceneDisplacement::persistentThreadCount(int32_t device) {
  if (device < 0 || device >= m_scene.devices.count || !m_scene.devices[device]) return 1;
  return std::max(1, m_scene.devices[device]->threadCount);
}

CommandWrapper* SceneDisplacement::commandWrapper(int32_t device) {
  if (device < 0 || device >= m_scene.devices.count || !m_scene.devices[device]) return nullptr;
  return m_scene.devices[device]->directWrapper;
}

void SceneDisplacement::flushDeviceCommands() { m_scene.flushDeviceCommands(); }

void SceneDisplacement::uploadPerFrameData() {
  m_scene.uploadPerFrameData(0.0f, false);
  // The passes measure against the previous camera from here on.
  PerFrameData& data = m_scene.perFrameData;
  // Comes after the upload, which therefore still works on the camera as it was before being
  // overwritten.
  std::memcpy(data.camera, data.previousCamera, sizeof data.camera);
}

ControlData SceneDisplacement::defaultControlData() {
  ControlData record;
  m_scene.getDefaultControlData(record);
  // Overrides the default with the current number of graphs, or 0 while there is no manager.
  record.shadingGraphCount = m_scene.shadingGraphManager ? m_scene.shadingGraphManager->graphCount() : 0;
  return record;
}

// The CPU buffer is reused by each call. A second upload before the recorded copy has run replaces
// the bytes that this copy will read.
void SceneDisplacement::uploadControlData(int32_t device, const ControlData& record) {
  if (device < 0 || device >= deviceCount()) return;
  // The AUX record: the image pass's own stays in "Control Data CPU".
  const SceneDeviceBuffers& b = m_scene.deviceData[device].buffers;
  uploadPair(m_scene.devices[device], b.controlDataCpuAux, b.controlDataGpu, &record, sizeof record);
}

void SceneDisplacement::uploadDisplacementConstants(int32_t device, const DisplacementConstants& record) {
  if (device < 0 || device >= deviceCount()) return;
  const UploadBufferPair& pair = m_scene.deviceData[device].buffers.displaceParams;
  uploadPair(m_scene.devices[device], pair.cpu, pair.gpu, &record, sizeof record);
}

void SceneDisplacement::uploadPerFrameBlock(int32_t device, const void* block, uint32_t size) {
  if (device < 0 || device >= deviceCount() || !block || size == 0) return;
  const UploadBufferPair& pair = m_scene.deviceData[device].buffers.perFrameData;
  uploadPair(m_scene.devices[device], pair.cpu, pair.gpu, block, size);
}

bool SceneDisplacement::writeDisplacementDescriptors(int32_t device, DisplacementTessellation& blas,
                                                     int32_t geometry, bool prepass) {
  if (device < 0 || device >= deviceCount() || !m_scene.devices[device]) return false;
  // The heap the dispatch binds.
  ID3D12DescriptorHeap* heap = m_scene.deviceData[device].sceneDescriptorHeap.get();
  const int32_t first = m_scene.descriptorHeaps.displacementDescriptorStart;
  // Slot 0 counts as not yet placed, so a valid start is at least 1.
  if (!heap || first <= 0) return false;
  const ID3D12DevicePtr& d3d = m_scene.devices[device]->device;
  if (!d3d) return false;
  const UINT increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE handle = heap->GetCPUDescriptorHandleForHeapStart();
  // Descriptor slots are increment bytes apart: start 10 with an increment of 32 puts the first
  // view 320 bytes into the heap.
  handle.ptr += SIZE_T(first) * increment;
  return blas.writeDisplacementViews(prepass, device, geometry, handle, increment);
}

void SceneDisplacement::dispatchRays(int32_t rayGenIndex, const int32_t* workCounts) {
  const int32_t n = deviceCount();
  if (n <= 0 || !workCounts) return;
  RayDispatchParams params;
  for (int32_t d = 0; d < n; ++d) params.devices.append(d);
  params.width = 1;
  // Height comes from the first entry while the whole array goes along, so workCounts needs at
  // least one entry.
  params.height = workCounts[0];
  m_scene.dispatchRays(params, rayGenIndex, false, workCounts);
}

}  // namespace zvdx
