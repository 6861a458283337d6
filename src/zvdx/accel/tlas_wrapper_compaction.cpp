// Building a batch of bottom-level structures and compacting them within
// the memory the devices have left.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "utils/core/error_code.h"
#include "zvdx/accel/blas_tmp_resources.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/command_wrapper_list.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/memory_manager.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/resource_memory_usage.h"

namespace zvdx {
namespace {

constexpr const char* kWhere = "zvdx::TLASWrapper::buildAndCompactBLASes";
constexpr uint64_t kGiB = 1073741824;
constexpr uint64_t kMiB = 1048576;
// A batch also ends earlier once its temporaries reach 1 GiB, so this is an upper bound on the
// builds in one submission.
constexpr int kFlushEvery = 100;

// Read from the steady clock, so a change of the system time cannot distort an interval; the epoch
// is arbitrary and only the difference of two readings means anything.
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sums a triangle count over the geometries, used only as the sort key for the build order. Hair
// counts two per segment, so 500 segments give 1000; a tessellated geometry goes by its subdivided
// indices, so 300 indices give 100.
int64_t sizeEstimate(const BLASWrapper* blas) {
  int64_t total = 0;
  for (const BLASGeometry* g : blas->buildOrder) {
    if (g->hairSegmentBoxes > 0)
      total += 2 * int64_t(g->segmentCount);
    else if (g->tessellationCode != 0)
      total += g->channels[BLASGeometry::kSubdividedIndices].elementCount / 3;
    else
      total += g->triangleCount;
  }
  return total;
}

// Slot 0, the allocated device bytes, is the one reportCompaction reads, so the order of the slots
// must not change.
void addUsage(uint64_t totals[4], const ResourceMemoryUsage& u) {
  totals[0] += u.deviceAllocated;
  totals[1] += u.deviceData;
  totals[2] += u.hostAllocated;
  totals[3] += u.hostData;
}

void executeAndWait(Device* device) {
  device->directWrapper->execute();
  device->directWrapper->waitForIdle();
}

}  // namespace

// Writes the number and unit prefix only, because the caller's format string adds "bytes": 1536
// becomes "1.50 K". Both bounds are strict, so exactly 1 GiB prints as "1024.00 M" and exactly 1
// MiB as "1.00 M".
void TLASWrapper::formatMemorySize(double bytes, char out[48]) {
  if (bytes > double(kGiB))
    std::snprintf(out, 48, "%.2lf%s", bytes / double(kGiB), " G");
  else if (bytes < double(kMiB))
    std::snprintf(out, 48, "%.2lf%s", bytes / 1024.0, " K");
  else
    std::snprintf(out, 48, "%.2lf%s", bytes / double(kMiB), " M");
}

// With nothing compacted the before-total is 0: the share saved is then 0,
// not 0/0.
void TLASWrapper::reportCompaction(const CompactionStats& stats) {
  // Structures left alone for lack of memory add the same size to both totals, so they lower the
  // percentage but not the bytes saved. 400 MiB before and 100 MiB after give 300 MiB and 75 %.
  const double before = double(stats.before[0]);
  const double saved = before - double(stats.after[0]);
  const double percent = before > 0 ? saved / before * 100.0 : 0.0;
  char savedText[48], peakText[48];
  formatMemorySize(saved, savedText);
  formatMemorySize(double(stats.peakAdditional), peakText);
  logDebug(
      &logHandler,
      "Compacting BLAS buffers took %lld ms and saved %sbytes on the GPU ( %.2lf %% ), required additional "
      "%sbytes during compaction.",
      (long long)(stats.nanoseconds / 1000000), savedText, percent, peakText);
  if (stats.someNotCompacted)
    logWarning(&logHandler, "Some BLAS buffers NOT compacted due to insufficient available GPU memory !");
}

// Has the GPU write one 64-bit size per structure, copies the sizes to a readback buffer and
// waits, so the caller can map the result at once. Entry i belongs to blases[i]. Null comes back
// for an empty list, a missing device or command wrapper, or a buffer that could not be created.
ID3D12ResourcePtr TLASWrapper::queryCompactedSizes(int d, const std::vector<BLASWrapper*>& blases) {
  const size_t n = blases.size();
  Device* device = devices[d];
  if (n < 1 || !device || !device->directWrapper) return nullptr;
  const uint64_t bytes = 8 * uint64_t(n);
  // The sizes are written through unordered access, which a readback heap does not allow, hence
  // this default-heap buffer and the copy afterwards.
  ID3D12ResourcePtr sizes = createBuffer(
      *device, bytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
      Device::heapProperties(D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                             D3D12_MEMORY_POOL_UNKNOWN, device->nodeMask));
  ID3D12ResourcePtr readback =
      createBuffer(*device, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                   Device::heapProperties(D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                          D3D12_MEMORY_POOL_UNKNOWN, device->nodeMask));
  if (!sizes || !readback) return nullptr;
  std::vector<D3D12_GPU_VIRTUAL_ADDRESS> addresses(n, 0);
  for (size_t i = 0; i < n; ++i) {
    ID3D12Resource* s =
        d < blases[i]->perDevice.count ? blases[i]->perDevice[d].structure.resource() : nullptr;
    addresses[i] = s ? s->GetGPUVirtualAddress() : 0;
  }
  ID3D12GraphicsCommandList4Ptr list = device->directWrapper->commandList.as<ID3D12GraphicsCommandList4>();
  if (!list) return nullptr;
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_DESC info{};
  info.DestBuffer = sizes->GetGPUVirtualAddress();
  info.InfoType = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_POSTBUILD_INFO_COMPACTED_SIZE;
  list->EmitRaytracingAccelerationStructurePostbuildInfo(&info, UINT(n), addresses.data());
  // The transition also makes the size writes finish before the copy reads them.
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition.pResource = sizes;
  b.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
  b.Transition.StateBefore = D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
  b.Transition.StateAfter = D3D12_RESOURCE_STATE_COPY_SOURCE;
  list->ResourceBarrier(1, &b);
  list->CopyResource(readback, sizes);
  // The local reference to sizes ends with this method, so the GPU must be done with the buffer
  // before returning.
  executeAndWait(device);
  return readback;
}

// Takes one device at a time: reads the compacted sizes, records a copy for each structure that
// would shrink, and submits the copies in groups that are cut by a memory budget. stats
// accumulates over calls, but the elapsed time is added only on success.
bool TLASWrapper::compactBLASesInternal(const std::vector<BLASWrapper*>& blases, CompactionStats& stats) {
  if (blases.empty()) return true;
  const int64_t start = nowNs();
  for (int32_t d = 0; d < devices.count; ++d) {
    Device* device = devices[d];
    ID3D12ResourcePtr readback = queryCompactedSizes(d, blases);
    if (!readback) {
      logError(&logHandler, "ERROR getting postbuild BLAS info for device #%d (allocation failure)", d);
      return false;
    }
    // Holds back 100 MiB. The result stays signed until it is clamped: with 60 MiB available, -40
    // MiB becomes 0 instead of a huge unsigned number.
    const int64_t available = device->defaultMemory.getAvailableMemory() - int64_t(100 * kMiB);
    const uint64_t headroom = available > 0 ? uint64_t(available) : 0;
    const uint64_t allowance = kGiB;
    uint64_t freed = 0, pending = 0;
    TableOfTmpResources pendingTable;
    // Runs the recorded copies, then counts and drops what compact left in pendingTable. The wait
    // comes first because the GPU may still be using those resources, and their sizes must be read
    // before clear() drops the references.
    auto flushPending = [&] {
      executeAndWait(device);
      for (const GpuResourceRef& r : pendingTable.refs)
        freed += getResourceMemoryUsage(device->device, r.resource()).deviceAllocated;
      pendingTable.clear();
      pending = 0;
    };
    const uint64_t* sizes = nullptr;
    const D3D12_RANGE all{0, SIZE_T(8 * blases.size())};
    const HRESULT hr = readback->Map(0, &all, reinterpret_cast<void**>(const_cast<uint64_t**>(&sizes)));
    if (FAILED(hr)) reportHResult(nullptr, hr, "zvdx::TLASWrapper::compactBLASesInternal", __LINE__);
    for (size_t i = 0; i < blases.size() && sizes; ++i) {
      BLASWrapper* blas = blases[i];
      if (d >= blas->perDevice.count || !blas->perDevice[d].structure.resource()) continue;
      const uint64_t c = sizes[i];
      const ResourceMemoryUsage old =
          getResourceMemoryUsage(device->device, blas->perDevice[d].structure.resource());
      // A size of zero, or one not below the present data size, offers no gain: the structure
      // stays as it is and enters neither total.
      if (c == 0 || c >= old.deviceData) continue;
      // With 300 MiB of headroom, nothing freed and 250 MiB pending, an 80 MiB copy would make 330
      // MiB, so the group is flushed first; that resets pending and raises freed. An empty group
      // has nothing to give back.
      if (pending + c > freed + headroom && pendingTable.count() > 0) flushPending();
      // A copy may exceed the measured room by up to 1 GiB. With 200 MiB of headroom and nothing
      // freed, 1224 MiB is still tried, while anything larger keeps its original structure.
      if (c > freed + allowance + headroom) {
        stats.someNotCompacted = true;
        addUsage(stats.before, old);
        addUsage(stats.after, old);
        continue;
      }
      if (!blas->compact(d, c, pendingTable)) {
        // Copies recorded earlier in this group must finish before the return destroys
        // pendingTable.
        executeAndWait(device);
        readback->Unmap(0, nullptr);
        return false;
      }
      const ResourceMemoryUsage now =
          getResourceMemoryUsage(device->device, blas->perDevice[d].structure.resource());
      addUsage(stats.before, old);
      addUsage(stats.after, now);
      pending += now.deviceAllocated;
      // pending restarts with each group and device, so this is the largest single group, not a
      // sum.
      stats.peakAdditional = std::max(stats.peakAdditional, pending);
    }
    if (pendingTable.count() > 0) flushPending();
    if (sizes) readback->Unmap(0, nullptr);
  }
  stats.nanoseconds += nowNs() - start;
  return true;
}

// Works in batches: record builds, submit and wait, drop the temporaries, compact, go on. A
// failure sets code 2 and returns at once without the closing summary; batches finished earlier
// keep their structures. An empty table is not an error.
void TLASWrapper::buildAndCompactBLASes(ZUtils::ErrorCode& error, const ZUtils::Table<BLASWrapper*>& blases,
                                        const ZUtils::HashSet<BLASWrapper*>* skip) {
  error = ZUtils::ErrorCode();
  lastFlushCount = 0;
  if (blases.count == 0) return;
  const int64_t start = nowNs();
  logDebug(&logHandler, "Building and compacting BLAS buffers...");
  std::vector<std::pair<BLASWrapper*, int64_t>> candidates;
  for (BLASWrapper* blas : blases)
    if (blas && !(skip && skip->contains(blas))) candidates.emplace_back(blas, sizeEstimate(blas));
  // Heaviest first; the stable sort keeps equal estimates in table order, so the build order is
  // repeatable.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Covers every candidate before the first build, so after an early return those not yet reached
  // have been released but not rebuilt. Skipped wrappers are untouched.
  for (auto& c : candidates) c.first->releaseStructures();

  TableOfTmpResources tmp;
  BLASWrapper::ScheduleTimes times;
  CompactionStats stats;
  std::vector<BLASWrapper*> toCompact;
  int64_t scheduleNs = 0, gpuNs = 0, releaseNs = 0;
  const int32_t n = int32_t(candidates.size());
  size_t accountedRefs = 0, accountedResources = 0;
  uint64_t tmpBytes = 0;
  for (int32_t i = 0; i < n; ++i) {
    BLASWrapper* blas = candidates[size_t(i)].first;
    // The first geometry decides for the whole structure; a wrapper without geometry counts as
    // compactable.
    const BLASGeometry* first = blas->buildOrder.count ? blas->buildOrder[0] : nullptr;
    // Deforming geometry stays refittable unless the render is offline.
    const bool compact =
        compactAll || !first || int32_t(first->constants[BLASGeometry::kDeformationCountWord]) <= 0;
    const int64_t t0 = nowNs();
    // The same flag permits compaction in the build and later selects the structure for it, since
    // D3D12 reports a compacted size only for structures built with that permission.
    if (!blas->scheduleBuildBLAS(BLASWrapper::kFullBuild, threadManager, tmp, times, compact)) {
      logError(&logHandler, "ERROR: Failed to build BLAS %d of %d", i, n);
      error = ZUtils::ErrorCode(kWhere, 2, "Failed to build geometry structures");
      // The builds already recorded use these temporaries: they run first,
      // so that their structures stay valid.
      submitAndWaitAll(devices, threadManager);
      tmp.clear();
      return;
    }
    scheduleNs += nowNs() - t0;
    if (compact) toCompact.push_back(blas);
    // Only the entries added since the last look are accounted.
    if (devices.count > 0 && devices[0]) {
      for (; accountedRefs < tmp.refs.size(); ++accountedRefs) {
        const ResourceMemoryUsage u =
            getResourceMemoryUsage(devices[0]->device, tmp.refs[accountedRefs].resource());
        tmpBytes += u.deviceAllocated + u.hostAllocated;
      }
      for (; accountedResources < tmp.resources.size(); ++accountedResources) {
        const ResourceMemoryUsage u =
            getResourceMemoryUsage(devices[0]->device, tmp.resources[accountedResources]);
        tmpBytes += u.deviceAllocated + u.hostAllocated;
      }
    }
    // The count goes by position, not by builds since the last flush: 250 small builds flush after
    // 100, 200 and 250, and a flush forced by size at 130 is still followed by one at 200. The
    // last build always flushes, so nothing stays recorded after the loop.
    if ((i + 1) % kFlushEvery == 0 || tmpBytes >= kGiB || i + 1 == n) {
      const int64_t g0 = nowNs();
      submitAndWaitAll(devices, threadManager);
      gpuNs += nowNs() - g0;
      const int64_t r0 = nowNs();
      // Dropped before compaction, which measures the available memory anew; the counters restart
      // because they index into this table.
      tmp.clear();
      accountedRefs = accountedResources = 0;
      tmpBytes = 0;
      releaseNs += nowNs() - r0;
      ++lastFlushCount;
      if (!compactBLASesInternal(toCompact, stats)) {
        error = ZUtils::ErrorCode(kWhere, 2, "Failed to compact geometry structures (BLAS)");
        return;
      }
      toCompact.clear();
    }
  }
  // Release time is part of the buffer figure below, so it has to be in the total as well.
  scheduleNs += releaseNs;
  logDebug(&logHandler,
           "Build schedule : %d ms (buffers : %d ms, command (CPU) : %d ms); Build command (GPU) : %d ms.",
           int(scheduleNs / 1000000), int((times.bufferNanoseconds + releaseNs) / 1000000),
           int(times.recordNanoseconds / 1000000), int(gpuNs / 1000000));
  reportCompaction(stats);
  logDebug(&logHandler, "BLAS build and compact took %d ms for %d BLASes.", int((nowNs() - start) / 1000000),
           n);
}

}  // namespace zvdx

namespace zvdx {
namespace {

void addResource(ResourceMemoryUsage& total, const ID3D12DevicePtr& device, ID3D12Resource* resource) {
  if (!resource || !device) return;
  const ResourceMemoryUsage u = getResourceMemoryUsage(device, resource);
  total.deviceAllocated += u.deviceAllocated;
  total.deviceData += u.deviceData;
  total.hostAllocated += u.hostAllocated;
  total.hostData += u.hostData;
}

}  // namespace

// Bits 1 and 4 are passed on to the bottom-level structures, 2 adds the instance data and 8 the
// top-level buffers, so 10 gives both of the latter without any BLAS. Buffers owned here are
// counted for the first device only.
ResourceMemoryUsage TLASWrapper::getGPUMemoryUsage(int flags) const {
  ResourceMemoryUsage total{};
  if (flags & (1 | 4))
    for (auto it = m_blasById.begin(); it != m_blasById.end(); ++it) {
      if (!it.value()->blas) continue;
      const ResourceMemoryUsage u = it.value()->blas->getGPUMemoryUsage(flags & (1 | 4));
      total.deviceAllocated += u.deviceAllocated;
      total.deviceData += u.deviceData;
      total.hostAllocated += u.hostAllocated;
      total.hostData += u.hostData;
    }
  // The BLAS sums gathered so far are still returned when there is no device to measure the rest.
  if (devices.count == 0 || deviceResources.count == 0 || !devices[0]) return total;
  const ID3D12DevicePtr& device = devices[0]->device;
  const DeviceResources& r = deviceResources[0];
  if (flags & 2) {
    addResource(total, device, r.instanceDataGpu.resource());
    addResource(total, device, r.instanceDataUpload.resource());
  }
  if (flags & 8) {
    addResource(total, device, r.instanceDescs.resource());
    addResource(total, device, r.scratch.resource());
    addResource(total, device, r.tlas.resource());
  }
  return total;
}

}  // namespace zvdx
