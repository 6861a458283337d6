// Filtered lookups of a 2048 x 2048 texture in AColorBmp, all in one run,
// from one thread and from every core, at random points:
// - trilinear (filteredLookup) at isotropic footprints of 1, 4 and 16
//   texels, in memory and tiled (a float OpenEXR file of 64 x 64 tiles read
//   through the OpenEXR test loader, every tile resident, records at 501),
//   against OpenImageIO's TextureSystem::texture with MipModeTrilinear and
//   bilinear interpolation on the same file, its tiles cached by a warm-up;
// - the anisotropic filter at a 16 : 1 footprint, against MipModeAniso with
//   anisotropy 16;
// - the elliptical Gaussian at the default parameters for isotropic 1, 4 and
//   16 texels and 16 : 1, against a brute-force loop evaluating
//   exp(-alpha m) in double for every texel of the same box;
// - summed-area-table box lookups of a 1-texel and a whole-image footprint,
//   against a brute-force average over the same pixels.
// items_per_second counts lookups of all threads together.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenImageIO/texture.h>
#include <OpenImageIO/ustring.h>
#include <benchmark/benchmark.h>

#include <algorithm>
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
#include "utils/image/ewa_filter.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_test_support.h"
#include "platform/zorv/residency/zorv_residency_manager.h"
#include "utils/image/residency_manager.h"
#include "utils/imagefile/sat_bmp_float_buf.h"

namespace {

using namespace ZUtils;

// If this image cannot be loaded, the set-up stays not ok and the benchmarks report an error
// instead of running.
constexpr const char* kTruck = "/usr/share/assimp/models/glTF/CesiumMilkTruck/CesiumMilkTruck.png";
// Has to remain a power of two, because runFiltered wraps its index with a mask.
constexpr size_t kCoordinates = size_t(1) << 20;

int allCores() { return int(std::thread::hardware_concurrency()); }

using TiledEXR = mipmaptest::ScriptedHeaderBuf<MipMapEXRBuf<AColorBmp>>;

// Holds the same texture in each form under test. Member order matters: tiled is destroyed before
// the manager it was built with, and the folder containing the EXR file goes last.
struct FilteredSetup {
  testsupport::TempFolder dir;
  std::string exrPath;
  std::unique_ptr<MipMapBmpBuf<AColorBmp>> memory;
  ZorvResidencyManager manager;
  std::unique_ptr<TiledEXR> tiled;
  std::unique_ptr<SATBmpFloatBuf<AColorBmp>> sat;
  OIIO::TextureSystem* textures = nullptr;
  std::vector<std::array<float, 2>> uv;
  int width = 0, height = 0;
  bool ok = false;

  // Each step feeds the next: the in-memory levels are written to the EXR file, which the tiled
  // buffer and OpenImageIO then read. A failure returns early and leaves ok false.
  FilteredSetup() {
    ErrorCode error;
    memory = std::make_unique<MipMapBmpBuf<AColorBmp>>(nullptr, nullptr, 0);
    memory->loadFile(error, kTruck, nullptr, nullptr, nullptr, 1);
    if (error.code(0) != 0) return;
    memory->setFilterType(1);
    memory->prepareFiltering(1);
    // The whole chain has to exist before writeEXR, which takes its levels from this buffer.
    memory->buildLevels(memory->numLevels - 1);
    width = memory->width;
    height = memory->height;
    exrPath = dir / "truck.exr";
    if (!writeEXR()) return;
    tiled = openTiled();
    if (!tiled) return;
    sat = std::make_unique<SATBmpFloatBuf<AColorBmp>>(nullptr, 0);
    sat->loadFile(error, kTruck, nullptr, nullptr, nullptr, 1);
    if (error.code(0) != 0) return;
    sat->prepareFiltering(1);

    // A private texture system rather than the shared one, so its cache belongs to this set-up. At
    // four floats a texel, 2048 x 2048 takes 64 MB and the full chain about 85 MB, so the 4096 MB
    // limit does not force tiles out.
    textures = OIIO::TextureSystem::create(false);
    textures->attribute("max_memory_MB", 4096.0f);
    // The fixed seed gives every run and every benchmark the same lookup points.
    std::mt19937 rng(2048);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    uv.resize(kCoordinates);
    for (auto& c : uv) c = {unit(rng), unit(rng)};
    // Warm-up: every tile of every level into OpenImageIO's cache.
    float out[4];
    // Points 16 texels apart hit each 64 x 64 tile of the finest level 16 times per footprint. The
    // timed footprints of 1, 4 and 16 texels are among those listed.
    for (OIIO::TextureOpt opt : {trilinear(), aniso()})
      for (float f : {1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 64.0f, 1024.0f, 4096.0f})
        for (int y = 0; y < height; y += 16)
          for (int x = 0; x < width; x += 16)
            textures->texture(OIIO::ustring(exrPath), opt, (x + 0.5f) / width, (y + 0.5f) / height, f / width, 0,
                              0, f / height, 4, out);
    // Set last, so it is true only if every step above succeeded.
    ok = true;
  }
  ~FilteredSetup() {
    // Still null when the constructor returned before creating it.
    if (textures) OIIO::TextureSystem::destroy(textures);
  }

  static OIIO::TextureOpt trilinear() {
    OIIO::TextureOpt opt;
    opt.mipmode = OIIO::TextureOpt::MipModeTrilinear;
    opt.interpmode = OIIO::TextureOpt::InterpBilinear;
    opt.swrap = opt.twrap = OIIO::TextureOpt::WrapClamp;
    return opt;
  }
  // Starts from trilinear(), so wrapping and interpolation stay the same and only the mip mode and
  // the anisotropy limit differ.
  static OIIO::TextureOpt aniso() {
    OIIO::TextureOpt opt = trilinear();
    opt.mipmode = OIIO::TextureOpt::MipModeAniso;
    opt.anisotropic = 16;
    return opt;
  }

  bool writeEXR() {
    return benchsupport::writeTiledMipEXR(exrPath, width, height, *memory);
  }


  // Every level and tile resident, records raised to 501.
  std::unique_ptr<TiledEXR> openTiled() {
    auto* loader = new mipmaptest::EXRTiledTestLoader();
    auto b = std::make_unique<TiledEXR>(&manager, nullptr, loader, nullptr, 0, nullptr, 0);
    // The downcast holds because the loader handed to the constructor above is an
    // EXRTiledTestLoader.
    b->header = [](MipMapTileLoaderParams& p) {
      return static_cast<mipmaptest::EXRTiledTestLoader&>(p).readHeader(p.fileName);
    };
    ErrorCode error;
    b->loadFile(error, exrPath.c_str(), nullptr, nullptr, nullptr, 1);
    if (error.code(0) != 0) return nullptr;
    b->setFilterType(1);
    b->prepareFiltering(1);
    for (int l = 0; l < b->numLevels; ++l) {
      auto* level = b->levels[l];
      // The level stays locked while its tiles are visited, as they are reached through it. Each
      // state is stored after the matching unlock, so that kResidentWithoutLock is the value left
      // in the record.
      manager.lockResource(-1, level);
      for (int i = 0; i < level->tileCount; ++i) {
        manager.lockResource(-1, level->tiles[i]);
        manager.unlockResource(-1, level->tiles[i], 0);
        level->tiles[i]->owner->state.store(ResidencyRecord::kResidentWithoutLock);
      }
      manager.unlockResource(-1, level, 0);
      level->owner->state.store(ResidencyRecord::kResidentWithoutLock);
    }
    return b;
  }
};

// Initialisation of a local static is thread-safe: when several benchmark threads arrive together,
// one builds the set-up and the others wait for it.
FilteredSetup& filteredSetup() {
  static FilteredSetup setup;
  return setup;
}

// Shared timing loop: each iteration performs Batch lookups at consecutive points, which spreads
// the loop overhead over them. The lookup returns a float that is summed, so the compiler cannot
// drop its work.
template <int Batch = 256, class Lookup>
void runFiltered(benchmark::State& state, Lookup lookup) {
  FilteredSetup& s = filteredSetup();
  if (!s.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Threads start at different points: with a batch of 256, thread 1 begins at 7919 x 256 mod 2^20
  // = 978,688.
  size_t i = (size_t(state.thread_index()) * 7919 * Batch) % kCoordinates;
  float sink = 0.0f;
  for (auto _ : state) {
    for (int k = 0; k < Batch; ++k) {
      sink += lookup(s, s.uv[i]);
      // The mask wraps 1,048,575 back to 0.
      i = (i + 1) & (kCoordinates - 1);
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(int64_t(state.iterations()) * Batch);
}

// Footprint in texels: range(0) along u, range(1) along v.
MipMapBmpFloatBuf& storage(FilteredSetup& s, int tiled) {
  // The two buffers are of different classes, so both are cast to their common base to give the
  // conditional one type.
  return tiled ? static_cast<MipMapBmpFloatBuf&>(*s.tiled) : static_cast<MipMapBmpFloatBuf&>(*s.memory);
}

void BM_Trilinear(benchmark::State& state) {
  const int tiled = int(state.range(0));
  const float f = float(state.range(1));
  runFiltered(state, [&](FilteredSetup& s, const std::array<float, 2>& uv) {
    // Footprints are passed as fractions of the image: 16 texels of 2048 are 0.0078125.
    const float size[2] = {f / s.width, f / s.height};
    AColor out;
    storage(s, tiled).filteredLookup(out, uv.data(), size, 0);
    return out.color.r + out.alpha;
  });
}

void BM_OIIOTrilinear(benchmark::State& state) {
  const float f = float(state.range(0));
  FilteredSetup& s = filteredSetup();
  if (!s.ok) return state.SkipWithError("set-up failed");
  // Thread data and texture handle are fetched once per benchmark thread, before the loop, which
  // keeps the search by file name out of the timing.
  OIIO::TextureSystem::Perthread* thread = s.textures->get_perthread_info();
  OIIO::TextureSystem::TextureHandle* handle = s.textures->get_texture_handle(OIIO::ustring(s.exrPath), thread);
  // A non-zero range(1) selects the anisotropic mode and narrows the footprint to one texel along
  // v, so the arguments {16, 1} mean 16 : 1.
  const OIIO::TextureOpt opt = state.range(1) ? FilteredSetup::aniso() : FilteredSetup::trilinear();
  const float dv = state.range(1) ? 1.0f : f;
  runFiltered(state, [&](FilteredSetup& s, const std::array<float, 2>& uv) {
    float out[4];
    // texture() takes its options by non-const reference, so each lookup works on its own copy.
    OIIO::TextureOpt o = opt;
    // v is flipped because OpenImageIO counts it from the top of the image, whereas the project's
    // lookups count it from the bottom.
    s.textures->texture(handle, thread, o, uv[0], 1.0f - uv[1], f / s.width, 0, 0, dv / s.height, 4, out);
    return out[0] + out[3];
  });
}

void BM_Anisotropic(benchmark::State& state) {
  const int tiled = int(state.range(0));
  runFiltered(state, [&](FilteredSetup& s, const std::array<float, 2>& uv) {
    // The axes of the footprint are 16 texels along u and 1 along v, the same shape as in the
    // anisotropic OpenImageIO run.
    const float d1[2] = {16.0f / s.width, 0.0f}, d2[2] = {0.0f, 1.0f / s.height};
    AColor out;
    if (tiled)
      s.tiled->anisotropicLookup(out, uv.data(), d1, d2, s.tiled->filterParams, 0);
    else
      s.memory->anisotropicLookup(out, uv.data(), d1, d2, s.memory->filterParams, 0);
    return out.color.r + out.alpha;
  });
}

// range(1) texels along u, range(2) along v.
void BM_Elliptical(benchmark::State& state) {
  const int tiled = int(state.range(0));
  const float fu = float(state.range(1)), fv = float(state.range(2));
  runFiltered(state, [&](FilteredSetup& s, const std::array<float, 2>& uv) {
    // The derivatives lie along the axes, so fu and fv are directly the extents of the ellipse in
    // texels.
    const float d1[2] = {fu / s.width, 0.0f}, d2[2] = {0.0f, fv / s.height};
    AColor out;
    storage(s, tiled).derivativeLookup(out, uv.data(), d1, d2, 0);
    return out.color.r + out.alpha;
  });
}

// The same level choice and box, every texel's weight exp(-alpha m) in double.
void BM_EllipticalBruteForce(benchmark::State& state) {
  const float fu = float(state.range(0)), fv = float(state.range(1));
  // Batches of 16 instead of 256, since each lookup evaluates an exponential for every texel
  // inside the ellipse.
  runFiltered<16>(state, [&](FilteredSetup& s, const std::array<float, 2>& uv) {
    MipMapBuffer<AColorBmp, 0>& b = *s.memory;
    EWAFilter f;
    f.params = b.filterParams;
    f.buffer = &b;
    f.weights = &b.ellipticWeights;
    // Flipping v to count rows from the top also reverses the sign of its derivative.
    const float p[2] = {uv[0], 1.0f - uv[1]}, d1[2] = {fu / s.width, 0.0f}, d2[2] = {0.0f, -fv / s.height};
    if (!f.selectLevel(p, d1, d2)) return 0.0f;
    const int first = int(std::floor(f.level));
    // A fractional level uses two neighbours: 2.5 visits levels 2 and 3, while exactly 2 visits
    // only level 2. The coarsest level has no coarser partner.
    const int last = (f.level > float(first) && first + 1 < b.numLevels) ? first + 1 : first;
    double result[2][4] = {};
    for (int l = first; l <= last; ++l) {
      f.levelIndex = l;
      // A level whose setup fails is left out and keeps its zero result.
      if (!f.setup(p, d1, d2)) continue;
      const int w = f.levelWidth, h = f.levelHeight;
      const double alpha = f.params.gaussAlpha, r2 = double(f.radius) * f.radius;
      // With derivatives along the axes, the ellipse has no cross term and m reduces to ox^2 / U +
      // oy^2 / V. For 16 : 1 at full resolution U = 257 and V = 2, so a texel 16 columns from the
      // centre has m = 256 / 257, about 0.996.
      const double a1 = w * double(d1[0]), b2 = h * double(d2[1]);
      const double U = a1 * a1 + 1, V = b2 * b2 + 1, det = U * V;
      double total[4] = {}, weights = 0;
      for (int t = f.firstRow; t <= f.lastRow; ++t) {
        // The box may reach past the image, and % keeps the sign in C++: row -1 of 2048 becomes -1
        // + 2048 = 2047. Columns wrap the same way below.
        const auto* row = b.levels[l]->getPixelPtr(0, ((t % h) + h) % h);
        for (int c = f.firstColumn; c <= f.lastColumn; ++c) {
          const double ox = c - double(f.centreU), oy = t - double(f.centreV);
          const double m = (V * ox * ox + U * oy * oy) / det;
          // m is a squared distance, hence the comparison with the squared radius.
          if (m >= r2) continue;
          const double wt = std::exp(-alpha * m);
          const float* texel = row[((c % w) + w) % w].data.c;
          for (int k = 0; k < 4; ++k) total[k] += wt * texel[k];
          weights += wt;
        }
      }
      // Dividing by the summed weights normalises the Gaussian, which was cut off at the radius.
      for (int k = 0; k < 4; ++k) result[l - first][k] = total[k] / weights;
    }
    // The levels are added without blending by the fraction, as the value only feeds the sum in
    // runFiltered.
    return float(result[0][0] + result[1][0] + result[0][3]);
  });
}

void BM_SATBox(benchmark::State& state) {
  const bool whole = state.range(0) != 0;
  runFiltered(state, [&](FilteredSetup& s, const std::array<float, 2>& uv) {
    // A size of 1.0 spans the whole image and 1 / width a single texel.
    const float size[2] = {whole ? 1.0f : 1.0f / s.width, whole ? 1.0f : 1.0f / s.height};
    AColor out;
    s.sat->filteredLookup(out, uv.data(), size, 0);
    return out.color.r + out.alpha;
  });
}

// The mean over the pixels the footprint covers, clamped at the edges.
void BM_SATBruteForce(benchmark::State& state) {
  const bool whole = state.range(0) != 0;
  auto lookup = [&](FilteredSetup& s, const std::array<float, 2>& uv) {
    const int W = s.width, H = s.height;
    const double x = double(uv[0]) * W, y = (1.0 - double(uv[1])) * H;
    const double hw = whole ? W / 2.0 : 0.5, hh = whole ? H / 2.0 : 0.5;
    // The upper bound is exclusive. With x = 100.3 and a half-width of 0.5 the columns are 99 and
    // 100; a whole-image footprint at x = 512 is clamped from -512..1536 to 0..1536.
    const int x0 = std::max(0, int(std::floor(x - hw))), x1 = std::min(W, int(std::ceil(x + hw)));
    const int y0 = std::max(0, int(std::floor(y - hh))), y1 = std::min(H, int(std::ceil(y + hh)));
    double total[4] = {};
    for (int j = y0; j < y1; ++j) {
      // Reads the source pixels, not the summed table, so the cost grows with the footprint.
      const auto* row = s.sat->source.getPixelPtr(0, j);
      for (int i = x0; i < x1; ++i)
        for (int k = 0; k < 4; ++k) total[k] += row[i].data.c[k];
    }
    const double area = (2 * hw) * (2 * hh);
    return float((total[0] + total[3]) / area);
  };
  // A whole-image lookup can visit about 4.2 million pixels, so it runs one per iteration instead
  // of 256.
  if (whole)
    runFiltered<1>(state, lookup);
  else
    runFiltered(state, lookup);
}

// Registers each benchmark for one thread and for all cores. The macro ends in an open call chain,
// so that arguments can be appended; wall time makes the rate cover all threads together.
#define FILTERED_BENCH(fn) BENCHMARK(fn)->Threads(1)->Threads(allCores())->UseRealTime()->MinTime(0.3)
FILTERED_BENCH(BM_Trilinear)->ArgsProduct({{0, 1}, {1, 4, 16}});
// The footprint comes first here and the mode second, unlike BM_Trilinear, whose first argument
// selects the storage.
FILTERED_BENCH(BM_OIIOTrilinear)->ArgsProduct({{1, 4, 16}, {0}});
FILTERED_BENCH(BM_Anisotropic)->Arg(0)->Arg(1);
FILTERED_BENCH(BM_OIIOTrilinear)->Args({16, 1});
// The first argument is the storage, 0 for memory and 1 for tiled, followed by the texels along u
// and v.
FILTERED_BENCH(BM_Elliptical)
    ->Args({0, 1, 1})->Args({0, 4, 4})->Args({0, 16, 16})->Args({0, 16, 1})
    ->Args({1, 1, 1})->Args({1, 4, 4})->Args({1, 16, 16})->Args({1, 16, 1});
FILTERED_BENCH(BM_EllipticalBruteForce)->Args({1, 1})->Args({4, 4})->Args({16, 16})->Args({16, 1});
FILTERED_BENCH(BM_SATBox)->Arg(0)->Arg(1);
FILTERED_BENCH(BM_SATBruteForce)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
