// Drags in the program's window on the room: a drag whose press, moves and
// release all wait behind a frame moves the camera as far as the same drag
// handled move by move, for pan and orbit, with the orbit's cursor warped
// back as it goes.
#include <gtest/gtest.h>

#include <QCursor>
#include <QMouseEvent>
#include <QWindow>
#include <QtTest>


#include "app/commands/mouse_navigation.h"
#include "app/project/undo_stack.h"
#include "app/shell/tovira_app.h"
#include "app/shell/viewport_widget.h"
#include "main_window_fixture.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_camera.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {

double distance(const ZUtils::Vector& a, const ZUtils::Vector& b) { return double((a - b).length()); }

// Where a drag leaves the camera: its position and two of its axes.
struct CameraPose {
  ZUtils::Vector position, x, y;
};

class ViewportDragApp : public ProgramWindowAppTest {
 protected:
  static constexpr int kMoves = 20;
  static constexpr QPoint kStep{6, 3};

  void SetUp() override {
    ProgramWindowAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(startShownWithRoom(QSize(1000, 700)));
    ASSERT_TRUE(tickFrames(5));  // the viewport shows from the fourth frame
    viewport = app->mainWindow()->viewportWidget();
    nav = app->mouseNavigation();
    ASSERT_NE(nav, nullptr);
    ASSERT_TRUE(viewport->isVisible());
    ASSERT_TRUE(app->core()->sceneReadyToRender());
    nav->preset = nav->activePreset = 0;  // middle pans, Alt+middle orbits
    nav->pivotType = 1;                   // the target in front of the camera
    centre = viewport->mapToGlobal(viewport->rect().center());
    ASSERT_EQ(viewport->window()->childAt(inWindow(centre)), viewport) << "nothing covers the viewport";
    start = camera().transform;
  }
  zvdx::CameraParams& camera() { return *zvdx::coreActiveCamera(*app->core()); }
  CameraPose pose() {
    const ZUtils::Transform& t = camera().transform;
    return {t.offset, t.m.c[0], t.m.c[1]};
  }
  void resetCamera() {
    camera().transform = start;
    camera().changed = 1;
    nav->targetDistance = 10.0f;
  }
  int cameraSteps() { return app->cameraUndoStack()->doneCount(); }
  QWindow* window() { return viewport->window()->windowHandle(); }
  QPoint inWindow(QPoint global) { return viewport->window()->mapFromGlobal(global); }
  // The cursor where the hand leaves it before the drag, its hover handled.
  void cursorAt(QPoint global) {
    QCursor::setPos(global);
    QCoreApplication::processEvents();
  }

  // The drag as the window system delivers it when nothing waits: the press,
  // then each move of the hand handled before the next one, the button held
  // (the cursor moves and the system's own move event follows).
  CameraPose dragOneByOne(Qt::KeyboardModifiers modifiers) {
    resetCamera();
    cursorAt(centre);
    QTest::mousePress(window(), Qt::MiddleButton, modifiers, inWindow(centre));
    for (int i = 0; i < kMoves; ++i) {
      QCursor::setPos(QCursor::pos() + kStep);
      QCoreApplication::processEvents();
    }
    QTest::mouseRelease(window(), Qt::MiddleButton, modifiers, inWindow(QCursor::pos()));
    QCoreApplication::processEvents();
    return pose();
  }

  // The same drag with its press, moves and release all waiting behind a
  // frame: the cursor is at the drag's end before the first of them is
  // handled, and no frame is drawn before the release.
  CameraPose dragQueued(Qt::KeyboardModifiers modifiers) {
    resetCamera();
    const QPoint end = centre + kStep * kMoves;
    cursorAt(end);
    const auto post = [&](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
      QCoreApplication::postEvent(viewport, new QMouseEvent(type, QPointF(viewport->mapFromGlobal(global)),
                                                            QPointF(global), button, held, modifiers));
    };
    post(QEvent::MouseButtonPress, centre, Qt::MiddleButton, Qt::MiddleButton);
    for (int i = 1; i <= kMoves; ++i) post(QEvent::MouseMove, centre + kStep * i, Qt::NoButton, Qt::MiddleButton);
    post(QEvent::MouseButtonRelease, end, Qt::MiddleButton, Qt::NoButton);
    QCoreApplication::processEvents();
    return pose();
  }

  QWidget* viewport = nullptr;
  MouseNavigation* nav = nullptr;
  QPoint centre;
  ZUtils::Transform start;
};

TEST_F(ViewportDragApp, AQueuedDragMovesTheCameraAsFarAsTheSameDragHandledMoveByMove) {
  struct Case {
    const char* name;
    Qt::KeyboardModifiers modifiers;
  };
  for (const Case c : {Case{"pan (middle)", Qt::NoModifier}, Case{"orbit (Alt+middle)", Qt::AltModifier}}) {
    SCOPED_TRACE(c.name);
    const int steps = cameraSteps();
    const CameraPose slow = dragOneByOne(c.modifiers);
    EXPECT_EQ(cameraSteps(), steps + 1) << "the drag is one camera step";
    const double moved = distance(slow.position, start.offset);
    ASSERT_GT(moved, 1e-3) << "the drag handled move by move moves the camera";
    if (c.modifiers == Qt::AltModifier) EXPECT_EQ(QCursor::pos(), centre) << "the orbit put the cursor back";

    const CameraPose queued = dragQueued(c.modifiers);
    EXPECT_EQ(cameraSteps(), steps + 2) << "a drag that ends before a frame is drawn is a camera step";
    EXPECT_LT(distance(queued.position, slow.position), 0.01 * moved)
        << "moved " << distance(queued.position, start.offset) << " of " << moved;
    EXPECT_LT(distance(queued.x, slow.x), 1e-4);
    EXPECT_LT(distance(queued.y, slow.y), 1e-4);
    EXPECT_EQ(nav->operation, -1);
  }
}

}  // namespace
}  // namespace apptest
