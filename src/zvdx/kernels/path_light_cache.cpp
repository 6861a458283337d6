#include "zvdx/kernels/path_light_cache.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace zvdx::kernels {
namespace {

// Zero bytes stay unwritten: writing them would make a page resident.
template <class T>
void clearUnlessZero(T& v) {
  if (!allZeroBits(&v)) v = T{};
}

// The side of the cell a normal belongs to: its largest axis and sign.
uint32_t sideOf(PtVec3 n) {
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax >= ay && ax >= az) return n.x >= 0.0f ? 0u : 1u;
  if (ay >= az) return n.y >= 0.0f ? 2u : 3u;
  return n.z >= 0.0f ? 4u : 5u;
}

uint32_t cellCoordinate(float v) {
  // Far points share the outermost cells rather than overflow.
  return uint32_t(int32_t(std::clamp(std::floor(v), -1.0e9f, 1.0e9f)));
}

uint32_t probesOf(size_t entries) { return uint32_t(std::min<size_t>(kLightCacheProbes, entries)); }

void addSums(LightCacheSums& f, uint32_t count, const int64_t (&sums)[3]) {
  // Integer sums: the same whatever order the workers add in.
  for (int c = 0; c < 3; ++c)
    std::atomic_ref<int64_t>(f.radiance[c]).fetch_add(sums[c], std::memory_order_relaxed);
  std::atomic_ref<uint32_t>(f.count).fetch_add(count, std::memory_order_relaxed);
}

void lockEntry(LightCacheSums& f) {
  std::atomic_ref<uint32_t> lock(f.lock);
  for (int spins = 0; lock.exchange(1, std::memory_order_acquire) != 0;)
    while (lock.load(std::memory_order_relaxed) != 0)
      if (++spins > 64) std::this_thread::yield();
}

void unlockEntry(LightCacheSums& f) { std::atomic_ref<uint32_t>(f.lock).store(0, std::memory_order_release); }

}  // namespace

PathLightCache::PathLightCache(std::span<LightCacheEntry> cache, std::span<LightCacheSums> fresh,
                               LightCacheCounter* counter, float cellSize, float retraceThreshold, PtVec3 eye) {
  if (cache.empty() || fresh.size() != cache.size() || !(cellSize > 0.0f) || !std::isfinite(cellSize)) return;
  m_cache = cache;
  m_fresh = fresh;
  m_counter = counter;
  m_cellSize = cellSize;
  m_retrace = std::max(retraceThreshold, 0.0f) * std::sqrt(3.0f);
  m_eye = eye;
}

int PathLightCache::levelAt(PtVec3 p) const {
  const float d = length(p - m_eye);
  return d > 1.0f && std::isfinite(d) ? std::min(int(std::log2(d)), kMaxLevel) : 0;
}

float PathLightCache::cellSizeAt(PtVec3 p) const { return std::ldexp(m_cellSize, levelAt(p)); }

PathLightCache::Cell PathLightCache::cellOf(PtVec3 p, PtVec3 n, uint32_t budget) const {
  const int level = levelAt(p);
  const float size = std::ldexp(m_cellSize, level), inv = 1.0f / size;
  // A wall on a cell boundary (walls at whole units are common) would fall
  // on either side by rounding; a nudge of a hundredth of a cell along the
  // normal puts all of it in the cell it faces.
  p += n * (0.01f * size);
  const uint32_t x = cellCoordinate(p.x * inv), y = cellCoordinate(p.y * inv), z = cellCoordinate(p.z * inv);
  const uint32_t side = sideOf(n) | uint32_t(level) << 3;
  const uint32_t h = mixBits32(mixBits32(mixBits32(mixBits32(mixBits32(budget) ^ side) ^ x) ^ y) ^ z);
  // The key and the index come from different bits, so two cells that share
  // an index rarely share a key too.
  const uint32_t key = mixBits32(h ^ 0x9E3779B9u) | 1u;
  return {key, uint32_t(uint64_t(h) * m_cache.size() >> 32)};
}

bool PathLightCache::lookup(PtVec3 p, PtVec3 n, uint32_t budget, PtPair jitter, PtVec3& radiance) const {
  if (m_cache.empty()) return false;
  const PtFrame frame(n);
  const float size = cellSizeAt(p);
  const Cell cell =
      cellOf(p + frame.toWorld({(jitter.u - 0.5f) * size, (jitter.v - 0.5f) * size, 0.0f}), n, budget);
  for (uint32_t k = 0; k < kLightCacheProbes; ++k) {
    const LightCacheEntry& e = m_cache[(cell.index + k) % m_cache.size()];
    const uint32_t key =
        std::atomic_ref<uint32_t>(const_cast<uint32_t&>(e.key)).load(std::memory_order_relaxed);
    if (key == 0) return false;
    if (key != cell.key) continue;
    if (e.count < kLightCacheMinSamples) return false;
    radiance = {e.radiance[0], e.radiance[1], e.radiance[2]};
    return true;
  }
  return false;
}

void PathLightCache::record(PtVec3 p, PtVec3 n, uint32_t budget, PtVec3 radiance) const {
  if (m_cache.empty() || !isFinite(radiance)) return;
  const Cell cell = cellOf(p, n, budget);
  const int64_t sample[3] = {lightCacheFixed(radiance.x), lightCacheFixed(radiance.y), lightCacheFixed(radiance.z)};
  // A cell merged in an earlier frame keeps its entry all frame: no lock.
  // Its entry lies before any free one, which new cells only fill.
  const size_t size = m_cache.size();
  for (uint32_t k = 0; k < probesOf(size); ++k) {
    const size_t i = (cell.index + k) % size;
    const uint32_t key = std::atomic_ref<uint32_t>(m_cache[i].key).load(std::memory_order_relaxed);
    if (key == 0) break;
    if (key == cell.key && m_cache[i].count > 0) {
      addSums(m_fresh[i], 1, sample);
      return;
    }
  }
  claim(cell, sample);
}

// Ordered linear probing among the frame's new cells: a cell passes
// entries of older cells and of smaller keys, takes a free one, or takes
// the entry of a larger key, which moves on with its sums. Whatever the
// order, the table ends as if the new cells had come in order of their
// keys; a cell that runs out of probes is dropped with its samples. Locks
// are taken entry by entry, the next before the last is let go, so no
// claim overtakes another but at the table's end, where the order of the
// steps at one entry still decides nothing.
void PathLightCache::claim(Cell cell, const int64_t (&sample)[3]) const {
  const size_t size = m_cache.size();
  const uint32_t probes = probesOf(size);
  uint32_t key = cell.key, home = cell.index, count = 1;
  int64_t sums[3] = {sample[0], sample[1], sample[2]};
  size_t i = home % size;
  uint32_t offset = 0;  // of entry i from the carried cell's first
  lockEntry(m_fresh[i]);
  for (;;) {
    LightCacheEntry& e = m_cache[i];
    LightCacheSums& f = m_fresh[i];
    std::atomic_ref<uint32_t> entryKey(e.key);
    const uint32_t found = entryKey.load(std::memory_order_relaxed);
    if (found == key) {
      addSums(f, count, sums);
      unlockEntry(f);
      return;
    }
    if (found == 0) {
      e.home = home;
      entryKey.store(key, std::memory_order_relaxed);
      addSums(f, count, sums);
      if (m_counter) std::atomic_ref<uint32_t>(m_counter->cells).fetch_add(1, std::memory_order_relaxed);
      unlockEntry(f);
      return;
    }
    if (e.count == 0 && found > key) {
      // A new cell of a larger key gives way and moves on with its sums.
      const uint32_t movedHome = e.home, movedCount = f.count;
      const int64_t moved[3] = {f.radiance[0], f.radiance[1], f.radiance[2]};
      e.home = home;
      entryKey.store(key, std::memory_order_relaxed);
      f.count = count;
      for (int c = 0; c < 3; ++c) f.radiance[c] = sums[c];
      key = found, home = movedHome, count = movedCount;
      for (int c = 0; c < 3; ++c) sums[c] = moved[c];
      offset = uint32_t((i + size - home % size) % size);
    }
    if (offset + 1 >= probes) {
      if (m_counter) std::atomic_ref<uint32_t>(m_counter->dropped).fetch_add(count, std::memory_order_relaxed);
      unlockEntry(f);
      return;
    }
    const size_t next = (i + 1) % size;
    if (next == 0) {
      // Locks follow the entries' order; the walk lets go of the last entry
      // before it takes the first, so claims that wrap round cannot wait on
      // each other in a ring however small the table.
      unlockEntry(f);
      lockEntry(m_fresh[next]);
    } else {
      lockEntry(m_fresh[next]);
      unlockEntry(f);
    }
    i = next;
    ++offset;
  }
}

int64_t lightCacheFixed(float radiance) {
  const double v = std::clamp(double(radiance), -kLightCacheSampleLimit, kLightCacheSampleLimit);
  return std::llrint(v * kLightCacheSumScale);
}

void mergeLightCacheEntry(LightCacheEntry& cache, LightCacheSums& fresh, uint32_t sampleLimit) {
  if (fresh.count > 0 && cache.key != 0) {
    const double n = double(cache.count) + double(fresh.count);
    for (int c = 0; c < 3; ++c)
      cache.radiance[c] = float((double(cache.radiance[c]) * cache.count + double(fresh.radiance[c]) / kLightCacheSumScale) / n);
    cache.count = uint32_t(std::min(n, double(std::max(sampleLimit, 1u))));
  }
  clearUnlessZero(fresh);
}

void resetLightCacheEntry(LightCacheEntry& cache, LightCacheSums& fresh) {
  clearUnlessZero(cache);
  clearUnlessZero(fresh);
}

}  // namespace zvdx::kernels
