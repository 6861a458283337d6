#pragma once
// The sample counts voxels are made of and the boxes every kind answers.
#include <cstdint>

#include "platform/alembic/abc_geom.h"
#include "utils/mesh/alembic_mesh.h"
#include "utils/mesh/alembic_voxel.h"

namespace ZUtils {

// The sample count a voxel of the schema is made of: 0 when the schema is
// invalid.
int64_t alembicSampleCount(const Alembic::AbcGeom::IPolyMeshSchema& schema);
int64_t alembicSampleCount(const Alembic::AbcGeom::ISubDSchema& schema);
int64_t alembicSampleCount(const Alembic::AbcGeom::ICurvesSchema& schema);
// The larger of the positions and ids counts.
int64_t alembicSampleCount(const Alembic::AbcGeom::IPointsSchema& schema);

// The box of `bounds` under `transform`; the empty box stays empty.
AlembicBox transformedBox(const Imath::Box3d& bounds, const TransformD& transform);
void joinBox(AlembicBox& box, const AlembicBox& other);
AlembicBox emptyAlembicBox();

}  // namespace ZUtils
