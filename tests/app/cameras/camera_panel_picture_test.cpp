// Under an X server of its own (Xvfb), the camera panel's picture program
// draws the panel with its groups and a drop line and saves it.
#include <gtest/gtest.h>

#include <QImage>

#include <string>

#include "app_cameras_test_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

TEST(CameraPanelPicture, GroupsARecordedPathAndADropLineAreDrawnOnARealDisplay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path());
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::XvfbRun run =
      testsupport::runOnXvfbServer(server, SOLVANE_CAMERA_PANEL_PICTURE_PROGRAM, {SOLVANE_CAMERA_PANEL_PICTURE}, folder.path(), 60);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "indicator 1 collapsed 1 saved 1\n");
  const QImage image(QStringLiteral(SOLVANE_CAMERA_PANEL_PICTURE));
  ASSERT_EQ(image.size(), QSize(230, 760));
  // The recorded path's red frame is drawn somewhere.
  bool red = false;
  for (int y = 0; y < image.height() && !red; ++y)
    for (int x = 0; x < image.width() && !red; ++x) {
      const QRgb p = image.pixel(x, y);
      red = qRed(p) > 200 && qGreen(p) < 40 && qBlue(p) < 40;
    }
  EXPECT_TRUE(red);
}

}  // namespace
