/*
 * Records ray-tracing passes on D3D12 command lists, looking up one resource record per device for
 * each call. beginPass takes the list interface of a single device, and the recording calls reach
 * it through list(), which refuses any other device. A pass therefore runs beginPass,
 * bindRayTracingPipeline, the dispatches with their barriers and queries, execute and releasePass
 * for one device before the next begins. Missing records or objects surface as ComError, while a
 * non-zero load state merely makes the bind return false.
 */
#include "zvdx/device/ray_dispatch_d3d12.h"

#include <algorithm>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/resource_creation.h"

namespace zvdx {

namespace {

// Hands the pointer back so that a check fits inside an argument list; null becomes
// ComError(E_POINTER) before D3D12 sees it.
template <class T>
T* require(T* p) {
  if (!p) throw ComError(E_POINTER);
  return p;
}

D3D12_RESOURCE_BARRIER uavBarrierOf(ID3D12Resource* resource) {
  D3D12_RESOURCE_BARRIER b = {};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
  b.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
  b.UAV.pResource = resource;
  return b;
}

}  // namespace

RayDispatchDeviceResources& D3D12RayDispatchDevices::resources(int32_t device) {
  // An empty lookup function and a lookup that finds no record end in the same exception.
  return *require(m_lookup ? m_lookup(device) : nullptr);
}

ID3D12GraphicsCommandList4* D3D12RayDispatchDevices::list(int32_t device) {
  if (m_listDevice != device || !m_list) throw ComError(E_POINTER);
  return m_list.get();
}

RayDispatchDeviceInfo D3D12RayDispatchDevices::deviceInfo(int32_t device) { return resources(device).info; }

void D3D12RayDispatchDevices::beginPass(int32_t device) {
  CommandWrapper* direct = require(resources(device).direct);
  const HRESULT hr = direct->commandList.queryInterface(m_list);
  // E_NOINTERFACE passes here; if it leaves m_list empty, the first list() call of the pass throws
  // instead.
  if (FAILED(hr) && hr != E_NOINTERFACE) throw ComError(hr);
  m_listDevice = device;
}

bool D3D12RayDispatchDevices::bindRayTracingPipeline(int32_t device) {
  // Tested before anything is recorded, so a false return leaves the list untouched.
  if (m_loadState && *m_loadState != 0) return false;
  RayDispatchDeviceResources& r = resources(device);
  ID3D12GraphicsCommandList4* l = list(device);
  ID3D12DescriptorHeap* heaps[2] = {require(r.resourceHeap), require(r.samplerHeap)};
  // Order matters: the heaps must be set before tables point into them, and setting a root
  // signature discards earlier root arguments, so both tables come last.
  l->SetDescriptorHeaps(2, heaps);
  l->SetPipelineState1(require(r.stateObject));
  l->SetComputeRootSignature(require(r.rootSignature));
  l->SetComputeRootDescriptorTable(0, r.resourceHeap->GetGPUDescriptorHandleForHeapStart());
  l->SetComputeRootDescriptorTable(1, r.samplerHeap->GetGPUDescriptorHandleForHeapStart());
  return true;
}

void D3D12RayDispatchDevices::dispatch(int32_t device, int32_t rayGenIndex, int32_t width, int32_t height) {
  const RayDispatchDeviceResources& r = resources(device);
  // Works on a copy, so the miss, hit-group and callable tables of the template survive for the
  // next dispatch.
  D3D12_DISPATCH_RAYS_DESC desc = r.dispatchTemplate;
  // Records lie one stride apart: with a stride of 64, index 3 starts 192 bytes into the table.
  desc.RayGenerationShaderRecord.StartAddress =
      r.shaderTableAddress + uint64_t(rayGenIndex) * r.rayGenRecordStride;
  desc.RayGenerationShaderRecord.SizeInBytes = r.rayGenRecordStride;
  // A negative size cast straight to UINT would become a huge grid; clamped to 0 it traces
  // nothing.
  desc.Width = UINT(std::max(0, width));
  desc.Height = UINT(std::max(0, height));
  desc.Depth = 1;
  list(device)->DispatchRays(&desc);
}

void D3D12RayDispatchDevices::bakeCounterBarrier(int32_t device) {
  const D3D12_RESOURCE_BARRIER b = uavBarrierOf(require(resources(device).bakeCounters));
  list(device)->ResourceBarrier(1, &b);
}

void D3D12RayDispatchDevices::loadSplitRecord(int32_t device, int32_t index) {
  RayDispatchDeviceResources& r = resources(device);
  CommandWrapper* direct = require(r.direct);
  ID3D12Resource* gpu = require(r.controlDataGpu);
  // The GPU copy must rest in GENERIC_READ on entry and is returned to it, so dispatches between
  // two loads can read it.
  direct->transition(gpu, D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_DEST);
  list(device)->CopyBufferRegion(gpu, 0, require(r.controlDataSplit), uint64_t(index) * sizeof(ControlData),
                                 sizeof(ControlData));
  direct->transition(gpu, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
}

void D3D12RayDispatchDevices::writeTimestamp(int32_t device, int32_t queryIndex) {
  // Timestamp queries have no beginning in D3D12; EndQuery alone writes the value.
  list(device)->EndQuery(require(resources(device).timestampHeap), D3D12_QUERY_TYPE_TIMESTAMP,
                         UINT(queryIndex));
}

void D3D12RayDispatchDevices::endOfPassBarriers(int32_t device, int32_t frameSlot) {
  const RayDispatchDeviceResources& r = resources(device);
  std::vector<D3D12_RESOURCE_BARRIER> barriers;
  for (ID3D12Resource* resource : r.passUavResources[frameSlot & 1])
    if (resource) barriers.push_back(uavBarrierOf(resource));
  if (!barriers.empty()) list(device)->ResourceBarrier(UINT(barriers.size()), barriers.data());
}

void D3D12RayDispatchDevices::resolveTimestamps(int32_t device, int32_t frameSlot) {
  const RayDispatchDeviceResources& r = resources(device);
  // Each slot owns two queries of 8 bytes: slot 1 resolves queries 2 and 3 to byte 16.
  list(device)->ResolveQueryData(require(r.timestampHeap), D3D12_QUERY_TYPE_TIMESTAMP, UINT(2 * frameSlot), 2,
                                 require(r.timestampReadback), uint64_t(16) * uint64_t(frameSlot));
}

void D3D12RayDispatchDevices::execute(int32_t device) { require(resources(device).direct)->execute(); }

void D3D12RayDispatchDevices::releasePass(int32_t device) {
  // A call for a device that does not hold the list changes nothing.
  if (m_listDevice == device) {
    m_list.reset();
    m_listDevice = -1;
  }
}

void D3D12RayDispatchDevices::uploadControlData(int32_t device, const ControlData& record) {
  RayDispatchDeviceResources& r = resources(device);
  ID3D12Resource* cpu = require(r.controlDataCpu);
  fillBuffer(cpu, &record, sizeof(record));  // a failed map is reported there
  // Uses the wrapper instead of list(), so no beginPass is needed; the GPU buffer changes only
  // once the recorded copy executes.
  require(r.direct)->copyResource(require(r.controlDataGpu), cpu);
}

void D3D12RayDispatchDevices::writeSplitRecords(int32_t device, const ControlData* records, int32_t count) {
  // Returns before the lookup, so an empty batch needs no split buffer.
  if (count <= 0) return;
  fillBuffer(require(resources(device).controlDataSplit), records, uint64_t(count) * sizeof(ControlData));
}

}  // namespace zvdx
