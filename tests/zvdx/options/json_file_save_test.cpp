// Project-file saves on a full disk and killed midway: the old file stays
// whole, or the complete new one takes its place with its mode, owner and
// group.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/killed_saves.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "utils/core/atomic_file_save.h"
#include "zvdx/options/json_file.h"

namespace zvdx {
namespace {

// A document of `members` numbers, about 30 bytes of text each.
rapidjson::Document numbers(int members) {
  rapidjson::Document doc;
  doc.SetObject();
  for (int i = 0; i < members; ++i) {
    const std::string name = "value_" + std::to_string(i);
    doc.AddMember(rapidjson::Value(name.c_str(), doc.GetAllocator()), rapidjson::Value(i * 0.5),
                  doc.GetAllocator());
  }
  return doc;
}

std::string textOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(JsonFileSave, AFullDiskKeepsTheOldProjectAndNamesTheReason) {
  testsupport::SmallDisk disk(512 * 1024);
  if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
  const std::string path = disk / "room.solvane";
  const std::string old = "{\n    \"version\": 11\n}";
  std::ofstream(path, std::ios::binary) << old;
  const rapidjson::Document doc = numbers(20000);
  for (const size_t free : {size_t(0), size_t(4096), size_t(100000), size_t(300000)}) {
    SCOPED_TRACE(free);
    ASSERT_TRUE(disk.leaveFree(free));
    ZUtils::ErrorCode error;
    saveRapidJSONDocToFile(error, path.c_str(), doc);
    ASSERT_TRUE(error);
    EXPECT_EQ(std::string(error.record()->message),
              "Failed to write JSON file " + path + ": No space left on device");
    EXPECT_EQ(textOf(path), old);
    EXPECT_EQ(disk.entries(), std::vector<std::string>{"room.solvane"});
  }
}

TEST(JsonFileSave, AKilledSaveLeavesTheOldProjectOrTheNewOne) {
  testsupport::TempFolder folder;
  const std::string target = folder / "room.solvane", reference = folder / "reference.solvane";
  const auto save = [](const std::string& path) {
    return [path] {
      ZUtils::ErrorCode error;
      saveRapidJSONDocToFile(error, path.c_str(), numbers(150000));
      return error.isEmpty();
    };
  };
  ASSERT_EQ(testsupport::saveInChild(save(reference)), 0);
  const std::string newHash = testsupport::sha256Of(reference);
  const long long newSize = (long long)textOf(reference).size();
  std::ofstream(target, std::ios::binary) << "{\n    \"version\": 11\n}";
  testsupport::checkKilledSaves(folder.path(), "room.solvane", newSize, testsupport::hasHash(newHash),
                                save(target));
}

// A project saved into a folder that holds files of the user's that look
// like temporaries of saves (the form older versions gave theirs) keeps
// them, contents and all, while the temporary a killed save left goes.
TEST(JsonFileSave, ASaveKeepsTheUsersFilesThatLookLikeTemporaries) {
  testsupport::TempFolder folder;
  const std::string project = folder / "room.solvane";
  std::ofstream(project, std::ios::binary) << "{\n    \"version\": 11\n}";
  const std::vector<std::string> users = {".notes.txt.999996.2.tmp", ".other_project.solvane.999997.1.tmp"};
  for (const std::string& name : users) std::ofstream(folder / name, std::ios::binary) << "mine: " << name;
  // A save killed before its commit: the child ends without cleaning up.
  ASSERT_EQ(testsupport::saveInChild([&] {
              ZUtils::AtomicFileSave save(project.c_str());
              if (save.isOpen() && save.write("{", 1)) _exit(0);
              return false;
            }),
            0);
  ASSERT_EQ(testsupport::temporarySize(folder.path(), "room.solvane"), 1);

  ZUtils::ErrorCode error;
  saveRapidJSONDocToFile(error, project.c_str(), numbers(3));
  ASSERT_TRUE(error.isEmpty()) << error.toString().ptr();
  for (const std::string& name : users) EXPECT_EQ(textOf(folder / name), "mine: " + name);
  EXPECT_EQ(testsupport::temporarySize(folder.path(), "room.solvane"), -1);
  EXPECT_NE(textOf(project).find("value_2"), std::string::npos);
}

}  // namespace
}  // namespace zvdx
