/*
 * Checks a reference-counted string whose copies share one block until one of them is written.
 * Text, pointer and reference count are compared together, since a write must give the writer its
 * own block and leave the other holders as they were. A null string, with no block and a count of
 * 0, is kept apart from an empty one throughout. The later tests read the runtime allocator's
 * counters, which shows that each block is freed once, also when threads copy and release the same
 * string.
 */
#include "utils/core/char_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/char_string_array.h"

using ZUtils::CharString;

namespace {

// Gives null a text of its own, so that a comparison can tell it from the empty string.
std::string textOf(const CharString& s) { return s.ptr() ? std::string(s.ptr()) : std::string("<null>"); }

// Blocks handed out by the runtime allocator and not yet freed.
int64_t liveBlocks() { return zorv::allocCounters().liveBlocks; }

}  // namespace

TEST(CharString, ConstructionTellsNullFromEmpty) {
  struct Case {
    const char* s;
    int n;                 // -1: construct from the C string alone
    const char* expected;  // null: the null string
  };
  // A count of 0 gives the null string even from "abc", while an empty source with a count of 4
  // gives the empty string. A count past the end stops at the terminator, as "ab" with 5 shows.
  const Case cases[] = {
      {nullptr, -1, nullptr}, {"", -1, ""},         {"abc", -1, "abc"}, {"abc", 0, nullptr},
      {nullptr, 3, nullptr},  {"abcdef", 3, "abc"}, {"ab", 5, "ab"},    {"", 4, ""},
  };
  for (const Case& c : cases) {
    const CharString s = c.n < 0 ? CharString(c.s) : CharString(c.s, c.n);
    SCOPED_TRACE(std::string(c.s ? c.s : "<null>") + " n=" + std::to_string(c.n));
    if (!c.expected) {
      EXPECT_EQ(s.ptr(), nullptr);
      EXPECT_EQ(s.refCount(), 0);
    } else {
      ASSERT_NE(s.ptr(), nullptr);
      EXPECT_STREQ(s.ptr(), c.expected);
      EXPECT_EQ(s.refCount(), 1);
    }
    EXPECT_EQ(s.length(), c.expected ? int(std::strlen(c.expected)) : 0);
  }
}

TEST(CharString, CopiesShareTheBlockUntilWritten) {
  CharString a("hello");
  CharString b(a);
  CharString c;
  c = b;
  EXPECT_EQ(a.ptr(), b.ptr());
  EXPECT_EQ(a.ptr(), c.ptr());
  EXPECT_EQ(a.refCount(), 3);

  // Three strings hold the block here. The call moves b to a copy of its own, which leaves a and c
  // as the two holders.
  char* text = b.makeUnique();
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text, a.ptr());
  text[0] = 'j';
  EXPECT_EQ(textOf(a), "hello");
  EXPECT_EQ(textOf(b), "jello");
  EXPECT_EQ(b.refCount(), 1);
  EXPECT_EQ(a.refCount(), 2);

  // The sole holder writes in place.
  EXPECT_EQ(b.makeUnique(), text);
  CharString none;
  EXPECT_EQ(none.makeUnique(), nullptr);

  // The move takes over c's reference instead of adding one, so the count stays at 2: a and moved.
  CharString moved(std::move(c));
  EXPECT_EQ(c.ptr(), nullptr);
  EXPECT_EQ(moved.ptr(), a.ptr());
  EXPECT_EQ(a.refCount(), 2);
  moved = std::move(a);  // same block: nothing changes
  EXPECT_EQ(moved.refCount(), 2);
  EXPECT_EQ(a.ptr(), moved.ptr());
}

TEST(CharString, EveryWriteLeavesASoleHolder) {
  // Each operation runs on a string that shares its block with a keeper;
  // afterwards the string holds its own block and the keeper is unchanged.
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to this plain function pointer.
    void (*write)(CharString&);
    const char* expected;
  };
  const Case cases[] = {
      {"assign", [](CharString& s) { s = "xyz"; }, "xyz"},
      {"set", [](CharString& s) { s.set("xyzw", 2); }, "xy"},
      {"reserve keep", [](CharString& s) { s.reserve(10, true); }, "base"},
      {"truncate shorter", [](CharString& s) { s.truncate(2, ' '); }, "ba"},
      {"truncate longer", [](CharString& s) { s.truncate(6, '.'); }, "base.."},
      {"append", [](CharString& s) { s.append(CharString("!")); }, "base!"},
      {"append self", [](CharString& s) { s.append(s); }, "basebase"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CharString s("base");
    // Brings the count to 2 before the write. Without it the string would be a sole holder already
    // and could be changed in place, and the test would prove nothing.
    const CharString keeper(s);
    c.write(s);
    EXPECT_EQ(textOf(s), c.expected);
    EXPECT_EQ(s.refCount(), 1);
    EXPECT_NE(s.ptr(), keeper.ptr());
    EXPECT_EQ(textOf(keeper), "base");
    EXPECT_EQ(keeper.refCount(), 1);
  }
}

TEST(CharString, AssignmentFromCStrings) {
  CharString s("hello");
  const char* own = s.ptr();
  // Assigning the string's own pointer must keep the block: freeing the old text before the copy
  // would read freed memory.
  s = own;
  EXPECT_EQ(s.ptr(), own);
  EXPECT_EQ(textOf(s), "hello");

  // A pointer into the own text survives the reallocation.
  s = own + 2;
  EXPECT_EQ(textOf(s), "llo");
  // The source again lies inside the string: one character from index 1 of "llo" is "l".
  s.set(s.ptr() + 1, 1);
  EXPECT_EQ(textOf(s), "l");

  s = "a much longer text than before";
  EXPECT_EQ(textOf(s), "a much longer text than before");
  s = static_cast<const char*>(nullptr);
  EXPECT_EQ(s.ptr(), nullptr);
  s = "";
  ASSERT_NE(s.ptr(), nullptr);
  EXPECT_EQ(textOf(s), "");
  s.set("x", 0);
  EXPECT_EQ(s.ptr(), nullptr);
}

TEST(CharString, TruncateSetsLengthOrEmpties) {
  struct Case {
    const char* start;  // null: the null string
    int n;
    char fill;
    const char* expected;  // null: the null string
  };
  // A length of 0 or less gives the null string, and a longer one is padded with the fill. A fill
  // of 0 pads with terminators, so "ab" set to 5 still reads as "ab". From null, 3 with a fill of
  // 0 gives an empty string, not null.
  const Case cases[] = {
      {"abc", 0, ' ', nullptr}, {"abc", -3, ' ', nullptr}, {"ab", 5, ' ', "ab   "},
      {"abc", 1, ' ', "a"},     {"abc", 3, ' ', "abc"},    {"ab", 5, 0, "ab"},
      {nullptr, 3, 0, ""},      {nullptr, 2, 'x', "xx"},   {"", 2, '-', "--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start ? c.start : "<null>") + " -> " + std::to_string(c.n));
    CharString s(c.start);
    s.truncate(c.n, c.fill);
    if (!c.expected) {
      EXPECT_EQ(s.ptr(), nullptr);
    } else {
      EXPECT_EQ(textOf(s), c.expected);
    }
  }
}

TEST(CharString, ReserveKeepsATerminatedText) {
  CharString s("hello");
  // The size counts characters without the terminator: 2 keeps "he".
  s.reserve(2, true);  // shrinking cuts the text rather than losing its end
  EXPECT_EQ(textOf(s), "he");
  s.reserve(40, true);
  EXPECT_EQ(textOf(s), "he");
  CharString n;
  n.reserve(8, false);
  ASSERT_NE(n.ptr(), nullptr);
  EXPECT_EQ(n.length(), 0);
}

TEST(CharString, AppendConcatenates) {
  CharString a("ab");
  a.append(CharString("cd"));
  EXPECT_EQ(textOf(a), "abcd");
  // Neither a null nor an empty string may change the text or cut it off.
  a.append(CharString());
  a.append(CharString(""));
  EXPECT_EQ(textOf(a), "abcd");

  CharString n;
  n.append(CharString("xy"));
  EXPECT_EQ(textOf(n), "xy");

  CharString self("abc");
  self.append(self);
  EXPECT_EQ(textOf(self), "abcabc");
  // Source and target are one string, so its length must be taken before the text grows: 6
  // characters become 12.
  self.append(self);
  EXPECT_EQ(textOf(self), "abcabcabcabc");
}

TEST(CharString, PlusSharesOnlyWhenNothingIsAdded) {
  const CharString abc("abc");
  const CharString empty;
  const CharString r1 = abc + empty;
  // Adding nothing returns another holder of the same block, not a copy.
  EXPECT_EQ(r1.ptr(), abc.ptr());

  const CharString r2 = empty + CharString("xy");
  EXPECT_EQ(textOf(r2), "xy");
  // The temporary right operand is gone by now, so the result is the only holder.
  EXPECT_EQ(r2.refCount(), 1);

  const CharString ab("ab");
  const CharString r3 = ab + CharString("cd");
  EXPECT_EQ(textOf(r3), "abcd");
  EXPECT_EQ(r3.refCount(), 1);
  EXPECT_EQ(ab.refCount(), 1);
  EXPECT_EQ(textOf(ab), "ab");

  EXPECT_EQ((empty + empty).ptr(), nullptr);
}

TEST(CharString, ToLowerMakesAnUnsharedLowerCopy) {
  const CharString src("ABC.Txt");
  const CharString lower = src.toLower();
  EXPECT_EQ(textOf(lower), "abc.txt");
  EXPECT_EQ(textOf(src), "ABC.Txt");
  EXPECT_NE(lower.ptr(), src.ptr());
  EXPECT_EQ(lower.refCount(), 1);
  EXPECT_EQ(src.refCount(), 1);
  EXPECT_EQ(CharString().toLower().ptr(), nullptr);
}

TEST(CharString, BlocksAreAllocatedAndFreedExactlyOnce) {
  const auto before = zorv::allocCounters();
  {
    // A non-null string costs two allocations, one for the counted block and one for its text. The
    // copies and the move below add none.
    CharString a("text");  // block + text
    CharString b(a);
    CharString c;
    c = b;
    CharString d(std::move(b));
    EXPECT_EQ(zorv::allocCounters().allocations - before.allocations, 2);
    c.makeUnique();  // a second block + text
    EXPECT_EQ(zorv::allocCounters().allocations - before.allocations, 4);
    a.reset();
    // d took over b's reference and still holds the first block, so releasing a frees nothing. The
    // four frees come when c and d go out of scope.
    EXPECT_EQ(zorv::allocCounters().frees - before.frees, 0);
  }
  const auto after = zorv::allocCounters();
  EXPECT_EQ(after.allocations - before.allocations, 4);
  EXPECT_EQ(after.frees - before.frees, 4);
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
  EXPECT_EQ(after.liveBytes, before.liveBytes);
}

TEST(CharString, ConcurrentCopiesFreeTheBlockOnce) {
  const auto before = zorv::allocCounters();
  {
    CharString shared("shared between threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // Captured by value, so each thread has a reference of its own and the count cannot fall to
      // 0 while the loops run.
      threads.emplace_back([copy = shared] {
        for (int i = 0; i < 20000; ++i) {
          CharString a(copy);
          CharString b;
          b = a;
          // Here a lets go by reset() and b by its destructor, so both ways of releasing race with
          // the other threads.
          a.reset();
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.refCount(), 1);
  }
  const auto after = zorv::allocCounters();
  // Two allocations, block and text, for 8 threads of 20000 rounds: no copy made one of its own.
  EXPECT_EQ(after.allocations - before.allocations, 2);
  EXPECT_EQ(after.frees - before.frees, 2);
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
}

TEST(CharString, RecordsAndArraysReleaseTheirStrings) {
  // The counters cover the whole process, so the checks use the difference from this start value.
  const int64_t base = liveBlocks();
  {
    ZUtils::CharStringPair pair{"first", "second"};
    ZUtils::CharString4 four{"a", "b", "c", "d"};
    // Six strings of two allocations each.
    EXPECT_EQ(liveBlocks() - base, 12);
  }
  EXPECT_EQ(liveBlocks(), base);

  struct Named {
    CharString name;
    int value = 0;
  };
  ZUtils::CharStringArray<Named, 4> array;
  array.setCount(3);
  for (int i = 0; i < 3; ++i) array[i].name = CharString(std::to_string(i).c_str());
  array.setCount(1);  // lowered count keeps the items alive
  // Three strings of two allocations each are still live, though the count is 1. clear() must
  // therefore release the items past the count as well.
  EXPECT_EQ(liveBlocks() - base, 6);
  // A value set by hand, to show that clear() resets the count, capacity and items but keeps the
  // step.
  array.step = 8;
  array.clear();
  EXPECT_EQ(liveBlocks(), base);
  EXPECT_EQ(array.count, 0);
  EXPECT_EQ(array.capacity, 0);
  EXPECT_EQ(array.items, nullptr);
  EXPECT_EQ(array.step, 8);

  {
    ZUtils::CharStringArray<> names;
    names.append(CharString("x"));
    names.append(CharString("y"));
    EXPECT_EQ(textOf(names[1]), "y");
  }
  EXPECT_EQ(liveBlocks(), base);
}
