/*
 * Builds an object's world transform by walking up its chain of Alembic transform entries. At each
 * entry one or two samples are picked for the time, blended if needed, and applied on top of what
 * the lower entries gave. The blend inspects both operation stacks first: a pair that qualifies is
 * interpolated as transforms, and the rest are mixed element by element as matrices.
 */
#include "utils/mesh/alembic_transform.h"

#include <algorithm>
#include <cmath>

#include "utils/core/default_allocations_guard.h"
#include "utils/core/matrix_interpolation.h"
#include "utils/mesh/alembic_archive_info.h"
#include "utils/mesh/alembic_sample_selection.h"

namespace ZUtils {

using Alembic::AbcGeom::XformOp;
using Alembic::AbcGeom::XformSample;

TransformD toTransformD(const Imath::M44d& m) {
  TransformD t;
  for (int i = 0; i < 3; ++i) {
    t.m.c[i] = Vector(float(m[i][0]), float(m[i][1]), float(m[i][2]));
    t.offset[i] = m[3][i];
  }
  return t;
}

namespace {

struct Column {
  double v[3];
};

double dot(const Column& a, const Column& b) { return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2]; }

// Normalises in place; false for a column too short to have a direction.
bool normalise(Column& c) {
  const double length = std::sqrt(dot(c, c));
  const double largest = std::max({std::fabs(c.v[0]), std::fabs(c.v[1]), std::fabs(c.v[2])});
  // Holds for a zero vector (0 >= 0) and for components so small that their squares underflow to a
  // zero length, so the division below is not reached with a zero length.
  if (largest >= 1e18 * length) return false;
  for (double& x : c.v) x /= length;
  return true;
}

// The orthonormalised columns of a 16-channel matrix operation's upper 3x3
// part, made right-handed so that a mirror alone does not count as a turn.
bool orthonormalColumns(const XformOp& op, Column out[3]) {
  for (int j = 0; j < 3; ++j)
    for (int r = 0; r < 3; ++r) out[j].v[r] = op.getChannelValue(size_t(r * 4 + j));
  const Column& a = out[0];
  const Column& b = out[1];
  const Column& c = out[2];
  // Must be computed before the loop below, because a, b and c refer to the columns it changes.
  // For a diagonal of 2, 3, -4 it is -24, so the third unit column (0, 0, -1) is flipped to (0, 0,
  // 1): scale and mirror both drop out.
  const double det = a.v[0] * (b.v[1] * c.v[2] - b.v[2] * c.v[1]) -
                     b.v[0] * (a.v[1] * c.v[2] - a.v[2] * c.v[1]) +
                     c.v[0] * (a.v[1] * b.v[2] - a.v[2] * b.v[1]);
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < j; ++k) {
      const double d = dot(out[j], out[k]);
      for (int r = 0; r < 3; ++r) out[j].v[r] -= d * out[k].v[r];
    }
    if (!normalise(out[j])) return false;
  }
  if (det < 0)
    for (double& x : out[2].v) x = -x;
  return true;
}

bool matricesBlend(const XformOp& a, const XformOp& b) {
  double moved = 0;
  for (size_t i = 12; i < 15; ++i) {
    const double d = a.getChannelValue(i) - b.getChannelValue(i);
    moved += d * d;
  }
  // The distance is squared, so this allows a shift of up to 0.001, and then the rotations may
  // differ freely. Beyond it each column must match as closely: a one-degree turn changes a column
  // by about 0.0003 squared and is refused.
  if (moved <= 1e-6) return true;
  Column ca[3], cb[3];
  if (!orthonormalColumns(a, ca) || !orthonormalColumns(b, cb)) return false;
  for (int j = 0; j < 3; ++j) {
    double d2 = 0;
    for (int r = 0; r < 3; ++r) d2 += (ca[j].v[r] - cb[j].v[r]) * (ca[j].v[r] - cb[j].v[r]);
    if (d2 > 1e-6) return false;
  }
  return true;
}

}  // namespace

bool canInterpolateXformOps(const XformSample& a, const XformSample& b) {
  using namespace Alembic::AbcGeom;
  if (a.getNumOps() != b.getNumOps()) return false;
  // Never falls: 1 after a translation, 2 a rotation, 3 a scale, 4 a matrix. The first three may
  // repeat, but nothing may follow a matrix. Two empty stacks are accepted.
  int state = 0;
  for (size_t i = 0; i < a.getNumOps(); ++i) {
    const XformOp& opA = a[i];
    const XformOp& opB = b[i];
    if (opA.getType() != opB.getType()) return false;
    switch (opA.getType()) {
      case kScaleOperation:
        if (state > 3) return false;
        state = 3;
        break;
      case kTranslateOperation: {
        const auto pivot = [](const XformOp& op) { return op.getHint() >= 1 && op.getHint() <= 4; };
        if (pivot(opA) || pivot(opB) || state > 1) return false;
        state = 1;
        break;
      }
      case kRotateOperation:
      case kRotateXOperation:
      case kRotateYOperation:
      case kRotateZOperation:
        if (state > 2) return false;
        state = 2;
        break;
      case kMatrixOperation:
        if (state > 1 || !matricesBlend(opA, opB)) return false;
        state = 4;
        break;
      default:
        return false;
    }
  }
  return true;
}

TransformD blendXformSamples(const XformSample& a, const XformSample& b, double w) {
  const Imath::M44d m0 = a.getMatrix();
  const Imath::M44d m1 = b.getMatrix();
  if (canInterpolateXformOps(a, b)) return interpolateTransformD(toTransformD(m0), toTransformD(m1), w);
  Imath::M44d blended;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) blended[r][c] = (1 - w) * m0[r][c] + w * m1[r][c];
  return toTransformD(blended);
}

TransformD alembicWorldTransform(const AlembicArchiveInfo& info, int32_t xformIndex, double time,
                                 const AlembicSampleSettings* settings, bool useTransforms) {
  DefaultAllocationsGuard keepSetting;
  TransformD a;
  if (!useTransforms) return a;
  // Parents are entered before their children, so the chain only falls.
  for (int32_t index = xformIndex; index >= 0 && index < info.xforms.count;) {
    const AlembicXformEntry& entry = info.xforms[index];
    const Alembic::AbcGeom::IXformSchema& schema = entry.schema;
    const size_t n = schema.getNumSamples();
    if (n >= 1 && n <= 2147483646u) {
      const Alembic::Abc::TimeSamplingPtr sampling = schema.getTimeSampling();
      const Alembic::Abc::SampleSelection sel =
          Alembic::Abc::selectSamples(settings, time, 1, sampling, int64_t(n));
      const XformSample first = schema.getValue(sel.first);
      bool inherits = first.getInheritsXforms();
      TransformD t;
      // With a negligible weight, or when both selectors resolve to one index, the first sample
      // alone decides the matrix and whether to inherit.
      if (std::fabs(sel.weight) >= 1e-6 &&
          sel.first.getIndex(sampling, int64_t(n)) != sel.second.getIndex(sampling, int64_t(n))) {
        const XformSample second = schema.getValue(sel.second);
        t = blendXformSamples(first, second, sel.weight);
        // One inheriting sample of the two is enough to keep climbing.
        inherits = inherits || second.getInheritsXforms();
      } else {
        t = toTransformD(first.getMatrix());
      }
      TransformD applied;
      applied.m = t.m * a.m;
      // The new offset is t.offset + t.m * a.offset. A gathered offset of (1, 0, 0) under a scale
      // of 2 with offset (10, 0, 0) becomes 12 in x.
      for (int r = 0; r < 3; ++r) {
        double v = t.offset[r];
        for (int k = 0; k < 3; ++k) v += double(t.m.c[k][r]) * a.offset[k];
        applied.offset[r] = v;
      }
      a = applied;
      if (!inherits) break;
    }
    // A parent that is not strictly lower ends the climb, so the loop cannot cycle. An entry
    // without samples adds nothing but still leads on to its parent.
    index = entry.parentXformIndex >= index ? -1 : entry.parentXformIndex;
  }
  return a;
}

}  // namespace ZUtils
