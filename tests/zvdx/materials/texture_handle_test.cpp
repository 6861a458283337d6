// Reference and use counting of texture handles against a real slot.
#include "zvdx/materials/texture_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zvdx/device/gpu_fixture.h"
#include "zvdx/materials/texture_manager.h"

namespace zvdx {
namespace {

// Checks that copying, assigning and dropping handles keeps a slot's reference and use counts
// balanced, on one thread and on eight. The fixture creates one texture and keeps a single
// reference that is not a use, so tests start from one reference and zero uses. Each test adds
// handles to that slot and compares the manager's counts, and some also watch the useChanged flag.
// The slot handle must be released before the manager it points to is destroyed.
class TextureHandleSlot : public testing::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    ZUtils::Table<Device*, 100> devices;
    devices.append(device.get());
    manager = std::make_unique<TextureManager>(devices, nullptr);
    slot = manager->createTexture(4, 4, 1, 32, false, nullptr, false, false);
    slot.setUsed(false);
    ASSERT_EQ(slot.index, 0);
  }
  void TearDown() override {
    slot.release();
    manager.reset();
    GpuTest::TearDown();
  }
  int32_t refs() const { return manager->referenceCount(slot.index); }
  int32_t uses() const { return manager->useCount(slot.index); }

  std::unique_ptr<TextureManager> manager;
  TextureHandle slot;  // one unused reference for the whole test
};

TEST_F(TextureHandleSlot, AssignmentToItselfOrWithinOneSlotKeepsTheCounts) {
  // Building a handle from an index counts nothing by itself; addRef does. With the fixture's
  // reference, a and its copy b that makes three references, two of them uses.
  TextureHandle a(manager.get(), slot.index, true);
  a.addRef();
  TextureHandle b(a);
  ASSERT_EQ(refs(), 3);
  ASSERT_EQ(uses(), 2);
  TextureHandle& alias = a;
  // Self-assignment must not lose the handle's own reference or clear its fields.
  a = alias;
  EXPECT_EQ(a.index, slot.index);
  EXPECT_EQ(a.manager, manager.get());
  a = b;
  b = a;
  EXPECT_EQ(refs(), 3);
  EXPECT_EQ(uses(), 2);

  b = TextureHandle();  // an empty handle releases the slot
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(refs(), 2);
  EXPECT_EQ(uses(), 1);
}

TEST_F(TextureHandleSlot, OnlyTheFirstUseRaisesTheChangedFlag) {
  // Clears whatever the setup left in the flag. The exchange below reads and resets it in one
  // step, so the second handle is judged on its own.
  manager->useChanged.store(0);
  TextureHandle first(manager.get(), slot.index, true);
  first.addRef();
  EXPECT_EQ(manager->useChanged.exchange(0), 1);
  TextureHandle second(first);
  EXPECT_EQ(manager->useChanged.load(), 0);
  EXPECT_EQ(uses(), 2);

  TextureHandle unused(slot);  // copies of an unused handle never touch the flag
  EXPECT_EQ(manager->useChanged.load(), 0);
  EXPECT_EQ(uses(), 2);
  // The fixture's slot, first, second and unused each hold one reference.
  EXPECT_EQ(refs(), 4);
}

TEST_F(TextureHandleSlot, IndexBeyondTheSlotsIsNeverCountedButReleasesQuietly) {
  manager->useChanged.store(0);
  {
    // With one slot in use the index is 4. The inner scope makes both handles release before the
    // counts of the real slot are checked.
    TextureHandle stray(manager.get(), manager->slotCount() + 3, true);
    stray.addRef();
    TextureHandle copy(stray);
    copy = stray;
    EXPECT_EQ(manager->useChanged.load(), 0);
    EXPECT_EQ(manager->slotCount(), 1);
  }
  EXPECT_EQ(refs(), 1);
  EXPECT_EQ(uses(), 0);
}

TEST_F(TextureHandleSlot, ThreadsCopyingAndDroppingEndWithTheStartCounts) {
  // This handle stays alive throughout, so the use count never falls to zero while the threads
  // run.
  TextureHandle shared(manager.get(), slot.index, true);
  shared.addRef();
  const int32_t startRefs = refs();
  const int32_t startUses = uses();
  // A count of rounds rather than a span of time: a slow machine does the
  // same work, only later.
  constexpr int kRounds = 200000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      TextureHandle mine;
      for (int round = 0; round < kRounds; ++round) {
        TextureHandle copy(shared);
        // Odd threads assign from a named handle and even ones from a temporary, so both forms of
        // assignment run at the same time.
        if (t % 2) mine = copy;
        else mine = TextureHandle(copy);
        mine.release();
      }
    });
  // The counts are final only after all eight threads have ended, 1.6 million rounds in total.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refs(), startRefs);
  EXPECT_EQ(uses(), startUses);
}

}  // namespace
}  // namespace zvdx
