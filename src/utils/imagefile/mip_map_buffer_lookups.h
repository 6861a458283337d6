/*
 * Turns texture coordinates into filtered colours. levelLookup maps uv into the crop window,
 * sampleLevel picks the level, the block position and the filter, and readBlock gathers a small
 * square of raw pixels that is decoded in one go and then blended. Untiled buffers build a level
 * on first use; tiled ones go through readTiledBlock or readTiledTexel, which hold the level
 * first, then its tiles, copy the pixels out and release in the opposite order before decoding.
 * pageIn supplies the tile grid that those reads look for, so they test for it only once the level
 * is held.
 */
#pragma once
// How a mip-map buffer is read: block reads of a level (from memory, or
// from tiles locked through the residency manager), level lookups with
// bilinear, quadratic B-spline or bicubic interpolation, point lookups,
// single texels, resizing, and the paging of tiled levels. Included by
// mip_map_buffer_impl.h only.
//
// Lookups never throw and never touch what is missing: a level without
// storage, a tiled buffer without a manager, an unregistered level, a level
// without a tile grid or a tile without pixels read as zero colours.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "utils/core/memory_tag_guard.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/image/residency_manager.h"
#include "utils/image/tex_filtering_override.h"
#include "utils/core/thread_manager.h"
#include "utils/core/time_tracker.h"

namespace ZUtils {

namespace mip_map_detail {

// The pointer argument is only there for overload resolution: it lets the compiler take the
// format's template arguments apart. It is passed as null and must not be dereferenced.
template <class R, class L, pixel_rules::Alpha A>
constexpr bool isSignedOf(const pixel_rules::Components<R, L, A>*) {
  return std::is_same_v<R, pixel_rules::S8> || std::is_same_v<R, pixel_rules::S16>;
}
template <int Maya>
constexpr bool isSignedOf(const pixel_rules::RGBE<Maya>*) {
  return false;
}
template <class R, class L, pixel_rules::Alpha A>
constexpr float formatScaleOf(const pixel_rules::Components<R, L, A>*) {
  return R::kScale;
}
// A scale of one leaves a colour unchanged, so code that multiplies by the format scale needs no
// special case for this format.
template <int Maya>
constexpr float formatScaleOf(const pixel_rules::RGBE<Maya>*) {
  return 1.0f;
}

// Integer formats scale a raw interpolation once and clamp it into their range.
template <class P>
inline constexpr bool kIntegerFormat = (formatClass<P>() & 1) == 0;
template <class P>
inline constexpr bool kSignedFormat = isSignedOf(static_cast<const typename P::format*>(nullptr));
template <class P>
inline constexpr float kFormatScale = formatScaleOf(static_cast<const typename P::format*>(nullptr));

// All four channels are zero, the fourth included, so a missing pixel adds nothing to a blend.
inline constexpr AColor kZeroColor{0.0f, 0.0f, 0.0f, 0.0f};

inline void zeroBlock(AColor* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = kZeroColor;
}

// Cubic convolution with a = -0.5.
inline float keys(float t) {
  t = std::fabs(t);
  if (t <= 1.0f) return (1.5f * t - 2.5f) * t * t + 1.0f;
  if (t < 2.0f) return ((-0.5f * t + 2.5f) * t - 4.0f) * t + 2.0f;
  return 0.0f;
}

// The weights are used as given, without normalising; callers pass 1 - f and f so that they sum to
// one.
inline AColor weighted2(const AColor& a, float wa, const AColor& b, float wb) {
  AColor r;
  for (int i = 0; i < 4; ++i) r[i] = a[i] * wa + b[i] * wb;
  return r;
}

// (a + b)/2 + (b - a)k + ((a + c)/2 - b)k^2, per channel.
inline AColor quadratic(const AColor& a, const AColor& b, const AColor& c, float k) {
  AColor r;
  for (int i = 0; i < 4; ++i)
    r[i] = (a[i] + b[i]) * 0.5f + (b[i] - a[i]) * k + ((a[i] + c[i]) * 0.5f - b[i]) * (k * k);
  return r;
}

}  // namespace mip_map_detail

// ---------------------------------------------------------------- tiled paging

template <class P>
int64_t MipMapTiledArray2D<P>::pageIn(ResidencyManager* manager, int threadIndex, void* context) {
  auto* buffer = static_cast<MipMapBuffer<P, 1>*>(context);
  if (this->tiles || !buffer || !buffer->tileLoaderParams) return 0;
  MemoryTagGuard tag(2);
  const MipMapTileLoaderParams& loader = *buffer->tileLoaderParams;
  this->levelIndex = this->index;
  const int32_t tw = loader.tileWidth, th = loader.tileHeight;
  if (tw < 1 || th < 1 || loader.levelCount < 1 || !loader.levels) return 0;
  // An index outside the loader's levels falls back to the record of level 0, so the size read
  // below comes from a valid entry.
  const bool ownRecord = this->levelIndex >= 0 && this->levelIndex < loader.levelCount;
  const MipMapLevel& record = loader.levels[ownRecord ? this->levelIndex : 0];
  this->freeMem();
  this->width = record.width;
  this->height = record.height;
  this->tileWidth = tw;
  this->tileHeight = th;
  // Division rounded up, so a partly covered tile at the edge gets its own slot: a width of 100
  // with 64 wide tiles gives (99 + 64) / 64 = 2 tiles across. A width or height of 0 gives a count
  // of 0 and ends below.
  const int32_t across = (record.width - 1 + tw) / tw, down = (record.height - 1 + th) / th;
  const int32_t count = across * down;
  if (count <= 0) return 0;

  // Without throwing: a level that cannot get its grid stays without one.
  auto** table = static_cast<CTextureTile<P>**>(zorv::allocate(size_t(count) * sizeof(CTextureTile<P>*)));
  if (!table) return 0;
  for (int32_t i = 0; i < count; ++i) {
    // A failed tile undoes the ones made so far. The table is still local at this point, so the
    // level is left without a grid and not with a partial one.
    auto* tile = new (std::nothrow) CTextureTile<P>();
    if (!tile) {
      for (int32_t j = 0; j < i; ++j) delete table[j];
      zorv::free(table);
      return 0;
    }
    tile->index = i;
    tile->tileIndex = i;
    tile->flags = 0;
    // Both back references point at this level, so the tiles must not outlive it.
    tile->handle = this;
    tile->level = this;
    table[i] = tile;
  }
  // The grid fields are set together, once every slot of the table is filled, and before
  // registration, so that freeMem in the handler below finds the complete grid.
  this->tilePixelCount = tw * th;
  this->tilesAcross = across;
  this->tilesDown = down;
  this->tileCount = count;
  this->tiles = table;
  if (manager) {
    int32_t registered = 0;
    try {
      for (; registered < count; ++registered)
        manager->registerResource(threadIndex, table[registered], buffer->tileLoaderParams);
    } catch (const std::bad_alloc&) {
      // Lookups do not throw: the level stays without a grid.
      for (int32_t i = 0; i < registered; ++i) manager->unregisterResource(threadIndex, table[i]);
      this->freeMem();
      return 0;
    }
  }
  this->resetRange();
  // Lookups read the tables meanwhile; the loader gave them these sizes already.
  const int32_t l = this->levelIndex;
  if (l >= 0 && l < buffer->numLevels && buffer->levelWidths && buffer->levelHeights) {
    if (buffer->levelWidths[l] != record.width) buffer->levelWidths[l] = record.width;
    if (buffer->levelHeights[l] != record.height) buffer->levelHeights[l] = record.height;
  }
  // Counts one pointer and one tile object per tile; pixel storage is not part of this figure.
  return int64_t(count) * int64_t(sizeof(CTextureTile<P>*) + sizeof(CTextureTile<P>));
}

// ---------------------------------------------------------------- tiled access

template <class P, int Tiled>
int MipMapBuffer<P, Tiled>::lookupThreadIndex() {
  if constexpr (Tiled != 0) return threadManager ? threadManager->getCurrentThreadIndex() : -1;
  return -1;
}

template <class P, int Tiled>
auto MipMapBuffer<P, Tiled>::readableTiledLevel(int level) -> Level* {
  if (!resourceManager || !levels || !tileLoaderParams || level < 0 || level >= numLevels) return nullptr;
  Level* l = levels[level];
  return l && l->owner ? l : nullptr;
}

namespace mip_map_detail {

// A record resident without a lock only has its use stamped; any other is
// locked. Answers whether the caller must unlock.
inline bool holdRecord(ResidencyManager* manager, ManagedResource* resource, ResidencyRecord* record,
                       int threadIndex) {
  // The stamp is compared before it is written, so threads reading the same tile do not keep
  // dirtying a shared cache line. Relaxed order is enough, since no other data is read on the
  // strength of the stamp.
  if (record->residencyLevel() >= ResidencyRecord::kResidentWithoutLock) {
    if (manager->stampSource) {
      const int32_t stamp = manager->currentStamp;
      if (record->lastUseStamp.load(std::memory_order_relaxed) != stamp)
        record->lastUseStamp.store(stamp, std::memory_order_relaxed);
    }
    return false;
  }
  manager->lockResource(threadIndex, resource);
  return true;
}

}  // namespace mip_map_detail

template <class P, int Tiled>
bool MipMapBuffer<P, Tiled>::ensureResident(ResidencyManager* manager, ManagedResource* resource,
                                            int threadIndex) {
  static constexpr const char* kName = "load tiled bitmap";
  TimeTracker* tracker = threadIndex >= 0 ? timeTracker : nullptr;
  if (tracker) tracker->track(kName, TimeTracker::kBegin, threadIndex);
  TimeTrackerScope scope(tracker, kName, threadIndex);
  ResidencyRecord* record = resource->owner;
  if (!record) return false;
  // When alwaysLock and a stamp source are both set, even a record that is resident without a lock
  // gets locked, bypassing the stamping in holdRecord.
  if (manager->alwaysLock != 0 && manager->stampSource) {
    manager->lockResource(threadIndex, resource);
    return true;
  }
  return mip_map_detail::holdRecord(manager, resource, record, threadIndex);
}

template <class P, int Tiled>
bool MipMapBuffer<P, Tiled>::readTiledTexel(Level& level, int x, int y, int thread, AColor& out) {
  if constexpr (Tiled != 0) {
    ResidencyManager* m = resourceManager;
    const bool levelLocked = ensureResident(m, &level, thread);
    bool read = false;
    P texel{};
    if (level.tiles && x >= 0 && y >= 0 && x < level.width && y < level.height) {
      CTextureTile<P>* tile = level.tiles[level.tileOf(x, y)];
      const bool tileLocked = ensureResident(m, tile, thread);
      if (tile->pixels) {
        // The raw pixel is copied while the tile is held, so decoding can wait until both locks
        // are released.
        texel = tile->pixels[level.texelOf(x, y)];
        read = true;
      }
      if (tileLocked) m->unlockResource(thread, tile, 0);
    }
    if (levelLocked) m->unlockResource(thread, &level, 0);
    if (read) decoder.decodePixel(out, texel);
    return read;
  } else {
    return false;
  }
}

template <class P, int Tiled>
AColor MipMapBuffer<P, Tiled>::fetchTiledTexel(int x, int y, int level, int wrapX, int wrapY) {
  if constexpr (Tiled != 0) {
    if (level < 0 || level >= numLevels) return mip_map_detail::kZeroColor;
    const int32_t w = levelWidths[level], h = levelHeights[level];
    // The index is replaced in place by the one the wrap setting selects for this level's width.
    mip_map_detail::blockIndices<1>(x, w, wrapX != 0, &x);
    mip_map_detail::blockIndices<1>(y, h, wrapY != 0, &y);
    const int thread = lookupThreadIndex();
    Level* l = readableTiledLevel(level);
    AColor c = mip_map_detail::kZeroColor;
    if (l) readTiledTexel(*l, x, y, thread, c);
    return c;
  } else {
    return mip_map_detail::kZeroColor;
  }
}

// ---------------------------------------------------------------- block reads

template <class P, int Tiled>
template <int N>
void MipMapBuffer<P, Tiled>::readTiledBlock(const int32_t* xs, const int32_t* ys, int level, int thread,
                                            AColor* out) {
  static_assert(N >= 2 && N <= 4);
  if constexpr (Tiled != 0) {
    Level* l = readableTiledLevel(level);
    if (!l) return mip_map_detail::zeroBlock(out, N * N);
    const int32_t tw = tileLoaderParams->tileWidth, th = tileLoaderParams->tileHeight;
    ResidencyManager* m = resourceManager;
    P staging[N * N];

    // The fast path needs the block inside one tile and its indices consecutive. With 64 wide
    // tiles and N = 4, the first column may be at most 60, covering 60 to 63. Indices that wrap or
    // repeat at a border, such as 63 then 0, fail the second test and take the general path.
    const int32_t ix0 = xs[0] % tw, iy0 = ys[0] % th;
    bool single = tw >= N && th >= N && ix0 <= tw - N && iy0 <= th - N;
    for (int i = 0; single && i + 1 < N; ++i) single = xs[i + 1] == xs[i] + 1 && ys[i + 1] == ys[i] + 1;

    if (thread != -1) m->beginAccess(thread);
    const bool levelLocked = ensureResident(m, l, thread);
    bool read = l->tiles != nullptr;
    if (read && single) {
      CTextureTile<P>* tile = l->tiles[(ys[0] / th) * l->tilesAcross + xs[0] / tw];
      const bool tileLocked = ensureResident(m, tile, thread);
      if (tile->pixels) {
        // Rows inside a tile are tw pixels apart, edge tiles included, so each row of the block is
        // copied separately.
        for (int j = 0; j < N; ++j)
          std::memcpy(static_cast<void*>(staging + j * N), tile->pixels + (iy0 + j) * tw + ix0,
                      N * sizeof(P));
      } else {
        read = false;
      }
      if (tileLocked) m->unlockResource(thread, tile, 0);
    } else if (read) {
      int32_t tx[N], ix[N], ty[N], iy[N];
      for (int i = 0; i < N; ++i) {
        tx[i] = xs[i] / tw, ix[i] = xs[i] % tw;
        ty[i] = ys[i] / th, iy[i] = ys[i] % th;
      }
      CTextureTile<P>* tileOf[N * N];
      bool release[N * N];
      // Visits the block row by row and asks for each distinct tile once, so each needs at most
      // one unlock. For columns 62, 63, 64 in 64 wide tiles, texel 0 fetches the left tile, texel
      // 1 reuses it from its neighbour, texel 2 fetches the right tile, and texel 3 finds the left
      // one again through the search over earlier texels.
      for (int k = 0; k < N * N; ++k) {
        const int r = k / N, c = k % N;
        release[k] = false;
        tileOf[k] = nullptr;
        if (k > 0) {
          const int pr = (k - 1) / N, pc = (k - 1) % N;
          if (tx[c] == tx[pc] && ty[r] == ty[pr]) {
            tileOf[k] = tileOf[k - 1];
            // A repeated texel, as at a clamped border, is copied from the one before. If a tile
            // was already missing, that earlier value may be unset, so it is not read.
            if (ix[c] == ix[pc] && iy[r] == iy[pr]) {
              if (read) staging[k] = staging[k - 1];
              continue;
            }
          }
        }
        for (int j = 0; !tileOf[k] && j + 1 < k; ++j)
          if (tx[j % N] == tx[c] && ty[j / N] == ty[r]) tileOf[k] = tileOf[j];
        if (!tileOf[k]) {
          tileOf[k] = l->tiles[ty[r] * l->tilesAcross + tx[c]];
          // Only the entry that first met the tile records the lock; entries that share it keep
          // false, which prevents a second unlock.
          release[k] = ensureResident(m, tileOf[k], thread);
        }
        if (tileOf[k]->pixels)
          staging[k] = tileOf[k]->pixels[iy[r] * tw + ix[c]];
        else
          read = false;
      }
      // Tiles stay held until every texel has been copied, since later texels reuse pointers found
      // earlier.
      for (int k = 0; k < N * N; ++k)
        if (release[k]) m->unlockResource(thread, tileOf[k], 0);
    }
    if (levelLocked) m->unlockResource(thread, l, 0);
    if (thread != -1) m->endAccess(thread);
    if (!read) return mip_map_detail::zeroBlock(out, N * N);
    decoder.decode(staging, out, N * N);
  } else {
    mip_map_detail::zeroBlock(out, N * N);
  }
}

template <class P, int Tiled>
template <int N>
void MipMapBuffer<P, Tiled>::readBlock(int x0, int y0, bool wrapX, bool wrapY, int level, int thread,
                                       AColor* out) {
  static_assert(N >= 2 && N <= 4);
  int32_t xs[N], ys[N];
  mip_map_detail::blockIndices<N>(x0, levelWidths[level], wrapX, xs);
  mip_map_detail::blockIndices<N>(y0, levelHeights[level], wrapY, ys);
  if constexpr (Tiled != 0) {
    readTiledBlock<N>(xs, ys, level, thread, out);
  } else {
    // The acquire load keeps the reads of the level from moving ahead of the flag. The flag is
    // tested again after buildLevels because a build can fail, and then the block is zero.
    if (!levelBuilt[level].load(std::memory_order_acquire)) {
      buildLevels(level);
      if (!levelBuilt[level].load(std::memory_order_acquire)) return mip_map_detail::zeroBlock(out, N * N);
    }
    Level* l = levels[level];
    if (!l || l->isEmpty()) return mip_map_detail::zeroBlock(out, N * N);
    P staging[N * N];
    for (int r = 0; r < N; ++r) {
      // Qualified: the level's own addressing, without a virtual call.
      const P* row = l->Level::getPixelPtr(0, ys[r]);
      for (int c = 0; c < N; ++c) staging[r * N + c] = row[xs[c]];
    }
    decoder.decode(staging, out, N * N);
  }
}

// ---------------------------------------------------------------- level lookups

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::sampleLevel(AColor& out, double u, double v, int level, int wrap) {
  using namespace mip_map_detail;
  if constexpr (Tiled == 0) {
    if (!baseLevel || baseLevel->isEmpty()) {
      out = kMissingTextureColor;
      return;
    }
  }
  if (numLevels <= 0) {
    out = kMissingTextureColor;
    return;
  }
  int32_t l = std::clamp(level, 0, numLevels - 1);
  // The level is raised to firstLevel, then limited again in case firstLevel lies past the last
  // level.
  l = std::min(std::max(l, firstLevel), numLevels - 1);
  const int32_t w = levelWidths[l], h = levelHeights[l];
  // Texel centres lie at half positions, hence the shift by 0.5. With w = 4 and u = 0.5, x is 1.5,
  // so ix is 1 and fx is 0.5: texels 1 and 2 count equally.
  const double x = double(w) * u - 0.5, y = double(h) * v - 0.5;
  const double fxd = std::floor(x), fyd = std::floor(y);
  int32_t ix = int32_t(fxd), iy = int32_t(fyd);
  float fx = float(x - fxd), fy = float(y - fyd);
  // Wrap 1 repeats both axes, 2 only x and 3 only y; other values repeat neither.
  const bool wrapX = wrap == 1 || wrap == 2, wrapY = wrap == 1 || wrap == 3;
  if (!wrapX) {
    // Without wrapping, one texel beyond either border snaps to the edge texel. At u = 0, ix is -1
    // and fx is 0.5, which become 0 and 0 so that a bilinear lookup returns texel 0 alone.
    // Anything further out is zero.
    if (ix == -1) {
      ix = 0, fx = 0.0f;
    } else if (ix == w) {
      ix = w - 1, fx = 0.0f;
    }
    if (ix < 0 || ix >= w) {
      out = kZeroColor;
      return;
    }
  }
  if (!wrapY) {
    if (iy == -1) {
      iy = 0, fy = 0.0f;
    } else if (iy == h) {
      iy = h - 1, fy = 0.0f;
    }
    if (iy < 0 || iy >= h) {
      out = kZeroColor;
      return;
    }
  }
  const int thread = lookupThreadIndex();
  const int mode = TexFilteringOverride::get(interpolation);
  AColor c;
  if (mode == 2) {
    // Centres the 3 by 3 block on the nearest texel. For fx = 0.7, sx is 1.2, so px is 1 and kx is
    // 0.2: the middle column is ix + 1 and the point lies a fifth of the way across it.
    const float sx = fx + 0.5f, sy = fy + 0.5f;
    const int32_t px = int32_t(sx), py = int32_t(sy);
    const float kx = sx - float(px), ky = sy - float(py);
    AColor b[9];
    readBlock<3>(ix + px - 1, iy + py - 1, wrapX, wrapY, l, thread, b);
    const AColor r0 = quadratic(b[0], b[1], b[2], kx), r1 = quadratic(b[3], b[4], b[5], kx);
    const AColor r2 = quadratic(b[6], b[7], b[8], kx);
    c = quadratic(r0, r1, r2, ky);
  } else if (mode == 1) {
    AColor b[16];
    readBlock<4>(ix - 1, iy - 1, wrapX, wrapY, l, thread, b);
    // The block starts one texel before ix, so the distances from the point to the four columns
    // are 1 + fx, fx, 1 - fx and 2 - fx.
    const float wx[4] = {keys(1.0f + fx), keys(fx), keys(1.0f - fx), keys(2.0f - fx)};
    const float wy[4] = {keys(1.0f + fy), keys(fy), keys(1.0f - fy), keys(2.0f - fy)};
    c = kZeroColor;
    for (int r = 0; r < 4; ++r) {
      AColor row = kZeroColor;
      for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 4; ++i) row[i] += wx[k] * b[r * 4 + k][i];
      for (int i = 0; i < 4; ++i) c[i] += wy[r] * row[i];
    }
  } else {
    AColor b[4];
    readBlock<2>(ix, iy, wrapX, wrapY, l, thread, b);
    c = weighted2(weighted2(b[0], 1.0f - fx, b[1], fx), 1.0f - fy, weighted2(b[2], 1.0f - fx, b[3], fx), fy);
  }
  // Scaling applies only if the decoder made no transfer conversion. The clamp comes last, on the
  // scaled value, and catches bicubic overshoot; signed formats keep values down to -1. Formats
  // outside this class pass through unclamped.
  if constexpr (kIntegerFormat<P>) {
    if (!decoder.applyTransfer)
      for (int i = 0; i < 4; ++i) c[i] *= kFormatScale<P>;
    constexpr float lo = kSignedFormat<P> ? -1.0f : 0.0f;
    for (int i = 0; i < 4; ++i) {
      if (c[i] < lo) c[i] = lo;
      if (c[i] > 1.0f) c[i] = 1.0f;
    }
  }
  out = c;
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::levelLookup(AColor& out, const float uv[2], int level, int wrap) {
  double u, v;
  if (!mapUVToCrop(windowMapping, uv, u, v, wrap)) {
    out = mip_map_detail::kZeroColor;
    return;
  }
  sampleLevel(out, u, v, level, wrap);
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::unfilteredLookup(AColor& out, const float uv[2], int wrap) {
  levelLookup(out, uv, 0, wrap);
}

// ---------------------------------------------------------------- point lookups and texels

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::pointLookup(AColor& out, const float uv[2], int wrap) {
  using namespace mip_map_detail;
  if constexpr (Tiled == 0) {
    if (!baseLevel || baseLevel->isEmpty()) {
      out = kMissingTextureColor;
      return;
    }
  }
  double x, y;
  if (!mapUVToPixel(windowMapping, uv, x, y, wrap)) {
    out = kZeroColor;
    return;
  }
  const int32_t ix = int32_t(std::floor(x)), iy = int32_t(std::floor(y));
  const bool wrapX = wrap == 1 || wrap == 2, wrapY = wrap == 1 || wrap == 3;
  AColor c = kZeroColor;
  if constexpr (Tiled == 0) {
    if (numLevels > 0) {
      int32_t px, py;
      blockIndices<1>(ix, levelWidths[0], wrapX, &px);
      blockIndices<1>(iy, levelHeights[0], wrapY, &py);
      // The base level is read directly, without a levelBuilt test, because it was found to hold
      // pixels above.
      decoder.decodePixel(c, *baseLevel->Level::getPixelPtr(px, py));
    }
  } else {
    const int thread = lookupThreadIndex();
    // The manager is only fetched for the bracket; with thread -1 the texel is still read, just
    // outside any bracket.
    ResidencyManager* m = thread != -1 ? resourceManager : nullptr;
    if (m) m->beginAccess(thread);
    c = fetchTiledTexel(ix, iy, 0, wrapX, wrapY);
    if (m) m->endAccess(thread);
  }
  for (int i = 0; i < 4; ++i) c[i] /= valueScale;
  out = c;
}

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::getLevelTexel(AColor& out, int x, int y, int level) {
  using namespace mip_map_detail;
  out = kZeroColor;
  if (level < 0 || level >= numLevels) return;
  if (x < 0 || y < 0 || x >= levelWidths[level] || y >= levelHeights[level]) return;
  if constexpr (Tiled == 0) {
    if (!baseLevel || baseLevel->isEmpty()) return;
    if (!levelBuilt[level].load(std::memory_order_acquire)) {
      buildLevels(level);
      if (!levelBuilt[level].load(std::memory_order_acquire)) return;
    }
    if (Level* l = levels[level]) decoder.decodePixel(out, *l->getPixelPtr(x, y));
  } else {
    Level* l = readableTiledLevel(level);
    if (!l) return;
    const int thread = lookupThreadIndex();
    if (thread != -1) resourceManager->beginAccess(thread);
    readTiledTexel(*l, x, y, thread, out);
    if (thread != -1) resourceManager->endAccess(thread);
  }
}

// ---------------------------------------------------------------- resizing

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::resize(int w, int h, int option) {
  if (w == width && h == height) return;
  freeMem();
  MemoryTagGuard tag(kMemoryTag);
  if constexpr (Tiled != 0)
    baseLevel = new Level(tilePool, &decoder);
  else
    baseLevel = new Level();
  width = w;
  height = h;
  // The size has to be set before allocate, which takes no arguments and relies on it.
  baseLevel->setSize(w, h);
  // Without storage every read gives zeros; the size stays.
  baseLevel->allocate();
  const int32_t whole[4] = {0, 0, w, h};
  setCrop(whole, whole);
  resetToSingleLevel();
}

}  // namespace ZUtils
