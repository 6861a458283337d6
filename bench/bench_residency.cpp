// Lock and unlock pairs of resident resources against OpenImageIO's image
// cache (get_tile and release_tile of tiles already cached), all in one run:
// from one thread and from every core, each thread with resources (tiles) of
// its own, and all threads on one shared resource (as every lookup locks its
// level).
#include <OpenImageIO/imagecache.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/ustring.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "utils/core/managed_resource.h"
#include "platform/zorv/residency/zorv_residency_manager.h"
#include "utils/image/residency_manager.h"

namespace {

// Measures what one acquire and release costs when the data is already in memory. Two
// function-local statics hold the state, one with a residency manager and its tiles, the other
// with an image cache over a temporary file; both are filled during static initialisation and then
// used by all benchmark threads. The timed loops only pair a lock with an unlock, or a get with a
// release, and count each pair as one item.
constexpr int kOwnResources = 64;
constexpr int kTileSize = 64;

int allCores() { return int(std::thread::hardware_concurrency()); }

class BenchResidencyTile : public ZUtils::ManagedResource {
 public:
  int isPageable() override { return 1; }
  // Nothing is loaded or allocated; only a size is reported, 64 * 64 * 4 = 16384 bytes, equal to
  // the pixel data of one tile in the image cache benchmark.
  int64_t pageIn(ZUtils::ResidencyManager*, int, void*) override { return kTileSize * kTileSize * 4; }
  int64_t pageOut(ZUtils::ResidencyManager*, int) override { return kTileSize * kTileSize * 4; }
};

struct BenchResidencySetup {
  // Declared before the tiles, so it is destroyed after them.
  ZUtils::ZorvResidencyManager manager;
  std::vector<std::unique_ptr<BenchResidencyTile>> own;
  BenchResidencyTile shared;

  BenchResidencySetup() {
    for (int i = 0; i < kOwnResources; ++i) own.push_back(std::make_unique<BenchResidencyTile>());
    auto makeResident = [this](BenchResidencyTile* tile) {
      // A tile is registered before its first lock. Locking and unlocking it once here keeps any
      // first-use work of the manager out of the timed loops.
      manager.registerResource(0, tile, nullptr);
      manager.lockResource(0, tile);
      manager.unlockResource(0, tile, 0);
    };
    for (auto& tile : own) makeResident(tile.get());
    makeResident(&shared);
  }
};

BenchResidencySetup& residencySetup() {
  static BenchResidencySetup setup;
  return setup;
}

// A tiled TIFF of kOwnResources tiles in one row, every tile read into the
// cache before the timing.
struct BenchImageCacheSetup {
  std::string path;
  OIIO::ImageCache* cache = nullptr;
  OIIO::ImageCache::ImageHandle* handle = nullptr;

  BenchImageCacheSetup() {
    // The process id keeps runs going on at the same time from writing or deleting each other's
    // file.
    path = "/tmp/solvane_bench_residency_" + std::to_string(getpid()) + ".tif";
    OIIO::ImageSpec layout(kOwnResources * kTileSize, kTileSize, 4, OIIO::TypeDesc::UINT8);
    layout.tile_width = kTileSize;
    layout.tile_height = kTileSize;
    std::vector<uint8_t> pixels(size_t(layout.width) * layout.height * 4, 128);
    auto out = OIIO::ImageOutput::create(path);
    if (!out || !out->open(path, layout) || !out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) ||
        !out->close()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::abort();
    }
    // Asks for a private cache instead of the process-wide shared one, so this struct has to
    // destroy it.
    cache = OIIO::ImageCache::create(false);
    handle = cache->get_image_handle(OIIO::ustring(path));
    for (int i = 0; i < kOwnResources; ++i) {
      // Tiles are addressed by pixel position, so tile 3 is fetched at x = 192. Each tile obtained
      // must be released again.
      OIIO::ImageCache::Tile* tile = cache->get_tile(handle, nullptr, 0, 0, i * kTileSize, 0, 0);
      if (!tile) {
        std::fprintf(stderr, "no tile %d in %s\n", i, path.c_str());
        std::abort();
      }
      cache->release_tile(tile);
    }
  }
  ~BenchImageCacheSetup() {
    // The cache goes before the file it reads from.
    OIIO::ImageCache::destroy(cache);
    std::remove(path.c_str());
  }
};

BenchImageCacheSetup& imageCacheSetup() {
  static BenchImageCacheSetup setup;
  return setup;
}

void BM_ResidencyLockUnlockOwn(benchmark::State& state) {
  BenchResidencySetup& s = residencySetup();
  const int threadIndex = state.thread_index();
  // The remainder keeps the index inside the 64 tiles: thread 5 takes tile 5, thread 70 takes tile
  // 6.
  ZUtils::ManagedResource* tile = s.own[size_t(threadIndex % kOwnResources)].get();
  for (auto _ : state) {
    s.manager.lockResource(threadIndex, tile);
    s.manager.unlockResource(threadIndex, tile, 0);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ResidencyLockUnlockShared(benchmark::State& state) {
  BenchResidencySetup& s = residencySetup();
  const int threadIndex = state.thread_index();
  for (auto _ : state) {
    s.manager.lockResource(threadIndex, &s.shared);
    s.manager.unlockResource(threadIndex, &s.shared, 0);
  }
  state.SetItemsProcessed(state.iterations());
}

void imageCachePairs(benchmark::State& state, int tileIndex) {
  BenchImageCacheSetup& s = imageCacheSetup();
  // Fetched once per benchmark thread, so that get_tile need not look it up on every call. It
  // belongs to the calling thread and must not be passed to another.
  OIIO::ImageCache::Perthread* perthread = s.cache->get_perthread_info();
  const int x = tileIndex * kTileSize;
  for (auto _ : state) {
    OIIO::ImageCache::Tile* tile = s.cache->get_tile(s.handle, perthread, 0, 0, x, 0, 0);
    benchmark::DoNotOptimize(tile);
    s.cache->release_tile(tile);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ImageCacheGetReleaseOwn(benchmark::State& state) {
  imageCachePairs(state, state.thread_index() % kOwnResources);
}

void BM_ImageCacheGetReleaseShared(benchmark::State& state) { imageCachePairs(state, 0); }

// Set-up happens before the timing, not in the first thread's first run.
const bool kBenchResidencyReady = (residencySetup(), imageCacheSetup(), true);

BENCHMARK(BM_ResidencyLockUnlockOwn)->Threads(1)->Threads(allCores())->UseRealTime();
BENCHMARK(BM_ImageCacheGetReleaseOwn)->Threads(1)->Threads(allCores())->UseRealTime();
BENCHMARK(BM_ResidencyLockUnlockShared)->Threads(1)->Threads(allCores())->UseRealTime();
BENCHMARK(BM_ImageCacheGetReleaseShared)->Threads(1)->Threads(allCores())->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
