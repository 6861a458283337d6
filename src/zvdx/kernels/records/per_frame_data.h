#pragma once
// Per-frame data: the 560-byte record of constant buffer b6 that the scene
// rewrites before each pass (light counts, noise seed, jitter, the current
// and previous camera records).
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct PerFrameData {
  static constexpr size_t kCameraRecordSize = 256;
  // The camera record's leading axes, position and their inverse: what does
  // not depend on the image size.
  static constexpr size_t kCameraPoseSize = 128;

  int32_t passCounter;
  int32_t lightCount;         // light records
  int32_t distantLightCount;  // = index of the first local light
  int32_t meshLightCount;
  int32_t emissiveTriangleCount;
  int32_t sunLightIndex;  // -1 without a sun
  float noiseSeed;
  float jitter[2];
  float metresPerSceneUnit;
  float animationFrame;  // time x frames per second
  uint32_t brdfMaterialBase;  // first entry of the path material table for single-BRDF material words
  uint8_t camera[kCameraRecordSize];
  uint8_t previousCamera[kCameraRecordSize];
};

static_assert(sizeof(PerFrameData) == 560);
static_assert(offsetof(PerFrameData, passCounter) == 0);
static_assert(offsetof(PerFrameData, lightCount) == 4);
static_assert(offsetof(PerFrameData, distantLightCount) == 8);
static_assert(offsetof(PerFrameData, meshLightCount) == 12);
static_assert(offsetof(PerFrameData, emissiveTriangleCount) == 16);
static_assert(offsetof(PerFrameData, sunLightIndex) == 20);
static_assert(offsetof(PerFrameData, noiseSeed) == 24);
static_assert(offsetof(PerFrameData, jitter) == 28);
static_assert(offsetof(PerFrameData, metresPerSceneUnit) == 36);
static_assert(offsetof(PerFrameData, animationFrame) == 40);
static_assert(offsetof(PerFrameData, brdfMaterialBase) == 44);
static_assert(offsetof(PerFrameData, camera) == 48);
static_assert(offsetof(PerFrameData, previousCamera) == 304);

}  // namespace zvdx
