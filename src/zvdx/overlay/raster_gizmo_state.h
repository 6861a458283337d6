#pragma once
// The gizmo display block: what the scene's gizmos publish for drawing and
// the core copies whole into the raster gizmo renderer and its labels.
#include <cstdint>

#include "utils/matrix.h"
#include "utils/vector.h"

namespace zvdx {

struct RasterGizmoState {
  int32_t currentGizmoTool = 0;     // 2 move, 3 rotate, 4 scale, 5 pivot; others draw no manipulator
  int32_t idOfHighlightedPart = 0;  // handle under the cursor or being dragged
  uint8_t visible = 0;              // the manipulator may be shown
  uint8_t partInDrag = 0;           // also turns the value label on
  uint8_t rotationColorByClockDirection = 1;
  float rotationStartAngle = 0.0f;  // the arc of a rotation drag, radians
  float rotationAngle = 0.0f;
  ZUtils::Vector position;  // gizmo origin, world
  ZUtils::Matrix axes;      // gizmo frame, three axis columns
  float orthoWidth = 0.0f;  // 0 for perspective views
  float lastMouseX = 0.0f;  // viewport pixels
  float lastMouseY = 0.0f;

  // What the value label shows: three values per tool, the two ways of
  // showing differences and the size of one scene unit.
  float moveValue[3] = {0.0f, 0.0f, 0.0f};
  float rotationValue[3] = {0.0f, 0.0f, 0.0f};  // degrees
  float scaleValue[3] = {1.0f, 1.0f, 1.0f};
  float pivotValue[3] = {0.0f, 0.0f, 0.0f};
  uint8_t showDifferences = 0;        // lines show differences for move and rotate
  uint8_t showDifferencesAlways = 0;  // lines show differences for every tool
  float unitFactor = 0.01f;           // metres per scene unit

  int32_t markerKind = 0;  // 0 none, 1 and 2 navigation pivot, 3 placement preview
  ZUtils::Vector markerPosition;
  ZUtils::Matrix markerAxes;
};

}  // namespace zvdx
