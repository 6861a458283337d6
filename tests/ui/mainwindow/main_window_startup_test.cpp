// The program's start-up as a user gets it: the program (with a probe that
// reports on its window once started, then closes it) on an X server of its
// own with a window manager, started through the console wrapper so that no
// box waits for an answer.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "main_window_fixture.h"
#include "support/child_process.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "test_data_dir.h"
#include "ui_mainwindow_test_paths.h"

namespace {

using apptest::displayToolsPresent;
using apptest::ManagedDisplay;
using testsupport::ChildProcess;

const std::string kRoom = std::string(SOLVANE_TEST_DATA_DIR) + "/../../data/samples/room/room.zvscene";

std::map<std::string, std::string> fieldsOf(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

struct ProbeRun {
  int code = -1;
  std::map<std::string, std::string> fields;
  std::string out, err;
};

// The program with `args` on `display`, its data in `folder`.
ProbeRun runProbe(const std::string& display, const std::string& folder, const std::vector<std::string>& args,
                  const std::string& picture = {}) {
  ChildProcess::Options options;
  options.args = args;
  options.set = {{"DISPLAY", display},
                 {"QT_QPA_PLATFORM", "xcb"},
                 {"XDG_DATA_HOME", folder},
                 {"SOLVANE_WINDOW_PROBE_REPORT", folder + "/report.txt"}};
  if (!picture.empty()) options.set["SOLVANE_WINDOW_PROBE_PICTURE"] = picture;
  options.stdoutPath = folder + "/probe.out";
  options.stderrPath = folder + "/probe.err";
  ProbeRun run;
  ChildProcess probe(SOLVANE_WINDOW_PROBE_DIR "/solvane_console", options);
  if (!probe.started()) return run;
  run.code = probe.wait(240);
  run.fields = fieldsOf(testsupport::readWholeFile(folder + "/report.txt"));
  run.out = testsupport::readWholeFile(options.stdoutPath);
  run.err = testsupport::readWholeFile(options.stderrPath);
  return run;
}

// One case a test, so that the three programs start side by side.
struct StartupSizeCase {
  const char* name;
  const char* screen;
  const char* storedSize;  // the preferences file's [WindowState] Size, or null
  const char* size;
};

void PrintTo(const StartupSizeCase& c, std::ostream* out) { *out << c.screen; }

class MainWindowStartupSize : public testing::TestWithParam<StartupSizeCase> {};

TEST_P(MainWindowStartupSize, TheSizeFollowsTheScreenWidthAndTheStoredSizeWins) {
  if (!displayToolsPresent()) GTEST_SKIP() << "needs Xvfb (xvfb), openbox (openbox) and xprop (x11-utils)";
  const StartupSizeCase& c = GetParam();
  testsupport::TempFolder folder;
  if (c.storedSize) {
    std::filesystem::create_directories(folder / "Morva Group/Solvane");
    std::ofstream(folder / "Morva Group/Solvane/solvane.ini")
        << "[WindowState]\nSize=" << c.storedSize << "\n";
  }
  ManagedDisplay display(folder.path(), c.screen);
  ASSERT_TRUE(display.ready()) << display.log();
  const ProbeRun run = runProbe(display.display(), folder.path(), {kRoom});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_EQ(run.fields.at("deadlineReached"), "0") << "the window never showed the render";
  EXPECT_EQ(run.fields.at("screen") + "x24", c.screen);
  EXPECT_EQ(run.fields.at("size"), c.size);
  EXPECT_EQ(run.fields.at("fullscreen"), "0");
  EXPECT_EQ(run.fields.at("title"), "Morva Solvane - room.zvscene") << "the scene file is named";
  EXPECT_EQ(run.fields.at("palette"), "1") << "the application palette is the program's own";
  // Both panels pinned beside the viewport, every row shown.
  for (const char* shown : {"menuBarRow", "toolRow", "leftTabs", "rightTabs", "leftPanel", "rightPanel",
                            "leftPinned", "rightPinned", "animationBar", "statusStrip", "viewport"})
    EXPECT_EQ(run.fields.at(shown), "1") << shown;
}

INSTANTIATE_TEST_SUITE_P(Screens, MainWindowStartupSize,
                         testing::Values(StartupSizeCase{"Narrow", "1900x1000x24", nullptr, "1240x680"},
                                         StartupSizeCase{"Wide", "1901x1000x24", nullptr, "1880x1000"},
                                         StartupSizeCase{"WideStored", "1901x1000x24", "@Size(900 600)",
                                                         "900x600"}),
                         [](const testing::TestParamInfo<StartupSizeCase>& info) { return info.param.name; });

TEST(MainWindowStartup, HeadlessShowsTheViewportAloneFullScreen) {
  if (!displayToolsPresent()) GTEST_SKIP() << "needs Xvfb (xvfb), openbox (openbox) and xprop (x11-utils)";
  testsupport::TempFolder folder;
  // Both sides a whole number of millimetres at 96 dots per inch.
  ManagedDisplay display(folder.path(), "1440x960x24");
  ASSERT_TRUE(display.ready()) << display.log();
  const ProbeRun run = runProbe(display.display(), folder.path(), {"-headless", kRoom});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_EQ(run.fields.at("deadlineReached"), "0") << "the window never showed the render";
  EXPECT_EQ(run.fields.at("fullscreen"), "1");
  EXPECT_EQ(run.fields.at("screen"), "1440x960");
  EXPECT_EQ(run.fields.at("size"), run.fields.at("screen"));
  EXPECT_EQ(run.fields.at("viewportArea"), run.fields.at("screen")) << "the viewport fills the screen";
  EXPECT_EQ(run.fields.at("viewport"), "1");
  for (const char* hidden : {"menuBarRow", "toolRow", "leftTabs", "rightTabs", "leftPanel", "rightPanel",
                             "leftPinned", "rightPinned", "animationBar", "statusStrip"})
    EXPECT_EQ(run.fields.at(hidden), "0") << hidden;
  EXPECT_EQ(run.fields.at("title"), "Morva Solvane - room.zvscene") << "the scene file is named";
}

// The picture the closing note describes: the window after start-up with
// the room rendered and both panels pinned.
TEST(MainWindowStartup, PictureOfTheWindowWithBothPanelsPinned) {
  if (!displayToolsPresent()) GTEST_SKIP() << "needs Xvfb (xvfb), openbox (openbox) and xprop (x11-utils)";
  testsupport::TempFolder folder;
  ManagedDisplay display(folder.path(), "1900x1000x24");
  ASSERT_TRUE(display.ready()) << display.log();
  std::filesystem::remove(SOLVANE_MAIN_WINDOW_PICTURE);
  const ProbeRun run = runProbe(display.display(), folder.path(), {kRoom}, SOLVANE_MAIN_WINDOW_PICTURE);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_EQ(run.fields.at("deadlineReached"), "0")
      << "the render never converged on the window: " << run.fields.at("frames") << " frames in "
      << run.fields.at("runningMs") << " ms";
  EXPECT_EQ(run.fields.at("leftPinned"), "1");
  EXPECT_EQ(run.fields.at("rightPinned"), "1");
  const QImage picture(QStringLiteral(SOLVANE_MAIN_WINDOW_PICTURE));
  ASSERT_EQ(picture.size(), QSize(1900, 1000));
  // The room's render shows in the viewport: a rendered scene has many
  // tones where an empty viewport has one.
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(run.fields.at("viewportOnScreen").c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4);
  ASSERT_GT(w, 100);
  ASSERT_GT(h, 100);
  std::set<QRgb> tones;
  for (int py = y; py < y + h; py += 4)
    for (int px = x; px < x + w; px += 4) tones.insert(picture.pixel(px, py));
  EXPECT_GT(tones.size(), 500u);
}

}  // namespace
