// Bilinear lookups of a `.zvimg` texture with every bucket resident, on all workers of the thread
// pool (so every texel read is bracketed and locks its buckets), against the same bilinear blend
// over a plain RGBA float array of the image, in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "utils/core/a_color.h"
#include "utils/core/multi_threaded.h"
#include "platform/zorv/residency/zorv_residency_manager.h"
#include "utils/image/residency_manager.h"
#include "utils/renderimage/ri_file.h"
#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"
#include "utils/renderimage/zvimg_bmp_buffer.h"

namespace {

// Times the same pseudo-random bilinear lookups through a texture loaded from a file and over a
// float array in memory. One shared setup writes the file, fills the array from the same formula
// and touches every bucket. The two benchmarks differ only in the flag they hand to runLookups,
// which spreads slices of lookups over the setup's thread pool. The setup has to be built before
// the timed loop, so that the loop measures lookups alone.
constexpr int kSize = 1024;
constexpr int kBucket = 128;
constexpr int kLookupsPerSlice = 1 << 16;

int allCores() { return int(std::thread::hardware_concurrency()); }

// A repeating ramp from 0 to 1: x = 10, y = 20, c = 0 gives 330 % 256 = 74, so 74 / 255, about
// 0.29.
float valueAt(int x, int y, int c) { return float((x * 7 + y * 13 + c * 5) % 256) / 255.0f; }

struct BenchZvtSetup {
  std::string path;
  std::vector<float> plain;  // RGBA, row by row
  ZUtils::ZorvResidencyManager residency;
  std::unique_ptr<ZUtils::WinThreadManager> pool{ZUtils::newDefaultThreadManager()};
  // Declared after the residency manager and the pool it is created with, so it is destroyed
  // before them.
  std::unique_ptr<ZUtils::ZVImgBmpBuffer> texture;

  BenchZvtSetup() {
    path = "/tmp/solvane_bench_zvimg_texture_" + std::to_string(getpid()) + ".zvimg";
    RIFile f;
    (void)f.Create(path.c_str());
    (void)f.WriteHeader(32);
    (void)f.WTResolution(kSize, kSize, 1.0f);
    std::vector<float> bucket(size_t(kBucket) * kBucket * 3);
    // Id 126 takes channels 0 to 2; id 125 takes channel 3 written three times, since the bucket
    // has three floats per texel.
    for (int id : {126, 125})
      for (int by = 0; by < kSize; by += kBucket)
        for (int bx = 0; bx < kSize; bx += kBucket) {
          for (int y = 0; y < kBucket; ++y)
            for (int x = 0; x < kBucket; ++x)
              for (int c = 0; c < 3; ++c)
                bucket[(size_t(y) * kBucket + x) * 3 + c] =
                    id == 126 ? valueAt(bx + x, by + y, c) : valueAt(bx + x, by + y, 3);
          (void)f._WT3Float(bucket.data(), uint32_t(id), uint32_t(bx), uint32_t(by), kBucket, kBucket, 0, 0,
                            0);
        }
    (void)f.Close();
    plain.resize(size_t(kSize) * kSize * 4);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        for (int c = 0; c < 4; ++c) plain[(size_t(y) * kSize + x) * 4 + c] = valueAt(x, y, c);
    texture.reset(ZUtils::ZVImgBmpBuffer::create(&residency, pool.get(), 0));
    ZUtils::ErrorCode e;
    texture->loadFile(e, path.c_str(), nullptr, nullptr, nullptr, 0);
    if (e.code()) std::fprintf(stderr, "texture did not load: %s\n", e.toString().ptr());
    // Every bucket resident before the timing.
    for (int y = 0; y < kSize; y += kBucket)
      for (int x = 0; x < kSize; x += kBucket) (void)texture->texelAt(0, x, y);
  }
  ~BenchZvtSetup() { std::remove(path.c_str()); }
};

// Built on the first call, which runLookups makes ahead of its timed loop, so the workers find it
// ready.
BenchZvtSetup& zvtSetup() {
  static BenchZvtSetup setup;
  return setup;
}

// The plain array's bilinear blend with the texture's edge clamping.
ZUtils::AColor plainBilinear(const std::vector<float>& img, float u, float v) {
  // Texel centres lie at half positions, and v runs against the rows: u = 0.5 gives x = 511.5, an
  // even blend of columns 511 and 512.
  const double x = double(u) * kSize - 0.5, y = (1.0 - double(v)) * kSize - 0.5;
  // u = 0 gives x = -0.5, which floor turns into column -1 with fx = 0.5; a plain cast would give
  // column 0 and a negative weight.
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  auto at = [&](int xi, int yi, int c) {
    xi = xi < 0 ? 0 : xi >= kSize ? kSize - 1 : xi;
    yi = yi < 0 ? 0 : yi >= kSize ? kSize - 1 : yi;
    return double(img[(size_t(yi) * kSize + xi) * 4 + c]);
  };
  ZUtils::AColor out;
  for (int c = 0; c < 4; ++c) {
    const double t00 = at(x0, y0, c), t10 = at(x0 + 1, y0, c), t01 = at(x0, y0 + 1, c),
                 t11 = at(x0 + 1, y0 + 1, c);
    out[c] = float(t00 + (t10 - t00) * fx + (t01 - t00) * fy + (t11 + t00 - t10 - t01) * fx * fy);
  }
  return out;
}

class BenchZvtJob : public ZUtils::MultiThreadedFor {
 public:
  explicit BenchZvtJob(bool texture) : m_texture(texture) {}
  void processIndex(int index, int*, int, int) override {
    BenchZvtSetup& s = zvtSetup();
    // Seeded by the slice index alone, so both benchmarks and every iteration look up the same
    // points.
    uint32_t state = uint32_t(index) * 2654435761u + 1;
    float sum = 0.0f;
    for (int i = 0; i < kLookupsPerSlice; ++i) {
      state = state * 1664525u + 1013904223u;
      // u comes from the high 16 bits and v from the low 16, both below 1. The low bits repeat
      // only after 65536 steps, so a slice meets each v once.
      const float uv[2] = {float(state >> 16) / 65536.0f, float(state & 0xFFFF) / 65536.0f};
      ZUtils::AColor c;
      if (m_texture)
        s.texture->unfilteredLookup(c, uv, 0);
      else
        c = plainBilinear(s.plain, uv[0], uv[1]);
      sum += c.alpha;
    }
    benchmark::DoNotOptimize(sum);
  }

 private:
  bool m_texture;
};

void runLookups(benchmark::State& state, bool texture) {
  BenchZvtSetup& s = zvtSetup();
  const int threads = allCores();
  const int slices = threads * 4;
  for (auto _ : state) {
    BenchZvtJob job(texture);
    ZUtils::MultiThreadedFor::runOnPool(&job, s.pool.get(), slices, threads, nullptr, 0);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(slices) * kLookupsPerSlice);
  state.counters["threads"] = threads;
}

void BM_ZvimgTextureBilinearAllCores(benchmark::State& state) { runLookups(state, true); }
void BM_PlainArrayBilinearAllCores(benchmark::State& state) { runLookups(state, false); }

// Wall time, because the work runs on pool threads that the calling thread's CPU time would not
// cover.
BENCHMARK(BM_ZvimgTextureBilinearAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainArrayBilinearAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
