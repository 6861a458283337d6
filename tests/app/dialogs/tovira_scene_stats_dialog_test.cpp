// The statistics window's text from the geometry record, over a table of
// records shown one after the other on one window: grouped digits, the
// orange warning lines and their plurals, and hiding them again.
#include "app/dialogs/tovira_scene_stats_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <string>

#include "support/qt_test_application.h"

namespace {

std::string text(const QLabel* label) { return label->text().toStdString(); }

TEST(ToviraSceneStatsDialog, RecordsBecomeGroupedCountsAndOrangeWarningLines) {
  testsupport::testApplication();
  ToviraSceneStatsDialog dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Scene stats"));
  for (QLabel* warning : {dialog.invalidMeshLabel, dialog.invalidHairLabel})
    EXPECT_TRUE(warning->styleSheet().contains(QStringLiteral("#f3712b"))) << warning->styleSheet().toStdString();

  // An all-zero record before any other changes nothing.
  dialog.updateStats(zvdx::GeometryStats());
  EXPECT_EQ(text(dialog.triangleLabel), "");
  EXPECT_FALSE(dialog.invalidMeshLabel->isHidden());

  struct Case {
    const char* what;
    zvdx::GeometryStats stats;
    std::string triangles;
    const char* invalidMesh;  // null: hidden
    std::string hair;
    const char* invalidHair;
  };
  zvdx::GeometryStats big;
  big.uniqueMeshes = 999;
  big.instancedMeshes = 1000;
  big.uniqueTriangles = 1234567;
  big.instancedTriangles = 0;
  big.uniqueHairSystems = 1;
  big.instancedHairSystems = 1000;
  big.uniqueStrands = 1234567;
  big.instancedStrands = 999;
  big.uniqueSegments = 12;
  big.instancedSegments = 1000000;
  zvdx::GeometryStats one = big;
  one.invalidMeshes = 1;
  one.invalidTriangles = 12;
  one.invalidHairSystems = 1;
  one.invalidSegments = 1000;
  zvdx::GeometryStats two = one;
  two.invalidMeshes = 2;
  two.invalidTriangles = 24;
  two.invalidHairSystems = 2;
  two.invalidSegments = 2000;
  const std::string bigTriangles =
      "Unique meshes: 999\nInstanced meshes: 1,000\nUnique triangles: 1,234,567\nInstanced triangles: 0";
  const std::string bigHair =
      "Unique hair systems: 1\nInstanced hair systems: 1,000\nUnique strands: 1,234,567\nInstanced strands: "
      "999\nUnique segments: 12\nInstanced segments: 1,000,000";
  const Case cases[] = {
      {"grouped digits, nothing invalid", big, bigTriangles, nullptr, bigHair, nullptr},
      {"one of each invalid", one, bigTriangles, "1 mesh (12 triangles) without a valid BLAS.", bigHair,
       "1 hair system (1,000 segments) without a valid BLAS."},
      {"two of each invalid", two, bigTriangles, "2 meshes (24 triangles) without a valid BLAS.", bigHair,
       "2 hair systems (2,000 segments) without a valid BLAS."},
      {"back to none invalid", big, bigTriangles, nullptr, bigHair, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialog.updateStats(c.stats);
    EXPECT_EQ(dialog.shownStats, c.stats);
    EXPECT_EQ(text(dialog.triangleLabel), c.triangles);
    EXPECT_EQ(text(dialog.hairLabel), c.hair);
    EXPECT_EQ(dialog.invalidMeshLabel->isHidden(), c.invalidMesh == nullptr);
    if (c.invalidMesh) EXPECT_EQ(text(dialog.invalidMeshLabel), c.invalidMesh);
    EXPECT_EQ(dialog.invalidHairLabel->isHidden(), c.invalidHair == nullptr);
    if (c.invalidHair) EXPECT_EQ(text(dialog.invalidHairLabel), c.invalidHair);
  }

  // The same record again touches no label: it is fed every frame.
  for (QLabel* label : {dialog.triangleLabel, dialog.hairLabel, dialog.invalidMeshLabel, dialog.invalidHairLabel})
    label->setText(QStringLiteral("set by the test"));
  dialog.updateStats(big);
  for (QLabel* label : {dialog.triangleLabel, dialog.hairLabel, dialog.invalidMeshLabel, dialog.invalidHairLabel})
    EXPECT_EQ(text(label), "set by the test");
  // A count the dialog does not show still counts as a change.
  zvdx::GeometryStats vertices = big;
  vertices.uniqueVertices = 8;
  dialog.updateStats(vertices);
  EXPECT_EQ(text(dialog.triangleLabel), bigTriangles);
  // The time labels are the application's and the main window's.
  EXPECT_EQ(text(dialog.loadTimeLabel), "");
  EXPECT_EQ(text(dialog.offlineTimeLabel), "");
}

}  // namespace
