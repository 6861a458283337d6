// The camera panel's cards and groups on the offscreen platform: what a
// click, the update and delete buttons, a rename and the scene-state
// chooser do, and how the list throttles scroll requests.
#include <gtest/gtest.h>

#include <QAction>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <vector>

#include "app/cameras/tovira_camera_group.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/cameras/tovira_camera_widget.h"
#include "app/panels/tovira_scene_states_chooser_widget.h"
#include "fake_cameras_application.h"
#include "support/qt_test_application.h"
#include "ui/widgets/tovira_small_widgets.h"

namespace {

using testsupport::FakeCamerasApplication;

// The fake application records each load as the slot and a flag, false for the smooth move after a
// single click and true for the switch at once after a double click. The card gets index 1, and
// its thumbnail is 144 by 81 pixels.
TEST(CameraCard, AClickLoadsTheSlotSmoothlyAndADoubleClickAtOnce) {
  testsupport::testApplication();
  FakeCamerasApplication app;
  CameraConfig* slot = app.addSlot(QStringLiteral("Hall"));
  ToviraCameraWidget card(slot, 1, &app);
  card.show();
  ToviraCameraThumbnail* thumbnail = card.thumbnail();
  EXPECT_EQ(thumbnail->size(), QSize(144, 81));
  EXPECT_TRUE(thumbnail->clickOnRelease);
  EXPECT_EQ(thumbnail->toolTip(), QStringLiteral("Double-click to switch to this camera"));

  QTest::mousePress(thumbnail, Qt::LeftButton);
  EXPECT_TRUE(app.loads.empty()) << "a thumbnail reports its click on the release";
  QTest::mouseRelease(thumbnail, Qt::LeftButton);
  // The assertion ends the test here on a wrong count, so the element access below can't read past
  // an empty vector.
  ASSERT_EQ(app.loads.size(), 1u);
  EXPECT_EQ(app.loads[0], std::make_pair(slot, false));

  // Clearing first makes sure that the last entry read below comes from the double click. It is
  // the last and not the first entry that counts, as a double click may report a plain click on
  // its way.
  app.loads.clear();
  QTest::mouseDClick(thumbnail, Qt::LeftButton);
  ASSERT_FALSE(app.loads.empty());
  EXPECT_EQ(app.loads.back(), std::make_pair(slot, true));
}

// Delete visibility in these cases follows one rule: a grouped slot shows the button, and an
// ungrouped one shows it when it is no scene camera and its card was made at an index above 0. So
// index 2 with no scene camera shows it, while the same place with scene camera 1 hides it.
TEST(CameraCard, UpdateCameraOverwritesTheSlotAndShowsTheDeleteButtonByTheIndexOfTheCardsMaking) {
  testsupport::testApplication();
  struct Case {
    const char* what;
    // A value of -1 means no group here, and likewise no scene camera in the field below.
    int groupIndex;
    int sceneCameraIndex;
    int madeAt;
    int indexLater;  // set after the card was made; -1 leaves it
    bool deleteVisible;
  };
  const Case cases[] = {
      {"grouped slot at index 0", 2, -1, 0, -1, true},
      {"grouped scene camera", 0, 3, 4, -1, true},
      {"free ungrouped slot at index 0", -1, -1, 0, -1, false},
      {"free ungrouped slot at index 2", -1, -1, 2, -1, true},
      {"ungrouped scene camera at index 2", -1, 1, 2, -1, false},
      {"made at index 0, moved to 4 later", -1, -1, 0, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCamerasApplication app;
    CameraConfig* slot = app.addSlot(QStringLiteral("Hall"));
    // Both indices are set before the card is built, because the constructor is where the card
    // decides on its delete button.
    slot->groupIndex = c.groupIndex;
    slot->sceneCameraIndex = c.sceneCameraIndex;
    ToviraCameraWidget card(slot, c.madeAt, &app);
    // Moving the card from 0 to 4 must leave the button hidden: setIndex does not repeat the
    // decision taken at construction.
    if (c.indexLater >= 0) card.setIndex(c.indexLater);
    // The button shares the card's action, so triggering the action below stands for a click on
    // the button.
    EXPECT_EQ(card.updateButton()->defaultAction(), card.updateAction());
    EXPECT_EQ(card.updateAction()->text(), QStringLiteral("Update camera"));
    ASSERT_TRUE(card.updateAction()->isEnabled());
    card.updateAction()->trigger();
    // Each case has its own application, so exactly one overwrite is expected and none is left
    // over from the row before.
    EXPECT_EQ(app.overwrites, std::vector<CameraConfig*>{slot});
    // isHidden tells whether the button itself was hidden. The card is never shown in this test,
    // so isVisible would be false in every row.
    EXPECT_EQ(!card.deleteButton()->isHidden(), c.deleteVisible);
  }
}

TEST(CameraCard, TheDeleteButtonsSecondClickReportsTheSlotWithItsGroup) {
  testsupport::testApplication();
  FakeCamerasApplication app;
  CameraConfig* slot = app.addSlot(QStringLiteral("Hall"));
  // The group differs from the card's index of 1, so the signal's second argument can't be mixed
  // up with the index.
  slot->groupIndex = 3;
  ToviraCameraWidget card(slot, 1, &app);
  card.show();
  // QSignalSpy can keep the pointer argument only if its type is known to Qt's meta-type system,
  // so the registration comes before the spy.
  qRegisterMetaType<CameraConfig*>();
  QSignalSpy deleted(&card, &ToviraCameraWidget::cameraDeleted);
  QTest::mouseClick(card.deleteButton(), Qt::LeftButton);
  EXPECT_EQ(deleted.count(), 0) << "the first click only arms the button";
  QTest::mouseClick(card.deleteButton(), Qt::LeftButton);
  ASSERT_EQ(deleted.count(), 1);
  EXPECT_EQ(deleted[0][0].value<CameraConfig*>(), slot);
  EXPECT_EQ(deleted[0][1].toInt(), 3);
}

// The prefix depends on the index and on the group: 0 gives "[Home]" when ungrouped but "[F0]"
// inside a group, 1 to 12 give the function key, and 13 gives the bare name. The tooltip depends
// on the scene camera index instead.
TEST(CameraCard, ARenameRefreshesTheLabelWithThePrefixOfTheCardsPlace) {
  testsupport::testApplication();
  struct Case {
    int index;
    int groupIndex;
    int sceneCameraIndex;
    const char* label;
    const char* toolTip;
  };
  const Case cases[] = {
      {1, -1, -1, "[F1] Terrace", "Double-click to rename"},
      {0, -1, -1, "[Home] Terrace", "Double-click to rename"},
      {0, 1, -1, "[F0] Terrace", "Double-click to rename"},
      {12, -1, 2, "[F12] Terrace", "Can't rename zvscene camera"},
      {13, -1, -1, "Terrace", "Double-click to rename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeCamerasApplication app;
    CameraConfig* slot = app.addSlot(QStringLiteral("Hall"));
    slot->groupIndex = c.groupIndex;
    slot->sceneCameraIndex = c.sceneCameraIndex;
    ToviraCameraWidget card(slot, c.index, &app);
    // The card is not told of the rename. Its label has to follow the change of the slot's object
    // name by itself.
    slot->setObjectName(QStringLiteral("Terrace"));
    EXPECT_EQ(card.nameLabel()->text(), QLatin1String(c.label));
    EXPECT_EQ(card.nameLabel()->toolTip(), QLatin1String(c.toolTip));
    EXPECT_EQ(card.index(), c.index);
  }
}

// A pick of 2 selects a state and -1 selects none. The slot starts at 5, so either value is a real
// change, and both must leave the slot pending for a new thumbnail.
TEST(CameraCard, APickedSceneStateSizesTheChooserStoresTheIndexAndTheSlotWaitsForAThumbnail) {
  testsupport::testApplication();
  for (int picked : {2, -1}) {
    SCOPED_TRACE(picked);
    FakeCamerasApplication app;
    CameraConfig* slot = app.addSlot(QStringLiteral("Hall"));
    slot->sceneStateIndex = 5;
    ToviraCameraWidget card(slot, 1, &app);
    ASSERT_TRUE(card.chooser());
    EXPECT_EQ(card.chooser()->parentWidget(), card.thumbnail());
    // Emitting the chooser's own signal stands for a user's pick, without opening the chooser or
    // needing scene states to list.
    emit card.chooser()->sceneStateChanged(picked);
    EXPECT_EQ(card.chooser()->size(), QSize(144, 24));
    // Equal minimum and maximum sizes mean that the size is fixed, so a layout can't stretch the
    // chooser beyond the thumbnail's width of 144.
    EXPECT_EQ(card.chooser()->minimumSize(), card.chooser()->maximumSize());
    EXPECT_EQ(slot->sceneStateIndex, picked);
    EXPECT_EQ(app.pending, slot);
  }
}

TEST(CameraCard, ASceneStateSetOnTheSlotGetsANewChooserThatShowsAndReportsIt) {
  testsupport::testApplication();
  FakeCamerasApplication app;
  CameraConfig* slot = app.addSlot(QStringLiteral("Hall"));
  ToviraCameraWidget card(slot, 1, &app);
  // A QPointer turns null when its object is destroyed, which lets the last check see that the
  // replaced chooser is really gone.
  QPointer<ToviraSceneStatesChooserWidget> old = card.chooser();
  emit slot->sceneStateUpdated(3);
  ASSERT_NE(card.chooser(), old.data());
  EXPECT_EQ(card.chooser()->parentWidget(), card.thumbnail());
  EXPECT_EQ(card.chooser()->size(), QSize(144, 24));
  EXPECT_EQ(slot->sceneStateIndex, 3);
  EXPECT_EQ(app.pending, slot);
  // deleteLater only posts an event, and no event loop runs here, so the deferred deletions are
  // delivered by hand before the old chooser is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(old);
}

// A request is served when more than 150 ms have passed on the panel's clock since the last served
// request or the last layout. Cards and groups share this one window.
TEST(CameraList, ScrollRequestsAreServedAtMostOnceIn150MsAndNotAfterANewLayout) {
  testsupport::testApplication();
  FakeCamerasApplication app;
  CameraConfig* slot = app.addSlot(QStringLiteral("Hall"));
  int64_t now = 10000;
  // The panel reads the time and scrolls through these two hooks, so the test can step the clock
  // without waiting and record the widgets instead of scrolling.
  app.panel().scrollClock = [&now] { return now; };
  std::vector<QWidget*> scrolled;
  app.panel().scrollTo = [&scrolled](QWidget* widget) { scrolled.push_back(widget); };
  ToviraCameraWidget card(slot, 1, &app);
  ToviraCameraGroup group(QStringLiteral("Upstairs"), nullptr, 0, -1, &app);
  // This card and this group are built by hand and not added to the panel, so their requests have
  // to be connected explicitly.
  connectScrollRequests(app.panel(), &card);
  connectScrollRequests(app.panel(), &group);

  struct Step {
    const char* what;
    int64_t at;
    bool layOut;        // the list lays out its groups before the request
    QWidget* from;      // the requester
    bool served;
  };
  // The first request is served at 10000. At 10100 and 10150 the distances are 100 and 150 ms, and
  // both are dropped since exactly 150 is not enough. At 10200 the group is served, although the
  // dropped request lies only 50 ms back: a dropped request does not restart the wait.
  const Step steps[] = {
      {"the first request", 10000, false, &card, true},
      {"100 ms after it", 10100, false, &card, false},
      {"150 ms after the served one", 10150, false, &group, false},
      {"200 ms after the served one", 10200, false, &group, true},
      {"a new layout, then 100 ms later", 10500, true, &card, false},
      {"151 ms after the layout", 10551, false, &card, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.layOut) {
      app.panel().rebuildLayout();
      now += 100;
    } else {
      now = s.at;
    }
    // The count before the request lets a dropped request be checked as strictly as a served one:
    // the list must not grow at all.
    const size_t before = scrolled.size();
    if (s.from == &card)
      emit card.requestScroll();
    else
      emit group.requestScroll();
    ASSERT_EQ(scrolled.size(), before + (s.served ? 1 : 0));
    if (s.served) {
      EXPECT_EQ(scrolled.back(), s.from);
    }
  }
}

TEST(CameraList, ANewGroupDropsARequestThatFollowsAtOnce) {
  testsupport::testApplication();
  FakeCamerasApplication app;
  int64_t now = 5000;
  // The clock is replaced before the group is created, so that the creation is stamped with the
  // test's time and not the real one.
  app.panel().scrollClock = [&now] { return now; };
  int scrolls = 0;
  app.panel().scrollTo = [&scrolls](QWidget*) { ++scrolls; };
  ToviraCameraGroup group(QStringLiteral("Upstairs"), nullptr, 0, -1, &app);
  connectScrollRequests(app.panel(), &group);
  app.panel().onCreateGroup(QStringLiteral("Upstairs"), -1, -1);
  // The creation was stamped at 5000. The request at 5150 is exactly 150 ms later and still
  // dropped, and one more millisecond, 5151, lets it through.
  now += 150;
  emit group.requestScroll();
  EXPECT_EQ(scrolls, 0);
  now += 1;
  emit group.requestScroll();
  EXPECT_EQ(scrolls, 1);
}

TEST(CameraList, TheScrollAreaShowsACardOrAGroupsHeaderWith50PixelsAround) {
  testsupport::testApplication();
  FakeCamerasApplication app;
  QScrollArea area;
  area.resize(300, 400);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  auto* spacerTop = new QWidget;
  // The spacers above and below are far taller than the 400 pixel area, so the group starts out of
  // view and there is room to scroll past it in both directions.
  spacerTop->setFixedHeight(1500);
  column->addWidget(spacerTop);
  // The group is on the heap because the content widget takes it over through the layout. The area
  // is declared after the application, so the group is destroyed before it.
  auto* group = new ToviraCameraGroup(QStringLiteral("Upstairs"), nullptr, 0, -1, &app);
  auto* tall = new QWidget;
  tall->setFixedHeight(900);  // more than the area shows
  group->layout()->addWidget(tall);
  column->addWidget(group);
  auto* spacerBottom = new QWidget;
  spacerBottom->setFixedHeight(1500);
  column->addWidget(spacerBottom);
  // The content is complete before it is handed over, since setWidget takes the size from the
  // layout that exists at that moment.
  area.setWidget(content);
  area.show();
  // Pending layout events must run first, or the positions mapped below would be those of widgets
  // not yet laid out.
  QApplication::processEvents();

  showInCameraList(area, group);
  const QRect header(group->header()->mapTo(area.viewport(), QPoint()), group->header()->size());
  // QRect's bottom is the last row inside, hence the extra 1. In a viewport 398 high, a header at
  // 320 with height 28 ends at row 347, and 398 - 347 - 1 leaves 50. Coming from above, the scroll
  // stops as soon as the header and its margin fit at the lower edge.
  EXPECT_EQ(area.viewport()->height() - header.bottom() - 1, 50);
  EXPECT_GT(area.verticalScrollBar()->value(), 0);

  // From the far end the group lies above the view, so the same call now stops with the margin at
  // the upper edge.
  area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
  showInCameraList(area, group);
  const QRect again(group->header()->mapTo(area.viewport(), QPoint()), group->header()->size());
  EXPECT_EQ(again.top(), 50);
}

TEST(CameraGroup, TheHeadersDeleteButtonReachesTheGroupAndTheGroupNamesItself) {
  testsupport::testApplication();
  FakeCamerasApplication app;
  ToviraCameraGroup group(QStringLiteral("Upstairs"), nullptr, 0, -1, &app);
  group.show();
  ToviraDeleteToolButton* button = group.header()->deleteButton();
  EXPECT_EQ(button->size(), QSize(24, 24));
  // Two spies tell the header's own report from the group's relay. The relay adds the group's
  // pointer, so a listener knows which group to delete.
  QSignalSpy fromHeader(group.header(), &ToviraCameraGroupControl::deleteGroup);
  QSignalSpy fromGroup(&group, &ToviraCameraGroup::deleteGroup);
  QTest::mouseClick(button, Qt::LeftButton);
  // The first click only arms the button, so two clicks make one report.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(fromHeader.count(), 1);
  ASSERT_EQ(fromGroup.count(), 1);
  EXPECT_EQ(fromGroup[0][0].value<ToviraCameraGroup*>(), &group);
}

}  // namespace
