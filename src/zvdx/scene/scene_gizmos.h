#pragma once
// The manipulation gizmos' scene-side state as the selection operations use
// it: highlight of selected objects, the hovered object, the refresh flag
// and the output size. Drawing comes with the viewport overlays.
#include <cstdint>

#include "utils/hash_set.h"
#include "zvdx/options/movable_object.h"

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

  // The gizmo's settings as a new scene starts them.
  struct Record {
    int32_t mode = 0;
    int32_t handle = -1;
    uint8_t flags[3] = {0, 1, 1};
    uint8_t visible = 1;
    float color[4] = {0, 1, 1, 0.25f};
    float highlightColor[4] = {0, 1, 0, 0.25f};
    float extra[8] = {};
  };
  // For a new main scene: default record, nothing selected, hovered or active.
  void reset() {
    record = Record();
    selectedIds.clear();
    hoveredId = -1;
    activeId = -1;
    objectId = kInvalidMovableUID;
  }
  Record record;
  ZUtils::HashSet<MovableUID> selectedIds;
  int32_t hoveredId = -1;
  int32_t activeId = -1;
  MovableUID objectId = kInvalidMovableUID;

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
