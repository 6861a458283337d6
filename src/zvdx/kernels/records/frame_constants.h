#pragma once
// Frame constants: the 144-byte block of per-frame switches read by the
// path tracer and the post-processing kernels (exposure, denoiser state,
// LUT, overlays). Booleans are 32-bit 0 or 1.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct FrameConstants {
  uint32_t applyExposure;
  float exposure;  // EV
  float hilightBurn;
  uint32_t autoExposure;
  float cameraMultipliers[4];  // r, g, b from the camera's exposure and white balance, then 1
  int32_t noDenoiseOutput;
  int32_t denoiseFadeIn;
  int32_t useHistory;
  int32_t writeDenoiseInputs;
  int32_t denoiseComplete;
  int32_t temporalMode;  // bit 0x40: occluded motion vectors
  int32_t sampleStep;
  uint32_t applyLut;
  float lutAmount;
  int32_t lutIs3d;
  int32_t lutSize;  // 0 = no LUT
  uint32_t reserved76;
  float lutDomainMin[4];  // x, y, z, 1
  float lutDomainScale[4];  // (size - 1) / (max - min) per channel, 1
  int32_t gizmoState;  // 0, 1, 2
  float noiseThreshold;
  uint32_t activePixelsOverlay;
  uint32_t hilightTranspPixels;
  int32_t denoiserFlags;
  int32_t aiDenoiserStart;
  int32_t forceDenoiseBits;  // bits 0 and 1
  uint32_t viewFlags;  // non-zero while a raw element or debug channel is displayed
};

static_assert(sizeof(FrameConstants) == 144);
static_assert(offsetof(FrameConstants, applyExposure) == 0);
static_assert(offsetof(FrameConstants, exposure) == 4);
static_assert(offsetof(FrameConstants, hilightBurn) == 8);
static_assert(offsetof(FrameConstants, autoExposure) == 12);
static_assert(offsetof(FrameConstants, cameraMultipliers) == 16);
static_assert(offsetof(FrameConstants, noDenoiseOutput) == 32);
static_assert(offsetof(FrameConstants, denoiseFadeIn) == 36);
static_assert(offsetof(FrameConstants, useHistory) == 40);
static_assert(offsetof(FrameConstants, writeDenoiseInputs) == 44);
static_assert(offsetof(FrameConstants, denoiseComplete) == 48);
static_assert(offsetof(FrameConstants, temporalMode) == 52);
static_assert(offsetof(FrameConstants, sampleStep) == 56);
static_assert(offsetof(FrameConstants, applyLut) == 60);
static_assert(offsetof(FrameConstants, lutAmount) == 64);
static_assert(offsetof(FrameConstants, lutIs3d) == 68);
static_assert(offsetof(FrameConstants, lutSize) == 72);
static_assert(offsetof(FrameConstants, lutDomainMin) == 80);
static_assert(offsetof(FrameConstants, lutDomainScale) == 96);
static_assert(offsetof(FrameConstants, gizmoState) == 112);
static_assert(offsetof(FrameConstants, noiseThreshold) == 116);
static_assert(offsetof(FrameConstants, activePixelsOverlay) == 120);
static_assert(offsetof(FrameConstants, hilightTranspPixels) == 124);
static_assert(offsetof(FrameConstants, denoiserFlags) == 128);
static_assert(offsetof(FrameConstants, aiDenoiserStart) == 132);
static_assert(offsetof(FrameConstants, forceDenoiseBits) == 136);
static_assert(offsetof(FrameConstants, viewFlags) == 140);

}  // namespace zvdx
