// A picture of a panel of the tests' class on a real display (Xvfb): its
// settings page beside its object lists, both lists filled, one row from the
// scene file. The picture is saved in the build folder to be looked at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QtTest>

#include <cstdlib>
#include <string>

#include "app_panels_objects_test_paths.h"
#include "object_panel_fixture.h"
#include "support/child_process.h"
#include "support/dark_picture_palette.h"
#include "support/picture_tones.h"
#include "support/qt_settle.h"
#include "support/xvfb_server.h"

namespace paneltest {
namespace {

TEST(ObjectPanelPicture, APanelWithBothListsFilledIsDrawnOnARealDisplay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path());
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "ObjectPanelPictureChild.Draw", {{"SOLVANE_PANEL_PICTURE", "1"}}, folder.path(), 120);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  const QImage image(QStringLiteral(SOLVANE_OBJECT_PANEL_PICTURE));
  ASSERT_EQ(image.size(), QSize(640, 480));
  // The dark surfaces and the lighter texts on them are both there.
  const testsupport::PictureTones tones = testsupport::pictureTones(image);
  EXPECT_GT(tones.dark, image.width() * image.height() / 8) << "over half the samples";
  EXPECT_GT(tones.light, 200);
}

using ObjectPanelPictureChild = ObjectPanelFixture;

TEST_F(ObjectPanelPictureChild, Draw) {
  if (!std::getenv("SOLVANE_PANEL_PICTURE")) GTEST_SKIP() << "run by ObjectPanelPicture";
  qApp->setPalette(testsupport::darkPicturePalette());
  owner->block.density->setFloat(6.5f);
  owner->block.mode->setInt(1);
  owner->block.placed->setInt(1250);
  scene.graph.connect(source(crate), slot(kTargetsSlot), 1);
  scene.graph.connect(source(sphere), slot(kTargetsSlot), 0);
  scene.graph.connect(source(floor), slot(kTargetsSlot), 0);
  scene.graph.connect(source(nameless), slot(kTargetsSlot), 0);
  scene.graph.connect(source(sphere), slot(kLookAtSlot), 0);

  // The same panel twice, one on each tab.
  host->setWindowFlags(Qt::FramelessWindowHint);
  host->setAutoFillBackground(true);
  auto* row = new QHBoxLayout(host.get());
  ListTestPanel* pages[2] = {new ListTestPanel(host.get(), app.get(), owner.get(), &scene),
                             new ListTestPanel(host.get(), app.get(), owner.get(), &scene)};
  pages[1]->tabs->setCurrentIndex(1);
  for (ListTestPanel* p : pages) row->addWidget(p);
  host->setGeometry(0, 0, 640, 480);
  host->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), 30000));
  testsupport::settleEvents();
  settle();
  ASSERT_EQ(rows(*pages[1]->targets), (QStringList{"Crate (read-only)", "Sphere", "Floor"}));
  ASSERT_EQ(rows(*pages[1]->lookAt), QStringList{"Sphere"});
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
  ASSERT_FALSE(screen.isNull());
  EXPECT_TRUE(screen.save(QStringLiteral(SOLVANE_OBJECT_PANEL_PICTURE)));
}

}  // namespace
}  // namespace paneltest
