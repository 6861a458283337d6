/*
 * Covers the life of the texture manager's threads and the value behaviour of texture handles. A
 * manager given a pool runs its threads there until its destructor has seen them finish; given
 * none, it starts no threads.
 */
#include "zvdx/texture_manager.h"

#include <gtest/gtest.h>

#include <memory>

#include "utils/win_thread_manager.h"
#include "zvdx/texture_handle.h"

namespace zvdx {
namespace {

TEST(TextureManager, ThreadsRunOnThePoolUntilTheManagerGoes) {
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  ZUtils::Table<Device*, 100> devices;
  // Three managers in turn share one pool, which works only if each gives its threads back before
  // the next one starts.
  for (int round = 0; round < 3; ++round) {
    TextureManager manager(devices, pool.get());
    EXPECT_TRUE(manager.threadsRunning());
    EXPECT_GE(manager.workerCount, 1);
  }  // each destructor returns only once both threads have finished
  // Comes last, when no manager uses the pool any more.
  pool->terminateAllThreads(true);
}

TEST(TextureManager, WithoutAPoolNothingWaitsForThreads) {
  ZUtils::Table<Device*, 100> devices;
  TextureManager manager(devices, nullptr);
  EXPECT_FALSE(manager.threadsRunning());
}

TEST(TextureHandle, EmptyHandlesAndCopies) {
  TextureHandle empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.index, -1);
  EXPECT_TRUE(empty.used);
  ZUtils::Table<Device*, 100> devices;
  TextureManager manager(devices, nullptr);
  // Index 3 is made up; no texture is loaded for it. Emptying b by assignment and a by release are
  // checked separately.
  TextureHandle a(&manager, 3, true);
  TextureHandle b = a;
  EXPECT_EQ(b.index, 3);
  b = empty;
  EXPECT_TRUE(b.empty());
  a.release();
  EXPECT_TRUE(a.empty());
}

}  // namespace
}  // namespace zvdx
