// The viewport follows the hand and an idle view is idle, on the sample
// room: a camera drag while a whole sample is on the device shows a preview
// of the new camera before any whole sample of it, and a view at its sample
// limit, driven by the program's idle timer, traces, composes and presents
// nothing until something changes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/commands/mouse_navigation.h"
#include "app/shell/held_frame.h"
#include "app/shell/room_app.h"
#include "app/shell/test_main_window.h"
#include "app/shell/viewport_present_record.h"
#include "app/shell/viewport_widget.h"
#include "app/presentation/app_renderer.h"
#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/kernels/path_trace_stop.h"
// The renderer's headers name members "slots", which Qt's keyword macro would eat.
#pragma push_macro("slots")
#undef slots
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_device_buffers.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

using ViewportNavigationRoom = RoomAppTest;

void sendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent event(type, at, w->mapToGlobal(at), button, held, modifiers);
  QApplication::sendEvent(w, &event);
}

// The two middle-button drags: a pan, and an orbit with Alt.
struct DragCase {
  const char* name;
  Qt::KeyboardModifiers modifiers;
};
const DragCase kPanAndOrbit[] = {{"pan", Qt::NoModifier}, {"orbit", Qt::AltModifier}};

// The swap chain's presents so far.
uint32_t presentCount(ToviraApp& app) {
  UINT count = 0;
  app.appRenderer()->swapChain->GetLastPresentCount(&count);
  return count;
}

// Waits until the viewport has painted the image of present `present` or a later one.
bool waitForPainted(const ViewportPresentRecord& record, uint32_t present, int timeoutMs = 60000) {
  return QTest::qWaitFor(
      [&] {
        const std::vector<ViewportPresentRecord::ImageEntry> images = record.images();
        return !images.empty() && images.back().present >= present;
      },
      timeoutMs);
}

// The record names, for every image the viewport paints during a drag, the
// move whose camera the image's frame was started with: a frame still on
// the device when the next move comes shows the older move's camera.
TEST_F(ViewportNavigationRoom, ThePresentRecordNamesTheMoveWhoseCameraEachShownImageTraced) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  zvdx::ToviraCore& core = *app->core();
  ToviraViewportWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  const std::string path = folder / "present-record.txt";
  viewport->recordPresents(QString::fromStdString(path));
  ViewportPresentRecord& record = *viewport->presentRecord();
  const QPoint at = viewport->rect().center();
  for (const DragCase& c : kPanAndOrbit) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
    ASSERT_TRUE(tickFrames(1));
    QCoreApplication::processEvents();
    const uint64_t before = core.cameraStamp;  // the camera the drag starts from
    const size_t firstImage = record.images().size();
    sendMouse(viewport, QEvent::MouseButtonPress, at, Qt::MiddleButton, Qt::MiddleButton, c.modifiers);
    std::vector<uint64_t> moves;  // the stamps of the moves, in the order sent
    const auto move = [&](int k) {
      sendMouse(viewport, QEvent::MouseMove, at + QPoint(5 * k, 2 * k), Qt::NoButton, Qt::MiddleButton,
                c.modifiers);
      const std::vector<ViewportPresentRecord::InputEntry> inputs = record.inputs();
      ASSERT_FALSE(inputs.empty());
      ASSERT_TRUE(inputs.back().moved) << "move " << k << " moved the camera";
      EXPECT_EQ(inputs.back().global, viewport->mapToGlobal(at + QPoint(5 * k, 2 * k)));
      moves.push_back(uint64_t(inputs.back().ns));
    };
    for (int k = 1; k <= 3; ++k) {
      ASSERT_NO_FATAL_FAILURE(move(k));
      ASSERT_TRUE(tickFrames(1));
      ASSERT_TRUE(waitForPainted(record, presentCount(*app)));
      EXPECT_EQ(record.images().back().cameraNs, moves.back()) << "the frame started after move " << k;
    }
    // A frame on the device when move 4 comes was started with move 3's camera.
    uint32_t held = 0;
    {
      HeldFrame hold(core);
      app->onIdleTick();
      ASSERT_TRUE(app->frameInFlight());
      held = presentCount(*app);
      hold.releaseWhenAsked();
      ASSERT_NO_FATAL_FAILURE(move(4));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->frameInFlight(); }, 60000));
    ASSERT_TRUE(waitForPainted(record, held));
    EXPECT_EQ(record.images().back().present, held);
    EXPECT_EQ(record.images().back().cameraNs, moves[2]) << "the held frame shows move 3's camera";
    ASSERT_TRUE(tickFrames(1));
    ASSERT_TRUE(waitForPainted(record, presentCount(*app)));
    EXPECT_EQ(record.images().back().cameraNs, moves[3]);
    sendMouse(viewport, QEvent::MouseButtonRelease, at + QPoint(20, 8), Qt::MiddleButton, Qt::NoButton,
              c.modifiers);
    // Every image of the drag shows the camera before it or a move sent,
    // never one older than the image before it showed.
    const std::vector<ViewportPresentRecord::ImageEntry> images = record.images();
    uint64_t last = before;
    for (size_t i = firstImage; i < images.size(); ++i) {
      const uint64_t stamp = images[i].cameraNs;
      EXPECT_TRUE(stamp == before || std::find(moves.begin(), moves.end(), stamp) != moves.end()) << i;
      EXPECT_GE(stamp, last) << "image " << i << " shows an older camera than the one before it";
      EXPECT_GE(images[i].paintedNs, images[i].arrivedNs);
      last = stamp;
    }
  }
  // The file holds the same entries.
  record.flush(true);
  std::ifstream file(path);
  std::string line;
  std::vector<uint64_t> written;
  size_t inputs = 0;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "input") ++inputs;
    if (kind != "image") continue;
    int64_t painted = 0, arrived = 0;
    uint64_t camera = 0;
    fields >> painted >> arrived >> camera;
    written.push_back(camera);
  }
  std::vector<uint64_t> kept;
  for (const ViewportPresentRecord::ImageEntry& e : record.images()) kept.push_back(e.cameraNs);
  EXPECT_EQ(written, kept);
  EXPECT_EQ(inputs, record.inputs().size());
  EXPECT_FALSE(record.writeFailed());
}

// A whole frame's compose that input cuts short shows the image composed
// before it, and the record names that image's camera, not the one the cut
// frame was started with.
TEST_F(ViewportNavigationRoom, ThePresentRecordNamesTheImageACutComposeLeftShowing) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  zvdx::ToviraCore& core = *app->core();
  // Whole samples from the first frame after a change: its compose is one input may cut.
  core.progressiveNavigation = false;
  ToviraViewportWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  viewport->recordPresents(QString::fromStdString(folder / "present-record.txt"));
  ViewportPresentRecord& record = *viewport->presentRecord();
  const QPoint at = viewport->rect().center();
  sendMouse(viewport, QEvent::MouseButtonPress, at, Qt::MiddleButton, Qt::MiddleButton);
  sendMouse(viewport, QEvent::MouseMove, at + QPoint(6, 0), Qt::NoButton, Qt::MiddleButton);
  const uint64_t first = core.cameraStamp;
  ASSERT_NE(first, 0u);
  ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
  // The first frames after start-up may have the window's old size, which
  // the viewport drops.
  for (int i = 0; i < 20 && !(tickFrames(1) && waitForPainted(record, presentCount(*app), 2000)); ++i) {
  }
  ASSERT_TRUE(waitForPainted(record, presentCount(*app)));
  ASSERT_EQ(record.images().back().cameraNs, first);
  const QImage shown = viewport->presentedImage();
  sendMouse(viewport, QEvent::MouseMove, at + QPoint(12, 0), Qt::NoButton, Qt::MiddleButton);
  const uint64_t second = core.cameraStamp;
  ASSERT_NE(second, first);
  const int32_t cut = core.interruptedComposes;
  uint32_t held = 0;
  {
    HeldFrame hold(core);
    app->onIdleTick();  // the first whole sample of the second move's camera
    ASSERT_TRUE(app->frameInFlight());
    held = presentCount(*app);
    const int32_t cutBeforeTheFrame = core.interruptedComposes;
    hold.releaseWhenAsked();
    // Before the frame has begun on the device: its compose is cut.
    sendMouse(viewport, QEvent::MouseMove, at + QPoint(18, 0), Qt::NoButton, Qt::MiddleButton);
    ASSERT_TRUE(hold.held());
    ASSERT_GE(cutBeforeTheFrame, cut);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app->frameInFlight(); }, 60000));
  ASSERT_TRUE(waitForPainted(record, held));
  EXPECT_EQ(differingPixels(viewport->presentedImage(), shown), 0) << "the cut compose shows the image before";
  // The next frame finds the cut and names the held present's image again.
  const int32_t cutBeforeTheNext = core.interruptedComposes;
  ASSERT_TRUE(tickFrames(1));
  EXPECT_EQ(core.interruptedComposes, cutBeforeTheNext + 1);
  const std::vector<ViewportPresentRecord::ImageEntry> images = record.images();
  const auto heldImage = std::find_if(images.begin(), images.end(),
                                      [&](const ViewportPresentRecord::ImageEntry& e) { return e.present == held; });
  ASSERT_NE(heldImage, images.end());
  EXPECT_EQ(heldImage->cameraNs, first) << "the image the cut compose left is of the first move's camera";
  sendMouse(viewport, QEvent::MouseButtonRelease, at + QPoint(18, 0), Qt::MiddleButton, Qt::NoButton);
}

// An image that reaches the viewport during a drag is painted by the pass
// of the event loop that hands it over, not by a later one: each pass of a
// window whose devices trace may sleep on their fences first.
TEST_F(ViewportNavigationRoom, AnArrivingImageIsPaintedInTheEventPassThatDeliversIt) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  ToviraViewportWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  viewport->recordPresents(QString::fromStdString(folder / "present-record.txt"));
  ViewportPresentRecord& record = *viewport->presentRecord();
  ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
  for (int i = 0; i < 20 && !(tickFrames(1) && waitForPainted(record, presentCount(*app), 2000)); ++i) {
  }
  const QPoint at = viewport->rect().center();
  sendMouse(viewport, QEvent::MouseButtonPress, at, Qt::MiddleButton, Qt::MiddleButton);
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    sendMouse(viewport, QEvent::MouseMove, at + QPoint(4 * k, 0), Qt::NoButton, Qt::MiddleButton);
    QCoreApplication::processEvents();
    const uint64_t frames = viewport->framesReceived();
    const size_t painted = record.images().size();
    app->onIdleTick();  // a preview of the move's camera
    ASSERT_TRUE(app->frameInFlight() || viewport->framesReceived() > frames);
    // Its image arrives on the queue's thread; no event is handled meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (viewport->framesReceived() == frames && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(viewport->framesReceived(), frames);
    QCoreApplication::processEvents();
    EXPECT_EQ(record.images().size(), painted + 1) << "one pass of the event loop paints the image";
  }
  sendMouse(viewport, QEvent::MouseButtonRelease, at + QPoint(12, 0), Qt::MiddleButton, Qt::NoButton);
}

TEST_F(ViewportNavigationRoom, ADragDuringAWholeSampleShowsAPreviewOfTheNewCameraFirst) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  zvdx::ToviraCore& core = *app->core();
  ToviraViewportWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  // The renderer is busy with whole samples of the camera.
  for (int i = 0; i < 40 && core.samplesDone < 3; ++i) ASSERT_TRUE(tickFrames(1));
  ASSERT_GE(core.samplesDone, 3);
  // The last of those frames may still be on the device.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app->frameInFlight(); }, 60000));
  QCoreApplication::processEvents();
  const QImage before = viewport->presentedImage();
  const ZUtils::Transform camera = zvdx::coreActiveCamera(core)->transform;
  const d3d12::Resource* stampBuffer =
      d3d12::Resource::from(core.scene->deviceData[0].buffers.counterB.resource.get());
  ASSERT_TRUE(stampBuffer);
  const auto* stamps = reinterpret_cast<const uint32_t*>(stampBuffer->host());
  const int pixels = core.renderWidth * core.renderHeight;
  const std::vector<uint32_t> stampsBefore(stamps, stamps + pixels);
  const QPoint at = viewport->rect().center();
  uint64_t frames = 0;
  {
    HeldFrame hold(core);
    app->onIdleTick();  // the next whole sample, on the device
    ASSERT_TRUE(app->frameInFlight());
    hold.releaseOnStopRequest();
    frames = viewport->framesReceived();
    // A middle-button pan.
    sendMouse(viewport, QEvent::MouseButtonPress, at, Qt::MiddleButton, Qt::MiddleButton);
    for (int i = 1; i <= 4; ++i)
      sendMouse(viewport, QEvent::MouseMove, at + QPoint(6 * i, 0), Qt::NoButton, Qt::MiddleButton);
  }
  EXPECT_FALSE(zvdx::coreActiveCamera(core)->transform == camera) << "the drag moved the camera";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app->frameInFlight(); }, 60000));
  int traced = 0;
  for (int p = 0; p < pixels; ++p) traced += stamps[p] != stampsBefore[size_t(p)];
  EXPECT_LT(traced, pixels) << "the old camera's sample was cut short";
  ASSERT_TRUE(tickFrames(1));
  EXPECT_EQ(core.samplesDone, 0);
  EXPECT_GE(core.lastPreviewBlock, 2) << "the new camera's first image is a preview, not a whole sample";
  // The held frame and the preview reach the viewport.
  ASSERT_TRUE(QTest::qWaitFor([&] { return viewport->framesReceived() >= frames + 2; }, 60000));
  EXPECT_GT(differingPixels(viewport->presentedImage(), before), 0) << "the preview shows the new camera";
  sendMouse(viewport, QEvent::MouseButtonRelease, at + QPoint(24, 0), Qt::MiddleButton, Qt::NoButton);
}

// A drag's press picks its pivot under the cursor, a probe that would wait
// for the frame on the device. While a frame is held there, a pan's and an
// orbit's press and first moves are handled at once; once the frame is done,
// the pivot is picked with the press's camera and the first frame of the
// new camera is the one the same drag makes with idle devices.
TEST_F(ViewportNavigationRoom, ADragsPressAndMovesDoNotWaitForTheFrameOnTheDevice) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  zvdx::ToviraCore& core = *app->core();
  ToviraViewportWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  MouseNavigation& nav = *app->mouseNavigation();
  QPoint at;
  const auto drag = [&](Qt::KeyboardModifiers modifiers) {
    sendMouse(viewport, QEvent::MouseButtonPress, at, Qt::MiddleButton, Qt::MiddleButton, modifiers);
    for (int i = 1; i <= 4; ++i)
      sendMouse(viewport, QEvent::MouseMove, at + QPoint(6 * i, 3 * i), Qt::NoButton, Qt::MiddleButton,
                modifiers);
  };
  const auto release = [&](Qt::KeyboardModifiers modifiers) {
    sendMouse(viewport, QEvent::MouseButtonRelease, at + QPoint(24, 12), Qt::MiddleButton, Qt::NoButton,
              modifiers);
  };
  const auto near = [](const ZUtils::Vector& a, const ZUtils::Vector& b) { return (a - b).length() < 1e-3f; };
  for (const DragCase& c : kPanAndOrbit) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
    zvdx::CameraParams& camera = *zvdx::coreActiveCamera(core);
    const ZUtils::Transform start = camera.transform;
    at = viewport->rect().center();
    const QPoint pixel(at.x() * core.outputWidth / viewport->width(),
                       at.y() * core.outputHeight / viewport->height());
    zvdx::PickPointResult hit;
    core.pickPoint(pixel.x(), pixel.y(), hit, true);
    ASSERT_FALSE(hit.noHit) << "the room has a surface under the cursor";

    // The same drag with idle devices: the camera it leaves.
    drag(c.modifiers);
    ASSERT_FALSE(nav.pivotPickPending());
    EXPECT_TRUE(near(nav.pivot, hit.position));
    const ZUtils::Transform idle = camera.transform;
    release(c.modifiers);
    camera.transform = start;
    camera.changed = 1;
    core.restartRendering(2, true, false);
    ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
    const QImage before = viewport->presentedImage();
    const uint64_t frames = viewport->framesReceived();
    // No pivot yet: until the pick answers, the drag turns about a point at
    // the focus distance, not at the surface.
    const float unset = MouseNavigation::kNoPivot;
    nav.pivot = ZUtils::Vector(unset, unset, unset);
    {
      HeldFrame hold(core);
      app->onIdleTick();  // a whole sample, on the device
      ASSERT_TRUE(app->frameInFlight());
      hold.releaseWhenAsked();
      drag(c.modifiers);
      EXPECT_TRUE(hold.held() && !hold.timedOut()) << "the press and the moves waited for the frame";
      EXPECT_TRUE(app->frameInFlight());
      EXPECT_FALSE(camera.transform == start) << "the moves moved the camera";
      EXPECT_TRUE(nav.pivotPickPending());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->frameInFlight(); }, 60000));
    ASSERT_TRUE(tickFrames(1));
    EXPECT_FALSE(nav.pivotPickPending());
    EXPECT_TRUE(near(nav.pivot, hit.position)) << "the pivot under the cursor at the press";
    EXPECT_TRUE(near(camera.transform.offset, idle.offset)) << "the drag as it is about that pivot";
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(near(camera.transform.m.c[k], idle.m.c[k])) << k;
    EXPECT_EQ(core.samplesDone, 0);
    EXPECT_GE(core.lastPreviewBlock, 2) << "the new camera's first image is a preview";
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewport->framesReceived() >= frames + 2; }, 60000));
    EXPECT_GT(differingPixels(viewport->presentedImage(), before), 0) << "the preview shows the new camera";
    release(c.modifiers);
    camera.transform = start;
    camera.changed = 1;
    core.restartRendering(2, true, false);
  }
}

// The press that begins a drag shows its pivot; were that frame a whole
// sample, its selection display would be traced at full resolution first,
// which no input stops, and the first move's camera would wait behind it.
TEST_F(ViewportNavigationRoom, TheFrameAfterADragsPressIsItsCoarsestPreview) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  zvdx::ToviraCore& core = *app->core();
  ToviraViewportWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  const QPoint at = viewport->rect().center();
  struct Case {
    const char* name;
    Qt::KeyboardModifiers modifiers;
  };
  for (const Case c : {Case{"pan", Qt::NoModifier}, Case{"orbit", Qt::AltModifier},
                       Case{"dolly", Qt::ControlModifier | Qt::AltModifier}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
    sendMouse(viewport, QEvent::MouseButtonPress, at, Qt::MiddleButton, Qt::MiddleButton, c.modifiers);
    ASSERT_NE(app->mouseNavigation()->operation, MouseNavigation::kNone);
    ASSERT_TRUE(tickFrames(1));
    EXPECT_EQ(core.samplesDone, 0) << "no whole sample after the press";
    EXPECT_EQ(core.lastPreviewBlock, core.previewFirstBlock) << "the coarsest level";
    EXPECT_GE(core.lastPreviewBlock, 2);
    sendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::MiddleButton, Qt::NoButton, c.modifiers);
    EXPECT_EQ(app->mouseNavigation()->operation, MouseNavigation::kNone);
  }
}

// A new selection is drawn over a whole sample by tracing the selection
// display at full resolution first, which costs about as much as the
// sample: input stops it with the pass, and the next whole sample draws it
// again; a plain hover, whose highlight it draws, leaves it.
TEST_F(ViewportNavigationRoom, AFullResolutionSelectionDisplayStopsForInputAndIsDrawnAgainWhole) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  zvdx::ToviraCore& core = *app->core();
  ToviraViewportWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  zvdx::Scene& scene = *core.scene;
  const zvdx::MovableUID sphere = scene.objects.findObjectByPath("Props/Sphere");
  const zvdx::MovableUID floor = scene.objects.findObjectByPath("Floor");
  ASSERT_GE(sphere, 0);
  // The selection tool: its gizmos show the selection.
  app->appProps()->setCurrentTool(1);
  struct Case {
    const char* name;
    zvdx::MovableUID selected;
    bool overlayToo;  // the stop a key press asks, or a hover's
    int stops;        // of the selection display
  };
  for (const Case c : {Case{"a key", sphere, true, 1}, Case{"a hover", floor >= 0 ? floor : sphere, false, 0}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
    ToviraApp::ObjectIdTable ids;
    ids.append(c.selected);
    app->onObjectsSelectionChanged(ids, zvdx::Selection::kReplace);
    const int32_t stops = core.stoppedOverlays;
    {
      HeldFrame hold(core);
      app->onIdleTick();  // a whole sample, the new selection's display first
      ASSERT_TRUE(app->frameInFlight());
      ASSERT_EQ(core.lastPreviewBlock, 0);
      ASSERT_TRUE(core.lastPassUpdatedOverlay);
      hold.releaseOnStopRequest();
      if (c.overlayToo)
        QTest::keyClick(viewport, Qt::Key_Shift);
      else
        zvdx::ToviraCore::requestTraceStop(false);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !app->frameInFlight(); }, 60000));
    }
    ASSERT_TRUE(tickFrames(1));
    EXPECT_EQ(core.stoppedOverlays, stops + c.stops);
    EXPECT_EQ(core.lastPreviewBlock, 0);
    if (c.stops > 0) EXPECT_TRUE(core.lastPassUpdatedOverlay) << "a stopped display is drawn again by the next whole sample";
  }
}

// A converging view draws its selection display with the first whole
// sample after the selection or the tool changed, not with every sample:
// at full resolution it costs about as much as a sample, which a job does
// not pay.
TEST_F(ViewportNavigationRoom, AConvergingViewDrawsAnUnchangedSelectionDisplayOnce) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  zvdx::ToviraCore& core = *app->core();
  const zvdx::MovableUID sphere = core.scene->objects.findObjectByPath("Props/Sphere");
  ASSERT_GE(sphere, 0);
  struct Case {
    const char* name;
    int tool;
    zvdx::MovableUID selected;  // -1: nothing
  };
  const Case cases[] = {
      {"nothing selected, the selection tool", 1, -1},
      {"the sphere selected, the selection tool", 1, sphere},
      {"the sphere selected, the move tool", 2, sphere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(tickToWholeSamples(*app));
    app->appProps()->setCurrentTool(c.tool);
    ToviraApp::ObjectIdTable ids;
    if (c.selected >= 0) ids.append(c.selected);
    app->onObjectsSelectionChanged(ids, zvdx::Selection::kReplace);
    // Whole samples until the change is drawn, then six more.
    const int32_t start = core.samplesDone;
    int drawn = 0, samples = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const int32_t before = core.samplesDone;
          app->onIdleTick();
          if (core.samplesDone > before && core.samplesDone > start + 2) {
            ++samples;
            drawn += core.lastPassUpdatedOverlay ? 1 : 0;
          }
          return samples >= 6;
        },
        240000 * testsupport::kSanitizedSlowdown));
    EXPECT_EQ(drawn, 0) << "the selection display was traced again with unchanged samples";
  }
}

TEST_F(ViewportNavigationRoom, AnIdleViewTracesComposesAndPresentsNothingUntilSomethingChanges) {
  ownDenoiser = true;
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  zvdx::ToviraCore& core = *app->core();
  app->appProps()->setPauseOnSamplesReached(true);
  app->appProps()->setPauseSampleThreshold(3);
  // The program's window opens with the selection tool, whose gizmo changes
  // only with the selection, the camera or a hover.
  app->appProps()->setCurrentTool(1);
  ToviraViewportWidget* viewport = testWindow(app->mainWindow())->viewportWidget();
  // The program's own idle timer drives the view to its limit and settles.
  app->idleTimer()->start(0);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return core.samplesDone >= 3 && app->lastFrameStatus() == 1 &&
               app->tickPauseMs() == ToviraApp::kIdlePollMs;
      },
      120000 * testsupport::kSanitizedSlowdown));
  int stages = 0;
  core.postProcess->stageHook = [&](zvdx::PostProcessStage) { ++stages; };
  const uint64_t frames = viewport->framesReceived();
  const int32_t passes = core.scene->passCounter;
  const size_t ticks = app->presents.size();
  // Two seconds of an idle view: the window the requirement names.
  QTest::qWait(2000);
  EXPECT_EQ(viewport->framesReceived(), frames) << "nothing presented";
  EXPECT_EQ(core.scene->passCounter, passes) << "nothing traced";
  EXPECT_EQ(stages, 0) << "nothing composed";
  EXPECT_GT(app->presents.size(), ticks) << "the idle timer still polls";

  // What is drawn over the image changes: it is presented again, over the
  // image composed last.
  app->overlayRefreshFrames = 2;
  app->wakeIdleTick();
  EXPECT_TRUE(QTest::qWaitFor([&] { return viewport->framesReceived() > frames; }, 60000));
  EXPECT_EQ(core.scene->passCounter, passes);
  app->idleTimer()->stop();
  core.postProcess->stageHook = nullptr;
}

}  // namespace
}  // namespace apptest
