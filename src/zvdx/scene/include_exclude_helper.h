#pragma once
// The top-level instances of the objects connected to one graph slot (with
// the subtrees of groups, or of every object when asked), and the include
// bit the set's owner may have claimed for them in the top-level structure.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/core/hash_set.h"
#include "zvdx/options/movable_object.h"

namespace zvdx {

class Graph;
class TransformTree;
class TLASWrapper;
struct GraphSlot;

class IncludeExcludeHelper {
 public:
  IncludeExcludeHelper() = default;
  explicit IncludeExcludeHelper(TLASWrapper* structure) : tlas(structure) {}
  IncludeExcludeHelper(const IncludeExcludeHelper&) = delete;
  IncludeExcludeHelper& operator=(const IncludeExcludeHelper&) = delete;
  ~IncludeExcludeHelper() { clear(); }

  // Clears the set, then collects the instances of the objects connected
  // into `slot`, in the order they were connected: each object's own instance and its extra ones; the subtree of an
  // object whose record is an instancer group or a nested scene root (not in
  // map mode), or of every object with `includeDescendants`.
  void useConnectionsTo(Graph& graph, const GraphSlot& slot, const TransformTree& tree,
                        bool includeDescendants);
  // Gives a claimed include bit back (cleared on every instance of the set,
  // each marked dirty) and empties the set.
  void clear();

  TLASWrapper* tlas = nullptr;  // not owned: holds the instances and the include-bit slots
  ZUtils::HashSet<int> instances{10, 0.8f, 0.25f};  // TLAS instance ids
  int includeBit = -1;                              // claimed by the owner for this set; -1 none
  size_t objectsWalked = 0;  // objects the last collection entered; each subtree is entered once

 private:
  bool collectObject(MovableUID id);
  bool leaveObject(MovableUID id);
  bool isGroup(MovableUID id) const;

  // State of one collection.
  const TransformTree* m_tree = nullptr;
  bool m_includeDescendants = false;
  ZUtils::HashSet<MovableUID>* m_visited = nullptr;
  int m_nesting = 0;            // groups the walk is inside
  std::vector<bool> m_entered;  // per object on the walk's path: whether it raised m_nesting
};

}  // namespace zvdx
