#pragma once
// One texture input of a BRDF record: a constant, at most one bitmap from the
// texture manager, colour adjustments and a 2D placement on one UV channel.
// Nineteen of them sit inside every HLSLBRDFData.
#include <cmath>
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

  uint32_t transferMode() const { return flags & 3u; }
  void setTransferMode(uint32_t mode) { flags = (flags & ~3u) | (mode & 3u); }

  // Folds a bitmap's or a TexMaxGamma's colour space and gamma into the
  // block's transfer: powers multiply, an sRGB stage counts as power 2.4 once
  // another stage follows it, and automatic (3) overrides everything.
  void composeTransfer(int32_t colorSpace, float gamma) {
    const float e = 1.0f / gamma;
    const uint32_t mode = transferMode();
    if (colorSpace == 3) {
      setTransferMode(3);
      return;
    }
    if (mode == 0) {
      setTransferMode(uint32_t(colorSpace));
      exponent = e;
    } else if (mode == 1 && colorSpace == 1) {
      exponent *= e;
    } else {
      if (mode == 2) exponent = 2.4f;
      setTransferMode(1);
      if (colorSpace == 1)
        exponent *= e;
      else if (colorSpace == 2)
        exponent *= 2.4f;
    }
    dropUnitPower();
  }

  // The ColorCorrection advanced contrast: one more power stage 1 / contrast.
  void composeContrastPower(float advContrast) {
    const float e = 1.0f / advContrast;
    switch (transferMode()) {
      case 0:
        exponent = e;
        break;
      case 2:
        exponent = 2.4f * e;
        break;
      default:
        exponent *= e;
        break;
    }
    setTransferMode(1);
    dropUnitPower();
  }

  // The block's value once a constant ends the texture chain: the transfer,
  // intensity, invert and brightness/contrast applied to `colour`, then with
  // `blend` mixed over `previous` by `m`.
  void foldConstant(const float colour[3], const float previous[3], float m, float contrastValue,
                    float brightnessValue, bool blend) {
    float x[3] = {colour[0], colour[1], colour[2]};
    const uint32_t mode = transferMode();
    for (float& c : x) {
      if (mode == 1)
        c = std::pow(c, exponent);
      else if (mode == 2)
        c = c < 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    if (flags & kIntensity) x[0] = x[1] = x[2] = (x[0] + x[1] + x[2]) / 3.0f;
    for (float& c : x) {
      if (flags & kInvert) c = 1.0f - c;
      if (flags & kBrightnessContrast) c = (c - 0.5f) * contrastValue + 0.5f + brightnessValue;
    }
    for (int i = 0; i < 3; ++i) value[i] = blend ? previous[i] * (1.0f - m) + x[i] * m : x[i];
  }

  // A power of 1 is no transfer.
  void dropUnitPower() {
    if (transferMode() == 1 && std::fabs(exponent - 1.0f) < 1e-6f) setTransferMode(0);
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
