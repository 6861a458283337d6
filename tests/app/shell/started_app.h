#pragma once
// An application object started in this process on the software device, with
// stand-ins for the device's answers where a test needs them: the frame
// status the core reports and whether it takes a new output size. Its debug
// log is read back from the test's application-data folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/props/app_props.h"
#include "app/shell/renderer_fixture.h"
#include "app/shell/tovira_app.h"
#include "app/shell/test_main_window.h"
#include "app/shell/tovira_message.h"
#include "app/shell/viewport_widget.h"
#include "app/network/tovira_command_server.h"
#include "platform/d3d12/failure_injection.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "utils/core/timer.h"
// The renderer's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/core/tovira_core.h"
#pragma pop_macro("slots")

namespace apptest {

class TestApp : public ToviraApp {
 public:
  struct Present {
    int64_t atNs;
    bool withCore;
  };

  uint32_t presentFrame(ToviraGUI* overlay, zvdx::ToviraCore* core, int sampleLimit, int videoFrames) override {
    presents.push_back({clock.elapsed(ZUtils::Timer::kNanoseconds), core != nullptr});
    if (core && skipRendering) return forcedStatus.value_or(0);
    const uint32_t status = ToviraApp::presentFrame(overlay, core, sampleLimit, videoFrames);
    return core && forcedStatus ? *forcedStatus : status;
  }
  zvdx::DenoiserAvailability denoiserAvailability() const override {
    return availability ? *availability : ToviraApp::denoiserAvailability();
  }
  bool resizeCoreOutputs(const zvdx::ResolutionRequest& request) override {
    requests.push_back(request);
    // The device refuses the first buffer of the next job's outputs.
    if (request.offline && failNextJobAllocation) {
      failNextJobAllocation = false;
      d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY);
    }
    return !refuseSizes && ToviraApp::resizeCoreOutputs(request);
  }
  bool virtualRealityRunning() const override { return vrRunning.value_or(ToviraApp::virtualRealityRunning()); }
  GpuDriverVersions gpuDriverVersions() const override {
    return driverVersions.value_or(ToviraApp::gpuDriverVersions());
  }
  using ToviraApp::liveLinkState;
  // Every resolution change asked for, with its width and height.
  using ToviraApp::onResolutionChange;
  void onResolutionChange(int width, int height, bool offline = false, uint elementFlags = 0,
                          const zvdx::DenoiserMode* denoiserMode = nullptr,
                          bool disableFilterResolution = false) override {
    resolutionChanges.push_back({width, height});
    resolutionElementFlags.push_back(elementFlags);
    ToviraApp::onResolutionChange(width, height, offline, elementFlags, denoiserMode, disableFilterResolution);
  }
  std::vector<std::pair<int, int>> resolutionChanges;
  std::vector<uint> resolutionElementFlags;  // the render elements of each
  int presentsWithCore() const {
    int n = 0;
    for (const Present& p : presents) n += p.withCore ? 1 : 0;
    return n;
  }

  ZUtils::Timer clock;
  std::vector<Present> presents;
  std::vector<zvdx::ResolutionRequest> requests;
  std::optional<uint32_t> forcedStatus;  // the status the core reports instead of its own
  bool skipRendering = false;            // with a forced status: the core is not called
  bool refuseSizes = false;
  bool failNextJobAllocation = false;
  std::optional<zvdx::DenoiserAvailability> availability;  // the back ends the app sees instead of the core's
  std::optional<bool> vrRunning;  // a headset takes frames, in place of the output's own state
  // The devices' driver versions, in place of what the device list reports.
  std::optional<GpuDriverVersions> driverVersions;
};

// Every box of the message layer, recorded instead of shown or printed.
struct RecordedBoxes {
  RecordedBoxes() {
    setMessageAnswerer([this](const MessageRequest& r) {
      boxes.push_back(r);
      return QMessageBox::Ok;
    });
  }
  ~RecordedBoxes() { setMessageAnswerer(nullptr); }
  std::vector<MessageRequest> boxes;
};

class StartedAppTest : public PresentationTest {
 protected:
  // The live-link port the servers start on at start-up; 0: no start.
  int liveLinkPortAtStart = 0;
  void released() override { app.reset(); }

  // A fresh application without a pause on focus changes, building its main
  // window with `mainWindowFactory` (the tests' window unless a test sets
  // another); `start` also runs its start-up with the main window shown at once.
  TestApp& make() {
    clearQuitRequest();
    app = std::make_unique<TestApp>();
    app->commandServer()->port = commandServerPort;
    app->appProps()->setPauseOnLostFocus(false);
    app->setMainWindowFactory(mainWindowFactory);
    return *app;
  }
  // An earlier application of the test quits the event loop when its window
  // goes. With no running exec to end, that request stays, and every later
  // loop (a signal spy's wait) would return at once; one exec takes it.
  static void clearQuitRequest() {
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
  }
  void start(int width = 200, int height = 150) {
    make();
    app->appProps()->setSkipHomeScreen(true);
    // Tests run side by side: only a test that asks binds the live link,
    // on a port it found free.
    app->appProps()->setStartLiveLinkServerWithApp(liveLinkPortAtStart > 0);
    if (liveLinkPortAtStart > 0) app->appProps()->setLiveLinkPort(liveLinkPortAtStart);
    if (ownDenoiser) app->appProps()->setDenoiserChoice(1);
    ASSERT_TRUE(app->init()) << debugLog();
    // The test ticks itself: the idle timer would tick inside every event
    // pass as well.
    idleTimerStarted = app->idleTimer()->isActive() && app->idleTimer()->interval() == 0;
    app->idleTimer()->stop();
    // Every traced frame is composed and presented, as the tests count
    // them; the viewport's own pace has tests of its own.
    if (app->core()) app->core()->composeTimeShare = 0.0f;
    app->mainWindowWidget()->resize(width, height);
    QCoreApplication::processEvents();
  }
  // Ticks until `frames` frames were rendered with the core and have reached
  // the viewport widget, at most 60 s (reached only when frames stop coming;
  // longer under the sanitizers).
  bool tickFrames(int frames) {
    constexpr qint64 limit = 60000 * testsupport::kSanitizedSlowdown;
    QElapsedTimer t;
    t.start();
    const uint64_t before = app->mainWindow()->viewportWidget()->framesReceived();
    const int start = app->presentsWithCore();
    while (app->presentsWithCore() - start < frames && t.elapsed() < limit) {
      app->onIdleTick();
      QCoreApplication::processEvents();
    }
    const uint64_t wanted = before + uint64_t(app->presentsWithCore() - start);
    (void)QTest::qWaitFor([&] { return app->mainWindow()->viewportWidget()->framesReceived() >= wanted; },
                          int(std::max<qint64>(limit - t.elapsed(), 1)));
    QCoreApplication::processEvents();
    return app->presentsWithCore() - start >= frames;
  }
  // Ticks frames until the core has accumulated `samples` samples: after a
  // change the window's first frames are previews, which make none.
  bool tickSamples(int samples) {
    for (int i = 0; i < 200 && app->core() && app->core()->samplesDone < samples; ++i)
      if (!tickFrames(1)) return false;
    return app->core() && app->core()->samplesDone >= samples;
  }
  std::string debugLog() const { return testsupport::readWholeFile(folder / "Morva Group/Solvane/debug_log.txt"); }

  MainWindowFactory mainWindowFactory = testWindowFactory();
  // Any free port unless a test names one: tests run side by side, and the
  // real port is the user's.
  int commandServerPort = 0;
  std::unique_ptr<TestApp> app;
  bool idleTimerStarted = false;  // by start-up, with interval 0
  // Start with the own denoiser: no fallback box, which a display server
  // would show and wait on.
  bool ownDenoiser = false;
};

}  // namespace apptest
