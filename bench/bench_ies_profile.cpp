// Loading a two-dimensional IES profile as the IES library does (parse, the
// flux integral of a million lookups, the 256 x 256 smooth table) on the
// pool with all processors, against the same load on the calling thread
// alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"
#include "zvdx/materials/ies_manager.h"
#include "zvdx/materials/ies_profile.h"

namespace {

ZUtils::WinThreadManager* pool() {
  static std::unique_ptr<ZUtils::WinThreadManager> instance(ZUtils::newDefaultThreadManager());
  return instance.get();
}

// Type C, 0 to 180 degrees every 2.5 vertically, 0 to 360 every 10
// horizontally (no symmetry), absolute photometry (-1 lumens per lamp), so
// that the load integrates the flux.
const std::string& profilePath() {
  static const std::string path = [] {
    const std::string p = "/tmp/bench_ies_profile_" + std::to_string(getpid()) + ".ies";
    FILE* f = std::fopen(p.c_str(), "w");
    std::fprintf(f, "IESNA:LM-63-2002\n[TEST] bench\nTILT=NONE\n1 -1 1 73 37 1 2 0.3 0.3 0\n1 1 40\n");
    for (int v = 0; v < 73; ++v) std::fprintf(f, "%g ", v * 2.5);
    std::fprintf(f, "\n");
    for (int h = 0; h < 37; ++h) std::fprintf(f, "%d ", h * 10);
    std::fprintf(f, "\n");
    for (int h = 0; h < 37; ++h) {
      for (int v = 0; v < 73; ++v)
        std::fprintf(f, "%.3f ", 1000.0 * std::pow(std::cos(v * 2.5 * M_PI / 360.0), 4) * (1.2 + std::sin(h * 0.17)));
      std::fprintf(f, "\n");
    }
    std::fclose(f);
    return p;
  }();
  return path;
}

void loadProfile(benchmark::State& state, ZUtils::ThreadManager* threads) {
  std::vector<float> texels(zvdx::kIESTexture2D * zvdx::kIESTexture2D);
  for (auto _ : state) {
    zvdx::IESProfile profile;
    profile.threadManager = threads;
    const ZUtils::ErrorCode error = profile.load(profilePath().c_str());
    if (error) state.SkipWithError(error.toString().ptr());
    zvdx::IESManager::bakeProfile(profile, false, texels.data(), threads);
    benchmark::DoNotOptimize(texels.data());
    benchmark::DoNotOptimize(profile.lumens);
  }
  state.counters["threads"] = threads ? ZUtils::getNumThreads() : 1;
}

// The two parallel phases apart: where the time of a load goes.
void fluxOnly(benchmark::State& state, ZUtils::ThreadManager* threads) {
  zvdx::IESProfile profile;
  if (profile.load(profilePath().c_str())) state.SkipWithError("profile");
  profile.threadManager = threads;
  for (auto _ : state) {
    profile.cachedFlux = -1.0f;
    benchmark::DoNotOptimize(profile.integratedFlux());
  }
}

void tableOnly(benchmark::State& state, ZUtils::ThreadManager* threads) {
  zvdx::IESProfile profile;
  if (profile.load(profilePath().c_str())) state.SkipWithError("profile");
  std::vector<float> texels(zvdx::kIESTexture2D * zvdx::kIESTexture2D);
  for (auto _ : state) {
    zvdx::IESManager::bakeProfile(profile, false, texels.data(), threads);
    benchmark::DoNotOptimize(texels.data());
  }
}

void BM_IESLoad_Pool(benchmark::State& state) { loadProfile(state, pool()); }
void BM_IESLoad_OneThread(benchmark::State& state) { loadProfile(state, nullptr); }
void BM_IESFlux_Pool(benchmark::State& state) { fluxOnly(state, pool()); }
void BM_IESFlux_OneThread(benchmark::State& state) { fluxOnly(state, nullptr); }
void BM_IESTable_Pool(benchmark::State& state) { tableOnly(state, pool()); }
void BM_IESTable_OneThread(benchmark::State& state) { tableOnly(state, nullptr); }

BENCHMARK(BM_IESLoad_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IESLoad_Pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IESFlux_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IESFlux_Pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IESTable_OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IESTable_Pool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
