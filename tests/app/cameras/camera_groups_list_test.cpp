// The camera panel's groups as the project file sees them: the records the
// writer gets, and how the reader's records create groups and move the
// cameras into them.
#include <gtest/gtest.h>

#include <vector>

#include "app/cameras/tovira_camera_group.h"
#include "app/cameras/tovira_camera_groups_list.h"
#include "app/panels/tovira_scene_states_chooser_widget.h"
#include "fake_cameras_application.h"
#include "support/qt_test_application.h"

namespace camera_groups_test {
namespace {

using testsupport::FakeCamerasApplication;

// Cameras "c0" to "c<n-1>" in the panel, ungrouped with the given saved
// group indices, as the reader leaves them before the groups.
void addCameras(FakeCamerasApplication& app, const std::vector<int>& groupIndices) {
  for (size_t i = 0; i < groupIndices.size(); ++i)
    app.addCard(QStringLiteral("c%1").arg(i), groupIndices[i]);
}

// "name:group" for each camera in global order.
QStringList layout(const FakeCamerasApplication& app) {
  QStringList out;
  for (const CameraConfig* c : app.cams) out << QStringLiteral("%1:%2").arg(c->objectName()).arg(c->groupIndex);
  return out;
}

QStringList groupNames(const ToviraCameraGroupsList& panel) {
  QStringList names;
  for (const CameraGroupInfo& info : panel.groupInfos()) names << info.name;
  return names;
}

// The parameters are ordered for short calls and not like the record, which holds visibility,
// scene state and first index before the group index and the count. The defaults give an expanded
// group without a scene state or a first index.
CameraGroupInfo record(const char* name, int groupIndex, int count, bool visible = true, int sceneState = -1,
                       int firstIndex = -1) {
  return {QString::fromLatin1(name), visible, sceneState, firstIndex, groupIndex, count};
}

TEST(CameraGroupsList, ReaderRecordsCreateGroupsAndPlaceTheSlots) {
  testsupport::testApplication();
  struct Case {
    const char* what;
    std::vector<int> groups;  // the slots' group indices before
    QVector<CameraGroupInfo> records;
    QStringList names;   // the groups after, in order
    QStringList layout;  // the slots after, in global order
  };
  // In the first row, A claims saved index 4 and becomes group 0 with c1 and c3, B claims 7 and
  // becomes group 1 with c2, and c0 stays ungrouped in front. A record's group index of -2 means
  // placing by position: the first record starts at 1, so A takes c1 and c2, B continues with c3
  // whatever its own 99 says, and c4 is left over.
  const Case cases[] = {
      {"groups take their positions; a camera goes to its record's group",
       {-1, 4, 7, 4},
       {record("A", 4, 2), record("B", 7, 1)},
       {"A", "B"},
       {"c0:-1", "c1:0", "c3:0", "c2:1"}},
      {"indices 0 and 2", {2, 0, -1}, {record("A", 0, 1), record("B", 2, 1)}, {"A", "B"}, {"c2:-1", "c1:0", "c0:1"}},
      {"an empty name is a name", {0, -1}, {record("", 0, 1)}, {""}, {"c1:-1", "c0:0"}},
      {"a slot naming no group is ungrouped", {3, 5}, {record("A", 3, 1)}, {"A"}, {"c1:-1", "c0:0"}},
      {"a record twice makes one group", {1, 1}, {record("A", 1, 2), record("B", 1, 2)}, {"A"}, {"c0:0", "c1:0"}},
      {"older files place by position from the first record's index",
       {-1, -1, -1, -1, -1},
       {record("A", -2, 2, true, -1, 1), record("B", -2, 1, true, -1, 99)},
       {"A", "B"},
       {"c0:-1", "c4:-1", "c1:0", "c2:0", "c3:1"}},
      {"a position past the slots moves nothing", {-1, -1}, {record("A", -2, 3, true, -1, 1)}, {"A"}, {"c0:-1", "c1:0"}},
      {"no records leave only orphans ungrouped", {-1, 9}, {}, {}, {"c0:-1", "c1:-1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCamerasApplication app;
    addCameras(app, c.groups);
    app.panel().restoreGroups(c.records);
    // This has to follow restoreGroups, since before it there is no group that a saved index could
    // name. Afterwards an index without a group, such as the 9 in the last row, becomes -1.
    app.panel().validateGroupIndices();
    EXPECT_EQ(groupNames(app.panel()), c.names);
    EXPECT_EQ(layout(app), c.layout);
    // Saved indices may have gaps, like 4 and 7, but afterwards a group's index equals its
    // position.
    for (int i = 0; i < app.panel().groups().size(); ++i) EXPECT_EQ(app.panel().groupInfos()[i].groupIndex, i);
  }
}

TEST(CameraGroupsList, AnExistingGroupIsKeptAndCollapsedRecordsCollapseTheirGroup) {
  testsupport::testApplication();
  FakeCamerasApplication app;
  ToviraCameraGroupsList& panel = app.panel();
  // Zero and Old take positions 0 and 1, so the record for index 1 meets a group that already
  // exists, while the one for index 2 has to create its group.
  panel.onCreateGroup(QStringLiteral("Zero"), -1, -1);
  panel.onCreateGroup(QStringLiteral("Old"), 3, -1);
  addCameras(app, {1, 2});
  panel.restoreGroups({record("New", 1, 1), record("Hidden", 2, 1, false, 5)});
  const QVector<CameraGroupInfo> infos = panel.groupInfos();
  ASSERT_EQ(infos.size(), 3);
  // Old keeps its name and its scene state 3. The record "New" contributes neither, yet its camera
  // c0 still joins the group.
  EXPECT_EQ(infos[1].name, "Old");
  EXPECT_EQ(infos[1].sceneStateIndex, 3);
  EXPECT_TRUE(infos[1].visible);
  EXPECT_EQ(infos[1].cameraCount, 1);
  EXPECT_EQ(infos[2].name, "Hidden");
  EXPECT_EQ(infos[2].sceneStateIndex, 5);
  EXPECT_FALSE(infos[2].visible);
  // The collapsed state must reach the card list widget as well as the record. isHidden works
  // although the panel is never shown.
  EXPECT_TRUE(panel.groups()[2]->cardList()->isHidden());
  EXPECT_EQ(layout(app), (QStringList{"c0:1", "c1:2"}));
}

// The slots 0, 1, 0 behind the ungrouped c0 give group 0 two cameras and group 1 one. The unnamed
// group is written like any other.
TEST(CameraGroupsList, WriterRecordsCountEachGroupsSlotsAndGoBackTheSameWay) {
  testsupport::testApplication();
  FakeCamerasApplication app;
  addCameras(app, {-1, 0, 1, 0});
  app.panel().restoreGroups({record("Two", 0, 2, true, 1), record("", 1, 1)});
  const QVector<CameraGroupInfo> out = app.panel().groupInfos();
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(out[0].name, "Two");
  EXPECT_EQ(out[0].groupIndex, 0);
  EXPECT_EQ(out[0].cameraCount, 2);
  // The writer leaves the first index at -1, because the group index already says where the
  // cameras belong.
  EXPECT_EQ(out[0].firstIndex, -1);
  EXPECT_EQ(out[0].sceneStateIndex, 1);
  EXPECT_EQ(out[1].name, "");
  EXPECT_EQ(out[1].cameraCount, 1);

  // A second application starts from the same saved indices and reads the first one's output.
  // Equal layouts show that writing and reading lose no placement.
  FakeCamerasApplication fresh;
  addCameras(fresh, {-1, 0, 1, 0});
  fresh.panel().restoreGroups(out);
  EXPECT_EQ(layout(fresh), layout(app));
  EXPECT_EQ(fresh.panel().groupInfos().size(), 2);
}

}  // namespace
}  // namespace camera_groups_test
