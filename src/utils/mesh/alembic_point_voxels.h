#pragma once
// What the hair and particle voxels share: the choice of their radius
// parameter, motion channels that never carry a non-finite value, and the
// boxes they answer from self bounds or from their points.
#include <cmath>
#include <cstdint>

#include "platform/alembic/abc_geom.h"
#include "utils/core/transform_d.h"
#include "utils/core/vector.h"
#include "utils/mesh/alembic_box_cache.h"
#include "utils/mesh/alembic_sample_selection.h"
#include "utils/mesh/alembic_sample_settings.h"
#include "utils/mesh/mesh_voxel.h"

namespace ZUtils {

inline constexpr uint64_t kMaxAlembicPoints = 2147483646u;

// The float geometry parameter `name` of `params`, matched strictly;
// invalid when absent or of another type.
Alembic::AbcGeom::IFloatGeomParam floatParamNamed(const Alembic::Abc::ICompoundProperty& params,
                                                  const char* name);
// Bits of a point voxel's `flags` that its radius source sets.
inline constexpr uint32_t kHalveRadii = 0x10;
inline constexpr uint32_t kReadRadii = 0x20;

// The schema's widths when they are valid and sampled, else ".radius", else
// "pscale", into `chosen`. Answers kHalveRadii when the values are widths
// (the widths, and "pscale" when `pscaleIsWidth`) and kReadRadii when the
// parameter is valid and sampled.
uint32_t chooseRadiusParam(const Alembic::AbcGeom::IFloatGeomParam& widths,
                           const Alembic::Abc::ICompoundProperty& params, bool pscaleIsWidth,
                           Alembic::AbcGeom::IFloatGeomParam& chosen);

inline bool isFinite(const Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// `count` motion vectors `motion(i)`, each with a non-finite component
// stored as (0, 0, 0). False when the channel cannot be made.
template <class Motion>
bool writeMotionChannel(MeshChannel& out, uint16_t id, uint16_t depId, uint32_t flags, uint32_t count,
                        Motion motion) {
  if (count == 0) return false;
  out.init(sizeof(Vector), count, id, depId, flags, true);
  if (!out.data) return false;
  Vector* v = static_cast<Vector*>(out.data);
  for (uint32_t i = 0; i < count; ++i) {
    const Vector m = motion(i);
    v[i] = isFinite(m) ? m : Vector(0, 0, 0);
  }
  return true;
}

// Positions taken from one sample moved to the time asked for: by the
// motion times `weight` / `interval`.
void moveAlongMotion(Vector* positions, const Vector* motion, uint32_t count, double weight, float interval);

// How a point voxel's per-point channel is made.
struct PointChannelKind {
  uint16_t id;
  uint16_t depId;
  uint32_t flags;
};

// The positions at `time` as `kind`; `vertexCount` becomes their count, 0
// when there are none or more than kMaxAlembicPoints.
bool readPointPositions(MeshChannel& out, PointChannelKind kind, const AlembicSampleSettings* settings,
                        double time, const Alembic::AbcGeom::IP3fArrayProperty& positions, int blend,
                        int32_t& vertexCount);
// Motion as the step to the positions at `time` + `interval`, times
// `scale`; false unless they are as many as `positions`.
bool motionFromNextPositions(MeshChannel& out, PointChannelKind kind, const AlembicSampleSettings* settings,
                             double time, float interval, const Alembic::AbcGeom::IP3fArrayProperty& property,
                             int blend, const MeshChannel& positions, float scale);
// Motion as the stored velocities times `interval` × `scale`; false unless
// there are `vertexCount` of them.
bool motionFromVelocities(MeshChannel& out, PointChannelKind kind, const AlembicSampleSettings* settings,
                          double time, float interval, const Alembic::AbcGeom::IV3fArrayProperty& property,
                          int blend, int32_t vertexCount, float scale);

bool isEmptyBox(const AlembicBox& box);
// Adds `p` under `transform`; a result with a non-finite coordinate is left out.
void addPoint(AlembicBox& box, const TransformD& transform, const Vector& p);
// Grows a box that is not empty by `r` on every side.
void growBox(AlembicBox& box, float r);
// Widens every axis of a box that is not empty by `fraction` of its length on each side.
void widenBox(AlembicBox& box, float fraction);
// The self bounds at `selection` under `transform`; bounds that are empty
// or hold a NaN give the empty box.
AlembicBox worldSelfBounds(const Alembic::Abc::IBox3dProperty& bounds,
                           const Alembic::Abc::SampleSelection& selection, bool blend,
                           const TransformD& transform);
// The largest finite radius of `radii`, at least 0.
float largestRadius(const float* radii, uint32_t count);
// The product of the dimensions of `property`'s sample at `selector`,
// without reading it; 0 without dimensions. At most INT32_MAX.
int32_t elementCountOf(const Alembic::Abc::IArrayProperty& property,
                       const Alembic::Abc::ISampleSelector& selector);

}  // namespace ZUtils
