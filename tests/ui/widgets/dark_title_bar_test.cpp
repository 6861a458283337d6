// Dark title bars as window managers see them: under an X11 server (Xvfb)
// a window marked by setDarkTitleBar and a dialog opened through
// ToviraDarkDialog::open carry the property window managers read, as xprop
// prints it; on the offscreen platform nothing is marked, not even the X
// server's root window when one is at hand, and the dialog still opens
// window-modal.
#include <gtest/gtest.h>

#include <QWidget>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/child_process.h"
#include "support/qt_test_application.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui/widgets/dark_title_bar.h"
#include "ui/widgets/tovira_dark_dialog.h"
#include "ui_widgets_test_paths.h"

namespace {

// "key value" lines of the helper's output.
std::map<std::string, std::string> fieldsOf(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(text);
  std::string key, value;
  while (lines >> key >> value) fields[key] = value;
  return fields;
}

TEST(DarkTitleBar, OnTheOffscreenPlatformNothingChangesAndTheDialogOpensWindowModal) {
  testsupport::testApplication();
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
  QWidget window;
  window.setWindowTitle(QStringLiteral("Solvane"));
  window.show();
  const Qt::WindowFlags flags = window.windowFlags();
  setDarkTitleBar(uintptr_t(window.winId()));
  EXPECT_TRUE(window.dynamicPropertyNames().isEmpty());
  EXPECT_EQ(window.windowFlags(), flags);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Solvane"));

  ToviraDarkDialog dialog(&window);
  dialog.open();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
  EXPECT_NE(dialog.internalWinId(), WId(0)) << "the native window exists before it is asked for";
  EXPECT_TRUE(dialog.dynamicPropertyNames().isEmpty());
  dialog.reject();
  EXPECT_FALSE(dialog.isVisible());
}

TEST(DarkTitleBar, UnderAnX11ServerWindowManagersReadDarkOnTheWindowAndTheDialog) {
  const std::string xvfb = testsupport::programOnPath("Xvfb"), xprop = testsupport::programOnPath("xprop");
  if (xvfb.empty() || xprop.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb) and xprop (package x11-utils)";
  testsupport::TempFolder folder;
  // Without a reset when the last client leaves, so the property's name
  // stays known from one case to the next.
  testsupport::XvfbServer server(xvfb, folder.path(), {"-noreset"});
  ASSERT_FALSE(server.display().empty()) << server.log();
  const std::string display = server.display();
  const std::string notFound = "_GTK_THEME_VARIANT:  not found.\n";
  const std::string dark = "_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\"\n";
  auto property = [&](const std::string& window) {
    return testsupport::runTool(xprop + " -display " + display + " " + window + " _GTK_THEME_VARIANT 2>&1");
  };

  struct Case {
    const char* platform;
    bool marked;
  };
  for (const Case& c : {Case{"xcb", true}, Case{"offscreen", false}}) {
    SCOPED_TRACE(c.platform);
    const std::string done = folder / (std::string(c.platform) + ".done");
    testsupport::ChildProcess::Options options;
    options.args = {done};
    options.set = {{"DISPLAY", display}, {"QT_QPA_PLATFORM", c.platform}};
    options.stdoutPath = folder / (std::string(c.platform) + ".out");
    options.stderrPath = folder / (std::string(c.platform) + ".err");
    testsupport::ChildProcess shown(SOLVANE_DARK_TITLE_BAR_WINDOW, options);
    ASSERT_TRUE(shown.started());
    std::map<std::string, std::string> fields;
    const bool printed = testsupport::waitUntil(
        [&] {
          fields = fieldsOf(testsupport::readWholeFile(options.stdoutPath));
          return fields.count("shown") || shown.wait(0) >= 0;
        },
        30);
    ASSERT_TRUE(printed && fields.count("shown")) << testsupport::readWholeFile(options.stderrPath);
    EXPECT_EQ(fields["platform"], c.platform);
    EXPECT_EQ(fields["modal"], "1");
    EXPECT_EQ(fields["shown"], "1");
    if (c.marked) {
      EXPECT_EQ(property("-id " + fields["window"]), dark);
      EXPECT_EQ(property("-id " + fields["dialog"]), dark);
      EXPECT_EQ(property("-id " + fields["made"]), dark) << "a dialog is dark from its construction";
    }
    EXPECT_EQ(property("-root"), notFound) << "the server's own window is never marked";
    std::ofstream(done).put('\n');
    EXPECT_EQ(shown.wait(30), 0) << testsupport::readWholeFile(options.stderrPath);
  }
}

}  // namespace
