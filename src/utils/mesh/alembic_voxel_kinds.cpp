/*
 * Works out sample counts for Alembic schemas and axis-aligned boxes for their bounds. A box keeps
 * its minimum in v[0..2] and its maximum in v[3..5]; it starts inverted and grows by min and max,
 * in joinBox as in transformedBox.
 */
#include "utils/mesh/alembic_voxel_kinds.h"

#include <algorithm>

namespace ZUtils {

int64_t alembicSampleCount(const Alembic::AbcGeom::IPolyMeshSchema& schema) {
  return schema.valid() ? int64_t(schema.getPositionsProperty().getNumSamples()) : 0;
}

int64_t alembicSampleCount(const Alembic::AbcGeom::ISubDSchema& schema) {
  return schema.valid() ? int64_t(schema.getNumSamples()) : 0;
}

int64_t alembicSampleCount(const Alembic::AbcGeom::ICurvesSchema& schema) {
  return schema.valid() ? int64_t(schema.getPositionsProperty().getNumSamples()) : 0;
}

int64_t alembicSampleCount(const Alembic::AbcGeom::IPointsSchema& schema) {
  if (!schema.valid()) return 0;
  return int64_t(
      std::max(schema.getPositionsProperty().getNumSamples(), schema.getIdsProperty().getNumSamples()));
}

AlembicBox emptyAlembicBox() {
  AlembicBox box;
  for (int a = 0; a < 3; ++a) {
    // Inverted limits let the first join take over the other box whole, for coordinates within
    // 1e20.
    box.v[a] = 1e20f;
    box.v[a + 3] = -1e20f;
  }
  return box;
}

void joinBox(AlembicBox& box, const AlembicBox& other) {
  for (int a = 0; a < 3; ++a) {
    box.v[a] = std::min(box.v[a], other.v[a]);
    box.v[a + 3] = std::max(box.v[a + 3], other.v[a + 3]);
  }
}

AlembicBox transformedBox(const Imath::Box3d& bounds, const TransformD& t) {
  AlembicBox box = emptyAlembicBox();
  // Without this return the inverted limits of an empty box would be turned into a real box.
  if (bounds.isEmpty()) return box;
  for (int corner = 0; corner < 8; ++corner) {
    // Bits 0, 1 and 2 pick max over min for x, y and z: corner 5 is max.x, min.y, max.z.
    const double p[3] = {corner & 1 ? bounds.max.x : bounds.min.x, corner & 2 ? bounds.max.y : bounds.min.y,
                         corner & 4 ? bounds.max.z : bounds.min.z};
    for (int a = 0; a < 3; ++a) {
      const double v =
          double(t.m.c[0][a]) * p[0] + double(t.m.c[1][a]) * p[1] + double(t.m.c[2][a]) * p[2] + t.offset[a];
      box.v[a] = std::min(box.v[a], float(v));
      box.v[a + 3] = std::max(box.v[a + 3], float(v));
    }
  }
  return box;
}

}  // namespace ZUtils
