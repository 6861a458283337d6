#pragma once
// Uniform subdivision of a MeshInfoSubdiv with OpenSubdiv: the geometry and
// every map channel are refined as topologies of their own, in parallel on
// the worker pool, then triangulated and stored back into the mesh.
#include <cstdint>

class MeshInfoSubdiv;

namespace ZUtils {
class ProgressCallback;
class ThreadManager;
}  // namespace ZUtils

struct SubdivisionParams {
  MeshInfoSubdiv* mesh = nullptr;
  // Subdivided along and given the same result when its topology is the
  // mesh's; may be null.
  MeshInfoSubdiv* referenceMesh = nullptr;
  int32_t scheme = 0;  // 0 Catmull-Clark, 1 Loop, 2 bilinear
  int32_t level = 0;   // low 4 bits used
  // 0 none, 1 pin channel vertices on seams of interior geometry edges,
  // 2 pin every channel border vertex (with subdivideUVs only).
  int32_t preserveMapBordersMode = 0;
  int32_t preserveGeomBorders = 0;
  const char* name = nullptr;  // for the Loop fallback message
  ZUtils::ProgressCallback* progress = nullptr;
  // Zero pins every map channel vertex.
  int32_t subdivideUVs = 0;
};

class MeshInfoSubdivider {
 public:
  virtual ~MeshInfoSubdivider() = default;
  // True when the refined mesh was stored. False leaves the mesh and its map
  // channels as they were: level 0, a mesh whose indices do not fit its
  // counts, or a geometry OpenSubdiv rejects. Threads may be null.
  virtual bool subdivide(ZUtils::ThreadManager* threads) = 0;
  virtual void init(const SubdivisionParams& params) = 0;
};

// Null when out of memory.
MeshInfoSubdivider* newMeshInfoSubdivider();
