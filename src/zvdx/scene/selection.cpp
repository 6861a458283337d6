#include "zvdx/scene/selection.h"

#include <algorithm>

namespace zvdx {

void Selection::getIds(ZUtils::Table<MovableUID, 100>& out) const {
  out.setCount(0);
  for (auto it = ids.begin(); it != ids.end(); ++it) out.append(*it);
  std::sort(out.begin(), out.end());
}

void Selection::applyMode(const ZUtils::Table<MovableUID, 100>& changes, int mode,
                          ZUtils::Table<MovableUID, 100>* removed, ZUtils::Table<MovableUID, 100>* added) {
  auto drop = [&](MovableUID id) {
    if (remove(id) && removed) removed->append(id);
  };
  auto take = [&](MovableUID id) {
    const bool fresh = !contains(id);
    add(id);
    if (fresh && added) added->append(id);
  };
  if (mode == kClear || mode == kReplace) {
    ZUtils::Table<MovableUID, 100> current;
    getIds(current);
    for (MovableUID id : current)
      if (mode == kClear || std::find(changes.begin(), changes.end(), id) == changes.end()) drop(id);
    if (mode == kClear) return;
  }
  for (MovableUID id : changes) {
    if (mode == kRemove)
      drop(id);
    else if (mode == kToggle && contains(id))
      drop(id);
    else
      take(id);
  }
}

}  // namespace zvdx
