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
  uint16_t* normalDepth = nullptr;  // "Normal & Depth": half4 mean normal, first-sample depth
  // The other frame slot's "Normal & Depth" and "Velocity" (what the previous
  // pass wrote); a slot only sees the first sample when that pass was its own,
  // so later samples carry the first one (and the mean normal so far) over.
  // May alias the current buffers.
  const uint16_t* previousNormalDepth = nullptr;
  const float* previousVelocity = nullptr;
  uint16_t* albedo = nullptr;       // "Albedo": half4 mean albedo, mean coverage
  float* noiseLevel = nullptr;      // "Noise Level": variance of the mean luminance
  float* sumA = nullptr;            // scratch A, float4: sum of radiance r, g, b, sum of coverage
  float* sumB = nullptr;            // scratch B, float4: sum of luminance^2, sum of albedo r, g, b
  uint32_t* sampleCount = nullptr;  // counter A: samples since the restart
  uint32_t* passStamp = nullptr;    // counter B: stamp of the last pass that traced the pixel
  float* depth = nullptr;           // float buffer: the first-sample depth at full precision
  float* velocity = nullptr;        // "Velocity": float2 first-sample screen motion (the caller's)
  int32_t* svgfId = nullptr;        // "SVGF ID": first-sample instance id, -1 on the background
  float* additional = nullptr;      // "Additional": float4 mean emission seen, mean coverage
  bool additionalCoverage = true;   // false: "Additional" w stays 0 (no reader wants it)
  // Render elements, float3 sums over the samples since the restart (the
  // reader divides by the sample count): the parts of the radiance (PathSample).
  float* lighting = nullptr;       // "Lighting"
  float* gi = nullptr;             // "GI"
  float* reflection = nullptr;     // "Reflection"
  float* specular = nullptr;       // "Specular"
  float* refraction = nullptr;     // "Refraction"
  float* atmosphere = nullptr;     // "Atmosphere": the simple fog's own light
  float* diffuseFilter = nullptr;  // "Diffuse Filter": diffuse albedo of the first hit
  float* objectMask = nullptr;     // "Object Mask": id colour of the first hit's object (0 on a miss)
  float* materialMask = nullptr;   // "Material Mask": the same of its face material id
  // Multimattes: per pixel one count byte and per multimatte four channel
  // bytes, each the number of the counted samples whose first hit the
  // channel matched (at most 255 samples are counted).
  uint8_t* multimatteCount = nullptr;
  uint8_t* multimattes[16] = {};
  uint32_t multimatteBufferCount = 0;
};

// The accumulated beauty holds the whole radiance, albedo and emission
// included: nothing has to re-modulate it.
inline constexpr bool kBeautyWithoutAlbedoAndEmission = false;

// What the ray generation knows of a sample's first hit from the instance data.
struct PathHitIds {
  int32_t objectId = 0;  // the instance's object id
  // Bit 4 m + c: channel c (red, green, blue, alpha) of multimatte m matched.
  uint64_t multimatteBits = 0;
};

// The colour an id shows in the mask elements: three bytes of its hash.
PtVec3 idMaskColour(int32_t id);

// The first-sample screen motion of a pixel, in render pixels since the
// previous frame; the ray generation computes it from the camera records.
struct PathMotion {
  float x = 0.0f, y = 0.0f;
};

// The variance of a pixel's mean luminance after n samples, from that mean
// and the sum of the squared luminances: what "Noise Level" holds; 0 below
// two samples.
float varianceOfMeanLuminance(uint32_t n, float meanLuminance, float sumLuminanceSquared);

// Adds one sample to pixel p; `restart` (sample index 0) forgets what the
// pixel held. Returns the pixel's new sample count.
uint32_t accumulatePathSample(const PathOutputs& out, uint32_t p, const PathSample& s, bool restart,
                              PathMotion motion = {}, const PathHitIds& ids = {});

// A navigation preview traces one path per block of side x side pixels at
// the block's top-left pixel p = (x0, y0): this copies what the first sample
// left there (the beauty, the guides, the count) over the block's other
// pixels inside width x height. The sums and render elements stay: the
// whole first sample that follows the preview writes every pixel afresh.
void fillPathBlock(const PathOutputs& out, uint32_t x0, uint32_t y0, uint32_t side, uint32_t width,
                   uint32_t height);

// Writes pixel p's beauty again from its sums, as its last sample left it.
// The firefly filter rewrites the beauty in place, so a pixel a pass skips
// because the pass's sample is already in its sums (the part a stopped pass
// traced) would otherwise go into the filter filtered once already, beside
// neighbours of another sample.
void restorePathBeauty(const PathOutputs& out, uint32_t p);

}  // namespace zvdx::kernels
