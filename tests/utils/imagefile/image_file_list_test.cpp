/*
 * Checks how a list of image names yields one file for a given frame, first on tables filled by
 * hand, then on list files written to a scratch folder and parsed by load. Two tables carry the
 * data: names, and frames, whose entries are indices into names, so a repeated image costs one
 * more index and no second name. getFileForFrame turns the frame into an entry, reports that entry
 * and follows its index to the name. The loading tests compare both tables, since a nested list
 * can leave a name that has no frame.
 */
#include "utils/imagefile/image_file_list.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/quiet_progress.h"

namespace {

using ZUtils::ImageFileList;

void fill(ImageFileList& list, std::initializer_list<const char*> names, std::initializer_list<int> frames) {
  for (const char* n : names) list.names.append(ZUtils::CharString(n));
  for (int f : frames) list.frames.append(f);
  list.loaded = true;
}

TEST(ImageFileList, StartsEmpty) {
  ImageFileList list;
  EXPECT_EQ(list.framesPerEntry, 1);
  EXPECT_EQ(list.startFrame, 0);
  EXPECT_EQ(list.speed, 1.0f);
  EXPECT_EQ(list.mode, 0);
  EXPECT_FALSE(list.loaded);
  EXPECT_STREQ(list.path, "");
  EXPECT_EQ(list.getFileForFrame(0, nullptr), nullptr);
}

// Mode 0 wraps, so -1 lands on entry 2. Mode 1 runs forward and back with both ends doubled, 0 1 2
// 2 1 0, a cycle of six: frame 4 gives 1, and -4 is place 2 of the cycle, so 2. Mode 2 clamps: -5
// gives 0 and 10 gives 2.
TEST(ImageFileList, EntriesPerModeAndFrame) {
  const struct {
    int mode, frame, entry;
  } cases[] = {
      {0, 0, 0},   {0, 1, 1},  {0, 2, 2},  {0, 3, 0},  {0, -1, 2}, {0, -3, 0}, {0, -4, 2},
      {0, 100, 1}, {1, 0, 0},  {1, 2, 2},  {1, 3, 2},  {1, 4, 1},  {1, 5, 0},  {1, 6, 0},
      {1, -1, 0},  {1, -3, 2}, {1, -4, 2}, {1, -5, 1}, {1, -6, 0}, {1, -2, 1}, {2, -5, 0},
      {2, 0, 0},   {2, 1, 1},  {2, 2, 2},  {2, 10, 2},
  };
  for (const auto& c : cases) {
    ImageFileList list;
    fill(list, {"a.png", "b.png", "c.png"}, {0, 1, 2});
    list.mode = c.mode;
    int entry = -99;
    const char* name = list.getFileForFrame(c.frame, &entry);
    EXPECT_EQ(entry, c.entry) << "mode " << c.mode << " frame " << c.frame;
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), std::string(1, char('a' + c.entry)) + ".png");
  }
}

// Three entries of two frames make a cycle of 6. Frame 18 gives f = 4, entry 2, whose index 1 is
// "b". Truncation goes towards zero: frame 9 gives -0.5, which becomes 0 and entry 0, while frame
// 7 gives -1.5, then -1, which wraps to 5 and entry 2.
TEST(ImageFileList, RepeatsStartAndSpeed) {
  ImageFileList list;
  fill(list, {"a", "b"}, {0, 0, 1});  // "a" listed twice
  list.framesPerEntry = 2;
  list.startFrame = 10;
  list.speed = 0.5f;
  // f = (frame - 10) * 0.5 truncated; entry = (f mod 6) / 2.
  const struct {
    int frame;
    int entry;
    const char* name;
  } cases[] = {{10, 0, "a"}, {13, 0, "a"}, {14, 1, "a"}, {18, 2, "b"},
               {21, 2, "b"}, {22, 0, "a"}, {9, 0, "a"},  {7, 2, "b"}};
  for (const auto& c : cases) {
    int entry = -1;
    EXPECT_STREQ(list.getFileForFrame(c.frame, &entry), c.name) << c.frame;
    EXPECT_EQ(entry, c.entry) << c.frame;
  }
  EXPECT_STREQ(list.getFileForFrame(18, nullptr), "b");
}

TEST(ImageFileList, NoFileForUnknownModeOrEmptyName) {
  ImageFileList list;
  fill(list, {"a", ""}, {0, 1});
  list.mode = 3;
  EXPECT_EQ(list.getFileForFrame(0, nullptr), nullptr);
  list.mode = 0;
  EXPECT_STREQ(list.getFileForFrame(0, nullptr), "a");
  int entry = -1;
  // The entry is still reported when its name is empty; just the name comes back null.
  EXPECT_EQ(list.getFileForFrame(1, &entry), nullptr);
  EXPECT_EQ(entry, 1);
}

TEST(ImageFileList, OddSettingsDoNotCrash) {
  ImageFileList list;
  fill(list, {"a", "b"}, {0, 1, 7});  // the last entry points past the names
  // Zero frames per entry acts as one: frame 1 reaches entry 1, and frame 2 reaches the index 7,
  // which has no name.
  list.framesPerEntry = 0;
  EXPECT_STREQ(list.getFileForFrame(1, nullptr), "b");
  EXPECT_EQ(list.getFileForFrame(2, nullptr), nullptr);
  list.framesPerEntry = 1;
  // 5 * 1e30 is far outside int, yet the entry has to stay within the three.
  list.speed = 1e30f;
  int entry = -1;
  list.getFileForFrame(5, &entry);
  EXPECT_GE(entry, 0);
  EXPECT_LT(entry, 3);
  list.speed = std::numeric_limits<float>::quiet_NaN();
  EXPECT_STREQ(list.getFileForFrame(5, nullptr), "a");
  list.speed = 1.0f;
  // The distance between these two frames, -4294967295, does not fit in 32 bits.
  list.startFrame = 2147483647;
  entry = -1;
  list.getFileForFrame(-2147483647 - 1, &entry);
  EXPECT_GE(entry, 0);
}

TEST(ImageFileList, ResetFreesTablesOfALoadedList) {
  ImageFileList list;
  fill(list, {"a", "b"}, {0, 1});
  list.reset();
  EXPECT_FALSE(list.loaded);
  EXPECT_EQ(list.frames.count, 0);
  EXPECT_EQ(list.names.count, 0);
  EXPECT_EQ(list.frames.items, nullptr);
  EXPECT_EQ(list.getFileForFrame(0, nullptr), nullptr);
}

// Keeps every log line with its level.
class IflLog : public testsupport::QuietProgress {
 public:
  // A va_list is usable just during the call, so the text is formatted at once; a line beyond 4095
  // characters is cut.
  void vlog(int level, const char* format, va_list args) override {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    lines.push_back({level, text});
  }
  struct Line {
    int level;
    std::string text;
  };
  std::vector<Line> lines;
};

std::vector<std::string> iflNames(const ImageFileList& list) {
  std::vector<std::string> out;
  for (const ZUtils::CharString& n : list.names) out.push_back(n.ptr());
  return out;
}

std::vector<int> iflFrames(const ImageFileList& list) {
  return std::vector<int>(list.frames.begin(), list.frames.end());
}

// A trailing number is a repeat count: a.png takes three entries, and its later line reuses index
// 0. A count of 0 keeps c.png out of both tables, the 7 after the semicolon is ignored, and the 10
// of frame10 belongs to the name.
TEST(ImageFileListLoad, LinesCountsAndComments) {
  testsupport::ScratchDir dir;
  const std::string path = dir.file("seq.ifl");
  testsupport::writeBytes(
      path, "a.png 3\r\nb.png\n\n  \na.png\nc.png 0\nx.png ;a comment 7\nframe10\n\tpad.png\t 2 \n");
  ImageFileList list;
  ASSERT_TRUE(ImageFileList::load(list, path.c_str(), nullptr, nullptr, false));
  EXPECT_EQ(iflNames(list), (std::vector<std::string>{"a.png", "b.png", "x.png", "frame10", "pad.png"}));
  EXPECT_EQ(iflFrames(list), (std::vector<int>{0, 0, 0, 1, 0, 2, 3, 4, 4}));

  testsupport::writeBytes(path, "c.png 5000\n");
  ImageFileList many;
  ASSERT_TRUE(ImageFileList::load(many, path.c_str(), nullptr, nullptr, false));
  EXPECT_EQ(many.frames.count, 1000);
  EXPECT_TRUE(ZUtils::isImageFileListName("x.IFLX"));
  EXPECT_FALSE(ZUtils::isImageFileListName("ifl"));
}

// A list that includes itself, directly or through another, is not entered again; its name stays
// in the table without a frame. In the pair, b.png takes index 1 ahead of both list names, so a
// nested list's name is added after its lines.
TEST(ImageFileListLoad, NestedListsReadOnce) {
  testsupport::ScratchDir dir;
  const std::string self = dir.file("self.ifl"), a = dir.file("a.ifl"), b = dir.file("b.ifl");
  testsupport::writeBytes(self, "one.png\n" + self + "\ntwo.png\n");
  testsupport::writeBytes(a, "a.png\n" + b + "\n");
  testsupport::writeBytes(b, "b.png\n" + a + "\n");
  ImageFileList list;
  ASSERT_TRUE(ImageFileList::load(list, self.c_str(), nullptr, nullptr, false));
  EXPECT_EQ(iflFrames(list), (std::vector<int>{0, 2}));
  EXPECT_EQ(iflNames(list), (std::vector<std::string>{"one.png", self, "two.png"}));
  ImageFileList pair;
  ASSERT_TRUE(ImageFileList::load(pair, a.c_str(), nullptr, nullptr, false));
  EXPECT_EQ(iflNames(pair), (std::vector<std::string>{"a.png", "b.png", a, b}));
  EXPECT_EQ(iflFrames(pair), (std::vector<int>{0, 1}));
}

TEST(ImageFileListLoad, OnceperNameAndFailures) {
  testsupport::ScratchDir dir;
  const std::string path = dir.file("l.ifl"), missing = dir.file("missing.ifl");
  testsupport::writeBytes(path, "a.png\n");
  ImageFileList list;
  IflLog log;
  ASSERT_TRUE(ImageFileList::load(list, path.c_str(), &log, nullptr, false));
  // With the file gone, a second load under the same name still succeeds and logs nothing, so it
  // was answered from the list already held.
  std::remove(path.c_str());
  EXPECT_TRUE(ImageFileList::load(list, path.c_str(), &log, nullptr, false));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].level, 20000);
  EXPECT_EQ(log.lines[0].text, "Image file list \"" + path + "\" loaded.\n");

  log.lines.clear();
  EXPECT_FALSE(ImageFileList::load(list, missing.c_str(), &log, nullptr, false));
  EXPECT_FALSE(ImageFileList::load(list, missing.c_str(), &log, nullptr, false));
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].level, 19998);
  EXPECT_EQ(log.lines[0].text, "Image file list \"" + missing + "\" failed to load: Error opening file\n");
  EXPECT_EQ(log.lines[1].level, 19998);
  EXPECT_EQ(log.lines[1].text, "Image file list \"" + missing + "\" failed to load.");

  const std::string outer = dir.file("outer.ifl");
  // A missing included list fails the whole load, and the one log line names both files.
  testsupport::writeBytes(outer, "a.png\n" + missing + "\n");
  log.lines.clear();
  EXPECT_FALSE(ImageFileList::load(list, outer.c_str(), &log, nullptr, false));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].text, "Image file list \"" + outer +
                                   "\" failed to load: Error opening included file \"" + missing + "\"\n");
}

// The flag puts the list's folder before a bare name; names with a folder part of their own stay
// relative. Doubled slashes and backslashes become single slashes under both settings.
TEST(ImageFileListLoad, NamesRelativeToTheListFolder) {
  testsupport::ScratchDir dir;
  const std::string path = dir.file("d.ifl");
  testsupport::writeBytes(path, "b.png\nsub//c.png\nsub\\e.png\n");
  for (const bool relative : {false, true}) {
    ImageFileList list;
    ASSERT_TRUE(ImageFileList::load(list, path.c_str(), nullptr, nullptr, relative));
    EXPECT_EQ(iflNames(list),
              (std::vector<std::string>{relative ? dir.file("b.png") : "b.png", "sub/c.png", "sub/e.png"}))
        << relative;
  }
}

}  // namespace
