#pragma once
// The manipulation gizmos' scene-side state as the selection operations use
// it: highlight of selected objects, the hovered object, the refresh flag
// and the output size. Drawing comes with the viewport overlays.
#include <cstdint>

#include "zvdx/movable_object.h"

namespace zvdx {

class Scene;

class SceneGizmos {
 public:
  enum HighlightMode : int { kHighlightSet = 1, kHighlightClear = 2 };
  static constexpr uint32_t kHighlightBit = 0x80;

  explicit SceneGizmos(Scene* owner) : scene(owner) {}

  // Mode 1 sets, 2 clears the highlight bit of the object's instance; lights
  // also join or leave the raster-gizmo selection.
  void setObjectHighlight(MovableUID id, int mode);
  // Recomputes the gizmo placement from the scene's selection.
  void updateFromSelection();
  void setResolution(int width, int height, float outputToRenderRatio);

  Scene* scene;
  MovableUID hoveredObject = kInvalidMovableUID;
  bool refresh = false;
  bool changed = false;
  int32_t selectionUpdates = 0;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  float outputToRenderRatio = 1.0f;
  int32_t screenRects[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
};

}  // namespace zvdx
