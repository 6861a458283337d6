// The timeline editor under the pointer, the wheel and camera drops, on the
// offscreen platform: what the pointer is over in the layout of the last
// paint, edge and boundary drags, the global trims and scrubbing, camera
// moves, drops from the camera panel, zooming and scrolling, and the menus
// and the duration pop-up that clicks open.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolTip>

#include <cmath>
#include <functional>
#include <vector>

#include "support/editor_pointer.h"
#include "support/qt_test_application.h"
#include "timeline_view_fixture.h"
#include "ui/widgets/tovira_mime_data.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace editor_pointer_test {

using testsupport::TimelineView;
using Editor = ToviraAnimationEditor;

// A timeline under an expanded 1000 px editor, with a scene clip that sets
// the root's length, so that trims of camera items leave the scale alone.
struct Pointer : TimelineView {
  // The comma expression creates the application before the base class builds its widgets, then
  // passes 1000 as the width. With sceneSeconds at 0 no scene clip is added, scene stays null and
  // the camera items alone set the length.
  explicit Pointer(double sceneSeconds) : TimelineView((testsupport::testApplication(), 1000)) {
    if (sceneSeconds > 0.0)
      scene = add<SceneAnimation>(app.sceneTrack, sceneSeconds, QStringLiteral("Scene"));
  }
  Editor* w() { return editor.get(); }
  // Geometry comes from the layout of the last paint, so tests call paint() after changing items
  // and before asking for a rectangle.
  QRect row() const { return editor->region(Editor::kCameraRow).rect; }
  // Five pixels inside the row. The two halves matter: the same edge offers a trim in the upper
  // half and, between two items that can share it, a boundary drag in the lower half.
  int upper() const { return row().top() + 5; }
  int lower() const { return row().bottom() - 5; }
  // A camera of a one-key slot: a still view that lasts `seconds`.
  CameraAnimation* still(const QString& name, double seconds) { return addKeyedCamera(name, seconds, 1); }
  // QList::value returns null for an index out of range, so a missing item fails the test's own
  // check instead of reading past the list.
  Animation* at(int index) const { return app.cameraTrack->animations().value(index); }
  QList<Animation*> items() const { return app.cameraTrack->animations(); }
  // The add button of that type in the last paint.
  QPoint addButton(int type) const {
    // Buttons exist as they were laid out in the last paint. If none matches, the test is marked
    // as failed and the point (0, 0) is returned, so the caller runs on.
    for (const TimelineAddButton& b : editor->addButtons())
      if (b.type == type) return {b.x, b.y};
    ADD_FAILURE() << "no add button of type " << type;
    return {};
  }
  // Right-clicks the item and chooses the entry in its menu.
  std::shared_ptr<testsupport::PopupChoice> menuOf(const Animation* item, const QStringList& path,
                                                   bool lookOnly = false, int y = -1) {
    paint();
    const QRect r = rectOf(item);
    // A negative y stands for the middle of the item; a caller can pass another height within the
    // row.
    const QPoint at(r.center().x(), y < 0 ? r.center().y() : y);
    // The choice is set up before the click, because the click is what opens the menu it has to
    // act on. With lookOnly the entry is examined but not chosen.
    auto choice = testsupport::chooseInNextMenu(path, lookOnly);
    testsupport::hover(w(), at);
    testsupport::click(w(), at, Qt::RightButton);
    return choice;
  }
  // Clicks the add button of that type and chooses the entry in its menu.
  std::shared_ptr<testsupport::PopupChoice> addMenu(int type, const QStringList& path) {
    // The buttons move with the selection and the cursor, so the layout is refreshed before the
    // button is looked up.
    paint();
    const QPoint at = addButton(type);
    auto choice = testsupport::chooseInNextMenu(path);
    testsupport::hover(w(), at);
    testsupport::click(w(), at);
    return choice;
  }
  // Selects by a real hover and click rather than through a setter. The second paint brings the
  // layout up to date with the new selection.
  void select(const Animation* item) {
    paint();
    const QPoint at = rectOf(item).center();
    testsupport::hover(w(), at);
    testsupport::click(w(), at);
    paint();
  }

  SceneAnimation* scene = nullptr;
};

// The tolerance is in steps, not seconds. With a step of 0.5, a time of 1.5 is 3 steps and passes,
// while 0.7 is 1.4 steps and fails.
bool onGrid(double t, double step) { return std::abs(t / step - std::round(t / step)) < 1e-9; }

// Checks what the pointer finds at the ends and in the body of each kind of item, then drags one
// shared boundary. The items add up to 9.5 s, so on 989 px a quarter of a second takes about 26
// px, which is narrow enough to lose its edges.
TEST(TimelinePointer, EdgesOfWideItemsBoundariesInTheLowerHalfAndNoEdgesOnNarrowItems) {
  Pointer v(0.0);
  auto* pause = v.add<NullAnimation>(v.app.cameraTrack, 2.0);
  auto* transition = v.addTransition(nullptr, 2.0, 3);
  CameraAnimation* still = v.still(QStringLiteral("Still"), 2.0);
  CameraAnimation* narrowCamera = v.still(QStringLiteral("Narrow"), 0.25);
  auto* narrowPause = v.add<NullAnimation>(v.app.cameraTrack, 0.25);
  CameraAnimation* path = v.addKeyedCamera(QStringLiteral("Path"), 3.0, 3);
  // The cursor and the trims away from the edges under test.
  v.app.root->setTime(8.0, true);
  v.paint();
  ASSERT_LE(v.rectOf(narrowCamera).width(), 31);
  ASSERT_LE(v.rectOf(narrowPause).width(), 31);
  // Having several keys gives the path camera a timeline of its own, and in the table it is the
  // item whose head can be trimmed. The one-key camera has a tail to drag but no head.
  ASSERT_TRUE(Editor::hasOwnTimeline(path));
  ASSERT_FALSE(Editor::hasOwnTimeline(still));

  struct Case {
    const char* what;
    Animation* item;
    int dx;  // from the left edge when >= 0, else from the right one
    bool lowerHalf;
    // As the table uses it: 0 is nothing to drag, 1 a head, 2 a tail, 3 a boundary between two
    // items and 4 a camera that can be moved.
    int state;
    // Named by the side of the edge they lie on: a tail drag has its item on the left, a head drag
    // has it on the right. For a camera body they are its two neighbours.
    Animation* left;
    Animation* right;
    Qt::CursorShape cursor;
  };
  const Case cases[] = {
      {"left edge of a pause", pause, 10, false, 0, nullptr, nullptr, Qt::ArrowCursor},
      {"right edge of a pause", pause, -3, false, 2, pause, nullptr, Qt::SizeHorCursor},
      {"left edge of a transition", transition, 3, false, 0, nullptr, nullptr, Qt::ArrowCursor},
      {"right edge of a transition", transition, -3, false, 2, transition, nullptr, Qt::SizeHorCursor},
      {"left edge of a still camera", still, 3, false, 0, nullptr, nullptr, Qt::ArrowCursor},
      {"right edge of a still camera", still, -3, false, 2, still, nullptr, Qt::SizeHorCursor},
      {"body of a still camera", still, 100, false, 4, transition, narrowCamera, Qt::ArrowCursor},
      {"left edge of a path camera", path, 3, false, 1, nullptr, path, Qt::SizeHorCursor},
      {"pause and transition, from the pause", pause, -3, true, 3, pause, transition, Qt::SplitHCursor},
      {"pause and transition, from the transition", transition, 3, true, 3, pause, transition,
       Qt::SplitHCursor},
      {"a narrow camera's left end", narrowCamera, 2, false, 4, still, narrowPause, Qt::ArrowCursor},
      {"a narrow camera's right end, lower half", narrowCamera, -2, true, 4, still, narrowPause,
       Qt::ArrowCursor},
      {"a narrow pause's left end", narrowPause, 2, true, 0, nullptr, nullptr, Qt::ArrowCursor},
      {"a narrow pause's right end", narrowPause, -2, false, 0, nullptr, nullptr, Qt::ArrowCursor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect r = v.rectOf(c.item);
    // QRect::right() is the last pixel inside the rectangle, so the added 1 makes dx = -1 that
    // pixel and dx = -3 the one two pixels before it.
    const QPoint at(c.dx >= 0 ? r.left() + c.dx : r.right() + c.dx + 1, c.lowerHalf ? v.lower() : v.upper());
    testsupport::hover(v.w(), at);
    EXPECT_EQ(v.editor->hoverState(), c.state);
    EXPECT_EQ(v.editor->leftItem(), c.left);
    EXPECT_EQ(v.editor->rightItem(), c.right);
    // Without the attribute the widget has no cursor of its own and cursor() would answer with an
    // inherited one, so that case counts as the arrow.
    EXPECT_EQ(v.editor->testAttribute(Qt::WA_SetCursor) ? v.editor->cursor().shape() : Qt::ArrowCursor,
              c.cursor);
  }

  // The boundary moves both: the pause grows by what the transition loses,
  // and the tip says so while the drag lasts.
  const QRect r = v.rectOf(pause);
  const QPoint from(r.right() - 2, v.lower());
  testsupport::hover(v.w(), from);
  testsupport::press(v.w(), from);
  // Moves in small steps, as a hand does. The full 40 px are 40 x 9.5 / 989 = 0.38 s, which is why
  // the growth is expected to pass 0.3 s.
  for (int dx = 4; dx <= 40; dx += 4) testsupport::moveTo(v.w(), from + QPoint(dx, 0));
  const double grown = pause->duration() - 2.0;
  EXPECT_GT(grown, 0.3);
  EXPECT_NEAR(2.0 - transition->duration(), grown, 1e-6);
  // Read while the button is still down, since the release below hides the tip.
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Left: Duration %1s\nRight: Duration %2s")
                                  .arg(pause->duration(), 0, 'f', 3)
                                  .arg(transition->duration(), 0, 'f', 3));
  testsupport::release(v.w(), from + QPoint(40, 0));
  EXPECT_EQ(v.editor->dragState(), 0);
  EXPECT_FALSE(QToolTip::isVisible());
}

// Drags the head of a path camera too far in both directions. The 20 s scene clip keeps the scale
// fixed while the camera changes length, so pixels convert to seconds at the same rate in both
// steps.
TEST(TimelinePointer, TrimmingTheHeadOfAPathCameraStopsAtItsUntrimmedStartAndAtItsEnd) {
  Pointer v(20.0);
  v.still(QStringLiteral("Before"), 2.0);
  CameraAnimation* path = v.addKeyedCamera(QStringLiteral("Path"), 3.0, 3);
  // Starts half a second in, so that the first drag has something to give back before it meets the
  // untrimmed start.
  path->setOffsetIn(0.5);
  v.app.root->setTime(15.0, true);
  // A pixel is 20 s / 989 px: the right end is reached to within one.
  const double pixel = 20.0 / 989.0;
  struct Step {
    const char* what;
    int by;  // pixels the head is dragged
    double offsetIn;
    double within;
  };
  // The steps build on each other. 200 px to the left are about 4 s, more than the 0.5 s trimmed,
  // so the offset must be exactly 0; 600 px to the right are about 12 s, more than the 3 s the
  // camera lasts.
  const Step steps[] = {
      {"far to the left", -200, 0.0, 0.0},
      {"far to the right", 600, 3.0, pixel},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    v.paint();
    // Taken in the upper half, because in the lower half the same spot could be the boundary with
    // the camera before it. The rectangle is read again for each step, as the drag before it
    // changed the item.
    const QPoint head(v.rectOf(path).left() + 3, v.upper());
    testsupport::hover(v.w(), head);
    ASSERT_EQ(v.editor->hoverState(), 1);
    testsupport::drag(v.w(), head, head + QPoint(s.by, 0), {}, 10);
    EXPECT_LE(path->offsetIn(), s.offsetIn) << "never past the untrimmed start or the end";
    EXPECT_NEAR(path->offsetIn(), s.offsetIn, s.within);
    EXPECT_GE(path->offsetIn(), 0.0);
  }
  EXPECT_LT(path->effectiveDuration(), pixel) << "the head stops at the item's end";
  EXPECT_DOUBLE_EQ(path->duration(), 3.0) << "a trim keeps the duration";
}

// Drags the global trim-in handle with and without Shift, to a point inside the timeline and to
// one past its end. Shift lifts the snapping but not the minimum distance to the trim-out point,
// so both overshooting cases end at 10 - 0.5 = 9.5 s.
TEST(TimelinePointer, TheTrimInHandleSnapsToHalfSecondsUnlessShiftIsHeldAndKeepsAStepFromTheTrimOut) {
  struct Case {
    const char* what;
    int toX;
    bool shift;
    bool allOnGrid;
    double last;  // < 0: not checked
  };
  const Case cases[] = {
      {"snapping", 400, false, true, -1.0},
      {"free with Shift", 400, true, false, -1.0},
      {"snapping, past the trim-out point", 1100, false, true, 9.5},
      {"free, past the trim-out point", 1100, true, false, 9.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pointer v(10.0);
    v.app.root->setFps(24.0, false);
    // Twelve frames at 24 fps make the half-second step that the grid checks below use.
    v.editor->setSnapFrames(12);
    ASSERT_DOUBLE_EQ(v.editor->snapInterval(), 0.5);
    v.paint();
    const QPoint handle(v.editor->trimInX() + 1, 16);
    testsupport::hover(v.w(), handle);
    ASSERT_EQ(v.editor->hoverState(), 10);
    const Qt::KeyboardModifiers mods = c.shift ? Qt::ShiftModifier : Qt::NoModifier;
    testsupport::press(v.w(), handle, Qt::LeftButton, mods);
    // The offset is kept after each move, not just at the end, because a free drag might stop on
    // the grid by chance. Moves of 3 px are about 0.03 s, much finer than the step.
    std::vector<double> values;
    for (int x = handle.x() + 3; x <= c.toX; x += 3) {
      testsupport::moveTo(v.w(), QPoint(x, 16), Qt::LeftButton, mods);
      values.push_back(v.app.root->offsetIn());
    }
    testsupport::release(v.w(), QPoint(c.toX, 16), Qt::LeftButton, mods);
    ASSERT_FALSE(values.empty());
    bool allOnGrid = true;
    for (double t : values) allOnGrid &= onGrid(t, 0.5);
    EXPECT_EQ(allOnGrid, c.allOnGrid);
    // x = 400 is about (400 - 5) x 10 / 989 = 4 s, so a drag that stuck near the start would fail
    // here.
    EXPECT_GT(values.back(), 3.0);
    for (double t : values) EXPECT_LE(t, 9.5) << "never nearer than one step to the trim-out point";
    if (c.last >= 0.0) EXPECT_DOUBLE_EQ(values.back(), c.last);
    EXPECT_GE(v.app.root->time(), v.app.root->offsetIn()) << "the time stays in the kept span";
  }
}

TEST(TimelinePointer, ARightClickOnATrimHandleResetsThatTrim) {
  struct Case {
    const char* what;
    int state;
    double offsetIn, offsetOut;
  };
  // Both trims are set beforehand, so each case also shows that the other one keeps its value.
  const Case cases[] = {{"trim-in", 10, 0.0, 1.5}, {"trim-out", 11, 2.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pointer v(10.0);
    v.app.root->setOffsetIn(2.0);
    v.app.root->setOffsetOut(1.5);
    // The offsets were set on the root directly; the editor is told to take them over before it
    // paints the handles.
    v.editor->onChange();
    v.paint();
    // One pixel towards the kept span from either handle, at the height of the ruler.
    const QPoint handle(c.state == 10 ? v.editor->trimInX() + 1 : v.editor->trimOutX() - 1, 16);
    testsupport::hover(v.w(), handle);
    ASSERT_EQ(v.editor->hoverState(), c.state);
    testsupport::click(v.w(), handle, Qt::RightButton);
    EXPECT_DOUBLE_EQ(v.app.root->offsetIn(), c.offsetIn);
    EXPECT_DOUBLE_EQ(v.app.root->offsetOut(), c.offsetOut);
  }
}

// Scrubs to both ends and beyond while playback is held, and finishes either by releasing the
// button or by losing the focus. Both ways must give the speed back, otherwise playback would stay
// stopped.
TEST(TimelinePointer, ScrubbingStaysInTheTimelineSnapsOntoItsEndsAndHoldsPlaybackUntilReleaseOrFocusLoss) {
  for (bool focusLost : {false, true}) {
    SCOPED_TRACE(focusLost ? "focus lost" : "released");
    // Half a second over 989 px: a pixel is about half a millisecond.
    Pointer v(0.5);
    // Set apart from a plain 1 so that the check at the end tells a restored speed from one that
    // was merely reset.
    v.app.root->setSpeed(1.5);
    v.paint();
    const QPoint onRuler(500, 16);
    testsupport::hover(v.w(), onRuler);
    ASSERT_EQ(v.editor->hoverState(), 7);
    testsupport::press(v.w(), onRuler);
    EXPECT_EQ(v.editor->hoverState(), 6);
    EXPECT_TRUE(v.editor->scrubbing());
    EXPECT_EQ(v.app.root->speed(), 0.0);
    EXPECT_NEAR(v.app.root->time(), 0.25, 0.001);
    struct Step {
      int x;
      double time;
    };
    // The timeline runs from x = 5 to x = 994. x = 500 is 495 x 0.5 / 989 = 0.2502 s; x = 993 and
    // x = 6 lie a pixel from an end and snap onto it, and points outside are held at the ends.
    const Step steps[] = {{993, 0.5}, {1500, 0.5}, {500, 0.2502}, {6, 0.0}, {-300, 0.0}};
    for (const Step& s : steps) {
      SCOPED_TRACE(s.x);
      testsupport::moveTo(v.w(), QPoint(s.x, 16));
      // The ends are compared exactly, because snapping must give the end itself and not a value
      // half a millisecond away.
      if (s.time == 0.0 || s.time == 0.5)
        EXPECT_EQ(v.app.root->time(), s.time);
      else
        EXPECT_NEAR(v.app.root->time(), s.time, 0.001);
      EXPECT_EQ(v.app.root->speed(), 0.0);
    }
    if (focusLost) {
      // No release is sent in this case, so the focus loss alone has to end the drag.
      QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
      QApplication::sendEvent(v.w(), &out);
    } else {
      testsupport::release(v.w(), QPoint(6, 16));
    }
    EXPECT_FALSE(v.editor->scrubbing());
    EXPECT_EQ(v.app.root->speed(), 1.5);
    EXPECT_EQ(v.editor->dragState(), 0);
  }
}

// Moves a camera within A, transition, B, C and compares the order of the track. The same cases
// show when the transition survives and which cameras it then links.
TEST(TimelinePointer, ACameraMovedOntoItselfOrBesideItStaysAndOntoEmptySpaceGoesToTheEnd) {
  struct Case {
    const char* what;
    const char* dragged;
    // A function, because the rectangles do not exist until the case has built and painted its own
    // timeline.
    std::function<QPoint(Pointer&)> target;
    QStringList order;  // names; "T" a transition
  };
  // Indices refer to the order before the drag: A is 0, the transition 1, B 2 and C 3.
  const auto rect = [](Pointer& v, int index) { return v.rectOf(v.at(index)); };
  const Case cases[] = {
      {"over itself",
       "B",
       [&](Pointer& v) { return rect(v, 2).center() + QPoint(20, 0); },
       {"A", "T", "B", "C"}},
      {"the gap before it",
       "B",
       [&](Pointer& v) { return QPoint(rect(v, 1).right() - 5, v.upper()); },
       {"A", "T", "B", "C"}},
      {"the gap after it",
       "B",
       [&](Pointer& v) { return QPoint(rect(v, 3).left() + 5, v.upper()); },
       {"A", "T", "B", "C"}},
      {"empty space: to the end, and the transition leads to C now",
       "B",
       [](Pointer& v) { return QPoint(700, v.upper()); },
       {"A", "T", "C", "B"}},
      {"the first camera to the end: its transition goes",
       "A",
       [](Pointer& v) { return QPoint(700, v.upper()); },
       {"B", "C", "A"}},
      {"after the next camera",
       "B",
       [&](Pointer& v) { return QPoint(rect(v, 3).right() - 5, v.upper()); },
       {"A", "T", "C", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pointer v(20.0);
    CameraAnimation* a = v.still(QStringLiteral("A"), 2.0);
    // Guarded by a QPointer because moving A to the end removes the transition, and the pointer
    // must not dangle. Its target is set once B has been made.
    QPointer<CameraTransitionAnimation> t = v.app.newCameraTransitionAnimation(a, nullptr);
    v.app.cameraTrack->addAnimation(t);
    CameraAnimation* b = v.still(QStringLiteral("B"), 2.0);
    t->setTargetObject(b);
    v.still(QStringLiteral("C"), 2.0);
    v.paint();
    Animation* dragged = c.dragged == QLatin1String("A") ? static_cast<Animation*>(a) : b;
    const QPoint from = v.rectOf(dragged).center();
    testsupport::hover(v.w(), from);
    ASSERT_EQ(v.editor->hoverState(), 4);
    const QPoint to = c.target(v);
    QSignalSpy edits(v.w(), &Editor::animationEdited);
    testsupport::drag(v.w(), from, to, {}, 8);
    EXPECT_EQ(v.editor->selectedItem(), dragged);
    EXPECT_GT(edits.count(), 0) << "every drag step is an edit";
    QStringList order;
    for (Animation* item : v.items())
      order << (qobject_cast<CameraTransitionAnimation*>(item) ? "T" : item->objectName());
    EXPECT_EQ(order, c.order);
    // A transition that stays must join the cameras now beside it. With the order A, T, C, B its
    // target has changed from B to C.
    if (c.order.contains("T")) {
      ASSERT_TRUE(t);
      const int i = int(v.items().indexOf(t));
      EXPECT_EQ(t->source.data(), v.at(i - 1));
      EXPECT_EQ(t->target.data(), v.at(i + 1));
    }
    // After the release neither the insertion mark nor the grabbing cursor may remain.
    EXPECT_EQ(v.editor->dropIndex(), -1);
    EXPECT_FALSE(v.editor->testAttribute(Qt::WA_SetCursor) &&
                 v.editor->cursor().shape() == Qt::ClosedHandCursor);
  }
}

// Sends the three drag events by hand for one horizontal position on three rows, so that the row
// alone decides. Ten pixels into B is in its left half, which means an insertion before B, at
// index 1.
TEST(TimelinePointer, ACameraSlotDroppedOnTheCameraRowIsInsertedAtTheIndicatorAndRefusedElsewhere) {
  struct Case {
    const char* what;
    int row;
    bool taken;
  };
  const Case cases[] = {
      {"scene row", Editor::kSceneRow, false},
      {"sun row", Editor::kSunRow, false},
      {"camera row, on B's left half", Editor::kCameraRow, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pointer v(20.0);
    v.add<SunAnimation>(v.sunTrack, 5.0, QStringLiteral("Sun"));
    CameraAnimation* a = v.still(QStringLiteral("A"), 2.0);
    CameraAnimation* b = v.still(QStringLiteral("B"), 2.0);
    CameraConfig* slot = v.app.addSlot(QStringLiteral("Dropped"));
    v.paint();
    const QPoint at(v.rectOf(b).left() + 10, v.editor->region(c.row).rect.center().y());
    ToviraMimeData data;
    data.setCamera(slot, -1);
    QSignalSpy edits(v.w(), &Editor::animationEdited);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v.w(), &enter);
    // The enter event is accepted on each of the three rows; the refusal comes with the move,
    // where the row is judged.
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::MoveAction);
    EXPECT_EQ(v.editor->hoverState(), 5);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v.w(), &move);
    EXPECT_EQ(move.isAccepted(), c.taken);
    EXPECT_EQ(v.editor->dropIndex(), c.taken ? 1 : -1);
    // Sent after a refused move as well, to check that the drop handler leaves the track alone by
    // itself.
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v.w(), &drop);
    EXPECT_EQ(v.editor->hoverState(), 0);
    if (!c.taken) {
      EXPECT_EQ(v.items(), (QList<Animation*>{a, b}));
      EXPECT_EQ(edits.count(), 0);
      continue;
    }
    // A, transition, new camera, transition, B: one drop adds three items yet counts as a single
    // edit.
    ASSERT_EQ(v.items().size(), 5);
    auto* added = qobject_cast<CameraAnimation*>(v.at(2));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->camera, slot);
    for (int i : {1, 3}) {
      auto* transition = qobject_cast<CameraTransitionAnimation*>(v.at(i));
      ASSERT_TRUE(transition) << i;
      EXPECT_EQ(transition->interpolation, 3);
      EXPECT_EQ(transition->source.data(), v.at(i - 1));
      EXPECT_EQ(transition->target.data(), v.at(i + 1));
    }
    EXPECT_EQ(edits.count(), 1);
  }
}

// Turns the wheel more often than the zoom allows, then goes all the way back. The time under the
// pointer is compared before and after each notch, since zooming about any other point would make
// the view jump.
TEST(TimelinePointer, AltAndTheWheelZoomToAMillisecondPerPixelAndBackToTheWholeAnimation) {
  Pointer v(10.0);
  const QPoint at(300, 150);
  const auto perPixel = [&] { return (v.editor->viewEnd() - v.editor->viewStart()) / 989.0; };
  // The timeline starts 5 px into the editor, so that margin is taken off before pixels become
  // seconds.
  const auto timeUnder = [&] { return v.editor->viewStart() + perPixel() * (at.x() - 5); };
  double zoom = v.editor->zoomLevel();
  int zooms = 0;
  for (int i = 0; i < 20; ++i) {
    const double before = timeUnder();
    testsupport::turnWheel(v.w(), at, QPoint(120, 0), Qt::AltModifier);
    // Turns beyond the closest zoom change nothing and are not counted.
    if (v.editor->zoomLevel() == zoom) continue;
    ++zooms;
    zoom = v.editor->zoomLevel();
    EXPECT_NEAR(timeUnder(), before, 1e-9) << "the time under the pointer stays";
  }
  EXPECT_EQ(zooms, 4) << "10 ms a pixel halves four times to 0.63 ms";
  EXPECT_LE(perPixel(), 0.001);
  // The lower bound shows that zooming stops in time: one more halving would give about 0.32 ms a
  // pixel.
  EXPECT_GT(perPixel(), 0.0005);
  // A platform that reports the Alt turn vertically zooms as well.
  testsupport::turnWheel(v.w(), at, QPoint(0, -120), Qt::AltModifier);
  // The level is not the magnification: after four halvings the view covers a sixteenth of the
  // animation, yet one notch back reads 4.
  EXPECT_EQ(v.editor->zoomLevel(), 4.0);
  // The count limits the loop, so a zoom that is stuck fails the checks below instead of hanging
  // the test.
  for (int i = 0; i < 10 && v.editor->zoomLevel() > 1.0; ++i)
    testsupport::turnWheel(v.w(), at, QPoint(-120, 0), Qt::AltModifier);
  EXPECT_EQ(v.editor->zoomLevel(), 1.0);
  EXPECT_EQ(v.editor->viewStart(), 0.0);
  EXPECT_EQ(v.editor->viewEnd(), 10.0);
}

// Covers plain and Alt turns over a collapsed and an expanded editor, then the shot row. The view
// is 4 s long, so a quarter is 1 s, and its length must not change while it scrolls.
TEST(TimelinePointer, OneNotchScrollsAZoomedViewByAQuarterAndTheShotRowByATenth) {
  struct Case {
    const char* what;
    bool expanded;
    QPoint delta;
    Qt::KeyboardModifiers mods;
    double start;
  };
  const Case cases[] = {
      {"collapsed, Alt", false, {120, 0}, Qt::AltModifier, 1.0},
      {"collapsed, Alt, back", false, {-120, 0}, Qt::AltModifier, 0.0},
      {"collapsed, plain", false, {0, 120}, Qt::NoModifier, 1.0},
      {"expanded, plain", true, {0, 120}, Qt::NoModifier, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pointer v(20.0);
    if (!c.expanded) v.editor->setTracksVisible(false);
    // The case that expects 0 starts from a view of 1 to 5 s, as a turn back from 0 would show
    // nothing. The others start from 0 to 4 s.
    v.editor->setView(c.start == 0.0 ? 1.0 : 0.0, c.start == 0.0 ? 5.0 : 4.0);
    testsupport::turnWheel(v.w(), QPoint(300, 20), c.delta, c.mods);
    EXPECT_DOUBLE_EQ(v.editor->viewStart(), c.start);
    EXPECT_DOUBLE_EQ(v.editor->viewEnd() - v.editor->viewStart(), 4.0);
  }

  Pointer v(0.0);
  for (int i = 0; i < 12; ++i) v.still(QStringLiteral("Cam %1").arg(i), 1.0);
  v.editor->setShotMode(true);
  // Twelve cameras are needed to make the shot row longer than the editor; at a zoom of 1 there
  // would be nothing to scroll.
  ASSERT_GT(v.editor->shotZoom(), 1.0);
  struct Turn {
    QPoint delta;
    Qt::KeyboardModifiers mods;
    double scroll;
  };
  // The turns add up: 0.1, then 0.2, then two notches back to 0. The last one would go below 0 and
  // is held there.
  const Turn turns[] = {{{120, 0}, Qt::AltModifier, 0.1},
                        {{0, 120}, Qt::NoModifier, 0.2},
                        {{0, -240}, Qt::NoModifier, 0.0},
                        {{0, -120}, Qt::AltModifier, 0.0}};
  for (const Turn& t : turns) {
    testsupport::turnWheel(v.w(), QPoint(300, 150), t.delta, t.mods);
    EXPECT_NEAR(v.editor->shotScroll(), t.scroll, 1e-12);
  }
}

// Drags the scroll band of a view that shows 5 of 20 s, then that of the shot row. Both must stop
// at their limits however far the pointer goes.
TEST(TimelinePointer, TheScrollBandPansAZoomedViewWithinTheAnimationAndScrollsTheShotRow) {
  Pointer v(20.0);
  v.editor->setView(0.0, 5.0);
  v.paint();
  const QPoint band(300, v.editor->region(Editor::kScrollBand).rect.center().y());
  testsupport::hover(v.w(), band);
  ASSERT_EQ(v.editor->hoverState(), 8);
  EXPECT_EQ(v.editor->cursor().shape(), Qt::OpenHandCursor);
  struct Step {
    int by;
    double start;
  };
  // The band maps the whole animation: 50 px of 989 are 20 s x 50 / 989.
  const Step steps[] = {{50, 20.0 * 50 / 989}, {3000, 15.0}, {-3000, 0.0}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.by);
    testsupport::hover(v.w(), band);
    testsupport::press(v.w(), band);
    for (int dx = 0; dx != s.by;) {
      // Moves by at most 50 px and cuts the last move short, so that dx lands exactly on s.by and
      // the loop ends.
      dx += s.by > 0 ? std::min(50, s.by - dx) : std::max(-50, s.by - dx);
      testsupport::moveTo(v.w(), band + QPoint(dx, 0));
      EXPECT_EQ(v.editor->cursor().shape(), Qt::ClosedHandCursor);
    }
    testsupport::release(v.w(), band + QPoint(s.by, 0));
    EXPECT_NEAR(v.editor->viewStart(), s.start, 1e-9);
    EXPECT_NEAR(v.editor->viewEnd() - v.editor->viewStart(), 5.0, 1e-9);
  }

  Pointer shot(0.0);
  for (int i = 0; i < 12; ++i) shot.still(QStringLiteral("Cam %1").arg(i), 1.0);
  shot.editor->setShotMode(true);
  ASSERT_EQ(shot.editor->shotZoom(), 1.25);
  shot.paint();
  // The point comes from the first editor; the state checked next confirms that it lies on this
  // one's band too.
  testsupport::hover(shot.w(), band);
  ASSERT_EQ(shot.editor->hoverState(), 9);
  // The thumb is 790 of 989 px: 197 px of travel.
  testsupport::drag(shot.w(), band, band + QPoint(20, 0));
  EXPECT_NEAR(shot.editor->shotScroll(), 20.0 / 197.0, 1e-9);
  // 400 px are more than the whole travel, so the scroll ends at exactly 1.
  testsupport::drag(shot.w(), band, band + QPoint(400, 0), {}, 40);
  EXPECT_EQ(shot.editor->shotScroll(), 1.0);
}

TEST(TimelinePointer, ADoubleClickOnAnItemGoesToItsStart) {
  Pointer v(0.0);
  v.still(QStringLiteral("A"), 2.0);
  CameraAnimation* b = v.still(QStringLiteral("B"), 3.0);
  v.paint();
  const QPoint at = v.rectOf(b).center();
  testsupport::hover(v.w(), at);
  testsupport::click(v.w(), at);
  // Follows the order in which Qt reports a double click: press, release, double click, release. B
  // begins where A ends, at 2 s.
  testsupport::sendMouse(v.w(), QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  testsupport::release(v.w(), at);
  EXPECT_DOUBLE_EQ(v.app.root->time(), 2.0);
}

TEST(TimelinePointerMenus,
     ACameraAddedBetweenTwoCamerasGetsTransitionsOfTheCurrentEasingOnlyWithAutoTransition) {
  // Adding C between A and B gives A, transition, C, transition, B with the option on, and A, C, B
  // with it off.
  for (bool autoTransition : {true, false}) {
    SCOPED_TRACE(autoTransition);
    Pointer v(20.0);
    CameraAnimation* a = v.still(QStringLiteral("A"), 2.0);
    CameraAnimation* b = v.still(QStringLiteral("B"), 2.0);
    v.app.addSlot(QStringLiteral("C"));
    v.editor->setAutoTransition(autoTransition);
    // An easing chosen here, so that the transitions are seen to take the editor's current one.
    v.editor->setEasingType(1);
    // The selected item decides where the new camera goes: right after A.
    v.select(a);
    ASSERT_EQ(v.editor->selectedItem(), a);
    QSignalSpy edits(v.w(), &Editor::animationEdited);
    auto choice = v.addMenu(2, {QStringLiteral("Insert Camera"), QStringLiteral("C")});
    EXPECT_TRUE(choice->found);
    // The click on the button ends with it: moving on is no drag.
    EXPECT_EQ(v.editor->dragState(), 0);
    // If the click had left a drag behind, this move would continue it and could raise the number
    // of edits.
    testsupport::hover(v.w(), QPoint(700, v.upper()));
    EXPECT_EQ(edits.count(), 1);
    ASSERT_EQ(v.items().size(), autoTransition ? 5 : 3);
    EXPECT_EQ(v.items().first(), a);
    EXPECT_EQ(v.items().last(), b);
    auto* added = qobject_cast<CameraAnimation*>(v.at(autoTransition ? 2 : 1));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->camera->objectName(), QStringLiteral("C"));
    // The editor is the Qt parent of the new item and so deletes it along with itself.
    EXPECT_EQ(added->parent(), v.w());
    if (!autoTransition) continue;
    for (int i : {1, 3}) {
      auto* transition = qobject_cast<CameraTransitionAnimation*>(v.at(i));
      ASSERT_TRUE(transition) << i;
      EXPECT_EQ(transition->interpolation, 1);
    }
  }
}

// The item's own menu offers no pause after the last camera, whereas the button at the end of the
// row does add one there.
TEST(TimelinePointerMenus, PausesGoBeforeTheFirstCameraAndAfterTheLastOnlyFromTheEndButton) {
  Pointer v(20.0);
  CameraAnimation* a = v.still(QStringLiteral("A"), 2.0);
  CameraAnimation* b = v.still(QStringLiteral("B"), 2.0);

  auto after = v.menuOf(b, {QStringLiteral("Add Pause After")}, true);
  EXPECT_TRUE(after->found);
  EXPECT_FALSE(after->enabled) << "nothing follows the last camera";
  EXPECT_EQ(v.items(), (QList<Animation*>{a, b}));

  // Connected after the look at the disabled entry, so the count of 2 at the end stands for the
  // two pauses that were added.
  QSignalSpy edits(v.w(), &Editor::animationEdited);
  auto before = v.menuOf(a, {QStringLiteral("Add Pause Before")});
  EXPECT_TRUE(before->enabled);
  ASSERT_EQ(v.items().size(), 3);
  EXPECT_TRUE(qobject_cast<NullAnimation*>(v.at(0)));
  EXPECT_EQ(v.at(1), a);

  auto end = v.addMenu(3, {QStringLiteral("Add Pause")});
  EXPECT_TRUE(end->enabled);
  ASSERT_EQ(v.items().size(), 4);
  EXPECT_EQ(v.at(2), b);
  EXPECT_TRUE(qobject_cast<NullAnimation*>(v.at(3)));
  EXPECT_EQ(edits.count(), 2);
}

// The cursor stands at 2.5 s in a transition that runs from 2 to 4 s, so inserting a camera there
// must leave pieces of 0.5 and 1.5 s. When no slot can be made, the track has to stay exactly as
// it was.
TEST(TimelinePointerMenus, ACameraInsertedIntoATransitionSplitsItAtTheCursorWithItsEasing) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "no slot can be made" : "a new slot");
    Pointer v(0.0);
    CameraAnimation* a = v.still(QStringLiteral("A"), 2.0);
    QPointer<CameraTransitionAnimation> split = v.addTransition(a, 2.0, 1);
    CameraAnimation* b = v.still(QStringLiteral("B"), 2.0);
    split->setTargetObject(b);
    v.app.root->setTime(2.5, true);
    ASSERT_DOUBLE_EQ(split->time(), 0.5);
    // A limit equal to the present number of slots makes the next request fail.
    if (refused) v.app.slotLimit = v.app.cams.size();
    const QList<Animation*> before = v.items();
    QSignalSpy edits(v.w(), &Editor::animationEdited);
    v.paint();
    const QPoint button = v.addButton(0);
    EXPECT_EQ(button.x(), v.editor->cursorX());
    testsupport::hover(v.w(), button);
    ASSERT_EQ(v.editor->hoverState(), 12);
    testsupport::click(v.w(), button);
    EXPECT_EQ(v.editor->dragState(), 0);
    testsupport::hover(v.w(), button + QPoint(60, 0));
    // The request is made in both runs, asking for a new unnamed slot and not for an update of an
    // existing one.
    ASSERT_EQ(v.app.slotRequests.size(), 1u);
    EXPECT_TRUE(v.app.slotRequests[0].name.isEmpty());
    EXPECT_EQ(v.app.slotRequests[0].sceneCameraIndex, -1);
    EXPECT_FALSE(v.app.slotRequests[0].tryToUpdateExisting);
    if (refused) {
      EXPECT_EQ(v.items(), before);
      EXPECT_EQ(edits.count(), 0);
      // Runs pending deleteLater calls, which would otherwise wait for an event loop. A transition
      // wrongly marked for deletion would vanish here.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(split);
      continue;
    }
    ASSERT_EQ(v.items().size(), 5);
    EXPECT_EQ(v.at(0), a);
    EXPECT_EQ(v.at(4), b);
    auto* added = qobject_cast<CameraAnimation*>(v.at(2));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->camera, v.app.cams.last());
    const double lengths[] = {0.5, 1.5};
    for (int k = 0; k < 2; ++k) {
      // k = 0 and 1 pick items 1 and 3, whose sources are items 0 and 2 and whose targets are
      // items 2 and 4.
      auto* t = qobject_cast<CameraTransitionAnimation*>(v.at(1 + 2 * k));
      ASSERT_TRUE(t);
      EXPECT_NE(t, split.data());
      EXPECT_DOUBLE_EQ(t->duration(), lengths[k]);
      EXPECT_EQ(t->interpolation, 1);
      EXPECT_EQ(t->source.data(), v.at(2 * k));
      EXPECT_EQ(t->target.data(), v.at(2 + 2 * k));
    }
    // The editor's own easing has followed that of the transition that was split.
    EXPECT_EQ(v.editor->easingType(), 1);
    EXPECT_EQ(edits.count(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(split) << "the split transition is deleted later";
  }
}

// First gives a camera another slot and checks that the transitions on both sides follow the new
// item. Then it picks an easing in one transition's menu and expects a transition added later to
// start with it.
TEST(TimelinePointerMenus, AnotherSlotKeepsTheItemsPlaceAndAChosenEasingGoesToTheNextTransition) {
  Pointer v(20.0);
  CameraAnimation* a = v.still(QStringLiteral("A"), 2.0);
  v.editor->onAddTransition(v.app.cameraTrack, a, nullptr);
  CameraAnimation* b = v.still(QStringLiteral("B"), 2.0);
  v.editor->onAddTransition(v.app.cameraTrack, b, nullptr);
  CameraAnimation* c = v.still(QStringLiteral("C"), 2.0);
  // The transitions were added without a target because the next camera did not exist yet; this
  // call links them to their neighbours.
  v.editor->fixTransitions(v.app.cameraTrack);
  CameraConfig* slotD = v.app.addSlot(QStringLiteral("D"));
  auto* into = qobject_cast<CameraTransitionAnimation*>(v.at(1));
  auto* out = qobject_cast<CameraTransitionAnimation*>(v.at(3));
  ASSERT_TRUE(into && out);
  ASSERT_EQ(into->target, b);

  // The path goes through the submenu named after the current slot, B, to the slot D.
  auto replaced = v.menuOf(b, {QStringLiteral("B"), QStringLiteral("D")});
  EXPECT_TRUE(replaced->found);
  auto* d = qobject_cast<CameraAnimation*>(v.at(2));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->camera, slotD);
  EXPECT_EQ(v.items(), (QList<Animation*>{a, into, d, out, c}));
  EXPECT_EQ(into->target, d);
  EXPECT_EQ(out->source, d);

  auto eased = v.menuOf(into, {QStringLiteral("Out Quad")});
  EXPECT_TRUE(eased->found);
  EXPECT_EQ(into->interpolation, 2);
  v.editor->onAddPause(v.app.cameraTrack, c, nullptr);
  // still() appends after the pause, so E is taken out and put back at index 5. C and E are then
  // adjacent, which leaves room for a transition between them.
  CameraAnimation* e = v.still(QStringLiteral("E"), 2.0);
  v.app.cameraTrack->removeAnimation(e);
  v.app.cameraTrack->addAnimation(e, 5);  // C, E, pause
  auto added = v.menuOf(c, {QStringLiteral("Add Transition After")});
  EXPECT_TRUE(added->enabled);
  auto* next = qobject_cast<CameraTransitionAnimation*>(v.at(5));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->interpolation, 2);
}

// X ends at 10 s, and half of an 8 s view to either side gives 6 to 14 s. Z ends at 20 s, where a
// 6 s view would reach 23 s, so it is moved back to 14 to 20 s.
TEST(TimelinePointerMenus, GoToEndOfAnItemBeyondTheViewPutsItsEndHalfAViewFromTheEdgeWithinTheAnimation) {
  struct Case {
    const char* what;
    double viewStart, viewEnd;
    int item;
    double wantStart, wantEnd;
  };
  const Case cases[] = {
      {"half a view past the end", 0.0, 8.0, 0, 6.0, 14.0},
      {"held at the animation's end", 12.0, 18.0, 2, 14.0, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pointer v(0.0);
    v.still(QStringLiteral("X"), 10.0);
    v.still(QStringLiteral("Y"), 6.0);
    v.still(QStringLiteral("Z"), 4.0);
    v.editor->setView(c.viewStart, c.viewEnd);
    v.paint();
    Animation* item = v.at(c.item);
    const QRect r = v.rectOf(item);
    ASSERT_TRUE(r.isValid());
    auto choice = testsupport::chooseInNextMenu({QStringLiteral("Go To End")});
    // Near the left end instead of the centre: Z starts at 16 s in a view that stops at 18 s, so
    // its middle lies right at the edge of the view.
    const QPoint at(r.left() + 20, r.center().y());
    testsupport::hover(v.w(), at);
    testsupport::click(v.w(), at, Qt::RightButton);
    EXPECT_TRUE(choice->found);
    EXPECT_DOUBLE_EQ(v.app.root->time(), v.editor->itemStart(item) + item->effectiveDuration());
    EXPECT_DOUBLE_EQ(v.editor->viewStart(), c.wantStart);
    EXPECT_DOUBLE_EQ(v.editor->viewEnd(), c.wantEnd);
  }
}

// The duration pop-up of a 1 s pause that starts at 2 s, opened from the
// pause's menu.
ToviraToolDialog* openDuration(Pointer& v, NullAnimation* pause) {
  auto choice = v.menuOf(pause, {QStringLiteral("Set Duration")});
  EXPECT_TRUE(choice->found);
  // Null when no dialog was opened; the callers assert on it before use.
  return v.editor->findChild<ToviraToolDialog*>();
}

TEST(TimelineDurationPopup, TheFramesDisplayTakesWholeFramesCancelRestoresAndOkKeeps) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "Cancel" : "OK");
    Pointer v(0.0);
    v.app.root->setFps(24.0, false);
    v.editor->setTimeDisplay(1);
    v.still(QStringLiteral("A"), 2.0);
    auto* pause = v.add<NullAnimation>(v.app.cameraTrack, 1.0);
    pause->setSpan(2.0, 1.0);
    QPointer<ToviraToolDialog> dialog = openDuration(v, pause);
    ASSERT_TRUE(dialog);
    auto* seconds = dialog->findChild<QDoubleSpinBox*>();
    auto* frames = dialog->findChild<QSpinBox*>();
    ASSERT_TRUE(seconds && frames);
    seconds->selectAll();
    QTest::keyClicks(seconds, QStringLiteral("2.5"));
    // Commits the typed text at once; otherwise the spin box might wait for Enter or a loss of
    // focus. selectAll() makes the typing replace the old value.
    seconds->interpretText();
    EXPECT_EQ(pause->startFrame(), 48);
    EXPECT_EQ(pause->frameCount(), 60);
    EXPECT_DOUBLE_EQ(pause->duration(), 2.5);
    EXPECT_EQ(frames->value(), 60);
    frames->selectAll();
    QTest::keyClicks(frames, QStringLiteral("30"));
    frames->interpretText();
    EXPECT_EQ(pause->frameCount(), 30);
    dialog->findChild<QPushButton*>(QLatin1String(cancel ? "secondaryButton" : "primaryButton"))->click();
    EXPECT_DOUBLE_EQ(pause->duration(), cancel ? 1.0 : 1.25);
    // The start stays at frame 48, so a new duration moves the end alone.
    EXPECT_DOUBLE_EQ(pause->start(), 2.0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog) << "closed and gone";
  }
}

// Three decimals cannot hold one frame exactly: at 30 fps 1/30 s becomes 0.033 s, or 0.99 frames,
// and at 120 fps 0.008 s, or 0.96. Rounding such a value down would give an item of no frames.
TEST(TimelineDurationPopup, TheSmallestSecondsValueMakesAnItemOfOneFrameAtAnyRate) {
  for (double fps : {30.0, 29.97, 120.0}) {
    for (int display : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << fps << " fps, display " << display);
      Pointer v(0.0);
      v.app.root->setFps(fps, false);
      v.editor->setTimeDisplay(display);
      v.still(QStringLiteral("A"), 2.0);
      auto* pause = v.add<NullAnimation>(v.app.cameraTrack, 1.0);
      QPointer<ToviraToolDialog> dialog = openDuration(v, pause);
      ASSERT_TRUE(dialog);
      auto* seconds = dialog->findChild<QDoubleSpinBox*>();
      auto* frames = dialog->findChild<QSpinBox*>();
      // Rounded to three decimals, the minimum is a little under a frame.
      ASSERT_LT(seconds->minimum() * fps, 1.0);
      seconds->setValue(seconds->minimum());
      EXPECT_EQ(pause->frameCount(), 1);
      // The duration becomes that of the whole frame, not the rounded number shown in the seconds
      // box.
      EXPECT_NEAR(pause->duration(), 1.0 / fps, 1e-9);
      EXPECT_EQ(frames->value(), 1);
      dialog->close();
    }
  }
}

}  // namespace editor_pointer_test
