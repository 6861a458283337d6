/*
 * Implements the drawing kernels and an image resampler as plain functions gathered into kernel
 * descriptions. Where a kernel needs bindings, its setup function copies them into a small state,
 * and the pixel or thread function works from that state and its own input. The two varyings
 * written by the vertex function are the texture coordinates the textured pixel function samples
 * with.
 */
#include "zvdx/kernels/raster_kernels.h"

#include "platform/d3d12/engine/resource_view.h"
#include "platform/d3d12/engine/sampler_state.h"

namespace zvdx::kernels {

namespace {

using namespace d3d12::engine;

void passVertex(const VertexInput& in, const KernelContext&, VertexOutput& out) {
  const Float4& p = in.attributes[0];
  // With w = 1 the perspective divide changes nothing, so input positions are already normalised
  // device coordinates.
  out.position = {p.x, p.y, p.z, 1.0f};
  out.varyings[0] = in.attributes[1].x;
  out.varyings[1] = in.attributes[1].y;
}

struct FillState {
  Float4 colour;
};

// Reads the colour from register 0 of space 1, unlike idSetup, whose root constants sit in space
// 0.
void fillSetup(const BindingContext& bindings, void* state) {
  const ConstantData cb = bindings.constants(0, 1);
  auto& s = *static_cast<FillState*>(state);
  s.colour = {cb.load<float>(0), cb.load<float>(4), cb.load<float>(8), cb.load<float>(12)};
}

bool fillPixel(const PixelInput&, const KernelContext& context, PixelOutput& out) {
  out.color[0] = context.stateAs<FillState>().colour;
  return true;
}

struct TexturedState {
  ResourceView texture;
  SamplerState sampler;
};

void texturedSetup(const BindingContext& bindings, void* state) {
  auto& s = *static_cast<TexturedState*>(state);
  s.texture = bindings.shaderResource(0, 0);
  s.sampler = bindings.sampler(0, 0);
}

bool texturedPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<TexturedState>();
  // The level is given explicitly, so no derivatives are needed and smaller mips are not used.
  out.color[0] = sampleLevel(s.texture, s.sampler, in.varyings[0], in.varyings[1], 0.0f);
  return true;
}

struct IdState {
  uint32_t values[3];
};

void idSetup(const BindingContext& bindings, void* state) {
  const ConstantData rc = bindings.constants(0, 0);
  auto& s = *static_cast<IdState*>(state);
  for (uint32_t i = 0; i < 3; ++i) s.values[i] = rc.load<uint32_t>(4 * i);
}

bool idPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<IdState>();
  // Root constants 7, 3, 0 in primitive 4 store (7, 3, 0, 4).
  out.setUint(0, s.values[0], s.values[1], s.values[2], in.primitiveId);
  return true;
}

struct ScaleState {
  ResourceView source;
  ResourceView destination;
  SamplerState sampler;
  uint32_t width, height;  // of the destination
  float invWidth, invHeight;
};

void scaleSetup(const BindingContext& bindings, void* state) {
  auto& s = *static_cast<ScaleState*>(state);
  s.source = bindings.shaderResource(0, 0);
  s.destination = bindings.unorderedAccess(0, 0);
  // An unbound s0 answers the default state: linear filtering, clamped.
  s.sampler = bindings.sampler(0, 0);
  const Uint3 size = textureSize(s.destination);
  s.width = size.x;
  s.height = size.y;
  // The inverses turn pixel centres into 0..1 coordinates with a multiplication per thread. An
  // empty destination gets 0 instead of a division by zero.
  s.invWidth = size.x ? 1.0f / float(size.x) : 0.0f;
  s.invHeight = size.y ? 1.0f / float(size.y) : 0.0f;
}

void scaleThread(const ComputeThread& t, const KernelContext& context) {
  const auto& s = context.stateAs<ScaleState>();
  const uint32_t x = t.dispatchThreadId.x, y = t.dispatchThreadId.y;
  // Whole groups can overhang the image: a width of 20 takes 3 groups of 8, and threads 20 to 23
  // must stop here.
  if (x >= s.width || y >= s.height) return;
  // Samples at the destination texel's centre: x = 1 of 4 gives 1.5 / 4 = 0.375, which in a source
  // 8 wide is 3.0, midway between the centres of texels 2 and 3.
  const Float4 v =
      sampleLevel(s.source, s.sampler, (float(x) + 0.5f) * s.invWidth, (float(y) + 0.5f) * s.invHeight, 0.0f);
  storeTexel(s.destination, x, y, 0, v);
}

// The name strings match those in the header's blobs, so a rename has to change both.
const VertexKernel kPassVertex{"rasterPassVertex", 2, 0, 0, nullptr, &passVertex};
const PixelKernel kFillPixel{"rasterFillPixel", sizeof(FillState), &fillSetup, &fillPixel};
const PixelKernel kTexturedPixel{"rasterTexturedPixel", sizeof(TexturedState), &texturedSetup,
                                 &texturedPixel};
const PixelKernel kIdPixel{"rasterIdPixel", sizeof(IdState), &idSetup, &idPixel};
const ComputeKernel kImageScale{"rasterImageScale",
                                {kRasterImageScaleGroupSize, kRasterImageScaleGroupSize, 1},
                                sizeof(ScaleState),
                                &scaleSetup,
                                &perThread<&scaleThread>};

}  // namespace

void registerRasterKernels(d3d12::engine::KernelRegistry& registry) {
  registry.add(kPassVertex);
  registry.add(kFillPixel);
  registry.add(kTexturedPixel);
  registry.add(kIdPixel);
  registry.add(kImageScale);
}

}  // namespace zvdx::kernels
