#pragma once
// The selection display of ray generation 0 ("sp_raygen_stages_updateOverlay"):
// outlines, inner contours, highlighting and shadowing of the highlighted
// instances (instance mask bit 0x80), the hovered instance and the pick
// rectangle, drawn into "Overlay" from the "Gizmo Globals" record. How the
// silhouettes are found: docs/kernels.md, "Selection display".
#include <cstdint>

#include "zvdx/kernels/records/gizmo_globals.h"

namespace d3d12::engine {
class BindingContext;
}
namespace d3d12::rt {
class ShaderContext;
}

namespace zvdx::kernels {

// The instance mask bit of highlighted instances.
inline constexpr uint32_t kHighlightMask = 0x80;

// Instance ids around one overlay pixel: the pixel, then its left, right,
// upper and lower neighbour (a neighbour outside the image repeats the
// pixel). `visible` is the nearest instance along the camera ray, `marked`
// the nearest highlighted one (hidden behind others or not), -1 for none.
struct SelectionNeighbourhood {
  int32_t visible[5];
  int32_t marked[5];
};

// The straight-alpha RGBA8 texel (red in the low byte) of overlay pixel
// (x, y), which is pick-grid pixel (x, y): the overlay has the output size.
uint32_t selectionDisplayTexel(const GizmoGlobalsRecord& g, const SelectionNeighbourhood& ids, int32_t x,
                               int32_t y);

// Whether the display needs the instance ids at all (otherwise only the
// rectangle is drawn).
bool selectionDisplayTraces(const GizmoGlobalsRecord& g);

inline constexpr uint32_t kSelectionDisplayStateSize = 512;
void setupSelectionDisplay(const d3d12::engine::BindingContext& b, void* memory);
void selectionDisplayRayGen(d3d12::rt::ShaderContext& c);

}  // namespace zvdx::kernels
