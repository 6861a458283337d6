/*
 * Runs the overlay's vertex and pixel stages as plain functions and adds them to a kernel
 * registry. For each stage a setup function resolves the bindings into a small state struct, which
 * the kernel then reads through its context. The six varyings written by the vertex kernel are
 * what the pixel kernel reads, so the two must keep the same order.
 */
#include "app/presentation/tovira_gui_kernels.h"

#include <cstdint>

#include "platform/d3d12/engine/resource_view.h"
#include "platform/d3d12/engine/sampler_state.h"

namespace {

using namespace d3d12::engine;

struct GuiVertexState {
  float scale[2];
};

void guiVertexSetup(const BindingContext& bindings, void* state) {
  const ConstantData rc = bindings.constants(0, 0);
  auto& s = *static_cast<GuiVertexState*>(state);
  s.scale[0] = rc.load<float>(0);
  s.scale[1] = rc.load<float>(4);
}

// Varyings: uv (2), then the vertex colour (4).
void guiVertex(const VertexInput& in, const KernelContext& context, VertexOutput& out) {
  const auto& s = context.stateAs<GuiVertexState>();
  const Float4& p = in.attributes[0];
  // On an 800 × 600 display the scales are 2/800 and −2/600: pixel (0, 0) lands at (−1, 1), the
  // top left, and (400, 300) at (0, 0).
  out.position = {p.x * s.scale[0] - 1.0f, p.y * s.scale[1] + 1.0f, 0.0f, 1.0f};
  out.varyings[0] = in.attributes[1].x;
  out.varyings[1] = in.attributes[1].y;
  const Float4& c = in.attributes[2];
  out.varyings[2] = c.x;
  out.varyings[3] = c.y;
  out.varyings[4] = c.z;
  out.varyings[5] = c.w;
}

struct GuiPixelState {
  ResourceView font;
  SamplerState sampler;
};

void guiPixelSetup(const BindingContext& bindings, void* state) {
  auto& s = *static_cast<GuiPixelState*>(state);
  s.font = bindings.shaderResource(0, 0);
  s.sampler = bindings.sampler(0, 0);
}

bool guiPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<GuiPixelState>();
  const float* v = in.varyings;
  const float alpha = sampleLevel(s.font, s.sampler, v[0], v[1], 0.0f).x;
  out.color[0] = {v[2], v[3], v[4], v[5] * alpha};
  return true;
}

// The names must equal those in the header's kernel blobs; the 6 matches the varyings guiVertex
// writes.
const VertexKernel kGuiVertex{"toviraGuiVertex", 6, 0, sizeof(GuiVertexState), &guiVertexSetup, &guiVertex};
const PixelKernel kGuiPixel{"toviraGuiPixel", sizeof(GuiPixelState), &guiPixelSetup, &guiPixel};

}  // namespace

void registerToviraGuiKernels(KernelRegistry& registry) {
  registry.add(kGuiVertex);
  registry.add(kGuiPixel);
}
