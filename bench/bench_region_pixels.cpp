// Converting a 4096 x 4096 colour channel with alpha to 8-bit RGBA: getChannelPixels on one
// thread, the multi-threaded row fetch on all cores, and as reference a plain loop that clamps,
// scales by 256, truncates and packs the same floats.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "utils/core/a_color.h"
#include "utils/imagefile/get_channel_pixels_cb.h"
#include "utils/core/mbv_table.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"

namespace {

// Times three ways of turning the same 16,777,216 float pixels into 64 MiB of bytes. The first
// benchmark to run has region() build the source, and the later ones get the same object. Each
// allocates its output image before its loop and reports pixels as items, so the rates can be
// compared directly. The threaded run delivers through BenchRequest, which owns both the row
// buffers and the finished image, while the reference walks the channel's storage blocks itself.
constexpr int kSide = 4096;

ZUtils::RenderRegionData& region() {
  // Built once, on the first call, which each benchmark makes ahead of its timed loop. The pointer
  // is never deleted, so the region lives until the process ends.
  static ZUtils::RenderRegionData* r = [] {
    auto* region = new ZUtils::RenderRegionData;
    RegionRect rect;
    rect.x1 = kSide;
    rect.y1 = kSide;
    region->setRegion(rect);
    region->setNumChannels(1);
    region->setChannel(0, ZUtils::kChannelAColor, 126, "RGB color", 0);
    region->allocateAll();
    for (int k = 0; k < kSide * kSide; ++k) {
      // The remainder runs from 0 to 1236, so v goes from -0.05 to about 1.07. Red and green thus
      // hold values below 0 and above 1, and clamping is exercised too.
      const float v = float(k % 1237) / 1100.0f - 0.05f;
      *static_cast<ZUtils::AColor*>(region->pixel(0, k)) = ZUtils::AColor(v, 1.0f - v, v * 0.5f, 0.75f);
    }
    return region;
  }();
  return *r;
}

RegionRect wholeRect() {
  RegionRect rect;
  rect.x1 = rect.width = kSide;
  rect.y1 = rect.height = kSide;
  return rect;
}

void BM_GetChannelPixels300OneThread(benchmark::State& state) {
  ZUtils::RenderRegionData& r = region();
  std::vector<uint8_t> out(size_t(kSide) * kSide * 4);
  const RegionRect rect = wholeRect();
  for (auto _ : state) {
    ZUtils::ErrorCode e = r.getChannelPixels(0, -1, &rect, 300, int64_t(out.size()), out.data(), 0, 0,
                                             nullptr, 1, nullptr, 0, 1, nullptr);
    benchmark::DoNotOptimize(out.data());
    if (e) state.SkipWithError("getChannelPixels failed");
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_GetChannelPixels300OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// A writer that copies each delivered row into its image.
class BenchRequest : public ZUtils::GetChannelPixelsCb {
 public:
  explicit BenchRequest(int f) : flags(f), image(size_t(kSide) * kSide * 4) {}
  int flags;
  std::vector<uint8_t> image;
  std::vector<std::vector<uint8_t>> rows;
  int getRequestFlags() override { return flags; }
  ZUtils::ErrorCode allocateBuffers(int width, int count) override {
    rows.assign(size_t(count), std::vector<uint8_t>(size_t(width) * 4));
    return {};
  }
  // Keeps the rows, because their count is read after the loop for the workers counter.
  void freeBuffers() override {}
  void bufferReady(int, int, int y, void* buffer, void*, int, int) override {
    // Row 2 starts at byte 2 * 16384 = 32768. Different rows never overlap, so they can be copied
    // at the same time without a lock. The other arguments are ignored, so this fits only requests
    // for full rows.
    std::memcpy(image.data() + size_t(y) * kSide * 4, buffer, size_t(kSide) * 4);
  }
  int getRowBytes() override { return kSide * 4; }
  void* getRowBuffer(int i) override { return rows[size_t(i)].data(); }
  void* getSecondBuffer(int) override { return nullptr; }
};

void BM_GetChannelPixelsMT(benchmark::State& state) {
  // Shared by both flag values and created before the loop, so making the pool is not timed.
  static std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  ZUtils::RenderRegionData& r = region();
  BenchRequest request(int(state.range(0)));
  request.rect = wholeRect();
  request.pixelFormat = 300;
  request.conversionMode = 1;
  request.threadManager = pool.get();
  for (auto _ : state) {
    ZUtils::ErrorCode e = r.getChannelPixelsMT(request);
    benchmark::DoNotOptimize(request.image.data());
    if (e) state.SkipWithError("getChannelPixelsMT failed");
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
  state.counters["workers"] = double(request.rows.size());
}
// 0x2: rows handed over by the workers; 0x8: on the calling thread in strict row order.
BENCHMARK(BM_GetChannelPixelsMT)->Arg(0x2)->Arg(0x8)->Unit(benchmark::kMillisecond)->UseRealTime();

inline uint32_t referenceQ8(float v) {
  // NaN fails the first comparison and becomes 0. An input of 1.0 scales to 256 and needs the cap
  // at 255; 0.75 gives 192.
  v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  return uint32_t(std::min(int(v * 256.0f), 255));
}

void BM_ReferenceClampScalePack(benchmark::State& state) {
  ZUtils::RenderRegionData& r = region();
  const ZUtils::MBVTable& t = *r.channels[0].storage;
  std::vector<uint32_t> out(size_t(kSide) * kSide);
  for (auto _ : state) {
    size_t k = 0;
    for (int b = 0; b < t.blocks.count; ++b) {
      const auto* p = static_cast<const ZUtils::AColor*>(t.blocks.items[b]);
      // The last block may be only partly used, so the pixels still missing limit the count.
      const size_t n = std::min<size_t>(size_t(t.elementsPerBlock), out.size() - k);
      for (size_t i = 0; i < n; ++i)
        out[k + i] = referenceQ8(p[i].color.r) | referenceQ8(p[i].color.g) << 8 |
                     referenceQ8(p[i].color.b) << 16 | referenceQ8(p[i].alpha) << 24;
      k += n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_ReferenceClampScalePack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
