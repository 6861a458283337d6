/*
 * Checks how a list of image files picks the file for a frame. Start frame and speed turn the
 * frame into a step, mode and frames per entry turn the step into an entry, and frames[entry] is
 * the index into names. The tests fill both tables directly and check the entry as well as the
 * name.
 */
#include "utils/image_file_list.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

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

TEST(ImageFileList, EntriesPerModeAndFrame) {
  // Mode 0 loops: -4 mod 3 is 2. Mode 1 runs forth and back in a cycle of six, 0 1 2 2 1 0, so
  // both ends show twice and -2 lands on step 4, entry 1. Mode 2 holds the first or last entry
  // outside the range.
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
  // Frame 7 gives -1.5, cut to -1, which wraps to 5 and so entry 2. Frame 9 gives -0.5, cut to 0,
  // and still shows entry 0.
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
  // The entry is reported even though its name is empty and no file comes back.
  int entry = -1;
  EXPECT_EQ(list.getFileForFrame(1, &entry), nullptr);
  EXPECT_EQ(entry, 1);
}

TEST(ImageFileList, OddSettingsDoNotCrash) {
  ImageFileList list;
  fill(list, {"a", "b"}, {0, 1, 7});  // the last entry points past the names
  // Zero frames per entry acts like one here: frame 1 is entry 1.
  list.framesPerEntry = 0;
  EXPECT_STREQ(list.getFileForFrame(1, nullptr), "b");
  EXPECT_EQ(list.getFileForFrame(2, nullptr), nullptr);
  list.framesPerEntry = 1;
  // 5 * 1e30 fits no built-in integer type, so any valid entry is accepted.
  list.speed = 1e30f;
  int entry = -1;
  list.getFileForFrame(5, &entry);
  EXPECT_GE(entry, 0);
  EXPECT_LT(entry, 3);
  list.speed = std::numeric_limits<float>::quiet_NaN();
  EXPECT_STREQ(list.getFileForFrame(5, nullptr), "a");
  list.speed = 1.0f;
  list.startFrame = 2147483647;
  entry = -1;
  // The difference of these extremes, -4294967295, does not fit a 32-bit int; the entry must still
  // not be negative.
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

}  // namespace
