#pragma once
// "Gizmo Globals": the 80-byte record the selection display reads (b46),
// written by the scene gizmos into "Gizmo Globals CPU" and copied to
// "Gizmo Globals GPU".
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct GizmoGlobalsRecord {
  // Bits of highlightMode.
  static constexpr uint32_t kOutlining = 1, kInnerContours = 2, kHighlighting = 4, kShadowing = 8,
                            kHoverOnlyTool = 16;

  uint32_t highlightMode;  // 0 while the display is hidden
  int32_t hoveredID;       // TLAS instance id, -1 none
  int32_t selectX0;        // pick rectangle in pick-grid pixels; all four -1 without one
  int32_t selectX1;
  int32_t selectY0;
  int32_t selectY1;
  uint32_t padding[2];
  float palette[3][4];  // hover and pending colour, selection colour, rectangle (1, 1, 1, 0.5)
};

static_assert(sizeof(GizmoGlobalsRecord) == 80);
static_assert(offsetof(GizmoGlobalsRecord, hoveredID) == 4);
static_assert(offsetof(GizmoGlobalsRecord, selectY1) == 20);
static_assert(offsetof(GizmoGlobalsRecord, palette) == 32);

}  // namespace zvdx
