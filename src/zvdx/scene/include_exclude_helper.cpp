#include "zvdx/scene/include_exclude_helper.h"

#include <algorithm>

#include "zvdx/scene/graph.h"
#include "zvdx/scene/object_table.h"

namespace zvdx {

void IncludeExcludeHelper::useConnectionsTo(const Graph& graph, MovableUID owner, const char* slot,
                                            const ObjectTable& table, bool withChildren) {
  std::vector<MovableUID> next;
  for (MovableUID id : graph.connectedIds({Graph::kObjectNode, owner}, slot)) {
    if (!table.isValid(id)) continue;
    if (withChildren)
      table.collectSubtree(id, next);
    else if (std::find(next.begin(), next.end(), id) == next.end())
      next.push_back(id);
  }
  if (next != objects) {
    objects = std::move(next);
    gpuSetIndex = -1;
    gpuSetTried = false;
  }
}

}  // namespace zvdx
