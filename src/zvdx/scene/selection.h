#pragma once
// A set of selected objects with a primary one.
#include <cstdint>

#include "utils/hash_set.h"
#include "utils/table.h"
#include "zvdx/options/movable_object.h"

namespace zvdx {

class Scene;

class Selection {
 public:
  // Modes of applyMode.
  enum Mode : int {
    kClear = 0,
    kReplace = 1,
    kToggle = 2,
    kAdd = 3,
    kRemove = 4,
  };

  explicit Selection(Scene* owner = nullptr) : scene(owner) {}

  void add(MovableUID id) {
    ids.insert(id);
    primary = id;
  }
  bool remove(MovableUID id) {
    const bool was = ids.erase(id);
    if (primary == id) primary = kInvalidMovableUID;
    return was;
  }
  bool contains(MovableUID id) const { return ids.contains(id); }
  bool empty() const { return ids.count() == 0; }
  int32_t count() const { return int32_t(ids.count()); }
  void clear() {
    ids.clear();
    primary = kInvalidMovableUID;
  }
  // The ids in ascending order.
  void getIds(ZUtils::Table<MovableUID, 100>& out) const;
  // Applies a mode with `changes`; ids that left or joined go to the out
  // tables when given.
  void applyMode(const ZUtils::Table<MovableUID, 100>& changes, int mode,
                 ZUtils::Table<MovableUID, 100>* removed, ZUtils::Table<MovableUID, 100>* added);

  Scene* scene;
  ZUtils::HashSet<MovableUID> ids;
  MovableUID primary = kInvalidMovableUID;
};

}  // namespace zvdx
