#pragma once
// An object set built from the objects connected to one graph slot
// (optionally with their descendants), with the GPU include/exclude set
// made from it on first use.
#include <cstdint>
#include <vector>

#include "zvdx/options/movable_object.h"

namespace zvdx {

class Graph;
class ObjectTable;

class IncludeExcludeHelper {
 public:
  // Rebuilds the set from the objects connected to `slot` of `owner`.
  void useConnectionsTo(const Graph& graph, MovableUID owner, const char* slot, const ObjectTable& objects,
                        bool withChildren);
  // Brings the set up to date before it is read (nothing to do while the
  // set is rebuilt from the graph each time).
  void refresh() {}

  std::vector<MovableUID> objects;  // in connection order, each once
  int32_t gpuSetIndex = -1;         // -1: not created
  bool gpuSetTried = false;         // the index belongs to the current set
};

}  // namespace zvdx
