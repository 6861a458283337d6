#pragma once
// The gizmo view settings the core hands to the scene's gizmos every frame:
// the active tool, snapping and how the selection is drawn.
#include <cstddef>
#include <cstdint>

namespace zvdx {

struct GizmoViewSettings {
  int32_t currentTool = 0;  // 8 and above are stored as 0
  int32_t reserved4 = -1;
  uint8_t useLocalSpace = 0;
  uint8_t selectionOutlining = 1;
  uint8_t selectionInnerContours = 1;
  uint8_t selectionHighlighting = 0;
  uint8_t selectionShadowing = 1;
  uint8_t selectionHighlightMoves = 0;
  uint8_t reserved14 = 0;
  uint8_t snapVertexEnabled = 0;
  uint8_t snapTranslationEnabled = 0;
  uint8_t snapRotationEnabled = 0;
  uint8_t snapScaleEnabled = 0;
  float snapTranslationValue = 0.0f;
  float snapRotationValue = 0.0f;
  float snapScaleValue = 0.0f;
  float selectionHighlightColor[3] = {0.0f, 1.0f, 1.0f};
  float selectionHighlightOpacity = 0.25f;
  float selectionColor[3] = {0.0f, 1.0f, 0.0f};
  float selectionOpacity = 0.25f;
  float reserved[3] = {0.0f, 0.0f, 0.0f};
};

static_assert(offsetof(GizmoViewSettings, useLocalSpace) == 8);
static_assert(offsetof(GizmoViewSettings, snapVertexEnabled) == 15);
static_assert(offsetof(GizmoViewSettings, snapTranslationValue) == 20);
static_assert(offsetof(GizmoViewSettings, selectionHighlightColor) == 32);

}  // namespace zvdx
