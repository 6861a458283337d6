/*
 * Compares what the library reports about the machine and the process with independent sources:
 * the hostname command, /proc/meminfo, the path in the auxiliary vector and the resident size. The
 * path and name tests also probe buffer sizes at the exact limit, where one byte decides between a
 * full result and a failure or fallback. Output buffers are often prefilled with '#', so text the
 * call did not write is recognisable. Some tests change process-wide state, namely the TMPDIR
 * variable, a child process and folders under /tmp, and put it back before they end.
 */
#include "utils/core/system_info.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/resident_bytes.h"
#include "support/wait_until.h"

extern char** environ;

namespace {

// Returns the command's standard output without trailing line ends. If the pipe cannot be opened
// the result is empty, which the caller must rule out before comparing.
std::string runCommand(const char* command) {
  std::string out;
  if (FILE* p = popen(command, "r")) {
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string realPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? resolved : "";
}

// The executable as the kernel was asked to start it, resolved.
std::string executablePath() { return realPath(reinterpret_cast<const char*>(getauxval(AT_EXECFN))); }

TEST(SystemInfo, ComputerNameIsTheLowerCasedHostName) {
  std::string expected = runCommand("hostname");
  ASSERT_FALSE(expected.empty());
  // The cast to unsigned char is needed because std::tolower is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& c : expected) c = char(std::tolower(static_cast<unsigned char>(c)));

  char name[256];
  uint32_t size = sizeof name;
  EXPECT_EQ(ZUtils::getComputerName(name, &size), 0);
  EXPECT_EQ(std::string(name), expected);
  EXPECT_EQ(size, expected.size() + 1) << "stored byte count, terminator included";

  // On input size is the buffer's capacity, on success the bytes stored. A name of 6 characters
  // needs 7, so passing 6 must fail and reset size to 0.
  size = uint32_t(expected.size());  // no room for the terminator
  EXPECT_EQ(ZUtils::getComputerName(name, &size), -1);
  EXPECT_EQ(size, 0u);
  size = 16;
  EXPECT_EQ(ZUtils::getComputerName(nullptr, &size), -1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ZUtils::getComputerName(name, nullptr), -1);
}

TEST(SystemInfo, TotalMemoryIsMemTotalRoundedUpTo16MiB) {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  long long kib = -1;
  while (meminfo >> key) {
    if (key == "MemTotal:") {
      meminfo >> kib;
      break;
    }
    meminfo.ignore(1 << 10, '\n');
  }
  ASSERT_GT(kib, 0);
  const long long mib = kib / 1024;
  const int32_t reported = ZUtils::getTotalMemoryMB();
  EXPECT_EQ(reported % 16, 0);
  // Integer division rounds up to a multiple of 16: 15990 MiB gives 16005 / 16 = 1000, hence
  // 16000, while 16000 stays as it is.
  EXPECT_EQ(reported, (mib + 15) / 16 * 16);
}

TEST(SystemInfo, ModuleFileNameOfThisProcess) {
  const std::string expected = executablePath();
  ASSERT_FALSE(expected.empty());
  char out[4096];
  ASSERT_TRUE(ZUtils::getModuleFileName(out, sizeof out, 0));
  EXPECT_EQ(std::string(out), expected);

  // A name that does not fit is not cut: the result is empty.
  std::memset(out, '#', sizeof out);
  // A capacity equal to the path length leaves no byte for the terminator; one more is just
  // enough.
  EXPECT_FALSE(ZUtils::getModuleFileName(out, int32_t(expected.size()), 0));
  EXPECT_EQ(out[0], 0);
  EXPECT_TRUE(ZUtils::getModuleFileName(out, int32_t(expected.size() + 1), 0));
  EXPECT_FALSE(ZUtils::getModuleFileName(out, 0, 0));
}

TEST(SystemInfo, ModuleFileNameOfAnotherProcess) {
  const char* sleepPath = "/bin/sleep";
  char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);
  // The child is ours to inspect as soon as it has exec'd.
  std::string expected = realPath(sleepPath);
  char out[4096] = {};
  const bool ok = testsupport::waitUntil([&] {
    return ZUtils::getModuleFileName(out, sizeof out, uint32_t(child)) && std::string(out) == expected;
  });
  EXPECT_TRUE(ok) << out;
  kill(child, SIGKILL);
  // Reaping is part of the test: a killed child stays a zombie that still holds its process id
  // until it is waited for.
  waitpid(child, nullptr, 0);

  // The process is gone now.
  std::memset(out, '#', sizeof out);
  EXPECT_FALSE(ZUtils::getModuleFileName(out, sizeof out, uint32_t(child)));
  EXPECT_EQ(out[0], 0);
}

TEST(SystemInfo, ModuleDirectoryKeepsTheTrailingSeparator) {
  const std::string exe = executablePath();
  char out[4096];
  ASSERT_TRUE(ZUtils::getModuleDirectory(out, sizeof out));
  // The + 1 keeps the slash: "/a/b/prog" becomes "/a/b/".
  EXPECT_EQ(std::string(out), exe.substr(0, exe.rfind('/') + 1));
  EXPECT_FALSE(ZUtils::getModuleDirectory(out, 4));
}

// Saves TMPDIR before each test and restores it afterwards, even when an assertion ends the test
// early, since the environment is shared by the whole process.
class TempPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* t = getenv("TMPDIR")) saved_ = t, hadTmpDir_ = true;
  }
  void TearDown() override {
    if (hadTmpDir_) {
      setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::string saved_;
  // Tells an unset variable from one set to an empty text; the first must be unset again, not set
  // to "".
  bool hadTmpDir_ = false;
};

// Offers a capacity of size within a larger buffer full of '#'. The bounded strnlen keeps the read
// inside the array should no terminator have been written.
std::string tempPath(int32_t size) {
  char out[4096];
  std::memset(out, '#', sizeof out);
  ZUtils::getTempPath(out, size);
  return std::string(out, strnlen(out, sizeof out));
}

TEST_F(TempPathTest, TempPathHasNoTrailingSeparator) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/solvane_temp_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string withSlashes = std::string(dir) + "//";

  setenv("TMPDIR", withSlashes.c_str(), 1);
  EXPECT_EQ(tempPath(4096), dir);
  unsetenv("TMPDIR");
  EXPECT_EQ(tempPath(4096), "/tmp");
  setenv("TMPDIR", "/", 1);
  EXPECT_EQ(tempPath(4096), "/") << "the first character stays";
  rmdir(dir);
}

TEST_F(TempPathTest, TempPathFallsBackWhenTheFolderDoesNotFit) {
  char dir[] = "/tmp/solvane_temp_long_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("TMPDIR", dir, 1);
  EXPECT_EQ(tempPath(int32_t(std::strlen(dir) + 1)), dir);
  // One byte short for the folder, so the fallback "/tmp" is used. That is in turn cut to the
  // capacity: size 3 leaves two characters and the terminator, "/t", and size 1 only the
  // terminator.
  EXPECT_EQ(tempPath(int32_t(std::strlen(dir))), "/tmp");
  EXPECT_EQ(tempPath(3), "/t");
  EXPECT_EQ(tempPath(2), "/");
  EXPECT_EQ(tempPath(1), "");
  char untouched = '#';
  ZUtils::getTempPath(&untouched, 0);
  EXPECT_EQ(untouched, '#');
  rmdir(dir);
}

}  // namespace

namespace {

// 64 MB of small blocks freed below a block still in use stay resident: the
// heap cannot shrink past a live block. Releasing hands their pages back and
// leaves what is allocated as it was.
TEST(SystemInfo, ReleasedHeapPagesStopCountingAsResident) {
  constexpr size_t kBlocks = 128 * 1024, kBlockBytes = 512;
  std::vector<char*> blocks(kBlocks);
  for (char*& b : blocks) {
    b = static_cast<char*>(std::malloc(kBlockBytes));
    ASSERT_NE(b, nullptr);
    // Writing to each block makes its pages resident; untouched memory would not count and there
    // would be nothing to measure.
    std::memset(b, 1, kBlockBytes);
  }
  char* live = static_cast<char*>(std::malloc(kBlockBytes));
  ASSERT_NE(live, nullptr);
  std::memset(live, 7, kBlockBytes);
  for (char* b : blocks) std::free(b);
  const long long before = testsupport::residentBytes();
  ZUtils::releaseFreedHeapPages();
  const long long after = testsupport::residentBytes();
  // 131072 blocks of 512 bytes are 64 MiB; asking for more than half of that back leaves room for
  // allocator overhead and unrelated changes in the process.
  EXPECT_GT(before - after, 32ll << 20) << "before " << before << ", after " << after;
  EXPECT_EQ(live[0], 7);
  EXPECT_EQ(live[kBlockBytes - 1], 7);
  std::free(live);
}

}  // namespace
