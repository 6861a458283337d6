// Hover highlighting, click and rectangle selection: the candidate set under
// the pick rectangle, previewed by highlighting as the pending operation
// would leave it, and committed to the scene's selections on release.
#include <algorithm>

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx {

namespace {

// Below this many pixels a rectangle is read whole.
constexpr int64_t kStripReadPixels = 40000;

bool hasRect(const PixelRect& r) { return r.x0 >= 0 && r.x1 >= 0 && r.y0 >= 0 && r.y1 >= 0; }

// An edge of `c` on the opposite edge of `p`, both more than 2 pixels across:
// the rectangle was dragged back across the press pixel.
bool flipped(const PixelRect& p, const PixelRect& c) {
  const bool wide = p.x1 - p.x0 + 1 > 2 && c.x1 - c.x0 + 1 > 2;
  const bool high = p.y1 - p.y0 + 1 > 2 && c.y1 - c.y0 + 1 > 2;
  return (wide && (p.x0 == c.x1 || p.x1 == c.x0)) || (high && (p.y0 == c.y1 || p.y1 == c.y0));
}

}  // namespace

void SceneGizmos::scanIds(int32_t x0, int32_t x1, int32_t y0, int32_t y1, Selection& into, bool trace) {
  if (x0 > x1 || y0 > y1) return;
  const int32_t pitch = outputWidth;
  if (trace) {
    scene->traceObjectIdsWithGizmos(pixelIds.items, x0, x1, y0, y1, pitch);
    tracedPixels += int64_t(x1 - x0 + 1) * int64_t(y1 - y0 + 1);
  }
  // Runs of one id are entered once.
  MovableUID last = kInvalidMovableUID;
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      const MovableUID id = pixelIds[int64_t(y) * pitch + x];
      if (id == kInvalidMovableUID || id == last) continue;
      into.add(id);
      last = id;
    }
  }
}

bool SceneGizmos::readRectIds(Selection& added, Selection& removed) {
  added.clear();
  removed.clear();
  const PixelRect& p = prevPickRect;
  const PixelRect& c = pickRect;
  if (!hasRect(c) || outputWidth <= 0 || outputHeight <= 0) return true;
  if (pixelIds.count != int64_t(outputWidth) * outputHeight) {
    pixelIds.setCount(int64_t(outputWidth) * outputHeight);
    for (int32_t& id : pixelIds) id = -1;
  }
  if (!hasRect(p) || flipped(p, c) || c.pixelCount() < kStripReadPixels) {
    scanIds(c.x0, c.x1, c.y0, c.y1, added, true);
    return true;
  }

  // Columns that joined or left, over the current rows.
  if (p.x1 == c.x1 && p.x0 != c.x0) {
    if (c.x0 < p.x0)
      scanIds(c.x0, p.x0 - 1, c.y0, c.y1, added, true);
    else
      scanIds(p.x0, c.x0 - 1, c.y0, c.y1, removed, true);
  } else if (c.x1 > p.x1) {
    scanIds(p.x1 + 1, c.x1, c.y0, c.y1, added, true);
  } else if (c.x1 < p.x1) {
    scanIds(c.x1 + 1, p.x1, c.y0, c.y1, removed, true);
  }
  // Rows that joined or left, over the previous columns.
  if (p.y1 == c.y1 && p.y0 != c.y0) {
    if (c.y0 < p.y0)
      scanIds(p.x0, p.x1, c.y0, p.y0 - 1, added, true);
    else
      scanIds(p.x0, p.x1, p.y0, c.y0 - 1, removed, true);
  } else if (c.y1 > p.y1) {
    scanIds(p.x0, p.x1, p.y1 + 1, c.y1, added, true);
  } else if (c.y1 < p.y1) {
    scanIds(p.x0, p.x1, c.y1 + 1, p.y1, removed, true);
  }

  // An object still partly inside stays: the overlap was read before.
  if (!removed.empty()) {
    Selection inside(scene);
    scanIds(std::max(p.x0, c.x0), std::min(p.x1, c.x1), std::max(p.y0, c.y0), std::min(p.y1, c.y1), inside,
            false);
    ZUtils::Table<MovableUID, 100> ids;
    inside.getIds(ids);
    for (MovableUID id : ids) removed.remove(id);
  }
  return false;
}

void SceneGizmos::updateCandidates(bool reset, SelectionOp op) {
  Selection added(scene), removed(scene);
  const bool full = reset ? true : readRectIds(added, removed);
  const Selection& selected = scene->selection;
  bool record = false;
  if (full && Selection::differs(added, candidates)) {
    // Undo the preview of the old candidates.
    ZUtils::Table<MovableUID, 100> old;
    candidates.getIds(old);
    for (MovableUID id : old) {
      if (!selected.contains(id))
        setHighlight(id, kHighlightClear);
      else if (op == kSelectToggle || op == kSelectRemove)
        setHighlight(id, kHighlightSet);
    }
    candidates.clear();
    changed = true;
    record = true;
  }
  if (!added.empty() || !removed.empty()) {
    ZUtils::Table<MovableUID, 100> in, out;
    added.getIds(in);
    removed.getIds(out);
    for (MovableUID id : in) {
      if (id == kInvalidMovableUID) continue;
      switch (op) {
        case kSelectReplace:
        case kSelectAdd:
          setHighlight(id, kHighlightSet);
          break;
        case kSelectToggle:
          setHighlight(id, selected.contains(id) ? kHighlightClear : kHighlightSet);
          break;
        case kSelectRemove:
          setHighlight(id, kHighlightClear);
          break;
        default:
          continue;
      }
      candidates.add(id);
    }
    for (MovableUID id : out) {
      if (id == kInvalidMovableUID) continue;
      switch (op) {
        case kSelectReplace:
        case kSelectAdd:
          if (!selected.contains(id)) setHighlight(id, kHighlightClear);
          break;
        case kSelectToggle:
          setHighlight(id, selected.contains(id) ? kHighlightSet : kHighlightClear);
          break;
        case kSelectRemove:
          if (selected.contains(id)) setHighlight(id, kHighlightSet);
          break;
        default:
          continue;
      }
      candidates.remove(id);
    }

    // A click on a member of a multi-object selection can move a local gizmo there.
    if (hasRect(pickRect) && pickRect.pixelCount() == 1 && candidates.primary != kInvalidMovableUID &&
        selected.contains(candidates.primary)) {
      const MovableUID before = clickedObject;
      clickedObject = candidates.primary;
      if (clickedObject != before && tool != 1 && selected.count() > 1 && settings.centreOnSelection &&
          space == CoordinateSpace::kLocal)
        updateFromSelection();
    }
    record = true;
  }
  // A hover that left every object still clears the hovered id of the record.
  if (record) {
    updateGpuData();
    changed = true;
  }
}

void SceneGizmos::refreshHighlights(bool all) {
  ZUtils::Table<MovableUID, 100> ids;
  scene->selection.getIds(ids);
  for (MovableUID id : ids)
    setHighlight(id, all || candidates.contains(id) ? kHighlightSet : kHighlightClear);
  changed = true;
}

void SceneGizmos::setHighlight(MovableUID id, int state) {
  const bool on = state == kHighlightSet;
  const int32_t instance = scene->objects.getInstanceId(id);
  if (instance != -1 && scene->tlas) scene->tlas->modifyInstanceFlags(instance, kHighlightBit, on ? 1 : 2);
  MovableObject* object = scene->objects.isLiveObject(id) ? scene->objects.getMovableObject(id) : nullptr;
  if (object && object->kind == kObjectLight && scene->rasterGizmos)
    scene->rasterGizmos->highlightLight(id, on);
}

void SceneGizmos::commitCandidates(SelectionOp op, IdTable& deselected, IdTable& selected) {
  TransformTree& tree = scene->objects;
  const bool flat = tree.isDetachedMode();
  bool changedSelection = false;
  IdTable previousUser;
  if (op == kSelectReplace && Selection::differs(candidates, scene->selection) && !flat) {
    tree.selection.getIds(previousUser);
    tree.selection.clear();
    refreshHighlights(false);
    changedSelection = true;
  }
  changedSelection |= scene->applySelection(candidates, op, &deselected, &selected);
  for (MovableUID id : previousUser)
    if (std::find(deselected.begin(), deselected.end(), id) == deselected.end()) deselected.append(id);
  if (!changedSelection) return;
  if (!flat) {
    for (MovableUID id : deselected) tree.selection.remove(id);
    for (MovableUID id : selected) tree.selection.add(id);
  }
  clickedObject = scene->selection.primary;
  candidates.clear();
  updateFromSelection();
}

}  // namespace zvdx
