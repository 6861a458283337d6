#pragma once
// The per-instance record the ray-tracing shaders read by instance id.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct HLSLInstanceData {
  float objectToWorld[12];  // column x, column y, column z, offset
  float worldToObject[12];  // the inverse, same layout; zeros when singular
  float normalMatrix[9];    // columns y x z, z x x, x x y; negated when mirrored
  float minInverseScale;    // shortest column of the inverse
  uint32_t materialWord;
  int32_t movingSlot;
  int32_t faceVisibilityOffset;  // in 32-bit words, -1 for none
  uint32_t includeExcludeLow;
  uint32_t includeExcludeHigh;
  int32_t objectId;
  int32_t handle;
  int32_t nameHash;
  int32_t sceneNameHash;
  int32_t userValue;
  float colour[3];
  float rcuv[2];
  float combinedUvwScale[2];
  float uvwScale[2];
};
static_assert(sizeof(HLSLInstanceData) == 212);
static_assert(offsetof(HLSLInstanceData, materialWord) == 136);
static_assert(offsetof(HLSLInstanceData, uvwScale) == 204);

}  // namespace zvdx
