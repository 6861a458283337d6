/*
 * Computes a filtered texture colour by summing the texels under an ellipse, each weighted through
 * a Gaussian table indexed by the ellipse's quadratic form. Both lookups go through runElliptical,
 * which has the filter state choose a fractional level, sets the ellipse up for the whole level
 * below it, samples, and blends with the next level when the fraction calls for it. The two
 * samplers make the same walk over rows and columns. The in-memory one builds its level on demand
 * and reads rows directly, while the tiled one holds the level and one tile at a time through the
 * residency manager.
 */
#pragma once
// The elliptical Gaussian filter of the mip-map buffers: one level choice
// and set-up (EWAFilter), and a level sampler per storage kind. The
// quadratic form is evaluated once per row and advanced by two additions
// per texel; texel indices wrap by increment and reset. Included by
// mip_map_buffer_impl.h only.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "utils/image/ewa_filter.h"
#include "utils/imagefile/mip_map_buffer.h"
#include "utils/imagefile/mip_map_buffer_filtered.h"
#include "utils/imagefile/mip_map_buffer_lookups.h"
#include "utils/image/residency_manager.h"
#include "utils/core/thread_manager.h"

namespace ZUtils {

namespace mip_map_detail {

// Truncates the quadratic form to a table entry from 0 to 2999, so q = 12.7 gives 12. The negated
// test sends NaN as well as negative values to 0, and the upper bound is tested before the cast so
// that no value outside the int32_t range is converted.
inline int32_t ewaTableIndex(float q) {
  if (!(q > 0.0f)) return 0;
  return q >= 2999.0f ? 2999 : int32_t(q);
}

// Rounds the centre to the nearest texel and wraps it into [0, size); size must be positive. The
// remainder keeps the sign of the dividend, hence the correction: centre -0.7 with size 8 rounds
// to -1, whose remainder is -1, which becomes 7.
inline int32_t ewaNearest(float centre, int32_t size) {
  const int32_t k = int32_t(std::floor(centre + 0.5f)) % size;
  return k < 0 ? k + size : k;
}

// Normalises all four channels, alpha included, by the sum of the weights. The callers test that
// weightSum is positive first, since it is the divisor here.
inline void ewaFinish(AColor& out, const AColor& total, float weightSum) {
  const float scale = 1.0f / weightSum;
  for (int c = 0; c < 4; ++c) out[c] = total[c] * scale;
}

}  // namespace mip_map_detail

template <class P, int Tiled>
void MipMapBuffer<P, Tiled>::ensureEllipticWeights() {
  // The acquire load pairs with the release store at the end, so a thread that sees the flag set
  // also sees the finished table and can skip the lock.
  if (ellipticWeightsReady.load(std::memory_order_acquire)) return;
  ScopedCriticalSection guard(lock);
  // Another thread may have filled the table while this one waited for the lock.
  if (ellipticWeightsReady.load(std::memory_order_acquire)) return;
  buildGaussianTable(ellipticWeights, filterParams.gaussAlpha);
  ellipticWeightFills.fetch_add(1, std::memory_order_relaxed);
  // The flag is set last; setting it earlier would let other threads read a half-filled table
  // without the lock.
  ellipticWeightsReady.store(1, std::memory_order_release);
}

template <class P, int Tiled>
bool MipMapBuffer<P, Tiled>::acquireForFilter(ResidencyManager* manager, ManagedResource* resource,
                                              int threadIndex) {
  // The result tells the caller whether it now owes an unlockResource. With alwaysLock and a stamp
  // source the resource is locked outright; otherwise holdRecord decides through the owner record,
  // and a resource without a record is not held.
  if (manager->alwaysLock != 0 && manager->stampSource) {
    manager->lockResource(threadIndex, resource);
    return true;
  }
  ResidencyRecord* record = resource->owner;
  if (!record) return false;
  return mip_map_detail::holdRecord(manager, resource, record, threadIndex);
}

template <class P, int Tiled>
template <class Sampler>
AColor& MipMapBuffer<P, Tiled>::runElliptical(AColor& out, const float uv[2], const float d1[2],
                                              const float d2[2], EWAFilter& f, Sampler&& sample) {
  // Level 2.25 samples level 2, then level 3, and blends the two with the fraction 0.25. The
  // sampler reads the level index and the ellipse from f, so both must be in place before it is
  // called.
  const int32_t n = numLevels;
  if (n < 1) {
    out = kMissingTextureColor;
    return out;
  }
  // Without a usable level, the coarsest texel stands for the whole footprint. A failed setup
  // below is answered the same way, for its own level alone.
  if (!f.selectLevel(uv, d1, d2)) {
    out = coarsestTexel();
    return out;
  }
  f.levelIndex = int32_t(std::floor(f.level));
  AColor c0;
  if (f.setup(uv, d1, d2))
    sample(c0);
  else
    c0 = coarsestTexel();
  const float frac = f.level - float(f.levelIndex);
  // A fraction of 0 would give the second sample no share, so a whole level costs one sample. That
  // includes the last level, which has no coarser neighbour to blend with.
  if (f.params.singleLevel == 0 && frac != 0.0f && f.level != 0.0f && f.level != float(n - 1)) {
    // The ellipse is expressed in the texels of one level, so it is set up again for the next. On
    // return the state describes the last level tried, not the one first chosen.
    f.levelIndex += 1;
    AColor c1;
    if (f.setup(uv, d1, d2))
      sample(c1);
    else
      c1 = coarsestTexel();
    out = mip_map_detail::blendLevels(c0, c1, frac);
  } else {
    out = c0;
  }
  return out;
}

template <class P, int Tiled>
AColor& MipMapBuffer<P, Tiled>::ellipticalLookup(AColor& out, const float uv[2], const float d1[2],
                                                 const float d2[2], EWAFilter& state,
                                                 EWALookupContext<P>& context) {
  // The state is captured by reference, because runElliptical changes its level and ellipse
  // between the two calls of the sampler.
  return runElliptical(out, uv, d1, d2, state, [&](AColor& c) { ellipticalSampleLevel(c, state, context); });
}

template <class P, int Tiled>
AColor& MipMapBuffer<P, Tiled>::ellipticalLookupTiled(AColor& out, const float uv[2], const float d1[2],
                                                      const float d2[2], EWAFilter& state,
                                                      EWATiledLookupContext<P>& context) {
  return runElliptical(out, uv, d1, d2, state,
                       [&](AColor& c) { ellipticalSampleTiledLevel(c, state, context); });
}

template <class P, int Tiled>
AColor& MipMapBuffer<P, Tiled>::ellipticalSampleLevel(AColor& out, const EWAFilter& f,
                                                      EWALookupContext<P>& ctx) {
  using namespace mip_map_detail;
  // This colour is what the caller gets from each early return below: a level out of range, one
  // that cannot be built, or one without texels.
  out = kMissingTextureColor;
  if constexpr (Tiled == 0) {
    const int32_t index = f.levelIndex;
    if (index < 0 || index >= numLevels) return out;
    if (!levelBuilt[index].load(std::memory_order_acquire)) {
      buildLevels(index);
      // buildLevels reports nothing; when an allocation fails it leaves the flag clear, so the
      // flag is read again.
      if (!levelBuilt[index].load(std::memory_order_acquire)) return out;
    }
    Level* l = levels[index];
    if (!l || l->isEmpty()) return out;
    ctx.levelArray = l;
    const PixelDecoder& decoder = *ctx.decoder;
    const float cutoff = (f.radius * f.radius) * f.cutoffScale;
    const float* table = f.weights->table.items;
    const float a = f.coefA, b = f.coefB, c = f.coefC, twoA = 2.0f * a;
    // Distances use the unwrapped columns and rows s and t, while x and y hold the wrapped indices
    // of the same texels. Wrapping the former would make the distance jump at the level's edge.
    const float ox0 = float(f.firstColumn) - f.centreU;
    AColor total(0.0f, 0.0f, 0.0f, 0.0f);
    float weightSum = 0.0f;
    int32_t y = f.startRow;
    {
      // The rows lie far apart in a large level: ask for all of them at
      // once, so that their misses overlap instead of following each other.
      const int32_t rows = std::min(f.lastRow - f.firstRow + 1, 64);
      // The span ends at the right edge of the level, so columns that wrap round to the start of
      // the row are not prefetched.
      const int32_t span = std::min(f.lastColumn - f.firstColumn + 1, f.levelWidth - f.startColumn);
      // At most 512 bytes, or eight steps of 64, are requested for a row, however wide the ellipse
      // is.
      const size_t bytes = std::min<size_t>(size_t(span) * sizeof(P), 512);
      int32_t py = y;
      for (int32_t r = 0; r < rows; ++r) {
        const char* p = reinterpret_cast<const char*>(l->Level::getPixelPtr(f.startColumn, py));
        for (size_t o = 0; o < bytes; o += 64) __builtin_prefetch(p + o);
        if (++py == f.levelHeight) py = 0;
      }
    }
    for (int32_t t = f.firstRow; t <= f.lastRow; ++t) {
      const float oy = float(t) - f.centreV;
      const P* row = l->Level::getPixelPtr(0, y);
      ctx.rowStart = row;
      // With u and v as offsets from the centre, q is a*u*u + b*u*v + c*v*v. Moving one column
      // adds a*(2u + 1) + b*v, and that step itself grows by 2a. For a = c = 1, b = 0, u = -1, v =
      // 0, q starts at 1 with step -1, then runs 0, 1, 4.
      float q = (c * oy + b * ox0) * oy + a * ox0 * ox0;
      float dq = b * oy + (2.0f * ox0 + 1.0f) * a;
      int32_t x = f.startColumn;
      for (int32_t s = f.firstColumn; s <= f.lastColumn; ++s) {
        // Texels outside the ellipse are not decoded, but q and dq must still advance for them or
        // the rest of the row would get wrong weights.
        if (q < cutoff) {
          const float wt = table[ewaTableIndex(q)];
          AColor texel;
          decoder.decodePixel(texel, row[x]);
          for (int k = 0; k < 4; ++k) total[k] += wt * texel[k];
          weightSum += wt;
        }
        q += dq;
        dq += twoA;
        // The start column lies inside the level, so one reset per crossing keeps x in range. An
        // ellipse wider than the level comes round to the same texels again, each time with the
        // weight of its unwrapped position.
        if (++x == f.levelWidth) x = 0;
      }
      if (++y == f.levelHeight) y = 0;
    }
    if (weightSum > 0.0f) {
      ewaFinish(out, total, weightSum);
    } else {
      // Every weight reached underflowed (a large gaussAlpha).
      const int32_t nx = ewaNearest(f.centreU, f.levelWidth), ny = ewaNearest(f.centreV, f.levelHeight);
      decoder.decodePixel(out, *l->Level::getPixelPtr(nx, ny));
    }
  }
  return out;
}

template <class P, int Tiled>
AColor& MipMapBuffer<P, Tiled>::ellipticalSampleTiledLevel(AColor& out, const EWAFilter& f,
                                                           EWATiledLookupContext<P>& ctx) {
  using namespace mip_map_detail;
  out = kMissingTextureColor;
  if constexpr (Tiled != 0) {
    const int32_t index = f.levelIndex;
    if (index < 0 || index >= numLevels) return out;
    Level* l = readableTiledLevel(index);
    if (!l || !ctx.resourceManager) return out;
    ctx.levelArray = l;
    ResidencyManager* m = ctx.resourceManager;
    // Index -1 stands for having no thread manager; beginAccess and endAccess are then both
    // skipped, so they stay paired.
    ctx.thread = ctx.threadManager ? ctx.threadManager->getCurrentThreadIndex() : -1;
    const int32_t thread = ctx.thread;
    if (thread != -1) m->beginAccess(thread);
    // The level is acquired before its tile size and tile table are read, and is released after
    // the last tile.
    ctx.levelHeld = acquireForFilter(m, l, thread) ? 1 : 0;
    // The same context serves both levels of a blended lookup, so the tile remembered from the
    // first must be forgotten before the second.
    ctx.tile = nullptr;
    ctx.tileHeld = 0;
    ctx.heldTileColumn = ctx.heldTileRow = -1;
    ctx.tileWidth = l->tileWidth;
    ctx.tileHeight = l->tileHeight;
    bool read = l->tiles != nullptr && ctx.tileWidth > 0 && ctx.tileHeight > 0;
    AColor total(0.0f, 0.0f, 0.0f, 0.0f);
    float weightSum = 0.0f;
    P nearest{};
    bool haveNearest = false;
    if (read) {
      const int32_t tw = ctx.tileWidth, th = ctx.tileHeight, across = l->tilesAcross;
      // Dividing once here lets the walk advance tile and in-tile positions by increments. With
      // tiles 64 wide, start column 70 is column 6 of tile column 1.
      ctx.rowStartTileColumn = f.startColumn / tw;
      ctx.rowStartInTileColumn = f.startColumn % tw;
      ctx.tileRow = f.startRow / th;
      ctx.inTileRow = f.startRow % th;
      const PixelDecoder& decoder = *ctx.decoder;
      const float cutoff = (f.radius * f.radius) * f.cutoffScale;
      const float* table = f.weights->table.items;
      const float a = f.coefA, b = f.coefB, c = f.coefC, twoA = 2.0f * a;
      const float ox0 = float(f.firstColumn) - f.centreU;
      int32_t y = f.startRow;
      for (int32_t t = f.firstRow; read && t <= f.lastRow; ++t) {
        const float oy = float(t) - f.centreV;
        float q = (c * oy + b * ox0) * oy + a * ox0 * ox0;
        float dq = b * oy + (2.0f * ox0 + 1.0f) * a;
        ctx.tileColumn = ctx.rowStartTileColumn;
        ctx.inTileColumn = ctx.rowStartInTileColumn;
        int32_t x = f.startColumn;
        for (int32_t s = f.firstColumn; s <= f.lastColumn; ++s) {
          if (q < cutoff) {
            const float wt = table[ewaTableIndex(q)];
            // A tile is fetched when a texel inside the ellipse needs it, so tiles that merely
            // touch the bounding box are left alone. The previous tile is released first, which
            // keeps at most one tile held at a time.
            if (!ctx.tile || ctx.tileColumn != ctx.heldTileColumn || ctx.tileRow != ctx.heldTileRow) {
              if (ctx.tileHeld) {
                m->unlockResource(thread, ctx.tile, 0);
                ctx.tileHeld = 0;
              }
              ctx.tile = l->tiles[ctx.tileRow * across + ctx.tileColumn];
              ctx.tileHeld = acquireForFilter(m, ctx.tile, thread) ? 1 : 0;
              ctx.heldTileColumn = ctx.tileColumn;
              ctx.heldTileRow = ctx.tileRow;
            }
            const P* pixels = ctx.tile->pixels;
            if (!pixels) {
              // A tile without pixels ends the walk.
              read = false;
              break;
            }
            const P& stored = pixels[ctx.inTileRow * tw + ctx.inTileColumn];
            AColor texel;
            decoder.decodePixel(texel, stored);
            for (int k = 0; k < 4; ++k) total[k] += wt * texel[k];
            weightSum += wt;
            // The centre texel is kept while its tile is held, in case every weight turns out to
            // be zero. A centre with a non-zero weight needs no copy, because weightSum is then
            // positive.
            if (wt == 0.0f && x == ewaNearest(f.centreU, f.levelWidth) &&
                y == ewaNearest(f.centreV, f.levelHeight)) {
              nearest = stored;
              haveNearest = true;
            }
          }
          q += dq;
          dq += twoA;
          // The level's edge is tested before the tile's, since the last tile may be partly
          // filled. With width 100 and tiles of 64, column 99 is in-tile column 35, and the next
          // column is 0 of tile 0.
          if (x == f.levelWidth - 1) {
            x = 0;
            ctx.tileColumn = 0;
            ctx.inTileColumn = 0;
          } else {
            ++x;
            if (ctx.inTileColumn == tw - 1) {
              ++ctx.tileColumn;
              ctx.inTileColumn = 0;
            } else {
              ++ctx.inTileColumn;
            }
          }
        }
        if (y == f.levelHeight - 1) {
          y = 0;
          ctx.tileRow = 0;
          ctx.inTileRow = 0;
        } else {
          ++y;
          if (ctx.inTileRow == th - 1) {
            ++ctx.tileRow;
            ctx.inTileRow = 0;
          } else {
            ++ctx.inTileRow;
          }
        }
      }
    }
    // The releases mirror the acquisitions: tile, level, then thread access. They are reached
    // however the walk ended.
    if (ctx.tileHeld) m->unlockResource(thread, ctx.tile, 0);
    ctx.tileHeld = 0;
    if (ctx.levelHeld) m->unlockResource(thread, l, 0);
    ctx.levelHeld = 0;
    if (thread != -1) m->endAccess(thread);
    if (!read) return out;
    if (weightSum > 0.0f) {
      ewaFinish(out, total, weightSum);
    } else if (haveNearest) {
      ctx.decoder->decodePixel(out, nearest);
    } else {
      // Every weight reached underflowed (a large gaussAlpha).
      const int32_t nx = ewaNearest(f.centreU, f.levelWidth), ny = ewaNearest(f.centreV, f.levelHeight);
      // No tile is held any more and the centre was not caught during the walk, so the texel is
      // fetched afresh.
      getLevelTexel(out, nx, ny, index);
    }
  }
  return out;
}

}  // namespace ZUtils
