#pragma once
// One texture input of a BRDF record: a constant, at most one bitmap from the
// texture manager, colour adjustments and a 2D placement on one UV channel.
// Nineteen of them sit inside every HLSLBRDFData.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct HLSLTextureParam {
  // flags: bits 0-1 transfer mode (0 none, 1 power, 2 sRGB, 3 automatic).
  static constexpr uint32_t kScalar = 0x4;
  static constexpr uint32_t kInvert = 0x8;
  static constexpr uint32_t kBrightnessContrast = 0x10;
  static constexpr uint32_t kIntensity = 0x20;
  static constexpr uint32_t kAlpha = 0x40;
  static constexpr uint32_t kCropU = 0x80;
  static constexpr uint32_t kCropV = 0x100;

  uint32_t flags;
  float value[3];
  float multiplier;  // weight of the texture against value; 0 = no texture
  int32_t textureIndex;
  float resultMultiplier;
  float brightness;
  float contrast;
  float exponent;
  float repeatU;
  float repeatV;
  float offsetU;
  float offsetV;
  int32_t uvChannel;  // position in the material's UV channel list; -1 = the default channel

  // A block as a record is set up: no texture, neutral adjustments.
  void setDefaults(bool scalar, float v) {
    flags = scalar ? kScalar : 0;
    value[0] = value[1] = value[2] = v;
    multiplier = 0.0f;
    textureIndex = -1;
    resultMultiplier = 1.0f;
    brightness = 0.0f;
    contrast = 1.0f;
    exponent = 1.0f;
    repeatU = repeatV = 1.0f;
    offsetU = offsetV = 0.0f;
    uvChannel = -1;
  }
};
static_assert(sizeof(HLSLTextureParam) == 60);
static_assert(offsetof(HLSLTextureParam, value) == 4);
static_assert(offsetof(HLSLTextureParam, multiplier) == 16);
static_assert(offsetof(HLSLTextureParam, textureIndex) == 20);
static_assert(offsetof(HLSLTextureParam, resultMultiplier) == 24);
static_assert(offsetof(HLSLTextureParam, brightness) == 28);
static_assert(offsetof(HLSLTextureParam, contrast) == 32);
static_assert(offsetof(HLSLTextureParam, exponent) == 36);
static_assert(offsetof(HLSLTextureParam, repeatU) == 40);
static_assert(offsetof(HLSLTextureParam, repeatV) == 44);
static_assert(offsetof(HLSLTextureParam, offsetU) == 48);
static_assert(offsetof(HLSLTextureParam, offsetV) == 52);
static_assert(offsetof(HLSLTextureParam, uvChannel) == 56);

}  // namespace zvdx
