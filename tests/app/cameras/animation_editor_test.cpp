// The timeline editor's menus, duration dialog and track connections on the
// offscreen platform, over a camera track of two slots' clips.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "app/cameras/tovira_animation_editor.h"
#include "app/cameras/tovira_animation_editor_handlers.h"
#include "app/panels/panels_application.h"
#include "fake_cameras_application.h"
#include "support/qt_test_application.h"
#include "ui/widgets/tovira_tool_dialog.h"

namespace {

using testsupport::FakeCamerasApplication;

// The entry of that text in the menu or its sub-menus; null when none.
QAction* findEntry(QMenu* menu, const QString& text) {
  // The search is depth first in menu order, and an action's own text is compared before its
  // sub-menu is entered. With a sub-menu titled "B" that holds an entry "B", the title wins;
  // subMenuEntry reaches the inner one.
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
    if (action->menu())
      if (QAction* inner = findEntry(action->menu(), text)) return inner;
  }
  return nullptr;
}

// Finds the sub-menu by its title first, then compares only its direct entries, so a title and an
// entry with the same text can be told apart.
QAction* subMenuEntry(QMenu* menu, const QString& subMenu, const QString& text) {
  QAction* holder = findEntry(menu, subMenu);
  // A plain entry of that text has no menu to look into, so it counts as not found, just like a
  // missing one.
  if (!holder || !holder->menu()) return nullptr;
  for (QAction* action : holder->menu()->actions())
    if (action->text() == text) return action;
  return nullptr;
}

// deleteLater() only posts an event, and these tests run no event loop after it. Sending the
// posted DeferredDelete events, for all receivers since the first argument is null, makes such
// objects go at a point the test chooses.
void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Slots "A" and "B" and a camera track holding a clip of each.
struct Timeline {
  Timeline() {
    // The Qt application has to exist before the editor at the end of this constructor, as Qt
    // allows no widget without one.
    testsupport::testApplication();
    slotA = app.addSlot(QStringLiteral("A"));
    slotB = app.addSlot(QStringLiteral("B"));
    clipA = app.newCameraAnimation(slotA);
    clipB = app.newCameraAnimation(slotB);
    track()->addAnimation(clipA);
    track()->addAnimation(clipB);
    // Built last, so the editor starts over a track that already holds both clips: A at index 0, B
    // at index 1.
    editor = std::make_unique<ToviraAnimationEditor>(&app);
  }
  AnimationGroup* track() { return app.cameraTrack; }
  // value() gives null for an index out of range, and qobject_cast passes null on, so a track that
  // is too short shows up as a failed expectation instead of an invalid access.
  Animation* at(int index) { return track()->animations().value(index); }
  // Takes ownership of the menu and deletes it on return, so callers can pass the result of
  // itemMenu or addElementMenu straight in. A failed ASSERT leaves only this helper; the calling
  // test goes on to its own checks.
  void trigger(QMenu* menu, const QString& text) {
    std::unique_ptr<QMenu> owned(menu);
    QAction* action = findEntry(menu, text);
    ASSERT_TRUE(action) << text.toStdString();
    // QAction::trigger() does nothing on a disabled action, so without this check a wrongly
    // disabled entry would fail later and less clearly.
    ASSERT_TRUE(action->isEnabled()) << text.toStdString();
    action->trigger();
  }

  FakeCamerasApplication app;
  CameraConfig* slotA;
  CameraConfig* slotB;
  CameraAnimation* clipA;
  CameraAnimation* clipB;
  // Declared after app and so destroyed before it: the editor keeps working on the application's
  // tracks until it is gone.
  std::unique_ptr<ToviraAnimationEditor> editor;
};

TEST(TimelineEditor, StartsWithInOutQuadTimesAsMinutesAndAutoTransitionOnOverTheApplicationsTimeline) {
  Timeline t;
  // 3 is the value that goes with the "In/Out Quad" entry; new transitions take it as their
  // interpolation until an easing entry changes it.
  EXPECT_EQ(t.editor->easingType(), 3);
  EXPECT_EQ(t.editor->timeDisplay(), 0);
  EXPECT_TRUE(t.editor->autoTransition());
  EXPECT_EQ(t.editor->root(), t.app.root);
  EXPECT_EQ(t.editor->cameraTrack(), t.app.cameraTrack);
}

TEST(TimelineMenus, EntriesAddPausesTransitionsAndCamerasAtTheirPlaces) {
  // The action and its check are separate functions, so each row can state one edit and the track
  // expected from it.
  struct Case {
    const char* what;
    std::function<void(Timeline&)> act;
    std::function<void(Timeline&)> check;
  };
  const Case cases[] = {
      {"Add Pause Before on the first clip",
       [](Timeline& t) {
         t.trigger(t.editor->itemMenu({}, t.track(), t.clipA), QStringLiteral("Add Pause Before"));
       },
       [](Timeline& t) {
         ASSERT_EQ(t.track()->animations().size(), 3);
         EXPECT_TRUE(qobject_cast<NullAnimation*>(t.at(0)));
         // The editor, not the application, is the parent of a pause added through its menu.
         EXPECT_EQ(t.at(0)->parent(), t.editor.get());
         // The pause took index 0 and pushed clip A on to index 1.
         EXPECT_EQ(t.at(1), t.clipA);
       }},
      {"Add Pause After on the first clip",
       [](Timeline& t) {
         t.trigger(t.editor->itemMenu({}, t.track(), t.clipA), QStringLiteral("Add Pause After"));
       },
       [](Timeline& t) {
         ASSERT_EQ(t.track()->animations().size(), 3);
         EXPECT_TRUE(qobject_cast<NullAnimation*>(t.at(1)));
       }},
      {"Add Transition between the camera clips",
       [](Timeline& t) { t.trigger(t.editor->addElementMenu(t.clipA, 2), QStringLiteral("Add Transition")); },
       [](Timeline& t) {
         // The track is now A, transition, B. The new transition takes its source and target from
         // the clips on either side of it.
         ASSERT_EQ(t.track()->animations().size(), 3);
         auto* transition = qobject_cast<CameraTransitionAnimation*>(t.at(1));
         ASSERT_TRUE(transition);
         EXPECT_EQ(transition->interpolation, 3);
         EXPECT_EQ(transition->source, t.clipA);
         EXPECT_EQ(transition->target, t.clipB);
         EXPECT_EQ(transition->parent(), t.editor.get());
       }},
      {"Add Transition After on the first clip",
       [](Timeline& t) {
         t.trigger(t.editor->itemMenu({}, t.track(), t.clipA), QStringLiteral("Add Transition After"));
       },
       [](Timeline& t) {
         auto* transition = qobject_cast<CameraTransitionAnimation*>(t.at(1));
         ASSERT_TRUE(transition);
         EXPECT_EQ(transition->target, t.clipB);
       }},
      {"Insert Camera after the first clip, auto-transition on",
       [](Timeline& t) { t.trigger(t.editor->addElementMenu(t.clipA, 2), QStringLiteral("B")); },
       [](Timeline& t) {
         // Two clips, the inserted one and a transition on each side of it make five: A, into,
         // added, out, B.
         ASSERT_EQ(t.track()->animations().size(), 5);
         auto* added = qobject_cast<CameraAnimation*>(t.at(2));
         ASSERT_TRUE(added);
         EXPECT_EQ(added->camera, t.slotB);
         auto* into = qobject_cast<CameraTransitionAnimation*>(t.at(1));
         auto* out = qobject_cast<CameraTransitionAnimation*>(t.at(3));
         ASSERT_TRUE(into && out);
         EXPECT_EQ(into->source, t.clipA);
         EXPECT_EQ(into->target, added);
         EXPECT_EQ(out->source, added);
         EXPECT_EQ(out->target, t.clipB);
         // The inserted clip shows the same slot as clip B but is a clip of its own; the old one
         // moves from index 1 to 4.
         EXPECT_EQ(t.at(4), t.clipB);
       }},
      {"Insert Camera after the first clip, auto-transition off",
       [](Timeline& t) {
         // With auto-transition off the same insertion adds the bare clip, so the track grows from
         // two to three items.
         t.editor->setAutoTransition(false);
         t.trigger(t.editor->addElementMenu(t.clipA, 2), QStringLiteral("A"));
       },
       [](Timeline& t) {
         ASSERT_EQ(t.track()->animations().size(), 3);
         auto* added = qobject_cast<CameraAnimation*>(t.at(1));
         ASSERT_TRUE(added);
         EXPECT_EQ(added->camera, t.slotA);
       }},
      {"Insert Camera before the first clip",
       [](Timeline& t) { t.trigger(t.editor->addElementMenu(t.clipA, 1), QStringLiteral("A")); },
       [](Timeline& t) {
         // At the front there is a neighbour on one side only, so one transition joins the new
         // clip: added, transition, A, B. In this table the second argument of addElementMenu is 1
         // for the place before the clip and 2 for the place after it.
         ASSERT_EQ(t.track()->animations().size(), 4);
         EXPECT_TRUE(qobject_cast<CameraAnimation*>(t.at(0)));
         EXPECT_TRUE(qobject_cast<CameraTransitionAnimation*>(t.at(1)));
         EXPECT_EQ(t.at(2), t.clipA);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case edits the track, so each starts from a fresh one holding just A and B.
    Timeline t;
    c.act(t);
    // A failed ASSERT inside a check returns from that function alone, so the remaining cases
    // still run.
    c.check(t);
  }
}

// A menu stays open while the program goes on: an entry whose camera slot or
// clip was deleted meanwhile does nothing (the sanitizers saw freed memory).
TEST(TimelineMenus, AnEntryWhoseSlotOrClipIsGoneDoesNothing) {
  {
    Timeline t;
    // The menu is held here instead of going through trigger(), because the slot has to disappear
    // between building the menu and choosing the entry.
    std::unique_ptr<QMenu> menu(t.editor->addElementMenu(t.clipA, 2));
    QAction* insertB = findEntry(menu.get(), QStringLiteral("B"));
    ASSERT_TRUE(insertB);
    // The slot leaves the application's list before it is deleted, so that the list holds no
    // pointer to freed memory.
    t.app.cams.removeOne(t.slotB);
    delete t.slotB;
    insertB->trigger();
    // Still A and B: neither a clip nor the transitions that come with one were added.
    EXPECT_EQ(t.track()->animations().size(), 2);
  }
  {
    Timeline t;
    std::unique_ptr<QMenu> menu(t.editor->itemMenu({}, t.track(), t.clipB));
    QAction* pause = findEntry(menu.get(), QStringLiteral("Add Pause Before"));
    ASSERT_TRUE(pause);
    // Taken out of the track first, which leaves clip A alone there; the entry still refers to the
    // deleted clip when it is triggered.
    t.track()->removeAnimation(t.clipB);
    delete t.clipB;
    pause->trigger();
    EXPECT_EQ(t.track()->animations().size(), 1);
    EXPECT_EQ(t.at(0), t.clipA);
  }
}

TEST(TimelineMenus, EntriesWhoseNeighboursAreNoCameraClipsAreDisabled) {
  Timeline t;
  // The cases below build menus without triggering anything, so they can all share this one track.
  t.editor->onAddPause(t.track(), t.clipA, t.clipB);  // A, pause, B
  struct Case {
    const char* what;
    std::function<QMenu*(Timeline&)> menu;
    const char* entry;
    bool enabled;
  };
  const Case cases[] = {
      {"pause before B, after a pause",
       [](Timeline& t) { return t.editor->itemMenu({}, t.track(), t.clipB); }, "Add Pause Before", false},
      {"transition before B, after a pause",
       [](Timeline& t) { return t.editor->itemMenu({}, t.track(), t.clipB); }, "Add Transition Before",
       false},
      {"pause after B, at the end", [](Timeline& t) { return t.editor->itemMenu({}, t.track(), t.clipB); },
       "Add Pause After", false},
      {"pause after A, before a pause",
       [](Timeline& t) { return t.editor->itemMenu({}, t.track(), t.clipA); }, "Add Pause After", false},
      {"transition at a place beside the pause",
       [](Timeline& t) { return t.editor->addElementMenu(t.clipA, 2); }, "Add Transition", false},
      {"pause at a place at the pause", [](Timeline& t) { return t.editor->addElementMenu(t.at(1), 2); },
       "Add Pause", false},
      {"pause at a place at a camera clip", [](Timeline& t) { return t.editor->addElementMenu(t.clipB, 1); },
       "Add Pause", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The function hands over a new menu, which the pointer deletes at the end of each pass.
    std::unique_ptr<QMenu> menu(c.menu(t));
    QAction* action = findEntry(menu.get(), QLatin1String(c.entry));
    ASSERT_TRUE(action);
    // The two menus judge a place differently. "Add Pause Before" on clip B is disabled because a
    // pause precedes it, while "Add Pause" at place 1 of the same clip is enabled.
    EXPECT_EQ(action->isEnabled(), c.enabled);
  }
}

TEST(TimelineMenus, GoToStartAndEndMoveTheTimeToWhatPlaysOfTheClip) {
  struct Case {
    const char* entry;
    double want;
  };
  const Case cases[] = {{"Go To Start", 10.0}, {"Go To End", 12.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Timeline t;
    // Clip A fills 0 to 10 s, so B starts at 10. Of B's 4 s, 1 s is cut at the front and 0.5 s at
    // the back; 2.5 s play, and the end lies at 12.5.
    t.clipA->setSpan(0.0, 10.0);
    t.clipB->setSpan(0.0, 4.0);
    t.clipB->setOffsetIn(1.0);
    t.clipB->setOffsetOut(0.5);
    t.trigger(t.editor->itemMenu({}, t.track(), t.clipB), QLatin1String(c.entry));
    EXPECT_DOUBLE_EQ(t.app.root->time(), c.want);
  }
}

TEST(TimelineEditor, GoToTimeOutsideTheVisibleRangeCentresItWithinTheTimeline) {
  struct Case {
    double time;
    double wantStart;
  };
  // The timeline lasts 40 s; the range is 10 s wide.
  const Case cases[] = {{15.0, 10.0}, {2.0, 0.0}, {39.0, 30.0}, {5.0, 0.0}};
  // Centring puts the start 5 s before the time: 15 gives 10. For 2 it would be -3, held at 0; for
  // 39 it would be 34, held at 40 - 10 = 30. The time 5 is already visible, so the range stays.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    Timeline t;
    t.clipA->setSpan(0.0, 20.0);
    t.clipB->setSpan(0.0, 20.0);
    t.editor->setView(0.0, 10.0);
    // 2 s lies inside the range 0 to 10, so this case first moves the range away; otherwise
    // nothing would have to scroll.
    if (c.time == 2.0) t.editor->setView(20.0, 30.0);
    t.editor->onGoToTime(c.time);
    EXPECT_DOUBLE_EQ(t.app.root->time(), c.time);
    EXPECT_DOUBLE_EQ(t.editor->viewStart(), c.wantStart);
    // Holding the range at either end of the timeline shifts it and must not shorten it.
    EXPECT_DOUBLE_EQ(t.editor->viewEnd() - t.editor->viewStart(), 10.0);
  }
}

TEST(TimelineMenus, AnEasingEntrySetsTheTransitionAndEveryLaterOne) {
  Timeline t;
  t.editor->onAddTransition(t.track(), t.clipA, t.clipB);
  auto* first = qobject_cast<CameraTransitionAnimation*>(t.at(1));
  ASSERT_TRUE(first);
  {
    std::unique_ptr<QMenu> menu(t.editor->itemMenu({}, t.track(), first));
    for (const char* text : {"Linear", "In/Out Quad", "In Quad", "Out Quad"}) {
      QAction* action = findEntry(menu.get(), QLatin1String(text));
      ASSERT_TRUE(action) << text;
      EXPECT_FALSE(action->icon().isNull()) << text;
      // strcmp gives 0 for equal texts, so exactly the "In/Out Quad" entry has to be checked,
      // matching the easing the transition was created with.
      EXPECT_EQ(action->isChecked(), !std::strcmp(text, "In/Out Quad")) << text;
    }
    EXPECT_TRUE(findEntry(menu.get(), QStringLiteral("Set Duration")));
  }
  // The entry writes the transition and the editor's own easing type; the latter is what the next
  // transition starts with.
  t.trigger(t.editor->itemMenu({}, t.track(), first), QStringLiteral("Out Quad"));
  EXPECT_EQ(first->interpolation, 2);
  EXPECT_EQ(t.editor->easingType(), 2);
  // This goes in directly after clip A, ahead of the first transition, so index 1 now holds a
  // different object.
  t.editor->onAddTransition(t.track(), t.clipA, first->target);
  auto* later = qobject_cast<CameraTransitionAnimation*>(t.at(1));
  ASSERT_TRUE(later && later != first);
  EXPECT_EQ(later->interpolation, 2);
}

TEST(TimelineMenus, TheSceneAnimationsPartsAndActiveCamera) {
  Timeline t;
  auto* scene = new SceneAnimation(&t.app);
  // 15 has the four lowest bits set, so the part behind "Lights" starts checked, while the one
  // behind "Frame Interpolation" lies above these bits and starts unchecked.
  scene->categories = 15;
  scene->cameraNames = QStringList{QStringLiteral("Cam0"), QStringLiteral("Cam1"), QStringLiteral("Cam2")};
  scene->camIndex = 1;
  t.app.sceneTrack->addAnimation(scene);
  QSignalSpy changed(scene, &SceneAnimation::camIndexChanged);

  {
    std::unique_ptr<QMenu> menu(t.editor->itemMenu({}, t.app.sceneTrack, scene));
    QAction* lights = findEntry(menu.get(), QStringLiteral("Lights"));
    ASSERT_TRUE(lights && lights->isCheckable() && lights->isChecked());
    EXPECT_FALSE(findEntry(menu.get(), QStringLiteral("Frame Interpolation"))->isChecked());
    EXPECT_FALSE(findEntry(menu.get(), QStringLiteral("Delete"))->isEnabled());
    EXPECT_TRUE(findEntry(menu.get(), QStringLiteral("Add Pause Before"))->isEnabled())
        << "the track's first clip";
    // A scene clip gets no "Set Duration" entry at all, whereas its "Delete" entry is there but
    // disabled.
    EXPECT_FALSE(findEntry(menu.get(), QStringLiteral("Set Duration")));
    lights->trigger();
  }
  // Unchecking "Lights" clears the bit worth 2 and leaves the others: 15 - 2 = 13.
  EXPECT_EQ(scene->categories, 13u);
  t.trigger(t.editor->itemMenu({}, t.app.sceneTrack, scene), QStringLiteral("Frame Interpolation"));
  // "Frame Interpolation" sets the bit worth 256 on top: 13 + 256 = 269.
  EXPECT_EQ(scene->categories, 269u);

  {
    std::unique_ptr<QMenu> menu(t.editor->itemMenu({}, t.app.sceneTrack, scene));
    QAction* active = subMenuEntry(menu.get(), QStringLiteral("Active Camera"), QStringLiteral("Cam1"));
    ASSERT_TRUE(active && active->isChecked());
    // Choosing the camera that is already active changes no index, so no signal may go out; the
    // spy's count of 0 shows it.
    active->trigger();
    EXPECT_EQ(changed.count(), 0);
    subMenuEntry(menu.get(), QStringLiteral("Active Camera"), QStringLiteral("Cam2"))->trigger();
  }
  // Only the step from Cam1 to Cam2 was reported, with the new index as the signal's argument.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toInt(), 2);
  EXPECT_EQ(scene->camIndex, 2);

  scene->cameraNames = QStringList{QStringLiteral("Cam0")};
  std::unique_ptr<QMenu> single(t.editor->itemMenu({}, t.app.sceneTrack, scene));
  EXPECT_FALSE(findEntry(single.get(), QStringLiteral("Active Camera"))) << "one camera has no choice";
}

TEST(TimelineMenus, AnotherCameraForAClipTakesItsPlaceAndTheTransitionsFollow) {
  Timeline t;
  // A, T1, B, T2, pause: T2 no longer sits between camera clips.
  t.editor->onAddTransition(t.track(), t.clipA, t.clipB);
  // A QPointer turns null when its object is deleted, which lets the end of the test tell the
  // transition that survived from the one that went.
  QPointer<CameraTransitionAnimation> kept = qobject_cast<CameraTransitionAnimation*>(t.at(1));
  t.editor->onAddPause(t.track(), t.clipB, nullptr);
  // Made by hand with no target, because the clip after it is a pause. It gets the editor as
  // parent, like the transitions the editor adds, and goes in at index 3 between B and the pause.
  QPointer<CameraTransitionAnimation> stale = t.app.newCameraTransitionAnimation(t.clipB, nullptr);
  stale->setParent(t.editor.get());
  t.track()->addAnimation(stale, 3);
  QPointer<CameraAnimation> old = t.clipB;

  std::unique_ptr<QMenu> menu(t.editor->itemMenu({}, t.track(), t.clipB));
  // The sub-menu is titled with the clip's current slot and also lists that slot, so the text "B"
  // occurs twice. The inner entry is checked and cannot be chosen again.
  QAction* own = subMenuEntry(menu.get(), QStringLiteral("B"), QStringLiteral("B"));
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->isChecked());
  EXPECT_FALSE(own->isEnabled());
  subMenuEntry(menu.get(), QStringLiteral("B"), QStringLiteral("A"))->trigger();

  // The new clip stands at the old one's index, so the order of the track is unchanged.
  auto* replacement = qobject_cast<CameraAnimation*>(t.at(2));
  ASSERT_TRUE(replacement);
  EXPECT_NE(replacement, old.data());
  EXPECT_EQ(replacement->camera, t.slotA);
  EXPECT_EQ(replacement->parent(), &t.app) << "the factory's parent stays";
  EXPECT_TRUE(old) << "deleted later";
  EXPECT_FALSE(t.track()->animations().contains(stale.data()));
  // Five items less the stale transition: A, the kept transition, the replacement, the pause.
  ASSERT_EQ(t.track()->animations().size(), 4);
  EXPECT_TRUE(qobject_cast<NullAnimation*>(t.at(3)));
  // Up to here the old clip still exists. The kept transition must have been moved to the
  // replacement by now, since the old clip goes in this call.
  runDeferredDeletes();
  EXPECT_FALSE(old);
  EXPECT_FALSE(stale);
  ASSERT_TRUE(kept) << "a transition pointed at the new clip outlives the old one";
  EXPECT_EQ(kept->source, t.clipA);
  EXPECT_EQ(kept->target, replacement);
}

TEST(TimelineMenus, DeleteDeletesTheClipLaterAndItsTrackForgetsIt) {
  Timeline t;
  t.trigger(t.editor->itemMenu({}, t.track(), t.clipA), QStringLiteral("Delete"));
  // Nothing leaves the track yet: the entry only schedules the deletion, and the track drops the
  // clip when it is destroyed.
  EXPECT_EQ(t.track()->animations().size(), 2);
  runDeferredDeletes();
  ASSERT_EQ(t.track()->animations().size(), 1);
  EXPECT_EQ(t.at(0), t.clipB);
  std::unique_ptr<QMenu> alone(t.editor->itemMenu({}, t.track(), t.clipB));
  EXPECT_FALSE(findEntry(alone.get(), QStringLiteral("Delete ALL"))) << "one clip";
}

TEST(TimelineTracks, AClipReachesTheEditorWhileItIsInItsTrack) {
  Timeline t;
  auto* pause = t.app.newNullAnimation();
  // The counts are compared with one another only; how many notices a single change causes is left
  // open.
  const int start = t.editor->changeCount();
  t.track()->addAnimation(pause, 1);
  EXPECT_GT(t.editor->changeCount(), start);
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"a new span", [pause] { pause->setSpan(0.0, 2.0); }},
      {"a new name", [pause] { pause->setObjectName(QStringLiteral("Wait")); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const int before = t.editor->changeCount();
    s.change();
    // A new span reaches it twice: from the clip and from its track, which
    // follows the clip's length.
    EXPECT_GT(t.editor->changeCount(), before);
  }
  const int before = t.editor->changeCount();
  // removeAnimation returns the index the clip had, here 1, and -1 for a clip that is not in the
  // track, as the last line checks.
  EXPECT_EQ(t.track()->removeAnimation(pause), 1);
  const int removed = t.editor->changeCount();
  EXPECT_GT(removed, before);
  pause->setSpan(0.0, 3.0);
  pause->setObjectName(QStringLiteral("Gone"));
  // Equality is needed here: a connection left behind on the removed clip would raise the count
  // through its span or its name.
  EXPECT_EQ(t.editor->changeCount(), removed) << "a clip out of its track is not watched";
  EXPECT_EQ(t.track()->removeAnimation(pause), -1);
}

// The panels' services as far as the editor's boxes need them: each box
// recorded and answered with `answer`.
class AnsweringPanels : public PanelsApplication {
 public:
  void collectModifiedMaterialAssignments(TableOfModifiedMaterialAssignment&) override {}
  void applyMaterialAssignments(const TableOfModifiedMaterialAssignment&) override {}
  void visitSceneObjects(const std::function<bool(zvdx::MovableUID)>&, zvdx::MovableUID, bool) override {}
  bool selectionIsEmpty() const override { return true; }
  int currentTool() const override { return 0; }
  SceneStatesManager* sceneStates() const override { return nullptr; }
  void pushUndoAction(std::unique_ptr<Action>, bool) override {}
  SceneStateCreateAction* createSceneState(const QString&, int, bool) override { return nullptr; }
  // Answers at once instead of opening a box, so no test waits for a click, and keeps the box so
  // its wording and buttons can be checked.
  int showPanelBox(QWidget*, const PanelBox& box) override {
    boxes.push_back(box);
    return answer;
  }
  int answer = QMessageBox::No;
  std::vector<PanelBox> boxes;
};

TEST(TimelineMenus, DeleteAllAsksFirstAndEmptiesTheTrackOnlyOnYes) {
  // Cancel is not among the buttons offered, yet it can stand for any answer other than Yes: the
  // track must stay as it was.
  for (int answer : {int(QMessageBox::No), int(QMessageBox::Cancel), int(QMessageBox::Yes)}) {
    SCOPED_TRACE(answer);
    Timeline t;
    AnsweringPanels panels;
    panels.answer = answer;
    t.app.panels = &panels;
    const int clips = t.track()->animations().size();
    ASSERT_GE(clips, 2);
    t.trigger(t.editor->itemMenu(QPoint(), t.track(), t.clipA), QStringLiteral("Delete ALL"));
    ASSERT_EQ(panels.boxes.size(), 1u);
    EXPECT_EQ(panels.boxes[0].title, QStringLiteral("Confirm deletion"));
    EXPECT_EQ(panels.boxes[0].text,
              QStringLiteral("This will delete all items in this animation track.\n\nDelete them all now?"));
    EXPECT_EQ(panels.boxes[0].kind, 4);
    EXPECT_EQ(panels.boxes[0].standardButtons, int(QMessageBox::Yes | QMessageBox::No));
    // On Yes the track is empty straight away, with no deferred deletion run first, unlike after
    // "Delete" on one clip.
    EXPECT_EQ(t.track()->animations().size(), answer == QMessageBox::Yes ? 0 : clips);
  }
}

// The duration dialog of a 1 s pause that starts at 2 s, on a 24 fps timeline.
struct DurationDialog {
  // The frame rate, the time display and the clip's span are set before the dialog opens, because
  // its fields are filled from them.
  explicit DurationDialog(int mode) {
    t.app.root->setFps(24.0, false);
    t.editor->setTimeDisplay(mode);
    pause = t.app.newNullAnimation();
    t.track()->addAnimation(pause);
    pause->setSpan(2.0, 1.0);
    dialog = t.editor->onDurationDialog(QPoint(300, 400), pause);
    // Each field is found by its type alone, which works because the dialog has one spin box for
    // seconds and one for frames.
    seconds = dialog->findChild<QDoubleSpinBox*>();
    frames = dialog->findChild<QSpinBox*>();
  }
  // Typed and committed as the user would: no signal while typing.
  template <class Box>
  void type(Box* box, const QString& text) {
    // valueChanged is picked by its argument: int for the frames box, double for the seconds box.
    QSignalSpy typing(
        box, QOverload<typename std::conditional<std::is_same<Box, QSpinBox>::value, int, double>::type>::of(
                 &Box::valueChanged));
    box->selectAll();
    QTest::keyClicks(box, text);
    EXPECT_EQ(typing.count(), 0) << "keyboard tracking is off";
    // With keyboard tracking off the typed text stays pending; this call turns it into the value,
    // and the signal goes out here.
    box->interpretText();
  }

  Timeline t;
  NullAnimation* pause;
  // The dialog deletes itself after closing, so a plain pointer would be left hanging.
  QPointer<ToviraToolDialog> dialog;
  QDoubleSpinBox* seconds;
  QSpinBox* frames;
};

TEST(DurationDialog, OpensWithTheClipsDurationInSecondsAndFramesAbove100PixelsOverTheMenu) {
  DurationDialog d(0);
  ASSERT_TRUE(d.dialog && d.seconds && d.frames);
  EXPECT_TRUE(d.dialog->isVisible());
  EXPECT_FALSE(d.dialog->isModal());
  // Opened for the point (300, 400), the dialog sits 100 pixels higher at the same x: 400 - 100 =
  // 300.
  EXPECT_EQ(d.dialog->pos(), QPoint(300, 300));
  EXPECT_EQ(d.seconds->value(), 1.0);
  EXPECT_EQ(d.seconds->suffix(), QStringLiteral(" s"));
  EXPECT_DOUBLE_EQ(d.seconds->singleStep(), 0.1);
  // The shortest duration is one frame, 1/24 = 0.041667 s, which matches the minimum of 1 in the
  // frames field.
  EXPECT_NEAR(d.seconds->minimum(), 1.0 / 24.0, 0.0005) << "rounded to the field's decimals";
  EXPECT_DOUBLE_EQ(d.seconds->maximum(), 9999.0);
  EXPECT_EQ(d.frames->value(), 24);
  EXPECT_EQ(d.frames->minimum(), 1);
  EXPECT_EQ(d.frames->maximum(), 999999);
  EXPECT_FALSE(d.seconds->keyboardTracking());
  EXPECT_FALSE(d.frames->keyboardTracking());
  EXPECT_TRUE(d.dialog->findChild<QWidget*>(QStringLiteral("toolBox")));
  bool rate = false;
  for (QLabel* label : d.dialog->findChildren<QLabel*>()) rate |= label->text() == QStringLiteral("24 fps");
  EXPECT_TRUE(rate);
  auto* ok = d.dialog->findChild<QPushButton*>(QStringLiteral("primaryButton"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text(), QStringLiteral("OK"));
  EXPECT_TRUE(ok->isDefault());
  auto* cancel = d.dialog->findChild<QPushButton*>(QStringLiteral("secondaryButton"));
  ASSERT_TRUE(cancel);
  EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
  d.dialog->close();
}

TEST(DurationDialog, EachEditSetsTheClipAndTheOtherFieldOnce) {
  struct Case {
    const char* what;
    int mode;
    bool typeSeconds;
    const char* text;
    double wantSeconds;  // the clip's duration and the seconds field
    int wantFrames;
    double wantShownSeconds;
  };
  const Case cases[] = {
      {"1.5 s in mode 0", 0, true, "1.5", 1.5, 36, 1.5},
      {"30 frames in mode 0", 0, false, "30", 1.25, 30, 1.25},
      {"1.51 s in a frame mode", 1, true, "1.51", 1.5, 36, 1.51},
      {"30 frames in a frame mode", 2, false, "30", 1.25, 30, 1.25},
      {"1.51 s in mode 0 keeps the seconds", 0, true, "1.51", 1.51, 36, 1.51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // At 24 fps 1.5 s are 36 frames and 30 frames are 1.25 s. 1.51 s are 36.24 frames, rounded to
    // 36: a frame mode sets the clip to 36/24 = 1.5 s while the field still shows 1.51, and mode 0
    // keeps 1.51 for the clip too.
    DurationDialog d(c.mode);
    // The spies start after the dialog has opened, so the filling of its fields is not counted.
    QSignalSpy spans(d.pause, &Animation::spanChanged);
    QSignalSpy secondsOut(d.seconds, QOverload<double>::of(&QDoubleSpinBox::valueChanged));
    QSignalSpy framesOut(d.frames, QOverload<int>::of(&QSpinBox::valueChanged));
    if (c.typeSeconds)
      d.type(d.seconds, QLatin1String(c.text));
    else
      d.type(d.frames, QLatin1String(c.text));
    // One edit must give one span change. If the other field reported the value written into it,
    // it would set the clip a second time, perhaps to a rounded duration.
    EXPECT_EQ(spans.count(), 1);
    EXPECT_EQ((c.typeSeconds ? framesOut : secondsOut).count(), 0) << "the other field reports nothing";
    EXPECT_DOUBLE_EQ(d.pause->duration(), c.wantSeconds);
    EXPECT_DOUBLE_EQ(d.pause->start(), 2.0);
    EXPECT_EQ(d.frames->value(), c.wantFrames);
    EXPECT_DOUBLE_EQ(d.seconds->value(), c.wantShownSeconds);
    if (c.mode != 0) {
      // The start stays put in frames as well: 2 s at 24 fps is frame 48.
      EXPECT_EQ(d.pause->startFrame(), 48);
      EXPECT_EQ(d.pause->frameCount(), c.wantFrames);
    }
    // The blocking ends with the write: the other field edits on its own.
    QSignalSpy later(c.typeSeconds ? static_cast<QObject*>(d.frames) : d.seconds,
                     c.typeSeconds ? SIGNAL(valueChanged(int)) : SIGNAL(valueChanged(double)));
    // Both ways lead to the same duration, as 48 frames at 24 fps are 2 s.
    if (c.typeSeconds)
      d.type(d.frames, QStringLiteral("48"));
    else
      d.type(d.seconds, QStringLiteral("2"));
    EXPECT_EQ(later.count(), 1);
    EXPECT_DOUBLE_EQ(d.pause->duration(), 2.0);
    d.dialog->close();
  }
}

TEST(DurationDialog, CancelRestoresTheDurationOfTheOpeningInEveryMode) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    DurationDialog d(mode);
    // Edits in both fields move the clip away from 1 s through rounded values; in mode 1, 3.3 s
    // become 79 frames. Cancel therefore has to return to the duration kept from the opening, not
    // to one worked out from the fields.
    d.type(d.seconds, QStringLiteral("3.3"));
    d.type(d.frames, QStringLiteral("17"));
    d.type(d.seconds, QStringLiteral("0.77"));
    ASSERT_NE(d.pause->duration(), 1.0);
    d.dialog->findChild<QPushButton*>(QStringLiteral("secondaryButton"))->click();
    EXPECT_DOUBLE_EQ(d.pause->duration(), 1.0);
    EXPECT_DOUBLE_EQ(d.pause->start(), 2.0);
    // Cancel also ends the dialog with the result Accepted. If the dialog is already gone, there
    // is no result to read and the check passes.
    EXPECT_EQ(d.dialog ? d.dialog->result() : QDialog::Accepted, QDialog::Accepted);
    runDeferredDeletes();
    EXPECT_FALSE(d.dialog) << "the dialog is gone once closed";
  }
}

// The dialog is not modal: the clip can go while it is open (a camera clip
// replaced, a track cleared). Its fields must not write into it then.
TEST(DurationDialog, AClipDeletedWhileTheDialogIsOpenClosesIt) {
  DurationDialog d(0);
  // The plain pointer makes the call below, and the QPointer tells whether the box still exists
  // for it.
  QSpinBox* frames = d.frames;
  QPointer<QSpinBox> framesAlive(frames);
  EXPECT_GE(d.t.track()->removeAnimation(d.pause), 0);
  delete d.pause;
  // Deleting the clip may close the dialog or delete it outright; either way it must not be
  // visible any more.
  EXPECT_FALSE(d.dialog && d.dialog->isVisible());
  if (framesAlive) frames->setValue(40);  // a late edit reaches no clip
  runDeferredDeletes();
  EXPECT_FALSE(d.dialog) << "closed, and so deleted";
}

TEST(DurationDialog, SetDurationOpensItForPausesTransitionsAndSunClipsOnly) {
  Timeline t;
  auto* pause = t.app.newNullAnimation();
  t.track()->addAnimation(pause);
  // The sun clip goes into the scene track, so the offer of "Set Duration" is tried on both tracks
  // and depends on the kind of clip.
  auto* sun = new SunAnimation(&t.app);
  t.app.sceneTrack->addAnimation(sun);
  struct Case {
    const char* what;
    AnimationGroup* track;
    Animation* clip;
    bool offered;
  };
  const Case cases[] = {
      {"pause", t.track(), pause, true},
      {"sun", t.app.sceneTrack, sun, true},
      {"camera", t.track(), t.clipA, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<QMenu> menu(t.editor->itemMenu(QPoint(50, 200), c.track, c.clip));
    QAction* action = findEntry(menu.get(), QStringLiteral("Set Duration"));
    ASSERT_EQ(action != nullptr, c.offered);
    // The camera clip's case ends here: the missing entry was what it had to show.
    if (!action) continue;
    action->trigger();
    auto* dialog = t.editor->findChild<ToviraToolDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->pos(), QPoint(50, 100));
    // Deleted at once rather than closed, because a dialog waiting for its deferred deletion would
    // still be the editor's child, and findChild could return it in the next case.
    delete dialog;
  }
}

}  // namespace
