/*
 * Two kernels that carry images between per-pixel buffers and textures around DLSS: a pixel kernel
 * unpacks five buffers into six render targets, and a compute kernel copies a texture of 8-byte
 * texels into a buffer, row by row. The setup of each stores its views and the image size in a
 * state struct, which the per-pixel or per-group function reads back through the context. Both
 * address buffers as y * width + x with the width from the constants, so that width has to be the
 * one the buffers were laid out with.
 */
#include "zvdx/kernels/post_kernels.h"

#include <array>
#include <cstring>

#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/resource_view.h"
#include "zvdx/kernels/composite_kernels.h"
#include "zvdx/kernels/exposure_kernels.h"

namespace zvdx::kernels {

namespace {

using namespace d3d12::engine;

Float4 loadHalf4(const ResourceView& view, uint64_t index) {
  const auto h = loadStructured<std::array<uint16_t, 4>>(view, index);
  return {halfToFloat(h[0]), halfToFloat(h[1]), halfToFloat(h[2]), halfToFloat(h[3])};
}

// Positions are pixel centres, so the cast drops the half: (10.5, 2.5) at width 100 gives 210.
uint32_t pixelIndex(const PixelInput& in, uint32_t width) {
  return uint32_t(in.position.y) * width + uint32_t(in.position.x);
}

struct PrepareState {
  ResourceView color, normalDepth, velocity, albedo, material;
  uint32_t width, height;
};

void prepareSetup(const BindingContext& bindings, void* state) {
  auto& s = *static_cast<PrepareState*>(state);
  s.color = bindings.shaderResource(0, 0);
  s.normalDepth = bindings.shaderResource(1, 0);
  s.velocity = bindings.shaderResource(2, 0);
  s.albedo = bindings.shaderResource(3, 0);
  s.material = bindings.shaderResource(4, 0);
  const ConstantData rc = bindings.constants(0, 0);
  s.width = rc.load<uint32_t>(0);
  s.height = rc.load<uint32_t>(4);
}

bool preparePixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<PrepareState>();
  // Must come before the index is formed: an x at or past the width would silently read from the
  // next row.
  if (uint32_t(in.position.x) >= s.width || uint32_t(in.position.y) >= s.height) return false;
  const uint32_t p = pixelIndex(in, s.width);
  const Float4 nd = loadHalf4(s.normalDepth, p);
  const auto v = loadStructured<std::array<float, 2>>(s.velocity, p);
  const Float4 albedo = loadHalf4(s.albedo, p);
  const auto m = loadStructured<std::array<float, 3>>(s.material, p);  // roughness, metalness, F0
  const float metal = m[1] < 0.0f ? 0.0f : (m[1] > 1.0f ? 1.0f : m[1]);
  out.color[0] = loadHalf4(s.color, p);
  // DLSS wants the offset back to where the pixel was in the previous frame.
  out.color[1] = {-v[0], -v[1], 0.0f, 0.0f};
  // A depth of zero or less marks a pixel without a surface; passed on as it is, it would count as
  // nearest instead of farthest.
  out.color[2] = {nd.w > 0.0f ? nd.w : kDlssFarDepth, 0.0f, 0.0f, 0.0f};
  Float4 diffuse{}, specular{};
  // Metalness moves albedo from diffuse to specular: with albedo 0.8, F0 0.04 and metalness 0.25,
  // diffuse is 0.6 and specular 0.03 + 0.2 = 0.23.
  for (int i = 0; i < 3; ++i) {
    diffuse[i] = albedo[i] * (1.0f - metal);
    specular[i] = m[2] * (1.0f - metal) + albedo[i] * metal;
  }
  diffuse.w = specular.w = 1.0f;
  out.color[3] = diffuse;
  out.color[4] = specular;
  out.color[5] = {nd.x, nd.y, nd.z, m[0]};
  return true;
}

struct CopyState {
  ResourceView input, output;
  uint32_t width, height;
};

void copySetup(const BindingContext& bindings, void* state) {
  auto& s = *static_cast<CopyState*>(state);
  s.input = bindings.shaderResource(0, 0);
  s.output = bindings.unorderedAccess(0, 0);
  const ConstantData rc = bindings.constants(0, 0);
  s.width = rc.load<uint32_t>(0);
  s.height = rc.load<uint32_t>(4);
}

// Rows of a group are contiguous in both resources: one copy per row.
void copyGroup(const ComputeGroup& g, const KernelContext& context) {
  const auto& s = context.stateAs<CopyState>();
  const uint32_t x0 = g.groupId.x * g.groupSize.x;
  if (x0 >= s.width) return;
  // The last group of a row may overhang the image: at width 100 with groups of 8, group 12 starts
  // at 96 and copies 4 texels.
  const uint32_t count = s.width - x0 < g.groupSize.x ? s.width - x0 : g.groupSize.x;
  for (uint32_t j = 0; j < g.groupSize.y; ++j) {
    const uint32_t y = g.groupId.y * g.groupSize.y + j;
    if (y >= s.height) return;
    const std::byte* texels = texelAddress(s.input, x0, y, 0, 0);
    const std::byte* lastTexel = texelAddress(s.input, x0 + count - 1, y, 0, 0);
    std::byte* elements = bufferElement(s.output, uint64_t(y) * s.width + x0);
    // Both ends of the row are looked up in both resources, so a row that fits only partly is
    // skipped whole instead of being copied past the end.
    std::byte* lastElement = bufferElement(s.output, uint64_t(y) * s.width + x0 + count - 1);
    // The bits as they are: a float round trip would flush subnormal halves.
    if (texels && lastTexel && elements && lastElement) std::memcpy(elements, texels, size_t(count) * 8);
  }
}

const PixelKernel kPrepare{"postDlssPrepare", sizeof(PrepareState), &prepareSetup, &preparePixel};
const ComputeKernel kCopy{"postDlssOutputCopy",
                          {kPostDlssOutputCopyGroupSize, kPostDlssOutputCopyGroupSize, 1},
                          sizeof(CopyState),
                          &copySetup,
                          &copyGroup};

}  // namespace

void registerPostKernels(d3d12::engine::KernelRegistry& registry) {
  registerCompositeKernels(registry);
  registerExposureKernels(registry);
  registry.add(kPrepare);
  registry.add(kCopy);
}

}  // namespace zvdx::kernels
