#pragma once
// The scene's object graph: typed nodes (objects and the scene's lists) and
// kinded connections from a node's named slot to another node, kept in the
// order they were made. The project file saves it; the scene reads lists
// and include/exclude slots from it.
#include <cstdint>
#include <string>
#include <vector>

namespace zvdx {

// A named slot of an object node: the object's id and the slot's name.
struct GraphSlot {
  int32_t nodeId = -1;
  const char* slotName = nullptr;
};

class Graph {
 public:
  struct SlotRef;

  enum NodeType : int32_t {
    kObjectNode = 1,
    kNewObjectsNode = 2,
    kTemporaryObjectsNode = 3,
    kLightListNode = 4,
    kMultiMatteListNode = 5,
  };

  struct Node {
    int32_t type = 0;
    int32_t id = 0;
    bool operator==(const Node&) const = default;
  };

  struct Connection {
    Node from;
    std::string slot;  // empty: the node itself
    Node to;
    uint8_t kind = 0;
    uint64_t sequence = 0;  // creation order
  };

  Graph() = default;
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  void clear();
  // True when the connection is new (an existing one keeps its kind).
  bool connect(Node from, const char* slot, Node to, uint8_t kind);
  bool connect(Node from, Node to, uint8_t kind) { return connect(from, nullptr, to, kind); }
  // A connection from a to b of kind 0 or 1, from any slot of a.
  bool isConnected(Node a, Node b) const;
  bool removeConnection(Node from, const char* slot, Node to);
  // Every connection from or to the node; the count removed.
  int removeNodeConnections(Node node);
  // Ids of the nodes connected with `node` (either direction) at its slot
  // (null: the node itself), in creation order.
  std::vector<int32_t> connectedIds(Node node, const char* slot) const;
  // The targets of the connections from a named slot of an object node, in
  // creation order; none for an empty or null slot name.
  std::vector<int32_t> slotConnections(const GraphSlot& slot) const;
  int connectionCount() const { return int(m_connections.size()); }

 private:
  std::vector<Connection> m_connections;  // in creation order
  uint64_t m_nextSequence = 0;
};

}  // namespace zvdx
