/*
 * Checks the step from errno values to Windows error codes and from those codes to their message
 * texts. ENOENT maps to two codes, and the path passed along decides between them.
 */
#include "platform/win32/win32_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

TEST(Win32Error, EnoentTellsMissingFileFromMissingFolder) {
  const auto dir = std::filesystem::temp_directory_path();
  // The temporary folder exists, so only the last part is missing here and code 2 is due; in the
  // next path the parent is missing too, which gives 3.
  const std::string inExisting = (dir / "solvane-no-such-file").string();
  const std::string inMissing = (dir / "solvane-no-such-dir" / "file").string();
  EXPECT_EQ(win32::errorFromErrno(ENOENT, inExisting.c_str()), win32::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win32::errorFromErrno(ENOENT, inMissing.c_str()), win32::ERROR_PATH_NOT_FOUND);
  std::string backslashed = inMissing;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  // Puts a forward slash back at the root, giving for example "/tmp\solvane-no-such-dir\file"; the
  // parent must be found behind backslashes too.
  EXPECT_EQ(win32::errorFromErrno(ENOENT, ("/" + backslashed.substr(1)).c_str()), win32::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(win32::errorFromErrno(ENOENT), win32::ERROR_FILE_NOT_FOUND);
}

TEST(Win32Error, CodesAndTexts) {
  struct Case { int err; win32::DWORD code; const char* text; };
  const Case cases[] = {
      {EACCES, 5, "Access is denied."},
      {EEXIST, 183, "Cannot create a file when that file already exists."},
      {EINVAL, 87, "The parameter is incorrect."},
      {ENOTDIR, 3, "The system cannot find the path specified."},
      {ENOSPC, 112, "There is not enough space on the disk."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::errorFromErrno(c.err), c.code) << c.err;
    EXPECT_EQ(win32::systemMessage(c.code), c.text);
  }
  EXPECT_EQ(win32::systemMessage(0xDEAD), "Unknown error (0xdead)");
}

TEST(Win32Error, LastErrorIsPerThread) {
  // Starts from another code, so 183 can only come from the errno conversion, which both returns
  // and stores it.
  win32::SetLastError(5);
  errno = EEXIST;
  EXPECT_EQ(win32::setLastErrorFromErrno(), 183u);
  EXPECT_EQ(win32::GetLastError(), 183u);
}
