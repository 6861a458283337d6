// The main window's timeline editor over the application's own timeline:
// emptying the camera track asks through the message layer, and a camera
// inserted into a transition takes a new slot from the application, which
// at its slot limit refuses with its own box and leaves the track as it was.
#include <gtest/gtest.h>

#include <QPointer>

#include "app/cameras/tovira_animation_editor.h"
#include "app/shell/test_main_window.h"
#include "app/project/animation.h"
#include "app/shell/scene_open_fixture.h"
#include "support/editor_pointer.h"

namespace apptest {
namespace {

using scene_open::SceneOpen;

// Drives the timeline editor in the main window of a running application with mouse events, then
// reads the application's own camera track and slots to see what changed. SetUp finds the editor
// and the track once the window is laid out, addCamera fills the track, and rectOf gives the place
// where an item can be clicked. Boxes raised on the way are recorded in `asked`, which each test
// clears just before its click so that the count belongs to that click alone.
class TimelineEditorApp : public SceneOpen {
 protected:
  void SetUp() override {
    SceneOpen::SetUp();
    testWindow(app->mainWindow())->resize(1200, 700);
    testWindow(app->mainWindow())->setTimelineExpanded(true);
    // Pending resize and layout events are delivered here, so the editor is looked up in a window
    // that already has its size and an open timeline.
    QCoreApplication::processEvents();
    editor = testWindow(app->mainWindow())->animationEditorWidget();
    ASSERT_TRUE(editor);
    // value(1) gives null when the root has fewer children and the cast gives null for another
    // type, so the one assertion below covers both.
    track = qobject_cast<AnimationGroup*>(app->animationRoot()->animations().value(1));
    ASSERT_TRUE(track);
  }
  // Uses up one camera slot per call and appends the clip, so calls of 2.0 seconds for A and B put
  // A at 0 to 2 and B at 2 to 4.
  CameraAnimation* addCamera(const QString& name, double seconds) {
    CameraAnimation* clip = app->newCameraAnimation(app->addCameraSlot(name));
    clip->setSpan(0.0, seconds);
    track->addAnimation(clip);
    return clip;
  }
  // grab() renders the widget first, so the rectangles match the track as it is now without
  // waiting for a paint event. An item that is not in the camera row gives an invalid rectangle.
  QRect rectOf(const Animation* item) {
    editor->grab();
    for (const TimelineItemRect& entry : editor->region(ToviraAnimationEditor::kCameraRow).items)
      if (entry.item == item) return entry.rect;
    return {};
  }

  ToviraAnimationEditor* editor = nullptr;
  AnimationGroup* track = nullptr;
};

TEST_F(TimelineEditorApp, DeleteAllAnsweredYesEmptiesTheCameraTrackAndKeepsItsItems) {
  for (QMessageBox::StandardButton button : {QMessageBox::Yes, QMessageBox::No}) {
    SCOPED_TRACE(button == QMessageBox::Yes ? "Yes" : "No");
    track->reset();
    // A QPointer turns null when its object is destroyed, so the check after the deletion can ask
    // whether the clips live without touching freed memory.
    QPointer<CameraAnimation> a = addCamera(QStringLiteral("A"), 2.0);
    QPointer<CameraAnimation> b = addCamera(QStringLiteral("B"), 2.0);
    const QRect r = rectOf(a);
    ASSERT_TRUE(r.isValid());
    asked.clear();
    answer(button);
    // The reply and the menu choice are prepared before the right click, because the menu and the
    // box are both answered by the time that click returns.
    auto choice = testsupport::chooseInNextMenu({QStringLiteral("Delete ALL")});
    testsupport::hover(editor, r.center());
    testsupport::click(editor, r.center(), Qt::RightButton);
    EXPECT_TRUE(choice->enabled);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Confirm deletion"));
    EXPECT_EQ(asked[0].text,
              QStringLiteral("This will delete all items in this animation track.\n\nDelete them all now?"));
    EXPECT_EQ(asked[0].kind, kMessageQuestion);
    EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
    // A deleteLater() would still be pending here; forcing deferred deletions through makes sure
    // that a clip queued for destruction does not pass as kept.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(a && b) << "the items stay, out of the track";
    if (button == QMessageBox::Yes)
      EXPECT_TRUE(track->animations().isEmpty());
    else
      EXPECT_EQ(track->animations(), (QList<Animation*>{a, b}));
  }
}

// The track is A at 0 to 2, a transition at 2 to 4 and B at 4 to 6. Time 2.5 is 0.5 into the
// transition, so the new camera splits it into 0.5 and 1.5, giving five items: A, transition, new
// camera, transition, B.
TEST_F(TimelineEditorApp, ACameraInsertedIntoATransitionTakesANewSlotAndAtTheLimitOnlyTheLimitIsAsked) {
  for (bool atLimit : {false, true}) {
    SCOPED_TRACE(atLimit ? "at the limit" : "below it");
    track->reset();
    CameraAnimation* a = addCamera(QStringLiteral("A"), 2.0);
    CameraAnimation* b = addCamera(QStringLiteral("B"), 2.0);
    editor->onAddTransition(track, a, b);
    Animation* split = track->animations().value(1);
    ASSERT_TRUE(qobject_cast<CameraTransitionAnimation*>(split));
    split->setSpan(0.0, 2.0);
    // Nothing here gives slots back, so the pass that fills them comes last. The assertion also
    // ends the loop if a slot is refused early.
    if (atLimit)
      while (app->cameraSlots().size() < ToviraApp::kMaxCameraSlots)
        ASSERT_TRUE(app->addCameraSlot(QString()));
    // Counted after addCamera has taken its own two slots, so a difference later can come only
    // from the click.
    const int slotCount = int(app->cameraSlots().size());
    app->animationRoot()->setTime(2.5, true);
    ASSERT_DOUBLE_EQ(split->time(), 0.5);
    const QList<Animation*> before = track->animations();
    editor->grab();
    QPoint button;
    for (const TimelineAddButton& b : editor->addButtons())
      if (b.type == 0) button = QPoint(b.x, b.y);
    ASSERT_FALSE(button.isNull()) << "the transition under the cursor offers its button";
    asked.clear();
    testsupport::hover(editor, button);
    testsupport::click(editor, button);
    if (atLimit) {
      EXPECT_EQ(track->animations(), before);
      EXPECT_EQ(int(app->cameraSlots().size()), slotCount);
      ASSERT_EQ(asked.size(), 1u) << "the application's own box only";
      EXPECT_EQ(asked[0].title, QStringLiteral("Camera limit reached"));
      continue;
    }
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(int(app->cameraSlots().size()), slotCount + 1);
    ASSERT_EQ(track->animations().size(), 5);
    auto* added = qobject_cast<CameraAnimation*>(track->animations()[2]);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->camera, app->cameraSlots().last());
    EXPECT_DOUBLE_EQ(track->animations()[1]->duration(), 0.5);
    EXPECT_DOUBLE_EQ(track->animations()[3]->duration(), 1.5);
  }
}

}  // namespace
}  // namespace apptest
