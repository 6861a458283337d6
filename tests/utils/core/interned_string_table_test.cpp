/*
 * Exercises a table that gives each distinct name a small integer id and counts the handles that
 * refer to it. Handles come from intern, share the id when the name is equal, and free it when the
 * last one is released or destroyed. The tests follow the ids and counts through release, reuse,
 * assignment, moves and concurrent copies.
 */
#include "utils/core/interned_string_table.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using ZUtils::InternedString;
using ZUtils::InternedStringTable;

TEST(InternedStringTable, SameNameSharesIdAndReferences) {
  InternedStringTable table;
  InternedString a = table.intern("diffuse");
  InternedString b = table.intern("diffuse");
  EXPECT_EQ(a.id(), 0);
  EXPECT_EQ(b.id(), 0);
  EXPECT_EQ(a.table(), &table);
  EXPECT_EQ(a.flag(), 1);
  EXPECT_EQ(table.references(0), 2);
  EXPECT_STREQ(b.name().ptr(), "diffuse");
  EXPECT_EQ(table.liveCount(), 1);
  a.release();
  EXPECT_EQ(a.id(), -1);
  EXPECT_EQ(table.liveCount(), 1);
  b.release();
  EXPECT_EQ(table.liveCount(), 0);
  EXPECT_EQ(table.name(0).ptr(), nullptr);
  EXPECT_EQ(table.intern("other").id(), 0);  // the freed id comes back
}

TEST(InternedStringTable, FreedIdsAreReusedLastFreedFirst) {
  InternedStringTable table;
  std::vector<InternedString> h;
  for (const char* n : {"a", "b", "c"}) h.push_back(table.intern(n));
  // Frees id 1 and then id 0, so "d" gets 0 and "e" gets 1. With no freed id left, "f" gets the
  // new id 3.
  h[1].release();
  h[0].release();
  InternedString d = table.intern("d");
  EXPECT_EQ(d.id(), 0);
  InternedString e = table.intern("e");
  EXPECT_EQ(e.id(), 1);
  InternedString f = table.intern("f");
  EXPECT_EQ(f.id(), 3);
  EXPECT_EQ(table.highestId(), 3);
  EXPECT_EQ(table.nextId(), 4);
  EXPECT_EQ(table.intern("c").id(), 2);  // still live
}

TEST(InternedStringTable, NullNameIsTheEmptyName) {
  InternedStringTable table;
  InternedString a = table.intern(nullptr);
  InternedString b = table.intern("");
  EXPECT_EQ(a.id(), b.id());
  EXPECT_EQ(table.references(a.id()), 2);
}

TEST(InternedString, AssignmentTakesNewReferenceBeforeDroppingOld) {
  InternedStringTable table;
  InternedString none;
  EXPECT_EQ(none.table(), nullptr);
  EXPECT_EQ(none.id(), -1);
  EXPECT_EQ(none.flag(), 1);
  InternedString a = table.intern("x");
  InternedString& same = a;
  // With one reference held, dropping the old one first would bring the count to 0 and free the
  // name being assigned.
  a = same;  // must not free "x" on the way
  EXPECT_EQ(table.references(a.id()), 1);
  EXPECT_EQ(table.liveCount(), 1);
  InternedString b = table.intern("y");
  a = b;
  EXPECT_EQ(table.liveCount(), 1);  // "x" released
  EXPECT_EQ(table.references(b.id()), 2);
  a = none;
  EXPECT_EQ(table.references(b.id()), 1);
  InternedString c(std::move(b));
  EXPECT_EQ(b.id(), -1);
  EXPECT_EQ(table.references(c.id()), 1);
}

TEST(InternedString, CopiesOnManyThreadsKeepCountExact) {
  InternedStringTable table;
  InternedString name = table.intern("shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<InternedString> held;
      for (int i = 0; i < 20000; ++i) {
        held.push_back(name);
        // Drops 65 copies at once, so counts rise and fall on all four threads; each vector's
        // destructor releases the remainder before join returns.
        if (held.size() > 64) held.clear();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(table.references(name.id()), 1);
  EXPECT_EQ(table.liveCount(), 1);
}

}  // namespace
