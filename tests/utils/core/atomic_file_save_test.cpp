// Saves that replace a file only with a complete new one.
#include "utils/core/atomic_file_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/small_disk.h"
#include "support/temp_folder.h"

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A process id that no process has any more: a child that ended and was reaped.
pid_t endedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST(AtomicFileSave, ACommitReplacesTheFileAndKeepsItsMode) {
  testsupport::TempFolder folder;
  const std::string path = folder / "scene.solvane";
  writeText(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  ZUtils::AtomicFileSave save(path.c_str());
  ASSERT_TRUE(save.isOpen());
  EXPECT_EQ(std::string(save.temporaryPath()).rfind(folder.path() + "/.scene.solvane.", 0), 0u);
  ASSERT_TRUE(save.write("new ", 4));
  ASSERT_TRUE(save.write("text", 4));
  EXPECT_EQ(readText(path), "old") << "the old file stays until the commit";
  const ZUtils::ErrorCode error = save.commit();
  ASSERT_FALSE(error) << error.toString().ptr();
  EXPECT_EQ(readText(path), "new text");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"scene.solvane"});
}

TEST(AtomicFileSave, AnAbandonedSaveLeavesTheOldFileAndNoTemporary) {
  testsupport::TempFolder folder;
  const std::string path = folder / "a.png";
  writeText(path, "old");
  {
    ZUtils::AtomicFileSave save(path.c_str());
    ASSERT_TRUE(save.write("partial", 7));
  }
  {
    ZUtils::AtomicFileSave save(path.c_str());
    ASSERT_TRUE(save.write("partial", 7));
    save.fail(ENOSPC);
    const ZUtils::ErrorCode error = save.commit();
    ASSERT_TRUE(error);
    EXPECT_EQ(error.code(), ENOSPC);
    EXPECT_NE(std::string(error.record()->message).find("No space left on device"), std::string::npos);
  }
  EXPECT_EQ(readText(path), "old");
  EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"a.png"});
}

// As the superuser: the replaced file keeps an owner and a group that are
// not the saving user's.
TEST(AtomicFileSave, TheSavedFileKeepsItsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another owner needs the superuser";
  testsupport::TempFolder folder;
  const std::string path = folder / "render.exr";
  writeText(path, "old");
  ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
  ASSERT_EQ(chmod(path.c_str(), 02640), 0);
  ASSERT_FALSE(ZUtils::saveFileContents(path.c_str(), "new", 3));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 02640u) << "the set-group-id bit survives the change of owner";
  EXPECT_EQ(readText(path), "new");
}

TEST(AtomicFileSave, ADeviceIsWrittenInPlaceAndAFolderThatTakesNoFileFails) {
  ASSERT_FALSE(ZUtils::saveFileContents("/dev/null", "x", 1));
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a rename would have replaced the device";

  testsupport::TempFolder folder;
  const std::string plain = folder / "plain";
  writeText(plain, "x");
  for (const std::string& path : {folder / "missing/x.png", plain + "/x.png", std::string()}) {
    ZUtils::AtomicFileSave save(path.c_str());
    EXPECT_FALSE(save.isOpen()) << path;
    EXPECT_NE(save.error(), 0) << path;
    EXPECT_TRUE(save.commit()) << path;
  }
  EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"plain"});
}

TEST(AtomicFileSave, ASaveBehindALinkReplacesTheFileItNames) {
  testsupport::TempFolder folder;
  writeText(folder / "real.tif", "old");
  ASSERT_EQ(symlink("real.tif", (folder / "link.tif").c_str()), 0);
  ASSERT_FALSE(ZUtils::saveFileContents((folder / "link.tif").c_str(), "new", 3));
  struct stat st;
  ASSERT_EQ(lstat((folder / "link.tif").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readText(folder / "real.tif"), "new");
}

// The temporaries of ended processes go with the process's first save into
// their folder; those of running ones, other names and other folders stay.
// Later saves there read the folder no more: a sequence of frames would.
TEST(AtomicFileSave, ASaveRemovesTheTemporariesOfEndedSaves) {
  testsupport::TempFolder folder;
  const std::string ended = std::to_string(endedProcess());
  const std::string running = std::to_string(getppid());
  const std::string mine = std::to_string(getpid());
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {".a.png." + ended + ".0.tmp", true},
      {".scene.solvane." + ended + ".17.tmp", true},
      {".a.png." + running + ".0.tmp", false},
      {".a.png." + mine + ".999.tmp", false},
      {"a.png." + ended + ".0.tmp", false},
      {".a.png." + ended + ".tmp", false},
      {".a.png." + ended + ".x.tmp", false},
      {".a.png." + ended + ".0.tmpx", false},
      {"notes.txt", false},
  };
  for (const auto& c : cases) writeText(folder / c.name, "x");
  // A save killed in its commit leaves a temporary that has the old file's owner already.
  if (geteuid() == 0) ASSERT_EQ(chown((folder / cases[1].name).c_str(), 4321, 8765), 0);
  testsupport::TempFolder other;
  writeText(other / (".b.png." + ended + ".1.tmp"), "x");

  ASSERT_FALSE(ZUtils::saveFileContents((folder / "new.png").c_str(), "new", 3));
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed) << c.name;
  EXPECT_TRUE(std::filesystem::exists(other / (".b.png." + ended + ".1.tmp")));
  EXPECT_EQ(ZUtils::removeStaleSaveTemporaries(other.path().c_str()), 1);

  const std::string later = ".c.png." + ended + ".2.tmp";
  writeText(folder / later, "x");
  ASSERT_FALSE(ZUtils::saveFileContents((folder / "next.png").c_str(), "new", 3));
  EXPECT_TRUE(std::filesystem::exists(folder / later));
  EXPECT_EQ(ZUtils::removeStaleSaveTemporaries(folder.path().c_str()), 1);
}

// A full disk at several sizes of free space: every save fails with the
// system's reason, the old file stays byte for byte, and no temporary stays.
TEST(AtomicFileSave, AFullDiskKeepsTheOldFileAndNamesTheReason) {
  testsupport::SmallDisk disk(256 * 1024);
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  const std::string path = disk / "scene.solvane";
  const std::string old(20000, 'o');
  writeText(path, old);
  const std::string bigger(100000, 'n');
  for (const size_t free : {size_t(0), size_t(4096), size_t(12288), size_t(65536)}) {
    SCOPED_TRACE(free);
    ASSERT_TRUE(disk.leaveFree(free));
    const ZUtils::ErrorCode error = ZUtils::saveFileContents(path.c_str(), bigger.data(), bigger.size());
    ASSERT_TRUE(error);
    EXPECT_EQ(error.code(), ENOSPC);
    EXPECT_NE(std::string(error.record()->message).find("No space left on device"), std::string::npos)
        << error.record()->message;
    EXPECT_EQ(readText(path), old);
    EXPECT_EQ(disk.entries(), std::vector<std::string>{"scene.solvane"});
  }
  // A library's writer hides errno: the probe finds it.
  ASSERT_TRUE(disk.leaveFree(0));
  const ZUtils::ErrorCode error = ZUtils::saveThroughTemporary(path.c_str(), [&](const char* temporary) {
    std::ofstream(temporary, std::ios::binary) << bigger;
    return ZUtils::ErrorCode("library", 7, "Write Error");
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error.code(), 7);
  EXPECT_STREQ(error.record()->message, "No space left on device");
  EXPECT_STREQ(error.record()->cause->message, "Write Error");
  EXPECT_EQ(readText(path), old);
  EXPECT_EQ(disk.entries(), std::vector<std::string>{"scene.solvane"});
}

}  // namespace
