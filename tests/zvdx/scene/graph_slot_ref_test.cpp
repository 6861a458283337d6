/*
 * Checks that a slot reference behaves as a value: it can be copied, compared, hashed and kept in
 * containers. The slot name is a counted reference into a string table, so the tests read that
 * table's counts to see whether copies and destructions balance. The table has to outlive the
 * references made from it.
 */
#include "zvdx/scene/graph_slot_ref.h"
#include "zvdx/scene/graph.h"

#include <gtest/gtest.h>

#include "utils/core/hash_map.h"
#include "utils/core/interned_string_table.h"
#include "utils/core/lookup3.h"
#include "utils/core/table.h"

namespace {

using ZUtils::InternedStringTable;
using zvdx::Graph;

// Without a table the slot name keeps its default state and the slot argument is not read.
Graph::SlotRef makeRef(int32_t type, int32_t id, InternedStringTable* names, const char* slot) {
  Graph::SlotRef r;
  r.nodeType = type;
  r.nodeId = id;
  if (names) r.slotName = names->intern(slot);
  return r;
}

TEST(GraphSlotRef, DefaultIsTheNodeItself) {
  Graph::SlotRef r;
  // The size must hold no padding, since the hash covers all 21 bytes and padding would make equal
  // references hash differently.
  EXPECT_EQ(sizeof r, 21u);
  EXPECT_EQ(r.nodeType, 0);
  EXPECT_EQ(r.nodeId, 0);
  EXPECT_EQ(r.slotName.table(), nullptr);
  EXPECT_EQ(r.slotIndex(), -1);
  EXPECT_EQ(r.slotName.flag(), 1);
}

TEST(GraphSlotRef, CopyAssignmentMovesTheSlotReference) {
  InternedStringTable names;
  Graph::SlotRef a = makeRef(1, 2, &names, "color");
  Graph::SlotRef b = makeRef(3, 4, &names, "alpha");
  b = a;
  EXPECT_EQ(b.nodeType, 1);
  EXPECT_EQ(b.nodeId, 2);
  EXPECT_EQ(names.references(a.slotIndex()), 2);
  EXPECT_EQ(names.liveCount(), 1);  // "alpha" lost its only reference
}

TEST(GraphSlotRef, HashesAllBytesAndComparesFields) {
  InternedStringTable names;
  const Graph::SlotRef a = makeRef(5, 9, &names, "out");
  EXPECT_EQ(ZUtils::DefaultHash<Graph::SlotRef>()(a), ZUtils::hashlittle(&a, 21, 0));
  EXPECT_EQ(a, makeRef(5, 9, &names, "out"));
  EXPECT_FALSE(a == makeRef(5, 9, &names, "in"));
  EXPECT_FALSE(a == makeRef(5, 8, &names, "out"));
  EXPECT_FALSE(a == makeRef(4, 9, &names, "out"));
  // A fresh table gives its first string the same index, so only the table itself can tell the two
  // apart.
  InternedStringTable otherNames;
  EXPECT_FALSE(a == makeRef(5, 9, &otherNames, "out"));  // same index, other table
  EXPECT_FALSE(a == makeRef(5, 9, nullptr, nullptr));
}

TEST(GraphSlotRef, KeysTablesAndMapsWithoutLeakingReferences) {
  InternedStringTable names;
  {
    ZUtils::Table<Graph::SlotRef, 2> refs;
    ZUtils::HashMap<Graph::SlotRef, int> connections;
    for (int i = 0; i < 50; ++i) {
      refs.append(makeRef(1, i, &names, i % 2 ? "odd" : "even"));  // growth carries references over
      connections[refs.items[i]] = i;
    }
    EXPECT_EQ(names.references(refs.items[0].slotIndex()), 50);  // 25 in the table, 25 in the map
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(connections.find(makeRef(1, i, &names, i % 2 ? "odd" : "even")).value(), i);
    // Erasing the even entries releases the map's 25 references to "even" and leaves the 25 in the
    // table.
    for (int i = 0; i < 50; i += 2) EXPECT_TRUE(connections.erase(refs.items[i]));
    EXPECT_EQ(names.references(refs.items[0].slotIndex()), 25);
  }
  // Both containers are gone by now, so a remaining string would mean a lost release.
  EXPECT_EQ(names.liveCount(), 0);
}

}  // namespace
