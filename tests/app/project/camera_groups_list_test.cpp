// The camera groups: the records the writer gets and how the reader's
// records create groups and move the slots into them.
#include "app/project/camera_groups_list.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <vector>

#include "app/project/camera_config.h"
#include "support/qt_test_application.h"

namespace camera_groups_test {
namespace {

// Slots "c0" to "c<n-1>" with the given group indices, in that order.
struct Cams {
  // Slots hold pixmaps, which Qt allows only once a GUI application exists, so that comes first.
  // The owner object keeps the slots and the list merely points to them.
  explicit Cams(const std::vector<int>& groupIndices) {
    testsupport::testApplication();
    for (size_t i = 0; i < groupIndices.size(); ++i) {
      auto* c = new CameraConfig(&owner, -1);
      c->setObjectName(QStringLiteral("c%1").arg(i));
      c->groupIndex = groupIndices[i];
      list.append(c);
    }
  }
  // "name:group" for each slot in list order.
  QStringList layout() const {
    QStringList out;
    for (const CameraConfig* c : list) out << QStringLiteral("%1:%2").arg(c->objectName()).arg(c->groupIndex);
    return out;
  }

  QObject owner;
  QVector<CameraConfig*> list;
};

// The defaults describe a record that places by group index. A groupIndex of -2 marks an older
// record, placed by firstIndex and count.
CameraGroupRecord record(const char* name, int groupIndex, int count, bool visible = true,
                         int sceneState = -1, int firstIndex = -1) {
  return {QString::fromLatin1(name), visible, sceneState, firstIndex, groupIndex, count};
}

TEST(CameraGroupsList, ReaderRecordsCreateGroupsAndPlaceTheSlots) {
  struct Case {
    const char* what;
    std::vector<int> groups;  // the slots' group indices before
    QVector<CameraGroupRecord> records;
    QStringList names;   // the groups after, in order
    QStringList layout;  // the slots after, in display order
  };
  // Ungrouped slots come first, then each group's slots in record order, keeping their own order
  // within a group. In the older form only the first record's position counts: from 1, A takes c1
  // and c2, B goes on with c3 in spite of its 99, and the groups are numbered 0 and 1.
  const Case cases[] = {
      {"by group index",
       {-1, 4, 7, 4},
       {record("A", 4, 2), record("B", 7, 1)},
       {"A", "B"},
       {"c0:-1", "c1:4", "c3:4", "c2:7"}},
      {"an empty name is a name", {0, -1}, {record("", 0, 1)}, {""}, {"c1:-1", "c0:0"}},
      {"a slot naming no group is ungrouped", {3, 5}, {record("A", 3, 1)}, {"A"}, {"c1:-1", "c0:3"}},
      {"older files place by position from the first record's index",
       {-1, -1, -1, -1, -1},
       {record("A", -2, 2, true, -1, 1), record("B", -2, 1, true, -1, 99)},
       {"A", "B"},
       {"c0:-1", "c4:-1", "c1:0", "c2:0", "c3:1"}},
      {"a position past the slots moves nothing",
       {-1, -1},
       {record("A", -2, 3, true, -1, 1)},
       {"A"},
       {"c0:-1", "c1:0"}},
      {"no records change nothing", {-1, 9}, {}, {}, {"c0:-1", "c1:9"}},
  };
  for (const Case& c : cases) {
    Cams cams(c.groups);
    // The groups work on the list inside cams and reorder it in place, which is why the result is
    // read back through cams.layout().
    ToviraCameraGroupsList groups(cams.list);
    groups.applyRecords(c.records);
    QStringList names;
    for (const ToviraCameraGroupsList::Group& g : groups.groups()) names << g.name;
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(cams.layout(), c.layout) << c.what;
  }
}

// Groups are matched by index and not by name. The record for index 1 finds "Old" and changes
// neither its name nor its scene state, while index 2 has no group yet and gets one from the
// record.
TEST(CameraGroupsList, AnExistingGroupIsKeptAndHiddenCardsFollowTheRecord) {
  Cams cams({1, 2});
  ToviraCameraGroupsList groups(cams.list);
  groups.addGroup(QStringLiteral("Old"), 3, 1);
  groups.applyRecords({record("New", 1, 1), record("Hidden", 2, 1, false, 5)});
  ASSERT_EQ(groups.groups().size(), 2);
  EXPECT_EQ(groups.groups()[0].name, "Old");
  EXPECT_EQ(groups.groups()[0].sceneStateIndex, 3);
  EXPECT_TRUE(groups.groups()[0].camerasVisible);
  EXPECT_EQ(groups.groups()[1].name, "Hidden");
  EXPECT_EQ(groups.groups()[1].sceneStateIndex, 5);
  EXPECT_FALSE(groups.groups()[1].camerasVisible);
}

// Both lists must end up as c0, c1, c3, c2: the ungrouped slot, the two of group 2, then the one
// of group 0. Groups keep the order they were added in, not the order of their indices.
TEST(CameraGroupsList, WriterRecordsCountEachGroupsSlotsAndGoBackTheSameWay) {
  Cams cams({-1, 2, 0, 2});
  ToviraCameraGroupsList groups(cams.list);
  groups.addGroup(QStringLiteral("Two"), 1, 2);
  groups.addGroup(QString(), -1, 0);
  // Brings the slots into display order, so that the layout compared at the end is the one the
  // reader builds.
  groups.collectCameras();
  const QVector<CameraGroupRecord> out = groups.records();
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(out[0].name, "Two");
  EXPECT_EQ(out[0].groupIndex, 2);
  EXPECT_EQ(out[0].count, 2);
  // The writer leaves the position at -1, so its records are read back by group index and not as
  // the older kind.
  EXPECT_EQ(out[0].firstIndex, -1);
  EXPECT_EQ(out[0].sceneStateIndex, 1);
  EXPECT_EQ(out[1].name, "");
  EXPECT_EQ(out[1].count, 1);

  Cams fresh({-1, 2, 0, 2});
  ToviraCameraGroupsList read(fresh.list);
  read.applyRecords(out);
  EXPECT_EQ(fresh.layout(), cams.layout());
  EXPECT_EQ(read.records().size(), 2);
}

}  // namespace
}  // namespace camera_groups_test
