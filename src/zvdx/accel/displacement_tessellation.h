#pragma once
// The displacement side of one BLAS: its displacement settings, the
// tessellation code of its geometries (uniform or per-triangle rates for
// texture displacement, a level for subdivision), the per-device buffers the
// displacement and subdivision passes write, and the views over them. The
// GPU scene drives it: prepass, rate choice, buffers, passes, temporaries;
// the BLAS is built from the output buffers afterwards.
#include <cstdint>

#include "platform/d3d12/d3d12_types.h"
#include "utils/core/table.h"
#include "zvdx/accel/displacement_params.h"

struct ID3D12Resource;

namespace zvdx {

class BLASWrapper;
struct BLASGeometry;
struct DisplacementConstants;
class MaterialUseCounts;
struct ComputeShaderPass;

class DisplacementTessellation {
 public:
  static constexpr int32_t kPerTriangle = -9999;
  // Packed categories of the BLAS that the displacement owns.
  static constexpr int kNeighborDataCategory = 7;
  static constexpr int kPrepassCategory = 8;
  static constexpr int kBaseIndicesCategory = 9;
  static constexpr int kSubdividedVerticesCategory = 10;
  static constexpr int kTempCategory = 11;
  static constexpr int kSubdividedIndicesCategory = 12;
  // Channel kinds of a geometry.
  static constexpr int kPrepassKind = 9;
  static constexpr int kBaseIndicesKind = 10;
  static constexpr int kSubdividedVerticesKind = 11;
  static constexpr int kSubdividedIndicesKind = 12;
  // Words of the geometry's constant record read here.
  static constexpr int kVertexStrideWord = 9;
  static constexpr int kHasNormalWord = 10;
  static constexpr int kUVSetsWord = 11;  // nonzero: subdivided vertices carry a UV (six words)
  static constexpr int kPrepassRecordBytes = 12;
  static constexpr int kPerTriangleRecordWords = 3;  // level, first triangle, first vertex
  static constexpr int kStatisticsWords = 4;         // uniform, largest, triangles, vertices

  explicit DisplacementTessellation(BLASWrapper& blas);
  DisplacementTessellation(const DisplacementTessellation&) = delete;
  DisplacementTessellation& operator=(const DisplacementTessellation&) = delete;
  ~DisplacementTessellation();

  // Vertices and triangles one base triangle becomes under a code (0: 3 and 1).
  static int64_t verticesPerTriangle(int32_t code);
  static int64_t trianglesPerTriangle(int32_t code);

  // Stores new settings; a zero scale pair or axis-scale triple keeps the
  // current one. With axis scales, every geometry takes the largest as its
  // scale and recomputes its uniform level. The displacement material's use
  // count rises, the one it replaces falls.
  void setDisplacement(const DisplacementParams& params, MaterialUseCounts* materialManager);

  // The 144-byte record of geometry `key` (build order); false, and the
  // record zero, unless the BLAS is tessellated and the key is valid.
  bool getDisplacementConstants(int key, DisplacementConstants& out) const;

  // The prepass buffer of a device (12 bytes per base triangle of every
  // geometry, made once), or null when the BLAS is not tessellated or its
  // quality index is 0 (the buffer is then dropped).
  ID3D12Resource* createPrepassData(int device);

  // Reads back device 0's prepass levels of geometry `key` and appends one
  // record {level, first triangle, first vertex} per base triangle; writes
  // the geometry's statistics {uniform, largest, triangles, vertices} at
  // 4 x key of perGeometry.
  void updatePerTriangleTessellation(int key, ZUtils::Table<int>& perTriangle,
                                     ZUtils::Table<int>& perGeometry, int& triangleCounter,
                                     int& vertexCounter);

  // Uniform or per-triangle rates for every geometry from the statistics;
  // uploads the per-triangle records over every device's prepass buffer
  // when they are used and changed.
  void chooseTessellationRate(bool regenerate, const ZUtils::Table<int>& perTriangle,
                              const ZUtils::Table<int>& perGeometry);

  // One code for all geometries, the output buffers sized for it on every
  // device and the channel ranges of every geometry; false when a buffer
  // cannot be made.
  bool allocateSubdivisionBuffers();

  // The subdivision of a BLAS with a positive level on every device, on the
  // device's subdivision pass; false when not subdivided or buffers failed.
  bool subdivide();
  // Where subdivide records for a device: the device's own pass unless a
  // pass is given here (tests, tools).
  ComputeShaderPass* subdivisionPass = nullptr;

  // Drops the TEMP buffers; for an untessellated BLAS also the neighbour data.
  void releaseSubdivisionTemporaries();

  struct DisplacedBuffers {
    ID3D12Resource* vertices = nullptr;
    ID3D12Resource* indices = nullptr;
    ID3D12Resource* baseIndices = nullptr;  // per-triangle rates only
  };
  // The device's output buffers; false when the BLAS is not tessellated.
  bool getDisplacedBuffers(int device, DisplacedBuffers& out) const;

  // The eight displacement views of geometry `key` on a device: SRVs of the
  // base vertices (R32_FLOAT), triangles, material ids (R32_UINT) and
  // neighbour data (R32_SINT), then UAVs of the subdivided vertices
  // (R32_FLOAT), subdivided indices, prepass data and base indices
  // (R32_UINT). Null views where a buffer is missing.
  bool writeDisplacementViews(bool prepass, int device, int key, D3D12_CPU_DESCRIPTOR_HANDLE handle,
                              uint32_t increment) const;
  // The views of the geometry's vertices, triangles and material ids.
  void writeBaseGeometryViews(int device, int key, D3D12_CPU_DESCRIPTOR_HANDLE handle,
                              uint32_t increment) const;

  // The uniform level the geometry's current values give, without changing
  // anything (the level updateTessellationRate would return).
  static int32_t uniformLevelOf(const BLASGeometry& g);

  BLASWrapper& blas;
  DisplacementParams params;
  // The instance nearest to the camera: row-major matrix and offset.
  float nearestMatrix[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float nearestOffset[3] = {};
  int32_t nearestInstance = -1;
  MaterialUseCounts* materialManager = nullptr;

 private:
  BLASGeometry* first() const;
  bool isTessellated() const;
};

}  // namespace zvdx
