// The camera panel on the offscreen platform with cameras A (home), B, C
// ungrouped and a group G holding D and E: the global order and the cards'
// prefixes, drag and drop delivered as synthetic events, and clicks with
// real timing.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <vector>

#include "app/cameras/tovira_camera_group.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/cameras/tovira_camera_widget.h"
#include "fake_cameras_application.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "ui/widgets/tovira_mime_data.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace camera_panel_test {
namespace {

using testsupport::FakeCamerasApplication;

// A double click as the platform delivers it: press, release, then the
// second press as a double click, and its release.
void doubleClick(QWidget* widget) {
  // The complete click ahead of the double click lets a widget react to a single click first,
  // which is the situation its click handling has to sort out.
  QTest::mousePress(widget, Qt::LeftButton);
  QTest::mouseRelease(widget, Qt::LeftButton);
  QTest::mouseDClick(widget, Qt::LeftButton);
  QTest::mouseRelease(widget, Qt::LeftButton);
}

// GoogleTest builds a new fixture for each test, so every test starts with A to E at the global
// indices 0 to 4 and may move or delete cameras freely.
class CameraPanel : public testing::Test {
 protected:
  void SetUp() override {
    testsupport::testApplication();
    a = app.addCard(QStringLiteral("A"));
    b = app.addCard(QStringLiteral("B"));
    c = app.addCard(QStringLiteral("C"));
    // The group has to exist before D and E are added, as they name it by its index 0.
    panel().onCreateGroup(QStringLiteral("G"), -1, -1);
    d = app.addCard(QStringLiteral("D"), 0);
    e = app.addCard(QStringLiteral("E"), 0);
    panel().resize(320, 900);
    // The panel is shown because the tests below ask for visibility and send mouse and drag events
    // to positions that depend on real widget sizes.
    panel().show();
  }

  ToviraCameraGroupsList& panel() { return app.panel(); }
  ToviraCameraWidget* card(const CameraConfig* camera) { return panel().cardFor(camera); }
  // value returns a null pointer when there is no group, where indexing would run out of range.
  ToviraCameraGroup* group() { return panel().groups().value(0); }

  // The panel's order, the application's vector and the cards' indices agree.
  void expectOrder(const std::vector<CameraConfig*>& order) {
    // A failed assertion leaves only this helper, not the calling test, but it does keep the loop
    // from indexing a list that is too short.
    ASSERT_EQ(app.cams.size(), int(order.size()));
    for (int i = 0; i < int(order.size()); ++i) {
      SCOPED_TRACE(order[size_t(i)]->objectName().toStdString());
      EXPECT_EQ(app.cams[i], order[size_t(i)]);
      EXPECT_EQ(panel().cameraAt(i), order[size_t(i)]);
      EXPECT_EQ(panel().indexOf(order[size_t(i)]), i);
      EXPECT_EQ(card(order[size_t(i)])->index(), i);
    }
  }

  static std::unique_ptr<ToviraMimeData> dragOf(CameraConfig* camera) {
    auto data = std::make_unique<ToviraMimeData>();
    data->setText(camera->objectName());
    // The payload pairs the camera with the group it is in when the drag starts, so the pair must
    // be made anew for each drag.
    data->setCamera(camera, camera->groupIndex);
    return data;
  }

  // Enter, move and drop at y on the widget, as Qt's drag loop delivers
  // them; whether the enter and the move were accepted.
  struct Delivered {
    bool enter, move, drop;
    int indicator;  // the card's after the move, -1 for a group
  };
  static Delivered deliver(QWidget* target, CameraConfig* camera, bool upperHalf) {
    QCoreApplication::processEvents();  // the cards' sizes after a move
    // The events keep a bare pointer to the data and do not own it, so it has to live until the
    // drop has been delivered.
    const std::unique_ptr<ToviraMimeData> data = dragOf(camera);
    // The two positions must fall into different halves. At a height of 21 they would be 3 and 18,
    // on either side of the middle.
    EXPECT_GT(target->height(), 20);
    const QPoint at(20, upperHalf ? 3 : target->height() - 3);
    QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // The three events are sent whatever the earlier answers were, so the move and the drop each
    // have to refuse an unsuitable camera on their own.
    QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    auto* asCard = qobject_cast<ToviraCameraWidget*>(target);
    // The indicator is read between the move and the drop because the drop clears it. On a card, 0
    // is no line, 1 a line above and 2 a line below.
    const int indicator = asCard ? asCard->dropIndicator() : -1;
    QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return {enter.isAccepted(), move.isAccepted(), drop.isAccepted(), indicator};
  }

  FakeCamerasApplication app;
  CameraConfig *a, *b, *c, *d, *e;
};

TEST_F(CameraPanel, GlobalIndicesFollowTheUngroupedCardsThenEachGroup) {
  expectOrder({a, b, c, d, e});
  EXPECT_EQ(panel().cameraCount(), 5);
  // Both ends are checked: one past the last camera and a negative index give a null pointer.
  EXPECT_EQ(panel().cameraAt(5), nullptr);
  EXPECT_EQ(panel().cameraAt(-1), nullptr);
  CameraConfig stranger(&app, -1);
  // A camera that is not in the panel gets the camera count, here 5, and not -1. A caller has to
  // compare with the count to tell that it was not found.
  EXPECT_EQ(panel().indexOf(&stranger), 5);
  const char* labels[] = {"[Home] A", "[F1] B", "[F2] C", "[F3] D", "[F4] E"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(card(app.cams[i])->nameLabel()->text(), QLatin1String(labels[i]));
  EXPECT_EQ(d->groupIndex, 0);
  EXPECT_EQ(b->groupIndex, -1);

  // Cards up to 13: F1 … F12, then the name alone.
  for (int i = 5; i < 14; ++i) app.addCard(QStringLiteral("N%1").arg(i));
  // Nine cameras N5 to N13 fill the indices 3 to 11, which pushes D to 12 and E to 13. Passing the
  // application's own vector checks the panel and the cards against it.
  expectOrder(std::vector<CameraConfig*>(app.cams.begin(), app.cams.end()));
  EXPECT_EQ(app.cams[13], e) << "new ungrouped cards come before the group";
  EXPECT_EQ(card(app.cams[11])->nameLabel()->text(), QStringLiteral("[F11] N13"));
  EXPECT_EQ(card(d)->nameLabel()->text(), QStringLiteral("[F12] D"));
  EXPECT_EQ(card(e)->nameLabel()->text(), QStringLiteral("E"));
}

TEST_F(CameraPanel, TheHomeSlotHasNoDeleteButtonUntilItJoinsAGroupAndARecordedPathIsFramedInRed) {
  EXPECT_TRUE(card(a)->deleteButton()->isHidden());
  EXPECT_FALSE(card(b)->deleteButton()->isHidden());
  EXPECT_FALSE(card(d)->deleteButton()->isHidden());
  // The move is called directly because a home camera can't be dragged. A leaves index 0 for the
  // end of the group at 4, and B moves up and becomes home.
  panel().onCameraDroppedInGroup(a, -1, 0);
  expectOrder({b, c, d, e, a});
  EXPECT_FALSE(card(a)->deleteButton()->isHidden());
  EXPECT_EQ(card(b)->nameLabel()->text(), QStringLiteral("[Home] B"));
  EXPECT_EQ(card(a)->nameLabel()->text(), QStringLiteral("[F4] A"));

  // A slot with more than one key counts as a recorded path: it gets the red frame and its update
  // button is disabled. The 2 is the smallest such case.
  struct Case {
    int keys;
    const char* border;
    bool update;
  };
  for (const Case& k : {Case{1, "QLabel { border: none; }", true}, Case{2, "QLabel { border: 1px solid red; }", false},
                        Case{5, "QLabel { border: 1px solid red; }", false}}) {
    SCOPED_TRACE(k.keys);
    auto* slot = new CameraConfig(&app, -1);
    // The keys are set before addCamera, so the frame and the button are checked as the newly
    // added card presents them.
    slot->keys.resize(k.keys);
    panel().addCamera(nullptr, slot, -1, false);
    EXPECT_EQ(card(slot)->thumbnail()->styleSheet(), QLatin1String(k.border));
    EXPECT_EQ(card(slot)->updateButton()->isEnabled(), k.update);
  }
}

TEST_F(CameraPanel, ACameraDroppedOnTheUpperHalfOfAnotherGoesAboveIt) {
  // C at index 2 is dropped on the upper half of B at index 1. It takes B's place and B moves down
  // to 2, so both labels change.
  const Delivered r = deliver(card(b), c, true);
  EXPECT_TRUE(r.enter);
  EXPECT_TRUE(r.move);
  EXPECT_EQ(r.indicator, 1);
  EXPECT_TRUE(r.drop);
  expectOrder({a, c, b, d, e});
  EXPECT_EQ(card(c)->nameLabel()->text(), QStringLiteral("[F1] C"));
  EXPECT_EQ(card(b)->nameLabel()->text(), QStringLiteral("[F2] B"));
  EXPECT_EQ(card(b)->dropIndicator(), 0) << "the drop clears the line";

  // Below the lower half, into the group from outside.
  const Delivered below = deliver(card(d), b, false);
  EXPECT_EQ(below.indicator, 2);
  // B leaves index 2, D moves up into it, and B goes in right behind D. The target card decides
  // the group as well as the position, so B changes from -1 to 0.
  expectOrder({a, c, d, b, e});
  EXPECT_EQ(b->groupIndex, 0);
}

TEST_F(CameraPanel, ACameraDroppedOnAGroupGoesAfterItsLastCard) {
  // isVisible is true only when the ancestors are shown too. Qt hides a widget that gets a new
  // parent, so asking again after the drop proves that the moved card was shown in its new list.
  EXPECT_TRUE(card(b)->deleteButton()->isVisible());
  // A group has no halves, so the height of the drop plays no part in where the camera goes: B
  // lands behind E at index 4.
  const Delivered r = deliver(group(), b, true);
  EXPECT_TRUE(r.enter);
  EXPECT_TRUE(r.move);
  EXPECT_TRUE(r.drop);
  expectOrder({a, c, d, e, b});
  EXPECT_EQ(b->groupIndex, 0);
  EXPECT_EQ(card(b)->parentWidget(), group()->cardList());
  EXPECT_TRUE(card(b)->deleteButton()->isVisible());
  EXPECT_EQ(card(b)->nameLabel()->text(), QStringLiteral("[F4] B"));
}

// The home camera may not be dragged away from the first place. Its own card is among the targets,
// and each target is tried in both halves.
TEST_F(CameraPanel, TheHomeCameraIsRefusedByEveryCardAndByTheGroup) {
  std::vector<QWidget*> targets;
  for (CameraConfig* camera : {a, b, c, d, e}) targets.push_back(card(camera));
  targets.push_back(group());
  for (QWidget* target : targets) {
    SCOPED_TRACE(target->metaObject()->className());
    for (bool upper : {true, false}) {
      const Delivered r = deliver(target, a, upper);
      EXPECT_FALSE(r.enter);
      EXPECT_FALSE(r.move);
      EXPECT_FALSE(r.drop);
      // No line may appear: a refusing card stays at 0, and the group reports -1 as it has no
      // indicator.
      EXPECT_LE(r.indicator, 0);
    }
    // The order is checked after each target, so a drop that moved something is traced to the
    // target that let it through.
    expectOrder({a, b, c, d, e});
  }
}

TEST_F(CameraPanel, AMoveThatChangesNothingShowsNoLineAndTheFirstCardTakesDropsBelowIt) {
  struct Case {
    const char* what;
    CameraConfig* dragged;
    CameraConfig* target;
    bool upper;
  };
  const Case still[] = {
      {"D onto the upper half of E, right below it in G", nullptr, nullptr, true},
      {"B onto the upper half of C, right below it", nullptr, nullptr, true},
      {"E onto the lower half of D, right above it in G", nullptr, nullptr, false},
      {"C onto itself", nullptr, nullptr, true},
  };
  // Row i of the table takes its cameras from here, the dragged one first and the target second.
  CameraConfig* pairs[][2] = {{d, e}, {b, c}, {e, d}, {c, c}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(still[i].what);
    ToviraCameraWidget* target = card(pairs[i][1]);
    const Delivered r = deliver(target, pairs[i][0], still[i].upper);
    // The enter is accepted since the camera itself may be dragged. Whether the place makes sense
    // is judged by the move: D at 3 dropped above E at 4 would land where it already is.
    EXPECT_TRUE(r.enter);
    EXPECT_FALSE(r.move);
    EXPECT_EQ(r.indicator, 0);
    expectOrder({a, b, c, d, e});
  }

  // The first card's upper half still means below it.
  const Delivered first = deliver(card(a), c, true);
  // The home place is fixed, so nothing can go above A. A drop at its top edge is treated as below
  // it, with indicator 2, and C lands at index 1.
  EXPECT_TRUE(first.move);
  EXPECT_EQ(first.indicator, 2);
  expectOrder({a, c, b, d, e});
}

// The format is reported from the payload's type and not from stored bytes. Data that merely sets
// the format's name, or whose payload is a plain string, does not count as a camera.
TEST_F(CameraPanel, OnlyAPairPayloadCarriesTheCameraFormat) {
  const QString format = QStringLiteral("application/x-solvane-camera");
  ToviraMimeData pair;
  pair.setCamera(b, -1);
  EXPECT_TRUE(pair.hasFormat(format));
  ToviraMimeData bytes;
  bytes.setData(format, QByteArray("B"));
  EXPECT_FALSE(bytes.hasFormat(format));
  ToviraMimeData other;
  other.payload = QVariant::fromValue(b->objectName());
  EXPECT_FALSE(other.hasFormat(format));
  // Such data is no camera to a card.
  QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &bytes, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(card(c), &enter);
  EXPECT_FALSE(enter.isAccepted());
}

// The counts are exact because a signal connected twice would still look right on screen but load,
// overwrite or delete twice.
TEST_F(CameraPanel, EachClickRunsItsReactionOnce) {
  QTest::mouseClick(card(b)->thumbnail(), Qt::LeftButton);
  EXPECT_EQ(app.loads.size(), 1u);
  card(b)->updateAction()->trigger();
  EXPECT_EQ(app.overwrites.size(), 1u);
  QTest::mouseClick(card(b)->deleteButton(), Qt::LeftButton);
  QTest::mouseClick(card(b)->deleteButton(), Qt::LeftButton);
  EXPECT_EQ(app.deletes, std::vector<CameraConfig*>{b});
  expectOrder({a, c, d, e});
  // B's removal has moved D from index 3 to 2. D's button must still report D, so the reaction
  // depends on the slot and not on the index at which the card was made.
  QTest::mouseClick(card(d)->deleteButton(), Qt::LeftButton);
  QTest::mouseClick(card(d)->deleteButton(), Qt::LeftButton);
  EXPECT_EQ(app.deletes, (std::vector<CameraConfig*>{b, d}));
  expectOrder({a, c, e});
  // E is now the first camera of its group, but its group index stays, because that counts groups
  // and not places inside one.
  EXPECT_EQ(e->groupIndex, 0);
}

TEST_F(CameraPanel, AClickOnTheGroupNameTogglesOnlyAfterTheDoubleClickTimeAndADoubleClickRenames) {
  ToviraCameraGroupControl* header = group()->header();
  const int interval = QApplication::doubleClickInterval();
  // The filter waits a tenth longer than the platform's double-click time, 440 ms for an interval
  // of 400, so that a second click at the very limit still arrives before the toggle.
  EXPECT_EQ(header->clickFilter()->timer()->interval(), int(interval * 1.1));
  QTest::mouseClick(header->nameLabel(), Qt::LeftButton);
  EXPECT_TRUE(header->expanded()) << "a double click could still follow";
  EXPECT_TRUE(header->clickFilter()->timer()->isActive());
  // The wait ends as soon as the header collapses. The 30 seconds are only a limit for a slow
  // machine.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !header->expanded(); }, 30000));
  EXPECT_TRUE(group()->cardList()->isHidden());

  doubleClick(header->nameLabel());
  // The double click exchanges the label for the edit field, filled with the full name and ready
  // to be changed.
  EXPECT_EQ(header->nameStack()->currentWidget(), header->nameEdit());
  EXPECT_EQ(header->nameEdit()->text(), QStringLiteral("G"));
  // Whatever the click filter's timer would do is done once it stands.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !header->clickFilter()->timer()->isActive(); }, 30000));
  testsupport::settleEvents();
  EXPECT_FALSE(header->expanded()) << "the double click toggled nothing";

  // A click on the header beside the name toggles at once.
  QTest::mouseClick(header, Qt::LeftButton, Qt::NoModifier, QPoint(header->width() / 2, 3));
  EXPECT_TRUE(header->expanded());
}

TEST_F(CameraPanel, TheThumbnailLoadsOnReleaseAndAtOnceOnADoubleClick) {
  QTest::mousePress(card(c)->thumbnail(), Qt::LeftButton);
  // The events are settled while the button is held, which shows that even a long press loads
  // nothing before the release.
  testsupport::settleEvents();
  EXPECT_TRUE(app.loads.empty());
  QTest::mouseRelease(card(c)->thumbnail(), Qt::LeftButton);
  ASSERT_EQ(app.loads.size(), 1u);
  EXPECT_EQ(app.loads[0], std::make_pair(c, false));
  app.loads.clear();
  testsupport::settleEvents();
  doubleClick(card(c)->thumbnail());
  // The double click starts with a complete click, so a smooth load may come first. What counts is
  // that the last load is the one at once.
  ASSERT_FALSE(app.loads.empty());
  EXPECT_EQ(app.loads.back(), std::make_pair(c, true));
}

TEST_F(CameraPanel, NamesAreElidedUniqueAndOnlyOwnSlotsRename) {
  ToviraCameraGroupControl* header = group()->header();
  const QString longName = QStringLiteral("The long gallery on the upper floor");
  header->setName(longName);
  // The expected text is computed from the label's own font metrics, so the test does not depend
  // on the font installed.
  EXPECT_EQ(header->nameLabel()->text(), header->nameLabel()->fontMetrics().elidedText(longName, Qt::ElideRight, 85));
  // This proves that the name was really cut. Otherwise the comparison above would also pass with
  // a font narrow enough for the whole name.
  EXPECT_NE(header->nameLabel()->text(), longName);
  EXPECT_EQ(header->nameLabel()->toolTip(), longName + QStringLiteral("\nDouble-click to rename"));

  // Group names: "Group 1" after G, then unique by " #2", " #3".
  panel().onCreateGroup();
  panel().onCreateGroup();
  ASSERT_EQ(panel().groups().size(), 3);
  QCoreApplication::processEvents();  // the lists show again in the new layout
  EXPECT_EQ(panel().groups()[1]->header()->name(), QStringLiteral("Group 1"));
  EXPECT_EQ(panel().groups()[2]->header()->name(), QStringLiteral("Group 2"));
  struct Rename {
    int group;
    const char* typed;
    const char* result;
  };
  // The rows build on one another. Group 1 finds "Group 2" taken and becomes "Group 2 #2", and
  // group 0 then finds both taken and gets " #3". Group 2 typing its own name is no clash with
  // itself, and an empty name is accepted as it is.
  for (const Rename& r : {Rename{1, "Group 2", "Group 2 #2"}, Rename{0, "Group 2", "Group 2 #3"},
                          Rename{2, "Group 2", "Group 2"}, Rename{2, "", ""}}) {
    SCOPED_TRACE(r.typed);
    ToviraCameraGroupControl* h = panel().groups()[r.group]->header();
    // Starting, typing and finishing are called directly, so the renaming is tested without
    // depending on keyboard focus.
    h->onGroupNameStartEdit();
    h->nameEdit()->setText(QLatin1String(r.typed));
    h->onGroupNameEditingFinished();
    EXPECT_EQ(h->name(), QLatin1String(r.result));
    EXPECT_EQ(h->nameStack()->currentWidget(), h->nameLabel());
  }

  // A card renames its own slot, not a scene file's camera.
  ToviraCameraWidget* own = card(b);
  doubleClick(own->nameLabel());
  ASSERT_TRUE(own->nameEdit()->isVisible());
  own->nameEdit()->setText(QStringLiteral("Porch"));
  // The new name passes through the slot and comes back to the card: the label adds the prefix for
  // index 1, while the thumbnail's tooltip shows the bare name.
  own->finishRename();
  EXPECT_EQ(b->objectName(), QStringLiteral("Porch"));
  EXPECT_EQ(own->nameLabel()->text(), QStringLiteral("[F1] Porch"));
  EXPECT_EQ(own->thumbnail()->toolTip(), QStringLiteral("Porch"));
  own->startRename();
  own->nameEdit()->setText(QString());
  own->finishRename();
  // The count of 1 comes from the rename to "Porch". Unlike a group, a camera can't be given an
  // empty name here.
  EXPECT_EQ(app.renames.size(), 1u) << "an empty name is not passed on";

  // The last argument makes this a scene camera, whose name can't be edited in the panel.
  CameraConfig* scene = app.addCard(QStringLiteral("Scene view"), -1, 2);
  ToviraCameraWidget* sceneCard = card(scene);
  EXPECT_EQ(sceneCard->nameLabel()->toolTip(), QStringLiteral("Can't rename zvscene camera"));
  // The new card has to be laid out before the double click, or its label would not yet have its
  // final place and size.
  QCoreApplication::processEvents();
  doubleClick(sceneCard->nameLabel());
  EXPECT_FALSE(sceneCard->nameEdit()->isVisible());
  EXPECT_TRUE(sceneCard->nameLabel()->isVisible());
}

TEST_F(CameraPanel, SelectingACameraIsAnnouncedAndScrollRequestsWithin150MsAreDropped) {
  panel().setCurrentCamera(d);
  ASSERT_FALSE(app.status.empty());
  // The message is recorded together with its display time of 10000.
  EXPECT_EQ(app.status.back(), std::make_pair(QStringLiteral("Switched to camera D"), 10000));
  EXPECT_EQ(panel().currentCard(), card(d));
  const size_t told = app.status.size();
  // Selecting the same camera again must be silent, so the number of messages is compared with the
  // one noted before.
  panel().setCurrentCamera(d);
  EXPECT_EQ(app.status.size(), told) << "the highlighted card again says nothing";

  std::vector<QWidget*> scrolled;
  panel().scrollTo = [&scrolled](QWidget* w) { scrolled.push_back(w); };
  // The test moves the scroll throttle's clock.
  int64_t now = 10000;
  panel().scrollClock = [&now] { return now; };
  now += 160;  // past the last layout
  emit card(b)->requestScroll();
  // The card of B was served at 10160. At 10220 only 60 ms have passed, so the requests of C and
  // of the group are both dropped, as the panel keeps one window for all of them.
  now += 60;
  emit card(c)->requestScroll();
  emit group()->requestScroll();
  EXPECT_EQ(scrolled, std::vector<QWidget*>{card(b)});
  // The clock reaches 10380, 220 ms after the served request, so the group's new request goes
  // through.
  now += 160;
  emit group()->requestScroll();
  EXPECT_EQ(scrolled, (std::vector<QWidget*>{card(b), group()}));
  // The clock function refers to a local variable of this test, while the panel lives on until the
  // fixture is destroyed, so it is taken off first.
  panel().scrollClock = nullptr;
}

}  // namespace
}  // namespace camera_panel_test
