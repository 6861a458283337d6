#pragma once
// ClearRenderTargetView and ClearDepthStencilView on a target surface.
#include <cstdint>

#include "platform/d3d12/engine/executor.h"
#include "platform/d3d12/engine/render_state.h"

namespace d3d12::engine {

// Fills the rectangles (all the surface when rectCount is 0), each clipped
// to the surface, with the colour in the surface's format. Integer formats
// take the colour's values converted to integers (-1.0 clears an R32_SINT
// target to -1). False when the format has no codec or is a depth format.
bool clearRenderTarget(const Executor& executor, const TargetSurface& target, const Float4& color,
                       const ScissorRect* rects = nullptr, uint32_t rectCount = 0);

// Clears depth, stencil or both, leaving the other part of a combined texel
// as it was. The depth is clamped to [0, 1]. False when the surface is not
// a depth format.
bool clearDepthStencil(const Executor& executor, const TargetSurface& target, bool clearDepth, float depth,
                       bool clearStencil, uint8_t stencil, const ScissorRect* rects = nullptr,
                       uint32_t rectCount = 0);

}  // namespace d3d12::engine
