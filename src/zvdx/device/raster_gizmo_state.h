#pragma once
// The gizmo display block: filled by the scene gizmos and the core, copied
// whole into the raster gizmo renderer and its value labels before each
// overlay draw. It sits below both the scene and the overlay layer.
#include <cstdint>

#include "utils/core/vector.h"

namespace zvdx {

// What the value label shows while a part is dragged. The scene gizmos do not
// fill these; left at zero the label shows zero differences.
struct GizmoLabelValues {
  ZUtils::Vector moveValue;
  ZUtils::Vector rotationValue;
  ZUtils::Vector scaleValue;
  ZUtils::Vector pivotValue;
  uint8_t showDifferences = 0;        // the lines show differences for move and rotate
  uint8_t showDifferencesAlways = 0;  // the lines show differences for every tool
  float unitFactor = 0.0f;            // metres per scene unit
};

struct RasterGizmoState {
  int32_t currentGizmoTool = 0;  // 2 move, 3 rotate, 4 scale, 5 pivot; others draw no manipulation gizmo
  int32_t idOfHighlightedPart = 0;
  uint8_t visible = 0;
  uint8_t partInDrag = 0;  // also turns the value label on
  uint8_t rotationColorByClockDirection = 1;
  float rotationStartAngle = 0.0f;  // radians
  float rotationAngle = 0.0f;
  ZUtils::Vector position;  // gizmo origin, world space
  ZUtils::Vector axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  float orthoWidth = 0.0f;  // 0 for perspective views
  float lastMouseX = 0.0f;  // viewport pixels
  float lastMouseY = 0.0f;
  GizmoLabelValues labelValues;
  int32_t markerKind = 0;  // 0 none, 1 and 2 navigation pivot, 3 placement preview
  ZUtils::Vector markerPosition;
  ZUtils::Vector markerAxes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

}  // namespace zvdx
