// Saves that replace a file only with a complete new one.
#include "utils/core/atomic_file_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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
  EXPECT_EQ(std::string(save.temporaryPath()).rfind(folder.path() + "/" + ZUtils::kSaveTemporaryPrefix, 0), 0u);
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

// The name a save of this process or another gives its temporary.
std::string temporaryName(const std::string& pid, const std::string& serial, const std::string& target) {
  return ZUtils::kSaveTemporaryPrefix + pid + "." + serial + "." + target + ".tmp";
}

// The temporaries of ended processes go with the process's first save into
// their folder; those of running ones, of kinds the program never saves,
// other names (the user's files, an older version's temporaries, which look
// like them) and other folders stay. Later saves there read the folder no
// more: a sequence of frames would.
TEST(AtomicFileSave, ASaveRemovesOnlyTheTemporariesOfItsProgramsEndedSaves) {
  testsupport::TempFolder folder;
  const std::string ended = std::to_string(endedProcess());
  const std::string running = std::to_string(getppid());
  const std::string mine = std::to_string(getpid());
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {temporaryName(ended, "0", "a.png"), true},
      {temporaryName(ended, "17", "scene.solvane"), true},
      {temporaryName(ended, "3", "Scene.SOLVANE"), true},
      {temporaryName(ended, "4", "out.00012"), true},  // a frame of a name without an extension
      {temporaryName(ended, "5", "out"), true},
      {temporaryName(ended, "6", "two.dots.exr"), true},
      {temporaryName(running, "0", "a.png"), false},
      {temporaryName(mine, "999", "a.png"), false},
      {temporaryName(ended, "1", "notes.txt"), false},  // no kind the program saves
      {temporaryName(ended, "2", "a."), false},
      {temporaryName(ended, "x", "a.png"), false},
      {temporaryName("0", "1", "a.png"), false},
      {temporaryName(ended, "1", ""), false},
      {ZUtils::kSaveTemporaryPrefix + ended + ".a.png.tmp", false},
      {temporaryName(ended, "0", "a.png") + "x", false},
      {"x" + temporaryName(ended, "0", "a.png"), false},
      // The user's own files of an older version's temporaries' form.
      {".notes.txt.999996.2.tmp", false},
      {".other_project.solvane.999997.1.tmp", false},
      {".a.png." + ended + ".0.tmp", false},
      {"notes.txt", false},
  };
  for (const auto& c : cases) writeText(folder / c.name, "x");
  // A save killed in its commit leaves a temporary that has the old file's owner already.
  if (geteuid() == 0) ASSERT_EQ(chown((folder / cases[1].name).c_str(), 4321, 8765), 0);
  testsupport::TempFolder other;
  writeText(other / temporaryName(ended, "1", "b.png"), "x");

  ASSERT_FALSE(ZUtils::saveFileContents((folder / "new.png").c_str(), "new", 3));
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed) << c.name;
  EXPECT_TRUE(std::filesystem::exists(other / temporaryName(ended, "1", "b.png")));
  EXPECT_EQ(ZUtils::removeStaleSaveTemporaries(other.path().c_str()), 1);

  const std::string later = temporaryName(ended, "2", "c.png");
  writeText(folder / later, "x");
  ASSERT_FALSE(ZUtils::saveFileContents((folder / "next.png").c_str(), "new", 3));
  EXPECT_TRUE(std::filesystem::exists(folder / later));
  EXPECT_EQ(ZUtils::removeStaleSaveTemporaries(folder.path().c_str()), 1);
}

// A save's temporary is named for the sweep: the prefix, this process, and
// the target's name, whose end (with the extension) a long name keeps.
TEST(AtomicFileSave, ATemporaryNamesItsProcessAndTarget) {
  testsupport::TempFolder folder;
  // 250 bytes, and 201 whose cut would fall inside their first character.
  const std::string names[] = {"scene.solvane", std::string(242, 'n') + ".solvane",
                               "\xc3\xa9" + std::string(191, 'n') + ".solvane"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    ZUtils::AtomicFileSave save((folder / name).c_str());
    ASSERT_TRUE(save.isOpen());
    const std::string temporary = std::filesystem::path(save.temporaryPath()).filename().string();
    EXPECT_LE(temporary.size(), 255u);
    const ZUtils::SaveTemporaryName parsed = ZUtils::parseSaveTemporaryName(temporary);
    EXPECT_EQ(parsed.pid, long(getpid()));
    EXPECT_GE(parsed.target.size(), std::min<size_t>(name.size(), 199));
    EXPECT_LE(parsed.target.size(), 200u);
    EXPECT_EQ(name.compare(name.size() - parsed.target.size(), parsed.target.size(), parsed.target), 0);
    EXPECT_NE(static_cast<unsigned char>(parsed.target[0]) & 0xC0, 0x80) << "starts on a character";
  }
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
