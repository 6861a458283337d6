#pragma once
// How path samples accumulate into the per-pixel output buffers (the
// convention post-processing reads; docs/kernels.md, "Path tracing").
// Every pointer may be null when its buffer is not bound; each covers
// `pixels` elements.
#include <cstdint>

#include "zvdx/kernels/path_integrator.h"

namespace zvdx::kernels {

struct PathOutputs {
  uint32_t pixels = 0;
  uint16_t* beauty = nullptr;       // "RGB (beauty)": half4 mean radiance, mean coverage
  uint16_t* normalDepth = nullptr;  // "Normal & Depth": half4 first-sample normal, depth
  uint16_t* albedo = nullptr;       // "Albedo": half4 mean albedo, mean coverage
  float* noiseLevel = nullptr;      // "Noise Level": variance of the mean luminance
  float* sumA = nullptr;            // scratch A, float4: sum of radiance r, g, b, sum of coverage
  float* sumB = nullptr;            // scratch B, float4: sum of luminance^2, sum of albedo r, g, b
  uint32_t* sampleCount = nullptr;  // counter A: samples since the restart
  uint32_t* passStamp = nullptr;    // counter B: stamp of the last pass that traced the pixel
  float* depth = nullptr;           // float buffer: the first-sample depth at full precision
  float* velocity = nullptr;        // "Velocity": float2 first-sample screen motion (the caller's)
  int32_t* svgfId = nullptr;        // "SVGF ID": first-sample instance id, -1 on the background
  float* additional = nullptr;      // "Additional": float4 mean emission seen, mean background share
};

// The first-sample screen motion of a pixel, in render pixels since the
// previous frame; the ray generation computes it from the camera records.
struct PathMotion {
  float x = 0.0f, y = 0.0f;
};

// Adds one sample to pixel p; `restart` (sample index 0) forgets what the
// pixel held. Returns the pixel's new sample count.
uint32_t accumulatePathSample(const PathOutputs& out, uint32_t p, const PathSample& s, bool restart,
                              PathMotion motion = {});

}  // namespace zvdx::kernels
