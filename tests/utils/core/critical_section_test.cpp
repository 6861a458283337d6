/*
 * Tests the section as a recursive lock: it keeps other threads out, lets its holder enter again
 * and opens only after as many leaves as enters. The holder can always re-enter, so whether the
 * section is held shows only from another thread, and tryEnterFromOtherThread gives the tests that
 * view. The parameterised tests run once for each way of constructing the section.
 */
#include "utils/core/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace {

using ZUtils::CriticalSection;
using ZUtils::ScopedCriticalSection;

// Answers whether a fresh thread could take the section. That thread also leaves it again, since
// the holder must do so, and the join ensures that the result is written before it is read.
bool tryEnterFromOtherThread(CriticalSection& cs) {
  bool entered = false;
  std::thread([&] {
    entered = cs.tryEnter();
    if (entered) cs.leave();
  }).join();
  return entered;
}

// Both initialisation forms: the plain one sleeps at once, the default one
// spins first.
class CriticalSectionForms : public testing::TestWithParam<bool> {
 protected:
  // The parameter true picks the spinning form and false the plain one. Both are built for each
  // test and the other stays unused.
  CriticalSection& section() { return GetParam() ? m_spinning : m_plain; }

 private:
  CriticalSection m_spinning;
  CriticalSection m_plain{CriticalSection::WithoutSpinCount{}};
};

TEST_P(CriticalSectionForms, CriticalSection_ExcludesContendingThreads) {
  CriticalSection& cs = section();
  // 6 threads of 20000 rounds must count to exactly 120000; one lost update would leave less.
  constexpr int kThreads = 6, kRounds = 20000;
  long counter = 0;  // deliberately plain: only the lock keeps it exact
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ScopedCriticalSection outer(cs);
        ScopedCriticalSection inner(&cs);  // re-entry must not deadlock or unlock early
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  // Every guard must have left once, or the probe would find the section still held.
  EXPECT_TRUE(tryEnterFromOtherThread(cs));
}

TEST_P(CriticalSectionForms, CriticalSection_BlockedEnterResumesWhenHolderLeaves) {
  CriticalSection& cs = section();
  std::atomic<bool> released{false}, sawRelease{false}, started{false};
  std::atomic<pid_t> waiterId{0};
  cs.enter();
  std::thread waiter([&] {
    waiterId = testsupport::currentThreadId();
    // Set after the id, so that once the main thread sees it, the id is valid to watch.
    started = true;
    cs.enter();
    sawRelease = released.load();
    cs.leave();
  });
  while (!started) std::this_thread::yield();
  ASSERT_TRUE(testsupport::waitUntilThreadSleeps(waiterId));  // spun out and asleep on the section
  // Set while the section is still held, so a waiter let in too early would read false.
  released = true;
  cs.leave();
  waiter.join();
  EXPECT_TRUE(sawRelease);
}

INSTANTIATE_TEST_SUITE_P(Forms, CriticalSectionForms, testing::Bool(),
                         [](const auto& info) { return info.param ? "SpinCount2000" : "Plain"; });

TEST(CriticalSection, CriticalSection_TryEnterFailsWhileAnotherThreadHolds) {
  CriticalSection cs;
  EXPECT_TRUE(tryEnterFromOtherThread(cs));
  cs.enter();
  EXPECT_FALSE(tryEnterFromOtherThread(cs));
  cs.leave();
  EXPECT_TRUE(tryEnterFromOtherThread(cs));
}

TEST(CriticalSection, CriticalSection_ReentryNeedsOneLeavePerEnter) {
  CriticalSection cs;
  cs.enter();
  cs.enter();
  EXPECT_TRUE(cs.tryEnter());  // the holder re-enters through try-enter too
  // Three enters are open at this point, so two leaves still keep the other thread out.
  cs.leave();
  cs.leave();
  EXPECT_FALSE(tryEnterFromOtherThread(cs));
  cs.leave();
  EXPECT_TRUE(tryEnterFromOtherThread(cs));
}

TEST(CriticalSection, CriticalSection_NeverEnteredIsDestroyedHarmlessly) {
  // Neither object is entered before the end of its round destroys it; only a crash or a hang can
  // fail this test.
  for (int i = 0; i < 3; ++i) {
    CriticalSection spinning;
    CriticalSection plain{CriticalSection::WithoutSpinCount{}};
  }
  SUCCEED();
}

}  // namespace
