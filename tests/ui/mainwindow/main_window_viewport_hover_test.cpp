// Hovering the room in the program's window on an X server with openbox:
// the pointer over the sphere outlines the sphere alone, before and after
// Alt+Return twice (whose resizes arrive while a frame is traced, and after
// which the selected sphere keeps its outline), after a press whose release
// went elsewhere, and nothing once the pointer has left the viewport. Here too: a resize during a frame reaches the gizmos with
// the next frames.
#include <gtest/gtest.h>

#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QScreen>
#include <QtTest>

#include <functional>
#include <map>
#include <string>

#include "app/presentation/app_renderer.h"
#include "app/shell/viewport_widget.h"
#include "main_window_fixture.h"
#include "support/qt_settle.h"
#include "ui/mainwindow/tovira_q_main_window.h"
#include "zvdx/core/camera_navigation.h"
#include "zvdx/core/tovira_core.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

// Processes events until `done` holds or the deadline passes; whether it held.
bool eventually(const std::function<bool()>& done, int milliseconds = 20000) {
  QDeadlineTimer deadline(milliseconds);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return done();
}

// Pixels of the selection outline's green in the presented view.
int selectionGreenPixels(const QImage& view) {
  const QImage rgb = view.convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = rgb.pixel(x, y);
      n += qGreen(p) > 150 && qRed(p) < 120 && qBlue(p) < 120 ? 1 : 0;
    }
  return n;
}

// Counts the viewport's resizes that came while a frame was on the devices,
// as a user's resize meets a view still tracing.
class FrameAtResize : public QObject {
 public:
  explicit FrameAtResize(ToviraApp* app) : m_app(app) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize && m_app->frameInFlight()) ++metAFrame;
    return false;
  }
  int metAFrame = 0;

 private:
  ToviraApp* m_app;
};

class ViewportHoverApp : public ProgramWindowAppTest {
 protected:
  zvdx::SceneGizmos& gizmos() { return *app->core()->scene->gizmos; }
  ToviraViewportWidget* viewport() { return window().viewportWidget(); }
  // The object the render shows at `at` (viewport pixels).
  zvdx::MovableUID objectAt(QPoint at) {
    const QPoint p(int(double(at.x()) / viewport()->width() * app->renderResolution.width()),
                   int(double(at.y()) / viewport()->height() * app->renderResolution.height()));
    zvdx::PickPointResult hit;
    app->core()->pickPoint(p.x(), p.y(), hit, false);
    return hit.noHit ? zvdx::kInvalidMovableUID : zvdx::MovableUID(hit.objectId);
  }
  // The hover the next frames show: that one candidate (or none) and no
  // rectangle being dragged.
  bool hoverShows(zvdx::MovableUID object) {
    const zvdx::PixelRect& rect = gizmos().pickRect;
    if (gizmos().buttonDown || (rect.x0 >= 0 && rect.pixelCount() > 1)) return false;
    if (object == zvdx::kInvalidMovableUID) return gizmos().candidates.empty();
    return gizmos().candidates.count() == 1 && gizmos().candidates.contains(object);
  }
  // What the gizmos hold, for a failure's message.
  std::string hoverState() {
    const zvdx::PixelRect& r = gizmos().pickRect;
    return "candidates " + std::to_string(gizmos().candidates.count()) + ", rectangle " + std::to_string(r.x0) +
           "," + std::to_string(r.x1) + "," + std::to_string(r.y0) + "," + std::to_string(r.y1) + ", button " +
           std::to_string(gizmos().buttonDown) + ", pause " + std::to_string(app->pauseFlags) + ", shown " +
           std::to_string(viewport()->isVisible());
  }
  // The real pointer moved to `at` in the viewport, then a pixel on.
  void pointTo(QPoint at) {
    QCursor::setPos(viewport()->mapToGlobal(at + QPoint(-3, -3)));
    testsupport::settleEvents();
    QCursor::setPos(viewport()->mapToGlobal(at));
  }
  // The program's own frame loop, which the fixture stops: frames follow one
  // another as in a user's window.
  void runTheFrameLoop() { app->idleTimer()->start(0); }
  // Waits for `frames` more frames from the running loop.
  bool framesArrive(int frames) {
    const uint64_t wanted = viewport()->framesReceived() + uint64_t(frames);
    return eventually([&] { return viewport()->framesReceived() >= wanted; }, 60000);
  }
  // The gizmos' view follows the viewport.
  void expectTheGizmosAtTheViewportSize() {
    EXPECT_TRUE(eventually([&] {
      return gizmos().viewWidth == viewport()->width() && gizmos().viewHeight == viewport()->height();
    })) << gizmos().viewWidth << "x" << gizmos().viewHeight << " for " << viewport()->width() << "x"
        << viewport()->height();
  }
};

TEST_F(ViewportHoverApp, AResizeDuringAFrameReachesTheGizmosWithTheNextFrames) {
  viewportRenderFilter = 4;
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1240, 740)));
  ASSERT_TRUE(tickFrames(2));
  FrameAtResize frames(app.get());
  viewport()->installEventFilter(&frames);
  runTheFrameLoop();
  const QSize before = viewport()->size();
  window().resize(window().size() + QSize(160, 100));
  ASSERT_TRUE(eventually([&] { return viewport()->size() != before; }))
      << before.width() << "x" << before.height() << " in " << window().width() << "x" << window().height();
  viewport()->removeEventFilter(&frames);
  ASSERT_GT(frames.metAFrame, 0) << "a resize met a frame on the devices";
  expectTheGizmosAtTheViewportSize();
  EXPECT_FALSE(app->appRenderer()->swapChainResizePending);
}

TEST_F(ViewportHoverApp, ChildHoversTheRoomThroughFullScreenALostReleaseAndLeave) {
  const char* pictures = std::getenv("SOLVANE_HOVER_PICTURES");
  if (!pictures) GTEST_SKIP() << "run by ViewportHoverScreen";
  const QDir folder(QString::fromLocal8Bit(pictures));
  viewportRenderFilter = 4;
  ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1240, 740)));
  ToviraQMainWindow& w = window();
  testsupport::settleEvents();
  // The viewport shows from the scene's fourth frame.
  ASSERT_TRUE(eventually([&] { return tickFrames(1) && viewport()->isVisible(); }));
  const QPoint centre = viewport()->rect().center();
  const zvdx::MovableUID sphere = objectAt(centre);
  ASSERT_NE(sphere, zvdx::kInvalidMovableUID) << "the room's centre shows the sphere";

  pointTo(centre);
  EXPECT_TRUE(eventually([&] { return hoverShows(sphere); })) << "the first hover: " << hoverState();

  // Alt+Return twice with the frames running, as a user meets it, and the
  // sphere selected: its outline stays through both.
  FrameAtResize frames(app.get());
  viewport()->installEventFilter(&frames);
  runTheFrameLoop();
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  ASSERT_TRUE(eventually([&] { return app->core()->scene->objects.selection.contains(sphere); }));
  const auto pointerAway = [&] { QCursor::setPos(w.menuBarWidget()->mapToGlobal(w.menuBarWidget()->rect().center())); };
  const auto outlined = [&] {
    return eventually([&] { return framesArrive(1) && selectionGreenPixels(viewport()->presentedImage()) > 100; });
  };
  pointerAway();
  EXPECT_TRUE(outlined()) << "the selected sphere is outlined: "
                          << selectionGreenPixels(viewport()->presentedImage());
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full);
    const QSize old = viewport()->size();
    viewport()->setFocus();
    QTest::keyClick(viewport(), Qt::Key_Return, Qt::AltModifier);
    ASSERT_TRUE(eventually([&] { return w.isFullScreen() == full && viewport()->size() != old; }));
    testsupport::settleEvents();
    expectTheGizmosAtTheViewportSize();
    pointerAway();
    EXPECT_TRUE(outlined()) << "the selection outline after the switch: "
                            << selectionGreenPixels(viewport()->presentedImage());
    const QPoint middle = viewport()->rect().center();
    const zvdx::MovableUID shown = objectAt(middle);
    ASSERT_EQ(shown, sphere);
    pointTo(middle);
    EXPECT_TRUE(eventually([&] { return hoverShows(sphere); })) << "the hover after the switch: " << hoverState();
  }
  viewport()->removeEventFilter(&frames);
  EXPECT_GT(frames.metAFrame, 0) << "a resize met a frame on the devices";
  ASSERT_TRUE(framesArrive(3));
  EXPECT_TRUE(w.screen()->grabWindow(0).save(folder.filePath(QStringLiteral("hover-after-full-screen-twice.png"))));

  // A press whose release reached another widget: the next hover is a hover,
  // not a rectangle from the press.
  const QPoint corner(viewport()->width() / 8, viewport()->height() - 10);
  pointTo(corner);
  QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, corner);
  QTest::mouseRelease(w.menuBarWidget(), Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  pointTo(centre);
  EXPECT_TRUE(eventually([&] { return hoverShows(sphere); })) << "the hover after a lost release: " << hoverState();

  // The lost release counted as a click; Escape clears what it selected.
  QTest::keyClick(viewport(), Qt::Key_Escape);
  EXPECT_TRUE(eventually([&] { return app->core()->scene->objects.selection.empty(); }));

  // The pointer leaves the viewport: the outline goes.
  pointerAway();
  EXPECT_TRUE(eventually([&] { return hoverShows(zvdx::kInvalidMovableUID); })) << "no hover once left: " << hoverState();
  ASSERT_TRUE(framesArrive(3));
  EXPECT_TRUE(w.screen()->grabWindow(0).save(folder.filePath(QStringLiteral("hover-after-leave.png"))));
}

TEST(ViewportHoverScreen, TheHoverSurvivesFullScreenALostReleaseAndGoesOnLeave) {
  if (!displayToolsPresent()) GTEST_SKIP() << "needs Xvfb (xvfb), openbox (openbox) and xprop (x11-utils)";
  runManagedChildSavingScreens("ViewportHoverApp.ChildHoversTheRoomThroughFullScreenALostReleaseAndLeave",
                               "SOLVANE_HOVER_PICTURES",
                               {"hover-after-full-screen-twice.png", "hover-after-leave.png"});
}

}  // namespace
}  // namespace apptest
