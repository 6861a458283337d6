#pragma once
// A set of selected objects with a primary one.
#include <cstdint>

#include "utils/core/hash_set.h"
#include "utils/core/table.h"
#include "zvdx/options/movable_object.h"

namespace zvdx {

class Scene;

// How a set of picked ids changes a selection.
enum SelectionOp : int32_t {
  kSelectNone = 0,
  kSelectReplace = 1,
  kSelectToggle = 2,
  kSelectAdd = 3,
  kSelectRemove = 4,
};
// The same modes as the transform tree's selection operations name them.
using SelectionMode = SelectionOp;

// A world box; the empty box runs from +1e20 to -1e20.
struct SelectionBounds {
  float min[3] = {1e20f, 1e20f, 1e20f};
  float max[3] = {-1e20f, -1e20f, -1e20f};
};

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

  static constexpr uint32_t kExpectedCount = 10;
  static constexpr float kMaxLoad = 0.8f;
  static constexpr float kMinLoad = 0.25f;

  explicit Selection(Scene* owner = nullptr) : scene(owner), ids(kExpectedCount, kMaxLoad, kMinLoad) {}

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
  // Inserts every id; the growth of the count. A non-empty table's last id
  // becomes the primary, also when it was present.
  int add(const ZUtils::Table<MovableUID, 100>& table);
  // Erases every id; the loss of the count.
  int remove(const ZUtils::Table<MovableUID, 100>& table);
  // Frees the storage and starts again at the stored sizing.
  void clear() {
    ids = ZUtils::HashSet<MovableUID>(kExpectedCount, kMaxLoad, kMinLoad);
    primary = kInvalidMovableUID;
  }
  // The ids in storage order.
  void getIds(ZUtils::Table<MovableUID, 100>& out) const;
  // True when the counts differ or an id of a is missing in b.
  static bool differs(const Selection& a, const Selection& b);
  // World box of the members: light positions and the corners of instance
  // boxes.
  SelectionBounds getBounds() const;
  // Applies a mode with `changes`; ids that left or joined go to the out
  // tables when given.
  void applyMode(const ZUtils::Table<MovableUID, 100>& changes, int mode,
                 ZUtils::Table<MovableUID, 100>* removed, ZUtils::Table<MovableUID, 100>* added);

  Scene* scene;
  ZUtils::HashSet<MovableUID> ids;
  MovableUID primary = kInvalidMovableUID;
};

}  // namespace zvdx
