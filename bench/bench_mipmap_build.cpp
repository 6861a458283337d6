// Building every mip level of a 4096 x 4096 in-memory buffer, all in one run:
//   - RGB32Bmp and AColorBmp without a transfer (buildLevels on the buffer's
//     pool) against OpenImageIO's ImageBufAlgo::resize with the "box" filter,
//     level by level from the same pixels on all threads (its 2:1 box is the
//     2 x 2 mean, so both compute the same means);
//   - RGB32Bmp with an sRGB transfer against a plain one-thread loop here that
//     makes the same levels (table decode, 2 x 2 mean, std::pow encode).
// Every iteration builds from level 0 again: the levels of the previous
// iteration are freed outside the timed region (manual timing).
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "utils/core/memory_tag_guard.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/core/thread_manager.h"
#include "utils/core/transfer_function.h"

namespace {

using namespace ZUtils;

constexpr int kSide = 4096;

// Seeded random texels, row after row, as the buffer's level 0 and as
// OpenImageIO's source.
std::vector<RGB32Bmp> benchMipRGB32Pixels() {
  std::vector<RGB32Bmp> pixels(size_t(kSide) * kSide);
  std::mt19937 rng(50);
  for (auto& p : pixels)
    for (int c = 0; c < 4; ++c) p.data.c[c] = uint8_t(rng() & 255u);
  return pixels;
}

std::vector<AColorBmp> benchMipAColorPixels() {
  std::vector<AColorBmp> pixels(size_t(kSide) * kSide);
  std::mt19937 rng(50);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (auto& p : pixels)
    for (int c = 0; c < 4; ++c) p.data.c[c] = unit(rng);
  return pixels;
}

template <class P>
std::unique_ptr<MipMapBmpBuf<P>> benchMipBuffer(const std::vector<P>& pixels, TransferFunction* transfer) {
  auto b = std::make_unique<MipMapBmpBuf<P>>(nullptr, transfer, 0);
  ErrorCode error;
  b->initFromImage(error, pixels.data(), kSide, kSide, 0);
  if (error.code() != 0) {
    std::fprintf(stderr, "initFromImage failed\n");
    std::abort();
  }
  b->prepareFiltering(1);
  return b;
}

// Back to level 0 alone, as a fresh buffer is.
template <class P>
void benchMipFreeLevels(MipMapBuffer<P, 0>& b) {
  MemoryTagGuard tag(1);
  for (int i = 1; i < b.numLevels; ++i) {
    delete b.levels[i];
    b.levels[i] = nullptr;
    b.levelBuilt[i].store(0, std::memory_order_release);
  }
}

template <class P>
void benchMipBuild(benchmark::State& state, const std::vector<P>& pixels, TransferFunction* transfer) {
  auto b = benchMipBuffer(pixels, transfer);
  // Warm the pool so its threads are not made in the first timed build.
  b->buildLevels(1);
  for (auto _ : state) {
    benchMipFreeLevels(*b);
    const auto t0 = std::chrono::steady_clock::now();
    b->buildLevels(b->numLevels - 1);
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  if (!b->levelBuilt[b->numLevels - 1].load()) state.SkipWithError("levels not built");
  state.counters["threads"] = getNumThreads();
  state.counters["levels"] = b->numLevels;
}

// Every level from the one before with ImageBufAlgo::resize and the box
// filter, all threads.
void benchMipResize(benchmark::State& state, void* pixels, OIIO::TypeDesc type) {
  OIIO::attribute("threads", int(std::thread::hardware_concurrency()));
  const OIIO::ImageSpec layout(kSide, kSide, 4, type);
  const OIIO::ImageBuf source(layout, pixels);
  int levels = 0;
  for (auto _ : state) {
    std::vector<OIIO::ImageBuf> made;
    made.reserve(16);
    const auto t0 = std::chrono::steady_clock::now();
    const OIIO::ImageBuf* above = &source;
    int w = kSide, h = kSide;
    while (w > 1 || h > 1) {
      w = std::max(1, (w + 1) / 2), h = std::max(1, (h + 1) / 2);
      made.emplace_back();
      if (!OIIO::ImageBufAlgo::resize(made.back(), *above, "box", 0.0f, OIIO::ROI(0, w, 0, h, 0, 1, 0, 4), 0)) {
        state.SkipWithError("resize failed");
        return;
      }
      above = &made.back();
    }
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    levels = int(made.size()) + 1;
    benchmark::DoNotOptimize(made.back().localpixels());
  }
  state.counters["threads"] = int(std::thread::hardware_concurrency());
  state.counters["levels"] = levels;
}

double benchMipSRGBDecode(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

float benchMipSRGBEncode(float c) {
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

uint8_t benchMipStoreU8(float x) { return uint8_t(std::clamp(std::floor(x * 256.0f), 0.0f, 255.0f)); }

// One thread: every level by table decode, 2 x 2 mean (alpha plain) and
// std::pow encode, into plain arrays.
void benchMipSRGBLoop(benchmark::State& state, const std::vector<RGB32Bmp>& pixels) {
  float table[256];
  for (int i = 0; i < 256; ++i) table[i] = float(benchMipSRGBDecode(i / 255.0));
  for (auto _ : state) {
    std::vector<std::vector<RGB32Bmp>> made;
    made.reserve(16);
    const auto t0 = std::chrono::steady_clock::now();
    const RGB32Bmp* above = pixels.data();
    int sw = kSide, sh = kSide;
    while (sw > 1 || sh > 1) {
      const int w = sw / 2, h = sh / 2;
      made.emplace_back(size_t(w) * h);
      RGB32Bmp* out = made.back().data();
      for (int y = 0; y < h; ++y) {
        const RGB32Bmp* top = above + size_t(2 * y) * sw;
        const RGB32Bmp* bottom = top + sw;
        for (int x = 0; x < w; ++x) {
          const RGB32Bmp* t = top + 2 * x;
          const RGB32Bmp* u = bottom + 2 * x;
          RGB32Bmp& o = out[size_t(y) * w + x];
          for (int c = 0; c < 3; ++c) {
            const float mean =
                (table[t[0].data.c[c]] + table[t[1].data.c[c]] + table[u[0].data.c[c]] + table[u[1].data.c[c]]) *
                0.25f;
            o.data.c[c] = benchMipStoreU8(benchMipSRGBEncode(mean));
          }
          const float alpha = (t[0].data.c[3] + t[1].data.c[3] + u[0].data.c[3] + u[1].data.c[3]) * (0.25f / 255.0f);
          o.data.c[3] = benchMipStoreU8(alpha);
        }
      }
      above = out;
      sw = w, sh = h;
    }
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    benchmark::DoNotOptimize(made.back().data());
  }
  state.counters["threads"] = 1;
}

const std::vector<RGB32Bmp>& rgb32Pixels() {
  static const std::vector<RGB32Bmp> pixels = benchMipRGB32Pixels();
  return pixels;
}
const std::vector<AColorBmp>& aColorPixels() {
  static const std::vector<AColorBmp> pixels = benchMipAColorPixels();
  return pixels;
}

void BM_BuildLevels_RGB32Bmp(benchmark::State& state) { benchMipBuild(state, rgb32Pixels(), nullptr); }
void BM_OIIOResizeBox_UINT8(benchmark::State& state) {
  benchMipResize(state, const_cast<RGB32Bmp*>(rgb32Pixels().data()), OIIO::TypeDesc::UINT8);
}
void BM_BuildLevels_AColorBmp(benchmark::State& state) { benchMipBuild(state, aColorPixels(), nullptr); }
void BM_OIIOResizeBox_FLOAT(benchmark::State& state) {
  benchMipResize(state, const_cast<AColorBmp*>(aColorPixels().data()), OIIO::TypeDesc::FLOAT);
}
void BM_BuildLevels_RGB32Bmp_SRGB(benchmark::State& state) {
  std::unique_ptr<TransferFunction> srgb(TransferFunction::create({2, 1.0f}));
  benchMipBuild(state, rgb32Pixels(), srgb.get());
}
void BM_OneThreadLoop_RGB32Bmp_SRGB(benchmark::State& state) { benchMipSRGBLoop(state, rgb32Pixels()); }

BENCHMARK(BM_BuildLevels_RGB32Bmp)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OIIOResizeBox_UINT8)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BuildLevels_AColorBmp)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OIIOResizeBox_FLOAT)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BuildLevels_RGB32Bmp_SRGB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OneThreadLoop_RGB32Bmp_SRGB)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
