/*
 * Maintains sets of object ids with a primary id, computes their world bounds and applies changes
 * to the scene's selection. The table versions of add and remove work on the hash set directly,
 * while applyMode goes through the single-id versions in the header, which also maintain the
 * primary. Scene::applySelection first filters the candidate set, then applies one operation to
 * the scene's own selection and fills the optional tables. Loops that erase ids run over a table
 * copy from getIds, because erasing would disturb an iteration over the set itself.
 */
#include "zvdx/scene/selection.h"

#include <algorithm>
#include <utility>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

int Selection::add(const ZUtils::Table<MovableUID, 100>& table) {
  // Comparing counts leaves duplicates out: adding {5, 5, 7} to an empty set returns 2 and makes 7
  // the primary.
  const int before = count();
  for (MovableUID id : table) ids.insert(id);
  if (table.count > 0) primary = table[table.count - 1];
  return count() - before;
}

int Selection::remove(const ZUtils::Table<MovableUID, 100>& table) {
  const int before = count();
  // Here the primary is reset only if its id was really erased; the single-id version resets it on
  // a match alone.
  for (MovableUID id : table)
    if (ids.erase(id) && id == primary) primary = kInvalidMovableUID;
  return before - count();
}

void Selection::getIds(ZUtils::Table<MovableUID, 100>& out) const {
  out.setCount(0);
  // Raising the count and setting it back to zero serves the capacity, so that the appends below
  // find room.
  if (out.capacity < count()) {
    out.setCount(count(), true);
    out.setCount(0);
  }
  for (auto it = ids.begin(); it != ids.end(); ++it) out.append(*it);
}

bool Selection::differs(const Selection& a, const Selection& b) {
  // With equal counts the one-way test suffices: if each id of a is in b, b has no room for
  // another. The primary is not compared.
  if (a.count() != b.count()) return true;
  for (auto it = a.ids.begin(); it != a.ids.end(); ++it)
    if (!b.contains(*it)) return true;
  return false;
}

namespace {

// The box starts inverted, so the first point sets both min and max on each axis.
void mergePoint(SelectionBounds& box, const ZUtils::Vector& p) {
  for (int i = 0; i < 3; ++i) {
    box.min[i] = std::min(box.min[i], p[i]);
    box.max[i] = std::max(box.max[i], p[i]);
  }
}

}  // namespace

SelectionBounds Selection::getBounds() const {
  SelectionBounds box;
  // Without a scene, or with no member that has bounds, the inverted box is returned; callers can
  // tell it by min being above max.
  if (!scene) return box;
  for (auto it = ids.begin(); it != ids.end(); ++it) {
    const MovableUID id = *it;
    MovableObject* object = scene->objects.getMovableObject(id);
    // A light counts as a point, so a single selected light gives a box of zero size.
    if (object && object->kind == kObjectLight) {
      mergePoint(box, static_cast<LightEx*>(object)->transform.offset);
      continue;
    }
    const int32_t instance = scene->objects.getInstanceId(id);
    if (instance < 0 || !scene->tlas) continue;
    const TLASWrapper::InstanceRecord* record = scene->tlas->getInstance(instance);
    const BLASWrapper* blas = scene->tlas->getInstanceBLAS(instance);
    if (!record || !blas) continue;
    const BLASBox b = blas->computeBounds();
    if (b.isEmpty()) continue;
    // Each bit picks lo or hi for one axis: corner 5 (binary 101) is hi x, lo y, hi z. All eight
    // are needed because a rotation can make any of them the extreme one.
    for (int corner = 0; corner < 8; ++corner) {
      const ZUtils::Vector p(corner & 1 ? b.hi[0] : b.lo[0], corner & 2 ? b.hi[1] : b.lo[1],
                             corner & 4 ? b.hi[2] : b.lo[2]);
      mergePoint(box, record->transform * p);
    }
  }
  return box;
}

// The out tables are only appended to, so earlier contents stay in them.
void Selection::applyMode(const ZUtils::Table<MovableUID, 100>& changes, int mode,
                          ZUtils::Table<MovableUID, 100>* removed, ZUtils::Table<MovableUID, 100>* added) {
  auto drop = [&](MovableUID id) {
    if (remove(id) && removed) removed->append(id);
  };
  auto take = [&](MovableUID id) {
    // Asked before the add, after which the id would be present in any case. An id already present
    // still becomes the primary.
    const bool fresh = !contains(id);
    add(id);
    if (fresh && added) added->append(id);
  };
  if (mode == kClear || mode == kReplace) {
    ZUtils::Table<MovableUID, 100> current;
    getIds(current);
    // Replacing {1, 2} with {2, 3} drops 1 here and adds 3 below; 2 stays and is reported in
    // neither table.
    for (MovableUID id : current)
      if (mode == kClear || std::find(changes.begin(), changes.end(), id) == changes.end()) drop(id);
    if (mode == kClear) return;
  }
  // Changes apply one after the other, so an id listed twice in toggle mode is toggled twice.
  for (MovableUID id : changes) {
    if (mode == kRemove)
      drop(id);
    else if (mode == kToggle && contains(id))
      drop(id);
    else
      take(id);
  }
}

bool Scene::applySelection(Selection& candidate, SelectionOp op, ZUtils::Table<MovableUID, 100>* deselected,
                           ZUtils::Table<MovableUID, 100>* selected) {
  // Internal records never join a selection from the viewport.
  if (!objects.isDetachedMode()) {
    ZUtils::Table<MovableUID, 100> current;
    candidate.getIds(current);
    for (MovableUID id : current)
      if (objects.isLiveObject(id) && objects.isHiddenFromOutliner(id)) candidate.remove(id);
  }
  switch (op) {
    case kSelectReplace: {
      if (!Selection::differs(candidate, selection)) return false;
      // Both tables must be filled before the swap. An id in both sets appears in both tables, and
      // afterwards the candidate holds the former selection.
      if (deselected) selection.getIds(*deselected);
      if (selected) candidate.getIds(*selected);
      std::swap(selection.ids, candidate.ids);
      std::swap(selection.primary, candidate.primary);
      return true;
    }
    case kSelectToggle: {
      if (candidate.empty()) return false;
      if (deselected) deselected->setCount(0);
      if (selected) selected->setCount(0);
      ZUtils::Table<MovableUID, 100> ids;
      candidate.getIds(ids);
      for (MovableUID id : ids) {
        if (selection.contains(id)) {
          selection.remove(id);
          if (deselected) deselected->append(id);
        } else {
          selection.add(id);
          if (selected) selected->append(id);
        }
      }
      return true;
    }
    case kSelectAdd: {
      if (!Selection::differs(candidate, selection)) return false;
      ZUtils::Table<MovableUID, 100> ids;
      candidate.getIds(ids);
      if (selected) candidate.getIds(*selected);
      // Inserts into the set directly, so that the primary comes from the candidate and not from
      // whichever id is last in storage order.
      for (MovableUID id : ids) selection.ids.insert(id);
      if (!candidate.empty()) selection.primary = candidate.primary;
      return true;
    }
    case kSelectRemove: {
      ZUtils::Table<MovableUID, 100> ids;
      candidate.getIds(ids);
      // If no candidate id is selected, the call returns false before touching the selection or
      // the table.
      bool any = false;
      for (MovableUID id : ids) any = any || selection.contains(id);
      if (!any) return false;
      if (deselected) candidate.getIds(*deselected);
      selection.remove(ids);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace zvdx
