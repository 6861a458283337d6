#pragma once
// The scene's object graph: nodes are (node type, node id) pairs chosen by
// the caller, each with named slots (the node itself is the slot without a
// name), and connections lead from slot to slot with a kind byte (0 made in
// the application, 1 from the scene file). Every connection sits in four
// intrusive lists: by source node, by target node, by source slot and by
// target slot, so that each question is a hash lookup and a walk. The
// project file saves it as a JSON value (graph_json.cpp).
#include <rapidjson/fwd.h>

#include <cstdint>

#include "utils/core/error_code.h"
#include "utils/core/hash_map.h"
#include "utils/core/interned_string_table.h"
#include "utils/core/pool_allocator.h"
#include "zvdx/scene/graph_slot_ref.h"

namespace zvdx {

// How callers name a slot: a null and an empty slot name both mean the node
// itself.
struct GraphSlot {
  int32_t nodeType = 0;
  int32_t nodeId = 0;
  const char* slotName = nullptr;
};

class GraphObserver;

class Graph {
 public:
  using SlotRef = GraphSlotRef;

  enum NodeType : int32_t {
    kObjectNode = 1,
    kNewObjectsNode = 2,
    kTemporaryObjectsNode = 3,
    kLightListNode = 4,
    kMultiMatteListNode = 5,
  };
  static constexpr int32_t kNodeTypeCount = 6;  // index 0 names no type

  // The four lists every connection is in.
  enum ListOrder : int32_t {
    kBySourceNode = 0,  // source slot index, then sequence
    kByTargetNode = 1,  // target slot index, then sequence
    kBySourceSlot = 2,  // sequence
    kByTargetSlot = 3,  // sequence
  };

  struct NodeRef {
    int32_t type = 0;
    int32_t id = 0;
    bool operator==(const NodeRef&) const = default;
  };

#pragma pack(push, 1)
  struct ConnectionKey {
    SlotRef source;
    SlotRef target;
    int32_t kind = 0;
    bool operator==(const ConnectionKey& o) const {
      return source == o.source && target == o.target && kind == o.kind;
    }
  };
#pragma pack(pop)
  // lookup3 over the key's bytes.
  struct ConnectionKeyHash {
    uint32_t operator()(const ConnectionKey& key) const;
  };

  // One live connection, handed out by the lists and the iterator.
  class Connection {
   public:
    const ConnectionKey& key() const { return m_key; }
    int64_t sequence() const { return m_sequence; }
    int32_t sourceType() const { return m_key.source.nodeType; }
    int32_t sourceId() const { return m_key.source.nodeId; }
    int32_t targetType() const { return m_key.target.nodeType; }
    int32_t targetId() const { return m_key.target.nodeId; }
    int32_t kind() const { return m_key.kind; }
    const Connection* next(ListOrder order) const { return m_next[order]; }
    const Connection* previous(ListOrder order) const { return m_previous[order]; }

   private:
    friend class Graph;
    ConnectionKey m_key;
    int64_t m_sequence = 0;
    // A recycled record is in no list: m_next[0] then leads to the next
    // free one.
    Connection* m_previous[4] = {};
    Connection* m_next[4] = {};
  };

  class ConnectionList {
   public:
    const Connection* head() const { return m_head; }
    const Connection* tail() const { return m_tail; }
    int32_t count() const { return m_count; }
    bool sorted() const { return m_sorted; }

   private:
    friend class Graph;
    Connection* m_head = nullptr;
    Connection* m_tail = nullptr;
    bool m_sorted = true;
    int32_t m_count = 0;
  };

  // A walk over a slot's connections out of it (direction 0) or into it
  // (direction 1), in creation order or reversed. The graph must not change
  // during the walk.
  class ConnectionIterator {
   public:
    ConnectionIterator(Graph& graph, GraphSlot slot, int32_t direction, bool reverse = false);
    // The current connection, then steps on; null at the end.
    const Connection* next();
    int32_t count() const { return m_count; }

   private:
    const Connection* m_current = nullptr;
    ListOrder m_order;
    bool m_reverse;
    int32_t m_count = 0;
  };

  // Turns a node into its saved value; false leaves the node out.
  class SaveNodeCallback {
   public:
    virtual bool saveNode(rapidjson::Value& out, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator,
                          int32_t nodeType, int32_t nodeId) = 0;

   protected:
    ~SaveNodeCallback() = default;
  };
  // Turns a saved value back into a current node; type 0 when none matches.
  class LoadNodeCallback {
   public:
    virtual NodeRef loadNode(const rapidjson::Value& saved, int32_t nodeType, int32_t savedId) = 0;

   protected:
    ~LoadNodeCallback() = default;
  };

  Graph() = default;
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;
  ~Graph() { clear(); }

  // "movable", "new_objects", "temp_objects", "light_list",
  // "multimatte_list" for 1 to 5, else "Invalid"; and back (exact match, 0
  // for any other text and for null).
  static const char* nodeTypeName(int32_t type);
  static int32_t nodeTypeFromName(const char* name);

  // Interns the slot's name (none for the node itself).
  SlotRef resolveSlot(GraphSlot slot);

  // True when the connection is new; the sequence counter advances either
  // way. The target's name is interned before the source's.
  bool connect(GraphSlot source, GraphSlot target, uint8_t kind);
  bool connectResolved(const SlotRef& source, const SlotRef& target, uint8_t kind);
  // Adds the connection with the given sequence number (undo puts a removed
  // one back in its old place); false when it exists.
  bool insertConnection(const ConnectionKey& key, int64_t sequence);
  bool disconnect(GraphSlot source, GraphSlot target, uint8_t kind);
  bool removeConnection(const ConnectionKey& key);
  // Every connection of any kind leaving or entering exactly this slot.
  void removeAllConnections(GraphSlot slot);
  // Every connection out of or into any slot of the node; the count removed.
  int removeNodeConnections(NodeRef node);
  // Connected with kind 0 or kind 1.
  bool isConnected(GraphSlot source, GraphSlot target) const;
  bool isConnectedWithKind(GraphSlot source, GraphSlot target, uint8_t kind) const;
  // For each connection into the existing target (kind 0 only unless
  // allKinds), the same source into the new target: kind 0 stays 0, any
  // other kind becomes 1.
  void copyInboundConnections(GraphSlot newTarget, GraphSlot existingTarget, bool allKinds);

  // The slot's connections out of it or into it in creation order; null
  // when it has none. Valid until the graph changes.
  const ConnectionList* connectionsFrom(GraphSlot slot);
  const ConnectionList* connectionsTo(GraphSlot slot);
  // The same for a slot resolved before (`resolveSlot`), which saves the
  // name look-up in walks over many nodes' slots of one name.
  const ConnectionList* connectionsTo(const SlotRef& slot);

  // Observers hear of connections whose source or target is exactly this
  // slot; null and repeated registrations are ignored. The graph never
  // deletes an observer.
  void addObserver(GraphSlot slot, GraphObserver* observer);
  void removeObserver(GraphSlot slot, GraphObserver* observer);

  // Tells each distinct observer once, then drops every observer and
  // connection; slot indexes and the sequence counter start again at 0.
  void clear();

  int32_t connectionCount() const { return m_liveCount; }
  int32_t observerCount() const { return m_observerCount; }
  int64_t sequenceCounter() const { return m_sequence; }
  const ZUtils::InternedStringTable& slotNames() const { return m_names; }
  // Every live connection, in no particular order.
  template <class F>
  void forEachConnection(F&& f) const {
    m_connections.forEach([&](const Connection* c) { f(*c); });
  }

  // Fills out with the kind-0 connections whose ends are not temporary
  // objects; excluded[type] leaves a node type out (index 0 is ignored).
  void saveToJSONValue(rapidjson::Value& out, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator,
                       SaveNodeCallback& callback, const bool excluded[kNodeTypeCount]);
  // Adds the saved connections; the value's four members are moved out.
  // Connections added before an error stay.
  ZUtils::ErrorCode loadFromJSONValue(rapidjson::Value& in, LoadNodeCallback& callback);

 private:
  // Open addressing over {record, hash} pairs for records that stay in
  // place (the key is the record's own): a slot costs 12 bytes, and growing
  // never hashes a key again. Linear probing, erase by backward shift.
  template <class T>
  class PointerIndex {
   public:
    PointerIndex() { resize(kMinCapacity); }
    ~PointerIndex() { ::operator delete(m_records); }
    PointerIndex(const PointerIndex&) = delete;
    PointerIndex& operator=(const PointerIndex&) = delete;

    template <class Matches>
    T* find(uint32_t hash, Matches&& matches) const {
      const uint32_t mask = m_capacity - 1;
      for (uint32_t i = hash & mask; m_records[i]; i = (i + 1) & mask)
        if (m_hashes[i] == hash && matches(*m_records[i])) return m_records[i];
      return nullptr;
    }
    // The record's key must not be in the index yet.
    void insert(T* record, uint32_t hash);
    void erase(const T* record, uint32_t hash);
    // Forgets every record (the owner destroys them) and starts small again.
    void clear();
    template <class F>
    void forEach(F&& f) const {
      for (uint32_t i = 0; i < m_capacity; ++i)
        if (m_records[i]) f(m_records[i]);
    }

   private:
    static constexpr uint32_t kMinCapacity = 16;
    void resize(uint32_t capacity);

    T** m_records = nullptr;       // null: empty slot
    uint32_t* m_hashes = nullptr;  // in the same block, after the records
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
  };

  // The lists of one order, by node or by slot. Each {key, list} entry comes
  // from a pool and stays in place until its list empties.
  template <class Key>
  class ListIndex {
   public:
    ListIndex();
    ~ListIndex() {
      m_index.forEach([](Entry* e) { e->~Entry(); });
    }
    ListIndex(const ListIndex&) = delete;
    ListIndex& operator=(const ListIndex&) = delete;

    ConnectionList* find(const Key& key) const;
    ConnectionList& findOrInsert(const Key& key);
    void erase(const Key& key);
    void clear();

   private:
    struct Entry {
      Key key;
      ConnectionList list;
      Entry* nextFree = nullptr;
    };

    PointerIndex<Entry> m_index;
    ZUtils::PoolAllocator m_pool;
    Entry* m_free = nullptr;
  };

  struct ObserverEntry {
    GraphObserver* observer;
    ObserverEntry* next;
    ObserverEntry* nextFree;
  };

  // The slot without adding its name; false for a name the graph does not
  // know, which then has no connections or observers.
  bool lookupSlot(const GraphSlot& slot, SlotRef& out) const;
  Connection* findConnection(const ConnectionKey& key, uint32_t hash) const {
    return m_connections.find(hash, [&](const Connection& c) { return c.m_key == key; });
  }
  bool contains(const ConnectionKey& key) const {
    return findConnection(key, ConnectionKeyHash()(key)) != nullptr;
  }
  // Adds a connection whose kind fits in a byte; false when it exists.
  bool insertKey(const ConnectionKey& key, int64_t sequence);
  ConnectionList* findList(ListOrder order, const Connection& record);
  static void appendTo(ConnectionList& list, Connection* record, ListOrder order);
  void unlinkFrom(ListOrder order, Connection* record);
  static void sortList(ConnectionList& list, ListOrder order);
  static bool before(const Connection* a, const Connection* b, ListOrder order);
  void notify(const ConnectionKey& key, int64_t sequence, bool removed);
  const ConnectionList* sortedList(ListOrder order, GraphSlot slot);
  const ConnectionList* sortedList(ListOrder order, const SlotRef& slot);
  bool isTemporary(int32_t type, int32_t id) const;

  Connection* m_freeConnections = nullptr;
  int32_t m_liveCount = 0;
  ZUtils::PoolAllocator m_connectionPool{sizeof(Connection), 10000, alignof(Connection)};
  mutable ZUtils::InternedStringTable m_names;
  PointerIndex<Connection> m_connections;
  ListIndex<NodeRef> m_bySourceNode;
  ListIndex<NodeRef> m_byTargetNode;
  ListIndex<SlotRef> m_bySourceSlot;
  ListIndex<SlotRef> m_byTargetSlot;
  int64_t m_sequence = 0;
  ObserverEntry* m_freeObservers = nullptr;
  int32_t m_observerCount = 0;
  ZUtils::PoolAllocator m_observerPool{sizeof(ObserverEntry), 1000, alignof(ObserverEntry)};
  ZUtils::HashMap<SlotRef, ObserverEntry*> m_observers{10, 0.8f, 0.25f};
};

// Told of every connection added to or removed from a slot it watches, in
// the middle of the change, and of a clear before it happens.
class GraphObserver {
 public:
  virtual void onConnectionChanged(const Graph::ConnectionKey& key, int64_t sequence, bool removed) = 0;
  virtual void onGraphCleared() = 0;

 protected:
  ~GraphObserver() = default;
};

}  // namespace zvdx
