#pragma once
// The viewport scaler's 112-byte configuration (constant buffer b0 space 1
// of the scaler pass) and its two coefficient tables, shared by the host and
// the scaler kernel (docs/kernels.md).
#include <cstdint>

namespace zvdx::kernels {

inline constexpr int kScalerPhases = 64;
inline constexpr int kScalerTaps = 8;
// Output pixels one group of 256 threads covers.
inline constexpr uint32_t kScalerTileWidth = 32, kScalerTileHeight = 24, kScalerGroupThreads = 256;

struct ScalerConfig {
  uint32_t inputWidth = 0, inputHeight = 0;    // the source image
  uint32_t outputWidth = 0, outputHeight = 0;  // the scaled image
  float scaleX = 1.0f, scaleY = 1.0f;          // input / output size
  float sharpness = 0.0f;                      // 0 to 1: the unsharp mask's strength
  uint32_t hdrMode = 0;                        // 0: SDR (results clamped to [0, 1])
  uint32_t reserved[20] = {};
};
static_assert(sizeof(ScalerConfig) == 112, "the scaler reads a 112-byte configuration");

// Texel (row, phase) of a table holds taps 4 row to 4 row + 3 of that phase.
struct ScalerTables {
  float scaler[2][kScalerPhases][4];  // 8-tap windowed sinc, per phase
  float usm[2][kScalerPhases][4];     // 8-tap low-pass for the unsharp mask
};

// Fills both tables. Each phase's taps sum to 1 and reproduce a linear ramp
// exactly (first moment at the sample position), so flat and linear images
// pass through unchanged.
void makeScalerTables(ScalerTables& out);
// The configuration for a source of inW x inH scaled to outW x outH.
ScalerConfig makeScalerConfig(float sharpness, uint32_t inW, uint32_t inH, uint32_t outW, uint32_t outH);

}  // namespace zvdx::kernels
