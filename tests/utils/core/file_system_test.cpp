/*
 * Runs each test in a new folder under /tmp, sets up files there through std::filesystem and
 * streams, calls one of the ZUtils file functions and then looks at the disk again through
 * std::filesystem or stat. An ErrorCode that converts to false means success; on failure the tests
 * compare its code, the place it names and its text. The stat, size, time and temp folder calls
 * return plain values instead, with their own failure values. Several paths carry backslashes on
 * purpose, since these functions must accept both separators.
 */
#include "utils/core/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/error_text.h"
#include "utils/core/file_list.h"

namespace fs = std::filesystem;
using ZUtils::CharString;
using ZUtils::ErrorCode;

namespace {

using testsupport::message;
using testsupport::where;

// GoogleTest builds a new fixture object for every test, so no test sees the files of another.
// Names passed to path() and writeText() are relative to dir.
class FileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/solvane-fs-XXXXXX";
    // mkdtemp writes the unique letters over the XXXXXX in place, so the template has to be a
    // writable array and not a string literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full access to the folder again, since entries can only be removed from a
    // folder the owner may write to. The error_code overloads keep a failed cleanup from throwing
    // out of TearDown.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next call looks at it. An existing file is cut to nothing first.
  void writeText(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }

  std::string dir;
};

}  // namespace

TEST_F(FileSystem, CreatePathMakesEveryMissingFolder) {
  // Only "a" exists beforehand, so one call has to make both "b" and "c".
  fs::create_directory(path("a"));
  EXPECT_FALSE(ZUtils::createPath(path("a/b/c").c_str()));
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
  // Backslashes and an existing path are fine.
  std::string back = path("a\\b\\c\\d\\");
  EXPECT_FALSE(ZUtils::createPath(back.c_str()));
  EXPECT_TRUE(fs::is_directory(path("a/b/c/d")));
  EXPECT_FALSE(ZUtils::createPath(path("a/b").c_str()));
}

TEST_F(FileSystem, CreatePathFailures) {
  fs::create_directory(path("a"));
  writeText("a/b", "file");
  // A plain file stands where a folder is needed. The text names the prefix that failed, "a/b/"
  // with its separator, and not the whole path asked for.
  ErrorCode e = ZUtils::createPath(path("a/b/c").c_str());
  EXPECT_EQ(e.code(), 183);
  EXPECT_EQ(where(e), "createPathImpl");
  EXPECT_EQ(message(e), path("a/b/") + " already exists, but is not a valid directory");
  EXPECT_FALSE(fs::exists(path("a/b/c")));

  e = ZUtils::createPath("");
  EXPECT_EQ(e.code(), -1);
  EXPECT_EQ(message(e), "Empty string argument");
  EXPECT_EQ(ZUtils::createPath(nullptr).code(), -1);

  // 260 characters is too long, 259 is tried.
  std::string longPath = path("");
  // Pads the fixture folder and its slash with one long name. The prefix has 23 characters, so the
  // name gets 237 of them, and 236 after pop_back.
  longPath += std::string(260 - longPath.size(), 'x');
  ASSERT_EQ(longPath.size(), 260u);
  e = ZUtils::createPath(longPath.c_str());
  EXPECT_EQ(message(e), "Path length exceeds MAX_PATH");
  longPath.pop_back();
  EXPECT_FALSE(ZUtils::createPath(longPath.c_str()));  // 259 characters; the name itself is 2xx bytes
  EXPECT_TRUE(fs::is_directory(longPath));

  // A folder that cannot be written to: the failure names the prefix and the system text.
  if (::geteuid() != 0) {
    // Root passes permission checks regardless of the mode bits, so this part runs only for other
    // users.
    fs::create_directory(path("ro"));
    fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    e = ZUtils::createPath(path("ro/x/y").c_str());
    EXPECT_EQ(e.code(), 5);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // rest of the message is left open here.
    EXPECT_EQ(message(e).rfind(path("ro/x/") + " (5) Access is denied.", 0), 0u) << message(e);
  }
}

TEST_F(FileSystem, DeleteAndMove) {
  EXPECT_FALSE(ZUtils::deleteFile(path("missing").c_str()));  // a missing file is no error
  // A missing folder is told apart from a missing file: the first is error 3, the second counts as
  // success.
  ErrorCode e = ZUtils::deleteFile(path("nofolder/file").c_str());
  EXPECT_EQ(e.code(), 3);
  EXPECT_EQ(where(e), "deleteFileImpl");
  EXPECT_EQ(message(e).rfind("(3) The system cannot find the path specified.", 0), 0u) << message(e);

  writeText("from", "new");
  // The target exists already, so the move has to replace it; reading "new" back shows that the
  // old contents are gone.
  writeText("to", "old contents");
  EXPECT_FALSE(ZUtils::moveFile(path("from").c_str(), path("to").c_str()));
  EXPECT_FALSE(fs::exists(path("from")));
  std::ifstream in(path("to"));
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "new");

  // The first move took the source away while the target is still there, so code 2 and the path in
  // the text can only refer to the source.
  e = ZUtils::moveFile(path("from").c_str(), path("to").c_str());
  EXPECT_EQ(e.code(), 2);
  EXPECT_EQ(where(e), "ZUtils::moveFile");
  EXPECT_EQ(message(e).rfind(path("from") + " (2) The system cannot find the file specified.", 0), 0u);

  // The stream "in" still has this file open. POSIX lets an open file be unlinked, and the name
  // disappears at once.
  EXPECT_FALSE(ZUtils::deleteFile(path("to").c_str()));
  EXPECT_FALSE(fs::exists(path("to")));
}

TEST_F(FileSystem, RemoveDirectoryAndPermissions) {
  fs::create_directory(path("d"));
  writeText("d/f", "x");
  ErrorCode e = ZUtils::removeDirectory(path("d").c_str());
  // This code is the plain errno value, unlike the 2, 3, 5 and 183 expected elsewhere, and the
  // text carries no path.
  EXPECT_EQ(e.code(), ENOTEMPTY);
  EXPECT_EQ(where(e), "ZUtils::removeDirectory");
  EXPECT_EQ(message(e), "(" + std::to_string(ENOTEMPTY) + ") Directory not empty");
  EXPECT_EQ(message(ZUtils::removeDirectory("")), "Empty string argument");

  // Replaces all mode bits with read-only for the owner, so the write bit found afterwards must
  // come from setPathRWByAll.
  fs::permissions(path("d/f"), fs::perms::owner_read);
  EXPECT_FALSE(ZUtils::setPathRWByAll(path("d\\f").c_str()));
  EXPECT_TRUE((fs::status(path("d/f")).permissions() & fs::perms::owner_write) != fs::perms::none);
  EXPECT_EQ(ZUtils::setPathRWByAll(path("nothing").c_str()).code(), ENOENT);

  // The file has to go first, because removeDirectory refuses a folder that still has entries, as
  // shown above.
  EXPECT_FALSE(ZUtils::deleteFile(path("d/f").c_str()));
  EXPECT_FALSE(ZUtils::removeDirectory(path("d").c_str()));
  EXPECT_FALSE(fs::exists(path("d")));
}

TEST_F(FileSystem, Queries) {
  writeText("f", "12345");
  EXPECT_TRUE(ZUtils::fileExists(path("f").c_str()));
  // A folder counts as existing too; isDirectory is what tells the two apart.
  EXPECT_TRUE(ZUtils::fileExists(dir.c_str()));
  EXPECT_FALSE(ZUtils::fileExists(path("g").c_str()));
  EXPECT_TRUE(ZUtils::isDirectory(dir.c_str()));
  EXPECT_FALSE(ZUtils::isDirectory(path("f").c_str()));

  ZUtils::FileStat st{};
  // Returns 0 or an errno value directly, not an ErrorCode.
  EXPECT_EQ(ZUtils::getFileStat(st, path("f").c_str()), 0);
  EXPECT_EQ(st.size, 5);
  struct stat ref {};
  ASSERT_EQ(::stat(path("f").c_str(), &ref), 0);
  EXPECT_EQ(st.modificationTime, ref.st_mtime);
  EXPECT_EQ(ZUtils::getFileStat(st, path("g").c_str()), ENOENT);
  EXPECT_EQ(ZUtils::getFileStat(st, nullptr), EINVAL);

  EXPECT_EQ(ZUtils::getFileSize(path("f").c_str()), 5);
  // Size uses -1 for failure because 0 is a valid size, whereas the modification time below falls
  // back to 0.
  EXPECT_EQ(ZUtils::getFileSize(path("g").c_str()), -1);
  EXPECT_EQ(ZUtils::getFileSize(""), -1);
  EXPECT_EQ(ZUtils::getFileModificationTime(path("f").c_str()), ref.st_mtime);
  EXPECT_EQ(ZUtils::getFileModificationTime(nullptr), 0);
}

TEST_F(FileSystem, TempDirectoriesAreNewAndPrivate) {
  const char* tmp = ZUtils::getTempDirectory();
  ASSERT_NE(tmp, nullptr);
  EXPECT_EQ(std::string(tmp).back(), '/');
  // Compares the pointers, not the text: both calls must hand out the same buffer.
  EXPECT_EQ(tmp, ZUtils::getTempDirectory());  // computed once

  std::set<std::string> names;
  for (int i = 0; i < 4; ++i) {
    CharString out;
    // The folder "nested" does not exist before the first round, so the call must also create what
    // lies above the prefix.
    ASSERT_EQ(ZUtils::makeTempDirectory(out, path("nested/run_").c_str()), 0);
    ASSERT_NE(out.ptr(), nullptr);
    EXPECT_TRUE(fs::is_directory(out.ptr()));
    // Masks out everything but the group and other bits; none of them may be set.
    EXPECT_EQ((fs::status(out.ptr()).permissions() & (fs::perms::group_all | fs::perms::others_all)),
              fs::perms::none);
    names.insert(out.ptr());
  }
  EXPECT_EQ(names.size(), 4u);  // never the same folder twice

  CharString def;
  ASSERT_EQ(ZUtils::makeTempDirectory(def, nullptr), 0);
  const std::string name = def.ptr();
  EXPECT_EQ(name.rfind(std::string(tmp) + "morva_tmp_", 0), 0u);
  // The search starts behind the 10 characters of "morva_tmp_", so it needs a further underscore
  // in the generated part.
  EXPECT_NE(name.find('_', std::string(tmp).size() + 10), std::string::npos);
  // This folder lies in the system temp directory, outside dir, so TearDown would leave it behind.
  fs::remove(name);

  // A prefix whose folder cannot exist fails with an empty result.
  writeText("file", "x");
  // Starts with text in it, so a null pointer afterwards proves that the failed call cleared the
  // result.
  CharString bad("stale");
  EXPECT_EQ(ZUtils::makeTempDirectory(bad, path("file/sub/p").c_str()), -1);
  EXPECT_EQ(bad.ptr(), nullptr);
}

TEST_F(FileSystem, UniqueTempFilesReportFailure) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    CharString out;
    EXPECT_FALSE(ZUtils::makeUniqueTempFile(out, path("").c_str(), ".tmp"));
    ASSERT_NE(out.ptr(), nullptr);
    const std::string name = out.ptr();
    // The generated part is 7 characters long and ".tmp" adds 4. file_size below throws if the
    // file was not really created.
    EXPECT_EQ(name.size(), path("").size() + 7 + 4);
    EXPECT_EQ(fs::file_size(name), 0u);
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);

  CharString out("stale");
  const ErrorCode e = ZUtils::makeUniqueTempFile(out, path("nofolder/").c_str(), ".tmp");
  EXPECT_EQ(e.code(), 3);
  EXPECT_EQ(where(e), "ZUtils::makeUniqueTempFile");
  EXPECT_NE(message(e).find("(3) The system cannot find the path specified."), std::string::npos);
  EXPECT_EQ(out.ptr(), nullptr);
}

TEST_F(FileSystem, FileListSkipsDotsAndSorts) {
  for (const char* n : {"b.txt", "a.txt", "C.TXT", "..odd", ".hidden", "x.png"}) writeText(n, "");
  fs::create_directory(path("sub.txt"));
  std::string pattern = dir + "\\*.txt";
  ZUtils::FileList list(pattern.c_str());
  // The four are a.txt, b.txt, C.TXT and the folder sub.txt: matching ignores case and does not
  // leave out folders.
  EXPECT_EQ(list.count, 4);
  list.sort();
  std::vector<std::string> got;
  while (const char* n = list.next()) got.push_back(n);
  // Sorting goes by character code, so the capital "C" (67) comes before "a" (97). Entries carry
  // the folder in front, joined with a forward slash although the pattern used a backslash.
  EXPECT_EQ(got, (std::vector<std::string>{path("C.TXT"), path("a.txt"), path("b.txt"), path("sub.txt")}));
  EXPECT_EQ(list.next(), nullptr);
  list.rewind();
  EXPECT_STREQ(list.next(), path("C.TXT").c_str());

  ZUtils::FileList all(path("*").c_str());
  EXPECT_EQ(all.count, 6);  // ".hidden" stays, ".", ".." and "..odd" go
  all.clear();
  EXPECT_EQ(all.count, 0);
  EXPECT_EQ(all.next(), nullptr);

  // A folder that does not exist gives an empty list rather than an error.
  ZUtils::FileList none(path("missing/*").c_str());
  EXPECT_EQ(none.count, 0);
}
