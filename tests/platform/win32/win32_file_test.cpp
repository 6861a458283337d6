/*
 * Runs the Windows-style file calls against a real folder and compares results, last-error codes
 * and what is left on disk. The fixture tests cover opening, reading, seeking, renaming, folders
 * and listings, each in a folder of its own; the plain tests cover wildcard matching, path and
 * time conversion, which need no such folder. Paths are passed with forward and backward slashes,
 * since both must reach the same file. A last error is read straight after the call it belongs to,
 * because a later call may change it.
 */
#include "platform/win32/win32_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;
using namespace win32;

namespace {

// GoogleTest builds a new fixture object for each test, so files made by one test are never seen
// by another, and names such as "a" can be used again. Everything below the folder goes in
// TearDown.
class Win32File : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/solvane-win32-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the next call looks at it. Parent folders are not created.
  void writeText(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }

  std::string dir;
};

}  // namespace

TEST_F(Win32File, CreateFileErrorCodes) {
  writeText("exists", "abc");
  fs::create_directory(path("folder"));
  struct Case {
    const char* name;  // relative to the fixture folder; null for a null name
    DWORD access;
    DWORD disposition;
    DWORD code;
  };
  // The split between the two "not found" codes depends on the parent: a missing name in an
  // existing folder is FILE_NOT_FOUND, a missing folder is PATH_NOT_FOUND, even when CREATE_ALWAYS
  // would make the file. "exists/inner" treats a regular file as a folder and counts as a bad path
  // too. Opening a folder is refused for reading as well as for writing, and 99 is no known
  // disposition.
  const Case cases[] = {
      {"missing", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"nofolder/file", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"nofolder/file", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"exists/inner", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"exists", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
      {"folder", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"folder", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"exists", GENERIC_READ, 99, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    HANDLE h = CreateFile(path(c.name).c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.code) << c.name;
  }
  EXPECT_EQ(CreateFile(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // An empty name is a path that leads nowhere, unlike a null one, which is a bad parameter.
  EXPECT_EQ(CreateFile("", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Win32File, DispositionsAndBackslashes) {
  // OPEN_ALWAYS and CREATE_ALWAYS tell an existing file by last error 183.
  HANDLE h = CreateFile(path("a").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Success also sets the last error here: 0 means the file is new, which is how a caller of
  // OPEN_ALWAYS tells the two outcomes apart.
  EXPECT_EQ(GetLastError(), 0u);
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(h, "hello", 5, &n, nullptr));
  CloseHandle(h);
  h = CreateFile(path("a").c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  CloseHandle(h);

  std::string back = path("a");
  for (char& c : back)
    if (c == '/') c = '\\';
  h = CreateFile(back.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // ALREADY_EXISTS also proves that the backslashed path led to the file written above, and not to
  // a new one with backslashes in its name.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);  // truncated
  // Reading through a handle opened for writing only is refused.
  char buf[4];
  EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}

TEST_F(Win32File, ReadWriteSeekTruncate) {
  HANDLE h = CreateFile(path("f").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);

  LONG high = 0;
  // The offset comes in two halves, the high one passed by pointer, and the low half of the new
  // position is returned.
  EXPECT_EQ(SetFilePointer(h, 4, &high, FILE_BEGIN), 4u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));
  // Ten bytes less the four skipped leave six, so a read of 16 comes back short and still
  // succeeds. The buffer was zeroed, which ends the string for the comparison below.
  EXPECT_EQ(n, 6u);
  EXPECT_STREQ(buf, "456789");
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));  // at the end: success, 0 bytes
  EXPECT_EQ(n, 0u);

  int64_t pos = 0;
  // Three back from the end of ten bytes is position 7.
  EXPECT_TRUE(SetFilePointerEx(h, -3, &pos, FILE_END));
  EXPECT_EQ(pos, 7);
  EXPECT_FALSE(SetFilePointerEx(h, -1, &pos, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // From position 7 this would land at -93. The refused seek above must not have moved the
  // position either.
  EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

  // A 64-bit position through the classic form.
  high = 1;
  // High 1 and low 5 make 4294967301, far past the end of the ten-byte file, and seeking there is
  // allowed. The low half of a valid position can equal INVALID_SET_FILE_POINTER, so callers need
  // the last error to tell success from failure; it must therefore be reset to 0 here, after the
  // negative seeks above.
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(GetLastError(), 0u);

  // SetEndOfFile cuts at the current position, so moving to 3 first is what brings the size from
  // 10 down to 3.
  EXPECT_TRUE(SetFilePointerEx(h, 3, nullptr, FILE_BEGIN));
  EXPECT_TRUE(SetEndOfFile(h));
  int64_t size = 0;
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 3);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));

  EXPECT_FALSE(ReadFile(nullptr, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Win32File, NamesAndFolders) {
  writeText("a", "1");
  writeText("b", "22");
  // The sizes differ on purpose: "b" held two bytes, so a size of 1 shows that the content of "a"
  // took its place.
  EXPECT_TRUE(MoveFileEx(path("a").c_str(), path("b").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(fs::exists(path("a")));
  EXPECT_EQ(fs::file_size(path("b")), 1u);
  writeText("c", "3");
  // Without the replace flag an existing target makes the move fail; "c" stays and is deleted
  // further down.
  EXPECT_FALSE(MoveFileEx(path("c").c_str(), path("b").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(MoveFileEx(path("missing").c_str(), path("x").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFileEx(path("c").c_str(), path("nofolder/x").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  EXPECT_FALSE(DeleteFile(path("missing").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFile(path("nofolder/x").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(DeleteFile(path("c").c_str()));

  EXPECT_TRUE(CreateDirectory(path("d").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectory(path("d").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectory(path("x/y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // DeleteFile refuses folders with ACCESS_DENIED, while RemoveDirectory answers a regular file
  // with ERROR_DIRECTORY.
  EXPECT_FALSE(DeleteFile(path("d").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Gives the folder an entry, so that removing it must fail as not empty.
  writeText("d/inner", "");
  EXPECT_FALSE(RemoveDirectory(path("d").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectory(path("b").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

  EXPECT_EQ(GetFileAttributes(path("d").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  // Compared as a whole: a plain file has exactly NORMAL, not 0 and not NORMAL beside other bits.
  EXPECT_EQ(GetFileAttributes(path("b").c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributes(path("zz").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// The rules that differ from a shell's: case is ignored, "*.*" also takes names without a dot, a
// pattern ending in "*." takes only names without one, and a leading dot hides nothing. "?" stands
// for exactly one character, not one byte, so it covers the two UTF-8 bytes of an accented letter
// but cannot match nothing, as "ac" shows.
TEST(Win32Wildcard, WindowsRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*", "anything", true},
      {"*.*", "noext", true},
      {"*.*", "a.b", true},
      {"*.png", "A.PNG", true},
      {"*.png", "a.png.bak", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c",
       "a\xc3\xa9"
       "c",
       true},
      {"*.", "noext", true},
      {"*.", "a.b", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"File.TXT", "file.txt", true},
      {"*x", "", false},
      {"*", ".hidden", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(matchWildcard(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST_F(Win32File, FindFilesListsMatches) {
  writeText("one.png", "1");
  writeText("two.PNG", "22");
  writeText("three.txt", "333");
  fs::create_directory(path("sub.png"));

  WIN32_FIND_DATA data;
  HANDLE find = FindFirstFile((dir + "\\*.png").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::map<std::string, WIN32_FIND_DATA> found;
  // FindFirstFile has already filled in the first match, so the loop must store before it asks for
  // the next one; a plain while loop would lose that entry.
  do found[data.cFileName] = data;
  while (FindNextFile(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(find));
  // Of the four entries only three.txt is left out: the pattern takes "two.PNG" despite its case,
  // and folders as well as files.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found["two.PNG"].nFileSizeLow, 2u);
  EXPECT_TRUE(found["sub.png"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);

  // "*" lists "." and ".." as Windows does.
  find = FindFirstFile(path("*").c_str(), &data);
  int dots = 0, total = 0;
  do {
    ++total;
    dots += std::string(data.cFileName) == "." || std::string(data.cFileName) == "..";
  } while (FindNextFile(find, &data));
  FindClose(find);
  EXPECT_EQ(dots, 2);
  // Four entries made above plus the two dot names.
  EXPECT_EQ(total, 6);

  // A plain name finds that entry alone.
  find = FindFirstFile(path("three.txt").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "three.txt");
  EXPECT_EQ(data.nFileSizeLow, 3u);
  EXPECT_FALSE(FindNextFile(find, &data));
  FindClose(find);

  // A folder without a match and a folder that does not exist are told apart by the code.
  EXPECT_EQ(FindFirstFile(path("*.gif").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFile(path("nofolder/*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Win32File, FindFilesReportsLinksAsReparsePointsWithTheirTargets) {
  writeText("file.txt", "12345");
  fs::create_directory(path("folder"));
  // A relative link target is resolved from the folder the link is in, so "folder/up" leads back
  // to the fixture folder. None of these links depends on the current directory.
  fs::create_symlink("file.txt", path("to-file"));
  fs::create_directory_symlink("folder", path("to-folder"));
  fs::create_directory_symlink("..", path("folder/up"));
  fs::create_symlink("missing", path("dangling"));
  // A link shows its own REPARSE_POINT bit together with what its target is: "to-file" has the 5
  // bytes of file.txt, "to-folder" the folder bit. The dangling link has no target to ask, so it
  // is not a folder, and its size is the length of the text "missing", 7.
  const struct {
    const char* name;
    DWORD set;     // attributes that must be there
    DWORD absent;  // and those that must not
    DWORD size;
  } kEntries[] = {
      {"file.txt", 0, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 5},
      {"folder", FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_REPARSE_POINT, 0},
      {"to-file", FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_DIRECTORY, 5},
      {"to-folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0, 0},
      {"folder/up", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0, 0},
      {"dangling", FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_DIRECTORY, 7},  // the link's own size
  };
  std::map<std::string, WIN32_FIND_DATA> listed;
  // A listing does not go into subfolders, so "folder" needs a pattern of its own to reach "up".
  // The prefix added below turns its bare names into the form used in kEntries.
  for (const char* pattern : {"*", "folder/*"}) {
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(path(pattern).c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    const std::string folder = pattern[0] == '*' ? "" : "folder/";
    do listed[folder + data.cFileName] = data;
    while (FindNextFile(find, &data));
    FindClose(find);
  }
  const auto fileTime = [](const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return fileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  for (const auto& e : kEntries) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(listed.count(e.name), 1u);
    const WIN32_FIND_DATA& d = listed[e.name];
    EXPECT_EQ(d.dwFileAttributes & e.set, e.set);
    EXPECT_EQ(d.dwFileAttributes & e.absent, 0u);
    EXPECT_EQ(d.nFileSizeLow, e.size);
  }
  // A link has a modification time of its own; comparing with file.txt shows that the listing
  // gives the target's time instead.
  const FILETIME target = fileTime(path("file.txt"));
  EXPECT_EQ(listed["to-file"].ftLastWriteTime.dwLowDateTime, target.dwLowDateTime);
  EXPECT_EQ(listed["to-file"].ftLastWriteTime.dwHighDateTime, target.dwHighDateTime);

  // Asked for by name, a link reads the same.
  WIN32_FIND_DATA one;
  HANDLE find = FindFirstFile(path("to-folder").c_str(), &one);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(one.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY),
            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  FindClose(find);
}

TEST(Win32Paths, FullPathName) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  struct Case {
    const char* in;
    std::string out;
  };
  // A trailing separator is kept, ".." at the root stays at the root, and a relative name is put
  // behind the current directory. "a/b" need not exist for its ".." to be resolved. A drive prefix
  // acts as a root of its own, so nothing is put before it.
  const Case cases[] = {
      {"/usr/./share/../lib", "/usr/lib"},     {"\\usr\\lib\\", "/usr/lib/"}, {"/..", "/"},
      {"a/b/../c", std::string(cwd) + "/a/c"}, {"C:\\x\\..\\y", "C:/y"},
  };
  for (const Case& c : cases) {
    char buf[4096];
    char* part = nullptr;
    const DWORD n = GetFullPathName(c.in, sizeof buf, buf, &part);
    EXPECT_EQ(std::string(buf), c.out) << c.in;
    EXPECT_EQ(n, c.out.size());
  }
  char small[4];
  // When the text fits, the result is its length without the terminator; when it does not, it is
  // the room needed with it: 8 characters plus 1.
  EXPECT_EQ(GetFullPathName("/usr/lib", sizeof small, small, nullptr), 9u);  // the size needed
  char buf[64];
  char* part = nullptr;
  GetFullPathName("/usr/lib/file.txt", sizeof buf, buf, &part);
  // The part pointer leads into the buffer, just behind the last separator.
  EXPECT_STREQ(part, "file.txt");
}

TEST(Win32Paths, TempPathEndsInSeparator) {
  const char* old = std::getenv("TMPDIR");
  // Copied, because the pointer from getenv may no longer hold the old value once setenv has
  // replaced it.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/usr", 1);
  char buf[64];
  EXPECT_EQ(GetTempPath(sizeof buf, buf), 5u);
  EXPECT_STREQ(buf, "/usr/");
  // The same two ways of counting: 5 characters written above, 6 with the terminator when there is
  // no buffer.
  EXPECT_EQ(GetTempPath(0, nullptr), 6u);
  ::setenv("TMPDIR", "/no/such/folder", 1);
  // A TMPDIR that names no existing folder is passed over in favour of /tmp.
  GetTempPath(sizeof buf, buf);
  EXPECT_STREQ(buf, "/tmp/");
  // The environment belongs to the whole process, so tests that run later need the old state back,
  // including "not set".
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

TEST(Win32Paths, FileTimeRoundTrip) {
  const FILETIME t = fileTimeFromUnix(1700000000, 123456789);
  EXPECT_EQ(unixSecondsFromFileTime(t), 1700000000);
  // FILETIME counts steps of 100 ns, so 123456789 ns become 1234567 steps and the last 89 ns are
  // dropped. The two epochs lie whole seconds apart, so the remainder by 10000000 is just the
  // fraction of a second.
  EXPECT_EQ((uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) % 10000000, 1234567u);
}
