/*
 * Fixes the memory layout of the composite's constants and the numbering of its texture slots,
 * which the code filling them and the kernel reading them have to agree on. The struct is plain
 * data with 4-byte members, and the assertions below it pin its size and field offsets at compile
 * time. The slot enum gives explicit register numbers, closed by their count.
 */
#pragma once
// The final composite's constant block ("Constants", b0 space 1): 61 32-bit
// values. Booleans are 32-bit 0 or 1; float4 fields start on 16 bytes, so
// the block needs no padding.
#include <cstddef>
#include <cstdint>

namespace zvdx {

// Members align to 4 bytes in C++, so the compiler will not move a float4 to a 16-byte boundary by
// itself. The scalars before one must fill whole groups of four: the eight from overscan to
// lutSideSize take bytes 0 to 31, which puts lutDomainMin at 32.
struct CompositeConstants {
  uint32_t overscan[2];
  uint32_t colorCorrected;
  float hilightBurn;
  int32_t shouldApplyLUT;
  float lutAmount;
  int32_t lutIs3D;
  int32_t lutSideSize;
  float lutDomainMin[4];
  // With lutDomainMin, (value - min) x this factor gives a position from 0 to size - 1: for 33
  // entries over the domain 0 to 1, a value of 0.5 lands on 0.5 x 32 = 16.
  float lutCubeSideInv[4];  // (size - 1) / (domain max - domain min) per channel
  float exposureAndWB[4];   // camera multiplier r, g, b; EV
  // Twelve scalars from here to hableYScale fill bytes 80 to 127, so hslCorrection starts at 128.
  int32_t debugTextureId;
  uint32_t aiDenoiserActive;
  uint32_t renderWidth;
  uint32_t renderHeight;
  int32_t autoExposureOn;
  int32_t filmicType;  // 0 off, 1 Hable, 2 AMPAS
  float filmicGamma;
  float hableShoStr;
  float hableLinStr;
  float hableLinAngle;
  float hableToeStr;
  float hableYScale;
  float hslCorrection[4];
  // These four scalars fill bytes 144 to 159 ahead of the balance vectors.
  float contrastSlope;
  float contrastBias;
  float chromaticAber;
  uint32_t colorBalanceOn;
  float balanceShadows[4];
  float balanceMidtones[4];
  float balanceHighlights[4];
  float balanceAll[4];
  // The last five scalars end at byte 244, which is not a multiple of 16; a float4 added after
  // them would need three more scalars first.
  uint32_t hdrOn;
  float hdrWhiteLevel;      // nits
  float hdrLuminanceClamp;  // nits
  int32_t debugTextureIdB;
  float debugTexCmpLine;
};

// The size alone would miss two fields trading places, so the offsets are checked too. One extra
// scalar before lutDomainMin would move it to 36 and stop the build.
static_assert(sizeof(CompositeConstants) == 244);
static_assert(offsetof(CompositeConstants, overscan) == 0);
static_assert(offsetof(CompositeConstants, colorCorrected) == 8);
static_assert(offsetof(CompositeConstants, hilightBurn) == 12);
static_assert(offsetof(CompositeConstants, shouldApplyLUT) == 16);
static_assert(offsetof(CompositeConstants, lutAmount) == 20);
static_assert(offsetof(CompositeConstants, lutIs3D) == 24);
static_assert(offsetof(CompositeConstants, lutSideSize) == 28);
static_assert(offsetof(CompositeConstants, lutDomainMin) == 32);
static_assert(offsetof(CompositeConstants, lutCubeSideInv) == 48);
static_assert(offsetof(CompositeConstants, exposureAndWB) == 64);
static_assert(offsetof(CompositeConstants, debugTextureId) == 80);
static_assert(offsetof(CompositeConstants, aiDenoiserActive) == 84);
static_assert(offsetof(CompositeConstants, renderWidth) == 88);
static_assert(offsetof(CompositeConstants, renderHeight) == 92);
static_assert(offsetof(CompositeConstants, autoExposureOn) == 96);
static_assert(offsetof(CompositeConstants, filmicType) == 100);
static_assert(offsetof(CompositeConstants, filmicGamma) == 104);
static_assert(offsetof(CompositeConstants, hableShoStr) == 108);
static_assert(offsetof(CompositeConstants, hableLinStr) == 112);
static_assert(offsetof(CompositeConstants, hableLinAngle) == 116);
static_assert(offsetof(CompositeConstants, hableToeStr) == 120);
static_assert(offsetof(CompositeConstants, hableYScale) == 124);
static_assert(offsetof(CompositeConstants, hslCorrection) == 128);
static_assert(offsetof(CompositeConstants, contrastSlope) == 144);
static_assert(offsetof(CompositeConstants, contrastBias) == 148);
static_assert(offsetof(CompositeConstants, chromaticAber) == 152);
static_assert(offsetof(CompositeConstants, colorBalanceOn) == 156);
static_assert(offsetof(CompositeConstants, balanceShadows) == 160);
static_assert(offsetof(CompositeConstants, balanceMidtones) == 176);
static_assert(offsetof(CompositeConstants, balanceHighlights) == 192);
static_assert(offsetof(CompositeConstants, balanceAll) == 208);
static_assert(offsetof(CompositeConstants, hdrOn) == 224);
static_assert(offsetof(CompositeConstants, hdrWhiteLevel) == 228);
static_assert(offsetof(CompositeConstants, hdrLuminanceClamp) == 232);
static_assert(offsetof(CompositeConstants, debugTextureIdB) == 236);
static_assert(offsetof(CompositeConstants, debugTexCmpLine) == 240);

// Texture slots of the composite (t0 ... t23).
enum CompositeSlot : int32_t {
  kCompositeSource = 0,  // bloom result or the slot's TAA output
  kCompositeCurrColor = 1,
  kCompositeAlbedo = 2,
  kCompositeColorHistory = 3,
  kCompositeHistoryCounter = 4,
  kCompositeColorVar = 5,
  kCompositeNormDepth = 6,
  kCompositeVelocity = 7,
  kCompositeAdditional = 8,
  // Slots 9 to 14 repeat the order of slots 1 and 3 to 7, with no counterpart to the albedo in
  // between.
  kCompositeCheckerColor = 9,
  kCompositeCheckerHistory = 10,
  kCompositeCheckerCounter = 11,
  kCompositeCheckerVar = 12,
  kCompositeCheckerNormDepth = 13,
  kCompositeCheckerVelocity = 14,
  kCompositeNoiseLevel = 15,
  kCompositeTempAutoExposure = 16,
  kCompositeAutoExposureHistory = 17,
  kCompositeWorldPosition = 18,
  kCompositeSvgfId = 19,
  kCompositeCheckerSvgfId = 20,
  kCompositeCheckerReflectedAlbedo = 21,
  kCompositeMaterialParams = 22,
  kCompositeLutData = 23,
  // One more than the highest slot. It is written out, so a slot added after 23 needs this number
  // raised by hand.
  kCompositeSlotCount = 24,
};

}  // namespace zvdx
