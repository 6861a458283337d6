/*
 * Works out which image rows each device traced and gathers them in device 0's buffers. init has
 * to pair up the shared fences first; run then works in two stages. Each secondary device copies
 * its bands to its own destinations or, where it has none, straight into device 0's outputs, then
 * signals its fence. Device 0's queue waits on those fences before it copies the ranges from
 * planMainSideCopies into the main outputs. The event set near the end tells the caller that run
 * no longer reads the job.
 */
#include "zvdx/core/output_copy_thread.h"

#include <algorithm>

#include "utils/core/timer.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/report_hresult.h"

namespace zvdx {

namespace {

constexpr const char* kInitSite = "CopyOutputsThread::init";

// Rows [start, end) of one resource: a texture region for the overlay, a byte
// range of `bytesPerPixel` x width per row otherwise (64-bit offsets).
void copyRows(ID3D12GraphicsCommandList* list, ID3D12Resource* destination, ID3D12Resource* source,
              bool texture, int bytesPerPixel, int width, int start, int end) {
  // A missing resource or an empty range records nothing, so callers can pass optional buffers
  // without testing them first.
  if (!destination || !source || end <= start) return;
  if (texture) {
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = destination;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    dst.SubresourceIndex = 0;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = source;
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    src.SubresourceIndex = 0;
    const D3D12_BOX box = {0, UINT(start), 0, UINT(width), UINT(end), 1};
    list->CopyTextureRegion(&dst, 0, UINT(start), 0, &src, &box);
    return;
  }
  // One offset serves both sides, so a band lands at its own place in the image. The product needs
  // 64 bits: 16 bytes x 16384 pixels x 16384 rows is already 4 GiB.
  const uint64_t row = uint64_t(bytesPerPixel) * uint64_t(width);
  list->CopyBufferRegion(destination, row * uint64_t(start), source, row * uint64_t(start),
                         row * uint64_t(end - start));
}

}  // namespace

std::vector<OutputBand> planOutputBands(const int32_t* bandRows, int deviceCount, int height) {
  std::vector<OutputBand> bands;
  bool anyRows = false;
  // At least one positive height is needed for the loop below to advance; with all of them zero it
  // would skip devices forever. A device count of zero also leaves here, before the modulo.
  for (int i = 0; i < deviceCount; ++i) anyRows = anyRows || bandRows[i] > 0;
  if (!anyRows) return bands;
  int start = 0;
  // Heights {3, 2} over 8 rows give device 0 [0, 3), device 1 [3, 5) and device 0 again [5, 8),
  // the last band being cut off at the image height if need be.
  for (int i = 0; start < height; i = (i + 1) % deviceCount) {
    if (bandRows[i] <= 0) continue;
    const int end = std::min(start + bandRows[i], height);
    bands.push_back({i, start, end});
    start = end;
  }
  return bands;
}

std::vector<RowRange> planMainSideCopies(int32_t mainBandRows, int32_t S, int32_t Dr, int height) {
  std::vector<RowRange> ranges;
  // Nothing is left for device 0 to copy when the secondary devices wrote all their rows directly.
  // Past this test S is positive, so the loop below moves forward.
  if (S <= Dr) return ranges;
  const int32_t skip = std::max(mainBandRows, 0) + Dr;
  // With 4 main rows, S = 3, Dr = 0 and 12 rows in all, the ranges are [4, 7) and [11, 12): device
  // 0's own rows are stepped over each time.
  for (int start = skip; start < height;) {
    const int end = std::min(start + S, height);
    ranges.push_back({start, end});
    start = end + skip;
  }
  return ranges;
}

CopyOutputsThread::CopyOutputsThread() : doneEvent(win32::CreateEvent(nullptr, false, false, nullptr)) {}

CopyOutputsThread::~CopyOutputsThread() {
  fences.freeMem();
  win32::CloseHandle(doneEvent);
}

CopyOutputsThread& CopyOutputsThread::instance() {
  static CopyOutputsThread thread;
  return thread;
}

void CopyOutputsThread::init(CopyOutputsJob& job) {
  if (fences.count > 0 || !job.devices) return;
  const ZUtils::Table<Device*, 100>& devices = *job.devices;
  const int D = devices.count;
  // Entry 2j is the fence as device 0 holds it and entry 2j + 1 is the same fence opened on device
  // j. run signals through the odd entry and waits through the even one, so both must refer to one
  // fence object.
  fences.setCount(2 * D);
  ID3D12Device* main = devices[0]->device.get();
  HRESULT hr = main->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(fences[0].put()));
  if (FAILED(hr)) reportHResult(nullptr, hr, kInitSite, __LINE__);
  fences[1] = fences[0];
  for (int j = 1; j < D; ++j) {
    hr = main->CreateFence(0,
                           D3D12_FENCE_FLAGS(D3D12_FENCE_FLAG_SHARED | D3D12_FENCE_FLAG_SHARED_CROSS_ADAPTER),
                           IID_PPV_ARGS(fences[2 * j].put()));
    if (FAILED(hr)) {
      reportHResult(nullptr, hr, kInitSite, __LINE__);
      continue;
    }
    HANDLE handle = nullptr;
    hr = main->CreateSharedHandle(fences[2 * j].get(), nullptr, GENERIC_ALL, nullptr, &handle);
    if (FAILED(hr)) {
      reportHResult(nullptr, hr, kInitSite, __LINE__);
      continue;
    }
    hr = devices[j]->device->OpenSharedHandle(handle, IID_PPV_ARGS(fences[2 * j + 1].put()));
    if (FAILED(hr)) reportHResult(nullptr, hr, kInitSite, __LINE__);
    // The opened fence keeps its own reference, so the handle is no longer needed and would leak
    // if left open.
    win32::CloseHandle(handle);
  }
}

void CopyOutputsThread::release() {
  fences.freeMem();
  firstFrame = true;
}

void CopyOutputsThread::run(uint64_t param) {
  CopyOutputsJob& job = *reinterpret_cast<CopyOutputsJob*>(param);
  ZUtils::Timer timer;
  win32::ResetEvent(doneEvent);
  bool disabled[kOutputKindCount];
  for (int k = 0; k < kOutputKindCount; ++k) disabled[k] = isOutputKindDisabled(k, job.flags);
  // fenceValue rises twice per run, so no value is used again: starting from 1, the first run
  // signals 2 and leaves 3, the next signals 4. A repeated value would let device 0's wait pass on
  // an older signal.
  const uint64_t v = ++fenceValue;
  const int D = job.deviceRecords.count;

  const auto copyAll = [&](ID3D12GraphicsCommandList* list, ID3D12Resource* const* destinations,
                           ID3D12Resource* const* sources, ID3D12Resource* const* matteDestinations,
                           ID3D12Resource* const* matteSources, ID3D12Resource* countDestination,
                           ID3D12Resource* countSource, int start, int end) {
    for (int k = 0; k < kOutputKindCount; ++k)
      if (!disabled[k])
        copyRows(list, destinations[k], sources[k], k == kOutputOverlay, outputBufferBytesPerPixel(k),
                 job.width, start, end);
    for (int m = 0; m < std::min(job.matteCount, kMaxCopiedMattes); ++m)
      copyRows(list, matteDestinations[m], matteSources[m], false, 4, job.width, start, end);
    if (job.mainSampleCount) copyRows(list, countDestination, countSource, false, 1, job.width, start, end);
  };

  // The secondary devices' bands.
  std::vector<int32_t> rows(size_t(std::max(D, 0)));
  for (int i = 0; i < D; ++i) rows[size_t(i)] = job.deviceRecords[i].bandRows;
  for (const OutputBand& band : planOutputBands(rows.data(), D, job.height)) {
    // Device 0 traced these rows into its own buffers, so they need no copy.
    if (band.device == 0) continue;
    CopyOutputsJob::DeviceRecord& r = job.deviceRecords[band.device];
    if (!r.copyWrapper) continue;
    ID3D12Resource* destinations[kOutputKindCount];
    ID3D12Resource* matteDestinations[kMaxCopiedMattes];
    // Without a destination of its own the device writes into device 0's output, and the second
    // stage has nothing to move for it.
    for (int k = 0; k < kOutputKindCount; ++k)
      destinations[k] = r.destinations[k] ? r.destinations[k] : job.mainOutputs[k];
    for (int m = 0; m < kMaxCopiedMattes; ++m)
      matteDestinations[m] = r.matteDestinations[m] ? r.matteDestinations[m] : job.mainMattes[m];
    ID3D12Resource* countDestination =
        r.sampleCountDestination ? r.sampleCountDestination : job.mainSampleCount;
    copyAll(r.copyWrapper->commandList.get(), destinations, r.sources, matteDestinations, r.matteSources,
            countDestination, r.sampleCountSource, band.start, band.end);
  }

  // The secondary devices run their copies and signal; S sums their rows, Dr those written directly.
  int32_t S = 0, Dr = 0;
  // All bands are recorded by now. A device can own several of them, but its single command list
  // is submitted once.
  for (int i = 1; i < D; ++i) {
    CopyOutputsJob::DeviceRecord& r = job.deviceRecords[i];
    if (r.copyWrapper) {
      r.copyWrapper->execute();
      // Queued behind the copies on the same queue, the signal arrives once they have finished.
      if (2 * i + 1 < fences.count && fences[2 * i + 1])
        r.copyWrapper->queue->Signal(fences[2 * i + 1].get(), v);
    }
    S += std::max(r.bandRows, 0);
    // The beauty destination decides for the whole device, so its other destinations should be set
    // or null along with it.
    if (!r.destinations[kOutputBeauty]) Dr += std::max(r.bandRows, 0);
  }

  // Device 0's queue waits for every secondary device's copies.
  CommandWrapper* main = D > 0 ? job.deviceRecords[0].copyWrapper : nullptr;
  // These waits hold back the GPU queue, not this thread, and must be queued before
  // main->execute() or device 0 could read rows that have not arrived.
  if (main)
    for (int i = 1; i < D; ++i)
      if (2 * i < fences.count && fences[2 * i]) main->queue->Wait(fences[2 * i].get(), v);
  ++fenceValue;

  // From device 0's view of the shared heap into its own buffers.
  if (main) {
    const CopyOutputsJob::DeviceRecord& r0 = job.deviceRecords[0];
    // The roles turn round here: device 0's destinations, which the secondary devices filled, are
    // now the sources and the main outputs receive the rows.
    for (const RowRange& range : planMainSideCopies(r0.bandRows, S, Dr, job.height))
      copyAll(main->commandList.get(), job.mainOutputs, r0.destinations, job.mainMattes, r0.matteDestinations,
              job.mainSampleCount, r0.sampleCountDestination, range.start, range.end);
    main->execute();
    main->waitForIdle();
  }
  for (int i = 0; i < D; ++i)
    if (job.deviceRecords[i].copyWrapper) job.deviceRecords[i].copyWrapper->nextAllocator();

  // Done: the waiting caller is released and the copy time kept.
  win32::SetEvent(doneEvent);
  lastCopyTimeUs = timer.elapsed(ZUtils::Timer::kMicroseconds);
}

}  // namespace zvdx
