// The application's camera panel: the main window's "Camera lister", group
// deletion answered through the message layer, and the groups through the
// project file's writer and reader.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <vector>

#include "app/cameras/tovira_camera_group.h"
#include "app/shell/test_main_window.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/cameras/tovira_camera_widget.h"
#include "app/panels/tovira_scene_states_chooser_widget.h"
#include "app/project/camera_config.h"
#include "app/project/config_load_impl.h"
#include "app/project/config_save_impl.h"
#include "app/shell/project_sections.h"
#include "app/shell/started_app.h"
#include "app/shell/tovira_message.h"

namespace apptest {
namespace {

using projecttest::readerOf;

// Drives the camera panel of a started application the way its buttons, signals and project file
// would. Slots enter through onCamNew and are read back as "name:group" strings, so a single list
// comparison covers both the order and the grouping. Group deletion is triggered by emitting the
// group's signal; the answerer stores each question in `asked` and returns the button chosen
// beforehand, so answer() has to be called before the deletion. Groups must exist before slots
// name them by index, except when a file is loaded: there the cameras go in first and the groups
// are built around them.
class CameraPanelApp : public StartedAppTest {
 protected:
  // The installed answerer captures this fixture, so it is taken out before the base class tears
  // the application down. Left in place it would outlive `asked`.
  void TearDown() override {
    setMessageAnswerer(nullptr);
    StartedAppTest::TearDown();
  }
  ToviraCameraGroupsList& panel() { return app->cameraPanel(); }
  // A slot as the application adds one: into the group it names when that
  // group is there, else ungrouped with the index kept.
  CameraConfig* slot(const char* name, int groupIndex = -1) {
    // The application is passed as parent, so the tests never delete the slot themselves; -1 means
    // it is tied to no scene camera.
    auto* c = new CameraConfig(app.get(), -1);
    c->setObjectName(QString::fromLatin1(name));
    c->keys.resize(1);
    // The index has to be set before onCamNew, which reads it to place the slot.
    c->groupIndex = groupIndex;
    app->onCamNew(c);
    return c;
  }
  // "name:group" in the application's order.
  QStringList layout() const {
    QStringList out;
    for (const CameraConfig* c : app->cameraSlots())
      out << QStringLiteral("%1:%2").arg(c->objectName()).arg(c->groupIndex);
    return out;
  }
  // A, B, C ungrouped and G holding D and E.
  void fill() {
    // The group is created between C and D because D and E name it by index 0. The final assert
    // only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    slot("A");
    slot("B");
    slot("C");
    panel().onCreateGroup(QStringLiteral("G"), -1);
    slot("D", 0);
    slot("E", 0);
    ASSERT_EQ(layout(), (QStringList{"A:-1", "B:-1", "C:-1", "D:0", "E:0"}));
  }
  // Copies of the requests in the order they came. Tests clear it before the step they look at,
  // because it keeps growing across cases.
  std::vector<MessageRequest> asked;
  // The button is captured by value, so the same answer is given to every later message until
  // answer() is called again.
  void answer(QMessageBox::StandardButton button) {
    setMessageAnswerer([this, button](MessageRequest& r) {
      asked.push_back(r);
      return button;
    });
  }
};

TEST_F(CameraPanelApp, TheCameraListerHoldsThePanelAndItsButtonsMakeGroupsAndCameras) {
  ASSERT_NO_FATAL_FAILURE(start(640, 480));
  auto* lister = testWindow(app->mainWindow())->findChild<QGroupBox*>(QStringLiteral("cameraLister"));
  ASSERT_NE(lister, nullptr);
  EXPECT_EQ(lister->title(), QStringLiteral("Camera lister"));
  EXPECT_EQ(panel().parentWidget(), lister);
  auto* newGroup = lister->findChild<QPushButton*>(QStringLiteral("newCameraGroupButton"));
  auto* newCamera = lister->findChild<QPushButton*>(QStringLiteral("newCameraButton"));
  ASSERT_TRUE(newGroup && newCamera);
  EXPECT_EQ(newGroup->text(), QStringLiteral("Create a camera group"));
  EXPECT_EQ(newCamera->text(), QStringLiteral("Create a camera from current view and camera settings"));
  // Two clicks show the default names counting from zero: "Group 0", then "Group 1".
  newGroup->click();
  newGroup->click();
  const QVector<CameraGroupInfo> infos = panel().groupInfos();
  ASSERT_EQ(infos.size(), 2);
  EXPECT_EQ(infos[0].name, QStringLiteral("Group 0"));
  EXPECT_EQ(infos[1].name, QStringLiteral("Group 1"));
  // Positions count from zero, so the count before the click is the position of the new camera:
  // with n slots there, it lands at n. Both groups are empty, so nothing stands after it.
  const int before = int(app->cameraSlots().size());
  newCamera->click();
  ASSERT_EQ(int(app->cameraSlots().size()), before + 1);
  EXPECT_EQ(panel().cameraAt(before), app->cameraSlots().back());
  EXPECT_EQ(panel().currentCamera(), app->cameraSlots().back());
}

TEST_F(CameraPanelApp, DeletingAGroupAsksWhetherToKeepItsCameras) {
  struct Case {
    const char* what;
    QMessageBox::StandardButton answer;
    QStringList layout;
    int groups;
  };
  // Yes keeps D and E but turns their group 0 into -1. No removes both slots along with the group.
  // Cancel must leave the slots and the group exactly as fill() made them.
  const Case cases[] = {
      {"keep cameras", QMessageBox::Yes, {"A:-1", "B:-1", "C:-1", "D:-1", "E:-1"}, 0},
      {"delete cameras", QMessageBox::No, {"A:-1", "B:-1", "C:-1"}, 0},
      {"the box closed", QMessageBox::Cancel, {"A:-1", "B:-1", "C:-1", "D:0", "E:0"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new application, since the previous one changed the slots and fill()
    // asserts the exact list.
    make();
    ASSERT_NO_FATAL_FAILURE(fill());
    // A, B and C take positions 0 to 2, so 3 and 4 are D and E. QPointer turns null when the
    // object is destroyed, which is how the deletion is observed below.
    QPointer<CameraConfig> d = panel().cameraAt(3), e = panel().cameraAt(4);
    // The current camera is one from the group, so the No case also covers deleting the camera
    // that is selected.
    panel().setCurrentCamera(d);
    asked.clear();
    answer(c.answer);
    // The handlers run inside the emit, so the question has been asked and answered by the next
    // line.
    emit panel().groups()[0]->deleteGroup(panel().groups()[0]);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, QStringLiteral("Morva Solvane"));
    EXPECT_EQ(asked[0].text, QStringLiteral("You're about to delete a camera group.\nDo you want to keep the cameras "
                                            "out of the groups or delete them?"));
    // Only the first two texts are compared; that Cancel is offered is checked through the button
    // flags.
    EXPECT_EQ(asked[0].buttonTexts.mid(0, 2), (QStringList{"Keep cameras", "Delete cameras"}));
    EXPECT_TRUE(asked[0].buttons.testFlag(QMessageBox::Cancel));
    EXPECT_EQ(layout(), c.layout);
    EXPECT_EQ(panel().groups().size(), c.groups);
    // Deferred deletes wait for an event loop that is not running here. Without this flush D and E
    // would still exist in the No case and the null checks would fail.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(d.isNull(), c.answer == QMessageBox::No) << "deleted slots go through onCamDelete";
    EXPECT_EQ(e.isNull(), c.answer == QMessageBox::No);
    // Whatever the answer, each remaining card must carry its camera's present position.
    for (int i = 0; i < panel().cameraCount(); ++i) EXPECT_EQ(panel().cardFor(panel().cameraAt(i))->index(), i);
  }

  // One camera: the singular.
  make();
  // D is the group's only camera; the ungrouped A must not count towards the plural.
  slot("A");
  panel().onCreateGroup(QStringLiteral("G"), -1);
  slot("D", 0);
  asked.clear();
  answer(QMessageBox::Yes);
  emit panel().groups()[0]->deleteGroup(panel().groups()[0]);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].text, QStringLiteral("You're about to delete a camera group.\nDo you want to keep the camera out "
                                          "of the groups or delete it?"));
  EXPECT_EQ(asked[0].buttonTexts.mid(0, 2), (QStringList{"Keep camera", "Delete camera"}));

  // An empty group goes without a question.
  asked.clear();
  // The Yes above removed G, so this new group is number 0. The answerer is still installed, so a
  // question would show up in `asked`.
  panel().onCreateGroup();
  emit panel().groups()[0]->deleteGroup(panel().groups()[0]);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(panel().groups().isEmpty());
}

TEST_F(CameraPanelApp, AfterTheFirstOfTwoGroupsGoesTheOtherIsGroupZero) {
  make();
  ASSERT_NO_FATAL_FAILURE(fill());
  // H becomes group 1, behind G. Its cameras F and G2 are therefore added with index 1 and have to
  // end up with 0.
  panel().onCreateGroup(QStringLiteral("H"), -1);
  CameraConfig* f = slot("F", 1);
  CameraConfig* g = slot("G2", 1);
  answer(QMessageBox::No);
  emit panel().groups()[0]->deleteGroup(panel().groups()[0]);
  ASSERT_EQ(panel().groups().size(), 1);
  // The index is held by the group, its header, its card list and the group info. All four must
  // drop from 1 to 0 together, or later signals and saved records would name a group that is gone.
  EXPECT_EQ(panel().groups()[0]->index(), 0);
  EXPECT_EQ(panel().groups()[0]->header()->index, 0);
  EXPECT_EQ(panel().groups()[0]->cardList()->groupIndex(), 0);
  EXPECT_EQ(panel().groupInfos()[0].groupIndex, 0);
  EXPECT_EQ(layout(), (QStringList{"A:-1", "B:-1", "C:-1", "F:0", "G2:0"}));
  // Deleting D and E moves F from position 5 to 3, and the card's label has to follow.
  EXPECT_EQ(panel().cardFor(f)->nameLabel()->text(), QStringLiteral("[F3] F"));

  // Renaming it and deleting one of its cameras still work.
  ToviraCameraGroupControl* header = panel().groups()[0]->header();
  // The rename takes the steps of an edit in the header: start, change the text, finish.
  header->onGroupNameStartEdit();
  header->nameEdit()->setText(QStringLiteral("Hall"));
  header->onGroupNameEditingFinished();
  EXPECT_EQ(panel().groupInfos()[0].name, QStringLiteral("Hall"));
  // The group index is read from the slot at this moment, so it is the renumbered 0 and not the 1
  // it was added with.
  emit panel().cardFor(g)->cameraDeleted(g, g->groupIndex);
  EXPECT_EQ(layout(), (QStringList{"A:-1", "B:-1", "C:-1", "F:0"}));
  // A new camera for the group goes in by its index.
  slot("J", 0);
  EXPECT_EQ(layout(), (QStringList{"A:-1", "B:-1", "C:-1", "F:0", "J:0"}));
}

TEST_F(CameraPanelApp, GroupsGoThroughTheProjectFileAndComeBackTheSame) {
  make();
  slot("A");
  slot("B");
  struct Group {
    const char* name;
    int sceneState;
    bool collapsed;
    std::vector<const char*> cameras;
  };
  // The groups differ in scene state, visibility and camera count, so a mixed-up field shows.
  // "Empty" checks that a group without cameras survives the file.
  const Group groups[] = {{"Day", 2, false, {"D1", "D2"}}, {"Night", 0, true, {"N1"}}, {"Empty", -1, true, {}}};
  for (const Group& g : groups) {
    // The returned index is what the cameras below are added with, so the group has to be made
    // first.
    const int index = panel().onCreateGroup(QString::fromLatin1(g.name), g.sceneState);
    for (const char* name : g.cameras) slot(name, index);
    if (g.collapsed) panel().groups()[index]->header()->onToggleGroupVisibility();
  }
  slot("C");  // ungrouped, after the others
  // Taken as copies, because make() below replaces the application they came from. C was added
  // last yet stands before D1: ungrouped slots come ahead of grouped ones.
  const QVector<CameraGroupInfo> before = panel().groupInfos();
  const QStringList order = layout();
  ASSERT_EQ(order, (QStringList{"A:-1", "B:-1", "C:-1", "D1:0", "D2:0", "N1:1"}));

  ConfigSaveImpl writer(nullptr);
  writer.addCameras(app->cameraSlots());
  writer.addCameraGroups(before);
  const std::string path = folder / "groups.solvane";
  ZUtils::ErrorCode error;
  writer.saveToFile(error, path.c_str());
  ASSERT_TRUE(error.isEmpty());

  // The second application has none of these slots or groups, so whatever is compared below came
  // from the file.
  make();
  ConfigLoadImpl reader(nullptr);
  reader.loadFile(error, path.c_str());
  QVector<CameraConfig*> read;
  reader.loadCameras(read, *app->sceneProps());
  // Cameras go in before the groups. Their group is not there yet, so they stay ungrouped with the
  // index kept, and loadCameraGroups then uses that index to sort them in.
  for (CameraConfig* c : read) app->onCamNew(c, true);
  reader.loadCameraGroups(*app);
  const QVector<CameraGroupInfo> after = panel().groupInfos();
  ASSERT_EQ(after.size(), before.size());
  for (int i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].visible, before[i].visible);
    EXPECT_EQ(after[i].sceneStateIndex, before[i].sceneStateIndex);
    EXPECT_EQ(after[i].firstIndex, -1);
    EXPECT_EQ(after[i].groupIndex, i);
    EXPECT_EQ(after[i].cameraCount, before[i].cameraCount);
    // isHidden() reports the widget's own hidden state, whereas isVisible() would also depend on
    // its parents being shown.
    EXPECT_EQ(panel().groups()[i]->cardList()->isHidden(), !before[i].visible);
  }
  EXPECT_EQ(layout(), order);
}

TEST_F(CameraPanelApp, AFilesGroupIndicesOnlySayWhichCamerasGoTogether) {
  // The tail shared by the records. It has no closing brace, so each record adds its own.
  const std::string g = R"("camera_group_visible": true, "camera_group_ss_idx": -1)";
  struct Case {
    const char* what;
    std::string groups;
    std::vector<int> indices;  // of s0, s1, s2 as saved
    QStringList layout;
    QStringList names;
  };
  // Saved indices are matched to records, then replaced by the record's position. In the second
  // case the records hold 0 and 2, so B sits at position 1 and s0 and s2 go from 2 to 1. In
  // reverse order B comes first, so s1 goes from 1 to 0 and s0 from 0 to 1. In the older form A
  // takes the slot at 1, which is s1; B's 7 lies past the three slots and it gets s2.
  const Case cases[] = {
      {"cameras of a group the file lacks are ungrouped",
       R"([{"camera_group_name": "A", "camera_group_index": 0, "camera_group_count": 1, )" + g + "}]",
       {0, 4, -1},
       {"s1:-1", "s2:-1", "s0:0"},
       {"A"}},
      {"indices 0 and 2: each camera into its record's group",
       R"([{"camera_group_name": "A", "camera_group_index": 0, "camera_group_count": 1, )" + g +
           R"(}, {"camera_group_name": "B", "camera_group_index": 2, "camera_group_count": 2, )" + g + "}]",
       {2, 0, 2},
       {"s1:0", "s0:1", "s2:1"},
       {"A", "B"}},
      {"indices in reverse",
       R"([{"camera_group_name": "B", "camera_group_index": 1, "camera_group_count": 1, )" + g +
           R"(}, {"camera_group_name": "A", "camera_group_index": 0, "camera_group_count": 1, )" + g + "}]",
       {0, 1, -1},
       {"s2:-1", "s1:0", "s0:1"},
       {"B", "A"}},
      {"the older form places by firstIndex",
       R"([{"camera_group_name": "A", "camera_group_first_idx": 1, "camera_group_count": 1, )" + g +
           R"(}, {"camera_group_name": "B", "camera_group_first_idx": 7, "camera_group_count": 1, )" + g + "}]",
       {-1, -1, -1},
       {"s0:-1", "s1:0", "s2:1"},
       {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    // The slots must be there before the groups are loaded. The temporary byte array lives until
    // slot() returns, and slot() has copied the name by then.
    for (int i = 0; i < 3; ++i) slot(QStringLiteral("s%1").arg(i).toLatin1().constData(), c.indices[size_t(i)]);
    readerOf(folder, R"({"camera_groups": )" + c.groups + "}")->loadCameraGroups(*app);
    EXPECT_EQ(layout(), c.layout);
    QStringList names;
    for (const CameraGroupInfo& info : panel().groupInfos()) names << info.name;
    EXPECT_EQ(names, c.names);
    // Whatever numbers the file used, the panel's own indices run from 0 without gaps.
    for (int i = 0; i < panel().groupInfos().size(); ++i) EXPECT_EQ(panel().groupInfos()[i].groupIndex, i);
  }
}

}  // namespace
}  // namespace apptest
