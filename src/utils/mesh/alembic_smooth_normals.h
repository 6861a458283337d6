#pragma once
// Vertex normals computed from triangulated positions. With the angle
// switch, normals are shared only across edges of two triangles that meet
// at no more than the smoothing angle, and the result has its own normal
// list and face channel; otherwise each vertex gets one area-weighted
// normal over the geometry faces.
#include <cstdint>

#include "utils/core/sequence_st.h"
#include "utils/core/vector.h"

namespace ZUtils {

struct MeshChannel;

// Sequence blocks come from the runtime allocator, so that its failure
// injection reaches them.
struct SmoothNormalsBlockAllocator {
  static void* allocateBlock(size_t bytes);
  static void freeBlock(void* block);
};

struct NormalTriple {
  int32_t index[3] = {-1, -1, -1};
};

using SmoothNormalSequence = SequenceST<Vector, 20000, 0, SmoothNormalsBlockAllocator>;
using SmoothTripleSequence = SequenceST<NormalTriple, 100000, 0, SmoothNormalsBlockAllocator>;

class SmoothedNormalsMeshInfo {
 public:
  virtual ~SmoothedNormalsMeshInfo() = default;
  // Three floats.
  virtual const float* vertex(int32_t index) const = 0;
  // The triangle's three vertex indices.
  virtual void face(int32_t index, int32_t out[3]) const = 0;

  int32_t vertexCount = 0;
  int32_t triangleCount = 0;
  float smoothingAngle = 0.0f;  // degrees
  bool useAngle = false;
};

class SmoothedNormalsMeshCreator {
 public:
  virtual ~SmoothedNormalsMeshCreator() = default;
  virtual void beginVertexNormals(int32_t vertexCount) = 0;
  virtual void addToVertexNormal(int32_t vertex, const Vector& normal) = 0;
  virtual void normalizeVertexNormals() = 0;
  virtual void takeSmoothedNormals(SmoothNormalSequence& normals, SmoothTripleSequence& triples) = 0;

  // The angle path when the info's switch is set, else the simple path.
  // Throws ExceptionMsg when a block of working data cannot be allocated.
  void create(const SmoothedNormalsMeshInfo& info);
  void createWithAngle(const SmoothedNormalsMeshInfo& info);
};

// Borrows the positions (3 floats a vertex) and triangles (3 int32 each).
class SmoothMeshInfoBuffer : public SmoothedNormalsMeshInfo {
 public:
  SmoothMeshInfoBuffer(const float* positions, int32_t vertices, const int32_t* triangles,
                       int32_t triangleCount, float angle);
  const float* vertex(int32_t index) const override { return m_positions + 3 * int64_t(index); }
  void face(int32_t index, int32_t out[3]) const override;

 private:
  const float* m_positions;
  const int32_t* m_triangles;
};

// Writes channel 4 (normals) and, on the angle path, channel 5 (the
// per-triangle normal indices) into the two channels it is bound to.
class MeshVoxelSmoothMeshCreator : public SmoothedNormalsMeshCreator {
 public:
  MeshVoxelSmoothMeshCreator(MeshChannel& normals, MeshChannel& normalFaces)
      : m_normals(normals), m_normalFaces(normalFaces) {}
  void beginVertexNormals(int32_t vertexCount) override;
  void addToVertexNormal(int32_t vertex, const Vector& normal) override;
  void normalizeVertexNormals() override;
  void takeSmoothedNormals(SmoothNormalSequence& normals, SmoothTripleSequence& triples) override;

 private:
  MeshChannel& m_normals;
  MeshChannel& m_normalFaces;
};

// The smoothing angle at and above which the simple path runs.
inline constexpr float kSmoothAllAngle = 179.999f;

}  // namespace ZUtils
