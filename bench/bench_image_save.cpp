// Saving one 3840 x 2160 PNG frame of a renderer core at once (saveImage)
// and in the background (saveImageAsync), in the same run. The readback of
// the final image (grabFinalImage) is timed apart in both: the synchronous
// save's encoding and writing is its time less the readback, the background
// call's own cost is its time less the readback. Counters are milliseconds
// per save.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/raster_pass_context.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/post/post_process.h"

namespace {

// The core is created at this size and the CPU buffer for the readback is sized from it: 3840 *
// 2160 * 4 = 33,177,600 bytes.
constexpr int kWidth = 3840, kHeight = 2160;

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A frame with smooth gradients and some grain, so that the PNG filters and
// deflate work as on a rendered image.
void fillFinalImage(zvdx::ToviraCore& core) {
  zvdx::Texture& target = core.postProcess->texFinalResult;
  ID3D12Resource* texture = target.resource.get();
  ID3D12Device* device = core.device(0)->device.get();
  const D3D12_RESOURCE_DESC desc = texture->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint;
  UINT64 total = 0;
  // Asks the device for the buffer layout of subresource 0. D3D12 aligns the row pitch to 256
  // bytes, so rows are addressed through the returned pitch and the buffer gets the returned
  // total, not width * 4 * height.
  device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
  const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                      D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
  // Buffers on an upload heap have to be created in the GENERIC_READ state and stay in it.
  ID3D12ResourcePtr upload = zvdx::createBuffer(*core.device(0), total, D3D12_RESOURCE_FLAG_NONE,
                                                D3D12_RESOURCE_STATE_GENERIC_READ, heap);
  void* mapped = nullptr;
  if (!upload || FAILED(upload->Map(0, nullptr, &mapped))) return;
  // A fixed seed gives the same grain, and so the same frame to compress, in every run.
  uint32_t seed = 12345;
  for (UINT y = 0; y < desc.Height; ++y) {
    auto* row = static_cast<uint8_t*>(mapped) + y * footprint.Footprint.RowPitch;
    for (UINT x = 0; x < UINT(desc.Width); ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top three bits of the seed give 0 to 7, so the grain lies between -4 and 3. One value
      // is shared by the three colour channels of a pixel.
      const int grain = int(seed >> 29) - 4;
      // Runs from 0 at the left edge to 3839 * 255 / 3840 = 254 at the right. The grain can push
      // it out of a byte's range, for instance to -4 at x = 0, hence the clamp before the cast.
      row[x * 4] = uint8_t(std::clamp(int(x * 255 / desc.Width) + grain, 0, 255));
      row[x * 4 + 1] = uint8_t(std::clamp(int(y * 255 / desc.Height) + grain, 0, 255));
      // The xor pattern adds 0 to 31 to a middle value, so this channel stays between 124 and 162.
      row[x * 4 + 2] = uint8_t(std::clamp(128 + int((x ^ y) & 31) + grain, 0, 255));
      row[x * 4 + 3] = 255;
    }
  }
  upload->Unmap(0, nullptr);
  core.rasterContext->transition(target, D3D12_RESOURCE_STATE_COPY_DEST);
  zvdx::CommandWrapper& w = *core.device(0)->directWrapper;
  D3D12_TEXTURE_COPY_LOCATION dst{};
  dst.pResource = texture;
  dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
  D3D12_TEXTURE_COPY_LOCATION src{};
  src.pResource = upload.get();
  src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
  src.PlacedFootprint = footprint;
  w.commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  core.rasterContext->transition(target, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
  w.execute();
  // The upload buffer is released when this function returns, so the GPU has to finish the copy
  // first.
  w.waitForIdle();
}

// Each iteration makes four measurements in turn: a readback alone, a synchronous save, a second
// readback alone, and a background save. Their sums are divided by the number of saves only after
// the loop.
void BM_SavePngSyncAgainstAsync(benchmark::State& state) {
  ID3D12DevicePtr device;
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(device.put())))) {
    state.SkipWithError("no device");
    return;
  }
  ZUtils::Table<ID3D12DevicePtr, 100> devices;
  devices.append(device);
  auto hub = std::make_unique<zvdx::ToviraHub>(nullptr, devices, 0, nullptr);
  std::unique_ptr<zvdx::ToviraCore> core(hub->createCore(kWidth, kHeight, 0));
  // The width is checked as well as the return value, so that timings of a frame of another size
  // are not reported under this benchmark's name.
  if (!core || !core->changeResolution(kWidth, kHeight) || core->outputWidth != kWidth) {
    state.SkipWithError("no core at 3840 x 2160");
    return;
  }
  fillFinalImage(*core);
  // mkdtemp writes the unique name over the XXXXXX, so this has to be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/bench_image_save_XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string syncPath = std::string(folder) + "/sync.png", asyncPath = std::string(folder) + "/async.png";
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  const zvdx::SaveImageOptions options;
  double syncGrab = 0, syncSave = 0, asyncGrab = 0, asyncCall = 0, asyncDone = 0;
  int saves = 0;
  for (auto _ : state) {
    // Timed as a separate call because the readback inside saveImage cannot be timed from here.
    // Subtracting it later leaves an estimate, not a direct measurement, of encoding and writing.
    auto t0 = std::chrono::steady_clock::now();
    core->grabFinalImage(pixels.data(), false, false);
    syncGrab += msSince(t0);
    t0 = std::chrono::steady_clock::now();
    if (!core->saveImage(syncPath.c_str(), options)) state.SkipWithError("sync save failed");
    syncSave += msSince(t0);

    t0 = std::chrono::steady_clock::now();
    core->grabFinalImage(pixels.data(), false, false);
    asyncGrab += msSince(t0);
    // This start time serves both following sums, so the time until the file is written includes
    // the time of the call itself.
    t0 = std::chrono::steady_clock::now();
    core->saveImageAsync(asyncPath.c_str(), options);
    asyncCall += msSince(t0);
    // Waiting here ends the background save inside its own iteration. Without it, encoding could
    // overlap the next synchronous save and slow its timing.
    core->asyncTaskManager->waitForAll(nullptr);
    asyncDone += msSince(t0);
    ++saves;
  }
  const double n = saves;
  state.counters["readback_sync_ms"] = syncGrab / n;
  state.counters["save_sync_ms"] = syncSave / n;
  state.counters["encode_write_sync_ms"] = (syncSave - syncGrab) / n;
  state.counters["readback_async_ms"] = asyncGrab / n;
  state.counters["save_async_call_ms"] = asyncCall / n;
  state.counters["async_call_after_readback_ms"] = (asyncCall - asyncGrab) / n;
  state.counters["async_until_written_ms"] = asyncDone / n;
  // The part of the encode and write time that still falls on the caller. With a readback of 25
  // ms, a synchronous save of 225 ms and a background call of 30 ms it is (30 - 25) / (225 - 25) =
  // 0.025.
  state.counters["after_readback_share"] = (asyncCall - asyncGrab) / (syncSave - syncGrab);
  // Both files go first because rmdir removes only an empty folder.
  std::remove(syncPath.c_str());
  std::remove(asyncPath.c_str());
  rmdir(folder);
  // The core goes before the hub that created it. The early returns get the same order, since
  // locals are destroyed in reverse order of declaration.
  core.reset();
}
// The iteration count is fixed, so the counters average five saves. The library's own time column
// covers the whole loop body, both saves and both readbacks together.
BENCHMARK(BM_SavePngSyncAgainstAsync)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
