/*
 * Turns Alembic position, velocity and bounds samples into mesh channels and float boxes.
 * readPointPositions comes first: motionFromNextPositions subtracts the channel it filled from a
 * later sample, while motionFromVelocities needs just the vertex count it reported. Both write
 * through writeMotionChannel, and moveAlongMotion can then shift positions by a share of such
 * motion. The box functions treat a minimum above its maximum as empty, and addPoint is the one
 * that can make an empty box real. Nothing is kept between calls; results travel in the out
 * parameters and return values.
 */
#include "utils/mesh/alembic_point_voxels.h"

#include <algorithm>
#include <cfloat>
#include <climits>

#include "utils/mesh/alembic_mesh.h"
#include "utils/mesh/alembic_samplers.h"
#include "utils/mesh/alembic_voxel_kinds.h"

namespace ZUtils {

using namespace Alembic::AbcGeom;

IFloatGeomParam floatParamNamed(const ICompoundProperty& params, const char* name) {
  const PropertyHeader* header = params.valid() ? params.getPropertyHeader(name) : nullptr;
  if (!header || !IFloatGeomParam::matches(*header, kStrictMatching)) return IFloatGeomParam();
  return IFloatGeomParam(params, name, kStrictMatching);
}

uint32_t chooseRadiusParam(const IFloatGeomParam& widths, const ICompoundProperty& params, bool pscaleIsWidth,
                           IFloatGeomParam& chosen) {
  // Starts true for the schema's widths, which are diameters. Falling back to ".radius" clears it,
  // and "pscale" sets it again only on request, so ".radius" with samples answers kReadRadii
  // alone.
  bool halve = true;
  chosen = widths;
  if (!chosen.valid() || chosen.getNumSamples() == 0) {
    halve = false;
    chosen = floatParamNamed(params, ".radius");
    if (!chosen.valid()) {
      chosen = floatParamNamed(params, "pscale");
      halve = pscaleIsWidth && chosen.valid();
    }
  }
  return (halve ? kHalveRadii : 0u) | (chosen.valid() && chosen.getNumSamples() > 0 ? kReadRadii : 0u);
}

void moveAlongMotion(Vector* positions, const Vector* motion, uint32_t count, double weight, float interval) {
  if (std::abs(weight) < 1e-6 || interval == 0.0f) return;
  // With weight 0.25 and interval 0.5 each position moves by half its motion. The quotient is
  // tested after narrowing to float, so an overflow or a NaN leaves every position as it was.
  const float step = float(weight / double(interval));
  if (!std::isfinite(step)) return;
  for (uint32_t i = 0; i < count; ++i) positions[i] += motion[i] * step;
}

bool readPointPositions(MeshChannel& out, PointChannelKind kind, const AlembicSampleSettings* settings,
                        double time, const IP3fArrayProperty& positions, int blend, int32_t& vertexCount) {
  vertexCount = 0;
  CountedPtr<Alembic::Abc::VectorSampler> sampler;
  Alembic::Abc::AbcVectorSampler<P3fTPTraits>::create(settings, time, positions, blend, sampler);
  const uint64_t n = sampler ? sampler->getCount() : 0;
  // The upper limit is one below INT32_MAX, which keeps the casts to int and int32_t below exact.
  // vertexCount is still 0 on this return and on a failed channel.
  if (n < 1 || n > kMaxAlembicPoints) return false;
  out.init(sizeof(Vector), uint32_t(n), kind.id, kind.depId, kind.flags, true);
  if (!out.data) return false;
  Vector* v = static_cast<Vector*>(out.data);
  for (uint64_t i = 0; i < n; ++i) v[i] = sampler->getValue(int(i));
  vertexCount = int32_t(n);
  return true;
}

bool motionFromNextPositions(MeshChannel& out, PointChannelKind kind, const AlembicSampleSettings* settings,
                             double time, float interval, const IP3fArrayProperty& property, int blend,
                             const MeshChannel& positions, float scale) {
  if (!positions.data || positions.elementSize != sizeof(Vector)) return false;
  const Vector* p = static_cast<const Vector*>(positions.data);
  CountedPtr<Alembic::Abc::VectorSampler> next;
  Alembic::Abc::AbcVectorSampler<P3fTPTraits>::create(settings, time + double(interval), property, blend,
                                                      next);
  // Motion is paired by index, so a sample with another number of points has no usable partner for
  // each position.
  if (!next || next->getCount() != positions.numElements) return false;
  return writeMotionChannel(out, kind.id, kind.depId, kind.flags, positions.numElements,
                            [&](uint32_t i) { return (next->getValue(int(i)) - p[i]) * scale; });
}

bool motionFromVelocities(MeshChannel& out, PointChannelKind kind, const AlembicSampleSettings* settings,
                          double time, float interval, const IV3fArrayProperty& property, int blend,
                          int32_t vertexCount, float scale) {
  if (!property.valid() || property.getNumSamples() == 0 || vertexCount <= 0) return false;
  CountedPtr<Alembic::Abc::VectorSampler> sampler;
  Alembic::Abc::AbcVectorSampler<V3fTPTraits>::create(settings, time, property, blend, sampler);
  if (!sampler || sampler->getCount() != uint64_t(vertexCount)) return false;
  const float step = interval * scale;
  return writeMotionChannel(out, kind.id, kind.depId, kind.flags, uint32_t(vertexCount),
                            [&](uint32_t i) { return sampler->getValue(int(i)) * step; });
}

bool isEmptyBox(const AlembicBox& box) {
  // One inverted axis is enough to make the box empty. Comparisons with a NaN are false, so a NaN
  // does not count as empty here.
  for (int a = 0; a < 3; ++a)
    if (box.v[a] > box.v[a + 3]) return true;
  return false;
}

void addPoint(AlembicBox& box, const TransformD& t, const Vector& p) {
  // All three coordinates are worked out before the box is touched, so a point is taken whole or
  // not at all. m.c[k] is the image of axis k, summed in double and tested as the float that would
  // be stored.
  double w[3];
  for (int a = 0; a < 3; ++a) {
    w[a] = double(t.m.c[0][a]) * p.x + double(t.m.c[1][a]) * p.y + double(t.m.c[2][a]) * p.z + t.offset[a];
    if (!std::isfinite(float(w[a]))) return;
  }
  for (int a = 0; a < 3; ++a) {
    box.v[a] = std::min(box.v[a], float(w[a]));
    box.v[a + 3] = std::max(box.v[a + 3], float(w[a]));
  }
}

namespace {

// A finite box stays finite however far it grows.
float bounded(float v) { return std::clamp(v, -FLT_MAX, FLT_MAX); }

}  // namespace

void growBox(AlembicBox& box, float r) {
  // Moving the inverted limits of an empty box outwards could make them cross and pass for a real
  // box.
  if (isEmptyBox(box) || !std::isfinite(r)) return;
  for (int a = 0; a < 3; ++a) {
    box.v[a] = bounded(box.v[a] - r);
    box.v[a + 3] = bounded(box.v[a + 3] + r);
  }
}

void widenBox(AlembicBox& box, float fraction) {
  if (isEmptyBox(box)) return;
  for (int a = 0; a < 3; ++a) {
    // The length itself can overflow: from -3e38 to 3e38 it is 6e38, which is held at FLT_MAX
    // before and after the multiplication.
    const float d = bounded(fraction * bounded(box.v[a + 3] - box.v[a]));
    box.v[a] = bounded(box.v[a] - d);
    box.v[a + 3] = bounded(box.v[a + 3] + d);
  }
}

AlembicBox worldSelfBounds(const IBox3dProperty& bounds, const Alembic::Abc::SampleSelection& selection,
                           bool blend, const TransformD& transform) {
  const AlembicBox b = readSelfBoundsBox(bounds, selection, blend);
  for (int a = 0; a < 3; ++a)
    if (!(b.v[a] <= b.v[a + 3])) return emptyAlembicBox();  // empty, or a NaN
  // Bounds past the float range, or a damaged transform, would make NaNs.
  for (float v : b.v)
    if (!std::isfinite(v)) return emptyAlembicBox();
  const Imath::Box3d box(Imath::V3d(b.v[0], b.v[1], b.v[2]), Imath::V3d(b.v[3], b.v[4], b.v[5]));
  // The transformed box may still hold an infinity from the narrowing to float; only a NaN turns
  // it into the empty box.
  const AlembicBox out = transformedBox(box, transform);
  for (float v : out.v)
    if (std::isnan(v)) return emptyAlembicBox();
  return out;
}

float largestRadius(const float* radii, uint32_t count) {
  // Starting from 0 makes negative radii lose, and gives 0 for no radii at all.
  float r = 0.0f;
  for (uint32_t i = 0; i < count; ++i)
    if (std::isfinite(radii[i])) r = std::max(r, radii[i]);
  return r;
}

int32_t elementCountOf(const IArrayProperty& property, const Alembic::Abc::ISampleSelector& selector) {
  Alembic::Abc::Dimensions dimensions;
  if (!property.valid() || !property.getDimensions(dimensions, selector) || dimensions.empty()) return 0;
  uint64_t n = 1;
  for (uint64_t d : dimensions) {
    // Tested by division before multiplying, so n never passes INT32_MAX. For 50000 x 50000 the
    // limit is 2147483647 / 50000 = 42949, and 50000 is above it. A zero dimension skips the test
    // to avoid dividing by zero.
    if (d != 0 && n > uint64_t(INT32_MAX) / d) return INT32_MAX;
    n *= d;
  }
  return int32_t(std::min<uint64_t>(n, INT32_MAX));
}

}  // namespace ZUtils
