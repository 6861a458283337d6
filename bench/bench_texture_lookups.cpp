// Random bilinear level-0 lookups of a 2048 x 2048 texture, all in one run,
// from one thread and from every core:
// - in memory, as RGB32Bmp with an sRGB transfer (table decode) and as
//   AColorBmp;
// - tiled AColorBmp from a tiled float OpenEXR file (64 x 64 tiles) read
//   through the OpenEXR test loader, every tile resident, once with the
//   residency records raised to 501 (read without a lock) and once at 0
//   (every read locks and unlocks the level and the tile);
// - references: a plain bilinear interpolation over a float RGBA array of
//   the same image (and, to show the cost of the storage, over the in-memory
//   level's row chunks), and OpenImageIO's TextureSystem::texture on the same
//   file (one level, bilinear, zero derivatives, every tile cached first).
// items_per_second counts lookups of all threads together.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenImageIO/texture.h>
#include <OpenImageIO/ustring.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "tiled_mip_exr.h"
#include "platform/zorv/residency/zorv_residency_manager.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_test_support.h"
#include "utils/image/residency_manager.h"
#include "utils/core/transfer_function.h"

namespace {

using namespace ZUtils;

// Times random bilinear level-0 lookups of one image through several kinds of storage. A single
// LookupSetup, built on first use and shared by the benchmark threads, loads the PNG, copies it
// into a float array, writes it as a tiled EXR, opens that file twice and draws the coordinates.
// Each benchmark then walks the same coordinate table from a start that depends on its thread and
// sums red and alpha. When a checked set-up step fails, ok stays false and the benchmarks report
// an error instead of a time.
constexpr const char* kTruck = "/usr/share/assimp/models/glTF/CesiumMilkTruck/CesiumMilkTruck.png";
constexpr int kBatch = 256;
// Must stay a power of two: the loops wrap their index with & (kCoordinates - 1).
constexpr size_t kCoordinates = size_t(1) << 20;

int allCores() { return int(std::thread::hardware_concurrency()); }

using TiledEXR = mipmaptest::ScriptedHeaderBuf<MipMapEXRBuf<AColorBmp>>;

// Member order matters, since members are destroyed in reverse: the tiled buffers go before the
// residency managers they were given, rgb32 before the transfer function it points to, and dir
// last. The two tiled buffers have a manager each, so one buffer's raised records share no manager
// with the other's.
struct LookupSetup {
  testsupport::TempFolder dir;
  std::string exrPath;
  std::unique_ptr<TransferFunction> srgb;
  std::unique_ptr<MipMapBmpBuf<RGB32Bmp>> rgb32;
  std::unique_ptr<MipMapBmpBuf<AColorBmp>> acolor;
  std::vector<float> plain;
  int width = 0, height = 0;
  ZorvResidencyManager unlockedManager, lockingManager;
  std::unique_ptr<TiledEXR> unlocked, locking;
  OIIO::TextureSystem* textures = nullptr;
  std::vector<std::array<float, 2>> uv;
  bool ok = false;

  // Each step feeds the next: acolor fills plain and supplies the EXR's levels, and the EXR is
  // what both tiled buffers and OpenImageIO read. An early return leaves ok false.
  LookupSetup() {
    srgb.reset(TransferFunction::create({2, 1.0f}));
    ErrorCode error;
    rgb32 = std::make_unique<MipMapBmpBuf<RGB32Bmp>>(nullptr, srgb.get(), 0);
    rgb32->loadFile(error, kTruck, nullptr, nullptr, nullptr, 1);
    if (error.code(0) != 0) return;
    // No transfer function here, unlike rgb32, so the two in-memory buffers hold the same file but
    // differ in their decoding.
    acolor = std::make_unique<MipMapBmpBuf<AColorBmp>>(nullptr, nullptr, 0);
    acolor->loadFile(error, kTruck, nullptr, nullptr, nullptr, 1);
    if (error.code(0) != 0) return;
    width = acolor->width;
    height = acolor->height;
    plain.resize(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const AColor c = acolor->baseLevel->getPixelPtr(x, y)->decode();
        // Four interleaved floats per texel, row by row from y = 0. At width 2048, texel (3, 1)
        // starts at (2048 + 3) * 4 = 8204.
        for (int k = 0; k < 4; ++k) plain[(size_t(y) * width + x) * 4 + k] = c[k];
      }
    exrPath = dir / "truck.exr";
    if (!writeEXR()) return;
    unlocked = openTiled(&unlockedManager, true);
    locking = openTiled(&lockingManager, false);
    if (!unlocked || !locking) return;

    // A private texture system rather than the shared one, so the setting below stays local and
    // the destructor has to destroy it. Level 0 as four floats per texel is 2048 * 2048 * 16 bytes
    // = 64 MiB, far below the limit, so warmed tiles are not evicted.
    textures = OIIO::TextureSystem::create(false);
    textures->attribute("max_memory_MB", 4096.0f);
    // The fixed seed gives every run the same lookups.
    std::mt19937 rng(2048);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    uv.resize(kCoordinates);
    for (auto& c : uv) c = {unit(rng), unit(rng)};
    // Warm-up: every tile of level 0 into OpenImageIO's cache.
    OIIO::TextureOpt opt = textureOptions();
    float out[4];
    // A step of 16 texels puts 4 x 4 samples in each 64 x 64 tile, so no tile is missed.
    for (int y = 0; y < height; y += 16)
      for (int x = 0; x < width; x += 16)
        textures->texture(OIIO::ustring(exrPath), opt, (x + 0.5f) / width, (y + 0.5f) / height, 0, 0, 0, 0, 4,
                          out);
    ok = true;
  }
  ~LookupSetup() {
    if (textures) OIIO::TextureSystem::destroy(textures);
  }

  static OIIO::TextureOpt textureOptions() {
    OIIO::TextureOpt opt;
    opt.mipmode = OIIO::TextureOpt::MipModeOneLevel;
    opt.interpmode = OIIO::TextureOpt::InterpBilinear;
    opt.swrap = opt.twrap = OIIO::TextureOpt::WrapClamp;
    return opt;
  }

  // Runs after plain has been filled. It builds acolor's remaining levels first because the writer
  // takes its mip levels from that buffer.
  bool writeEXR() {
    acolor->prepareFiltering(1);
    acolor->buildLevels(acolor->numLevels - 1);
    return benchsupport::writeTiledMipEXR(exrPath, width, height, *acolor);
  }


  // Level 0 with every tile resident; records raised to 501 when asked.
  std::unique_ptr<TiledEXR> openTiled(ResidencyManager* manager, bool withoutLock) {
    auto* loader = new mipmaptest::EXRTiledTestLoader();
    auto b = std::make_unique<TiledEXR>(manager, nullptr, loader, nullptr, 0, nullptr, 0);
    // Set before loadFile. The cast relies on the params object being the loader created above,
    // which has the type it is cast to.
    b->header = [](MipMapTileLoaderParams& p) {
      return static_cast<mipmaptest::EXRTiledTestLoader&>(p).readHeader(p.fileName);
    };
    ErrorCode error;
    b->loadFile(error, exrPath.c_str(), nullptr, nullptr, nullptr, 1);
    if (error.code(0) != 0) return nullptr;
    b->prepareFiltering(1);
    auto* level = b->levels[0];
    // The level stays locked while its tiles are visited. Locking a tile brings it in, and the
    // unlock right after leaves it resident but not held.
    manager->lockResource(-1, level);
    for (int i = 0; i < level->tileCount; ++i) {
      manager->lockResource(-1, level->tiles[i]);
      manager->unlockResource(-1, level->tiles[i], 0);
      // Stored after the unlock, so the lock and unlock above still worked on the ordinary state
      // and the raised value is the one that remains.
      if (withoutLock) level->tiles[i]->owner->state.store(ResidencyRecord::kResidentWithoutLock);
    }
    manager->unlockResource(-1, level, 0);
    if (withoutLock) level->owner->state.store(ResidencyRecord::kResidentWithoutLock);
    return b;
  }
};

LookupSetup& lookupSetup() {
  static LookupSetup setup;
  return setup;
}

// The reference: clamped bilinear interpolation of a float RGBA array, with
// the buffers' texel centres.
inline void plainBilinear(const float* image, int w, int h, float u, float v, float out[4]) {
  // v runs upwards while rows run downwards, hence 1 - v. With h = 2048, v = 0.25 gives y = 1536 -
  // 0.5 = 1535.5, an even blend of rows 1535 and 1536.
  const double x = double(w) * u - 0.5, y = double(h) * double(1.0f - v) - 0.5;
  const double fx0 = std::floor(x), fy0 = std::floor(y);
  int ix = int(fx0), iy = int(fy0);
  float fx = float(x - fx0), fy = float(y - fy0);
  // u = 0 gives x = -0.5, so ix = -1 and fx = 0.5; clamping must also clear fx, or texel 1 would
  // leak into the border.
  if (ix < 0) ix = 0, fx = 0.0f;
  if (iy < 0) iy = 0, fy = 0.0f;
  // Only the second neighbour is clamped at the far edge, so u and v must lie in [0, 1]. At u = 1,
  // x = 2047.5 and both neighbours are texel 2047.
  const int ix1 = ix + 1 < w ? ix + 1 : w - 1, iy1 = iy + 1 < h ? iy + 1 : h - 1;
  const float* a = image + (size_t(iy) * w + ix) * 4;
  const float* b = image + (size_t(iy) * w + ix1) * 4;
  const float* c = image + (size_t(iy1) * w + ix) * 4;
  const float* d = image + (size_t(iy1) * w + ix1) * 4;
  for (int k = 0; k < 4; ++k) {
    const float top = a[k] * (1.0f - fx) + b[k] * fx, bottom = c[k] * (1.0f - fx) + d[k] * fx;
    out[k] = top * (1.0f - fy) + bottom * fy;
  }
}

// Calls lookup(setup, uv) kBatch times per iteration and sums the returned floats, which keeps the
// lookups from being optimised away. The set-up is fetched before the timed loop, so its cost is
// not counted.
template <class Lookup>
void runLookups(benchmark::State& state, Lookup lookup) {
  LookupSetup& s = lookupSetup();
  if (!s.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Spreads the threads over the table so that they do not read the same texels in step. Thread 1
  // starts at 7919 * 256 mod 1048576 = 978688.
  size_t i = (size_t(state.thread_index()) * 7919 * kBatch) % kCoordinates;
  float sink = 0.0f;
  for (auto _ : state) {
    for (int k = 0; k < kBatch; ++k) {
      sink += lookup(s, s.uv[i]);
      i = (i + 1) & (kCoordinates - 1);
    }
  }
  benchmark::DoNotOptimize(sink);
  // Per-thread count; the library adds up the threads.
  state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

void BM_Plain(benchmark::State& state) {
  runLookups(state, [](LookupSetup& s, const std::array<float, 2>& uv) {
    float out[4];
    plainBilinear(s.plain.data(), s.width, s.height, uv[0], uv[1], out);
    return out[0] + out[3];
  });
}

// The same interpolation reading the in-memory level's row chunks: where the
// buffer's time goes when it is not in the lookup code.
void BM_PlainOverChunks(benchmark::State& state) {
  runLookups(state, [](LookupSetup& s, const std::array<float, 2>& uv) {
    auto& level = *s.acolor->baseLevel;
    const int w = s.width, h = s.height;
    const double x = double(w) * uv[0] - 0.5, y = double(h) * double(1.0f - uv[1]) - 0.5;
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    int ix = int(fx0), iy = int(fy0);
    float fx = float(x - fx0), fy = float(y - fy0);
    if (ix < 0) ix = 0, fx = 0.0f;
    if (iy < 0) iy = 0, fy = 0.0f;
    const int ix1 = ix + 1 < w ? ix + 1 : w - 1, iy1 = iy + 1 < h ? iy + 1 : h - 1;
    // Each of the four texels is located separately through getPixelPtr, where plainBilinear only
    // does index arithmetic on one array.
    const float* a = level.getPixelPtr(ix, iy)->data.c;
    const float* b = level.getPixelPtr(ix1, iy)->data.c;
    const float* c = level.getPixelPtr(ix, iy1)->data.c;
    const float* d = level.getPixelPtr(ix1, iy1)->data.c;
    float out[4];
    for (int k = 0; k < 4; ++k) {
      const float top = a[k] * (1.0f - fx) + b[k] * fx, bottom = c[k] * (1.0f - fx) + d[k] * fx;
      out[k] = top * (1.0f - fy) + bottom * fy;
    }
    return out[0] + out[3];
  });
}

template <class B>
float bufferLookup(B& b, const std::array<float, 2>& uv) {
  AColor out;
  // uv goes in unflipped, because the buffers share plainBilinear's upward v.
  b.levelLookup(out, uv.data(), 0, 0);
  return out.color.r + out.alpha;
}

void BM_MemoryAColor(benchmark::State& state) {
  runLookups(state,
             [](LookupSetup& s, const std::array<float, 2>& uv) { return bufferLookup(*s.acolor, uv); });
}

void BM_MemoryRGB32sRGB(benchmark::State& state) {
  runLookups(state,
             [](LookupSetup& s, const std::array<float, 2>& uv) { return bufferLookup(*s.rgb32, uv); });
}

void BM_TiledWithoutLock(benchmark::State& state) {
  runLookups(state,
             [](LookupSetup& s, const std::array<float, 2>& uv) { return bufferLookup(*s.unlocked, uv); });
}

// All threads lock the same level, so the run on every core also measures contention for it.
void BM_TiledLocking(benchmark::State& state) {
  runLookups(state,
             [](LookupSetup& s, const std::array<float, 2>& uv) { return bufferLookup(*s.locking, uv); });
}

void BM_OpenImageIO(benchmark::State& state) {
  LookupSetup& s = lookupSetup();
  if (!s.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Handle and per-thread data are fetched once, before timing, which spares each call the search
  // by file name. The per-thread pointer belongs to the calling thread, so it is not kept in the
  // shared set-up.
  OIIO::TextureSystem::Perthread* thread = s.textures->get_perthread_info();
  OIIO::TextureSystem::TextureHandle* handle =
      s.textures->get_texture_handle(OIIO::ustring(s.exrPath), thread);
  OIIO::TextureOpt opt = LookupSetup::textureOptions();
  size_t i = (size_t(state.thread_index()) * 7919 * kBatch) % kCoordinates;
  float sink = 0.0f;
  for (auto _ : state) {
    for (int k = 0; k < kBatch; ++k) {
      float out[4];
      // OpenImageIO counts t from the top row, so v is flipped to hit the same texels as the other
      // benchmarks.
      s.textures->texture(handle, thread, opt, s.uv[i][0], 1.0f - s.uv[i][1], 0, 0, 0, 0, 4, out);
      sink += out[0] + out[3];
      i = (i + 1) & (kCoordinates - 1);
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

// Wall time is used so that the rate on every core reflects the threads running in parallel, not
// their summed CPU time.
#define LOOKUP_BENCH(fn) BENCHMARK(fn)->Threads(1)->Threads(allCores())->UseRealTime()->MinTime(0.5)
LOOKUP_BENCH(BM_Plain);
LOOKUP_BENCH(BM_PlainOverChunks);
LOOKUP_BENCH(BM_MemoryAColor);
LOOKUP_BENCH(BM_MemoryRGB32sRGB);
LOOKUP_BENCH(BM_TiledWithoutLock);
LOOKUP_BENCH(BM_TiledLocking);
LOOKUP_BENCH(BM_OpenImageIO);

}  // namespace

BENCHMARK_MAIN();
