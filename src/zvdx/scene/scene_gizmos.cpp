#include "zvdx/scene/scene_gizmos.h"

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx {

void SceneGizmos::setObjectHighlight(MovableUID id, int mode) {
  const bool on = mode == kHighlightSet;
  const int32_t instance = scene->objects.getInstanceId(id);
  if (instance != -1 && scene->tlas) scene->tlas->modifyInstanceFlags(instance, kHighlightBit, on ? 1 : 2);
  MovableObject* object = scene->objects.getMovableObject(id);
  if (object && object->type == kObjectLight) scene->rasterGizmos->highlightLight(id, on);
}

void SceneGizmos::updateFromSelection() {
  ++selectionUpdates;
  changed = true;
}

void SceneGizmos::setResolution(int width, int height, float ratio) {
  outputWidth = width;
  outputHeight = height;
  outputToRenderRatio = ratio;
  for (auto& rect : screenRects)
    for (int& v : rect) v = -1;
}

}  // namespace zvdx
