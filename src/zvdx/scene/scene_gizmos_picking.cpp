// Hover highlighting and the selection's highlight state. The candidate
// search over the pick rectangle is not built yet: it finds nothing.
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx {

bool SceneGizmos::readRectIds(Selection& added, Selection& removed) {
  added.clear();
  removed.clear();
  return true;
}

void SceneGizmos::updateCandidates(bool reset, SelectionOp) {
  if (reset) refreshHighlights(true);
  candidates.clear();
  updateGpuData();
  changed = true;
}

void SceneGizmos::refreshHighlights(bool all) {
  ZUtils::Table<MovableUID, 100> ids;
  scene->selection.getIds(ids);
  for (MovableUID id : ids) setHighlight(id, all || candidates.contains(id) ? kHighlightSet : kHighlightClear);
  changed = true;
}

void SceneGizmos::setHighlight(MovableUID id, int state) {
  const bool on = state == kHighlightSet;
  const int32_t instance = scene->objects.getInstanceId(id);
  if (instance != -1 && scene->tlas) scene->tlas->modifyInstanceFlags(instance, kHighlightBit, on ? 1 : 2);
  MovableObject* object = scene->objects.getMovableObject(id);
  if (object && object->type == kObjectLight && scene->rasterGizmos) scene->rasterGizmos->highlightLight(id, on);
}

void SceneGizmos::commitCandidates(SelectionOp, IdTable& deselected, IdTable& selected) {
  deselected.setCount(0);
  selected.setCount(0);
}

}  // namespace zvdx
