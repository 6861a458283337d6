// The bitmap manager's hot paths, all in one run: loadBitmap and
// getBufferFor on handles already loaded (the lock-free path) from one
// thread and from every core; multi-file lookups (a UDIM set of ten tiles:
// key hash and read-locked probe) against a std::shared_mutex-guarded
// std::unordered_map lookup of the same keys; and the tile pool's allocate
// and free of 64 x 64 RGBA8 tiles against malloc and free on one thread.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "utils/imagefile/def_multi_buffer.h"
#include "utils/imagefile/default_bmp_manager.h"
#include "utils/imagefile/texture_tile_pool.h"

namespace {

// Also the wrap-around of the loaded-handle benchmark, whose running index is taken modulo this
// count.
constexpr int kHandles = 64;
constexpr int kTiles = 10;  // UDIM tiles 1001 to 1010

int allCores() { return int(std::thread::hardware_concurrency()); }

// Stands in for a shading point: the integer part of `uv` picks the UDIM tile, so the default of
// 0.5, 0.5 lies in the middle of tile 1001.
class BenchContext : public ZUtils::BmpEvalContext {
 public:
  void getUV(float out[2]) override {
    out[0] = uv[0];
    out[1] = uv[1];
  }
  float uv[2] = {0.5f, 0.5f};
};

struct BenchBmpSetup {
  std::string folder;
  std::vector<std::string> names;
  std::string udim;
  std::unique_ptr<ZUtils::DefaultBmpManager> manager;
  std::vector<ZUtils::BmpHandle*> handles;
  ZUtils::BmpHandle* multi = nullptr;

  BenchBmpSetup() {
    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/solvane_bench_bmp_XXXXXX";
    folder = mkdtemp(tmpl);
    const std::string png = folder + "/flat.png";
    // The image is encoded once; all the handles' files and UDIM tiles are plain copies of it, so
    // they differ in name only.
    std::system(("convert -size 8x8 xc:'#408020' -define png:color-type=2 " + png).c_str());
    manager = std::make_unique<ZUtils::DefaultBmpManager>(nullptr, 0, nullptr);
    for (int i = 0; i < kHandles; ++i) {
      names.push_back(folder + "/t" + std::to_string(i) + ".png");
      std::system(("cp " + png + " " + names.back()).c_str());
    }
    // UDIM numbers are 1001 + u + 10 v, so index i becomes the tile at u = i, v = 0: i = 3 gives
    // udim.1004.png.
    for (int i = 0; i < kTiles; ++i)
      std::system(("cp " + png + " " + folder + "/udim." + std::to_string(1001 + i) + ".png").c_str());
    // Requests start only once `names` has stopped growing, so the c_str() pointers handed over
    // stay valid as long as the setup lives.
    for (const std::string& n : names) {
      ZUtils::BmpRequest r;
      r.fileName = n.c_str();
      handles.push_back(manager->getBitmap(&r));
      ZUtils::ErrorCode e;
      manager->loadBitmap(e, handles.back(), nullptr, nullptr, nullptr, nullptr);
    }
    udim = folder + "/udim.<UDIM>.png";
    ZUtils::BmpRequest r;
    r.fileName = udim.c_str();
    multi = manager->getBitmap(&r);
    ZUtils::ErrorCode e;
    manager->loadBitmap(e, multi, nullptr, nullptr, nullptr, nullptr);
    // Every tile made once, so the timed lookups only probe.
    for (int i = 0; i < kTiles; ++i) {
      BenchContext c;
      c.uv[0] = float(i) + 0.5f;
      manager->getBufferFor(multi, nullptr, &c);
    }
  }
  // Handles go back while the manager still exists, and the folder is removed only after the
  // manager is gone.
  ~BenchBmpSetup() {
    for (ZUtils::BmpHandle* h : handles) manager->releaseBitmap(h);
    manager->releaseBitmap(multi);
    manager.reset();
    std::system(("rm -rf '" + folder + "'").c_str());
  }
};

// Built on the first call, which each benchmark makes before its timed loop. Threads arriving
// together wait for the one construction, so loading never falls into the timings.
BenchBmpSetup& setup() {
  static BenchBmpSetup s;
  return s;
}

void BM_LoadedGetBufferFor(benchmark::State& state) {
  BenchBmpSetup& s = setup();
  // Spreads the threads over the handles: thread 1 starts at handle 7, thread 10 at 70 % 64 = 6.
  size_t i = size_t(state.thread_index()) * 7;
  ZUtils::ErrorCode e;
  for (auto _ : state) {
    ZUtils::BmpHandle* h = s.handles[i++ % kHandles];
    s.manager->loadBitmap(e, h, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(s.manager->getBufferFor(h, nullptr, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall-clock time makes waiting between threads count, which processor time would hide.
BENCHMARK(BM_LoadedGetBufferFor)->Threads(1)->Threads(allCores())->UseRealTime();

void BM_MultiFileLookup(benchmark::State& state) {
  BenchBmpSetup& s = setup();
  BenchContext context;
  // Threads start on neighbouring tiles; thread 3 begins at u = 3.5, tile 1004.
  int i = state.thread_index();
  for (auto _ : state) {
    context.uv[0] = float(i++ % kTiles) + 0.5f;
    float uv[2] = {0.5f, 0.5f};
    benchmark::DoNotOptimize(s.manager->getBufferFor(s.multi, uv, &context));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MultiFileLookup)->Threads(1)->Threads(allCores())->UseRealTime();

// The reference: the same 44-byte keys (hashed alike) in a std::unordered_map under a std::shared_mutex.
struct ReferenceKeyHash {
  // Hash and equality must cover the same 44 bytes, or equal keys could land in different buckets.
  size_t operator()(const ZUtils::TileKey& k) const { return ZUtils::hashBytes(&k, 44); }
};
struct ReferenceKeyEqual {
  bool operator()(const ZUtils::TileKey& a, const ZUtils::TileKey& b) const { return std::memcmp(&a, &b, 44) == 0; }
};
struct ReferenceMap {
  std::shared_mutex lock;
  std::unordered_map<ZUtils::TileKey, void*, ReferenceKeyHash, ReferenceKeyEqual> map;
  ReferenceMap() {
    for (int i = 0; i < kTiles; ++i) {
      // Only u is set here, while the lookup sets both u and v = floor(0.5) = 0, so a hit relies
      // on v defaulting to 0.
      ZUtils::TileKey k;
      k.u = i;
      // Adding 1 keeps tile 0 from storing null, the value a miss yields.
      map[k] = reinterpret_cast<void*>(intptr_t(i + 1));
    }
  }
};

void BM_ReferenceSharedMutexMap(benchmark::State& state) {
  // Static so that all threads contend for one mutex; the map is not changed after construction.
  static ReferenceMap reference;
  BenchContext context;
  int i = state.thread_index();
  for (auto _ : state) {
    context.uv[0] = float(i++ % kTiles) + 0.5f;
    // The same work around the probe as the multi-file lookup: tile from the context's uv.
    float c[2];
    context.getUV(c);
    ZUtils::TileKey key;
    key.u = int(std::floor(c[0]));
    key.v = int(std::floor(c[1]));
    // Declared inside the loop body, so each iteration pays for one shared lock and unlock.
    std::shared_lock guard(reference.lock);
    auto it = reference.map.find(key);
    benchmark::DoNotOptimize(it == reference.map.end() ? nullptr : it->second);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceSharedMutexMap)->Threads(1)->Threads(allCores())->UseRealTime();

constexpr int kTileBytes = 64 * 64 * 4;
constexpr int kBatch = 64;

void BM_TilePoolAllocateFree(benchmark::State& state) {
  ZUtils::DefaultTilePool pool;
  void* items[kBatch];
  for (auto _ : state) {
    // The whole batch is live before anything is freed: 64 tiles of 16,384 bytes, 1 MiB, rather
    // than one block handed back and forth.
    for (void*& p : items) p = pool.allocate(kTileBytes);
    benchmark::DoNotOptimize(items);
    for (void* p : items) pool.free(p, kTileBytes);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TilePoolAllocateFree);

void BM_MallocFree(benchmark::State& state) {
  void* items[kBatch];
  for (auto _ : state) {
    for (void*& p : items) p = std::malloc(kTileBytes);
    // Letting the pointers escape stops the compiler from removing the malloc and free pairs.
    benchmark::DoNotOptimize(items);
    for (void* p : items) std::free(p);
  }
  // One iteration handles 64 blocks, so the rate is per allocate-and-free pair, as for the pool.
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MallocFree);

}  // namespace

BENCHMARK_MAIN();
