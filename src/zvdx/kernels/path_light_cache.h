#pragma once
// The light cache (docs/kernels.md, "Light cache"): a hash grid over world
// space that keeps, per cell of the cell size, per side a surface faces and
// per bounce budget left, the mean radiance diffuse surfaces there send out.
// A share of the paths (`kLightCacheTrainingShare`) traces on as without the
// cache and records what it gathered after each diffuse vertex into the
// frame's new samples; the others, reaching a diffuse surface by a diffuse
// bounce, take the cell's mean of their budget instead of tracing on, unless
// they came from nearer than the retrace distance (corners, where a cell
// would leak light round them). Keyed by the budget and fed only by traced
// paths, the cache stands for what the path tracer would gather there: no
// more bounces than its limits allow. Cells are the cell size within one
// scene unit of the camera and double with each doubling of the distance
// beyond, so that a cell covers about as many pixels near and far and the
// table, sized by the render size, holds the view.
#include <cstdint>
#include <span>

#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/records/light_cache_entry.h"

namespace zvdx::kernels {

// Entries tried from a cell's first index before a sample is dropped.
inline constexpr uint32_t kLightCacheProbes = 8;
// A cell is read once its mean stands for this many samples.
inline constexpr uint32_t kLightCacheMinSamples = 8;
// The share of paths that trace on and feed the cache.
inline constexpr float kLightCacheTrainingShare = 0.25f;

class PathLightCache {
 public:
  PathLightCache() = default;
  // `cache` and `fresh` have the same length; `counter` may be null; `eye`
  // is the camera's position.
  PathLightCache(std::span<LightCacheEntry> cache, std::span<LightCacheSums> fresh, LightCacheCounter* counter,
                 float cellSize, float retraceThreshold, PtVec3 eye = {});

  bool usable() const { return !m_cache.empty(); }
  // The side of the cells at p.
  float cellSizeAt(PtVec3 p) const;
  // Paths that reach p from nearer than this trace on instead of reading
  // the cache: the retrace threshold in diagonals of the cells there.
  float retraceDistance(PtVec3 p) const { return m_retrace * cellSizeAt(p); }

  // The mean radiance leaving a surface at p with normal n (unit, facing the
  // ray) for paths of bounce budget `budget` (lightCacheBudget), false when
  // its cell has too few samples. The point is moved first by `jitter` (two
  // numbers in [0, 1)) within a cell in the surface's plane, which blurs the
  // cells' edges instead of showing them.
  bool lookup(PtVec3 p, PtVec3 n, uint32_t budget, PtPair jitter, PtVec3& radiance) const;
  // Adds one sample of the radiance leaving p to the frame's new samples.
  // Cells new this frame take entries in order of their keys, the smaller
  // first, so the table a frame leaves does not depend on the order of the
  // samples, even where more cells meet than a cell may probe.
  void record(PtVec3 p, PtVec3 n, uint32_t budget, PtVec3 radiance) const;

 private:
  struct Cell {
    uint32_t key, index;
  };
  int levelAt(PtVec3 p) const;
  Cell cellOf(PtVec3 p, PtVec3 n, uint32_t budget) const;
  void claim(Cell cell, const int64_t (&sample)[3]) const;

  // The tables are the device's, written through a view the path tracer holds const.
  static constexpr int kMaxLevel = 24;
  std::span<LightCacheEntry> m_cache;
  std::span<LightCacheSums> m_fresh;
  LightCacheCounter* m_counter = nullptr;
  float m_cellSize = 0.0f, m_retrace = 0.0f;
  PtVec3 m_eye;
};

// The bounces a path has left at a vertex, by kind (diffuse, glossy,
// refraction) and in all, as one word of the key.
inline uint32_t lightCacheBudget(int diffuse, int glossy, int refraction, int total) {
  const auto part = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  return part(diffuse) | part(glossy) << 8 | part(refraction) << 16 | part(total) << 24;
}

// The update pass for one entry: the new samples join the mean, whose count
// stops at `sampleLimit` so that newer samples keep a weight of at least
// 1 / sampleLimit; the new samples are then cleared.
void mergeLightCacheEntry(LightCacheEntry& cache, LightCacheSums& fresh, uint32_t sampleLimit);
// The reset pass for one entry: both tables' entries free. An entry that is
// already zero is not written, so the pages of a table the cells never reach
// stay the kernel's zero pages.
void resetLightCacheEntry(LightCacheEntry& cache, LightCacheSums& fresh);
// A sample's radiance in table B's fixed point, held to the sample limit.
int64_t lightCacheFixed(float radiance);

}  // namespace zvdx::kernels
