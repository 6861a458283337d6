/*
 * Gives each instance that has moved a dense slot and mirrors the slot-to-id table into a GPU
 * buffer on every device, beside a buffer of per-slot records, then dispatches a compute pass over
 * the slots. getSlot touches only the host map; the GPU side follows at the next update, which
 * creates buffers, writes views, uploads ids and dispatches in that order. bindDescriptors may
 * come before or after the buffers exist, because both it and update write the views. Slots are
 * not given back one by one; clear forgets them all together.
 */
#include "zvdx/accel/moving_instance_ids.h"

#include <span>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/kernels/moving_instances_kernels.h"

namespace zvdx {

MovingInstanceIds::MovingInstanceIds(const ZUtils::Table<Device*, 100>& deviceList) {
  setDevices(deviceList);
}

void MovingInstanceIds::setDevices(const ZUtils::Table<Device*, 100>& deviceList) {
  devices = deviceList;
  resizeDeviceRecords(devices.count);
}

// The table only grows: a shorter device list leaves the surplus records in place, with their
// buffers and bindings.
void MovingInstanceIds::resizeDeviceRecords(int count) {
  if (count > deviceRecords.count) deviceRecords.setCount(count);
}

int32_t MovingInstanceIds::getSlot(int32_t instanceId) {
  auto it = slots.find(instanceId);
  if (it != slots.end()) return it.value();
  // The count is taken before the insertion, so slots run from 0 to n - 1 without gaps. uploadIds
  // relies on that when it uses the slot as an array index.
  const int32_t slot = int32_t(slots.count());
  slots[instanceId] = slot;
  dirty = true;
  return slot;
}

void MovingInstanceIds::clear() {
  slots.clear();
  for (int32_t i = 0; i < deviceRecords.count; ++i) {
    deviceRecords[i].prevFrameBuffer = nullptr;
    deviceRecords[i].idsBuffer = nullptr;
  }
  capacity = 0;
  dispatchGroups = 0;
  dirty = false;
}

void MovingInstanceIds::writeViews(int deviceIndex) {
  MovingIdsDeviceRecord& record = deviceRecords[deviceIndex];
  // No handle is bound yet. bindDescriptors calls this again once it has stored one, so the views
  // are not lost by returning here.
  if (!record.descriptorHandle.ptr) return;
  Device& device = *devices[deviceIndex];
  const uint32_t increment =
      device.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE handle = record.descriptorHandle;
  createStructuredBufferUAV(device.device, handle, increment, record.prevFrameBuffer.get(),
                            uint32_t(capacity), kPrevFrameRecordSize);
  createStructuredBufferSRV(device.device, handle, increment, record.idsBuffer.get(), uint32_t(capacity), 4,
                            0);
}

bool MovingInstanceIds::update() {
  const int32_t n = int32_t(slots.count());
  if (n == 0) return true;
  resizeDeviceRecords(devices.count);
  if (dirty) {
    for (int32_t d = 0; d < devices.count; ++d) {
      Device& device = *devices[d];
      MovingIdsDeviceRecord& record = deviceRecords[d];
      const D3D12_HEAP_PROPERTIES heap =
          Device::heapProperties(D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                 D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask);
      ID3D12ResourcePtr prev =
          createBuffer(device, uint64_t(n) * kPrevFrameRecordSize, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                       D3D12_RESOURCE_STATE_UNORDERED_ACCESS, heap);
      ID3D12ResourcePtr ids = createBuffer(device, uint64_t(n) * 4, D3D12_RESOURCE_FLAG_NONE,
                                           D3D12_RESOURCE_STATE_COPY_DEST, heap);
      // Returning here leaves dirty set, so the next update tries the creation again.
      if (!prev || !ids) return false;
      setDebugName(prev, "Moving instances prev frame", nullptr);
      setDebugName(ids, "Moving instances IDs", nullptr);
      record.prevFrameBuffer = prev;
      record.idsBuffer = ids;
      record.idsUploaded = false;
    }
    // writeViews takes its element count from capacity, so capacity has to be set before the views
    // are written. Old views would still describe the replaced buffers.
    capacity = n;
    for (int32_t d = 0; d < devices.count; ++d) writeViews(d);
  }
  dirty = false;
  // The upload runs on each update with at least one slot, not only after new ones appeared. It
  // also sets dispatchGroups, which the test below reads, so it must come first.
  uploadIds();
  if (dispatchGroups > 0)
    for (int32_t d = 0; d < devices.count; ++d) runMotionPass(d);
  return true;
}

void MovingInstanceIds::runMotionPass(int deviceIndex) {
  Device& device = *devices[deviceIndex];
  MovingIdsDeviceRecord& record = deviceRecords[deviceIndex];
  const ID3D12DescriptorHeapPtr table0 = record.passInput0.as<ID3D12DescriptorHeap>();
  const ID3D12DescriptorHeapPtr table1 = record.passInput1.as<ID3D12DescriptorHeap>();
  if (!table0 || !table1 || !device.directWrapper) return;  // the heap fill has not bound the views yet
  ComputeShaderPass& pass = device.movingInstancesPass;
  if (!pass.pipelineState) {
    // Built on first use under the device's "Scene GRS", whose table places
    // the instance data and both id buffers.
    const ID3D12RootSignaturePtr grs = device.heldObjects[0].as<ID3D12RootSignature>();
    if (!grs || pass.commandWrapper) return;  // no signature, or its creation already failed (reported)
    const std::span<const std::byte> shader = kernels::movingInstancesShader();
    pass.init(device.directWrapper, grs, shader.data(), shader.size());
    if (!pass.pipelineState) return;
  }
  pass.dispatch(table0, table1, uint32_t(dispatchGroups), 1);
}

void MovingInstanceIds::uploadIds() {
  const int32_t n = int32_t(slots.count());
  std::vector<int32_t> ids(size_t(n), -1);
  // Inverts the map: the slot becomes the position and the instance id the value. With instance 40
  // in slot 0 and instance 7 in slot 1 the upload holds 40, 7.
  for (auto it = slots.begin(); it != slots.end(); ++it) ids[size_t(it.value())] = it.key();
  const uint64_t bytes = uint64_t(n) * 4;
  for (int32_t d = 0; d < devices.count; ++d) {
    Device& device = *devices[d];
    MovingIdsDeviceRecord& record = deviceRecords[d];
    if (!record.idsBuffer || !device.directWrapper) continue;
    GpuResourceRef upload;
    device.uploadMemory.newBufferResource(upload, 0, bytes, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                          D3D12_RESOURCE_STATE_GENERIC_READ, "moving instance IDs - CPU",
                                          nullptr);
    if (!upload.resource()) continue;
    fillBuffer(upload.resource(), ids.data(), bytes);
    CommandWrapper& wrapper = *device.directWrapper;
    // A buffer uploaded before rests in GENERIC_READ; a new one starts in
    // COPY_DEST.
    if (record.idsUploaded)
      wrapper.transition(record.idsBuffer.get(), D3D12_RESOURCE_STATE_GENERIC_READ,
                         D3D12_RESOURCE_STATE_COPY_DEST);
    wrapper.commandList->CopyBufferRegion(record.idsBuffer.get(), 0, upload.resource(), 0, bytes);
    wrapper.transition(record.idsBuffer.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                       D3D12_RESOURCE_STATE_GENERIC_READ);
    // The queue may still copy after the buffers are replaced or cleared.
    wrapper.deferRelease(upload, bytes);
    wrapper.deferReleaseCom(record.idsBuffer.get(), 0);
    wrapper.execute();
    record.idsUploaded = true;
  }
  // Rounds up so that a partly filled last group still runs: 64 slots need one group, 65 need two.
  dispatchGroups = (n + kGroupSize - 1) / kGroupSize;
}

void MovingInstanceIds::bindDescriptors(int deviceIndex, ComPtr<IUnknown> input0, ComPtr<IUnknown> input1,
                                        D3D12_CPU_DESCRIPTOR_HANDLE handle) {
  // A binding may arrive before the device list does. The record is made to fit the index, and the
  // views wait until the device itself is known.
  resizeDeviceRecords(deviceIndex + 1);
  MovingIdsDeviceRecord& record = deviceRecords[deviceIndex];
  record.passInput0 = input0;
  record.passInput1 = input1;
  record.descriptorHandle = handle;
  if (deviceIndex < devices.count) writeViews(deviceIndex);
}

}  // namespace zvdx
