/*
 * Checks the text that reportHResult builds for a failed call and where it goes: to the log in
 * each test, and to standard output as well when message boxes are not suppressed.
 */
#include "zvdx/device/report_hresult.h"

#include <gtest/gtest.h>

#include "zvdx/device/gpu_fixture.h"

namespace zvdx::testing {
namespace {

class ReportHResultTest : public ::testing::Test {
 protected:
  // suppressMessageBoxes outlives a single test, so a value left at true would change the outcome
  // of the message box test.
  void TearDown() override { suppressMessageBoxes = false; }
  LogCapture capture;
};

constexpr const char* kOutOfMemory =
    "ERROR: Not enough memory resources are available to complete this operation. (0x8007000E)\n\nat "
    "zvdx::x:12\n\n"
    "This is either a bug or the system ran out of resources.";

TEST_F(ReportHResultTest, ReportHResult_UnderTheConsoleWrapperOnlyLogs) {
  suppressMessageBoxes = true;
  ::testing::internal::CaptureStdout();
  reportHResult(nullptr, E_OUTOFMEMORY, "zvdx::x", 12);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].level, kLogError);
  EXPECT_EQ(capture.lines[0].text, std::string(kOutOfMemory) + "\n");
}

TEST_F(ReportHResultTest, ReportHResult_MessageBoxPrintsInsteadOfBlocking) {
  ::testing::internal::CaptureStdout();
  // The address 1 is not a real object, so the call must not read through it.
  reportHResult(reinterpret_cast<const void*>(1), E_OUTOFMEMORY, "zvdx::x", 12);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(kOutOfMemory) + "\n");
  EXPECT_EQ(capture.lines.size(), 1u);
}

TEST_F(ReportHResultTest, ReportHResult_WithoutSystemTextLeavesItEmpty) {
  suppressMessageBoxes = true;
  reportHResult(nullptr, HRESULT(0x80991234), "zvdx::readBuffer", 226);
  ASSERT_EQ(capture.lines.size(), 1u);
  // The system has no text for this code, so its place stays empty and two spaces remain before
  // the bracket.
  EXPECT_EQ(
      capture.lines[0].text,
      "ERROR:  (0x80991234)\n\nat zvdx::readBuffer:226\n\nThis is either a bug or the system ran out of "
      "resources.\n");
}

}  // namespace
}  // namespace zvdx::testing
