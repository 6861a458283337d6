/*
 * Exercises PFileStream on real files and checks what it returns, where its position ends up and
 * what lands on disk. The fixture gives each test its own temporary folder, and written files are
 * read back through std::ifstream so that the result does not depend on the stream under test. An
 * ErrorCode tests true when it holds an error, so ASSERT_FALSE around a call means it succeeded.
 * Failures are checked by Windows error number and by the method name the error carries, although
 * the folder itself comes from the POSIX call mkdtemp.
 */
#include "utils/core/p_file_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/error_text.h"

namespace fs = std::filesystem;
using ZUtils::ErrorCode;

namespace {

using testsupport::message;
using testsupport::where;

constexpr uint32_t kRead = 0x80000000u;
constexpr uint32_t kReadWrite = 0xC0000000u;
constexpr uint32_t kShareRead = 1;

class PFileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable array
    // and not a string literal.
    char tmpl[] = "/tmp/solvane-pfile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string contents(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void writeText(const std::string& name, const std::string& text) const {
    // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
    // the file before a test opens it.
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string dir;
};

}  // namespace

TEST_F(PFileStreamTest, MissingFileGivesTheSystemCode) {
  PFileStream s;
  ErrorCode e = s.open(path("missing").c_str(), kRead, kShareRead, 0);
  EXPECT_EQ(e.code(), 2);
  EXPECT_EQ(where(e), "PFileStream::Open");
  EXPECT_EQ(message(e).rfind("(2) The system cannot find the file specified.", 0), 0u) << message(e);
  EXPECT_EQ(s.IsOpen(), 0);
  // The name is kept even though the open failed.
  EXPECT_STREQ(s.getFileName(), path("missing").c_str());

  // A missing folder gives 3, which keeps it apart from the 2 for a missing file in a folder that
  // exists.
  e = s.open(path("nofolder/x").c_str(), kRead, kShareRead, 0);
  EXPECT_EQ(e.code(), 3);

  PFileStream empty;
  EXPECT_EQ(message(empty.Open()), "Empty file name");
  EXPECT_EQ(where(empty.Create("", 0)), "PFileStream::Create");
  EXPECT_EQ(message(empty.open(nullptr, kRead, 0, 0)), "Empty file name");
}

TEST_F(PFileStreamTest, CreateWriteSeekTruncate) {
  PFileStream s;
  ASSERT_FALSE(s.Create(path("f").c_str(), 0));
  EXPECT_EQ(s.IsOpen(), 1);
  ASSERT_FALSE(s.WriteStr("0123456789"));
  EXPECT_EQ(s.Tell(), 10);
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_TRUE(s.IsEOF());
  ASSERT_FALSE(s.Seek(2));
  ASSERT_FALSE(s.SeekOff(3));
  EXPECT_EQ(s.Tell(), 5);
  char buf[8] = {};
  int32_t n = 0;
  ASSERT_FALSE(s.Read(buf, 3, &n));
  EXPECT_EQ(std::string(buf, 3), "567");
  // The offset is added to the end, so -4 gives 10 - 4 = 6, and Truncate then cuts the file at
  // that position.
  ASSERT_FALSE(s.SeekEnd(-4));
  EXPECT_EQ(s.Tell(), 6);
  ASSERT_FALSE(s.Truncate());
  EXPECT_EQ(s.GetSize(), 6);
  // The target would be 6 - 100 = -94, so the seek is refused and the position stays at 6.
  ErrorCode e = s.SeekOff(-100);
  EXPECT_EQ(where(e), "PFileStream::SeekOff");
  EXPECT_EQ(e.code(), 131);
  EXPECT_EQ(s.Tell(), 6);
  ASSERT_FALSE(s.SeekEnd(0));
  ASSERT_FALSE(s.Read(buf, 8, &n));  // at the end: 0 bytes, success
  EXPECT_EQ(n, 0);
  ASSERT_FALSE(s.Flush());
  EXPECT_FALSE(s.Close());
  EXPECT_FALSE(s.Close());  // the second does nothing
  EXPECT_EQ(s.IsOpen(), 0);
  EXPECT_EQ(contents("f"), "012345");
  EXPECT_EQ(s.QueryFileSize(path("f").c_str()), 6);
  EXPECT_EQ(s.QueryFileSize(path("g").c_str()), -1);

  // A new file only: refused when it exists.
  e = s.Create(path("f").c_str(), PFileStream::kCreateNew);
  EXPECT_EQ(e.code(), 80);
  EXPECT_EQ(where(e), "PFileStream::Create");
}

TEST_F(PFileStreamTest, OpenFlags) {
  writeText("log", "abc");
  struct Case {
    uint32_t access;
    uint32_t flags;
    int64_t position;  // after Open
  };
  // kAppend starts at the end only when write access is requested: on this 3-byte file kReadWrite
  // begins at 3 and kRead at 0.
  const Case cases[] = {
      {kReadWrite, PFileStream::kAppend, 3},
      {kRead, PFileStream::kAppend, 0},
      {kReadWrite, PFileStream::kOpenAlways, 0},
      {kReadWrite, PFileStream::kOpenExisting | PFileStream::kSequentialScan, 0},
  };
  for (const Case& c : cases) {
    PFileStream s;
    ASSERT_FALSE(s.open(path("log").c_str(), c.access, kShareRead, c.flags)) << c.flags;
    EXPECT_EQ(s.Tell(), c.position) << c.flags;
  }
  {
    PFileStream s;
    ASSERT_FALSE(s.open(path("log").c_str(), kReadWrite, kShareRead, PFileStream::kAppend));
    ASSERT_FALSE(s.WriteStr("def"));
    // Opening again closes the handle first; the count stays one.
    ASSERT_FALSE(s.Open());
    EXPECT_EQ(s.IsOpen(), 1);
  }
  EXPECT_EQ(contents("log"), "abcdef");

  PFileStream readOnly;
  ASSERT_FALSE(readOnly.open(path("log").c_str(), kRead, kShareRead, 0));
  int32_t n = 0;
  const ErrorCode e = readOnly.Write("x", 1, &n);
  EXPECT_EQ(where(e), "PFileStream::Write");
  EXPECT_EQ(e.code(), 5);
  EXPECT_EQ(n, 0);

  PFileStream trunc;
  // kCreateAlways empties the existing file, so this step has to follow the checks that need
  // "abcdef".
  ASSERT_FALSE(trunc.open(path("log").c_str(), kReadWrite, kShareRead, PFileStream::kCreateAlways));
  EXPECT_EQ(trunc.GetSize(), 0);
  ASSERT_FALSE(trunc.Close());
  PFileStream append;
  ASSERT_FALSE(append.Create(path("new").c_str(), PFileStream::kAppend));
  ASSERT_FALSE(append.WriteStr("1"));
  ASSERT_FALSE(append.Create(nullptr, PFileStream::kAppend));  // the stored name, at its end
  EXPECT_EQ(append.Tell(), 1);
}
