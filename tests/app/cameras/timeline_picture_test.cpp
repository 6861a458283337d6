// Under an X server of its own (Xvfb), the timeline's picture program
// right-clicks a transition of the expanded editor, saves the screen with
// the item's menu open, chooses "Set Duration" and saves the screen with the
// duration pop-up open.
#include <gtest/gtest.h>

#include <QImage>

#include <sstream>
#include <string>

#include "app_cameras_editor_paths.h"
#include "app_cameras_test_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"

namespace {

// Something is drawn: the picture is not one colour.
bool varied(const QImage& image) {
  // Samples every fourth pixel each way against the top left corner, so a detail thinner than that
  // can be missed. The caller checks the size first, since a picture that failed to load has no
  // pixel to read.
  const QRgb corner = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 4)
    for (int x = 0; x < image.width(); x += 4)
      if (image.pixel(x, y) != corner) return true;
  return false;
}

TEST(TimelinePicture, ATransitionsMenuAndTheDurationPopupItOpensAreDrawnOnARealDisplay) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  // Declared after the folder, so the server is destroyed before the folder it was given.
  testsupport::XvfbServer server(xvfb, folder.path());
  ASSERT_FALSE(server.display().empty()) << server.log();
  const testsupport::XvfbRun run = testsupport::runOnXvfbServer(
      server, SOLVANE_TIMELINE_MENU_PICTURE_PROGRAM,
      {SOLVANE_TIMELINE_ITEM_MENU_PICTURE, SOLVANE_TIMELINE_MENU_PICTURE}, folder.path(), 60);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  // The whole output is compared: the entries in menu order, without separators, so adding,
  // renaming or moving one changes this text.
  EXPECT_EQ(
      run.out,
      "entries Transition|Linear|In/Out Quad|In Quad|Out Quad|Set Duration|Go To Start|Go To End|Delete|"
      "Delete ALL\nmenu saved 1 popup 1 saved 1\n");
  for (const char* path : {SOLVANE_TIMELINE_ITEM_MENU_PICTURE, SOLVANE_TIMELINE_MENU_PICTURE}) {
    SCOPED_TRACE(path);
    const QImage image(QString::fromUtf8(path));
    ASSERT_EQ(image.size(), QSize(640, 480));
    EXPECT_TRUE(varied(image));
  }
  EXPECT_NE(QImage(QStringLiteral(SOLVANE_TIMELINE_ITEM_MENU_PICTURE)),
            QImage(QStringLiteral(SOLVANE_TIMELINE_MENU_PICTURE)))
      << "the menu closed and the pop-up opened";
}

}  // namespace

namespace {

// The editor's picture program under Xvfb, its printed lines.
std::string runEditorPicture(const char* scale, const char* output) {
  // Problems come back as text, which then lacks the expected lines and is printed by the caller's
  // message. Callers test for Xvfb first; there is no skip here.
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  testsupport::TempFolder folder;
  // Wider than the other test's 640 pixels, since the window is 900 plus the side panel.
  testsupport::XvfbServer server(xvfb, folder.path(), {}, "1280x480x24");
  if (server.display().empty()) return "no display: " + server.log();
  testsupport::ChildProcess::Options options;
  options.args = {output};
  // The platform is set so that the program draws on this X server even if the test itself runs on
  // another Qt platform.
  options.set = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"QT_SCALE_FACTOR", scale}};
  options.stdoutPath = folder / "picture.out";
  options.stderrPath = folder / "picture.err";
  testsupport::ChildProcess picture(SOLVANE_TIMELINE_EDITOR_PICTURE_PROGRAM, options);
  if (!picture.started() || picture.wait(60) != 0)
    return "failed: " + testsupport::readWholeFile(options.stderrPath);
  return testsupport::readWholeFile(options.stdoutPath);
}

TEST(TimelineEditorPicture, TheCursorTakesThePalettesColoursAndTheTrimmedHeadIsHatched) {
  if (testsupport::programOnPath("Xvfb").empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  const std::string out = runEditorPicture("1", SOLVANE_TIMELINE_EDITOR_PICTURE);
  EXPECT_NE(out.find("hint 250\n"), std::string::npos) << out;
  EXPECT_NE(out.find("cursor 122 183 210\n"), std::string::npos) << out;
  EXPECT_NE(out.find("hover 83 164 198\n"), std::string::npos) << out;
  EXPECT_NE(out.find("untrimmed 0 0 0 0\n"), std::string::npos) << out;
  // Every trimmed head carries the pattern: a share of its pixels, not all.
  const size_t at = out.find("trimmed ");
  ASSERT_NE(at, std::string::npos) << out;
  // The untrimmed line contains the same word but is printed later, so find stops at the right
  // one. The 8 skips "trimmed " up to the first count.
  std::istringstream counts(out.substr(at + 8));
  for (int i = 0; i < 4; ++i) {
    // Stays 0 when a count is missing, which fails the lower bound.
    int n = 0;
    counts >> n;
    EXPECT_GT(n, 2) << "region " << i << ": " << out;
    // The program counts over x from 10 to 45, 36 pixels, so 36 would be a solid line.
    EXPECT_LT(n, 36) << "region " << i << ": " << out;
  }
  const QImage image(QStringLiteral(SOLVANE_TIMELINE_EDITOR_PICTURE));
  EXPECT_EQ(image.height(), 196);
  EXPECT_GT(image.width(), 900) << "the side panel beside the editor";
}

TEST(TimelineEditorPicture, AScaledScreenAsksForLessWidth) {
  if (testsupport::programOnPath("Xvfb").empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  const std::string out = runEditorPicture("1.5", SOLVANE_TIMELINE_EDITOR_PICTURE_SCALED);
  EXPECT_NE(out.find("hint 150\n"), std::string::npos) << out;
  // The program scales its grab back to the editor's logical size, so the handle is read at the
  // same point as unscaled.
  EXPECT_NE(out.find("cursor 122 183 210\n"), std::string::npos) << out;
}

}  // namespace
