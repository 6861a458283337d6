#pragma once
// The output pass (docs/kernels.md, "Output pass"): a pixel kernel over the
// full-screen quad at the target's size that shows the final image with the
// overlay, the raster gizmos and the composition guides blended over it,
// and the raster border, active-pixel and transparency displays.
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

inline constexpr auto kPostOutputBlob = d3d12::engine::kernelBlob(d3d12::engine::KernelKind::Pixel, "postOutput");

// Shader registers of the output pass (space 0).
enum OutputSlot : int {
  kOutputImage = 0,         // tex
  kOutputOverlay = 1,       // texOverlay
  kOutputNoiseLevel = 2,    // texNoiseLevel
  kOutputRasterGizmos = 3,  // texRasterGizmos
  kOutputCheckerRgb = 4,    // texCheckeredRgba
  kOutputSvgfId = 5,        // texSvgfID
  kOutputSlotCount = 6,
};

// The raster border's colour.
inline constexpr float kRasterBorderColour[3] = {1.0f, 0.6f, 0.0f};

void registerOutputKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
