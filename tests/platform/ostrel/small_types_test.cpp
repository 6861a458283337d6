/*
 * Pins down the layout, growth and lifetime rules of the small building blocks: optional,
 * allocation, stack, shared and weak pointers, flags, math types and the scope trace. Growth is
 * compared with worked-out capacities. Lifetimes are followed through strings with known contents
 * and through an element type that counts its destructions in a counter held outside it, so an
 * element lost or destroyed twice changes a number or trips a sanitizer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ostrel/containers.h"
#include "platform/ostrel/math_types.h"
#include "platform/ostrel/shared_ptr.h"
#include "platform/ostrel/timer.h"

namespace Ostrel {
namespace {

// The optional's layout: the value, then one engaged byte.
static_assert(sizeof(Optional<float>) == 8);
static_assert(Optional<float>::engagedOffset() == 4);
static_assert(sizeof(Optional<uint8_t>) == 2);
// The value and the engaged byte take 9 bytes, which alignment to 8 rounds up to 16; a uint8_t
// needs no padding and stays at 2.
static_assert(sizeof(Optional<double>) == 16);
static_assert(alignof(Optional<double>) == alignof(double));

TEST(SmallTypes, OptionalKeepsTheEngagedByteRightAfterTheValue) {
  Optional<int32_t> o(7);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&o);
  EXPECT_EQ(bytes[sizeof(int32_t)], 1);
  o.reset();
  EXPECT_EQ(bytes[sizeof(int32_t)], 0);
  EXPECT_FALSE(o.hasValue());
  EXPECT_EQ(o.valueOr(3), 3);
  EXPECT_THROW(o.value(), StopException);
}

TEST(SmallTypes, OstrelMallocHonoursEveryAlignmentFrom4To64) {
  for (size_t alignment : {4u, 8u, 16u, 32u, 64u})
    for (size_t size : {0u, 1u, 3u, 17u, 100u, 4096u}) {
      void* p = ostrelMalloc(size, alignment);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment << " " << size;
      // For size 0 the index size - 1 would wrap round to the largest size_t, so nothing is
      // written then.
      if (size) static_cast<unsigned char*>(p)[size - 1] = 1;  // the storage is usable to its end
      Detail::ostrelFreeNonNull(p);
    }
  // 2 and 128 lie outside the accepted range, while 24 lies inside it but is not a power of two.
  EXPECT_THROW(ostrelMalloc(8, 2), StopException);
  EXPECT_THROW(ostrelMalloc(8, 128), StopException);
  EXPECT_THROW(ostrelMalloc(8, 24), StopException);
}

TEST(SmallTypes, StackGrowsToTheLargerOfTheRequestAndOneAndAHalfTimesItsCapacity) {
  struct Case {
    size_t capacity, request, expected;
  } cases[] = {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}, {4, 5, 6}, {10, 11, 15}, {10, 40, 40}, {100, 101, 150}};
  for (const auto& c : cases) EXPECT_EQ((Stack<int>::grownCapacity(c.capacity, c.request)), c.expected);
  Stack<std::string> s;
  std::vector<size_t> seen;
  for (int i = 0; i < 40; ++i) {
    const size_t before = s.capacity();
    s.push_back(std::to_string(i));
    if (s.capacity() != before) seen.push_back(s.capacity());
  }
  // Half the capacity is added, rounded down: 9 + 4 = 13, 13 + 6 = 19, 19 + 9 = 28, 28 + 14 = 42.
  // At the start the request wins, as 1 grown by half is still 1 when 2 are needed.
  EXPECT_EQ(seen, (std::vector<size_t>{1, 2, 3, 4, 6, 9, 13, 19, 28, 42}));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(s[size_t(i)], std::to_string(i));
  s.resize(50);
  // Growing from 42 gives 42 + 21 = 63, which is more than the 50 asked for.
  EXPECT_EQ(s.capacity(), 63u);
  s.erase(0, 10);
  EXPECT_EQ(s[0], "10");
  EXPECT_EQ(s.size(), 40u);
}

TEST(SmallTypes, AnUninitialisedGrowKeepsTheElementsAndHandsOutTheSlotsAfterThem) {
  // Within the capacity and past it; strings show a lost or a doubly
  // destroyed element under the sanitizers.
  for (const size_t reserved : {size_t(10), size_t(3)}) {
    SCOPED_TRACE(reserved);
    Stack<std::string> s;
    s.reserve(reserved);
    s.push_back("a");
    s.push_back("b");
    // The size counts the new slots at once although no string lives in them yet, so all four must
    // be constructed before the stack reads, moves or destroys them.
    std::string* slots = s.growUninitialised(4);
    EXPECT_EQ(s.size(), 6u);
    EXPECT_EQ(slots, s.data() + 2);
    // With 10 reserved, the six elements fit and the capacity stays. With 3 reserved, one and a
    // half times gives only 4, so the request of 6 decides.
    EXPECT_EQ(s.capacity(), std::max<size_t>(reserved, 6));
    for (int i = 0; i < 4; ++i) ::new (static_cast<void*>(slots + i)) std::string(20, char('c' + i));
    EXPECT_EQ(s[0], "a");
    EXPECT_EQ(s[1], "b");
    EXPECT_EQ(s[5], std::string(20, 'f'));
    EXPECT_EQ(s.growUninitialised(0), s.end());
  }
}

// A copy would point at the same counter and add its own destruction, so the cases construct
// elements in place. The counter must outlive every instance.
struct Counted {
  explicit Counted(std::atomic<int>* d) : destroyed(d) {}
  ~Counted() { destroyed->fetch_add(1); }
  std::atomic<int>* destroyed;
};

TEST(SmallTypes, AClearByTheCallerDestroysEachElementOnceAndKeepsTheStorage) {
  std::atomic<int> destroyed{0};
  Stack<Counted> s;
  // Reserving first avoids a regrowth, which could destroy relocated elements and disturb the
  // count.
  s.reserve(8);
  for (int i = 0; i < 7; ++i) s.emplace_back(&destroyed);
  const Counted* storage = s.data();
  const size_t capacity = s.capacity();
  // The callback takes over destroying all the elements it is handed; the stack then only forgets
  // them and keeps its memory.
  s.clearBy([&](Counted* first, size_t count) {
    EXPECT_EQ(first, storage);
    EXPECT_EQ(count, 7u);
    // Out of order, as threads would.
    std::destroy(first + 3, first + count);
    std::destroy(first, first + 3);
  });
  EXPECT_EQ(destroyed.load(), 7);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.data(), storage);
  EXPECT_EQ(s.capacity(), capacity);
  s.emplace_back(&destroyed);
  // Had clearBy left the old size in place, this clear would destroy the first seven again; the
  // total of 7 + 1 = 8 shows it did not.
  s.clear();
  EXPECT_EQ(destroyed.load(), 8);
}

TEST(SmallTypes, ASharedPtrSharedBySixteenThreadsEndsWithNoUsesOrWeaksAndOneDestruction) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> destroyed{0};
    // Compared with the count at the start of the round, since other control blocks may be alive
    // in the process.
    const long blocksBefore = Detail::liveControlBlocks();
    WeakPtr<Counted> watch;
    {
      auto shared = makeShared<Counted>(&destroyed);
      watch = shared;
      std::vector<std::thread> threads;
      for (int t = 0; t < 16; ++t)
        threads.emplace_back([copy = shared, w = watch]() mutable {
          for (int i = 0; i < 200; ++i) {
            SharedPtr<Counted> a = copy;
            WeakPtr<Counted> b = a;
            // The lock must succeed here, because copy and a both still hold the object.
            if (auto c = b.lock()) {
              EXPECT_EQ(c->destroyed, a->destroyed);
            }
            SharedPtr<Counted> moved = std::move(a);
          }
          copy.reset();
          w.reset();
        });
      EXPECT_GE(shared.useCount(), 1);
      for (auto& t : threads) t.join();
      EXPECT_EQ(shared.useCount(), 1);
      // Only watch is left. The count covers weak pointers alone, with no extra one for the strong
      // owners.
      EXPECT_EQ(shared.weakCount(), 1);
      EXPECT_EQ(destroyed.load(), 0);
    }
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(watch.useCount(), 0);
    EXPECT_EQ(watch.weakCount(), 1);
    EXPECT_FALSE(watch.lock());
    // The object is already gone, but its control block lives until the last weak pointer lets go.
    watch.reset();
    EXPECT_EQ(Detail::liveControlBlocks(), blocksBefore);
  }
}

TEST(SmallTypes, FlagsArraysAndSincosBehaveAsValues) {
  enum class Bit : uint8_t { A = 1, B = 2, C = 4 };
  Flags<Bit> f(Bit::A);
  f.set(Bit::C);
  EXPECT_TRUE(f.test(Bit::A));
  EXPECT_FALSE(f.test(Bit::B));
  EXPECT_EQ(f.bits(), 5);
  f.set(Bit::A, false);
  EXPECT_EQ(f, Flags<Bit>(Bit::C));
  const int raw[] = {1, 2, 3};
  const ArrayView<const int> view(raw);
  EXPECT_EQ(view.size(), 3u);
  EXPECT_EQ(view[2], 3);
  // The cosine of lane 1 and the sine of lane 2 are not compared: the float nearest to pi is not
  // pi, so those results are tiny but not 0.
  const auto [s, c] = sincos(Float4(0, 1.5707964f, 3.1415927f, -1));
  EXPECT_FLOAT_EQ(s[1], 1);
  EXPECT_FLOAT_EQ(c[2], -1);
  EXPECT_FLOAT_EQ(s[3], std::sin(-1.f));
  EXPECT_FLOAT_EQ(c[0], 1);
}

TEST(SmallTypes, AnEmptyBoundingBoxHasInfiniteBoundsAndGrowsFromItsFirstPoint) {
  BoundingBox<Pos> b;
  EXPECT_TRUE(b.isEmpty());
  EXPECT_EQ(b.min.x, std::numeric_limits<float>::infinity());
  EXPECT_EQ(b.max.z, -std::numeric_limits<float>::infinity());
  b.add(Pos{1, 2, 3});
  EXPECT_FALSE(b.isEmpty());
  EXPECT_EQ(b.min, b.max);
  // Maps (0.5, -2, 7) to (7, 0.5, 14): a quarter turn about z, z doubled, then a shift of 5 along
  // x.
  const AffineTm tm = AffineTm::fromColumns({0, 1, 0}, {-1, 0, 0}, {0, 0, 2}, {5, 0, 0});
  const AffineTm inv = tm.inverse();
  const Pos p{0.5f, -2, 7};
  const Pos back = inv.transformPoint(tm.transformPoint(p));
  EXPECT_NEAR(back.x, p.x, 1e-6);
  EXPECT_NEAR(back.y, p.y, 1e-6);
  EXPECT_NEAR(back.z, p.z, 1e-6);
  EXPECT_EQ((tm * inv).transformPoint(p).z, p.z);
}

TEST(SmallTypes, TheScopeTraceLogsItsLabelWhenItEnds) {
  std::vector<std::string> lines;
  Detail::setTraceSink([&](const std::string& l) { lines.push_back(l); });
  {
    Timer timer(1000);
    Detail::TraceElapsedTime trace(timer, "Ostrel::Scatter::ScatterCore::generate", "generate",
                                   "Scatter: IDs");
  }
  // The sink refers to the local vector and must not stay installed after the test returns.
  Detail::setTraceSink({});
  ASSERT_EQ(lines.size(), 1u);
  // Finding the text at position 0 makes this a prefix check; what follows is the elapsed time,
  // which varies.
  EXPECT_EQ(lines[0].rfind("Ostrel::Scatter::ScatterCore::generate: generate (Scatter: IDs): ", 0), 0u)
      << lines[0];
}

}  // namespace
}  // namespace Ostrel
