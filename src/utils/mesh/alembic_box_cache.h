#pragma once
// Boxes a voxel has already answered, by time and interval. Not locked:
// the voxel holds its own lock around a query and its build.
#include <cstdint>

#include "utils/core/hash_map.h"

namespace ZUtils {

struct AlembicBoxKey {
  double time = 0.0;
  float interval = 0.0f;
};

// -0.0 and 0.0 hash alike, as they compare equal.
struct AlembicBoxKeyHash {
  uint32_t operator()(const AlembicBoxKey& key) const;
};

struct AlembicBoxKeyEqual {
  bool operator()(const AlembicBoxKey& a, const AlembicBoxKey& b) const {
    return a.time == b.time && a.interval == b.interval;
  }
};

// {min x, y, z, max x, y, z}
struct AlembicBox {
  float v[6] = {0, 0, 0, 0, 0, 0};
};

class AlembicBoxCache {
 public:
  bool find(double time, float interval, AlembicBox& out) const;
  // A key with a NaN member is not kept: it would never be found again, and
  // every query would add another entry.
  void insert(double time, float interval, const AlembicBox& box);

  // The cached box, or the one `compute` gives, which is then kept.
  template <class Compute>
  AlembicBox get(double time, float interval, Compute&& compute) {
    AlembicBox box;
    if (find(time, interval, box)) return box;
    box = compute();
    insert(time, interval, box);
    return box;
  }

  uint32_t count() const { return m_boxes.count(); }

 private:
  HashMap<AlembicBoxKey, AlembicBox, AlembicBoxKeyHash, AlembicBoxKeyEqual> m_boxes{10, 0.8f, 0.25f};
};

}  // namespace ZUtils
