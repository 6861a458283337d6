// The navigation controller on a started application's camera: which code
// runs which operation under each preset, the camera motion of each against
// its formula, the pivot choice, the cursor it hides, wraps and gives back,
// and remote sessions. Driven through handleEvent with the cursor put where
// a move would have left it.
#include <gtest/gtest.h>

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/mouse_navigation.h"
#include "app/shell/test_main_window.h"
#include "app/project/undo_stack.h"
#include "app/props/preferences_file.h"
#include "app/props/scene_props.h"
#include "app/shell/shortcut_table.h"
#include "app/shell/room_app.h"
#include "app/shell/started_app.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "zvdx/core/tovira_core_camera.h"
#pragma push_macro("slots")
#undef slots
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#pragma pop_macro("slots")

namespace apptest {
namespace {


// Differences are taken in double, although the vector's components may be narrower, so the tight
// relative tolerances used below (1e-5) measure the camera's error and not the rounding of this
// helper.
double distance(const ZUtils::Vector& a, const ZUtils::Vector& b) {
  const double x = double(a.x) - b.x, y = double(a.y) - b.y, z = double(a.z) - b.z;
  return std::sqrt(x * x + y * y + z * z);
}

// Pixel delta, buttons and scroll phase are left neutral, so the angle delta and the modifiers are
// what one test case differs from another by. The position is a fixed dummy; the wheel cases check
// distances along the view, not the place under the pointer.
QWheelEvent wheelEvent(QPoint angle, Qt::KeyboardModifiers modifiers) {
  return QWheelEvent(QPointF(10, 10), QPointF(10, 10), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                     false);
}

class MouseNavigationApp : public StartedAppTest {
 protected:
  void SetUp() override {
    StartedAppTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(start(320, 240));
    bind();
  }
  // Looks up the pointers that belong to the current application, so it has to run again after
  // each start: the Maya test destroys the application and starts another, and the old pointers
  // would dangle. Its ASSERTs return from bind alone, which is why that test wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  void bind() {
    nav = app->mouseNavigation();
    ASSERT_NE(nav, nullptr);
    viewport = testWindow(app->mainWindow())->viewportWidget();
    ASSERT_NE(zvdx::coreActiveCamera(*app->core()), nullptr);
    centre = viewport->mapToGlobal(QPoint(viewport->width() / 2, viewport->height() / 2));
    QCursor::setPos(centre);
  }
  // Asks the core for the active camera on each call instead of keeping a pointer, so the helpers
  // below follow the application that is running at that moment.
  zvdx::CameraParams& camera() { return *zvdx::coreActiveCamera(*app->core()); }
  // A camera near the origin looking along -Y, no pivot, the target 10 ahead.
  void resetCamera(int pivotType) {
    // A code of 0 matches no binding and ends a gesture left running by the previous case. It
    // comes first because the lines below overwrite the pose and pivot that a running gesture
    // would still be working with.
    nav->handleEvent(0, nullptr);
    camera().transform = zvdx::CameraParams().transform;
    camera().transform.offset = ZUtils::Vector(1.0f, 2.0f, 3.0f);
    camera().rollDeg = 0.0f;
    camera().changed = 1;
    nav->pivot = ZUtils::Vector(MouseNavigation::kNoPivot, MouseNavigation::kNoPivot, MouseNavigation::kNoPivot);
    nav->targetDistance = 10.0f;
    nav->pivotType = pivotType;
    QCursor::setPos(centre);
  }
  // Moves relative to where the cursor is now, not to the centre. After a step that put the cursor
  // back, the next call starts from the centre again; in a remote session it continues from the
  // last position.
  void moveBy(int dx, int dy) { QCursor::setPos(QCursor::pos() + QPoint(dx, dy)); }
  // The camera looks along minus its third basis column, so the target is the position less that
  // column times targetDistance. With the offset (1, 2, 3) and a distance of 10 from resetCamera
  // it lies 10 units from the camera.
  ZUtils::Vector targetPoint() { return camera().position() - camera().transform.m.c[2] * nav->targetDistance; }
  int cameraSteps() { return app->cameraUndoStack()->doneCount(); }
  std::string newestCameraStep() {
    Action* a = app->cameraUndoStack()->newestDone();
    return a ? a->name() : "";
  }

  MouseNavigation* nav = nullptr;
  QWidget* viewport = nullptr;
  QPoint centre;
};

// --- Presets ---

TEST_F(MouseNavigationApp, EachPresetRunsItsOperationsAndAGestureIsOneMoveCameraStep) {
  struct Move {
    // One event of the gesture. Its code holds the buttons and modifiers together, and successive
    // codes in one case may differ: in the first row Alt joins halfway, so the operation goes 0,
    // 0, 1, 1 without the gesture ending.
    int code;
    int operation;  // running after the move
  };
  struct Case {
    const char* name;
    int preset;
    std::vector<Move> moves;
  };
  const Case cases[] = {
      {"3ds Max: middle pans, Alt joins to orbit", 0, {{binding_bits::kMiddle, 0}, {binding_bits::kMiddle, 0}, {binding_bits::kAlt | binding_bits::kMiddle, 1}, {binding_bits::kAlt | binding_bits::kMiddle, 1}}},
      {"3ds Max: Ctrl+Alt+middle dollies, Ctrl+middle rolls",
       0,
       {{binding_bits::kControl | binding_bits::kAlt | binding_bits::kMiddle, 2}, {binding_bits::kControl | binding_bits::kMiddle, 6}, {binding_bits::kControl | binding_bits::kMiddle, 6}}},
      {"Maya: Alt+left orbits", 1, {{binding_bits::kAlt | binding_bits::kLeft, 1}, {binding_bits::kAlt | binding_bits::kLeft, 1}}},
      {"Maya: Alt+right dollies", 1, {{binding_bits::kAlt | binding_bits::kRight, 2}, {binding_bits::kAlt | binding_bits::kRight, 2}}},
      {"Maya: Alt+middle pans", 1, {{binding_bits::kAlt | binding_bits::kMiddle, 0}, {binding_bits::kAlt | binding_bits::kMiddle, 0}}},
      {"SketchUp: Shift+middle pans", 2, {{binding_bits::kShift | binding_bits::kMiddle, 0}, {binding_bits::kShift | binding_bits::kMiddle, 0}}},
      {"SketchUp: middle orbits", 2, {{binding_bits::kMiddle, 1}, {binding_bits::kMiddle, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetCamera(1);
    // Two fields are set because preset is the user's choice and activePreset the table in force,
    // and the two differ in the first-person modes. Setting only one would leave the bindings of
    // the previous case at work.
    nav->preset = nav->activePreset = c.preset;
    const int stepsBefore = cameraSteps();
    for (const Move& m : c.moves) {
      moveBy(7, 5);
      nav->handleEvent(m.code, nullptr);
      EXPECT_EQ(nav->operation, m.operation) << m.code;
      EXPECT_EQ(cameraSteps(), stepsBefore) << "no step while the gesture runs";
    }
    // The buttons let go: the first move that matches nothing ends the gesture.
    moveBy(3, 3);
    nav->handleEvent(0, nullptr);
    EXPECT_EQ(nav->operation, -1);
    EXPECT_EQ(cameraSteps(), stepsBefore + 1);
    EXPECT_EQ(newestCameraStep(), "Move Camera");
    // A second event without buttons must add nothing: the step belongs to the end of a gesture,
    // not to the arrival of an empty code. Without this check a pointer that merely hovers could
    // fill the undo stack.
    nav->handleEvent(0, nullptr);
    EXPECT_EQ(cameraSteps(), stepsBefore + 1);
  }

  // Maya has no field-of-view binding: no code of buttons and modifiers reaches it.
  nav->preset = nav->activePreset = 1;
  // Three buttons times six modifier sets give eighteen codes. Each is followed by a code of 0, so
  // that the next one is matched from rest and not as the continuation of a running operation.
  for (int buttons : {binding_bits::kLeft, binding_bits::kRight, binding_bits::kMiddle})
    for (int modifiers : {0, binding_bits::kShift, binding_bits::kControl, binding_bits::kAlt, binding_bits::kControl | binding_bits::kAlt, binding_bits::kShift | binding_bits::kAlt}) {
      nav->handleEvent(modifiers | buttons, nullptr);
      EXPECT_NE(nav->operation, 3) << (modifiers | buttons);
      nav->handleEvent(0, nullptr);
    }
  // The table is indexed by preset and then by operation, and -1 stands for an operation with no
  // binding. Operation 3 is the field of view, so this is the entry that makes the loop above come
  // out empty.
  EXPECT_EQ(MouseNavigation::kPresets[1][3], -1);
}

TEST_F(MouseNavigationApp, MayaStoredInThePreferencesGovernsTheVeryFirstDrag) {
  // The order matters: the old application goes first, then the file is written, then the new one
  // starts and reads it. The stream is a temporary, so it is flushed and closed at the end of its
  // statement, before start runs. mkpath is needed because a stream does not create missing
  // folders.
  app.reset();
  QDir().mkpath(QFileInfo(preferencesFilePath()).absolutePath());
  std::ofstream(preferencesFilePath().toStdString()) << "[Preferences]\nnavigationPreset=1\n";
  ASSERT_NO_FATAL_FAILURE(start(320, 240));
  ASSERT_NO_FATAL_FAILURE(bind());
  EXPECT_EQ(nav->preset, 1);
  moveBy(4, 4);
  nav->handleEvent(binding_bits::kAlt | binding_bits::kLeft, nullptr);
  EXPECT_EQ(nav->operation, 1) << "Alt+left orbits under Maya";
  nav->handleEvent(0, nullptr);
  nav->handleEvent(binding_bits::kMiddle, nullptr);
  EXPECT_EQ(nav->operation, -1) << "the middle button alone pans only under 3ds Max";
}

// --- Camera motion ---

TEST_F(MouseNavigationApp, OrbitKeepsTheDistanceAndPanMovesByTheViewFractions) {
  resetCamera(1);
  // The first event starts the orbit and settles the pivot, with the cursor still at the centre
  // and so no movement. The pivot may be read only after it, since resetCamera leaves the no-pivot
  // marker in the field.
  nav->handleEvent(binding_bits::kAlt | binding_bits::kMiddle, nullptr);
  const ZUtils::Vector pivot = nav->pivot;
  const double before = distance(camera().position(), pivot);
  for (const QPoint d : {QPoint(30, -20), QPoint(-45, 12), QPoint(5, 60)}) {
    moveBy(d.x(), d.y());
    nav->handleEvent(binding_bits::kAlt | binding_bits::kMiddle, nullptr);
    EXPECT_NEAR(distance(camera().position(), pivot) / before, 1.0, 1e-5);
  }
  EXPECT_EQ(QCursor::pos(), centre) << "the cursor is put back after each step";

  resetCamera(1);
  nav->handleEvent(binding_bits::kMiddle, nullptr);
  const ZUtils::Transform start = camera().transform;
  // The pan is measured in fractions of the viewport widget, so its width, height and aspect are
  // used here and not those of the render.
  const double w = viewport->width(), h = viewport->height(), aspect = w / h;
  const double depth = nav->targetDistance, fov = double(camera().fov) * M_PI / 180.0;
  moveBy(12, -7);
  nav->handleEvent(binding_bits::kMiddle, nullptr);
  const double dx = 12 / w, dy = -7 / h;
  // At the target's depth the view is 2 * depth * tan(fov / 2) wide, and the camera moves by the
  // dragged fraction of that. With depth 10 and 90 degrees the width is 20, so a drag over a tenth
  // of the viewport moves it 2 units. The x term is subtracted so that the scene follows the hand;
  // the y term is added because screen y grows downwards.
  for (int i = 0; i < 3; ++i) {
    const double expected = double(start.offset[i]) -
                            double(start.m.c[0][i]) * 2 * depth * std::tan(fov / 2) * dx +
                            double(start.m.c[1][i]) * 2 * depth * std::tan(fov / aspect / 2) * dy;
    EXPECT_NEAR(camera().position()[i], expected, 1e-5) << i;
  }
}

// Moves of a drag as the viewport hands them over (each with its event's
// pointer) cost no window-system round trip each: the hidden cursor roams
// and comes back only near the edge, yet the camera turns as far as when
// each move was read from a cursor put back every time.
TEST_F(MouseNavigationApp, AnOrbitOnEventPositionsWarpsOnlyNearTheEdgeAndEndsWhereItBegan) {
  const int code = binding_bits::kAlt | binding_bits::kMiddle;
  // The inner rectangle leaves a quarter of the shorter side free all round. A viewport of 320 by
  // 240 would give a margin of 60, an inner right edge 99 pixels from the centre and 49 + 20 = 69
  // moves, which at 2 pixels each cover 138 pixels and must cross that edge.
  const int margin = std::min(viewport->width(), viewport->height()) / 4;
  const QRect inner = QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size()).adjusted(margin, margin, -margin, -margin);
  const int moves = (inner.right() - centre.x()) / 2 + 20;  // well past the inner edge
  struct Case {
    const char* name;
    QPoint step;
  };
  for (const Case c : {Case{"rightwards", QPoint(2, 0)}, Case{"up and left", QPoint(-1, -2)}}) {
    SCOPED_TRACE(c.name);
    // The cursor read each move and put back each time.
    resetCamera(1);
    nav->handleEvent(code, nullptr);
    // The reference run: no pointer is passed, so the controller reads the cursor itself. Its
    // final pose is what the run on event positions has to reproduce from the same camera and the
    // same steps.
    for (int i = 0; i < moves; ++i) {
      moveBy(c.step.x(), c.step.y());
      nav->handleEvent(code, nullptr);
    }
    nav->handleEvent(0, nullptr);
    const ZUtils::Transform readFromTheCursor = camera().transform;

    resetCamera(1);
    QPoint pointer = centre;
    nav->handleEvent(code, nullptr, &pointer);
    ASSERT_EQ(nav->operation, 1);
    int warpsInside = 0, warpsNearTheEdge = 0;
    for (int i = 0; i < moves; ++i) {
      pointer += c.step;
      QCursor::setPos(pointer);  // the hand moves the cursor on from where it is
      const bool inside = inner.contains(pointer);
      nav->handleEvent(code, nullptr, &pointer);
      // A cursor that is no longer where the hand put it has been warped by the controller. The
      // warp is counted by where the pointer was before it, and the simulated hand then carries on
      // from the new place, as a real one would.
      if (QCursor::pos() == pointer) continue;
      ++(inside ? warpsInside : warpsNearTheEdge);
      pointer = QCursor::pos();
    }
    EXPECT_EQ(warpsInside, 0) << "no warp while the cursor is well inside the viewport";
    EXPECT_GE(warpsNearTheEdge, 1) << "the cursor never leaves the viewport";
    EXPECT_TRUE(inner.contains(QCursor::pos()));
    nav->handleEvent(0, nullptr, &pointer);
    EXPECT_EQ(QCursor::pos(), centre) << "back where the drag began";
    // The poses agree within a tolerance and not exactly, because both runs add up many small
    // float rotations and take their deltas from different cursor positions.
    for (int col = 0; col < 3; ++col)
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(camera().transform.m.c[col][i], readFromTheCursor.m.c[col][i], 1e-4) << col << " " << i;
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(camera().transform.offset[i], readFromTheCursor.offset[i], 1e-3 * (1.0 + std::abs(readFromTheCursor.offset[i])));
  }
}

TEST_F(MouseNavigationApp, WheelStepsDivideTheDistanceToThePivot) {
  struct Case {
    const char* name;
    QPoint angle;
    Qt::KeyboardModifiers modifiers;
    int code;
    double divisor;  // of the distance to the pivot
  };
  const Case cases[] = {
      {"a notch in", {0, 120}, Qt::NoModifier, 0, 1.5},
      {"a notch out", {0, -120}, Qt::NoModifier, 0, 1.0 / 1.5},
      {"Ctrl", {0, 120}, Qt::ControlModifier, binding_bits::kControl, 3.0},
      {"Alt", {0, 120}, Qt::AltModifier, binding_bits::kAlt, 1.15},
      // A smooth wheel's steps are a fraction of a notch; their sign decides.
      {"smooth in", {0, 15}, Qt::NoModifier, 0, 1.5},
      {"smooth out", {0, -15}, Qt::NoModifier, 0, 1.0 / 1.5},
      {"Alt, smooth x out", {-15, 0}, Qt::AltModifier, binding_bits::kAlt, 0.86956525},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetCamera(1);
    // The pivot is worked out before the event, because the wheel moves both the camera and
    // targetDistance. From a distance of 10, a divisor of 1.5 leaves 6.667, and 1 / 1.5 takes the
    // camera back to 15.
    const ZUtils::Vector pivot = targetPoint();
    const double before = distance(camera().position(), pivot);
    const QWheelEvent wheel = wheelEvent(c.angle, c.modifiers);
    nav->handleEvent(c.code, &wheel);
    EXPECT_EQ(nav->operation, 5);
    EXPECT_NEAR(before / distance(camera().position(), pivot), c.divisor, 1e-5);
    EXPECT_NEAR(nav->targetDistance, before / c.divisor, 1e-4) << "the target follows for pivot type 1";
  }
  resetCamera(1);
  // The step out under Alt is the float nearest to 1 / 1.15, so a step in and a step out cancel up
  // to rounding. It is given in x, with y at 0, so the sign has to be taken from the horizontal
  // component too.
  const QWheelEvent altOut = wheelEvent({-15, 0}, Qt::AltModifier);
  nav->handleEvent(binding_bits::kAlt, &altOut);
  EXPECT_EQ(nav->wheelFactor, 0.86956525f);

  // Orthographic: the width shrinks by the root of the factor and never
  // reaches 0.0001.
  resetCamera(1);
  app->sceneProps()->setCamType(5);
  // The low four bits of flags are replaced by 5 and the others are kept. Both the scene property
  // and the camera are set, and the assert confirms that the camera now counts as orthographic
  // before any width is checked.
  camera().flags = (camera().flags & ~0xFu) | 5u;
  ASSERT_TRUE(camera().isOrthographic());
  app->sceneProps()->setCamOrthoWidth(100.0);
  const QWheelEvent in = wheelEvent({0, 120}, Qt::NoModifier);
  nav->handleEvent(0, &in);
  EXPECT_NEAR(100.0 / app->sceneProps()->camOrthoWidth(), std::sqrt(1.5), 1e-9);
  EXPECT_NEAR(std::sqrt(1.5), 1.2247, 1e-4);
  // One more step in would give 0.00012 / 1.2247 = 0.000098, below the limit, so the step is
  // refused as a whole. The width keeps its exact value and is not clamped to 0.0001.
  app->sceneProps()->setCamOrthoWidth(0.00012);
  for (int i = 0; i < 3; ++i) nav->handleEvent(0, &in);
  EXPECT_EQ(app->sceneProps()->camOrthoWidth(), 0.00012);
}

TEST_F(MouseNavigationApp, TheFieldOfViewStopsAtItsLimitsAndADollyNeverReachesItsTarget) {
  resetCamera(1);
  const int stepsBefore = cameraSteps();
  nav->handleEvent(binding_bits::kAlt | binding_bits::kRight, nullptr);
  ASSERT_EQ(nav->operation, 3);
  // The jump is far larger than the viewport, so the result has to come from the clamp and not
  // from the drag's own scale. A move to the right narrows the view, one to the left widens it;
  // two moves are made before the upper limit is read.
  moveBy(3000, 0);
  nav->handleEvent(binding_bits::kAlt | binding_bits::kRight, nullptr);
  EXPECT_EQ(app->sceneProps()->camFov(), 0.01);
  moveBy(-3000, 0);
  nav->handleEvent(binding_bits::kAlt | binding_bits::kRight, nullptr);
  moveBy(-3000, 0);
  nav->handleEvent(binding_bits::kAlt | binding_bits::kRight, nullptr);
  EXPECT_EQ(app->sceneProps()->camFov(), 140.0);
  nav->handleEvent(0, nullptr);
  EXPECT_EQ(cameraSteps(), stepsBefore + 1) << "the drag is one camera step";

  // Forward: the cursor goes up, the target runs ahead of the camera.
  resetCamera(1);
  nav->handleEvent(binding_bits::kControl | binding_bits::kAlt | binding_bits::kMiddle, nullptr);
  ASSERT_EQ(nav->operation, 2);
  const ZUtils::Vector start = camera().position(), target = nav->dollyTarget;
  // The unit vector from the start to the first target. Progress is projected onto it, so sideways
  // drift would not count as travel. dollyTarget is read again in the loop because it moves ahead
  // with the camera.
  const ZUtils::Vector n = (target - start) * (1.0f / (target - start).length());
  float previous = 0.0f;
  for (int i = 0; i < 200; ++i) {
    moveBy(0, -40);
    nav->handleEvent(binding_bits::kControl | binding_bits::kAlt | binding_bits::kMiddle, nullptr);
    const float travelled = ZUtils::dot(camera().position() - start, n);
    EXPECT_GT(travelled, previous) << i;
    EXPECT_GT(ZUtils::dot(nav->dollyTarget - camera().position(), n), 0.0f) << i;
    previous = travelled;
  }
}

// --- Pivots, cursor and sessions ---

TEST_F(MouseNavigationApp, APickThatMissesFallsBackToTheFocusOrThePreviousPivotsDistance) {
  app->sceneProps()->setCamFocusDistance(6.0);
  resetCamera(0);
  nav->handleEvent(binding_bits::kAlt | binding_bits::kMiddle, nullptr);
  EXPECT_NEAR(distance(nav->pivot, camera().position()), 6.0, 1e-5) << "no pivot yet: the focus distance";
  // The distance alone would also accept a point behind the camera; the positive projection on the
  // view direction puts the pivot in front.
  EXPECT_GT(ZUtils::dot(nav->pivot - camera().position(), camera().viewDirection()), 0.0f);
  nav->handleEvent(0, nullptr);

  resetCamera(0);
  nav->pivot = camera().position() + ZUtils::Vector(0.0f, 0.0f, 7.0f);
  nav->handleEvent(binding_bits::kAlt | binding_bits::kMiddle, nullptr);
  EXPECT_NEAR(distance(nav->pivot, camera().position()), 7.0, 1e-5) << "the previous pivot's distance";
  nav->handleEvent(0, nullptr);

  // Orthographic, at a render pixel a quarter in from the top left.
  resetCamera(0);
  app->sceneProps()->setCamType(5);
  camera().flags = (camera().flags & ~0xFu) | 5u;
  app->sceneProps()->setCamOrthoWidth(40.0);
  const int rw = app->core()->outputWidth, rh = app->core()->outputHeight;
  ASSERT_GT(rw, 0);
  const QPoint pixel(rw / 4, rh / 4);
  // The pass without a pivot has to come first: it relies on the marker that resetCamera wrote,
  // and starting the operation stores a pivot that would remain for the next pass.
  for (const bool withPrevious : {false, true}) {
    SCOPED_TRACE(withPrevious ? "with a previous pivot" : "without one");
    const ZUtils::Vector pos = camera().position();
    const ZUtils::Vector& x = camera().transform.m.c[0];
    const ZUtils::Vector& y = camera().transform.m.c[1];
    const ZUtils::Vector& z = camera().transform.m.c[2];
    if (withPrevious) nav->pivot = pos - z * 9.0f;
    const double d = withPrevious ? -9.0 : 6.0;
    // The pixel's place on the orthographic view plane, measured from its middle. A quarter in
    // from the left gives 40 * (0.25 - 0.5) = -10; a quarter down gives 10 * rh / rw, which is 7.5
    // for a render of 320 by 240.
    const double ox = 40.0 * (double(pixel.x()) / rw - 0.5);
    const double oy = 40.0 / rw * (0.5 - double(pixel.y()) / rh) * rh;
    // Called directly and not through handleEvent, because this way the render pixel of the pick
    // can be given exactly, whatever the size of the viewport widget.
    nav->beginOperation(1, &pixel);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(nav->pivot[i], pos[i] + x[i] * ox + y[i] * oy + z[i] * d, 1e-4) << i;
    nav->endOperation();
  }
}

TEST_F(MouseNavigationApp, EndingAGestureGivesTheViewportItsCursorBack) {
  struct Case {
    int code;
    Qt::CursorShape during;
  };
  for (const Case c : {Case{binding_bits::kMiddle, Qt::ClosedHandCursor}, Case{binding_bits::kAlt | binding_bits::kMiddle, Qt::BlankCursor},
                       Case{binding_bits::kControl | binding_bits::kMiddle, Qt::SizeBDiagCursor}}) {
    resetCamera(1);
    // A shape that none of the three operations uses, so that finding it again afterwards proves
    // it was restored and not merely reset to the default arrow.
    viewport->setCursor(Qt::PointingHandCursor);
    nav->handleEvent(c.code, nullptr);
    EXPECT_EQ(viewport->cursor().shape(), c.during) << c.code;
    nav->handleEvent(0, nullptr);
    EXPECT_EQ(viewport->cursor().shape(), Qt::PointingHandCursor) << c.code;
    EXPECT_EQ(nav->cursorFlags, 0u);
  }
}

TEST_F(MouseNavigationApp, InARemoteSessionTheCursorStaysAndDeltasRunFromEventToEvent) {
  // The variable is set only around this one constructor, which shows that it is read at
  // construction: the second controller, built after it is gone, reports a local session, while
  // the first keeps its answer for the rest of the test.
  qputenv("ZVDX_REMOTE_DESKTOP", "1");
  MouseNavigation remote(app.get(), app->core(), viewport, app->sceneProps(), app->appProps());
  qunsetenv("ZVDX_REMOTE_DESKTOP");
  EXPECT_TRUE(remote.remoteSession);
  EXPECT_FALSE(MouseNavigation(app.get(), app->core(), viewport, app->sceneProps(), app->appProps()).remoteSession);
  resetCamera(1);
  // resetCamera prepares the shared camera but writes its pivot fields to the application's own
  // controller, so this separate one needs its type and distance set by hand.
  remote.pivotType = 1;
  remote.targetDistance = 10.0f;
  viewport->setCursor(Qt::ArrowCursor);
  remote.handleEvent(binding_bits::kAlt | binding_bits::kMiddle, nullptr);
  ASSERT_EQ(remote.operation, 1);
  for (int i = 1; i <= 3; ++i) {
    moveBy(10, 0);
    const QPoint now = QCursor::pos();
    remote.handleEvent(binding_bits::kAlt | binding_bits::kMiddle, nullptr);
    EXPECT_EQ(QCursor::pos(), now) << "not warped back";
    EXPECT_EQ(remote.lastCursorPos, now) << "the next delta starts here";
    EXPECT_EQ(viewport->cursor().shape(), Qt::ArrowCursor) << "not hidden";
  }
  remote.handleEvent(0, nullptr);
}

class MouseNavigationRoom : public RoomAppTest {};

TEST_F(MouseNavigationRoom, ThePivotOfTheSelectionNeedsAToolAndTheCentreInView) {
  ASSERT_NO_FATAL_FAILURE(startWithRoom());
  zvdx::Scene& scene = *app->core()->scene;
  const zvdx::MovableUID sphere = scene.objects.findObjectByPath("Props/Sphere");
  ASSERT_GE(sphere, 0);
  ToviraApp::ObjectIdTable ids;
  ids.append(sphere);
  app->onObjectsSelectionChanged(ids, zvdx::Selection::kReplace);
  zvdx::CameraParams& camera = *zvdx::coreActiveCamera(*app->core());
  const ZUtils::Vector centre = scene.objects.getTransform(sphere).offset;
  // The sphere is about 304 units away and the target only 25, both on the same line of sight. The
  // two candidate pivots are thus some 279 units apart, and the tolerance of 1e-3 tells them
  // clearly from each other.
  camera.transform.offset = centre + ZUtils::Vector(0.0f, -300.0f, 50.0f);
  camera.lookAt(centre);
  camera.changed = 1;
  MouseNavigation* nav = app->mouseNavigation();
  nav->pivotType = 2;
  nav->targetDistance = 25.0f;
  const ZUtils::Vector target = camera.position() - camera.transform.m.c[2] * 25.0f;
  struct Case {
    int tool;
    ZUtils::Vector pivot;
  };
  for (const Case c : {Case{0, target}, Case{8, target}, Case{2, centre}}) {
    app->appProps()->setCurrentTool(c.tool);
    nav->handleEvent(0x08000004, nullptr);
    ASSERT_EQ(nav->operation, 1);
    EXPECT_LT(distance(nav->pivot, c.pivot), 1e-3) << "tool " << c.tool;
    nav->handleEvent(0, nullptr);
  }
  // Turned away, the selection is out of view: the target again.
  camera.lookAt(centre + (camera.position() - centre) * 2.0f);
  // Tool 2 is the one that gave the selection's centre in the loop above, so a different pivot
  // here can only come from the view having turned.
  app->appProps()->setCurrentTool(2);
  nav->handleEvent(0x08000004, nullptr);
  EXPECT_LT(distance(nav->pivot, camera.position() - camera.transform.m.c[2] * 25.0f), 1e-3);
  nav->handleEvent(0, nullptr);
}

// Run by the test below in a process of its own on an X server, where the
// cursor is real.
TEST_F(MouseNavigationApp, PanFromTheLeftEdgeWrapsTheCursorToTheRightEdgeOnX11) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) GTEST_SKIP() << "needs an X server";
  resetCamera(1);
  QScreen* screen = viewport->screen();
  // QRect::right() is left + width - 1, the last pixel column on the screen, so the expected
  // position is still a valid one.
  const QRect r = screen->geometry();
  QCursor::setPos(screen, QPoint(r.left(), r.center().y()));
  nav->handleEvent(binding_bits::kMiddle, nullptr);
  EXPECT_EQ(nav->operation, 0);
  EXPECT_EQ(QCursor::pos(screen), QPoint(r.right(), r.center().y()));
  // The stored position has to jump with the cursor. If it stayed at the left edge, the next move
  // would be read as a drag over the whole width of the screen.
  EXPECT_EQ(nav->lastCursorPos, QPoint(r.right(), r.center().y()));
  nav->handleEvent(0, nullptr);
}

TEST(MouseNavigationX11, TheScreenEdgeWrapRunsUnderXvfb) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  // Declared before the server and therefore destroyed after it, so the folder outlives the server
  // that was given its path.
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path());
  ASSERT_FALSE(server.display().empty()) << server.log();
  // Starts this same test binary again with a filter for the one test, because the platform plugin
  // is chosen when a process starts and cannot be switched to xcb here.
  const testsupport::XvfbRun run = testsupport::runOnXvfbServer(
      server, std::filesystem::read_symlink("/proc/self/exe").string(),
      {"--gtest_filter=MouseNavigationApp.PanFromTheLeftEdgeWrapsTheCursorToTheRightEdgeOnX11"}, folder.path(), 240);
  const std::string& out = run.out;
  EXPECT_EQ(run.code, 0) << out << run.err;
  // The exit code is not enough: a run whose filter matches nothing, or whose only test is
  // skipped, also exits with 0. One passed test and no skip show that the wrap was really
  // exercised.
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

}  // namespace
}  // namespace apptest
