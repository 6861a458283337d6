#pragma once
// The two compute passes of a light upload (docs/kernels.md, "Light
// passes"): the triangle-light pass writes one HLSLTriangleLightData per
// emissive triangle of the mesh lights, and the light PDF pass one weight per
// light record and per emissive triangle into the light PDF texture.
#include <cstddef>
#include <cstdint>
#include <span>

#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/kernels/records/hlsl_triangle_light_data.h"

namespace d3d12::engine {
class KernelRegistry;
}

namespace zvdx::kernels {

inline constexpr char kTriangleLightKernelName[] = "zvdxTriangleLightPass";
inline constexpr char kLightPdfKernelName[] = "zvdxLightPdfPass";
inline constexpr uint32_t kLightPdfGroupSize = 64;  // texels per group

// The emitting area of a record's light as the sampler weighs it: rectangle
// 4 uSize vSize, sphere 4 pi uSize^2, mesh 0 (its triangles carry the
// weight), every other kind 1.
float lightRecordArea(const HLSLLightData& record);
// The mean of the record's radiance times its area; 0 for a negative or
// non-finite result.
float lightRecordWeight(const HLSLLightData& record);
// A triangle's weight: its `power`.
inline float triangleLightWeight(const HLSLTriangleLightData& t) { return t.power; }

// Texture side lengths and mip levels of the light PDF texture for n texels.
struct LightPdfSize {
  int32_t width = 1;
  int32_t height = 1;
  int32_t mipLevels = 1;
};
LightPdfSize lightPdfSize(int32_t texels);

std::span<const std::byte> triangleLightShader();
std::span<const std::byte> lightPdfShader();

void registerLightPassKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
