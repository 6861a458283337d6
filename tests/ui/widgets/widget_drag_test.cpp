// Runs the numeric fields' pointer checks on an X server of their own
// (Xvfb), where the pointer is real: QCursor warps and reads it and the
// wheel is turned by the server.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/xvfb_server.h"
#include "ui_widgets_test_paths.h"

namespace {

TEST(NumericWidgetPointer, DragWarpRightClickAndWheelChecksPassUnderAnX11Server) {
  const std::string xvfb = testsupport::programOnPath("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "needs Xvfb (package xvfb)";
  testsupport::TempFolder folder;
  testsupport::XvfbServer server(xvfb, folder.path());
  ASSERT_FALSE(server.display().empty()) << server.log();

  const testsupport::XvfbRun run = testsupport::runOnXvfbServer(server, SOLVANE_WIDGET_DRAG_CHECKS, {}, folder.path(), 240);
  const std::string& out = run.out;
  EXPECT_EQ(run.code, 0) << out << run.err;
  EXPECT_NE(out.find("[  PASSED  ] 4 tests."), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

}  // namespace
