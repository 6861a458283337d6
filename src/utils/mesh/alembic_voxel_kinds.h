#pragma once
// The curve and point voxels of an Alembic file in their least form: each
// collects its object's names, answers its kind bit, its sample count and its box, and
// builds only the channels every kind shares (transform, index, instances).
// The preview answers the union of the other voxels' boxes and builds the
// file's sets, preset name and frame offset.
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

template <class Schema, uint32_t KindBit>
class AlembicGeomVoxel : public AlembicVoxel {
 public:
  AlembicGeomVoxel(AlembicMeshFile& file, const Alembic::AbcGeom::ISchemaObject<Schema>& object,
                   const AlembicVoxel* source);

  uint32_t getFlags() override { return voxelFlags | KindBit; }
  AlembicBox getBBox(double time, float interval) override;
  MeshVoxel* buildVoxel(int index, double time, float interval) override;

  const Alembic::AbcGeom::ISchemaObject<Schema>& object() const { return m_object; }

 private:
  AlembicBox boundsAt(double time);

  Alembic::AbcGeom::ISchemaObject<Schema> m_object;
};

using AlembicHairVoxel = AlembicGeomVoxel<Alembic::AbcGeom::ICurvesSchema, kAlembicCurvesKind>;
using AlembicParticleVoxel = AlembicGeomVoxel<Alembic::AbcGeom::IPointsSchema, kAlembicPointsKind>;

class AlembicPreview : public AlembicVoxel {
 public:
  explicit AlembicPreview(AlembicMeshFile& file) : AlembicVoxel(file, nullptr) {}

  uint32_t getFlags() override { return kAlembicPreviewKind; }
  AlembicBox getBBox(double time, float interval) override;
  MeshVoxel* buildVoxel(int index, double time, float interval) override;
};

}  // namespace ZUtils
