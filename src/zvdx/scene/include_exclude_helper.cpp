#include "zvdx/scene/include_exclude_helper.h"

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/transform_tree.h"

namespace zvdx {

void IncludeExcludeHelper::clear() {
  if (tlas && tlas->isIncludeBitInUse(includeBit)) {
    const uint64_t bit = uint64_t(1) << includeBit;
    for (auto it = instances.begin(); it != instances.end(); ++it) {
      if (TLASWrapper::InstanceRecord* record = tlas->getInstance(*it)) {
        record->includeExcludeMask &= ~bit;
        tlas->markInstanceDirty(*it, TLASWrapper::kDirtyIncludeExclude);
      }
    }
    tlas->freeIncludeBit(includeBit);
  }
  includeBit = -1;
  instances.clear();
  objectsWalked = 0;
}

void IncludeExcludeHelper::useConnectionsTo(Graph& graph, const GraphSlot& slot,
                                            const TransformTree& tree, bool includeDescendants) {
  clear();
  Graph::ConnectionIterator sources(graph, slot, 1);
  if (sources.count() == 0) return;
  ZUtils::HashSet<MovableUID> visited(10, 0.8f, 0.25f);
  m_tree = &tree;
  m_includeDescendants = includeDescendants;
  m_visited = &visited;
  m_nesting = 0;
  m_entered.clear();
  while (const Graph::Connection* c = sources.next()) {
    const MovableUID target = c->sourceId();
    if (target < 0) continue;
    // A flat scene has no hierarchy: the object alone.
    if (tree.isDetachedMode()) {
      if (collectObject(target)) leaveObject(target);
      continue;
    }
    tree.forEachInSubtree([this](MovableUID id) { return collectObject(id); },
                          [this](MovableUID id) { return leaveObject(id); }, target);
  }
  m_tree = nullptr;
  m_visited = nullptr;
}

bool IncludeExcludeHelper::isGroup(MovableUID id) const {
  const TransformTree::ObjectRecord* record = m_tree->isDetachedMode() ? nullptr : m_tree->getRecord(id);
  return record && (record->flags & (TransformTree::kInstancerGroup | TransformTree::kNestedSceneRoot)) != 0;
}

bool IncludeExcludeHelper::collectObject(MovableUID id) {
  const bool group = isGroup(id);
  const bool descend = m_includeDescendants || m_nesting > 0 || group;
  // An object whose subtree was walked is not entered again. One met as a
  // plain parent (children skipped) is not marked: a group may still reach it.
  // The walk leaves only objects whose children it entered.
  if (m_visited->contains(id)) return false;
  if (descend) m_visited->insert(id);
  ++objectsWalked;
  if (const int32_t instance = m_tree->getInstanceId(id); instance != -1) instances.insert(instance);
  if (const MovableObject* object = m_tree->getMovableObject(id))
    for (const MovableObject::OwnInstance& own : object->ownInstances)
      if (own.isExtra()) instances.insert(own.instanceId);
  if (!descend) return false;
  if (group) ++m_nesting;
  m_entered.push_back(group);
  return true;
}

bool IncludeExcludeHelper::leaveObject(MovableUID) {
  // The walk leaves objects in the reverse order it entered them.
  if (m_entered.back()) --m_nesting;
  m_entered.pop_back();
  return true;
}

}  // namespace zvdx
