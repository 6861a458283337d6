#pragma once
// The light cache's buffers (u36, u37, u38): two tables at the same indices
// and a counter of two words. Table A (24-byte entries) is the cache the
// path tracer reads: a cell's key, its sample count and the mean radiance
// leaving it. Table B (32-byte entries) gathers the frame's new samples of
// the same cells: their count and their radiance sums in fixed point, so
// that the sums do not depend on the order the workers add in; the update
// pass merges them into A.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct LightCacheEntry {
  uint32_t key;       // 0: free; else the cell's key (table A claims it)
  uint32_t count;     // A: samples the mean stands for; B: new samples
  float radiance[3];  // A: mean; B: sum
  uint32_t home;      // the cell's first entry
};
static_assert(sizeof(LightCacheEntry) == 24);
static_assert(offsetof(LightCacheEntry, count) == 4);
static_assert(offsetof(LightCacheEntry, radiance) == 8);

// One unit of table B's sums is 2^-24 of radiance; a sample is held to
// +-2^30 so that even thousands of the largest add up without overflow.
inline constexpr double kLightCacheSumScale = 16777216.0;
inline constexpr double kLightCacheSampleLimit = 1073741824.0;

struct LightCacheSums {
  uint32_t count;        // new samples
  uint32_t lock;         // held while a new cell's claim passes the entry
  int64_t radiance[3];   // sums, in units of 1 / kLightCacheSumScale
};
static_assert(sizeof(LightCacheSums) == 32);
static_assert(offsetof(LightCacheSums, radiance) == 8);

struct LightCacheCounter {
  uint32_t cells;    // keys claimed since the last reset
  uint32_t dropped;  // samples that found no free entry
};
static_assert(sizeof(LightCacheCounter) == 8);

}  // namespace zvdx
