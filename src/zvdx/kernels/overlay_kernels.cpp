/*
 * Draws the grid in one flat colour. Each kernel pairs a setup function, which decodes the
 * bindings into a state struct, with a shading function that reads that struct back, so both must
 * use the same type as the sizeof in the kernel's entry.
 */
#include "zvdx/kernels/overlay_kernels.h"

#include <cstdint>

#include "platform/d3d12/engine/resource_view.h"

namespace zvdx::kernels {

namespace {

using namespace d3d12::engine;

struct GridVertexState {
  float flip[2];
};

void gridVertexSetup(const BindingContext& bindings, void* state) {
  const ConstantData rc = bindings.constants(0, 0);
  auto& s = *static_cast<GridVertexState*>(state);
  // Only the sign counts: -1 gives -1, while 0, 1 or 5 give 1, so a zero constant cannot flatten
  // the grid.
  for (uint32_t i = 0; i < 2; ++i) s.flip[i] = float(rc.load<int32_t>(4 * i)) < 0.0f ? -1.0f : 1.0f;
}

void gridVertex(const VertexInput& in, const KernelContext& context, VertexOutput& out) {
  const auto& s = context.stateAs<GridVertexState>();
  const Float4& p = in.attributes[0];
  // The input w is dropped; with w at 1 the perspective divide changes nothing.
  out.position = {p.x * s.flip[0], p.y * s.flip[1], p.z, 1.0f};
}

struct GridPixelState {
  Float4 colour;
};

void gridPixelSetup(const BindingContext& bindings, void* state) {
  const ConstantData cb = bindings.constants(0, 1);
  static_cast<GridPixelState*>(state)->colour = {cb.load<float>(0), cb.load<float>(4), cb.load<float>(8), 1.0f};
}

bool gridPixel(const PixelInput&, const KernelContext& context, PixelOutput& out) {
  out.color[0] = context.stateAs<GridPixelState>().colour;
  return true;
}

// The names repeat the strings in the header's blobs; change both together.
const VertexKernel kGridVertex{"gridOverlayVertex", 0, 0, sizeof(GridVertexState), &gridVertexSetup, &gridVertex};
const PixelKernel kGridPixel{"gridOverlayPixel", sizeof(GridPixelState), &gridPixelSetup, &gridPixel};

}  // namespace

void registerOverlayKernels(d3d12::engine::KernelRegistry& registry) {
  registry.add(kGridVertex);
  registry.add(kGridPixel);
}

}  // namespace zvdx::kernels
