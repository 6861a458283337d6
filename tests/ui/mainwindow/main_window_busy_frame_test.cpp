// The program window while its viewport frame is still on the device, the
// idle timer ticking as in the program: a frame held on the device's queue
// lets posted events through and the File menu paint, a light's intensity
// typed into the light lister shows in the first image composed after it,
// and a hover stops the held pass when the gizmos answer it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/panels/objects/tovira_light_widget.h"
#include "app/props/app_props.h"
#include "app/shell/viewport_widget.h"
#include "main_window_fixture.h"
#include "ui/mainwindow/side_panel_widgets.h"
#include "ui/widgets/tovira_side_bar.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "zvdx/options/property.h"
// The renderer's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// The core's queue waits on a fence of ours: whatever is queued behind it
// waits until release, or until a deadline, so that a tick blocked on the
// frame still ends (and the test fails instead of hanging).
class DeviceHold {
 public:
  explicit DeviceHold(zvdx::ToviraCore& core) {
    zvdx::CommandWrapper& direct = *core.device(0)->directWrapper;
    EXPECT_EQ(direct.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(m_fence.put())), S_OK);
    direct.queue->Wait(m_fence.get(), 1);
    m_guard = std::thread([this] {
      std::unique_lock lock(m_mutex);
      m_wake.wait_for(lock, std::chrono::seconds(90), [this] { return m_released.load(); });
      lock.unlock();
      release();
    });
  }
  ~DeviceHold() {
    release();
    m_guard.join();
  }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_wake.notify_all();
    m_fence->Signal(1);
  }
  bool released() const { return m_released.load(); }

 private:
  ID3D12FencePtr m_fence;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::atomic<bool> m_released{false};
  std::thread m_guard;
};

// Notes whether a watched object's event of one type came while the hold
// was on.
class EventWatch : public QObject {
 public:
  EventWatch(QEvent::Type type, const DeviceHold& hold) : m_type(type), m_hold(hold) {}
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == m_type) note();
    return false;
  }
  bool event(QEvent* e) override {
    if (e->type() == m_type) {
      note();
      return true;
    }
    return QObject::event(e);
  }
  int seen = 0;
  int seenWhileHeld = 0;

 private:
  void note() {
    ++seen;
    if (!m_hold.released()) ++seenWhileHeld;
  }
  QEvent::Type m_type;
  const DeviceHold& m_hold;
};

double meanLevel(const QImage& image) {
  if (image.isNull()) return -1.0;
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  double sum = 0.0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = rgb.pixel(x, y);
      sum += qRed(p) + qGreen(p) + qBlue(p);
    }
  return sum / (3.0 * double(rgb.width()) * double(rgb.height()));
}

class BusyFrameWindow : public ProgramWindowAppTest {
 protected:
  // The window as the program runs it: the idle timer ticks inside the
  // event loop and the viewport composes at its own pace.
  void startTicking(QSize size) {
    viewportRenderFilter = 4;
    ASSERT_NO_FATAL_FAILURE(startShownWithRoom(size));
    app->core()->composeTimeShare = 0.1f;
    app->idleTimer()->start(0);
    ASSERT_TRUE(QTest::qWaitFor([this] { return app->core()->samplesDone >= 3; }, 60000));
  }
  void TearDown() override {
    if (app && app->idleTimer()) app->idleTimer()->stop();
    ProgramWindowAppTest::TearDown();
  }
  // Holds the next pass on the device, sends `input` once that pass's frame
  // is on its way (the pass has not begun), then lets it run; the held
  // sample, or -1 after a failure.
  int32_t inputWhileAPassIsHeld(const std::function<void()>& input) {
    zvdx::ToviraCore& core = *app->core();
    DeviceHold hold(core);
    const int before = app->presentsWithCore();
    const int stoppedBefore = core.stoppedPasses;
    if (!QTest::qWaitFor([&] { return app->presentsWithCore() > before; }, 30000)) {
      ADD_FAILURE() << "no frame went to the device";
      return -1;
    }
    const int32_t heldSample = core.samplesDone - 1;
    EXPECT_GE(heldSample, 2) << "the held pass may stop";
    EXPECT_TRUE(app->frameInFlight());
    EXPECT_EQ(core.stoppedPasses, stoppedBefore) << "no input yet, nothing stopped";
    input();
    return heldSample;
  }
  QAction* menuTitled(const QString& title) const {
    for (QAction* m : window().menuBarWidget()->actions())
      if (m->menu() && m->text() == title) return m;
    return nullptr;
  }
};

TEST_F(BusyFrameWindow, WhileAFrameIsHeldOnTheDeviceAPostedEventIsHandledAndTheFileMenuPainted) {
  ASSERT_NO_FATAL_FAILURE(startTicking(QSize(1200, 800)));
  zvdx::ToviraCore& core = *app->core();
  DeviceHold hold(core);
  // The next tick finds the device idle and queues its frame behind the hold.
  const int before = app->presentsWithCore();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app->presentsWithCore() > before; }, 30000));
  const int queued = app->presentsWithCore();
  EXPECT_TRUE(core.devicesBusy());

  EventWatch posted(QEvent::User, hold);
  QCoreApplication::postEvent(&posted, new QEvent(QEvent::User));
  ASSERT_TRUE(QTest::qWaitFor([&] { return posted.seen > 0; }, 120000));
  EXPECT_EQ(posted.seenWhileHeld, 1) << "the event waited for the frame";

  QAction* file = menuTitled(QStringLiteral("&File"));
  ASSERT_NE(file, nullptr);
  EventWatch paints(QEvent::Paint, hold);
  file->menu()->installEventFilter(&paints);
  QMenuBar* bar = window().menuBarWidget();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return paints.seen > 0; }, 120000));
  EXPECT_GT(paints.seenWhileHeld, 0) << "the menu was painted only after the frame";
  EXPECT_TRUE(file->menu()->isVisible());
  EXPECT_EQ(app->presentsWithCore(), queued) << "no frame is queued while the last one runs";
  file->menu()->hide();

  hold.release();
  EXPECT_TRUE(QTest::qWaitFor([&] { return app->presentsWithCore() > queued + 1; }, 60000))
      << "frames go on after the hold";
}

TEST_F(BusyFrameWindow, TheFirstImageComposedAfterTheFrontLightGoesFrom12To40IsBrighter) {
  ASSERT_NO_FATAL_FAILURE(startTicking(QSize(1400, 900)));
  zvdx::Scene& scene = *app->core()->scene;
  const zvdx::MovableUID front = scene.objects.findObjectByPath("Lights/Light front");
  ASSERT_GE(front, 0);
  SidePanelWidgets& p = window().sidePanels();
  p.rightBar->setCurrentIndex(1);
  if (!p.rightBar->pinned()) p.rightBar->togglePinned();
  p.rightStack->setCurrentWidget(p.lightsTab);
  const auto field = [&]() -> QDoubleSpinBox* {
    ToviraLightWidget* panel = window().lightWidgetOf(front);
    return panel ? panel->intensity()->spinBox() : nullptr;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return field() && field()->isVisible(); }, 30000));
  ASSERT_DOUBLE_EQ(field()->value(), 12.0);

  // Each frame, as it starts (the devices idle), sees the image the last
  // composed frame left on screen.
  struct Frame {
    double atMs;
    bool afterEdit;
    double shownLevel;
    uint64_t received;  // images the viewport had received
  };
  std::vector<Frame> frames;
  bool edited = false;
  QElapsedTimer clock;
  clock.start();
  ToviraViewportWidget* viewport = window().viewportWidget();
  app->core()->frameStartHook = [&](zvdx::ToviraCore&) {
    frames.push_back(
        {double(clock.nsecsElapsed()) * 1e-6, edited, meanLevel(viewport->presentedImage()), viewport->framesReceived()});
  };
  // At least one composed image of the old light first.
  const uint64_t shownBefore = viewport->framesReceived();
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewport->framesReceived() > shownBefore + 1; }, 60000));

  QDoubleSpinBox* box = field();
  box->setFocus();
  box->selectAll();
  QTest::keyClicks(box, QStringLiteral("40"));
  QTest::keyClick(box, Qt::Key_Return);
  const double editMs = double(clock.nsecsElapsed()) * 1e-6;
  edited = true;
  ASSERT_FLOAT_EQ(scene.getLightData(front)->MovableObject::properties.find("intensity")->value.floatValue(), 40.0f);

  // The first frame started after the edit traces the new light and is
  // composed; the first image the viewport receives after that frame
  // started is its image (the tick no longer waits for the paint, so the
  // next frame may start before it arrives).
  const auto firstAfter = [&]() -> int {
    for (size_t i = 0; i < frames.size(); ++i)
      if (frames[i].afterEdit) return int(i);
    return -1;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return firstAfter() >= 0; }, 60000));
  const int k = firstAfter();
  const uint64_t receivedAtEdit = frames[size_t(k)].received;
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewport->framesReceived() > receivedAtEdit; }, 60000));
  app->core()->frameStartHook = nullptr;
  const Frame& editFrame = frames[size_t(k)];
  const Frame shown{double(clock.nsecsElapsed()) * 1e-6, true, meanLevel(viewport->presentedImage()),
                    viewport->framesReceived()};
  std::printf("light edit at %.1f ms; its frame started at %.1f ms; its image was on screen at %.1f ms (%.1f ms "
              "after the edit); mean level %.2f before, %.2f after\n",
              editMs, editFrame.atMs, shown.atMs, shown.atMs - editMs, editFrame.shownLevel, shown.shownLevel);
  // Against how much the shown image's mean moves between frames of the old light.
  double low = editFrame.shownLevel, high = editFrame.shownLevel;
  for (int i = 0; i < k; ++i)
    if (frames[size_t(i)].shownLevel >= 0.0) {
      low = std::min(low, frames[size_t(i)].shownLevel);
      high = std::max(high, frames[size_t(i)].shownLevel);
    }
  EXPECT_GT(shown.shownLevel - editFrame.shownLevel, 4.0 * (high - low) + 1.0)
      << "the image after the edit is not brighter";
}


TEST_F(BusyFrameWindow, AKeyPressedWhileAPassIsHeldStopsItAndTheNextFrameFinishesItsSample) {
  ASSERT_NO_FATAL_FAILURE(startTicking(QSize(1200, 800)));
  zvdx::ToviraCore& core = *app->core();
  EXPECT_TRUE(core.stopTraceOnRequest) << "a window's passes stop on input";
  const int stoppedBefore = core.stoppedPasses;
  // The pass behind the hold has not begun; the key asks it to stop once it does.
  const int32_t heldSample = inputWhileAPassIsHeld([&] { QTest::keyClick(&window(), Qt::Key_Shift); });
  ASSERT_GE(heldSample, 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return core.stoppedPasses > stoppedBefore; }, 120000))
      << "the held pass ran through the key press";
  // The next frame traces that sample again (only the pixels it left), then the samples go on.
  ASSERT_TRUE(QTest::qWaitFor([&] { return core.samplesDone > heldSample + 2; }, 120000));
  EXPECT_EQ(core.stoppedPasses, stoppedBefore + 1) << "one key, one stop";
}

TEST_F(BusyFrameWindow, AHoverWhileAPassIsHeldStopsItWhenTheGizmosAnswerHovers) {
  ASSERT_NO_FATAL_FAILURE(startTicking(QSize(1200, 800)));
  zvdx::ToviraCore& core = *app->core();
  zvdx::SceneGizmos& gizmos = *core.scene->gizmos;
  ToviraViewportWidget* viewport = window().viewportWidget();
  struct Case {
    const char* name;
    int tool;
    bool stops;
  };
  // Without a tool nothing in the viewport follows the pointer and the pass
  // runs through; the move tool's handles light up under it.
  const Case cases[] = {{"no tool", 0, false}, {"the move tool", 2, true}};
  int hovers = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->appProps()->setCurrentTool(c.tool);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gizmos.tool == c.tool; }, 60000)) << gizmos.tool;
    const int stoppedBefore = core.stoppedPasses;
    // A new place each time: the pointer moves, as a user's hover does.
    const QPoint at = viewport->rect().center() + QPoint(8 * ++hovers, 0);
    const int32_t heldSample = inputWhileAPassIsHeld([&] {
      QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                       Qt::NoModifier);
      QApplication::sendEvent(viewport, &move);
    });
    ASSERT_GE(heldSample, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return core.samplesDone > heldSample + 2; }, 120000));
    EXPECT_EQ(core.stoppedPasses, stoppedBefore + (c.stops ? 1 : 0));
  }
}

}  // namespace
}  // namespace apptest
