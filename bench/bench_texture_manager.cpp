// Decoding 16 copies of one PNG (distinct paths) through the texture
// manager's load workers, against one thread calling the same loader in a
// loop. Run with ZORV_NUM_THREADS=10 for eight workers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/materials/texture_manager_threads.h"

namespace {

// Compares three ways to decode the same 16 PNG files: a loop on one thread, eight plain threads
// sharing a counter, and the texture manager with its workers. The files are written once, on the
// first call of copies(), which each benchmark makes before its timed loop. All three report
// images per second of wall time, so their rates compare directly.
constexpr int kCopies = 16;
const char* kSource = "/usr/share/assimp/models/glTF/CesiumMilkTruck/CesiumMilkTruck.png";

const std::vector<std::string>& copies() {
  static const std::vector<std::string> paths = [] {
    std::ifstream in(kSource, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // mkdtemp replaces the X characters in this array, so it must be writable; if it fails, the
    // copies go straight into /tmp.
    char folder[] = "/tmp/solvane_bench_tex_XXXXXX";
    const std::string base = mkdtemp(folder) ? folder : "/tmp";
    std::vector<std::string> out;
    for (int i = 0; i < kCopies; ++i) {
      out.push_back(base + "/truck" + std::to_string(i) + ".png");
      std::ofstream(out.back(), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    return out;
  }();
  return paths;
}

void BM_LoaderOneThread(benchmark::State& state) {
  const auto& paths = copies();
  for (auto _ : state) {
    for (const std::string& p : paths) {
      zvdx::TextureLoadRequest request;
      // Borrows the string's buffer, which lives as long as the static list in copies().
      request.path = p.c_str();
      zvdx::TextureData data;
      std::string error;
      zvdx::TextureManagerLoadThread::loadTexture(error, data, request);
      benchmark::DoNotOptimize(data.pixels8.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kCopies);
}
BENCHMARK(BM_LoaderOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same loader on eight plain threads: what the decoding itself allows.
void BM_LoaderEightThreads(benchmark::State& state) {
  const auto& paths = copies();
  for (auto _ : state) {
    // Each fetch_add claims one file for one thread. A thread stops once it draws 16 or more, so
    // the counter ends at 16 + 8 = 24. Starting and joining the threads is part of the measured
    // time.
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (int i; (i = next.fetch_add(1)) < kCopies;) {
          zvdx::TextureLoadRequest request;
          request.path = paths[size_t(i)].c_str();
          zvdx::TextureData data;
          std::string error;
          zvdx::TextureManagerLoadThread::loadTexture(error, data, request);
          benchmark::DoNotOptimize(data.pixels8.data());
        }
      });
    for (std::thread& t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * kCopies);
}
BENCHMARK(BM_LoaderEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManagerWorkers(benchmark::State& state) {
  const auto& paths = copies();
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  ZUtils::Table<zvdx::Device*, 100> devices;
  {
    // The inner scope destroys the manager before the pool's threads are terminated below.
    zvdx::TextureManager manager(devices, pool.get());
    state.counters["workers"] = manager.workerCount;
    for (auto _ : state) {
      std::vector<zvdx::TextureHandle> handles;
      // All 16 files are requested before the wait, so the workers can decode side by side. The
      // handles are kept until the loads are done.
      for (const std::string& p : paths) handles.push_back(manager.getTextureFromFile(p.c_str(), nullptr, {}));
      manager.waitForTextureLoads(false, nullptr, nullptr);
      // Releasing the textures is left out of the time.
      state.PauseTiming();
      handles.clear();  // the slots go, so the next round decodes again
      state.ResumeTiming();
    }
  }
  pool->terminateAllThreads(true);
  state.SetItemsProcessed(state.iterations() * kCopies);
}
BENCHMARK(BM_ManagerWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
