// Gathering the bands of all devices on device 0 and reading the final image
// back to the host.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/win32_sync.h"
#include "utils/core/thread_manager.h"
#include "zvdx/core/output_copy_thread.h"
#include "zvdx/core/output_pixels.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_scene_link.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/load_balancer.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/post/post_process.h"

namespace zvdx {

namespace {

// The buffers of device d that the copy reads or writes: the outputs of the
// current slot and, with the extras, the multimattes and the sample counts.
std::vector<ID3D12Resource*> copiedBuffers(ToviraCore& core, int d, bool withExtras) {
  std::vector<ID3D12Resource*> out;
  for (int k = 0; k < kOutputKindCount; ++k)
    if (ID3D12Resource* b = core.outputBuffer(d, core.frameSlot, k)) out.push_back(b);
  if (withExtras) {
    const int D = core.deviceCount();
    const int M = D > 0 ? core.multimatteBuffers.count / D : 0;
    for (int m = 0; m < M; ++m)
      if (ID3D12Resource* b = core.multimatteBuffers[d * M + m].get()) out.push_back(b);
    if (ID3D12Resource* b = coreSceneSampleCountBuffer(core, d)) out.push_back(b);
  }
  return out;
}

void transitionAll(CommandWrapper& w, const std::vector<ID3D12Resource*>& buffers,
                   D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
  std::vector<D3D12_RESOURCE_BARRIER> barriers;
  barriers.reserve(buffers.size());
  for (ID3D12Resource* b : buffers) {
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = b;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    barriers.push_back(barrier);
  }
  if (!barriers.empty()) w.commandList->ResourceBarrier(UINT(barriers.size()), barriers.data());
}

}  // namespace

// The copy queues read and write the current slot's buffers in the common
// state; each direct queue first waits for the end of the previous copy.
void ToviraCore::releaseOutputsForCopy(bool withExtras) {
  const int D = deviceCount();
  if (D < 2) return;
  CopyOutputsThread& copier = CopyOutputsThread::instance();
  for (int d = 0; d < D; ++d) {
    CommandWrapper* w = device(d)->directWrapper;
    if (!w) continue;
    w->execute();
    if (2 * d + 1 < copier.fences.count && copier.fences[2 * d + 1])
      w->queue->Wait(copier.fences[2 * d + 1].get(), copier.fenceValue);
    transitionAll(*w, copiedBuffers(*this, d, withExtras), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                  D3D12_RESOURCE_STATE_COMMON);
  }
  for (int d = 0; d < D; ++d)
    if (CommandWrapper* w = device(d)->directWrapper) w->execute();
}

// Back to unordered access; each direct queue signals that the copy's
// buffers are its own again.
void ToviraCore::acquireOutputsAfterCopy(bool withExtras) {
  const int D = deviceCount();
  if (D < 2) return;
  for (int d = 0; d < D; ++d)
    if (CommandWrapper* w = device(d)->directWrapper)
      transitionAll(*w, copiedBuffers(*this, d, withExtras), D3D12_RESOURCE_STATE_COMMON,
                    D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  for (int d = 0; d < D; ++d)
    if (CommandWrapper* w = device(d)->directWrapper) w->execute();
  signalCopyFences();
}

void ToviraCore::signalCopyFences() {
  CopyOutputsThread& copier = CopyOutputsThread::instance();
  for (int d = 0; d < deviceCount(); ++d) {
    CommandWrapper* w = device(d)->directWrapper;
    if (w && 2 * d + 1 < copier.fences.count && copier.fences[2 * d + 1])
      w->queue->Signal(copier.fences[2 * d + 1].get(), copier.fenceValue);
  }
}

// Device 0's exposure reaches every other device before it traces: its own
// buffer on a further node of the adapter, else the main side's view of the
// heap it shares with device 0.
void ToviraCore::broadcastAutoExposure() {
  const int D = deviceCount();
  if (D < 2 || !postProcessSettings.auto_exposure || autoExposureBuffers.count < 1) return;
  ID3D12Resource* source = autoExposureBuffers[0].get();
  CommandWrapper* main = device(0)->directWrapper;
  if (!source || !main) return;
  main->transition(source, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  const uint64_t value = ++crossAdapterFenceValue;
  for (int d = 1; d < D; ++d) {
    ID3D12Resource* destination =
        isLinkedNode(d)
            ? (d < autoExposureBuffers.count ? autoExposureBuffers[d].get() : nullptr)
            : (d < sharedAutoExposureBuffers.count ? sharedAutoExposureBuffers[d].get() : nullptr);
    if (!destination) continue;
    main->transition(destination, D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COPY_DEST);
    main->commandList->CopyBufferRegion(destination, 0, source, 0, 4);
    main->transition(destination, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COMMON);
  }
  main->transition(source, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  main->execute();
  for (int d = 1; d < D; ++d) {
    if (2 * d + 1 >= crossAdapterFences.count || !crossAdapterFences[2 * d] || !crossAdapterFences[2 * d + 1])
      continue;
    main->queue->Signal(crossAdapterFences[2 * d].get(), value);
    CommandWrapper* w = device(d)->directWrapper;
    if (!w) continue;
    w->execute();
    w->queue->Wait(crossAdapterFences[2 * d + 1].get(), value);
  }
}

namespace {

constexpr const char* kCopyBeautySite = "zvdx::ToviraCore::copyBeauty";
// The read-back of the final image goes in bands of about this many bytes.
constexpr uint64_t kCopyBandBytes = uint64_t(1) << 20;

uint64_t alignedPitch(uint64_t bytes) { return (bytes + 255) & ~uint64_t(255); }

}  // namespace

void ToviraCore::fillCopyOutputsJob(CopyOutputsJob& job) {
  const int D = deviceCount();
  if (job.deviceRecords.count < D) job.deviceRecords.setCount(D);
  job.devices = devices;
  job.width = renderWidth;
  job.height = renderHeight;
  job.flags = outputFlags;
  job.matteCount = 0;
  job.mainSampleCount = nullptr;
  // The trace deals the rows in turns, each device taking as many rows as
  // it has slices of the load balance; a band is one device's rows of a turn.
  for (int i = 0; i < D; ++i) {
    CopyOutputsJob::DeviceRecord& r = job.deviceRecords[i];
    r.copyWrapper = device(i)->copyWrapper;
    r.bandRows = i < loadBalance->devices.count ? std::max(loadBalance->devices[i].slices, 0) : 0;
    for (int k = 0; k < kOutputKindCount; ++k) {
      if (i == 0) {
        job.mainOutputs[k] = outputBuffer(0, frameSlot, k);
        r.sources[k] = nullptr;
      } else {
        r.sources[k] = outputBuffer(i, frameSlot, k);
      }
      const int shared = k * D + i;
      r.destinations[k] = shared < sharedOutputBuffers.count ? sharedOutputBuffers[shared].get() : nullptr;
    }
    std::fill(std::begin(r.matteSources), std::end(r.matteSources), nullptr);
    std::fill(std::begin(r.matteDestinations), std::end(r.matteDestinations), nullptr);
    r.sampleCountSource = nullptr;
    r.sampleCountDestination = nullptr;
  }
  std::fill(std::begin(job.mainMattes), std::end(job.mainMattes), nullptr);
}

void ToviraCore::reapplyPostProcessing() {
  const int D = deviceCount();
  if (D == 1) {
    waitForAllDevices();
    return;
  }
  CopyOutputsJob job;
  fillCopyOutputsJob(job);
  const int M = std::min(multimatteBuffers.count / D, kMaxCopiedMattes);
  job.matteCount = M;
  for (int m = 0; m < M; ++m) {
    job.mainMattes[m] = multimatteBuffers[m].get();
    for (int j = 0; j < D; ++j) {
      if (j > 0)
        job.deviceRecords[j].matteSources[m] = multimatteBuffers[j * (multimatteBuffers.count / D) + m].get();
      const int shared = j + m * D;
      job.deviceRecords[j].matteDestinations[m] =
          shared < sharedMultimatteBuffers.count ? sharedMultimatteBuffers[shared].get() : nullptr;
    }
  }
  if (M > 0) {
    job.mainSampleCount = coreSceneSampleCountBuffer(*this, 0);
    for (int j = 0; j < D; ++j) {
      if (j > 0) job.deviceRecords[j].sampleCountSource = coreSceneSampleCountBuffer(*this, j);
      job.deviceRecords[j].sampleCountDestination =
          j < sharedSampleCountBuffers.count ? sharedSampleCountBuffers[j].get() : nullptr;
    }
  }
  releaseOutputsForCopy(M > 0);
  waitForAllDevices();
  CopyOutputsThread& copier = CopyOutputsThread::instance();
  copier.init(job);
  if (hub->threadManager &&
      hub->threadManager->runProcedure(&copier, uint64_t(reinterpret_cast<uintptr_t>(&job))) == 0) {
    if (win32::WaitForSingleObject(copier.doneEvent, win32::INFINITE) == win32::WAIT_OBJECT_0)
      win32::ResetEvent(copier.doneEvent);
  } else {
    copier.run(uint64_t(reinterpret_cast<uintptr_t>(&job)));
  }
  acquireOutputsAfterCopy(M > 0);

  if (postProcess) {
    Texture records[kOutputKindCount];
    Texture* inputs[kOutputKindCount];
    for (int k = 0; k < kOutputKindCount; ++k) {
      records[k] = outputRecord(0, frameSlot, k);
      inputs[k] = &records[k];
    }
    postProcess->setInputs(inputs, nullptr, nullptr, nullptr);
    const bool first = samplesDoneAtLastCompose == 1 && previousPendingChanges != 0x40;
    const double frameTime = frameTimeOverride > 0.0f ? double(frameTimeOverride) : samplesPerSecond;
    PostProcessFrameInfo info;
    info.frameIndex = scene ? coreScenePassCounter(*this) : 0;
    postProcess->process(samplesDoneAtLastCompose, first, frameConstants, info, float(frameTime));
    postProcess->composeOutput(nullptr, nullptr, nullptr, nullptr);
    postProcess->finishFrame();
  }
  if (CommandWrapper* w = device(0)->directWrapper) {
    w->execute();
    w->waitForIdle();
  }
}

Texture* ToviraCore::beautySource(bool halfFloat) const {
  // The HDR beauty is the temporal antialiasing output of the last frame,
  // the 8-bit image the final result.
  if (!postProcess) return nullptr;
  if (!halfFloat) return &postProcess->texFinalResult;
  const int index = deviceCount() == 1 ? 1 - postProcess->frameSlot : postProcess->frameSlot;
  return &postProcess->texTAAOutput[index & 1];
}

bool ToviraCore::beautyRowsReadable() const { return !isIntelMode(denoiserMode()); }

namespace {

// Copies rows [y, y + rows) of the final image's texture into `readback`
// (grown to them as needed, rows `pitch` apart) and maps it: null when they
// could not be read.
const uint8_t* mapImageRows(Device& main, CommandWrapper& wrapper, RasterPassContext& context, Texture& source,
                            int width, uint64_t pitch, int y, int rows, ID3D12ResourcePtr& readback,
                            uint64_t& readbackBytes) {
  const uint64_t size = pitch * uint64_t(rows);
  if (!readback || readbackBytes < size) {
    const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                        D3D12_MEMORY_POOL_UNKNOWN, main.nodeMask, main.nodeMask};
    readback = nullptr;
    readback = createBuffer(main, size, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
    readbackBytes = readback ? size : 0;
    if (!readback) return nullptr;
  }
  const D3D12_RESOURCE_STATES sourceState = source.state;
  context.transition(source, D3D12_RESOURCE_STATE_COPY_SOURCE);
  D3D12_TEXTURE_COPY_LOCATION dst{};
  dst.pResource = readback.get();
  dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  dst.PlacedFootprint.Footprint = {source.format, UINT(width), UINT(rows), 1, UINT(pitch)};
  D3D12_TEXTURE_COPY_LOCATION src{};
  src.pResource = source.resource.get();
  src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  const D3D12_BOX box = {0, UINT(y), 0, UINT(width), UINT(y + rows), 1};
  wrapper.commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, &box);
  context.transition(source, sourceState);
  return runAndMapReadback(wrapper, readback.get(), kCopyBeautySite, __LINE__);
}

}  // namespace

bool ToviraCore::copyBeautyRows(uint16_t* destination, int y, int rows, ID3D12ResourcePtr& readback,
                                uint64_t& readbackBytes) {
  const int W = outputWidth, H = outputHeight;
  if (W <= 0 || y < 0 || rows <= 0 || rows > H - y) return false;
  Texture* source = beautySource(true);
  Device& main = *device(0);
  CommandWrapper* wrapper = main.directWrapper;
  if (!source || !source->resource || !rasterContext || !wrapper) {
    // As copyBeauty: no antialiasing output is a black beauty.
    std::fill_n(destination, size_t(W) * size_t(rows) * 4, uint16_t(0));
    return true;
  }
  if (source->format != DXGI_FORMAT_R16G16B16A16_FLOAT) return false;
  const uint64_t pitch = alignedPitch(uint64_t(W) * 8);
  const uint8_t* mapped =
      mapImageRows(main, *wrapper, *rasterContext, *source, W, pitch, y, rows, readback, readbackBytes);
  if (!mapped) return false;
  packRows(mapped, uint32_t(pitch), reinterpret_cast<uint8_t*>(destination), W, rows, 8);
  readback->Unmap(0, nullptr);
  return true;
}

void ToviraCore::copyBeauty(void* destination, bool halfFloat, bool swapRedBlue, bool keepAlpha) {
  const int W = outputWidth;
  const int H = outputHeight;
  // The caller's image: 8 bytes per pixel for half floats, else 4, whatever
  // the display image holds.
  const size_t destinationBytes = size_t(W) * size_t(H) * (halfFloat ? 8 : 4);
  const auto zeroImage = [&] { std::memset(destination, 0, destinationBytes); };

  Texture* source = beautySource(halfFloat);
  Device& main = *device(0);
  CommandWrapper* wrapper = main.directWrapper;
  if (!source || !source->resource || !rasterContext || !wrapper || W <= 0 || H <= 0) {
    zeroImage();
    return;
  }

  const bool halfSource = source->format == DXGI_FORMAT_R16G16B16A16_FLOAT;
  const uint32_t b = halfSource ? 8 : 4;
  const uint64_t pitch = alignedPitch(uint64_t(W) * b);
  // Band by band through one read-back buffer of about kCopyBandBytes: the
  // image is read straight into the caller's, never held twice.
  const int band = int(std::clamp<uint64_t>(kCopyBandBytes / pitch, 1, uint64_t(H)));
  ID3D12ResourcePtr readback;
  uint64_t readbackBytes = 0;
  auto* out = static_cast<uint8_t*>(destination);
  const size_t outRow = size_t(W) * (halfFloat ? 8 : 4);
  for (int y = 0; y < H; y += band) {
    const int rows = std::min(band, H - y);
    const uint8_t* mapped =
        mapImageRows(main, *wrapper, *rasterContext, *source, W, pitch, y, rows, readback, readbackBytes);
    if (!mapped) {
      // Nothing was read: the caller gets a black image, as for a missing buffer.
      zeroImage();
      return;
    }
    uint8_t* at = out + size_t(y) * outRow;
    if (halfFloat)
      packRows(mapped, uint32_t(pitch), at, W, rows, 8);
    else if (halfSource)
      hdrRowsTo8Bit(mapped, uint32_t(pitch), at, W, rows, swapRedBlue, keepAlpha);
    else
      rgba8Rows(mapped, uint32_t(pitch), at, W, rows, swapRedBlue, keepAlpha);
    readback->Unmap(0, nullptr);
  }

  if ((halfFloat || keepAlpha) && isIntelMode(denoiserMode())) {
    readback = nullptr;
    const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                        D3D12_MEMORY_POOL_UNKNOWN, main.nodeMask, main.nodeMask};
    // The alpha's read-back: the render's beauty, at least W x H pixels of 8 bytes.
    const uint64_t bytes =
        std::max(alignedPitch(uint64_t(W) * 8) * uint64_t(H), uint64_t(renderWidth) * uint64_t(renderHeight) * 8);
    readback = createBuffer(main, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
    if (readback) copyBeautyAlpha(destination, halfFloat, readback);
  }
}

bool ToviraCore::copyBeautyAlpha(void* destination, bool halfFloat, ID3D12ResourcePtr& readback) {
  ID3D12Resource* beauty = outputBuffer(0, frameSlot, kOutputBeauty);
  CommandWrapper* wrapper = device(0)->directWrapper;
  if (!beauty) return false;
  const uint64_t bytes = uint64_t(renderWidth) * uint64_t(renderHeight) * 8;
  const uint8_t* pixels =
      readBackUnorderedBuffer(*wrapper, beauty, readback.get(), bytes, kCopyBeautySite, __LINE__);
  if (!pixels) return false;
  // The read-back buffer holds at least W x H pixels of 8 bytes (rows of W pixels).
  replaceAlphaFromBeauty(pixels, static_cast<uint8_t*>(destination), outputWidth, outputHeight, halfFloat);
  readback->Unmap(0, nullptr);
  return true;
}

bool ToviraCore::grabFinalImage(void* destination, bool swapRedBlue, bool keepAlpha) {
  if (!isReady() || coreSceneIsBroken(*this)) return false;
  reapplyPostProcessing();
  copyBeauty(destination, false, swapRedBlue, keepAlpha);
  return true;
}

}  // namespace zvdx
