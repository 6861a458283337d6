#pragma once
// A frame held on the core's device, as a slow sample would stay there, for
// tests of what the interface thread does meanwhile; and the ticks that
// bring a view to whole samples with idle devices.
#include <gtest/gtest.h>

#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/shell/tovira_app.h"
#include "zvdx/kernels/path_trace_stop.h"
// The renderer's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#pragma pop_macro("slots")

namespace apptest {

// Ticks the window until the camera has two whole samples and no frame is
// on the devices (the frames a preview's rest holds back reach no
// viewport, so ticks are counted here, not presents).
inline void tickToWholeSamples(ToviraApp& app) {
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        app.onIdleTick();
        return app.core()->samplesDone >= 2;
      },
      120000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.frameInFlight(); }, 60000));
}

// The core's queue waits on a fence: the frame recorded next stays on the
// device, as a slow sample would, until it is released: when input asks the
// running pass to stop (releaseOnStopRequest) or when the test says so
// (releaseWhenAsked, release); a deadline ends a failing test.
class HeldFrame {
 public:
  explicit HeldFrame(zvdx::ToviraCore& core) {
    zvdx::CommandWrapper& direct = *core.device(0)->directWrapper;
    EXPECT_EQ(direct.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(m_fence.put())), S_OK);
    direct.queue->Wait(m_fence.get(), 1);
  }
  // Once the frame is recorded, which has not begun: a request raised
  // before (by the window's own events) is dropped, and the next one counts.
  void releaseOnStopRequest() {
    zvdx::kernels::takePathTraceStop();
    m_releaser = std::thread([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
      while (!zvdx::kernels::pathTraceStopRequested() && !m_done &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      m_fence->Signal(1);
    });
  }
  // Whatever the window asks, until release().
  void releaseWhenAsked() {
    m_releaser = std::thread([this] {
      std::unique_lock lock(m_mutex);
      m_timedOut = !m_wake.wait_for(lock, std::chrono::seconds(60), [this] { return m_done.load(); });
      m_fence->Signal(1);
    });
  }
  // Whether the frame is still held: not released by the deadline.
  bool held() const { return m_fence->GetCompletedValue() == 0; }
  bool timedOut() {
    std::lock_guard lock(m_mutex);
    return m_timedOut;
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_wake.notify_all();
    if (m_releaser.joinable()) m_releaser.join();
    m_fence->Signal(1);
  }
  ~HeldFrame() { release(); }

 private:
  ID3D12FencePtr m_fence;
  std::atomic<bool> m_done{false};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_timedOut = false;
  std::thread m_releaser;
};

}  // namespace apptest
