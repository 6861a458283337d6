// Pictures of the statistics, video capture and render devices dialogs on a
// display of their own (Xvfb), in the application's palette and style
// sheet, to be looked at; the parent checks the orange warning lines and
// that each picture is a drawn dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <cstdlib>
#include <string>

#include "app/dialogs/tovira_devices_dialog.h"
#include "app/dialogs/tovira_scene_stats_dialog.h"
#include "app/dialogs/tovira_video_start_dialog.h"
#include "app/props/app_props.h"
#include "app_dialogs_test_paths.h"
#include "support/child_process.h"
#include "support/qt_settle.h"
#include "support/qt_test_application.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/tovira_palette.h"

namespace {

// Draws three dialogs in one test and inspects the saved images in another. The parent test starts
// an Xvfb server and runs the child test by name against it, with an environment variable that
// lets the child draw instead of skip. The child fills each dialog with fixed data and saves a PNG
// through picture(), whose folder is set at compile time. The parent reads the same paths back, so
// it has to wait for the child to pass before it loads anything.
QString picture(const char* name) { return QStringLiteral(SOLVANE_DIALOG_PICTURES "/") + QLatin1String(name); }

TEST(StatsCaptureDevicesPicture, TheThreeDialogsAreDrawnOnARealDisplay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path(), {}, "800x700x24");
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::SelfTestRun run = testsupport::runSelfTestOnXvfbServer(
      server, "StatsCaptureDevicesPictureChild.Draw", {{"SOLVANE_DIALOG_PICTURE", "1"}}, folder.path(), 120);
  ASSERT_TRUE(run.started);
  ASSERT_TRUE(run.passed()) << run.out << run.err;
  // A default QSize is invalid, and an entry holding one is not compared by size, because sizes
  // can follow fonts and layout.
  const struct {
    const char* file;
    QSize size;
  } shots[] = {{"scene_stats_dialog.png", {}},
               {"video_start_dialog.png", {}},
               {"devices_dialog.png", {}}};
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.file);
    const QImage image(picture(shot.file));
    ASSERT_FALSE(image.isNull());
    if (shot.size.isValid()) EXPECT_EQ(image.size(), shot.size);
    // The dark palette's background covers most of it.
    int dark = 0;
    // A pixel counts as dark when its grey value is below 80. A picture of 400 by 200 has 80000
    // pixels and needs more than 40000 dark ones, so a blank white image fails.
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 80;
    EXPECT_GT(dark, image.width() * image.height() / 2);
  }
  // The warning lines are drawn in the orange they are styled with.
  const QImage stats(picture("scene_stats_dialog.png"));
  // The comparison is exact, so smoothed glyph edges blended with the background do not count. The
  // threshold therefore asks for just over 50 pure orange pixels.
  int orange = 0;
  for (int y = 0; y < stats.height(); ++y)
    for (int x = 0; x < stats.width(); ++x) orange += stats.pixelColor(x, y) == QColor(243, 113, 43);
  EXPECT_GT(orange, 50);
}

TEST(StatsCaptureDevicesPictureChild, Draw) {
  // In an ordinary run of the whole test program the variable is unset and this test skips itself.
  // The parent sets it to "1".
  if (!std::getenv("SOLVANE_DIALOG_PICTURE")) GTEST_SKIP() << "run by StatsCaptureDevicesPicture";
  QApplication& app = testsupport::testApplication();
  // Palette and style sheet are set before the first dialog exists, so each one is built and
  // measured in the final look.
  app.setPalette(toviraPalette());
  QFile sheet(QStringLiteral(":/res/tovira_style.qss"));
  ASSERT_TRUE(sheet.open(QIODevice::ReadOnly | QIODevice::Text));
  app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  // A failed ASSERT leaves only this lambda: the picture is not saved, the next dialogs are still
  // tried, and the recorded failure makes the child fail.
  const auto shoot = [](QWidget& w, const char* file) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 30000));
    testsupport::settleEvents();
    EXPECT_TRUE(w.grab().save(picture(file)));
    w.hide();
  };

  ToviraSceneStatsDialog stats(nullptr);
  zvdx::GeometryStats s;
  s.uniqueMeshes = 1250;
  s.instancedMeshes = 48210;
  s.uniqueTriangles = 12345678;
  s.instancedTriangles = 987654321;
  // The invalid counts are non-zero so that the dialog has something to warn about; the parent
  // looks for those orange lines.
  s.invalidMeshes = 2;
  s.invalidTriangles = 24;
  s.uniqueHairSystems = 3;
  s.instancedHairSystems = 3;
  s.uniqueStrands = 120000;
  s.instancedStrands = 120000;
  s.uniqueSegments = 960000;
  s.instancedSegments = 960000;
  s.invalidHairSystems = 1;
  s.invalidSegments = 320000;
  stats.updateStats(s);
  stats.loadTimeLabel->setText(QStringLiteral("Total load time: 2.41 s.\n1.20 s. - Scene parse\n0.85 s. - Nodes load"));
  stats.offlineTimeLabel->setText(QStringLiteral("Last snapshot: 14.2 s."));
  shoot(stats, "scene_stats_dialog.png");

  AppProps props(nullptr);
  props.setCaptureVideoFramerate(60);
  props.setCaptureAudio(true);
  ToviraVideoStartDialog video(&props, nullptr);
  video.prepare(true, 1920, 1080, QStringLiteral("Ctrl+F9"));
  // The height is asked for after prepare(), once the contents that determine it are set.
  video.resize(360, video.sizeHint().height());
  shoot(video, "video_start_dialog.png");

  ToviraDevicesDialog devices(nullptr, nullptr);
  QVector<GpuDeviceEntry> table(4);
  const char* names[] = {"Solvane CPU Device", "Second CPU Device", "Linked CPU Device", "Old CPU Device"};
  const uint32_t nodes[] = {1, 1, 4, 1};
  const float memory[] = {8, 8, 48, 2};
  for (int i = 0; i < 4; ++i) {
    table[i].name = ZUtils::CharString(names[i]);
    table[i].nodeCount = nodes[i];
    table[i].memory = memory[i];
    table[i].compatible = i != 3;
  }
  table[0].chosen = true;
  table[1].inUse = true;
  devices.setDevices(table);
  // Checked after setDevices(), which fills the list. The entry has four nodes but uses at most
  // two, which is the whole limit, so the chosen first device loses its check.
  devices.deviceList->item(2)->setCheckState(Qt::Checked);  // the linked one pushes the first out
  shoot(devices, "devices_dialog.png");
}

}  // namespace
