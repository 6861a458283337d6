#pragma once
// The displacement and subdivision settings of one mesh: seventeen 32-bit
// words, read from the geometry plug-ins and kept by every BLAS made for the
// mesh. A zero scale pair or axis-scale triple means "keep the current one".
#include <cstddef>
#include <cstdint>

#include "zvdx/accel/scene_material_word.h"

namespace zvdx {

struct DisplacementParams {
  int32_t subdivLevel = 0;  // -1 texture displacement (tessellated), 0 none, 1..5 subdivision
  int32_t mode = 0;         // 0 colour texture, 1 float texture, 2 vector displacement
  int32_t textureMaterial = kInvalidMaterialIndex;
  int32_t isTexMulti = 0;
  float amount = 0.0f;
  float shift = 0.0f;
  float minBound[3] = {};
  float maxBound[3] = {};
  float scale[2] = {};      // UVW scale pair of the nearest instance
  float axisScale[3] = {};  // axis scales of the last instance placed

  bool hasScale() const { return scale[0] != 0.0f || scale[1] != 0.0f; }
  bool hasAxisScale() const { return axisScale[0] != 0.0f || axisScale[1] != 0.0f || axisScale[2] != 0.0f; }
};

static_assert(sizeof(DisplacementParams) == 17 * 4);
static_assert(offsetof(DisplacementParams, amount) == 16);
static_assert(offsetof(DisplacementParams, minBound) == 24);
static_assert(offsetof(DisplacementParams, scale) == 48);
static_assert(offsetof(DisplacementParams, axisScale) == 56);

}  // namespace zvdx
