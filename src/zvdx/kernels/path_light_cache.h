#pragma once
// The light cache (docs/kernels.md, "Light cache"): a hash grid over world
// space that keeps, per cell of the cell size and per side a surface faces,
// the mean radiance diffuse surfaces there send out. Paths record what they
// gathered after each diffuse vertex into the frame's new samples; a path
// that reaches a diffuse surface by a diffuse bounce takes the cell's mean
// instead of tracing on, unless it came from nearer than the retrace
// distance (corners, where a cell would leak light round them).
#include <cstdint>
#include <span>

#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/records/light_cache_entry.h"

namespace zvdx::kernels {

// Entries tried from a cell's first index before a sample is dropped.
inline constexpr uint32_t kLightCacheProbes = 8;
// A cell is read once its mean stands for this many samples.
inline constexpr uint32_t kLightCacheMinSamples = 8;

class PathLightCache {
 public:
  PathLightCache() = default;
  // `cache` and `fresh` have the same length; `counter` may be null.
  PathLightCache(std::span<LightCacheEntry> cache, std::span<LightCacheEntry> fresh,
                 LightCacheCounter* counter, float cellSize, float retraceThreshold);

  bool usable() const { return !m_cache.empty(); }
  // Paths from nearer than this trace on instead of reading the cache.
  float retraceDistance() const { return m_retraceDistance; }

  // The mean radiance leaving a surface at p with normal n (unit, facing the
  // ray), false when its cell has too few samples. The point is moved first
  // by `jitter` (two numbers in [0, 1)) within a cell in the surface's plane,
  // which blurs the cells' edges instead of showing them.
  bool lookup(PtVec3 p, PtVec3 n, PtPair jitter, PtVec3& radiance) const;
  // Adds one sample of the radiance leaving p to the frame's new samples.
  void record(PtVec3 p, PtVec3 n, PtVec3 radiance) const;

 private:
  struct Cell {
    uint32_t key, index;
  };
  Cell cellOf(PtVec3 p, PtVec3 n) const;

  // The tables are the device's, written through a view the path tracer holds const.
  std::span<LightCacheEntry> m_cache, m_fresh;
  LightCacheCounter* m_counter = nullptr;
  float m_invCellSize = 0.0f, m_cellSize = 0.0f, m_retraceDistance = 0.0f;
};

// The update pass for one entry: the new samples join the mean, whose count
// stops at `sampleLimit` so that newer samples keep a weight of at least
// 1 / sampleLimit; the new samples are then cleared.
void mergeLightCacheEntry(LightCacheEntry& cache, LightCacheEntry& fresh, uint32_t sampleLimit);

}  // namespace zvdx::kernels
