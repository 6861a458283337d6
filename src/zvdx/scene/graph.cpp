#include "zvdx/scene/graph.h"

#include <algorithm>

namespace zvdx {
namespace {

bool sameSlot(const std::string& stored, const char* slot) { return stored == (slot ? slot : ""); }

}  // namespace

void Graph::clear() {
  m_connections.clear();
  m_nextSequence = 0;
}

bool Graph::connect(Node from, const char* slot, Node to, uint8_t kind) {
  for (const Connection& c : m_connections)
    if (c.from == from && c.to == to && sameSlot(c.slot, slot)) return false;
  m_connections.push_back({from, slot ? slot : "", to, kind, m_nextSequence++});
  return true;
}

bool Graph::isConnected(Node a, Node b) const {
  return std::any_of(m_connections.begin(), m_connections.end(),
                     [&](const Connection& c) { return c.from == a && c.to == b && c.kind <= 1; });
}

bool Graph::removeConnection(Node from, const char* slot, Node to) {
  auto it = std::find_if(m_connections.begin(), m_connections.end(), [&](const Connection& c) {
    return c.from == from && c.to == to && sameSlot(c.slot, slot);
  });
  if (it == m_connections.end()) return false;
  m_connections.erase(it);
  return true;
}

int Graph::removeNodeConnections(Node node) {
  const size_t before = m_connections.size();
  std::erase_if(m_connections, [&](const Connection& c) { return c.from == node || c.to == node; });
  return int(before - m_connections.size());
}

std::vector<int32_t> Graph::connectedIds(Node node, const char* slot) const {
  std::vector<int32_t> ids;
  for (const Connection& c : m_connections) {
    if (c.from == node && sameSlot(c.slot, slot))
      ids.push_back(c.to.id);
    else if (!slot && c.to == node)
      ids.push_back(c.from.id);
  }
  return ids;
}

std::vector<int32_t> Graph::slotConnections(const GraphSlot& slot) const {
  std::vector<int32_t> ids;
  if (!slot.slotName || !*slot.slotName) return ids;
  const Node node{kObjectNode, slot.nodeId};
  for (const Connection& c : m_connections)
    if (c.from == node && c.slot == slot.slotName) ids.push_back(c.to.id);
  return ids;
}

}  // namespace zvdx
