/*
 * Catches what debugPrintf writes to standard error and compares it byte for byte. The fixture
 * sets SOLVANE_DEBUG_OUTPUT so that output appears without a debugger, and each test makes its
 * calls inside captureStderr.
 */
#include "utils/core/debug_output.h"

#include "platform/win32/win32_debug.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs `fn` with the standard error stream sent to a file; answers what
// arrived there.
template <class Fn>
std::string captureStderr(Fn fn) {
  std::FILE* file = std::tmpfile();
  // Keeps the real stream reachable while its descriptor points at the file. Working on
  // descriptors also catches writes that do not go through stdio.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(file), STDERR_FILENO);
  fn();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  // The redirected descriptor shares its offset with the file, so after the writes it stands at
  // the end.
  std::rewind(file);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
  std::fclose(file);
  return text;
}

class DebugOutput : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("SOLVANE_DEBUG_OUTPUT", "1", 1); }
  void TearDown() override { ::unsetenv("SOLVANE_DEBUG_OUTPUT"); }
};

}  // namespace

TEST_F(DebugOutput, FormatsWithoutAddingALineEnd) {
  EXPECT_EQ(captureStderr([] { ZUtils::debugPrintf("%s=%d", "x", 42); }), "x=42");
}

TEST_F(DebugOutput, CutsAt4095Characters) {
  const std::string longText(5000, 'q');
  const std::string got = captureStderr([&] { ZUtils::debugPrintf("a%s", longText.c_str()); });
  EXPECT_EQ(got.size(), 4095u);
  // The limit covers the whole formatted text: one "a" and 4094 of the 5000 "q".
  EXPECT_EQ(got, "a" + std::string(4094, 'q'));
  const std::string exact(4095, 'z');
  EXPECT_EQ(captureStderr([&] { ZUtils::debugPrintf("%s", exact.c_str()); }), exact);
}

TEST_F(DebugOutput, SilentWithoutADebugger) {
  ::unsetenv("SOLVANE_DEBUG_OUTPUT");
  // Silence is expected only when the variable is gone and no debugger is attached.
  if (win32::IsDebuggerPresent()) GTEST_SKIP() << "running under a debugger";
  EXPECT_EQ(captureStderr([] { ZUtils::debugPrintf("quiet"); }), "");
}
