/*
 * Drives a fence from the CPU and watches it through a Win32 event, a blocking wait and a shared
 * handle. The fixture's fence starts at 5 and is created as shared, so a test can wait on values
 * already reached, still to come, or never signalled. The event resets itself when a wait
 * succeeds, so isSet() both reads and clears it, and the order of checks within a test matters.
 */
#include "platform/d3d12/d3d12_fence.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/d3d12/device_fixture.h"
#include "platform/win32/win32_sync.h"

namespace d3d12::testing {
namespace {

class FenceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    makeDevice(device, adapter);
    ASSERT_EQ(device->CreateFence(5, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(fence.put())), S_OK);
    // Auto-reset and initially unset: the two false arguments. A manual-reset event would stay set
    // after the first check and hide whether a later signal fired it again.
    event = win32::CreateEvent(nullptr, false, false, nullptr);
    ASSERT_NE(event, nullptr);
  }
  void released() override {
    win32::CloseHandle(event);
    fence.reset();
    device.reset();
    adapter.reset();
  }
  // A timeout of zero polls without blocking. A true answer consumes the signal, so two calls in a
  // row after one signal give true, then false.
  bool isSet(HANDLE e) { return win32::WaitForSingleObject(e, 0) == win32::WAIT_OBJECT_0; }

  ID3D12DevicePtr device;
  IDXGIAdapter3Ptr adapter;
  ID3D12FencePtr fence;
  HANDLE event = nullptr;
};

TEST_F(FenceTest, CreateFence_StartsAtItsValueAndRefusesUnknownFlags) {
  EXPECT_EQ(fence->GetCompletedValue(), 5u);
  ID3D12FencePtr other;
  EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAGS(0x100), IID_PPV_ARGS(other.put())), E_INVALIDARG);
  EXPECT_FALSE(other);
}

TEST_F(FenceTest, Events_FireWhenTheValueIsReachedAndNotBefore) {
  // Already reached: set at once.
  ASSERT_EQ(fence->SetEventOnCompletion(5, event), S_OK);
  EXPECT_TRUE(isSet(event));

  ASSERT_EQ(fence->SetEventOnCompletion(8, event), S_OK);
  EXPECT_FALSE(isSet(event));
  ASSERT_EQ(fence->Signal(7), S_OK);
  EXPECT_FALSE(isSet(event));
  EXPECT_EQ(fence->GetCompletedValue(), 7u);
  ASSERT_EQ(fence->Signal(9), S_OK);  // past the value counts as reached
  EXPECT_TRUE(isSet(event));
  ASSERT_EQ(fence->Signal(10), S_OK);
  EXPECT_FALSE(isSet(event));  // fired once, then forgotten

  // Value 1 is already reached, so the refusal is due to the handle and not to the wait.
  EXPECT_EQ(fence->SetEventOnCompletion(1, reinterpret_cast<HANDLE>(intptr_t(-1))), E_INVALIDARG);
}

TEST_F(FenceTest, NullEvent_BlocksUntilAnotherThreadSignals) {
  // The signal may land before or after the wait begins. Both orders must end it, since a value
  // already reached returns at once.
  std::thread signaller([&] { fence->Signal(6); });
  ASSERT_EQ(fence->SetEventOnCompletion(6, nullptr), S_OK);
  EXPECT_GE(fence->GetCompletedValue(), 6u);
  signaller.join();
}

TEST_F(FenceTest, ReleasedFence_LeavesPendingEventsUnsetAndAlive) {
  ASSERT_EQ(fence->SetEventOnCompletion(100, event), S_OK);
  fence.reset();
  // The fence held its own reference: our handle is still usable.
  EXPECT_FALSE(isSet(event));
  EXPECT_TRUE(win32::SetEvent(event));
  EXPECT_TRUE(isSet(event));
}

TEST_F(FenceTest, SharedHandle_OpensTheSameFenceAndKeepsItAlive) {
  HANDLE shared = nullptr;
  ASSERT_EQ(device->CreateSharedHandle(fence, nullptr, GENERIC_ALL, nullptr, &shared), S_OK);
  ASSERT_NE(shared, nullptr);
  ID3D12Fence* raw = fence.get();
  fence.reset();  // the handle alone keeps it
  ID3D12FencePtr opened;
  ASSERT_EQ(device->OpenSharedHandle(shared, IID_PPV_ARGS(opened.put())), S_OK);
  // The raw pointer is compared and not dereferenced; equality shows that opening gives the same
  // object, not a second fence with the same value.
  EXPECT_EQ(opened.get(), raw);
  EXPECT_EQ(opened->GetCompletedValue(), 5u);
  EXPECT_TRUE(win32::CloseHandle(shared));

  ID3D12FencePtr local;
  ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(local.put())), S_OK);
  // The variable still holds the handle closed above, so the null check after this call proves
  // that a failure clears the output.
  EXPECT_EQ(device->CreateSharedHandle(local, nullptr, GENERIC_ALL, nullptr, &shared), E_INVALIDARG);
  EXPECT_EQ(shared, nullptr);
  // A live handle of the wrong kind: it names an event, not a fence.
  EXPECT_EQ(device->OpenSharedHandle(event, IID_PPV_ARGS(opened.put())), E_INVALIDARG);
}

}  // namespace
}  // namespace d3d12::testing
