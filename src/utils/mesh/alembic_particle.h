#pragma once
// The voxel of an Alembic points object: particles with a radius, a motion
// over the time step, ids, optional normals, an angular velocity derived
// from an orientation attribute and user channels; its box over a time
// step and its particle count, both without a build.
#include <cstdint>

#include "platform/alembic/abc_geom.h"
#include "utils/mesh/alembic_point_voxels.h"
#include "utils/mesh/alembic_sample_selection.h"
#include "utils/mesh/alembic_voxel.h"

namespace ZUtils {

class AlembicParticle : public AlembicVoxel {
 public:
  // Bits of `flags` of their own.
  static constexpr uint32_t kHalveRadii = ZUtils::kHalveRadii;
  static constexpr uint32_t kReadRadii = ZUtils::kReadRadii;
  static constexpr uint32_t kReadNormals = 0x80;

  AlembicParticle(AlembicMeshFile& file,
                  const Alembic::AbcGeom::ISchemaObject<Alembic::AbcGeom::IPointsSchema>& object,
                  const AlembicVoxel* source);

  uint32_t getFlags() override { return voxelFlags | kAlembicPointsKind; }
  AlembicBox getBBox(double time, float interval) override;
  MeshVoxel* buildVoxel(int index, double time, float interval) override;
  int getTriangleCount(double time) override;

  // Over the larger of the positions' and the ids' sample counts.
  Alembic::Abc::SampleSelection chooseSample(double time, bool blend) const;
  // Channel 30; sets `vertexCount` (0 when there are no positions).
  bool readPositions(MeshChannel& out, double time);
  // Channel 31: the read radii, or `particleRadiusScale` for every particle.
  bool readRadii(MeshChannel& out, double time, bool* read = nullptr);
  // Channel 32 by `velocityMode`.
  bool readVelocities(MeshChannel& out, const MeshChannel& positions, double time, float interval);
  // Channel 55, and in `extra` the ids as map channel "id" when asked for.
  bool readIds(MeshChannel& out, MeshChannel& extra, double time);
  // Channel 38 from "N".
  bool readNormals(MeshChannel& out, double time);
  // The angular velocity from the orientation attribute as map channel
  // 1000 + k of the target's name.
  bool deriveAngularVelocity(MeshChannel& out, double time, int orientation, int target);
  AlembicBox exactBox(double time, float interval);

  bool blends() const { return (flags & kBlendable) != 0; }
  const Alembic::AbcGeom::ISchemaObject<Alembic::AbcGeom::IPointsSchema>& object() const { return m_object; }
  const Alembic::AbcGeom::IFloatGeomParam& radiusParam() const { return m_widths; }

 private:
  Alembic::AbcGeom::IFloatGeomParam m_widths;
  Alembic::AbcGeom::ISchemaObject<Alembic::AbcGeom::IPointsSchema> m_object;
};

}  // namespace ZUtils
