/*
 * Fixes the byte layout of one settings block, so that the code that fills it and the kernels that
 * read it agree on where each value lies. It holds data only: the host side writes the members,
 * and a kernel finds each one by its offset. The members run in groups, from lighting and bounce
 * settings through environment, background, the two simple fogs, the scattering fog, limits and
 * light cache to the clouds. Reserved words pad the groups so that four-component values start on
 * 16-byte boundaries, and the asserts at the end stop the build when a checked member moves. A
 * change of order, size or type here needs the same change on the reading side.
 */
#pragma once
// Render constants: the 704-byte block of renderer settings that every
// ray-tracing kernel reads. Packed from the renderer options; the core and
// the scene fill the image, fog-colour, fog-graph, light-cache-size, mip-bias
// and cloud fields. Booleans are 32-bit 0 or 1; colours are r, g, b, 1.
#include <cstddef>
#include <cstdint>

namespace zvdx {

// Every member is made of 4-byte words, so the compiler adds no padding and the block is 176 words
// long. There are no default initialisers: a plain local object starts with indeterminate values,
// reserved words included, so clear or fill it before it is copied out.
struct RenderConstants {
  // The intensity is already multiplied in, so there is no separate word for it: a grey of 0.5 at
  // intensity 2 is stored as 1.0. envColor differs, as its intensity has its own word.
  float ambientColor[4];  // ambient colour times its intensity
  uint32_t enableLights;
  uint32_t enableLightTree;
  uint32_t useRtxdi;
  float lightTreeEvenSplitCoeff;
  float lightTreeClampThreshold;
  int32_t lightTreeNumSamples;
  uint32_t useShadingGraphs;
  uint32_t useShadingGraphsGlossyAndGi;
  uint32_t useShadingGraphsBumpAndNormalMaps;
  int32_t numTotalBounces;
  uint32_t enableGi;
  // Holds bytes 60 to 63. Removing it would pull numGiBounces from 64 to 60 and shift everything
  // after it.
  uint32_t reserved60;
  int32_t numGiBounces;
  uint32_t enableRefl;
  uint32_t enableCoat;
  int32_t numReflBounces;
  float minReflGlossiness;
  uint32_t enableRefr;
  int32_t numRefrBounces;
  uint32_t enableBump;
  uint32_t enableNormalMaps;
  uint32_t enableTranspShadows;
  uint32_t enableClipOpacityMaps;
  // Being off is expressed by the value itself, with no enable word beside it, so code that
  // switches emission off has to store 0 here.
  float emissionMult;  // 0 while emission is off
  float globalBumpMult;
  float globalNormalMapMult;
  uint32_t enableRrTermination;
  // The pair is stored in sorted order, whichever way round the options gave it: 0.9 and 0.2
  // become 0.2 here and 0.9 in rrMaxTermProb. A reader can then use the two as the lower and upper
  // bound of a clamp.
  float rrMinTermProb;         // the smaller of the two probabilities
  float rrMaxTermProb;         // the larger
  // Three states, not a Boolean: a plain non-zero test treats quick and full alike.
  int32_t enableReflCaustics;  // 0 off, 1 quick, 2 full
  uint32_t enableDlssFullRefl;
  int32_t numAreaLightSamples;
  int32_t lightRectSamplingStrategy;
  // Three words fill bytes 148 to 159, so that envColor starts at 160, a multiple of 16. An HLSL
  // constant buffer does not let a four-component vector straddle a 16-byte boundary.
  uint32_t reserved148[3];

  float envColor[4];
  float envIntensity;
  // Selects among three sources, so compare it with the exact value; a non-zero test would take
  // sun and sky for a texture.
  int32_t envUseTexture;  // 0 colour, 1 texture, 2 sun and sky
  uint32_t envClampTexToOne;
  // Check for -1 before indexing: converted to unsigned it becomes 0xFFFFFFFF, far beyond any
  // table.
  int32_t envTextureIndex;  // -1 none
  uint32_t envUseImportanceSampling;
  int32_t envImportanceMapIndex;  // -1 none
  int32_t envImportanceMapWidth;
  int32_t envImportanceMapHeight;
  // One turn is the full circle: 0.25 is 90 degrees, and trigonometric functions need the value
  // times 2 pi.
  float envTexRotation;  // turns
  uint32_t envTexFlipHor;
  uint32_t envZUp;  // the environment's zenith is +z (a z-up scene)
  uint32_t reserved220;

  float bgColor[4];
  int32_t bgMode;
  uint32_t bgNeedsGamma;
  int32_t bgTextureIndex;  // -1 none
  int32_t bgMapping;
  float bgRotation;  // turns
  int32_t bgFit;
  float bgIntensity;
  uint32_t bgUseForRefrAndMirror;

  // Two fogs lie interleaved: each scalar of the second follows its counterpart in the first, 4
  // bytes on, while the colours are 16 bytes apart. A new scalar setting for both takes two words,
  // which the two reserved ones before fogColor could supply without moving anything.
  uint32_t fogEnable;
  uint32_t fogEnable2;
  float fogDensity;  // extinction per scene unit
  float fogDensity2;
  float fogHeight;  // scene units
  float fogHeight2;
  float fogStart;
  float fogStart2;
  float fogMaxOpacity;
  float fogMaxOpacity2;
  uint32_t reserved312[2];
  // Dividing by the exposure cancels a later multiplication by it: a colour of 0.8 at exposure 4
  // is stored as 0.2. The stored value goes stale when the exposure changes, hence the rewrite per
  // frame.
  float fogColor[4];  // divided by the exposure, per frame
  float fogColor2[4];

  uint32_t scatterFogEnable;
  float scatterFogInvDistance;
  uint32_t reserved360[2];
  float scatterFogColor[4];
  float scatterFogEmission[4];
  float scatterFogExtinction[4];          // per scene unit, 0 to 1000
  // Solved for k this is ln(transparency) / ln(0.375), per component. A transparency of 1 gives 0,
  // 0.375 gives 1 and 0.140625 gives 2; a transparency of 0 has no finite k.
  float scatterFogRelativeExtinction[4];  // k with 0.375^k = transparency
  float scatterFogHeight;
  float scatterFogStart;
  float scatterFogEnd;
  float scatterFogLightBoost;
  float scatterFogMaxOpacity;
  uint32_t scatterFogAffectSecRays;
  uint32_t scatterFogScatterGi;
  uint32_t scatterFogOnlyInfDirectLights;
  // Seven tightly packed words, bytes 464 to 491. An array in an HLSL constant buffer gives each
  // element its own 16-byte register by default, so a shader-side int[7] would not match this;
  // separate scalars do.
  int32_t scatterFogGraphs[7];  // shading-graph and texture indices of the fog textures, -1 none
  float scatterFogColorTexMult;
  float scatterFogEmissionTexMult;
  uint32_t scatterFogBuiltInSmoke;
  float scatterFogTexSize;
  int32_t scatterFogTexNumIterations;
  float scatterFogTexExponent;
  uint32_t scatterFogTexEnableGroundFog;
  float scatterFogGroundFogInvDistance;
  float scatterFogGroundFogHeight;
  float scatterFogGroundFogTransition;
  float scatterFogRaymarchStepSize;
  float scatterFogRaymarchCutoff;
  int32_t scatterFogRaymarchMaxSteps;

  // Not a zero word like plain padding: clearing the block to zeros does not give the state after
  // a settings reset.
  float reserved544;  // 0.001 after a settings reset
  uint32_t clampSecIntensity;
  float maxSecIntensity;
  // The reciprocal turns a depth into a fraction by one multiplication: a maximum of 1000 is
  // stored as 0.001, so depth 250 gives 0.25. With the stored 0 every finite depth gives 0, and
  // the division by zero is avoided.
  float invMaxSceneDepth;  // 0 when the depth is not positive
  uint32_t lcEnabled;
  uint32_t reserved564;
  float lcCellSize;
  int32_t lcSampleLimit;
  float lcRetraceThreshold;
  // A count of pixels, not a ratio: 1920 x 1080 traced pixels at a factor of 0.25 give 518400. It
  // has to be computed again when the traced size or the factor changes.
  int32_t lcUpdateCount;  // traced pixels times the light-cache factor
  float mipBias;
  uint32_t aaFilter;
  uint32_t renderElementFlags;
  int32_t numMattes;
  // 1: "Additional" keeps the mean coverage in w (what the emission and
  // background elements and the view's channels read); 0 leaves w zero, so
  // a pixel that sees no emission is never written.
  uint32_t additionalCoverage;
  // Completes the 16-byte row that starts at 592, so the cloud fields begin at 608.
  uint32_t reserved604;

  // Clouds, written by the scene.
  float cloudOffset[2];
  float cloudPhase[2];
  float cloudStart;
  float cloudRange;
  float cloudTop;
  // Keeps sunDirection on a 16-byte boundary, at 640.
  uint32_t reserved636;
  float sunDirection[4];
  float cloudDensity;
  float cloudVariety;
  // Fractional hours: 14.5 is half past two in the afternoon.
  float sunTimeOfDay;  // hours
  float cloudCirrusAmount;
  float sceneValue672;
  // Multiply a scene length by this to get metres: at 0.01, 250 units are 2.5 m. PerFrameData has
  // a field of the same name at its own offset.
  float metresPerSceneUnit;
  float sunValue680;
  int32_t cloudNumContrails;
  uint32_t cloudEnable;
  uint32_t cloudShadowEnable;
  // Rounds the block up from 696 to 704 bytes, which is 44 rows of 16.
  uint32_t reserved696[2];
};

// The size alone does not prove the layout, since two swapped words leave it unchanged; the offset
// checks below catch that. Neither notices a type change of equal size, such as float to int32_t.
static_assert(sizeof(RenderConstants) == 704);
static_assert(offsetof(RenderConstants, ambientColor) == 0);
static_assert(offsetof(RenderConstants, enableLights) == 16);
static_assert(offsetof(RenderConstants, enableLightTree) == 20);
static_assert(offsetof(RenderConstants, useRtxdi) == 24);
static_assert(offsetof(RenderConstants, lightTreeEvenSplitCoeff) == 28);
static_assert(offsetof(RenderConstants, lightTreeClampThreshold) == 32);
static_assert(offsetof(RenderConstants, lightTreeNumSamples) == 36);
static_assert(offsetof(RenderConstants, useShadingGraphs) == 40);
static_assert(offsetof(RenderConstants, useShadingGraphsGlossyAndGi) == 44);
static_assert(offsetof(RenderConstants, useShadingGraphsBumpAndNormalMaps) == 48);
static_assert(offsetof(RenderConstants, numTotalBounces) == 52);
static_assert(offsetof(RenderConstants, enableGi) == 56);
static_assert(offsetof(RenderConstants, reserved60) == 60);
static_assert(offsetof(RenderConstants, numGiBounces) == 64);
static_assert(offsetof(RenderConstants, enableRefl) == 68);
static_assert(offsetof(RenderConstants, enableCoat) == 72);
static_assert(offsetof(RenderConstants, numReflBounces) == 76);
static_assert(offsetof(RenderConstants, minReflGlossiness) == 80);
static_assert(offsetof(RenderConstants, enableRefr) == 84);
static_assert(offsetof(RenderConstants, numRefrBounces) == 88);
static_assert(offsetof(RenderConstants, enableBump) == 92);
static_assert(offsetof(RenderConstants, enableNormalMaps) == 96);
static_assert(offsetof(RenderConstants, enableTranspShadows) == 100);
static_assert(offsetof(RenderConstants, enableClipOpacityMaps) == 104);
static_assert(offsetof(RenderConstants, emissionMult) == 108);
static_assert(offsetof(RenderConstants, globalBumpMult) == 112);
static_assert(offsetof(RenderConstants, globalNormalMapMult) == 116);
static_assert(offsetof(RenderConstants, enableRrTermination) == 120);
static_assert(offsetof(RenderConstants, rrMinTermProb) == 124);
static_assert(offsetof(RenderConstants, rrMaxTermProb) == 128);
static_assert(offsetof(RenderConstants, enableReflCaustics) == 132);
static_assert(offsetof(RenderConstants, enableDlssFullRefl) == 136);
static_assert(offsetof(RenderConstants, numAreaLightSamples) == 140);
static_assert(offsetof(RenderConstants, lightRectSamplingStrategy) == 144);
static_assert(offsetof(RenderConstants, envColor) == 160);
static_assert(offsetof(RenderConstants, envIntensity) == 176);
static_assert(offsetof(RenderConstants, envUseTexture) == 180);
static_assert(offsetof(RenderConstants, envClampTexToOne) == 184);
static_assert(offsetof(RenderConstants, envTextureIndex) == 188);
static_assert(offsetof(RenderConstants, envUseImportanceSampling) == 192);
static_assert(offsetof(RenderConstants, envImportanceMapIndex) == 196);
static_assert(offsetof(RenderConstants, envImportanceMapWidth) == 200);
static_assert(offsetof(RenderConstants, envImportanceMapHeight) == 204);
static_assert(offsetof(RenderConstants, envTexRotation) == 208);
// envZUp follows at 216 and reserved220 at 220, which leads up to bgColor at 224.
static_assert(offsetof(RenderConstants, envTexFlipHor) == 212);
static_assert(offsetof(RenderConstants, bgColor) == 224);
static_assert(offsetof(RenderConstants, bgMode) == 240);
static_assert(offsetof(RenderConstants, bgNeedsGamma) == 244);
static_assert(offsetof(RenderConstants, bgTextureIndex) == 248);
static_assert(offsetof(RenderConstants, bgMapping) == 252);
static_assert(offsetof(RenderConstants, bgRotation) == 256);
static_assert(offsetof(RenderConstants, bgFit) == 260);
static_assert(offsetof(RenderConstants, bgIntensity) == 264);
static_assert(offsetof(RenderConstants, bgUseForRefrAndMirror) == 268);
static_assert(offsetof(RenderConstants, fogEnable) == 272);
static_assert(offsetof(RenderConstants, fogEnable2) == 276);
static_assert(offsetof(RenderConstants, fogDensity) == 280);
static_assert(offsetof(RenderConstants, fogDensity2) == 284);
static_assert(offsetof(RenderConstants, fogHeight) == 288);
static_assert(offsetof(RenderConstants, fogHeight2) == 292);
static_assert(offsetof(RenderConstants, fogStart) == 296);
static_assert(offsetof(RenderConstants, fogStart2) == 300);
static_assert(offsetof(RenderConstants, fogMaxOpacity) == 304);
static_assert(offsetof(RenderConstants, fogMaxOpacity2) == 308);
static_assert(offsetof(RenderConstants, fogColor) == 320);
static_assert(offsetof(RenderConstants, fogColor2) == 336);
static_assert(offsetof(RenderConstants, scatterFogEnable) == 352);
static_assert(offsetof(RenderConstants, scatterFogInvDistance) == 356);
static_assert(offsetof(RenderConstants, scatterFogColor) == 368);
static_assert(offsetof(RenderConstants, scatterFogEmission) == 384);
static_assert(offsetof(RenderConstants, scatterFogExtinction) == 400);
static_assert(offsetof(RenderConstants, scatterFogRelativeExtinction) == 416);
static_assert(offsetof(RenderConstants, scatterFogHeight) == 432);
static_assert(offsetof(RenderConstants, scatterFogStart) == 436);
static_assert(offsetof(RenderConstants, scatterFogEnd) == 440);
static_assert(offsetof(RenderConstants, scatterFogLightBoost) == 444);
static_assert(offsetof(RenderConstants, scatterFogMaxOpacity) == 448);
static_assert(offsetof(RenderConstants, scatterFogAffectSecRays) == 452);
static_assert(offsetof(RenderConstants, scatterFogScatterGi) == 456);
static_assert(offsetof(RenderConstants, scatterFogOnlyInfDirectLights) == 460);
static_assert(offsetof(RenderConstants, scatterFogGraphs) == 464);
static_assert(offsetof(RenderConstants, scatterFogColorTexMult) == 492);
static_assert(offsetof(RenderConstants, scatterFogEmissionTexMult) == 496);
static_assert(offsetof(RenderConstants, scatterFogBuiltInSmoke) == 500);
static_assert(offsetof(RenderConstants, scatterFogTexSize) == 504);
static_assert(offsetof(RenderConstants, scatterFogTexNumIterations) == 508);
static_assert(offsetof(RenderConstants, scatterFogTexExponent) == 512);
static_assert(offsetof(RenderConstants, scatterFogTexEnableGroundFog) == 516);
static_assert(offsetof(RenderConstants, scatterFogGroundFogInvDistance) == 520);
static_assert(offsetof(RenderConstants, scatterFogGroundFogHeight) == 524);
static_assert(offsetof(RenderConstants, scatterFogGroundFogTransition) == 528);
static_assert(offsetof(RenderConstants, scatterFogRaymarchStepSize) == 532);
static_assert(offsetof(RenderConstants, scatterFogRaymarchCutoff) == 536);
static_assert(offsetof(RenderConstants, scatterFogRaymarchMaxSteps) == 540);
static_assert(offsetof(RenderConstants, reserved544) == 544);
static_assert(offsetof(RenderConstants, clampSecIntensity) == 548);
static_assert(offsetof(RenderConstants, maxSecIntensity) == 552);
static_assert(offsetof(RenderConstants, invMaxSceneDepth) == 556);
static_assert(offsetof(RenderConstants, lcEnabled) == 560);
static_assert(offsetof(RenderConstants, reserved564) == 564);
static_assert(offsetof(RenderConstants, lcCellSize) == 568);
static_assert(offsetof(RenderConstants, lcSampleLimit) == 572);
static_assert(offsetof(RenderConstants, lcRetraceThreshold) == 576);
static_assert(offsetof(RenderConstants, lcUpdateCount) == 580);
static_assert(offsetof(RenderConstants, mipBias) == 584);
static_assert(offsetof(RenderConstants, aaFilter) == 588);
static_assert(offsetof(RenderConstants, renderElementFlags) == 592);
static_assert(offsetof(RenderConstants, numMattes) == 596);
static_assert(offsetof(RenderConstants, additionalCoverage) == 600);
static_assert(offsetof(RenderConstants, cloudOffset) == 608);
static_assert(offsetof(RenderConstants, cloudPhase) == 616);
static_assert(offsetof(RenderConstants, cloudStart) == 624);
static_assert(offsetof(RenderConstants, cloudRange) == 628);
static_assert(offsetof(RenderConstants, cloudTop) == 632);
static_assert(offsetof(RenderConstants, reserved636) == 636);
static_assert(offsetof(RenderConstants, sunDirection) == 640);
static_assert(offsetof(RenderConstants, cloudDensity) == 656);
static_assert(offsetof(RenderConstants, cloudVariety) == 660);
static_assert(offsetof(RenderConstants, sunTimeOfDay) == 664);
static_assert(offsetof(RenderConstants, cloudCirrusAmount) == 668);
static_assert(offsetof(RenderConstants, sceneValue672) == 672);
static_assert(offsetof(RenderConstants, metresPerSceneUnit) == 676);
static_assert(offsetof(RenderConstants, sunValue680) == 680);
static_assert(offsetof(RenderConstants, cloudNumContrails) == 684);
static_assert(offsetof(RenderConstants, cloudEnable) == 688);
static_assert(offsetof(RenderConstants, cloudShadowEnable) == 692);
static_assert(offsetof(RenderConstants, reserved696) == 696);

}  // namespace zvdx
