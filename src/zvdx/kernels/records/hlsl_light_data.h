#pragma once
// The 208-byte light record the ray-tracing shaders read (t16), one per light
// that contributes to the image. Little-endian, 4-byte fields.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct HLSLLightData {
  uint32_t typeAndFlags;  // bits 0-3 the light type, bits 4-29 flags
  float diffuseContribution;
  float specularContribution;
  float shadowBias;
  int32_t lightTreeNodeIdx;
  int32_t texID;
  float color[3];
  float tmX[3];
  float tmY[3];
  float tmZ[3];
  float pos[3];
  float invTmX[3];
  float invTmY[3];
  float invTmZ[3];
  float invPos[3];
  float uSize;
  float vSize;
  float distribution;
  float distributionCoeff;
  float c0[3];
  float c1[3];
  float c2[3];
  float c3[3];
  int32_t impMapTexID;
  int32_t impMapResolution;
  int32_t uid;
};
static_assert(sizeof(HLSLLightData) == 208);
static_assert(offsetof(HLSLLightData, lightTreeNodeIdx) == 16);
static_assert(offsetof(HLSLLightData, color) == 24);
static_assert(offsetof(HLSLLightData, tmX) == 36);
static_assert(offsetof(HLSLLightData, pos) == 72);
static_assert(offsetof(HLSLLightData, invTmX) == 84);
static_assert(offsetof(HLSLLightData, invPos) == 120);
static_assert(offsetof(HLSLLightData, uSize) == 132);
static_assert(offsetof(HLSLLightData, distributionCoeff) == 144);
static_assert(offsetof(HLSLLightData, c0) == 148);
static_assert(offsetof(HLSLLightData, c3) == 184);
static_assert(offsetof(HLSLLightData, impMapTexID) == 196);
static_assert(offsetof(HLSLLightData, uid) == 204);

}  // namespace zvdx
