// Unpacking a downloaded archive into its folder: the paths it names are kept,
// nothing reaches outside the folder (climbing, absolute, link entries, a link
// already in the folder), a broken archive is told apart, and an interruption
// ends the unpacking at the next data block.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/home/sample_scene_unpack.h"
#include "sample_scene_fixture.h"

namespace {

using samplescenes::ArchiveEntry;
using samplescenes::someBytes;
using samplescenes::write7z;
using samplescenes::writeFile;
namespace fs = std::filesystem;

// Whether anything but `inside` exists in `root`.
std::vector<std::string> filesOutside(const std::string& root, const std::string& inside) {
  std::vector<std::string> found;
  // The iterator does not follow directory links by default, so a link inside the target does not
  // lead it into the outside folder.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    // rfind with position 0 matches at the start alone, which makes it a prefix test. The archive
    // and the outside folder are exempt by exact path, so a file written into the outside folder
    // is still reported.
    if (path.rfind(inside, 0) != 0 && path != root + "/archive.7z" && path != root + "/outside")
      found.push_back(path);
  }
  return found;
}

// Each case unpacks an archive written for it and then looks for traces in three places: the
// outside folder, the rest of the temporary folder and the absolute path.
TEST(SampleSceneUnpack, KeepsPathsAndRefusesWhatLeavesTheFolder) {
  struct Case {
    const char* what;
    std::vector<ArchiveEntry> entries;
    bool linkInFolder;  // the folder holds "tex", a link to a folder outside
    UnpackResult result;
  };
  // "tex/../../escape.txt" goes down one level and up two, so it ends beside the target. In the
  // link case "../outside" is relative to the target; if the link were made, tex/wood.png would
  // land in the outside folder.
  const Case cases[] = {
      {"plain files and folders",
       {{"Loft.zvscene", "scene"}, {"tex", "", AE_IFDIR}, {"tex/wood.png", "wood"}, {"a/b/c.txt", "deep"}},
       false,
       UnpackResult::Done},
      {"a climbing entry",
       {{"Loft.zvscene", "scene"}, {"../escape.txt", "out"}},
       false,
       UnpackResult::Refused},
      {"a climbing entry further down", {{"tex/../../escape.txt", "out"}}, false, UnpackResult::Refused},
      {"a climbing entry with the other separator",
       {{"..\\escape.txt", "out"}},
       false,
       UnpackResult::Refused},
      {"an absolute entry", {{"/tmp/solvane_unpack_escape.txt", "out"}}, false, UnpackResult::Refused},
      {"a symbolic-link entry",
       {{"tex", "", AE_IFLNK, "../outside"}, {"tex/wood.png", "wood"}},
       false,
       UnpackResult::Refused},
      {"a path through a link in the folder", {{"tex/wood.png", "wood"}}, true, UnpackResult::Refused},
      {"a file through a link in the folder", {{"tex", "wood"}}, true, UnpackResult::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder temp;
    const std::string target = temp / "scene";
    fs::create_directories(target);
    fs::create_directories(temp / "outside");
    // The link must exist before unpacking: these cases are about a path that is harmless by its
    // text and leaves the folder just through what is on disk.
    if (c.linkInFolder) fs::create_directory_symlink(temp / "outside", target + "/tex");
    ASSERT_TRUE(write7z(temp / "archive.7z", c.entries));
    std::string detail;
    EXPECT_EQ(unpackArchive(
                  temp / "archive.7z", target, [] { return false; }, detail),
              c.result)
        << detail;
    // A write that went through a link would show here.
    EXPECT_TRUE(fs::is_empty(temp / "outside"));
    EXPECT_EQ(filesOutside(temp.path(), target), std::vector<std::string>());
    // This path lies outside the temporary folder, so filesOutside cannot see it.
    EXPECT_FALSE(fs::exists("/tmp/solvane_unpack_escape.txt"));
    if (c.result == UnpackResult::Done) {
      // Folder entries carry no content and are skipped. After a refusal the target itself is not
      // examined, since entries before the refused one may have been written.
      for (const ArchiveEntry& e : c.entries)
        if (e.type == AE_IFREG)
          EXPECT_EQ(testsupport::readWholeFile(target + "/" + e.path), e.content) << e.path;
    } else {
      EXPECT_FALSE(detail.empty());
    }
  }
}

// Broken stands for an archive or target that cannot be used, as opposed to Refused for an entry
// that would leave the folder; both must fill detail.
TEST(SampleSceneUnpack, BrokenArchivesAreNotRefusals) {
  testsupport::TempFolder temp;
  const std::string target = temp / "scene";
  fs::create_directories(target);
  ASSERT_TRUE(write7z(temp / "good.7z", {{"Loft.zvscene", someBytes(100000, 3)}}));
  // A 7z file keeps its index at the end, so the first half used below has a valid start but no
  // index.
  const std::string good = testsupport::readWholeFile(temp / "good.7z");
  const std::pair<const char*, std::string> cases[] = {
      {"not an archive", someBytes(5000, 4)},
      {"empty", ""},
      {"cut off", good.substr(0, good.size() / 2)},
  };
  for (const auto& [what, bytes] : cases) {
    writeFile(temp / "broken.7z", bytes);
    std::string detail;
    EXPECT_EQ(unpackArchive(
                  temp / "broken.7z", target, [] { return false; }, detail),
              UnpackResult::Broken)
        << what;
    EXPECT_FALSE(detail.empty()) << what;
  }
  std::string detail;
  EXPECT_EQ(unpackArchive(
                temp / "missing.7z", target, [] { return false; }, detail),
            UnpackResult::Broken);
  // The archive is good here and the target folder is missing: unpacking reports that instead of
  // creating the folder.
  EXPECT_EQ(unpackArchive(
                temp / "good.7z", temp / "no_folder", [] { return false; }, detail),
            UnpackResult::Broken);
}

TEST(SampleSceneUnpack, AnInterruptionEndsAtTheNextDataBlock) {
  testsupport::TempFolder temp;
  const std::string target = temp / "scene";
  fs::create_directories(target);
  // Large enough for many data blocks.
  const std::string big = someBytes(8 << 20, 5);
  ASSERT_TRUE(write7z(temp / "big.7z", {{"big.bin", big}, {"after.txt", "after"}}));
  // allowed is the number of polls answered with "go on" before the one that stops the unpacking.
  for (const int allowed : {0, 1, 3}) {
    int asked = 0;
    std::string detail;
    // With allowed = 1 the first poll compares 0 >= 1 and goes on, the second compares 1 >= 1 and
    // stops, which leaves asked at 2.
    EXPECT_EQ(unpackArchive(
                  temp / "big.7z", target, [&] { return asked++ >= allowed; }, detail),
              UnpackResult::Interrupted);
    EXPECT_EQ(asked, allowed + 1) << "no check after the one that stopped it";
    EXPECT_FALSE(fs::exists(target + "/after.txt"));
    // Whether a stopped run leaves a partial file is open; a complete one would mean that the stop
    // came too late.
    if (fs::exists(target + "/big.bin")) EXPECT_LT(fs::file_size(target + "/big.bin"), big.size());
  }
  int asked = 0;
  std::string detail;
  // The counter is never below zero, so this callback counts the polls and lets the unpacking
  // finish.
  EXPECT_EQ(unpackArchive(
                temp / "big.7z", target, [&] { return ++asked < 0; }, detail),
            UnpackResult::Done);
  // The longest interrupted run above polled 4 times; more polls here prove that it was stopped
  // before the end.
  EXPECT_GT(asked, 4) << "the request is polled between blocks";
  // The target may still hold a partial file from the loop, which the full run has to replace
  // completely.
  EXPECT_EQ(testsupport::readWholeFile(target + "/big.bin"), big);
}

}  // namespace
