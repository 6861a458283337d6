#pragma once
// The per-pixel output buffers the path tracer writes, one of each kind per
// frame slot and device, and the output-flags word that decides which kinds
// exist: bits 0 to 15 are the render elements the application asks for,
// bits 21 to 30 what the denoiser, the overlay, the noise level and light
// resampling need.
#include <cstdint>

#include "platform/d3d12/dxgi_format.h"

namespace zvdx {

enum OutputBufferKind : int32_t {
  kOutputNormalDepth = 0,
  kOutputSvgfId = 1,
  kOutputVelocity = 2,
  kOutputAlbedo = 3,
  kOutputBeauty = 4,
  kOutputAdditional = 5,
  kOutputOverlay = 6,  // a 2D texture at the output size; every other kind is a buffer at the render size
  kOutputCheckerNormalDepth = 7,
  kOutputCheckerSvgfId = 8,
  kOutputCheckerVelocity = 9,
  kOutputCheckerRgb = 10,
  kOutputCheckerReflectedAlbedo = 11,
  kOutputNoiseLevel = 12,
  kOutputLighting = 13,
  kOutputGi = 14,
  kOutputReflection = 15,
  kOutputSpecular = 16,
  kOutputRefraction = 17,
  kOutputAtmosphere = 18,
  kOutputDiffuseFilter = 19,
  kOutputObjectMask = 20,
  kOutputMaterialMask = 21,
  kOutputWorldPosition = 22,
  kOutputMaterialParams = 23,
  kOutputSinglePass = 24,
};

inline constexpr int kOutputKindCount = 25;

// Bits the core adds to the element flags.
// Denoiser modes 1, 2 and 4; the own denoiser reads the accumulation's noise
// level (bit 25) too.
inline constexpr uint32_t kOutputFlagsOwnDenoiser = 0x0EE00000;
inline constexpr uint32_t kOutputFlagsVelocity = 0x04C00000;     // other modes, velocity used
inline constexpr uint32_t kOutputFlagsNoVelocity = 0x04800000;   // other modes
inline constexpr uint32_t kOutputFlagsDlss = 0x60000000;         // modes 5 and 6
inline constexpr uint32_t kOutputFlagsInteractive = 0x03000000;  // overlay and noise level
inline constexpr uint32_t kOutputFlagsRtxdi = 0x30000000;
inline constexpr uint32_t kOutputFlagsMultimatte = 0x4000;  // element bit 14

// Null for a kind outside 0 to 24.
const char* outputBufferName(int kind);
DXGI_FORMAT outputBufferFormat(int kind);
// 0 for a kind outside 0 to 24.
int outputBufferBytesPerPixel(int kind);
int outputBufferChannelCount(int kind);
// True when the kind is not needed under `flags`; always for a kind outside 0
// to 24, and for the checkerboard kinds without the overlay (a job).
bool isOutputKindDisabled(int kind, uint32_t flags);

// How many buffers of the kind the outputs hold for each device: one for
// both frame slots on a single device, except the kinds a frame reads from
// the one before (the normals a view's denoiser reads, and the light
// resampling's), which keep one per slot, as several devices do.
int outputBufferSlotsPerDevice(int kind, int deviceCount, bool denoiserReadsNormals, bool rtxdi);

// The bits a denoiser mode adds to the output flags.
uint32_t denoiserOutputBits(int denoiserMode, bool postProcessUsesVelocity);

}  // namespace zvdx
