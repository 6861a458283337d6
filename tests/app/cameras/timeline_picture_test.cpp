// Under an X server of its own (Xvfb), the timeline's picture program shows
// a transition clip's menu beside its duration dialog and saves the screen.
#include <gtest/gtest.h>

#include <QImage>

#include <string>

#include "app_cameras_test_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

TEST(TimelinePicture, TheMenuAndTheDurationDialogAreDrawnOnARealDisplay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path());
  ASSERT_FALSE(server.display().empty()) << server.log();
  testsupport::ChildProcess::Options options;
  options.args = {SOLVANE_TIMELINE_MENU_PICTURE};
  options.set = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}};
  options.stdoutPath = folder / "picture.out";
  options.stderrPath = folder / "picture.err";
  testsupport::ChildProcess picture(SOLVANE_TIMELINE_MENU_PICTURE_PROGRAM, options);
  ASSERT_TRUE(picture.started());
  ASSERT_EQ(picture.wait(60), 0) << testsupport::readWholeFile(options.stderrPath);
  EXPECT_EQ(testsupport::readWholeFile(options.stdoutPath), "menu 1 dialog 1 saved 1\n");
  const QImage image(QStringLiteral(SOLVANE_TIMELINE_MENU_PICTURE));
  ASSERT_EQ(image.size(), QSize(640, 480));
  // Something is drawn: the picture is not one colour.
  const QRgb corner = image.pixel(0, 0);
  bool varied = false;
  for (int y = 0; y < image.height() && !varied; y += 4)
    for (int x = 0; x < image.width() && !varied; x += 4) varied = image.pixel(x, y) != corner;
  EXPECT_TRUE(varied);
}

}  // namespace
