/*
 * Keeps directed connections between node slots, finds them by key, node or slot, and tells
 * observers about changes. Each connection is one pooled record, entered in a hash index and
 * linked into four lists: by source node, target node, source slot and target slot. Insertions
 * meet in insertKey and single removals in removeConnection, which keep the index and lists in
 * step before observers are called. Slot lists are sorted only when they are read. Removed
 * records, list entries and observer entries go to free lists for reuse, and clear resets the
 * pools.
 */
#include "zvdx/scene/graph.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "utils/core/hash_set.h"
#include "utils/core/lookup3.h"
#include "utils/core/table.h"

namespace zvdx {
namespace {

// Entry 0 is null, so loops over the names start at 1 and type 0 can mean "no such type".
constexpr const char* kNodeTypeNames[] = {nullptr, "movable", "new_objects", "temp_objects", "light_list",
                                          "multimatte_list"};

Graph::NodeRef sourceNode(const Graph::ConnectionKey& k) { return {k.source.nodeType, k.source.nodeId}; }
Graph::NodeRef targetNode(const Graph::ConnectionKey& k) { return {k.target.nodeType, k.target.nodeId}; }

}  // namespace

uint32_t Graph::ConnectionKeyHash::operator()(const ConnectionKey& key) const {
  // Hashes the key's raw bytes, so equal keys must be equal byte for byte. Names enter as interned
  // handles, not as text.
  return ZUtils::hashlittleFixed<sizeof(ConnectionKey)>(&key, 0);
}

const char* Graph::nodeTypeName(int32_t type) {
  return type >= 1 && type < kNodeTypeCount ? kNodeTypeNames[type] : "Invalid";
}

int32_t Graph::nodeTypeFromName(const char* name) {
  if (!name) return 0;
  for (int32_t t = 1; t < kNodeTypeCount; ++t)
    if (std::strcmp(name, kNodeTypeNames[t]) == 0) return t;
  return 0;
}

// Interns the name, creating it when it is new; meant for calls that add something. A null or
// empty name refers to the node without a named slot.
Graph::SlotRef Graph::resolveSlot(GraphSlot slot) {
  SlotRef ref;
  ref.nodeType = slot.nodeType;
  ref.nodeId = slot.nodeId;
  if (slot.slotName && *slot.slotName) ref.slotName = m_names.intern(slot.slotName);
  return ref;
}

// The read-only counterpart of resolveSlot. False means that the name was never interned or is
// gone, so no connection can use it, and a mere query does not add names.
bool Graph::lookupSlot(const GraphSlot& slot, SlotRef& out) const {
  out.nodeType = slot.nodeType;
  out.nodeId = slot.nodeId;
  out.slotName.release();
  if (!slot.slotName || !*slot.slotName) return true;
  out.slotName = m_names.find(slot.slotName);
  return out.slotName.id() != -1;
}

bool Graph::connect(GraphSlot source, GraphSlot target, uint8_t kind) {
  SlotRef t = resolveSlot(target);
  SlotRef s = resolveSlot(source);
  // The key is built once: each copy of it takes and drops two name
  // references.
  const ConnectionKey key{std::move(s), std::move(t), kind};
  // The sequence number is used up even when the connection already exists, so gaps in the
  // numbering are normal.
  return insertKey(key, m_sequence++);
}

bool Graph::connectResolved(const SlotRef& source, const SlotRef& target, uint8_t kind) {
  return insertKey(ConnectionKey{source, target, kind}, m_sequence++);
}

// The order a list has once sorted. Node lists group by slot index and then by age; slot lists go
// by age alone, the smallest sequence first.
bool Graph::before(const Connection* a, const Connection* b, ListOrder order) {
  switch (order) {
    case kBySourceNode: {
      const int32_t x = a->m_key.source.slotIndex(), y = b->m_key.source.slotIndex();
      return x < y || (x == y && a->m_sequence < b->m_sequence);
    }
    case kByTargetNode: {
      const int32_t x = a->m_key.target.slotIndex(), y = b->m_key.target.slotIndex();
      return x < y || (x == y && a->m_sequence < b->m_sequence);
    }
    default:
      return a->m_sequence < b->m_sequence;
  }
}

void Graph::appendTo(ConnectionList& list, Connection* record, ListOrder order) {
  if (!list.m_tail) {
    list.m_head = list.m_tail = record;
    list.m_sorted = true;
  } else {
    record->m_previous[order] = list.m_tail;
    list.m_tail->m_next[order] = record;
    // Only the new neighbour needs comparing: a list in order stays in order if the record belongs
    // after the old tail. Otherwise the sorting waits until the list is read.
    if (!before(list.m_tail, record, order)) list.m_sorted = false;
    list.m_tail = record;
  }
  ++list.m_count;
}

// Takes the sequence number from the caller and leaves m_sequence alone, so a record may arrive
// with a smaller number than the tail and leave a list unsorted.
bool Graph::insertConnection(const ConnectionKey& key, int64_t sequence) {
  // A copy: observers are told with it, and the caller's key may live in
  // storage that an observer changes. Stored kinds fit in a byte.
  ConnectionKey k = key;
  k.kind &= 0xFF;
  return insertKey(k, sequence);
}

// Returns false for a duplicate and changes nothing then. Observers are called last, when the
// index and all four lists already hold the connection.
bool Graph::insertKey(const ConnectionKey& k, int64_t sequence) {
  const uint32_t hash = ConnectionKeyHash()(k);
  if (findConnection(k, hash)) return false;
  Connection* record = m_freeConnections ? m_freeConnections : ::new (m_connectionPool.allocate()) Connection();
  // Entered first: growing the index may throw, and nothing has changed yet.
  m_connections.insert(record, hash);
  // The record leaves the free list only now that the index has accepted it; until then a failure
  // would find the free list intact.
  if (record == m_freeConnections) m_freeConnections = record->m_next[0];
  ++m_liveCount;
  record->m_key = k;
  record->m_sequence = sequence;
  // A recycled record still carries its free-list link in m_next[0], and appendTo expects clean
  // links.
  for (int o = 0; o < 4; ++o) record->m_previous[o] = record->m_next[o] = nullptr;
  appendTo(m_bySourceNode.findOrInsert(sourceNode(k)), record, kBySourceNode);
  appendTo(m_byTargetNode.findOrInsert(targetNode(k)), record, kByTargetNode);
  appendTo(m_bySourceSlot.findOrInsert(k.source), record, kBySourceSlot);
  appendTo(m_byTargetSlot.findOrInsert(k.target), record, kByTargetSlot);
  notify(k, sequence, false);
  return true;
}

Graph::ConnectionList* Graph::findList(ListOrder order, const Connection& record) {
  const ConnectionKey& k = record.m_key;
  switch (order) {
    case kBySourceNode: return m_bySourceNode.find(sourceNode(k));
    case kByTargetNode: return m_byTargetNode.find(targetNode(k));
    case kBySourceSlot: return m_bySourceSlot.find(k.source);
    default: return m_byTargetSlot.find(k.target);
  }
}

// Takes the record out of one of its four lists. The record's key must still be intact, because it
// is what finds the list.
void Graph::unlinkFrom(ListOrder order, Connection* record) {
  ConnectionList* list = findList(order, *record);
  if (!list) return;
  Connection* p = record->m_previous[order];
  Connection* n = record->m_next[order];
  (p ? p->m_next[order] : list->m_head) = n;
  (n ? n->m_previous[order] : list->m_tail) = p;
  record->m_previous[order] = record->m_next[order] = nullptr;
  // A list of one or no record is in order whatever it was before.
  if (--list->m_count <= 1) list->m_sorted = true;
  // An empty list is dropped from its map, which also releases the slot name held by the map's
  // key.
  if (list->m_count > 0) return;
  const ConnectionKey& k = record->m_key;
  switch (order) {
    case kBySourceNode: m_bySourceNode.erase(sourceNode(k)); break;
    case kByTargetNode: m_byTargetNode.erase(targetNode(k)); break;
    case kBySourceSlot: m_bySourceSlot.erase(k.source); break;
    case kByTargetSlot: m_byTargetSlot.erase(k.target); break;
  }
}

// Undoes insertKey and returns false for an unknown key. Observers are told after the connection
// has left the index and the lists, but before its record can be reused.
bool Graph::removeConnection(const ConnectionKey& key) {
  const uint32_t hash = ConnectionKeyHash()(key);
  Connection* record = findConnection(key, hash);
  if (!record) return false;
  // The caller's key may be the record's own, which is recycled below.
  const ConnectionKey k = record->m_key;
  const int64_t sequence = record->m_sequence;
  for (int o = 0; o < 4; ++o) unlinkFrom(ListOrder(o), record);
  m_connections.erase(record, hash);
  notify(k, sequence, true);
  // A recycled record holds no name, so a name's index is freed with its
  // last connection.
  record->m_key = ConnectionKey();
  // m_next[0] doubles as the free-list link, which is safe to use since the record is in no list
  // any more.
  record->m_next[0] = m_freeConnections;
  m_freeConnections = record;
  --m_liveCount;
  return true;
}

// kind is part of the key, so a connection of another kind between the same slots stays.
bool Graph::disconnect(GraphSlot source, GraphSlot target, uint8_t kind) {
  ConnectionKey k;
  if (!lookupSlot(target, k.target) || !lookupSlot(source, k.source)) return false;
  k.kind = kind;
  return removeConnection(k);
}

void Graph::removeAllConnections(GraphSlot slot) {
  SlotRef ref;
  if (!lookupSlot(slot, ref)) return;
  for (auto* map : {&m_bySourceSlot, &m_byTargetSlot}) {
    const ListOrder order = map == &m_bySourceSlot ? kBySourceSlot : kByTargetSlot;
    const ConnectionList* list = map->find(ref);
    if (!list) continue;
    for (Connection* c = list->m_head; c;) {
      // The link must be read before the removal, which clears it and recycles the record. The
      // list itself may also be gone afterwards, so the loop does not look at it again.
      Connection* next = c->m_next[order];
      removeConnection(c->m_key);
      c = next;
    }
  }
}

// A connection from the node to itself is in both maps, but the first pass takes it out of both,
// so it is counted once.
int Graph::removeNodeConnections(NodeRef node) {
  int removed = 0;
  for (auto* map : {&m_bySourceNode, &m_byTargetNode}) {
    const ListOrder order = map == &m_bySourceNode ? kBySourceNode : kByTargetNode;
    const ConnectionList* list = map->find(node);
    if (!list) continue;
    for (Connection* c = list->m_head; c;) {
      Connection* next = c->m_next[order];
      removed += removeConnection(c->m_key);
      c = next;
    }
  }
  return removed;
}

bool Graph::isConnectedWithKind(GraphSlot source, GraphSlot target, uint8_t kind) const {
  ConnectionKey k;
  if (!lookupSlot(target, k.target) || !lookupSlot(source, k.source)) return false;
  k.kind = kind;
  return contains(k);
}

bool Graph::isConnected(GraphSlot source, GraphSlot target) const {
  ConnectionKey k;
  if (!lookupSlot(target, k.target) || !lookupSlot(source, k.source)) return false;
  // True for either kind: the key is tried with its default kind and then with kind 1.
  if (contains(k)) return true;
  k.kind = 1;
  return contains(k);
}

// Membership in the temporary objects node is itself a connection, from the object's unnamed slot
// to the unnamed slot of that node with id 0.
bool Graph::isTemporary(int32_t type, int32_t id) const {
  ConnectionKey k;
  k.source.nodeType = type;
  k.source.nodeId = id;
  k.target.nodeType = kTemporaryObjectsNode;
  k.target.nodeId = 0;
  return contains(k);
}

// Connects every source of existingTarget to newTarget as well, in sorted order. Connections that
// newTarget already has are left alone by the duplicate test in insertKey.
void Graph::copyInboundConnections(GraphSlot newTarget, GraphSlot existingTarget, bool allKinds) {
  const SlotRef target = resolveSlot(newTarget);
  const ConnectionList* list = connectionsTo(existingTarget);
  if (!list) return;
  // Taken first: the new connections may land in the list being read, and
  // observers may change the graph in between.
  std::vector<std::pair<SlotRef, int32_t>> sources;
  sources.reserve(size_t(list->m_count));
  for (const Connection* c = list->m_head; c; c = c->m_next[kByTargetSlot])
    if (c->m_key.kind == 0 || allKinds) sources.emplace_back(c->m_key.source, int32_t(c->m_key.kind));
  // Kinds other than 0 are stored as 1 in the copy. The sources keep their relative order, because
  // the new sequence numbers rise in the order of the loop.
  for (const auto& [source, kind] : sources) connectResolved(source, target, kind == 0 ? 0 : 1);
}

// Copies the list into an array, sorts that and links the records again; the records themselves do
// not move, so pointers to them stay valid.
void Graph::sortList(ConnectionList& list, ListOrder order) {
  ZUtils::Table<Connection*, 100> items;
  items.setCount(list.m_count);
  int32_t n = 0;
  for (Connection* c = list.m_head; c && n < list.m_count; c = c->m_next[order]) items[n++] = c;
  items.setCount(n);
  const auto less = [order](Connection* a, Connection* b) { return before(a, b, order); };
  // Quicksort with the middle element as pivot; short ranges by selection
  // sort; the smaller side recursively, the larger by looping.
  struct Sorter {
    Connection** v;
    decltype(less)& lt;
    void run(int32_t lo, int32_t hi) {
      while (lo < hi) {
        // Ranges of at most ten records; lo and hi are both inclusive.
        if (hi - lo < 10) {
          for (int32_t i = lo; i < hi; ++i) {
            int32_t m = i;
            for (int32_t j = i + 1; j <= hi; ++j)
              if (lt(v[j], v[m])) m = j;
            std::swap(v[i], v[m]);
          }
          return;
        }
        // With the pivot parked at hi the upward scan needs no bounds test, since it stops there
        // at the latest.
        std::swap(v[(lo + hi) / 2], v[hi]);
        Connection* pivot = v[hi];
        int32_t i = lo, j = hi - 1;
        for (;;) {
          while (lt(v[i], pivot)) ++i;
          while (j >= i && lt(pivot, v[j])) --j;
          if (i < j) {
            std::swap(v[i++], v[j--]);
          } else {
            break;
          }
        }
        std::swap(v[i], v[hi]);
        // Recursing only into the smaller part halves the range each time, which keeps the stack
        // depth logarithmic even for badly split input.
        if (i - lo < hi - i) {
          run(lo, i - 1);
          lo = i + 1;
        } else {
          run(i + 1, hi);
          hi = i - 1;
        }
      }
    }
  };
  Sorter{items.items, less}.run(0, n - 1);
  list.m_head = list.m_tail = nullptr;
  list.m_count = 0;
  for (int32_t i = 0; i < n; ++i) {
    items[i]->m_previous[order] = items[i]->m_next[order] = nullptr;
    appendTo(list, items[i], order);
  }
  // appendTo clears the flag when two neighbours compare equal, which repeated caller-supplied
  // sequence numbers can cause; without this line such a list would be sorted again at every read.
  list.m_sorted = true;
}

const Graph::ConnectionList* Graph::sortedList(ListOrder order, GraphSlot slot) {
  SlotRef ref;
  if (!lookupSlot(slot, ref)) return nullptr;
  return sortedList(order, ref);
}

// Serves slot lists only: an order other than kBySourceSlot looks in the target slot map. The
// result is null when the slot has no connections and otherwise points into the graph, where the
// list is recycled with its last connection.
const Graph::ConnectionList* Graph::sortedList(ListOrder order, const SlotRef& ref) {
  ConnectionList* list = (order == kBySourceSlot ? m_bySourceSlot : m_byTargetSlot).find(ref);
  if (list && !list->m_sorted) sortList(*list, order);
  return list;
}

const Graph::ConnectionList* Graph::connectionsFrom(GraphSlot slot) { return sortedList(kBySourceSlot, slot); }
const Graph::ConnectionList* Graph::connectionsTo(GraphSlot slot) { return sortedList(kByTargetSlot, slot); }
const Graph::ConnectionList* Graph::connectionsTo(const SlotRef& slot) { return sortedList(kByTargetSlot, slot); }

// Direction 0 walks the connections leaving the slot, other values those arriving at it. The count
// is taken at construction and does not follow later changes.
Graph::ConnectionIterator::ConnectionIterator(Graph& graph, GraphSlot slot, int32_t direction, bool reverse)
    : m_order(direction == 0 ? kBySourceSlot : kByTargetSlot), m_reverse(reverse) {
  const ConnectionList* list = direction == 0 ? graph.connectionsFrom(slot) : graph.connectionsTo(slot);
  if (!list) return;
  m_current = reverse ? list->m_tail : list->m_head;
  m_count = list->m_count;
}

const Graph::Connection* Graph::ConnectionIterator::next() {
  const Connection* c = m_current;
  // The iterator steps on before it returns, so the caller may remove the returned connection, but
  // not the one after it.
  if (c) m_current = m_reverse ? c->m_previous[m_order] : c->m_next[m_order];
  return c;
}

// Reaches the observers of the exact source slot and then those of the target slot. An observer
// registered at both is called twice.
void Graph::notify(const ConnectionKey& key, int64_t sequence, bool removed) {
  if (m_observers.empty()) return;
  for (const SlotRef* side : {&key.source, &key.target}) {
    auto it = m_observers.find(*side);
    if (it == m_observers.end()) continue;
    // The next entry is read first: an observer may unregister itself.
    for (ObserverEntry* e = it.value(); e;) {
      ObserverEntry* next = e->next;
      e->observer->onConnectionChanged(key, sequence, removed);
      e = next;
    }
  }
}

// Registering the same observer again at a slot has no effect. New entries go to the front, so the
// latest observer is called first.
void Graph::addObserver(GraphSlot slot, GraphObserver* observer) {
  if (!observer) return;
  const SlotRef ref = resolveSlot(slot);
  auto it = m_observers.findOrInsert(ref, nullptr);
  for (ObserverEntry* e = it.value(); e; e = e->next)
    if (e->observer == observer) return;
  ObserverEntry* entry = m_freeObservers;
  if (entry)
    m_freeObservers = entry->nextFree;
  else
    entry = static_cast<ObserverEntry*>(m_observerPool.allocate());
  *entry = {observer, it.value(), nullptr};
  it.value() = entry;
  ++m_observerCount;
}

void Graph::removeObserver(GraphSlot slot, GraphObserver* observer) {
  SlotRef ref;
  if (!observer || !lookupSlot(slot, ref)) return;
  auto it = m_observers.find(ref);
  if (it == m_observers.end()) return;
  // link points at whichever pointer leads to the entry, the map value or a next field, so the
  // first entry needs no special case.
  for (ObserverEntry** link = &it.value(); *link; link = &(*link)->next) {
    ObserverEntry* e = *link;
    if (e->observer != observer) continue;
    *link = e->next;
    e->next = nullptr;
    e->nextFree = m_freeObservers;
    m_freeObservers = e;
    --m_observerCount;
    break;
  }
  // Dropping the empty slot also releases its name handle.
  if (!it.value()) m_observers.erase(ref);
}

// Observers hear of the clearing first, while the connections still exist, and all registrations
// are then dropped; no per-connection removal is reported.
void Graph::clear() {
  {
    // Collected into a set first, so an observer at several slots is told once and may unregister
    // in its callback without disturbing the walk.
    ZUtils::HashSet<GraphObserver*> distinct(10, 0.8f, 0.25f);
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it)
      for (ObserverEntry* e = it.value(); e; e = e->next) distinct.insert(e->observer);
    for (auto it = distinct.begin(); it != distinct.end(); ++it) (*it)->onGraphCleared();
  }
  m_observers.clear();
  m_observerPool.clear();
  m_freeObservers = nullptr;
  m_observerCount = 0;

  // Live records hold name handles, which their destructors give back; the pool would only drop
  // the memory. Free records hold none.
  m_connections.forEach([](Connection* c) { c->~Connection(); });
  m_connectionPool.clear();
  m_freeConnections = nullptr;
  m_liveCount = 0;
  m_connections.clear();
  m_bySourceNode.clear();
  m_byTargetNode.clear();
  m_bySourceSlot.clear();
  m_byTargetSlot.clear();
  // Handles kept outside the graph would dangle: the indexes then go on.
  if (m_names.liveCount() == 0) m_names.clear();
  m_sequence = 0;
}

// Open addressing with linear probing; the caller makes sure that the record is not present yet.
// With 1024 slots the table doubles when the insertion starts with 820 records, since 820 * 5
// exceeds 1024 * 4.
template <class T>
void Graph::PointerIndex<T>::insert(T* record, uint32_t hash) {
  // Grows once more than four fifths are full, so a probe run always ends.
  if (uint64_t(m_count) * 5 > uint64_t(m_capacity) * 4) resize(m_capacity * 2);
  // The mask replaces a modulo, which requires a power of two as capacity.
  const uint32_t mask = m_capacity - 1;
  uint32_t i = hash & mask;
  while (m_records[i]) i = (i + 1) & mask;
  m_records[i] = record;
  m_hashes[i] = hash;
  ++m_count;
}

// Leaves no tombstones, so probe runs do not grow with the number of past removals. An absent
// record is ignored.
template <class T>
void Graph::PointerIndex<T>::erase(const T* record, uint32_t hash) {
  const uint32_t mask = m_capacity - 1;
  uint32_t hole = hash & mask;
  while (m_records[hole] != record) {
    if (!m_records[hole]) return;
    hole = (hole + 1) & mask;
  }
  // Backward shift: a later entry of the run moves into the hole unless its
  // home lies after the hole (cyclically), where it would become unreachable.
  for (uint32_t j = (hole + 1) & mask; m_records[j]; j = (j + 1) & mask) {
    const uint32_t home = m_hashes[j] & mask;
    // Compares cyclic distances to slot j. With the hole at 3 and j at 5, home 3 gives 2 >= 2 and
    // the entry moves; home 4 gives 1 >= 2, so it stays.
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      m_records[hole] = m_records[j];
      m_hashes[hole] = m_hashes[j];
      hole = j;
    }
  }
  m_records[hole] = nullptr;
  --m_count;
  // Halving below a quarter leaves the table less than half full, well short of the growth limit,
  // so alternating insertions and removals do not resize it each time.
  if (m_capacity > kMinCapacity && m_count * 4 < m_capacity) resize(m_capacity / 2);
}

template <class T>
void Graph::PointerIndex<T>::clear() {
  ::operator delete(m_records);
  m_records = nullptr;
  m_capacity = m_count = 0;
  resize(kMinCapacity);
}

// Allocates before touching the old table, so a failed allocation leaves the index as it was.
template <class T>
void Graph::PointerIndex<T>::resize(uint32_t capacity) {
  if (capacity < kMinCapacity) throw std::bad_alloc();  // doubling past 2^31 slots
  void* block = ::operator new(size_t(capacity) * (sizeof(T*) + sizeof(uint32_t)));
  auto* records = static_cast<T**>(block);
  // Pointers and hashes share one block, with the pointers first because they need the stricter
  // alignment. Only the pointers are zeroed; a hash means something only beside a record.
  auto* hashes = reinterpret_cast<uint32_t*>(records + capacity);
  std::memset(records, 0, size_t(capacity) * sizeof(T*));
  const uint32_t mask = capacity - 1;
  uint32_t count = 0;
  for (uint32_t i = 0; m_records && i < m_capacity; ++i) {
    if (!m_records[i]) continue;
    // The stored hash gives the new place without reading the record's key.
    uint32_t j = m_hashes[i] & mask;
    while (records[j]) j = (j + 1) & mask;
    records[j] = m_records[i];
    hashes[j] = m_hashes[i];
    ++count;
  }
  ::operator delete(m_records);
  m_records = records;
  m_hashes = hashes;
  m_capacity = capacity;
  m_count = count;
}

template <class Key>
Graph::ListIndex<Key>::ListIndex() : m_pool(sizeof(Entry), 256, alignof(Entry)) {}

template <class Key>
Graph::ConnectionList* Graph::ListIndex<Key>::find(const Key& key) const {
  Entry* e = m_index.find(ZUtils::DefaultHash<Key>()(key), [&](const Entry& x) { return x.key == key; });
  return e ? &e->list : nullptr;
}

// Growing the index moves only pointers to entries, so a returned list keeps its address until its
// entry is erased or the map cleared.
template <class Key>
Graph::ConnectionList& Graph::ListIndex<Key>::findOrInsert(const Key& key) {
  const uint32_t hash = ZUtils::DefaultHash<Key>()(key);
  if (Entry* e = m_index.find(hash, [&](const Entry& x) { return x.key == key; })) return e->list;
  Entry* e = m_free ? m_free : ::new (m_pool.allocate()) Entry();
  // Entered first: growing the index may throw, and nothing has changed yet.
  m_index.insert(e, hash);
  if (e == m_free) m_free = e->nextFree;
  e->key = key;
  // A recycled entry still carries the state of its former list.
  e->list = ConnectionList();
  e->nextFree = nullptr;
  return e->list;
}

template <class Key>
void Graph::ListIndex<Key>::erase(const Key& key) {
  const uint32_t hash = ZUtils::DefaultHash<Key>()(key);
  Entry* e = m_index.find(hash, [&](const Entry& x) { return x.key == key; });
  if (!e) return;
  m_index.erase(e, hash);
  // A free entry holds no name.
  e->key = Key();
  e->nextFree = m_free;
  m_free = e;
}

template <class Key>
void Graph::ListIndex<Key>::clear() {
  // Runs the destructors of the live entries, whose keys may hold names, before the pool drops
  // their memory.
  m_index.forEach([](Entry* e) { e->~Entry(); });
  m_index.clear();
  m_pool.clear();
  m_free = nullptr;
}

// The member templates are defined in this source file, so the types used elsewhere are
// instantiated here; another key type would need its own line.
template class Graph::PointerIndex<Graph::Connection>;
template class Graph::ListIndex<Graph::NodeRef>;
template class Graph::ListIndex<Graph::SlotRef>;

}  // namespace zvdx
