// Placement on the surface under the cursor. The surface pick is not built
// yet: it finds no surface.
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"

namespace zvdx {

bool SceneGizmos::pickSurface(int32_t, int32_t, ZUtils::Matrix&, ZUtils::Vector& point) {
  point = ZUtils::Vector();
  return false;
}

void SceneGizmos::placeAtCursor(int32_t x, int32_t y, ZUtils::Matrix& orientation) {
  ZUtils::Vector point;
  if (pickSurface(x, y, orientation, point)) position = point;
}

bool SceneGizmos::updatePlacementPreview(int32_t, int32_t, ZUtils::Transform&) { return placementPreview; }

void SceneGizmos::placePivots(const ZUtils::Vector& v) {
  const MovableUID reference = getReferenceObject();
  const ZUtils::Vector* pivot = scene->objects.getPivot(reference);
  if (!pivot) return;
  ZUtils::Table<MovableUID, 100> one;
  one.append(reference);
  scene->setPivots(&one, *pivot + v, CoordinateSpace::kWorld);
}

}  // namespace zvdx
