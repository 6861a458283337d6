// The render controls without a device: the render size for each resolution
// filter and the interactive range, what reaches the core, pause states, a
// size the core refuses, and the requested devices.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <string>

#include "app/props/app_props.h"
#include "app/presentation/nvenc_encoder.h"
#include "app/props/scene_props.h"
#include "app/shell/started_app.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property.h"
#include "zvdx/options/variant.h"

namespace apptest {
namespace {

using RenderControlTest = StartedAppTest;

// The tests call the application's render controls and compare the state it keeps with the
// requests it passes to the core. Apart from the video capture test, they use an application that
// is made but not started. Its test subclass records resolution requests and can be told to refuse
// sizes, which lets a test tell a request held back from one sent and turned down. The capture
// test starts fully, because it needs the core's HDR option.
const char kRangeLine[] =
    "Resolution 6000 x 3000 is outside the interactive resolution range (128-4096). Viewport render resolution of "
    "4096 x 2048 is used instead.";

TEST_F(RenderControlTest, Control_RenderSizeFollowsTheFilterTheViewportAndTheInteractiveRange) {
  TestApp& a = make();
  a.lastViewportSize = QSize(1920, 1080);
  struct Case {
    int filter;
    QSize requested;
    bool offline;
    QSize rendered;
  };
  // Filters 5, 4 and 3 fit the request into the viewport, then take the whole, half or quarter:
  // 1000 x 2000 shrinks by 1080 / 2000 to 540 x 1080. Filters 2, 1 and 0 take the whole, half or
  // quarter of the request itself, so 1001 x 601 gives 500.5 x 300.5, rounded to 501 x 301. The
  // range then scales both sides together: 100 x 50 grows by 128 / 50 to 256 x 128. For 5000 x 10
  // that leaves a height of about 8, which is raised to 128. Offline skips filter and range alike.
  const Case cases[] = {
      {5, {3840, 2160}, false, {1920, 1080}},  // fitted into the viewport area
      {5, {800, 600}, false, {800, 600}},      // never scaled up
      {5, {1000, 2000}, false, {540, 1080}},   // the height decides
      {4, {3840, 2160}, false, {960, 540}},    // half the viewport area
      {3, {1920, 1080}, false, {480, 270}},
      {9, {3840, 2160}, false, {1920, 1080}},  // above 5 acts as 5
      {2, {6000, 3000}, false, {4096, 2048}},
      {2, {100, 50}, false, {256, 128}},
      {2, {5000, 10}, false, {4096, 128}},  // the floor wins over the aspect
      {2, {10, 5000}, false, {128, 4096}},
      {1, {1001, 601}, false, {501, 301}},  // rounded to nearest
      {0, {1000, 1000}, false, {250, 250}},
      {0, {8000, 8000}, true, {8000, 8000}},  // offline: unclamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.filter) + ": " + std::to_string(c.requested.width()) + " x " +
                 std::to_string(c.requested.height()));
    a.appProps()->setResolutionFilter(c.filter);
    // A size equal to the current one may not reach the core at all, so each case starts from a
    // size that none of them produces.
    a.renderResolution = QSize(1, 1);
    a.onResolutionChange(c.requested.width(), c.requested.height(), c.offline);
    // The request is kept as it was asked for, before filter and range are applied.
    EXPECT_EQ(a.requestedResolution, c.requested);
    EXPECT_EQ(a.renderResolution, c.rendered);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(a.requests.empty());
    const zvdx::ResolutionRequest& r = a.requests.back();
    EXPECT_EQ(QSize(r.outputWidth, r.outputHeight), c.rendered);
    EXPECT_EQ(QSize(r.renderWidth, r.renderHeight), c.rendered) << "no upscaling for the own denoiser";
    EXPECT_EQ(r.offline, c.offline ? 1 : 0);
    EXPECT_EQ(r.denoiserMode, 1);
  }
  const std::string log = debugLog();
  EXPECT_NE(log.find(std::string("] ") + kRangeLine + "\n"), std::string::npos) << log;
  // Only sizes outside the range are reported.
  EXPECT_EQ(log.find("Resolution 3840 x 2160 is outside"), std::string::npos);
}

TEST_F(RenderControlTest, Control_SameSizeAgainReachesTheCoreOnlyForNewElementsOrOffline) {
  TestApp& a = make();
  a.lastViewportSize = QSize(1920, 1080);
  a.onResolutionChange(1280, 720);
  const size_t first = a.requests.size();
  a.onResolutionChange(1280, 720);
  EXPECT_EQ(a.requests.size(), first) << "nothing changed";
  // The size stays the same; the changed element flags alone are enough to send a request.
  a.onPreviewRenderElementChange(1u << 1);
  EXPECT_EQ(a.requests.size(), first + 1);
  EXPECT_EQ(a.requests.back().elementFlags, 1u << 1);
  // Size and elements both match the previous request here, so it is the offline flag that lets it
  // through.
  a.onResolutionChange(1280, 720, true, 1u << 1);
  EXPECT_EQ(a.requests.size(), first + 2);
  const zvdx::DenoiserMode own = zvdx::DenoiserMode(1);
  a.onResolutionChange(640, 360, false, 0, &own, true);
  EXPECT_EQ(a.renderResolution, QSize(640, 360));
  a.onResolutionChange();  // repeats the last request with its mode
  EXPECT_EQ(a.requests.back().denoiserMode, 1);
}

TEST_F(RenderControlTest, Control_RefusedSizeKeepsTheOldOneAndIsTriedAgain) {
  TestApp& a = make();
  a.lastViewportSize = QSize(1920, 1080);
  a.onResolutionChange(1280, 720);
  ASSERT_EQ(a.renderResolution, QSize(1280, 720));
  a.refuseSizes = true;
  // The refusal is reported on standard output, so the capture encloses just this call and the
  // text can be compared whole.
  testing::internal::CaptureStdout();
  a.onResolutionChange(1600, 900);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Not enough memory to change render resolution!\n");
  EXPECT_EQ(a.renderResolution, QSize(1280, 720));
  const size_t refused = a.requests.size();
  a.refuseSizes = false;
  // Asks for the very size that was refused. It must not be taken for a repeat of the current one,
  // or the user could never get it after memory became free.
  a.onResolutionChange(1600, 900);
  EXPECT_EQ(a.requests.size(), refused + 1) << "the same request is tried again";
  EXPECT_EQ(a.renderResolution, QSize(1600, 900));
}

TEST_F(RenderControlTest, Control_OnlyTheUserPauseBitChangesTheApplicationState) {
  TestApp& a = make();
  a.appState = ToviraApp::RenderingInteractive;
  struct Case {
    uint flags;
    int state;
  };
  // Bit 0 is the user's pause: 1 and 3 contain it and pause, 2 and 0 do not. The second 2 comes
  // after a paused state, to show that clearing bit 0 resumes even while the other bit stays set.
  const Case cases[] = {{2, ToviraApp::RenderingInteractive},
                        {1, ToviraApp::RenderingInteractivePaused},
                        {3, ToviraApp::RenderingInteractivePaused},
                        {2, ToviraApp::RenderingInteractive},
                        {0, ToviraApp::RenderingInteractive}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    a.onPauseRender(c.flags);
    // The flags are stored whole, including the bit that leaves the application state alone.
    EXPECT_EQ(a.pauseFlags, c.flags);
    EXPECT_EQ(a.appState, c.state);
  }
}

TEST_F(RenderControlTest, Control_DeviceSelectionReplacesTheRequestedDevices) {
  TestApp& a = make();
  a.onDeviceSelection({2, 0});
  a.onDeviceSelection({1, 3});
  // Two and not four: the second selection replaces the first instead of adding to it, and its
  // order is kept.
  ASSERT_EQ(a.requestedDevices.count, 2);
  EXPECT_EQ(a.requestedDevices[0], 1);
  EXPECT_EQ(a.requestedDevices[1], 3);
}

TEST_F(RenderControlTest, Control_VideoCaptureFailsThroughTheEncoderTextAndGivesHdrBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  zvdx::Property* hdr = app->core()->postProcessOptions->hdr_on;
  ASSERT_NE(hdr, nullptr);
  // Switched on beforehand, so that the check at the end can tell whether the failed captures left
  // it on.
  hdr->setValue(zvdx::Variant(true));
  // Gives the generated file name its folder and its stem, "villa".
  app->sceneProps()->setFilenameScene(QString::fromStdString(folder / "villa.zvscene"));
  testing::internal::CaptureStdout();
  // The parent folder does not exist, so the file cannot be created and the attempt ends at the
  // location check.
  const bool unwritable = app->startEncoding(false, QString::fromStdString(folder / "missing/x.mp4"), false);
  NVENCEncoder::defaults().h264 = "no-such-encoder";
  const bool noEncoder = app->startEncoding(false, QString(), true);
  // The defaults are shared by the whole process; left changed, they would make later captures
  // fail too.
  NVENCEncoder::defaults() = NVENCEncoder::Options();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(unwritable);
  EXPECT_FALSE(noEncoder);
  EXPECT_NE(out.find("Can't write to file location"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to initailize NVENC."), std::string::npos) << out;
  EXPECT_TRUE(hdr->value.boolValue()) << "no capture runs, so HDR output is back on";
  // The generated name: the scene's name and folder, a time stamp, ".mp4".
  const QRegularExpression name(QStringLiteral("\\] Starting video capture: %1/villa_\\d\\d-\\d\\d-\\d\\d_\\d\\d-\\d\\d-"
                                               "\\d\\d-\\d{3}\\.mp4\n")
                                    .arg(QRegularExpression::escape(QString::fromStdString(folder.path()))));
  // The folder is escaped before it enters the pattern, since a path can contain characters with a
  // meaning there, such as dots. The stamp is matched by its shape alone, as its value differs on
  // each run.
  EXPECT_TRUE(name.match(QString::fromStdString(debugLog())).hasMatch()) << debugLog();
}

}  // namespace
}  // namespace apptest
