#pragma once
// Mesh caches as proxies: the voxel table read straight from a .zvmesh file,
// the grouping of voxels into BLASes of balanced triangle count, and the
// parallel read of the voxels, each worker through a reader of its own.
#include <atomic>
#include <cstdint>
#include <string>

#include "utils/core/char_string.h"
#include "utils/core/hash_map.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/table.h"
#include "utils/core/matrix.h"
#include "zvdx/accel/displacement_params.h"

namespace ZUtils {
class MeshVoxel;
}

namespace zvdx {

class BLASWrapper;
struct MeshGeometryData;
struct HairStrandData;
struct LogHandler;
class UVSetRegistry;

// Box min x, y, z, box max x, y, z, face count.
struct VoxelBounds {
  float min[3] = {1e20f, 1e20f, 1e20f};
  float max[3] = {-1e20f, -1e20f, -1e20f};
  int32_t faceCount = 0;

  float centre(int axis) const { return (min[axis] + max[axis]) * 0.5f; }
};
static_assert(sizeof(VoxelBounds) == 28);

// Receives one final group of voxels: indices in x order, count, face total.
class SplitEvenlyCallback {
 public:
  virtual ~SplitEvenlyCallback() = default;
  virtual void group(const int* voxels, int count, int faces) = 0;
};

// One record per voxel of a file, in voxel order; the records come from the
// runtime allocator.
class VoxelBoundsTable {
 public:
  static constexpr int32_t kSplitAbove = 0x100000;  // a group above this many faces is split
  static constexpr int32_t kSmallestSide = 0x80000;

  VoxelBoundsTable() = default;
  VoxelBoundsTable(const VoxelBoundsTable&) = delete;
  VoxelBoundsTable& operator=(const VoxelBoundsTable&) = delete;
  ~VoxelBoundsTable();

  // False when the runtime has no memory for n records (n > 0).
  bool resize(int32_t n);
  int32_t count() const { return m_count; }
  VoxelBounds& operator[](int32_t i) { return m_records[i]; }
  const VoxelBounds& operator[](int32_t i) const { return m_records[i]; }

  // `sorted` holds the group's indices sorted by centre along x, y and z;
  // `scratch` has room for `count` indices.
  void splitEvenly(int* sorted[3], int* scratch, int count, SplitEvenlyCallback* callback) const;

 private:
  VoxelBounds* m_records = nullptr;
  int32_t m_count = 0;
};

struct VoxelLoadJob {
  enum Kind { kMesh, kHair, kParticles };
  int32_t voxel = 0;
  BLASWrapper* blas = nullptr;
  int32_t primaryUVChannel = 1;
  Kind kind = kMesh;
};

// Where a voxel stands in the world: the object-to-world transform its
// reader gives for the frame (the Alembic hierarchy's), else the identity.
struct VoxelPlacement {
  ZUtils::Matrix m;
  double offset[3] = {0.0, 0.0, 0.0};
  ZUtils::Matrix normals;    // the inverse transpose, up to scale
  double radiusScale = 1.0;  // the cube root of the volume scale, for radii
  bool identity = true;

  ZUtils::Vector point(const ZUtils::Vector& p) const;
  ZUtils::Vector normal(const ZUtils::Vector& n) const;
  ZUtils::Vector vector(const ZUtils::Vector& v) const;  // a displacement: no offset
};
// The voxel's placement at its time (sample 0) or a time step later (sample
// 1, where the reader gives one, else sample 0); identity without a transform.
VoxelPlacement voxelPlacement(const ZUtils::MeshVoxel& voxel, int sample = 0);

// The strands of a curves voxel, placed, with their radii as widths; null,
// or why the voxel gives no strands.
const char* makeVoxelHair(const ZUtils::MeshVoxel& voxel, HairStrandData& hair);
// The points of a points voxel as small spheres of their radii (or
// `defaultRadius`), placed; null, or why the voxel gives none.
const char* makeVoxelParticles(const ZUtils::MeshVoxel& voxel, float defaultRadius, MeshGeometryData& desc);

struct LoadVoxelsStats {
  int32_t voxels = 0;
  int64_t vertices = 0;
  int64_t faces = 0;
  int64_t otherPrimitives = 0;  // voxels of strands or points
  std::string firstFailure;     // the first reason a voxel gave no geometry
  int64_t getVoxelNanoseconds = 0;
  int64_t addGeometryNanoseconds = 0;
  int64_t releaseVoxelNanoseconds = 0;
};

struct LoadVoxelsContext {
  UVSetRegistry* uvSets = nullptr;
  const ZUtils::HashMap<int, ZUtils::CharString>* setNames = nullptr;
  int32_t workers = 1;
  const char* path = nullptr;
  const ZUtils::Table<VoxelLoadJob>* jobs = nullptr;
  float frameRate = 24.0f;
  float time = 0.0f;
  ZUtils::Table<LoadVoxelsStats> stats;
  std::atomic<int32_t> nextJob{0};
  LogHandler* log = nullptr;  // the scene's, for the workers' errors
};

// The geometry of one voxel, borrowing its positions, faces, normals and UV
// sets; false when it has no usable positions or faces. Channels whose
// elements are not three 32-bit values count as missing.
bool makeVoxelGeometry(ZUtils::MeshVoxel& voxel, const VoxelLoadJob& job, UVSetRegistry* uvSets,
                       const ZUtils::HashMap<int, ZUtils::CharString>* setNames, const DisplacementParams& displacement,
                       MeshGeometryData& desc);

class MultiThreadedLoadVoxels : public ZUtils::MultiThreaded {
 public:
  MultiThreadedLoadVoxels(LoadVoxelsContext& context, const DisplacementParams& displacement)
      : context(context), displacement(displacement) {}
  int run(int* abortCode, int* progress, int threadIndex, int numThreads) override;
  const char* getName() override { return "Load voxels"; }
  void threadProc(const int* abortFlag, int worker);

  LoadVoxelsContext& context;
  DisplacementParams displacement;
};

}  // namespace zvdx
