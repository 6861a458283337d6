/*
 * Checks the lock both through its state word and through threads competing for it. The low part
 * of the word counts readers, 0x10000 marks a writer holding the lock and 0x20000 one that is
 * waiting. The threaded tests record what they see in atomics, and the main thread judges it.
 */
#include "utils/core/rw_spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using ZUtils::RWSpinLock;

// Polls until the condition holds and gives up after five seconds, so a state that never comes is
// reported as false instead of looping for ever.
template <class Pred>
bool waitFor(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(RWSpinLock, RWSpinLock_ReadersShareAndAreCounted) {
  RWSpinLock lock;
  lock.lockRead();
  // A second read lock on the same thread must not block, since readers share.
  lock.lockRead();
  EXPECT_EQ(lock.state(), 2u);
  lock.unlockRead();
  lock.unlockRead();
  EXPECT_EQ(lock.state(), 0u);
  lock.lockWrite();
  EXPECT_EQ(lock.state(), 0x10000u);
  lock.unlockWrite();
  EXPECT_EQ(lock.state(), 0u);
}

TEST(RWSpinLock, RWSpinLock_WaitingWriterGoesBeforeNewReaders) {
  RWSpinLock lock;
  lock.lockRead();
  lock.lockRead();

  std::atomic<bool> writerIn{false}, writerDone{false}, readerTrying{false}, readerIn{false},
      readerSawWriterDone{false};
  std::atomic<uint32_t> wordSeenByWriter{0};
  std::thread writer([&] {
    lock.lockWrite();
    wordSeenByWriter = lock.state();
    writerIn = true;
    // Hold the lock a while (a count of yields, not a time) so that a reader
    // let in too early would be caught inside.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    writerDone = true;
    lock.unlockWrite();
  });
  // 0x20002 is the waiting mark plus the two read locks held here: the writer has asked for the
  // lock but is not in yet. The reader is started only after this point, so it meets a waiting
  // writer.
  ASSERT_TRUE(waitFor([&] { return lock.state() == 0x20002u; }));

  std::thread reader([&] {
    readerTrying = true;
    lock.lockRead();
    // Read while holding the lock, so it is true only if the writer had finished before this
    // reader got in.
    readerSawWriterDone = writerDone.load();
    readerIn = true;
    lock.unlockRead();
  });
  ASSERT_TRUE(waitFor([&] { return readerTrying.load(); }));
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // give a faulty lock the chance to let it in
  EXPECT_FALSE(readerIn);
  EXPECT_FALSE(writerIn);

  // Only now can the writer enter, as it needs both readers gone.
  lock.unlockRead();
  lock.unlockRead();
  writer.join();
  reader.join();
  EXPECT_EQ(wordSeenByWriter, 0x10000u);  // the swap cleared the waiting mark
  EXPECT_TRUE(readerSawWriterDone);
  EXPECT_EQ(lock.state(), 0u);
}

TEST(RWSpinLock, RWSpinLock_WritersExcludeEveryoneUnderContention) {
  RWSpinLock lock;
  constexpr int kWriters = 3, kReaders = 4, kRounds = 20000;
  long a = 0, b = 0;  // plain: a writer keeps them equal, a reader must never see them differ
  std::atomic<int> readersInside{0}, writersInside{0}, faults{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        lock.lockWrite();
        // fetch_add returns the count before the addition, so anything but 0 means that another
        // writer is inside.
        if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++faults;
        ++a;
        ++b;
        writersInside.fetch_sub(1);
        lock.unlockWrite();
      }
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        lock.lockRead();
        readersInside.fetch_add(1);
        if (writersInside.load() != 0 || a != b) ++faults;
        readersInside.fetch_sub(1);
        lock.unlockRead();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(faults, 0);
  // 3 writers times 20000 rounds make 60000; a lost increment of the plain counter would show
  // here.
  EXPECT_EQ(a, long{kWriters} * kRounds);
  EXPECT_EQ(b, a);
  EXPECT_EQ(lock.state(), 0u);
}

}  // namespace
