#pragma once
// What a built hair or particle geometry and a point voxel's box promise,
// whatever the archive held: strands that stay within their points, data
// channels of one element a point, a strand or a particle, and boxes that
// are empty or ordered without a NaN. Each check answers the first broken
// promise, or null.
#include <cmath>
#include <cstdint>

#include "utils/mesh/alembic_box_cache.h"
#include "utils/mesh/mesh_voxel.h"

namespace alembicpointpromises {

inline const char* brokenBoxPromise(const ZUtils::AlembicBox& box, bool exact) {
  bool empty = false;
  for (int a = 0; a < 3; ++a) {
    if (std::isnan(box.v[a]) || std::isnan(box.v[a + 3])) return "a box holds no NaN";
    if (box.v[a] > box.v[a + 3]) empty = true;
  }
  if (empty || !exact) return nullptr;
  for (float v : box.v)
    if (!std::isfinite(v)) return "a box made from the points is finite";
  return nullptr;
}

inline bool hasElements(const ZUtils::MeshChannel* c, uint32_t n) { return c && c->numElements == n; }

inline const char* brokenHairPromise(const ZUtils::MeshVoxel& g) {
  const ZUtils::MeshChannel* points = g.getChannel(14);
  const ZUtils::MeshChannel* strands = g.getChannel(15);
  if (!points || !strands || !points->data || !strands->data) return "hair has points and strands";
  const int32_t* counts = static_cast<const int32_t*>(strands->data);
  uint64_t sum = 0;
  for (uint32_t j = 0; j < strands->numElements; ++j) {
    if (counts[j] < 0) return "no strand has a negative count";
    sum += uint64_t(counts[j]);
  }
  if (sum > points->numElements) return "strands stay within their points";
  for (int id : {16, 17})
    if (g.getChannel(id) && !hasElements(g.getChannel(id), points->numElements))
      return "one radius and motion a point";
  if (g.getChannel(21) && !hasElements(g.getChannel(21), strands->numElements))
    return "one material base a strand";
  if (g.getChannel(53) && !hasElements(g.getChannel(53), strands->numElements))
    return "one material index a strand";
  if (const ZUtils::MeshChannel* motion = g.getChannel(17)) {
    const float* v = static_cast<const float*>(motion->data);
    for (uint64_t k = 0; k < uint64_t(motion->numElements) * 3; ++k)
      if (!std::isfinite(v[k])) return "motion is finite";
  }
  return nullptr;
}

inline const char* brokenParticlePromise(const ZUtils::MeshVoxel& g) {
  const ZUtils::MeshChannel* positions = g.getChannel(30);
  if (!positions || !positions->data || positions->numElements == 0) return "particles have positions";
  const uint32_t n = positions->numElements;
  for (int id : {31, 32, 35, 55})
    if (g.getChannel(id) && !hasElements(g.getChannel(id), n)) return "one value a particle";
  if ((g.getChannel(32) != nullptr) != (g.getChannel(57) != nullptr)) return "motion comes with its interval";
  if (const ZUtils::MeshChannel* motion = g.getChannel(32)) {
    const float* v = static_cast<const float*>(motion->data);
    for (uint64_t k = 0; k < uint64_t(n) * 3; ++k)
      if (!std::isfinite(v[k])) return "motion is finite";
  }
  return nullptr;
}

}  // namespace alembicpointpromises
