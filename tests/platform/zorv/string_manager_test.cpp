/*
 * Checks a table that gives each distinct text a small positive id and counts the references to
 * it. Interning a known text adds a reference and answers the same id; releasing the last
 * reference removes the text and frees its id for reuse. Each test works on a manager of its own,
 * so ids start from 1 and the expected numbers can be exact.
 */
#include "platform/zorv/string_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<ZUtils::StringManager> makeManager() {
  return std::unique_ptr<ZUtils::StringManager>(ZUtils::newDefaultStringManager());
}

TEST(StringManager, SameNameGivesSameIdAndCountsReferences) {
  auto m = makeManager();
  auto a = m->intern("ZORV_EXPORT_NODE_NAME");
  auto b = m->intern("ZORV_EXPORT_NODE_NAME");
  auto c = m->intern("other");
  EXPECT_EQ(a.id, b.id);
  EXPECT_NE(a.id, c.id);
  EXPECT_STREQ(a.text, "ZORV_EXPORT_NODE_NAME");
  EXPECT_EQ(m->references(a.id), 2);
  EXPECT_EQ(m->liveCount(), 2);
}

TEST(StringManager, IdsStartAtOneAndZeroAnswersOnlyARefusedText) {
  auto m = makeManager();
  const auto first = m->intern("first");
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(m->intern("second").id, 2);
  const auto empty = m->intern("");
  EXPECT_GT(empty.id, 0) << "the empty text is a name like any other";
  EXPECT_STREQ(empty.text, "");
  const auto refused = m->intern(nullptr);
  EXPECT_EQ(refused.id, 0);
  EXPECT_EQ(refused.text, nullptr);
  // The three are "first", "second" and the empty text; the refused null takes no entry.
  EXPECT_EQ(m->liveCount(), 3);
  // Id 0 never names anything.
  EXPECT_EQ(m->text(0), nullptr);
  EXPECT_FALSE(m->addReference(0));
  m->release(0);
  EXPECT_EQ(m->liveCount(), 3);
  // A freed id is reused, never 0.
  m->release(first.id);
  EXPECT_EQ(m->intern("third").id, 1);
}

// Freed ids behave like a stack: a is freed, then b, so "d" gets b's id and "e" gets a's.
TEST(StringManager, ReleasedNameLeavesAndItsIdIsReusedLastFreedFirst) {
  auto m = makeManager();
  const int32_t a = m->intern("a").id;
  const int32_t b = m->intern("b").id;
  m->intern("c");
  m->release(a);
  EXPECT_EQ(m->text(a), nullptr);
  m->release(b);
  EXPECT_EQ(m->liveCount(), 1);
  EXPECT_EQ(m->intern("d").id, b);
  EXPECT_EQ(m->intern("e").id, a);
  // Releasing a dead id or adding a reference to it does nothing.
  m->release(99);
  EXPECT_FALSE(m->addReference(99));
  EXPECT_EQ(m->liveCount(), 3);
}

TEST(StringManager, TextsSurviveGrowthOfTheTable) {
  auto m = makeManager();
  const auto first = m->intern("first");
  for (int i = 0; i < 1000; ++i) m->intern(("name" + std::to_string(i)).c_str());
  // The pointer was handed out before a thousand more texts came in, so growth mustn't move a
  // stored text.
  EXPECT_STREQ(first.text, "first");
  EXPECT_EQ(m->intern("first").id, first.id);
  EXPECT_STREQ(m->text(m->intern("name500").id), "name500");
}

TEST(StringManager, ConcurrentInterningAgreesOnIds) {
  auto m = makeManager();
  std::vector<std::vector<int32_t>> ids(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends only to its own inner vector, and the outer one has its final size
      // before the threads start, so no lock is needed here.
      for (int i = 0; i < 200; ++i) ids[size_t(t)].push_back(m->intern(("n" + std::to_string(i)).c_str()).id);
    });
  for (auto& th : threads) th.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(ids[size_t(t)], ids[0]);
  EXPECT_EQ(m->liveCount(), 200);
  // Each of the four threads interned the name once.
  EXPECT_EQ(m->references(ids[0][0]), 4);
}

}  // namespace
