#pragma once
// Reading Alembic transform samples as renderer transforms, and blending two
// samples of one object.
#include "platform/alembic/abc_xform.h"
#include "utils/core/transform_d.h"
#include "utils/mesh/alembic_sample_settings.h"

namespace ZUtils {

// Rows 0 to 2 become the matrix columns (row vectors turned into column
// vectors), elements 12 to 14 the translation.
TransformD toTransformD(const Imath::M44d& m);

// True when the two stacks hold the same operation types in an order whose
// parts can be blended on their own: translations, then rotations, then
// scales; or translations and one matrix that moves only where its rotation
// stays the same.
bool canInterpolateXformOps(const Alembic::AbcGeom::XformSample& a, const Alembic::AbcGeom::XformSample& b);

// The transform at weight w between a (0) and b (1): rotations on the sphere
// when canInterpolateXformOps accepts the pair, else element by element.
TransformD blendXformSamples(const Alembic::AbcGeom::XformSample& a, const Alembic::AbcGeom::XformSample& b,
                             double w);

class AlembicArchiveInfo;

// Object to world at `time` for an object whose nearest transform entry is
// `xformIndex` (-1 none): each transform's sample at the time, blended with
// the next one, applied after those below it, up the chain while the
// samples inherit. The identity when `useTransforms` is off.
TransformD alembicWorldTransform(const AlembicArchiveInfo& info, int32_t xformIndex, double time,
                                 const AlembicSampleSettings* settings, bool useTransforms);

}  // namespace ZUtils
