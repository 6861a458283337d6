#pragma once
// The voxel of an Alembic curves object: its strands as polylines through
// their stored points, whatever the curve type, with a radius and a motion
// per point, uv sets, per-strand material indices and user channels; its
// box over a time step and its strand count, both without a build.
#include <cstdint>

#include "platform/alembic/abc_geom.h"
#include "utils/mesh/alembic_point_voxels.h"
#include "utils/mesh/alembic_sample_selection.h"
#include "utils/mesh/alembic_voxel.h"

namespace ZUtils {

class AlembicHair : public AlembicVoxel {
 public:
  // Bits of `flags` of their own.
  static constexpr uint32_t kHalveRadii = ZUtils::kHalveRadii;
  static constexpr uint32_t kReadRadii = ZUtils::kReadRadii;

  AlembicHair(AlembicMeshFile& file,
              const Alembic::AbcGeom::ISchemaObject<Alembic::AbcGeom::ICurvesSchema>& object,
              const AlembicVoxel* source);

  uint32_t getFlags() override { return voxelFlags | kAlembicCurvesKind; }
  AlembicBox getBBox(double time, float interval) override;
  MeshVoxel* buildVoxel(int index, double time, float interval) override;
  int getTriangleCount(double time) override;

  // The samples of the positions that stand for `time`.
  Alembic::Abc::SampleSelection chooseGeometrySample(double time, bool blend) const;
  // Channel 14; sets `vertexCount` (0 when there are no positions).
  bool readPositions(MeshChannel& out, double time);
  // Channel 15 at `selection`; a read that succeeds sets `triangleCount`.
  // Fails on a negative count or a sum past `vertexCount`.
  bool readStrandCounts(MeshChannel& out, const Alembic::Abc::ISampleSelector& selection);
  // Channel 16: the read radii, or `hairRadiusScale` for every point.
  // False only when the channel cannot be made.
  bool readRadii(MeshChannel& out, double time, const MeshChannel& strandCounts, bool* read = nullptr);
  // Channel 17 by `velocityMode`.
  bool readVelocities(MeshChannel& out, const MeshChannel& positions, double time, float interval);
  // Channel 53: per strand the index of its "shop_materialpath" value.
  bool readMaterialIndices(MeshChannel& out, double time, const Alembic::Abc::ISampleSelector& selection,
                           int32_t strands);
  // Uv set `k` of `uvSetNames` as channel 1000 + k.
  bool readUVSet(MeshChannel& out, int k, double time, const MeshChannel& strandCounts);
  // The box swept by the points over [time, time + interval], radii included.
  AlembicBox exactBox(double time, float interval);

  bool blends() const { return (flags & kBlendable) != 0; }
  const Alembic::AbcGeom::ISchemaObject<Alembic::AbcGeom::ICurvesSchema>& object() const { return m_object; }
  const Alembic::AbcGeom::IFloatGeomParam& radiusParam() const { return m_widths; }

 private:
  bool velocitiesFromPositions(MeshChannel& out, const MeshChannel& positions, double time, float interval);
  bool velocitiesFromProperty(MeshChannel& out, double time, float interval);

  Alembic::AbcGeom::IFloatGeomParam m_widths;
  Alembic::AbcGeom::ISchemaObject<Alembic::AbcGeom::ICurvesSchema> m_object;
};

}  // namespace ZUtils
