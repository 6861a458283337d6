#pragma once
// The constants of the displacement passes of one geometry ("Displace
// Params", constant buffer b127): 144 bytes, nine 16-byte rows. The BLAS
// fills it; the scene writes the thread count before each upload.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct DisplacementConstants {
  int32_t textureMaterial;
  int32_t isTexMulti;
  float uvwScale[2];            // (1, 1) unless both above 1e-6
  float inverseAxisScale[3];    // (1, 1, 1) unless all three above 1e-6
  int32_t threadCount;          // the device's persistent thread count
  int32_t baseTriangles;        // also the dispatch's work count
  int32_t vertexStride;         // floats per base vertex (constant word 9)
  int32_t segments;             // uniform segments per edge L; 0 per-triangle
  int32_t verticesPerTriangle;  // (L+1)(L+2)/2
  int32_t mode;
  float amount;
  float shift;
  float rangeLo[3];  // displaced range: amount x bounds, z with the shift
  float rangeHi[3];
  float targetFactor;       // of the quality index: 0, 8, 3, 1.5
  int32_t maxUniformLevel;  // of the quality index: 1, 128, 256, 512
  int32_t nearestInstance;
  float nearestOffset[3];
  float nearestMatrix[9];  // column by column

  static constexpr uint32_t kWordCount = 36;
};

static_assert(sizeof(DisplacementConstants) == 144);
static_assert(offsetof(DisplacementConstants, inverseAxisScale) == 16);
static_assert(offsetof(DisplacementConstants, threadCount) == 28);
static_assert(offsetof(DisplacementConstants, baseTriangles) == 32);
static_assert(offsetof(DisplacementConstants, vertexStride) == 36);
static_assert(offsetof(DisplacementConstants, segments) == 40);
static_assert(offsetof(DisplacementConstants, verticesPerTriangle) == 44);
static_assert(offsetof(DisplacementConstants, mode) == 48);
static_assert(offsetof(DisplacementConstants, amount) == 52);
static_assert(offsetof(DisplacementConstants, rangeLo) == 60);
static_assert(offsetof(DisplacementConstants, rangeHi) == 72);
static_assert(offsetof(DisplacementConstants, targetFactor) == 84);
static_assert(offsetof(DisplacementConstants, maxUniformLevel) == 88);
static_assert(offsetof(DisplacementConstants, nearestInstance) == 92);
static_assert(offsetof(DisplacementConstants, nearestOffset) == 96);
static_assert(offsetof(DisplacementConstants, nearestMatrix) == 108);

}  // namespace zvdx
