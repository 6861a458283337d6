#pragma once
// The 672-byte constant block of the sky bake (b0, space 1): the sun and sky
// state of the scene's sun for the five sky models, with the bake's own
// words (size, up axis, colour correction) written by the scene.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct SkyBakeConstants {
  struct HosekChannel {
    float config[9];
    uint32_t pad[3];
  };
  struct PrgCorner {
    uint32_t tableOffsets[3];  // in words from the start of the model's data block
    uint32_t pad;
  };
  struct PrgChannel {
    PrgCorner corners[4];
    float elevationFraction;  // between the model's tabulated elevations, 0 in the last bin
    float albedoFraction;
    uint32_t pad[2];
  };
  struct PrgTable {
    uint32_t offset;
    uint32_t count;
  };

  HosekChannel hosek[3];  // X, Y, Z
  PrgChannel prg[3];      // X, Y, Z
  float perezX[4];        // A-D of the chromaticity x
  float perezY[4];        // A-D of the chromaticity y
  float perezLuminance[4];
  float upDirection[4];
  float groundColor[4];
  float sunDirection[4];
  float hosekRadiances[4];
  float prgSunDirection[4];  // raised to the model's lowest elevation
  float prgTurnedDirection[4];
  PrgTable prgTables[3];
  float fade;
  float horizonOffset;  // radians
  float blend;
  float perezXE;
  float perezYE;
  float perezLuminanceE;
  float sunZenith;
  float zenithX;
  float zenithY;
  float zenithLuminance;
  float intensity;
  float unitsScale;
  float blendInverse;
  float cieScale;
  // Written by the scene.
  uint32_t width;
  uint32_t height;
  uint32_t yUp;
  uint32_t three;  // the constant 3
  int32_t skyModel;
  int32_t colorSpace;
  uint32_t prgHighBin;
  uint32_t prgStride;
  // Written by the scene: the environment's colour correction.
  uint32_t correctionIdentity;
  float hueShift;
  float saturation;
  float tintHue;
  float tintStrength;
  float contrast;
  float brightness;
  uint32_t tail;
};
static_assert(sizeof(SkyBakeConstants) == 672);
static_assert(sizeof(SkyBakeConstants::HosekChannel) == 48 && sizeof(SkyBakeConstants::PrgChannel) == 80);
static_assert(offsetof(SkyBakeConstants::PrgChannel, elevationFraction) == 0x40);
static_assert(offsetof(SkyBakeConstants::PrgChannel, albedoFraction) == 0x44);
static_assert(offsetof(SkyBakeConstants, hosek) == 0x000);
static_assert(offsetof(SkyBakeConstants, prg) == 0x090);
static_assert(offsetof(SkyBakeConstants, perezX) == 0x180);
static_assert(offsetof(SkyBakeConstants, perezY) == 0x190);
static_assert(offsetof(SkyBakeConstants, perezLuminance) == 0x1A0);
static_assert(offsetof(SkyBakeConstants, upDirection) == 0x1B0);
static_assert(offsetof(SkyBakeConstants, groundColor) == 0x1C0);
static_assert(offsetof(SkyBakeConstants, sunDirection) == 0x1D0);
static_assert(offsetof(SkyBakeConstants, hosekRadiances) == 0x1E0);
static_assert(offsetof(SkyBakeConstants, prgSunDirection) == 0x1F0);
static_assert(offsetof(SkyBakeConstants, prgTurnedDirection) == 0x200);
static_assert(offsetof(SkyBakeConstants, prgTables) == 0x210 && sizeof(SkyBakeConstants::PrgTable) == 8);
static_assert(offsetof(SkyBakeConstants, fade) == 0x228);
static_assert(offsetof(SkyBakeConstants, horizonOffset) == 0x22C);
static_assert(offsetof(SkyBakeConstants, blend) == 0x230);
static_assert(offsetof(SkyBakeConstants, perezXE) == 0x234);
static_assert(offsetof(SkyBakeConstants, perezYE) == 0x238);
static_assert(offsetof(SkyBakeConstants, perezLuminanceE) == 0x23C);
static_assert(offsetof(SkyBakeConstants, sunZenith) == 0x240);
static_assert(offsetof(SkyBakeConstants, zenithX) == 0x244);
static_assert(offsetof(SkyBakeConstants, zenithY) == 0x248);
static_assert(offsetof(SkyBakeConstants, zenithLuminance) == 0x24C);
static_assert(offsetof(SkyBakeConstants, intensity) == 0x250);
static_assert(offsetof(SkyBakeConstants, unitsScale) == 0x254);
static_assert(offsetof(SkyBakeConstants, blendInverse) == 0x258);
static_assert(offsetof(SkyBakeConstants, cieScale) == 0x25C);
static_assert(offsetof(SkyBakeConstants, width) == 0x260);
static_assert(offsetof(SkyBakeConstants, yUp) == 0x268);
static_assert(offsetof(SkyBakeConstants, three) == 0x26C);
static_assert(offsetof(SkyBakeConstants, skyModel) == 0x270);
static_assert(offsetof(SkyBakeConstants, colorSpace) == 0x274);
static_assert(offsetof(SkyBakeConstants, prgHighBin) == 0x278);
static_assert(offsetof(SkyBakeConstants, prgStride) == 0x27C);
static_assert(offsetof(SkyBakeConstants, correctionIdentity) == 0x280);
static_assert(offsetof(SkyBakeConstants, brightness) == 0x298);

}  // namespace zvdx
