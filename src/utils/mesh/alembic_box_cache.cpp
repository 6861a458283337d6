/*
 * Stores boxes under the exact time and interval asked for, with no tolerance between nearby
 * times.
 */
#include "utils/mesh/alembic_box_cache.h"

#include <cmath>

#include "utils/core/hash_string64.h"

namespace ZUtils {

uint32_t AlembicBoxKeyHash::operator()(const AlembicBoxKey& key) const {
  // The hash reads raw bytes, in which -0.0 and 0.0 differ by the sign bit.
  const double time = key.time == 0.0 ? 0.0 : key.time;
  const float interval = key.interval == 0.0f ? 0.0f : key.interval;
  return uint32_t(hashString64(&time, sizeof time) ^ hashString64(&interval, sizeof interval));
}

bool AlembicBoxCache::find(double time, float interval, AlembicBox& out) const {
  const auto it = m_boxes.find(AlembicBoxKey{time, interval});
  if (it == m_boxes.end()) return false;
  out = it.value();
  return true;
}

void AlembicBoxCache::insert(double time, float interval, const AlembicBox& box) {
  if (std::isnan(time) || std::isnan(interval)) return;
  // The assignment makes the new box replace one already held for the key.
  m_boxes.findOrInsert(AlembicBoxKey{time, interval}, box).value() = box;
}

}  // namespace ZUtils
