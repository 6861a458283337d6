#pragma once
// The voxel of an Alembic polygon mesh or subdivision surface: what it reads
// of its schema once (sample counts, topology, face sets, velocity sources),
// its counts and boxes, and the position and velocity readers that its
// geometry build and its boxes share.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/alembic/abc_geom.h"
#include "utils/mesh/alembic_sample_selection.h"
#include "utils/mesh/alembic_voxel.h"

namespace ZUtils {

template <class Schema>
class AlembicMesh : public AlembicVoxel {
 public:
  AlembicMesh(AlembicMeshFile& file, const Alembic::AbcGeom::ISchemaObject<Schema>& object,
              const AlembicVoxel* source);

  uint32_t getFlags() override { return voxelFlags | kAlembicMeshKind; }
  AlembicBox getBBox(double time, float interval) override;
  MeshVoxel* buildVoxel(int index, double time, float interval) override;
  int getMaterialSlotCount() override;
  int getTriangleCount(double time) override;
  int getFaceSetCount() override;
  CharString getFaceSetName(int index) override;

  // Channel 0 at `time`; sets `vertexCount` (0 when there are no positions).
  bool readPositions(MeshChannel& out, double time);
  // Channel 7 from the velocity sources, displacements over `interval`.
  bool readVelocities(MeshChannel& out, double time, float interval);
  // Channel 7 as the step to the positions at `time` + `interval`.
  bool velocitiesFromNextSample(MeshChannel& out, const MeshChannel& positions, double time, float interval);
  // Channel 7 by `velocityMode`: none, the sources, or the next sample first.
  bool readVelocityChannel(MeshChannel& out, const MeshChannel& positions, double time, float interval);
  // Channel 1: the polygons at `time` as triangles; sets `triangleCount`.
  bool buildFaceChannel(MeshChannel& out, double time);
  // The same from face counts and indices already read.
  bool buildFaceChannel(MeshChannel& out, const Alembic::Abc::Int32ArraySamplePtr& faceCounts,
                        const Alembic::Abc::Int32ArraySamplePtr& faceIndices);
  // How `dataChannel` is indexed: by the parameter's `indices`, per vertex
  // (the geometry faces), one value per face-vertex, or per polygon when
  // `scope` (may be null) says uniform. `faces` keeps the id it was given
  // and receives the triangles when the data needs faces of its own. False
  // frees the data.
  bool buildDataFaces(MeshChannel& dataChannel, MeshChannel& faces,
                      const Alembic::Abc::IUInt32ArrayProperty& indices,
                      const Alembic::Abc::Int32ArraySamplePtr& faceCounts, double time, const int* scope);
  // Channels 4 and 5 from the file's normals (polygon meshes only).
  bool readNormals(MeshChannel& normals, MeshChannel& normalFaces,
                   const Alembic::Abc::Int32ArraySamplePtr& faceCounts, double time);
  // User channel `index` as map channel 1000 + m with its faces 2000 + m.
  bool buildMapChannel(MeshChannel& dataChannel, MeshChannel& faces, int index,
                       const Alembic::Abc::Int32ArraySamplePtr& faceCounts, double time);
  // UV set `index` of `uvSetNames` as map channel 1000 + c with its faces 2000 + c.
  bool readUVSet(MeshChannel& dataChannel, MeshChannel& faces, int index,
                 const Alembic::Abc::Int32ArraySamplePtr& faceCounts, double time);
  // Channel 13: the "zorvUser…" attributes as one text.
  bool readUserAttributes(MeshChannel& out, double time);
  // Channels 40/41 and 42/43 (subdivision surfaces only).
  bool readCreases(MeshChannel& indices, MeshChannel& sharpnesses, double time);
  bool readCorners(MeshChannel& indices, MeshChannel& sharpnesses, double time);
  // Channel 6: per triangle 0, its polygon-edge bits and its material id.
  bool buildFaceInfo(MeshChannel& out, const Alembic::Abc::ISampleSelector& selector,
                     const Alembic::Abc::Int32ArraySamplePtr& faceCounts);
  // Map channels 1000+n (two vertices) and 2000+n (which triangles are in
  // face set `index`), n being the number of "set:" and the set's name.
  bool buildFaceSetChannel(MeshChannel& data, MeshChannel& faces, int index,
                           const Alembic::Abc::ISampleSelector& selector,
                           const Alembic::Abc::Int32ArraySamplePtr& faceCounts);
  // Channel 53: per triangle the index of its "shop_materialpath" value.
  bool buildMaterialPathChannel(MeshChannel& out, double time, const Alembic::Abc::ISampleSelector& selector,
                                const Alembic::Abc::Int32ArraySamplePtr& faceCounts);
  // Channel 9: "zorvObjectID", or `materialNumber`.
  bool buildObjectIdChannel(MeshChannel& out, double time);
  // The polygon numbers of face set `index` at `selector`; empty when unreadable.
  std::vector<int32_t> faceSetPolygons(int index, const Alembic::Abc::ISampleSelector& selector) const;
  AlembicBox getSelfBounds(double time);
  // The box swept by the points over [time, time + interval].
  AlembicBox getMotionBounds(double time, float interval);
  bool findVelocityParam(const CharString& name, const Alembic::Abc::ICompoundProperty& params) const;

  bool blends() const { return (flags & kBlendable) != 0; }
  const Alembic::AbcGeom::ISchemaObject<Schema>& object() const { return m_object; }

 private:
  Alembic::AbcGeom::ISchemaObject<Schema> m_object;
};

using AlembicPolyMeshVoxel = AlembicMesh<Alembic::AbcGeom::IPolyMeshSchema>;
using AlembicSubDVoxel = AlembicMesh<Alembic::AbcGeom::ISubDSchema>;

// The object-space self bounds at `selection`, blended when asked and the
// two samples differ.
AlembicBox readSelfBoundsBox(const Alembic::Abc::IBox3dProperty& bounds,
                             const Alembic::Abc::SampleSelection& selection, bool blend);
// The polygons of `faceCounts` as fans around each last vertex in reverse
// order, appended to `out` (3 ints a triangle). With `indices` null the
// face-vertex positions stand for the indices. Stops at a polygon that
// runs past `indexCount`; a negative count ends the walk too.
void triangulatePolygons(const int32_t* faceCounts, size_t faceCount, const int32_t* indices,
                         size_t indexCount, std::vector<int32_t>& out);
// The sum of n - 2 over the faces of n > 2 vertices, counting only the faces
// whose vertices lie within the first `indexCount` face indices: a damaged
// file's face counts cannot claim more triangles than its indices hold.
int32_t fanTriangleCount(const Alembic::Abc::Int32ArraySamplePtr& faceCounts, size_t indexCount = SIZE_MAX);
// Empty when the face counts fit the face indices they index: each count at
// least 0 and, summed in 64 bits, exactly `indexCount`; else what is wrong,
// naming the face and the sizes. Every loop over a build's counts relies on it.
std::string faceCountsMisfit(const int32_t* faceCounts, size_t faceCount, uint64_t indexCount);
// Per-polygon values as triangles: each triangle of polygon i is (i, i, i).
void triangulateUniform(const int32_t* faceCounts, size_t faceCount, std::vector<int32_t>& out,
                        size_t maxTriangles = SIZE_MAX);

}  // namespace ZUtils
