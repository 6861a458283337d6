#pragma once
// Kernels of the raster gizmo passes on the software rasteriser (the model
// is written down in docs/kernels.md). Every vertex kernel projects through
// the 256-byte camera record at b0 space 1 with the camera rays' own model
// (PathCamera), and sizes what it draws in view pixels: the gizmo's unit
// length is kGizmoUnitPixels wide, a light symbol's local unit one pixel.
#include <cstdint>

#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"

namespace zvdx::kernels {

using d3d12::engine::kernelBlob;
using d3d12::engine::KernelKind;

inline constexpr float kGizmoUnitPixels = 70.0f;

// Light symbols: root constants displayWidth, rasterGizmoObjIdx,
// instanceFlags, orthoScale (float bits); t0 space 1 the 208-byte light
// records. Targets: overlay (colour by flags) and ids (the record's uid).
inline constexpr auto kLightGizmosVertexBlob = kernelBlob(KernelKind::Vertex, "lightGizmosVertex");
inline constexpr auto kLightGizmosPixelBlob = kernelBlob(KernelKind::Pixel, "lightGizmosPixel");
// Move, rotate and scale handles: root constants idOfHighlightedPart,
// displayWidth, partInDrag, currentGizmoTool, orthoScale, rotationStartAngle,
// rotationAngle (float bits), rotationColorByClockDirection; b1 space 1 the
// 64-byte gizmoTransformation. Targets: pre-FXAA colour and ids (~part id).
inline constexpr auto kManipulationGizmosVertexBlob =
    kernelBlob(KernelKind::Vertex, "manipulationGizmosVertex");
inline constexpr auto kManipulationGizmosPixelBlob = kernelBlob(KernelKind::Pixel, "manipulationGizmosPixel");
// Markers: root constants displayWidth, orthoScale; b1 space 1 as above.
inline constexpr auto kSpecialGizmosVertexBlob = kernelBlob(KernelKind::Vertex, "specialGizmosVertex");
inline constexpr auto kSpecialGizmosPixelBlob = kernelBlob(KernelKind::Pixel, "specialGizmosPixel");
// Label quads in normalised device coordinates; z holds the line (0 to 3)
// of a glyph, anything else marks the background frame. t0 the font atlas,
// s0 point sampling.
inline constexpr auto kTextRenderingVertexBlob = kernelBlob(KernelKind::Vertex, "textRenderingVertex");
inline constexpr auto kTextRenderingPixelBlob = kernelBlob(KernelKind::Pixel, "textRenderingPixel");
// FXAA 3.11 over t0 (RGBA8, the pre-FXAA target) with root constants
// texWidth, texHeight; discards where no gizmo is near.
inline constexpr auto kGizmoFxaaPixelBlob = kernelBlob(KernelKind::Pixel, "manipulationGizmosFxaaPixel");

// The colours the passes draw (RGB); exposed for the tests.
struct GizmoColors {
  static const float partColors[19][3];      // part ids 1 to 19
  static const float specialColors[6][3];    // special part ids 0 to 5
  static const float textColors[4][3];       // X, Y, Z and summary lines
  static const float innerMoveColors[6][3];  // part ids 24 to 29
  static const float highlighted[3];
  static const float dragged[3];
  static const float arcCounterClockwise[3];
  static const float arcClockwise[3];
  static const float arcUndirected[3];
  static const float light[3];          // flags 1
  static const float lightSelected[3];  // flags 2
  static const float lightForced[3];    // flags 4 (the forced trailing records)
  static const float labelBackground[4];
};

// The colour of a manipulation part as the pixel kernel chooses it; `angle`
// is the ring angle v (only read for ring parts while a rotation is dragged).
void manipulationPartColor(int32_t partId, int32_t highlightedPart, bool partInDrag, int32_t tool,
                           float rotationStart, float rotationAngle, bool colorByDirection, float angle,
                           float rgb[3]);
void lightGizmoColor(uint32_t flags, float rgb[3]);

void registerGizmoKernels(d3d12::engine::KernelRegistry& registry);

}  // namespace zvdx::kernels
