/*
 * Exercises the graph of connections between node slots: order within a slot, the rules for kinds
 * and repeated connections, observers, clearing, putting a connection back, and editing without
 * allocations. The small tests build a few connections and read a slot's list back through two
 * walking helpers, as source ids or as sequence numbers. Two larger tests use fixed seeds: one
 * runs random edits beside a map-based model and compares the slots after each edit, the other
 * fills and empties a graph of 20000 links. The graph calls its observers through plain pointers,
 * also from its destructor, so an observer must outlive the graph or leave it first.
 */
#include "zvdx/scene/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/counting_new.h"

namespace {

using zvdx::Graph;
using zvdx::GraphObserver;
using zvdx::GraphSlot;

// Source ids of the connections into a slot, in the slot's order.
std::vector<int32_t> sourcesInto(Graph& g, GraphSlot slot) {
  std::vector<int32_t> ids;
  // Direction 1 walks the connections that end in the slot; direction 0 would walk those that
  // start there.
  Graph::ConnectionIterator walk(g, slot, 1);
  while (const Graph::Connection* c = walk.next()) ids.push_back(c->sourceId());
  return ids;
}

// Sequence numbers of a slot's list out of it (direction 0) or into it (1).
std::vector<int64_t> sequences(Graph& g, GraphSlot slot, int direction) {
  std::vector<int64_t> out;
  Graph::ConnectionIterator walk(g, slot, direction);
  while (const Graph::Connection* c = walk.next()) out.push_back(c->sequence());
  return out;
}

// Without a name the result addresses the object itself, a slot apart from its named ones such as
// "parent" or "redExcl".
GraphSlot object(int32_t id, const char* slot = nullptr) { return {Graph::kObjectNode, id, slot}; }
constexpr GraphSlot kMattes{Graph::kMultiMatteListNode, 0};

TEST(Graph, ConnectionsKeepCreationOrderAndKindsAreSeparate) {
  Graph g;
  EXPECT_TRUE(g.connect(object(7), kMattes, 0));
  EXPECT_TRUE(g.connect(object(2), kMattes, 0));
  // Another kind between the same slots is another connection (the least
  // graph refused it).
  EXPECT_TRUE(g.connect(object(7), kMattes, 1));
  // The order is that of creation, not of id, and object 7 appears twice because its connections
  // of kind 0 and kind 1 are separate entries.
  EXPECT_EQ(sourcesInto(g, kMattes), (std::vector<int32_t>{7, 2, 7}));
  EXPECT_TRUE(g.connect(object(3), object(7, "redExcl"), 0));
  // A named slot of object 7 has its own list: the new source shows up under "redExcl" alone,
  // while "greenExcl" on the same object stays empty.
  EXPECT_EQ(sourcesInto(g, object(7, "redExcl")), std::vector<int32_t>{3});
  EXPECT_TRUE(sourcesInto(g, object(7, "greenExcl")).empty());
}

TEST(Graph, IsConnectedCountsKindsZeroAndOneOnly) {
  Graph g;
  g.connect(object(1), {Graph::kNewObjectsNode, 0}, 1);
  g.connect(object(2), {Graph::kNewObjectsNode, 0}, 2);
  EXPECT_TRUE(g.isConnected(object(1), {Graph::kNewObjectsNode, 0}));
  // The connection of kind 2 exists, but the general question leaves it out. Only asking for the
  // exact kind, as the next check does, finds it.
  EXPECT_FALSE(g.isConnected(object(2), {Graph::kNewObjectsNode, 0}));
  EXPECT_TRUE(g.isConnectedWithKind(object(2), {Graph::kNewObjectsNode, 0}, 2));
  // Connections have a direction, so swapping source and target gives no match.
  EXPECT_FALSE(g.isConnected({Graph::kNewObjectsNode, 0}, object(1)));
}

TEST(Graph, RemovingANodeDropsEveryConnectionFromOrToIt) {
  Graph g;
  g.connect(object(1), {Graph::kLightListNode, 0}, 0);
  g.connect(object(1, "parent"), object(2, "children"), 0);
  g.connect(object(3, "parent"), object(1, "children"), 0);
  g.connect(object(3), {Graph::kLightListNode, 0}, 0);
  // Three of the four connections touch object 1: two leave it, through its unnamed slot and
  // "parent", and one arrives at "children". The address passed here has no slot name, yet the
  // named slots are covered too.
  EXPECT_EQ(g.removeNodeConnections({Graph::kObjectNode, 1}), 3);
  EXPECT_EQ(g.connectionCount(), 1);
  // This connection went with the node, so disconnecting it again reports false, while the one
  // from object 3 is still there to be removed.
  EXPECT_FALSE(g.disconnect(object(1), {Graph::kLightListNode, 0}, 0));
  EXPECT_TRUE(g.disconnect(object(3), {Graph::kLightListNode, 0}, 0));
  g.clear();
  EXPECT_EQ(g.connectionCount(), 0);
}

// The connection rules, one case per rule, each on a fresh graph.
TEST(Graph, ConnectionRules) {
  // The checks are lambdas without captures, which convert to plain function pointers. Whatever a
  // case needs must therefore come from its graph argument or be created inside it.
  struct Case {
    const char* name;
    void (*check)(Graph& g);
  };
  const Case cases[] = {
      {"a repeated connection is refused silently but takes a number",
       [](Graph& g) {
         struct Counter : GraphObserver {
           int calls = 0;
           void onConnectionChanged(const Graph::ConnectionKey&, int64_t, bool) override { ++calls; }
           void onGraphCleared() override {}
         } counter;
         // The observer sits on the source end. The refused second connect below must leave its
         // count at 1.
         g.addObserver(object(1), &counter);
         EXPECT_TRUE(g.connect(object(1), kMattes, 0));
         EXPECT_EQ(counter.calls, 1);
         EXPECT_FALSE(g.connect(object(1), kMattes, 0));
         EXPECT_EQ(counter.calls, 1);
         EXPECT_EQ(g.connectionCount(), 1);
         // Both attempts took a number, 0 for the accepted one and 1 for the refused one. The next
         // connection therefore gets 2, and the slot's list reads 0, 2 with a gap.
         EXPECT_EQ(g.sequenceCounter(), 2);
         EXPECT_TRUE(g.connect(object(2), kMattes, 0));
         EXPECT_EQ(sequences(g, kMattes, 1), (std::vector<int64_t>{0, 2}));
         // The counter dies at the end of this lambda, but the graph belongs to the loop that runs
         // the cases. Left registered, it would be called by the graph's destructor after its own
         // end.
         g.removeObserver(object(1), &counter);
       }},
      {"kinds 0 and 1 are two connections",
       [](Graph& g) {
         EXPECT_TRUE(g.connect(object(1), object(2, "src_objs"), 0));
         EXPECT_TRUE(g.connect(object(1), object(2, "src_objs"), 1));
         EXPECT_EQ(g.connectionCount(), 2);
         // Disconnecting names one kind, so kind 1 stays and still makes the two slots count as
         // connected until it is removed as well.
         EXPECT_TRUE(g.disconnect(object(1), object(2, "src_objs"), 0));
         EXPECT_TRUE(g.isConnected(object(1), object(2, "src_objs")));
         EXPECT_FALSE(g.isConnectedWithKind(object(1), object(2, "src_objs"), 0));
         EXPECT_TRUE(g.disconnect(object(1), object(2, "src_objs"), 1));
         EXPECT_FALSE(g.isConnected(object(1), object(2, "src_objs")));
       }},
      {"a null and an empty slot name are one slot",
       [](Graph& g) {
         EXPECT_TRUE(g.connect(object(1, ""), object(2, nullptr), 0));
         EXPECT_FALSE(g.connect(object(1, nullptr), object(2, ""), 0));
         EXPECT_TRUE(g.isConnected(object(1), object(2)));
         EXPECT_EQ(g.resolveSlot(object(1, "")), g.resolveSlot(object(1)));
         // The unnamed slot takes no entry in the name table, whichever way it was written.
         EXPECT_EQ(g.slotNames().liveCount(), 0);
       }},
      {"the last connection out of a slot takes its list along",
       [](Graph& g) {
         g.connect(object(1, "parent"), object(2, "children"), 0);
         // Lists exist only while they hold a connection. A pointer obtained here must not be kept
         // across the disconnect below, after which both lookups return null.
         ASSERT_NE(g.connectionsFrom(object(1, "parent")), nullptr);
         g.disconnect(object(1, "parent"), object(2, "children"), 0);
         EXPECT_EQ(g.connectionsFrom(object(1, "parent")), nullptr);
         EXPECT_EQ(g.connectionsTo(object(2, "children")), nullptr);
         // A walk over a slot without a list is allowed and ends at once.
         EXPECT_EQ(Graph::ConnectionIterator(g, object(1, "parent"), 0).next(), nullptr);
         // Both names lost their last reference and their indexes.
         EXPECT_EQ(g.slotNames().liveCount(), 0);
       }},
      {"the target's new name is interned first",
       [](Graph& g) {
         g.connect(object(1, "src"), object(2, "clones"), 0);
         // On a fresh graph "clones" gets index 0 and "src" index 1, although the source is the
         // first argument. Interning the source first would swap the two numbers.
         EXPECT_EQ(g.resolveSlot(object(2, "clones")).slotIndex(), 0);
         EXPECT_EQ(g.resolveSlot(object(1, "src")).slotIndex(), 1);
       }},
      {"node type names",
       [](Graph&) {
         EXPECT_STREQ(Graph::nodeTypeName(1), "movable");
         EXPECT_STREQ(Graph::nodeTypeName(5), "multimatte_list");
         EXPECT_STREQ(Graph::nodeTypeName(6), "Invalid");
         EXPECT_STREQ(Graph::nodeTypeName(0), "Invalid");
         // The lookup by name is case sensitive, and 0 is the answer for null and for names it
         // does not know. That agrees with the other direction, where 0 and 6 both read "Invalid".
         EXPECT_EQ(Graph::nodeTypeFromName("temp_objects"), 3);
         EXPECT_EQ(Graph::nodeTypeFromName("Movable"), 0);
         EXPECT_EQ(Graph::nodeTypeFromName(nullptr), 0);
         EXPECT_EQ(Graph::nodeTypeFromName("Invalid"), 0);
       }},
  };
  for (const Case& c : cases) {
    // Adds the case name to each failure message, since all cases report from the same loop.
    SCOPED_TRACE(c.name);
    Graph g;
    c.check(g);
  }
}

TEST(Graph, AConnectionPutBackTakesItsOldPlace) {
  Graph g;
  // The four connections take the sequence numbers 0 to 3, so the second one, from object 2, has
  // number 1.
  for (int32_t id = 1; id <= 4; ++id) g.connect(object(id, "parent"), object(0, "children"), 0);
  const Graph::ConnectionList* list = g.connectionsTo(object(0, "children"));
  ASSERT_NE(list, nullptr);
  // The argument to next picks which list to follow, here the one of the shared target slot.
  const Graph::Connection* second = list->head()->next(Graph::kByTargetSlot);
  // Key and number are copied out before the removal, so nothing below reads the connection
  // through its pointer once it is gone.
  const Graph::ConnectionKey key = second->key();
  const int64_t sequence = second->sequence();
  ASSERT_TRUE(g.removeConnection(key));
  // This connection gets number 4 and goes to the end. Putting number 1 back must then find its
  // place between 0 and 2 instead of appending after 4.
  g.connect(object(5, "parent"), object(0, "children"), 0);
  ASSERT_TRUE(g.insertConnection(key, sequence));
  // A key that is already present is refused, whatever number comes with it. The connection keeps
  // number 1, as the check of its source slot shows.
  EXPECT_FALSE(g.insertConnection(key, 99));
  EXPECT_EQ(sourcesInto(g, object(0, "children")), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(sequences(g, object(2, "parent"), 0), std::vector<int64_t>{1});
  // Reversed walks see the same order backwards.
  std::vector<int32_t> backwards;
  Graph::ConnectionIterator walk(g, object(0, "children"), 1, true);
  EXPECT_EQ(walk.count(), 5);
  while (const Graph::Connection* c = walk.next()) backwards.push_back(c->sourceId());
  EXPECT_EQ(backwards, (std::vector<int32_t>{5, 4, 3, 2, 1}));
}

// Records every call it gets under its name.
struct Recorder : GraphObserver {
  // The parameters share the names of the members. Inside the parentheses the parameter is meant,
  // so the log pointer is copied and the name moved from the argument.
  Recorder(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  void onConnectionChanged(const Graph::ConnectionKey& key, int64_t sequence, bool removed) override {
    // An entry reads like "both +1>2#0": the observer's name, plus for added or minus for removed,
    // the source and target ids, and the sequence number.
    log->push_back(name + (removed ? " -" : " +") + std::to_string(key.source.nodeId) + ">" +
                   std::to_string(key.target.nodeId) + "#" + std::to_string(sequence));
    // Unregisters from inside the graph's own call, so the graph must cope with its observer list
    // changing while it walks it.
    if (leaveOnCall) graph->removeObserver(slot, this);
  }
  void onGraphCleared() override { log->push_back(name + " cleared"); }
  std::vector<std::string>* log;
  std::string name;
  bool leaveOnCall = false;
  Graph* graph = nullptr;
  GraphSlot slot;
};

TEST(Graph, ObserversHearBothEndsSourceFirstAndMayLeaveDuringACall) {
  // Observers outlive the graph: its destructor tells them of the clear.
  std::vector<std::string> log;
  Recorder both(&log, "both"), quitter(&log, "quitter"), last(&log, "last"), node(&log, "node");
  Graph g;
  g.addObserver(object(1, "parent"), &both);
  // This observer listens at both ends of the coming connection, so one change reaches it twice,
  // once for each slot.
  g.addObserver(object(2, "children"), &both);
  g.addObserver(object(2, "children"), &both);  // once is enough
  g.addObserver(object(2, "children"), nullptr);
  // Within a slot the newest registration is called first.
  g.addObserver(object(2, "children"), &last);
  quitter.leaveOnCall = true;
  quitter.graph = &g;
  quitter.slot = object(2, "children");
  g.addObserver(object(2, "children"), &quitter);
  // An observer of the node itself hears nothing of its named slots.
  g.addObserver(object(2), &node);

  g.connect(object(1, "parent"), object(2, "children"), 0);
  // The source slot comes first with "both", then the target slot from newest to oldest: quitter,
  // last, both. That quitter leaves in the middle must not cost the remaining two their call.
  EXPECT_EQ(log, (std::vector<std::string>{"both +1>2#0", "quitter +1>2#0", "last +1>2#0", "both +1>2#0"}));
  log.clear();
  g.disconnect(object(1, "parent"), object(2, "children"), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"both -1>2#0", "last -1>2#0", "both -1>2#0"}));
  // Five registrations counted: two of both, and one each of last, quitter and node. The repeated
  // one and the null added nothing, and quitter has left, which gives 4.
  EXPECT_EQ(g.observerCount(), 4);
}

TEST(Graph, ClearTellsEachObserverOnceAndStartsTheIndexesAgain) {
  Graph g;
  std::vector<std::string> log;
  Recorder a(&log, "a"), b(&log, "b");
  for (int32_t id = 0; id < 5; ++id) {
    g.connect(object(id, "parent"), object(9, "children"), 0);
    g.addObserver(object(id, "parent"), &a);
  }
  // The sixth registration of this observer, after five at the source slots. The clear must still
  // reach it once, not six times.
  g.addObserver(object(9, "children"), &a);
  g.addObserver(kMattes, &b);
  g.connect(object(3, "src"), object(4, "clones"), 1);
  log.clear();
  g.clear();
  // Sorted because the test does not depend on which observer is told first.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"a cleared", "b cleared"}));
  EXPECT_EQ(g.connectionCount(), 0);
  EXPECT_EQ(g.observerCount(), 0);
  EXPECT_EQ(g.sequenceCounter(), 0);
  log.clear();
  // Observers have to register again; names start again at index 0.
  g.connect(object(1, "clones"), object(2, "src"), 0);
  EXPECT_TRUE(log.empty());
  // The target's name is interned first, so "src" gets 0 and "clones" 1. Before the clear the same
  // names came after "children" and "parent", so these low numbers show that the table started
  // over.
  EXPECT_EQ(g.resolveSlot(object(0, "src")).slotIndex(), 0);
  EXPECT_EQ(g.resolveSlot(object(0, "clones")).slotIndex(), 1);
}

// A plain model of the graph: the connections with their sequence numbers.
struct Model {
  using Key = std::tuple<int32_t, int32_t, std::string, int32_t, int32_t, std::string, int32_t>;
  // The key holds both ends and the kind, so the map refuses the same duplicates the graph does.
  // The value is the sequence number, which decides the order in a slot's list.
  std::map<Key, int64_t> live;
  int64_t next = 0;

  // An existing key keeps its old number, since emplace leaves a present entry alone, and the
  // result is false.
  bool add(const Key& k, int64_t sequence) { return live.emplace(k, sequence).second; }
  static bool from(const Key& k, const GraphSlot& s) {
    // A null name is compared as an empty string, matching the graph, for which both are the
    // unnamed slot.
    return std::get<0>(k) == s.nodeType && std::get<1>(k) == s.nodeId && std::get<2>(k) == (s.slotName ? s.slotName : "");
  }
  static bool to(const Key& k, const GraphSlot& s) {
    return std::get<3>(k) == s.nodeType && std::get<4>(k) == s.nodeId && std::get<5>(k) == (s.slotName ? s.slotName : "");
  }
  // Sequence numbers of a slot's connections out of it or into it, sorted.
  std::vector<int64_t> list(const GraphSlot& s, int direction) const {
    std::vector<int64_t> out;
    for (const auto& [k, seq] : live)
      if (direction == 0 ? from(k, s) : to(k, s)) out.push_back(seq);
    // The map runs in key order, while the graph lists a slot by sequence number, so the numbers
    // are sorted before the two are compared.
    std::sort(out.begin(), out.end());
    return out;
  }
};

Model::Key modelKey(const GraphSlot& s, const GraphSlot& t, int kind) {
  return {s.nodeType, s.nodeId, s.slotName ? s.slotName : "", t.nodeType, t.nodeId, t.slotName ? t.slotName : "", kind};
}

TEST(Graph, RandomEditsMatchAPlainModel) {
  // The fixed seed gives the same edits on each run, so the step printed by a failure can be
  // reached again.
  std::mt19937 random(20261216);
  static const char* const kNames[] = {nullptr, "parent", "children", "src", "clones", "redExcl"};
  // Three node types, four ids and six names make 72 slots. With so few, random picks often repeat
  // a connection or hit slots that are in use.
  std::vector<GraphSlot> slots;
  for (int32_t type = 1; type <= 3; ++type)
    for (int32_t id = -1; id < 3; ++id)
      for (const char* name : kNames) slots.push_back({type, id, name});
  const auto pick = [&] { return slots[random() % slots.size()]; };

  Graph g;
  Model model;
  // Keys of disconnected connections with their old numbers, waiting to be put back by a later
  // step.
  std::vector<std::pair<Graph::ConnectionKey, int64_t>> removed;
  const auto removeFromModel = [&](auto&& matches) {
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns and steps
    // forward only where nothing was removed.
    for (auto it = model.live.begin(); it != model.live.end();) {
      if (matches(it->first))
        it = model.live.erase(it);
      else
        ++it;
    }
  };
  for (int step = 0; step < 20000; ++step) {
    // Out of 100 steps about 45 connect, 30 disconnect, 13 put a connection back, 4 empty a slot,
    // 2 empty a node and 6 copy a slot's inbound connections.
    const int op = int(random() % 100);
    if (op < 45) {
      const GraphSlot s = pick(), t = pick();
      const int kind = int(random() % 3);
      const bool added = model.add(modelKey(s, t, kind), model.next);
      // Advances for a refused connection too, because the graph spends a number on each attempt.
      ++model.next;
      ASSERT_EQ(g.connect(s, t, uint8_t(kind)), added) << step;
    } else if (op < 75) {
      // Disconnect a live one (keeping its key for a later put-back), or a
      // random pair that mostly does not exist.
      GraphSlot s = pick(), t = pick();
      int kind = int(random() % 3);
      if (!model.live.empty() && op < 70) {
        auto it = model.live.begin();
        std::advance(it, random() % model.live.size());
        // The model stores names as strings, so the matching slots are looked up in the table to
        // get arguments the graph accepts.
        for (const GraphSlot& c : slots) {
          if (Model::from(it->first, c)) s = c;
          if (Model::to(it->first, c)) t = c;
        }
        kind = std::get<6>(it->first);
        // Resolved before the disconnect, while the connection still keeps both names in the
        // graph's table.
        Graph::ConnectionKey key{g.resolveSlot(s), g.resolveSlot(t), kind};
        removed.emplace_back(std::move(key), it->second);
      }
      const bool existed = model.live.erase(modelKey(s, t, kind)) == 1;
      ASSERT_EQ(g.disconnect(s, t, uint8_t(kind)), existed) << step;
    } else if (op < 88) {
      // Nothing was edited in this case, so skipping the comparison below loses nothing.
      if (removed.empty()) continue;
      const size_t i = random() % removed.size();
      // A reference into the vector, so it may be used only until the erase at the end of this
      // branch.
      const Graph::ConnectionKey& key = removed[i].first;
      // The key is packed: its fields are copied, never bound to references.
      const auto name = [](const Graph::SlotRef& r) { return std::string(r.slotName.name().ptr() ? r.slotName.name().ptr() : ""); };
      const Model::Key k{int32_t(key.source.nodeType), int32_t(key.source.nodeId), name(key.source),
                         int32_t(key.target.nodeType), int32_t(key.target.nodeId), name(key.target), int32_t(key.kind)};
      // A put-back fails if the same key was connected again in the meantime. Unlike connect it
      // brings its own number, so the model's counter stays where it is.
      const bool added = model.add(k, removed[i].second);
      ASSERT_EQ(g.insertConnection(key, removed[i].second), added) << step;
      removed.erase(removed.begin() + long(i));
    } else if (op < 92) {
      const GraphSlot s = pick();
      // Concerns this exact slot in both directions; other slots of the same node keep their
      // connections.
      removeFromModel([&](const Model::Key& k) { return Model::from(k, s) || Model::to(k, s); });
      g.removeAllConnections(s);
    } else if (op < 94) {
      const GraphSlot s = pick();
      removeFromModel([&](const Model::Key& k) {
        return (std::get<0>(k) == s.nodeType && std::get<1>(k) == s.nodeId) ||
               (std::get<3>(k) == s.nodeType && std::get<4>(k) == s.nodeId);
      });
      const size_t before = g.connectionCount();
      const int count = g.removeNodeConnections({s.nodeType, s.nodeId});
      // The returned count must equal the drop in the total. A connection between two slots of the
      // same node therefore counts once, though both its ends match.
      ASSERT_EQ(size_t(count), before - size_t(g.connectionCount()));
    } else {
      const GraphSlot fresh = pick(), existing = pick();
      const bool all = random() % 2;
      // Collected before anything is added, because the target may be the very slot being copied.
      // Sorting by number lets the copies take new numbers in the order of the originals.
      std::vector<std::pair<int64_t, Model::Key>> into;
      for (const auto& [k, seq] : model.live)
        if (Model::to(k, existing) && (all || std::get<6>(k) == 0)) into.emplace_back(seq, k);
      std::sort(into.begin(), into.end());
      for (const auto& [seq, k] : into) {
        Model::Key copy = k;
        std::get<3>(copy) = fresh.nodeType;
        std::get<4>(copy) = fresh.nodeId;
        std::get<5>(copy) = fresh.slotName ? fresh.slotName : "";
        // Kind 0 stays 0 and the others become 1. If one source has connections of kinds 1 and 2,
        // both copies ask for the same key, so the second is refused but still uses up a number.
        std::get<6>(copy) = std::get<6>(k) == 0 ? 0 : 1;
        model.add(copy, model.next++);
      }
      g.copyInboundConnections(fresh, existing, all);
    }
    ASSERT_EQ(g.connectionCount(), int32_t(model.live.size())) << step;
    ASSERT_EQ(g.sequenceCounter(), model.next) << step;
    // All 72 slots are compared in both directions after the edit, which also catches changes to
    // slots it should not have touched.
    for (const GraphSlot& s : slots) {
      for (int direction = 0; direction < 2; ++direction) {
        const std::vector<int64_t> expected = model.list(s, direction);
        const Graph::ConnectionList* list = direction == 0 ? g.connectionsFrom(s) : g.connectionsTo(s);
        // A slot without connections may have no list at all, and null stands for a count of 0.
        ASSERT_EQ(list ? list->count() : 0, int32_t(expected.size())) << step;
        ASSERT_EQ(sequences(g, s, direction), expected) << step << " slot " << s.nodeType << "/" << s.nodeId << "/"
                                                        << (s.slotName ? s.slotName : "") << " direction " << direction;
      }
    }
  }
}

// Enough connections to grow the key index many times over and shrink it
// again; the removals in random order move entries back over wrapped runs.
TEST(Graph, ManyConnectionsStayFoundThroughGrowingAndShrinking) {
  std::mt19937 random(102);
  Graph g;
  struct Link {
    int32_t child, parent;
    uint8_t kind;
  };
  std::vector<Link> links;
  // Each child appears once as a source, so the keys are all different, while 20000 children over
  // 500 parents give target lists of about 40 entries.
  for (int32_t child = 0; child < 20000; ++child) {
    links.push_back({child, int32_t(random() % 500), uint8_t(child % 2)});
    ASSERT_TRUE(g.connect(object(child, "parent"), object(links.back().parent, "children"), links.back().kind));
  }
  ASSERT_FALSE(g.connect(object(7, "parent"), object(links[7].parent, "children"), links[7].kind));
  std::shuffle(links.begin(), links.end(), random);
  // The end comes first in the parameters: (15000, 0) disconnects links 0 to 14999. A failed
  // ASSERT in here leaves only the lambda, not the whole test.
  const auto removeUpTo = [&](size_t end, size_t begin) {
    for (size_t i = begin; i < end; ++i)
      ASSERT_TRUE(g.disconnect(object(links[i].child, "parent"), object(links[i].parent, "children"),
                               links[i].kind));
  };
  // Expects the first links in shuffled order, as many as the argument says, to be gone and the
  // rest to be found by key and through the lists at both ends.
  const auto check = [&](size_t removed) {
    ASSERT_EQ(g.connectionCount(), int32_t(links.size() - removed));
    std::vector<int32_t> childCount(500, 0);
    for (size_t i = 0; i < links.size(); ++i) {
      const Link& l = links[i];
      const bool live = i >= removed;
      ASSERT_EQ(g.isConnectedWithKind(object(l.child, "parent"), object(l.parent, "children"), l.kind), live) << i;
      // Each pair was connected with one kind only, so the other kind must stay unknown. This
      // catches a lookup that ignores the kind.
      ASSERT_FALSE(g.isConnectedWithKind(object(l.child, "parent"), object(l.parent, "children"), 1 - l.kind)) << i;
      const Graph::ConnectionList* from = g.connectionsFrom(object(l.child, "parent"));
      ASSERT_EQ(from ? from->count() : 0, live ? 1 : 0) << i;
      childCount[size_t(l.parent)] += live;
    }
    for (int32_t parent = 0; parent < 500; ++parent) {
      const Graph::ConnectionList* into = g.connectionsTo(object(parent, "children"));
      ASSERT_EQ(into ? into->count() : 0, childCount[size_t(parent)]) << parent;
    }
  };
  removeUpTo(15000, 0);
  check(15000);
  removeUpTo(links.size(), 15000);
  check(links.size());
  // Emptied, the graph takes the same keys again.
  for (const Link& l : links) ASSERT_TRUE(g.connect(object(l.child, "parent"), object(l.parent, "children"), l.kind));
  check(0);
}

TEST(Graph, SteadyEditingAllocatesNothing) {
  Graph g;
  // Names and lists in use throughout, and some traffic to warm the maps.
  for (int32_t id = 0; id < 50; ++id) g.connect(object(id, "parent"), object(1000, "children"), 0);
  for (int round = 0; round < 2; ++round)
    for (int32_t id = 0; id < 50; ++id) {
      g.connect(object(id, "src"), object(id + 1, "clones"), 0);
      g.disconnect(object(id, "src"), object(id + 1, "clones"), 0);
    }
  g.connect(object(-1, "src"), object(-2, "clones"), 0);  // keeps both names alive
  // Reset before counting starts. The loop below has no test macros in it, so only the graph's own
  // work can add to the count.
  g_allocations = 0;
  g_countAllocations = true;
  for (int i = 0; i < 10000; ++i) {
    // Goes round the same fifty pairs as the warm-up, so no slot is new to the graph.
    const int32_t id = i % 50;
    g.connect(object(id, "src"), object(id + 1, "clones"), 0);
    g.disconnect(object(id, "src"), object(id + 1, "clones"), 0);
  }
  g_countAllocations = false;
  EXPECT_EQ(g_allocations.load(), 0);
  // The fifty lasting connections and the one that keeps the names alive; the loop removed all it
  // added.
  EXPECT_EQ(g.connectionCount(), 51);
}

}  // namespace
