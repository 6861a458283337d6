// Recording the top-level structure's builds and its per-frame updates on
// every device.
#include <atomic>
#include <cstring>
#include <vector>

#include "utils/core/multi_threaded.h"

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/memory_manager.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/kernels/records/instance_data.h"

namespace zvdx {
namespace {

// Records D3D12 command-list work that builds a top-level acceleration structure on each device,
// or updates it in place, and uploads the per-instance data that goes with it. The full path
// settles descriptor ranges and face visibility words once, then runs the same recording step per
// device, in parallel when there are several devices and a thread pool. The light path patches
// only dirty entries into upload buffers that the full path created, and steps aside when a
// rebuild is pending. Both write through mapped upload memory first and then record GPU commands
// that read it when the list executes.
constexpr uint64_t kDescSize = sizeof(D3D12_RAYTRACING_INSTANCE_DESC);

// A reference with no resource yields address 0, which D3D12 treats as a null address.
D3D12_GPU_VIRTUAL_ADDRESS addressOf(const GpuResourceRef& ref) {
  return ref.resource() ? ref.resource()->GetGPUVirtualAddress() : 0;
}

// Makes later commands in the list wait for unordered-access writes to this resource. An
// acceleration structure stays in one state for life, so this barrier, not a transition, orders
// its use after a build.
void uavBarrier(ID3D12GraphicsCommandList* list, ID3D12Resource* resource) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
  b.UAV.pResource = resource;
  list->ResourceBarrier(1, &b);
}

// Nothing here tracks states: the caller must pass the state the resource is really in at this
// point of the list.
void transition(ID3D12GraphicsCommandList* list, ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition.pResource = resource;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = before;
  b.Transition.StateAfter = after;
  list->ResourceBarrier(1, &b);
}

}  // namespace

// Resets the entries in place, so the table keeps its length while both counts drop to zero.
void TLASWrapper::releaseDeviceResources() {
  for (DeviceResources& r : deviceResources) r = DeviceResources();
  instanceDescCount = 0;
  instanceDataCount = 0;
}

// Chooses between a full rebuild and an in-place update, prepares what the devices share, then
// records on each one. An empty instance set drops the device resources and counts as success. The
// result is false if recording failed on at least one device.
bool TLASWrapper::scheduleBuildTLAS() {
  const bool rebuild = blasSetChanged || needsRebuild || !blasRefitted;
  const bool update = !rebuild && m_dirty.count() > 0;
  if (deviceResources.count != devices.count) deviceResources.setCount(devices.count);
  assignDescriptorRanges();
  if (instanceDescCount == 0) {
    releaseDeviceResources();
    return true;
  }
  ZUtils::Table<uint32_t> words;
  // The words are assembled once for all devices. Dropping the old buffers is what makes
  // buildOnDevice upload new ones, since it creates a buffer only where none exists. With
  // unchanged lists the table stays empty and the present buffers are kept.
  if (faceVisibilityListsChanged) {
    assembleFaceVisibilityLists(words);
    for (DeviceResources& r : deviceResources) {
      r.faceVisibility = GpuBuffer();
      r.faceVisibilityCount = 0;
    }
  }
  hasUvwScaledInstances = false;
  const bool writeAll = rebuild || update;
  if (devices.count < 2 || !threadManager) {
    bool ok = true;
    // The &= does not short-circuit, so a failure on one device still lets the remaining ones
    // record.
    for (int32_t d = 0; d < devices.count; ++d) ok &= buildOnDevice(d, rebuild, writeAll, words);
    return ok;
  }
  // One work item per device: each touches only its own resources and
  // command list and reads the registries, which the caller holds still.
  struct ScheduleTLAS_MT : ZUtils::MultiThreadedFor {
    TLASWrapper* tlas;
    bool rebuild, writeAll;
    const ZUtils::Table<uint32_t>* words;
    // Atomic because several workers may report a failure at the same time.
    std::atomic<int32_t> error{0};
    void processIndex(int d, int*, int, int) override {
      if (!tlas->buildOnDevice(d, rebuild, writeAll, *words)) error.store(1);
    }
  } job;
  job.tlas = this;
  job.rebuild = rebuild;
  job.writeAll = writeAll;
  job.words = &words;
  // The job and the words live on this stack frame, so the workers must be finished with both
  // before this function returns.
  ZUtils::MultiThreadedFor::runOnPool(&job, threadManager, devices.count, devices.count, nullptr, 0);
  return job.error.load() == 0;
}

// Records one device's build in dependency order: query sizes, secure scratch and result buffers,
// fill the descriptors, upload instance data, and finally record the build that reads them. May
// run on a worker thread, so members shared between devices are written for device 0 only.
bool TLASWrapper::buildOnDevice(int d, bool rebuild, bool writeAll, const ZUtils::Table<uint32_t>& words) {
  Device* device = devices[d];
  DeviceResources& res = deviceResources[d];
  if (!device || !device->directWrapper) return false;
  ID3D12Device5Ptr device5 = device->device.as<ID3D12Device5>();
  ID3D12GraphicsCommandList4Ptr list = device->directWrapper->commandList.as<ID3D12GraphicsCommandList4>();
  if (!device5 || !list) return false;

  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs{};
  inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  // ALLOW_UPDATE is set on full builds too, because D3D12 accepts a later PERFORM_UPDATE only on a
  // structure that was built with it.
  inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS(
      D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE |
      (rebuild ? 0u : uint32_t(D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE)));
  inputs.NumDescs = UINT(instanceDescCount);
  inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{};
  device5->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);

  // Taking the larger of the two sizes lets one scratch buffer serve full builds and updates
  // alike, which scheduleUpdateTLASAndInstanceData relies on when it switches between them.
  const uint64_t need = std::max(info.ScratchDataSizeInBytes, info.UpdateScratchDataSizeInBytes);
  const uint64_t have = res.scratch.size();
  // A rebuild wants an exact fit, while an update tolerates up to twice the need to avoid
  // reallocating. With a need of 100 KB, an update keeps a buffer of 100 to 200 KB, but a rebuild
  // replaces one of 150 KB.
  if (!res.scratch || (rebuild && have != need) || have < need || have > 2 * need) {
    res.scratch.reset();
    device->defaultMemory.newBufferResource(res.scratch, 1, need, nullptr,
                                            D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                            D3D12_RESOURCE_STATE_UNORDERED_ACCESS, name, " - TLAS Scratch");
    if (!res.scratch.resource()) {
      logError(&logHandler, "ERROR: Failed to allocate TLAS scratch buffer of size %lld", (long long)need);
      return false;
    }
  }
  // Only a rebuild may replace this buffer: an update reads the previous structure from it, so a
  // new one would leave it without a source.
  if (rebuild && (!res.tlas || res.tlas.size() != info.ResultDataMaxSizeInBytes)) {
    res.tlas.reset();
    device->defaultMemory.newBufferResource(
        res.tlas, 1, info.ResultDataMaxSizeInBytes, nullptr, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
        D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE, name, " - TLAS");
    if (!res.tlas.resource()) {
      logError(&logHandler, "ERROR: Failed to allocate TLAS buffer of size %lld",
               (long long)info.ResultDataMaxSizeInBytes);
      return false;
    }
  }
  // Reached with no buffer when an update is asked for before a first build.
  if (!res.tlas.resource()) return false;

  // Stays -1 when no descriptor is written, which skips the instance data below.
  int32_t highest = -1;
  bool wroteDescriptors = false;
  if (writeAll) {
    const uint64_t descBytes = kDescSize * uint64_t(instanceDescCount);
    if (!res.instanceDescs || res.instanceDescs.size() != descBytes) {
      res.instanceDescs.reset();
      device->uploadMemory.newBufferResource(res.instanceDescs, 1, descBytes, nullptr,
                                             D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                                             name, " - TLAS Instances Desc");
      if (!res.instanceDescs.resource()) {
        logError(&logHandler, "ERROR: Failed to allocate TLAS instance buffer of size %lld",
                 (long long)descBytes);
        return false;
      }
    }
    void* mapped = nullptr;
    // An empty read range tells D3D12 that the CPU will not read the mapped memory.
    const D3D12_RANGE nothingRead{0, 0};
    const HRESULT hr = res.instanceDescs.resource()->Map(0, &nothingRead, &mapped);
    if (FAILED(hr) || !mapped) {
      reportHResult(nullptr, hr, "zvdx::TLASWrapper::scheduleBuildTLAS::ScheduleTLAS_MT::threadProc",
                    __LINE__);
    } else {
      highest = writeInstanceDescriptors(d, static_cast<D3D12_RAYTRACING_INSTANCE_DESC*>(mapped));
      res.instanceDescs.resource()->Unmap(0, nullptr);
      wroteDescriptors = true;
    }
  }

  if (wroteDescriptors && highest >= 0) {
    // The highest index decides the size, so gaps below it still take up space: a highest index of
    // 4 gives 5 records.
    const uint64_t size = sizeof(HLSLInstanceData) * uint64_t(highest + 1);
    bool freshData = rebuild;
    if (rebuild || !res.instanceDataUpload || !res.instanceDataGpu) {
      res.instanceDataUpload.reset();
      res.instanceDataGpu.reset();
      device->uploadMemory.newBufferResource(res.instanceDataUpload, 0, size, nullptr,
                                             D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                                             name, " - HLSLInstanceData CPU");
      device->defaultMemory.newBufferResource(res.instanceDataGpu, 0, size, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                              D3D12_RESOURCE_STATE_COPY_DEST, name,
                                              " - HLSLInstanceData GPU");
      if (!res.instanceDataUpload.resource() || !res.instanceDataGpu.resource()) {
        logError(&logHandler, "ERROR: Failed to allocate TLAS instance buffer of size %lld", (long long)size);
        return false;
      }
      freshData = true;  // the new GPU buffer starts in COPY_DEST
    }
    void* mapped = nullptr;
    const D3D12_RANGE nothingRead{0, 0};
    bool scaled = false;
    const HRESULT hr = res.instanceDataUpload.resource()->Map(0, &nothingRead, &mapped);
    if (FAILED(hr) || !mapped) {
      reportHResult(nullptr, hr, "zvdx::TLASWrapper::scheduleBuildTLAS::ScheduleTLAS_MT::threadProc",
                    __LINE__);
    } else {
      scaled = writeAllInstanceData(static_cast<uint8_t*>(mapped), res.instanceDataUpload.size());
      res.instanceDataUpload.resource()->Unmap(0, nullptr);
    }
    ID3D12Resource* gpu = res.instanceDataGpu.resource();
    // A reused buffer was left in GENERIC_READ by the previous recording and has to go back to
    // COPY_DEST first. A new one already starts there.
    if (!freshData) transition(list, gpu, D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_DEST);
    list->CopyBufferRegion(gpu, 0, res.instanceDataUpload.resource(), 0, size);
    transition(list, gpu, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
    if (d == 0) {
      hasUvwScaledInstances = scaled;
      instanceDataCount = highest + 1;
    }
  }
  if (words.count > 0 && !res.faceVisibility.allocation) {
    // Writable, so that the scene heap's unordered-access slot can show it.
    device->createBufferWithData(res.faceVisibility, words.begin(), words.count, 4, name,
                                 "face visibility lists", D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    res.faceVisibilityCount = res.faceVisibility.count;
  }

  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
  build.DestAccelerationStructureData = addressOf(res.tlas);
  build.Inputs = inputs;
  build.Inputs.InstanceDescs = addressOf(res.instanceDescs);
  // An update uses the same buffer as source and destination, refitting it in place; a full build
  // takes no source.
  build.SourceAccelerationStructureData =
      (inputs.Flags & D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE)
          ? build.DestAccelerationStructureData
          : 0;
  build.ScratchAccelerationStructureData = addressOf(res.scratch);
  list->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
  uavBarrier(list, res.tlas.resource());
  return true;
}

// Applies only the dirty entries, without allocating. Returns false and leaves the dirty set
// untouched when a rebuild is pending, so that scheduleBuildTLAS can still see it.
bool TLASWrapper::scheduleUpdateTLASAndInstanceData() {
  if (needsRebuild || blasSetChanged || m_dirty.count() == 0) return false;
  bool outcome = false;
  for (int32_t d = 0; d < devices.count && d < deviceResources.count; ++d) {
    Device* device = devices[d];
    DeviceResources& res = deviceResources[d];
    if (!device || !device->directWrapper) continue;
    ID3D12GraphicsCommandList4Ptr list = device->directWrapper->commandList.as<ID3D12GraphicsCommandList4>();
    if (!list) continue;
    MappedInstanceBuffers mapped;
    const D3D12_RANGE nothingRead{0, 0};
    void* p = nullptr;
    if (res.instanceDescs.resource()) {
      const HRESULT hr = res.instanceDescs.resource()->Map(0, &nothingRead, &p);
      if (FAILED(hr))
        reportHResult(nullptr, hr, "zvdx::TLASWrapper::scheduleUpdateTLASAndInstanceData", __LINE__);
      mapped.descriptors = static_cast<D3D12_RAYTRACING_INSTANCE_DESC*>(p);
      // Whole descriptors that fit the buffer: at 64 bytes each, 640 bytes give 10. A failed
      // mapping leaves the count at 0 beside the null pointer.
      mapped.descriptorCount = mapped.descriptors ? uint32_t(res.instanceDescs.size() / kDescSize) : 0;
    }
    // Cleared so that a failed second mapping cannot pass the descriptor pointer off as instance
    // data.
    p = nullptr;
    if (res.instanceDataUpload.resource() && res.instanceDataGpu.resource()) {
      const HRESULT hr = res.instanceDataUpload.resource()->Map(0, &nothingRead, &p);
      if (FAILED(hr))
        reportHResult(nullptr, hr, "zvdx::TLASWrapper::scheduleUpdateTLASAndInstanceData", __LINE__);
      mapped.instanceData = static_cast<uint8_t*>(p);
      mapped.instanceDataSize = mapped.instanceData ? res.instanceDataUpload.size() : 0;
    }
    const DirtyApplyResult r = applyDirtyEntries(mapped);
    if (mapped.descriptors) {
      // The range is in bytes: rewriting just descriptor 3 in full gives 192 to 256. A range whose
      // end does not exceed its start tells D3D12 that nothing was written.
      const D3D12_RANGE written{r.descLow < r.descHigh ? SIZE_T(r.descLow) : 0, SIZE_T(r.descHigh)};
      res.instanceDescs.resource()->Unmap(0, &written);
    }
    if (mapped.instanceData) {
      const D3D12_RANGE written{r.dataWritten() ? SIZE_T(r.dataLow) : 0, SIZE_T(r.dataHigh)};
      res.instanceDataUpload.resource()->Unmap(0, &written);
    }
    if (mapped.descriptors && r.descriptorsTouched && res.tlas.resource() && res.scratch.resource()) {
      D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
      build.DestAccelerationStructureData = addressOf(res.tlas);
      build.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
      // Applying the entries can itself call for a full build. The descriptor count is unchanged,
      // so that build reuses the existing result and scratch buffers and merely drops the update
      // flag and the source.
      build.Inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS(
          D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE |
          (r.rebuild ? 0u : uint32_t(D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE)));
      build.Inputs.NumDescs = UINT(instanceDescCount);
      build.Inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
      build.Inputs.InstanceDescs = addressOf(res.instanceDescs);
      build.SourceAccelerationStructureData = r.rebuild ? 0 : build.DestAccelerationStructureData;
      build.ScratchAccelerationStructureData = addressOf(res.scratch);
      list->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
      uavBarrier(list, res.tlas.resource());
    }
    if (mapped.instanceData && r.dataWritten()) {
      ID3D12Resource* gpu = res.instanceDataGpu.resource();
      transition(list, gpu, D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_COPY_DEST);
      // Copies just the changed span, at the same offset on both sides: a low of 256 and a high of
      // 512 move 256 bytes.
      list->CopyBufferRegion(gpu, r.dataLow, res.instanceDataUpload.resource(), r.dataLow,
                             r.dataHigh - r.dataLow);
      transition(list, gpu, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
    }
    outcome = r.rebuild || r.dataWritten();
  }
  // Cleared only after the loop, because each device has its own buffers and needs the same dirty
  // entries applied.
  m_dirty.clear();
  return outcome;
}

}  // namespace zvdx
