// Files of bitmap sequences per frame: image file lists, numbered files and
// frame tags, on real files in a temporary folder.
#include "zvdx/translation/bitmap_frame_sequence.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_type_parts.h"
#include "platform/zorv/runtime/zorv_frame_tag.h"
#include "support/temp_folder.h"
#include "support/zorv_text_scene.h"
#include "utils/imagefile/image_writers.h"
#include "zvdx/translation/advanced_path_resolver.h"

namespace zvdx {
namespace {

// Each test asks which file a bitmap name stands for at a given frame. The fixture puts real
// images and lists in a temporary folder and points the resolver at a scene path beside them. A
// test fills a BitmapFrameSequence and sends it with a name through resolve(), where
// resolveBitmapFrameFile rewrites the path in place and reports whether it is animated. The
// resolver keeps its loaded lists and load counter between calls, so the cache test depends on the
// order of its calls. The last two tests need no resolver: they cover putting a tag into a name
// and reading the settings from a plug-in.
class BitmapFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint8_t pixel[4] = {10, 20, 30, 255};
    for (const char* name : {"a.png", "b.png", "c.png", "tex_0012.png", "tex_0015.png"})
      ASSERT_FALSE(SavePNGFile((folder / name).c_str(), {1, 1, 32, 4, 0}, pixel));
    // The temporary stream closes at the end of the statement, so the list is complete on disk
    // before anything reads it.
    std::ofstream(folder / "anim.ifl") << "a.png\nb.png\nc.png\n";
    // The empty list does exist, so its failure to load comes from its content and not from a
    // missing file.
    std::ofstream(folder / "broken.ifl") << "";
    resolver.setSceneFile((folder / "scene.zvscene").c_str());
  }
  // The file for a frame and whether it is animated.
  std::pair<std::string, bool> resolve(const std::string& name, const BitmapFrameSequence& seq) {
    // The path is both input and output: the call replaces the name with the file for the frame.
    ZUtils::CharString path(name.c_str());
    const bool animated = resolveBitmapFrameFile(resolver, path, seq);
    // A null text becomes an empty string, since building a std::string from null is undefined.
    return {path.ptr() ? path.ptr() : "", animated};
  }
  std::string fileOf(const std::string& name, const BitmapFrameSequence& seq) {
    const std::string path = resolve(name, seq).first;
    // Without a slash, npos + 1 wraps to 0 and the whole text is kept.
    return path.substr(path.find_last_of('/') + 1);
  }
  static BitmapFrameSequence sceneFrame(int frame) {
    BitmapFrameSequence seq;
    seq.frame = frame;
    // INT_MIN stands for "follow the scene frame"; another value is a fixed number, as the test of
    // fixed frames shows.
    seq.frameNumber = INT_MIN;
    return seq;
  }

  testsupport::TempFolder folder;
  AdvancedPathResolver resolver;
};

TEST_F(BitmapFrames, ImageFileListEntriesByEndCondition) {
  // With three entries, frame 3 shows the difference: condition 0 wraps to a.png, 1 turns back and
  // shows c.png a second time, 2 holds c.png. Frame -1 wraps to c.png under 0 and is held at a.png
  // under 2.
  const struct {
    int condition;
    std::vector<const char*> frames0to4;
    const char* frameMinus1;
  } kConditions[] = {
      {0, {"a.png", "b.png", "c.png", "a.png", "b.png"}, "c.png"},
      {1, {"a.png", "b.png", "c.png", "c.png", "b.png"}, nullptr},
      {2, {"a.png", "b.png", "c.png", "c.png", "c.png"}, "a.png"},
  };
  for (const auto& c : kConditions) {
    SCOPED_TRACE(c.condition);
    BitmapFrameSequence seq = sceneFrame(0);
    seq.iflEndCondition = c.condition;
    for (int f = 0; f < 5; ++f) {
      seq.frame = f;
      const auto [path, animated] = resolve("anim.ifl", seq);
      EXPECT_TRUE(animated);
      EXPECT_EQ(path, folder / c.frames0to4[size_t(f)]) << f;
    }
    // The row for condition 1 has no expectation before the first frame, so its null entry skips
    // the check.
    if (c.frameMinus1) {
      seq.frame = -1;
      EXPECT_EQ(fileOf("anim.ifl", seq), c.frameMinus1);
    }
  }
  BitmapFrameSequence half = sceneFrame(0);
  half.iflPlaybackRate = 0.5f;
  std::vector<std::string> shown;
  for (int f = 0; f < 6; ++f) {
    half.frame = f;
    shown.push_back(fileOf("anim.ifl", half));
  }
  // At rate 0.5 an entry lasts two frames: frame 3 gives 1.5, cut to entry 1, b.png.
  EXPECT_EQ(shown, (std::vector<std::string>{"a.png", "a.png", "b.png", "b.png", "c.png", "c.png"}));
}

TEST_F(BitmapFrames, ListCacheKeysAndFailuresAreKept) {
  BitmapFrameSequence seq = sceneFrame(1);
  // The current frame, 1 here, is not part of the key, so one loaded list serves all frames.
  EXPECT_EQ(imageFileListKey("x.ifl", seq), "x.ifl:0:1.000000:0");
  fileOf("anim.ifl", seq);
  fileOf("anim.ifl", seq);
  EXPECT_EQ(resolver.imageFileListLoads, 1);
  // Rate and end condition are both in the key, so each of the two changes costs one more load: 1,
  // then 2, then 3.
  seq.iflPlaybackRate = 2.0f;
  fileOf("anim.ifl", seq);
  seq.iflEndCondition = 2;
  fileOf("anim.ifl", seq);
  EXPECT_EQ(resolver.imageFileListLoads, 3);
  EXPECT_EQ(resolver.imageFileLists.size(), 3u);

  // A list that fails to load leaves its own path and is not read again.
  BitmapFrameSequence plain = sceneFrame(0);
  EXPECT_EQ(resolve("broken.ifl", plain).first, folder / "broken.ifl");
  EXPECT_EQ(resolve("broken.ifl", plain).first, folder / "broken.ifl");
  // The first of the two calls raised the count from 3 to 4; the second found the remembered
  // failure.
  EXPECT_EQ(resolver.imageFileListLoads, 4);
  resolver.setSceneFile((folder / "scene.zvscene").c_str());
  EXPECT_TRUE(resolver.imageFileLists.empty());
}

TEST_F(BitmapFrames, NumberedFilesTagsAndFixedFrames) {
  BitmapFrameSequence seq = sceneFrame(15);
  seq.sequence = 1;
  const auto numbered = resolve(folder / "tex_0012.png", seq);
  EXPECT_TRUE(numbered.second);
  // The digits 0012 give way to frame 15 at the same width, 0015.
  EXPECT_EQ(numbered.first, folder / "tex_0015.png");

  BitmapFrameSequence tagged = sceneFrame(12);
  EXPECT_EQ(resolve(folder / "tex_<frameNum>.png", tagged), std::make_pair(folder / "tex_0012.png", true));
  // With neither a tag nor the sequence switch, digits in a name are plain text.
  EXPECT_EQ(resolve(folder / "tex_0012.png", tagged), std::make_pair(folder / "tex_0012.png", false));
  // No frame0012.png exists in the folder, so a tag is filled in without the file having to be
  // there.
  EXPECT_EQ(resolve(folder / "frame<frame04>.png", tagged), std::make_pair(folder / "frame0012.png", true));

  // A fixed frame number with an offset, whatever the scene frame.
  BitmapFrameSequence fixed = sceneFrame(3);
  fixed.iflEndCondition = 2;
  fixed.frameNumber = 10;
  fixed.frameOffset = 5;
  // The number is 10 + 5 = 15; scene frame 3 plays no part.
  EXPECT_EQ(resolve(folder / "tex_<frameNum>.png", fixed).first, folder / "tex_0015.png");
  fixed.frameNumber = 1;
  fixed.frameOffset = 0;
  // Frame number 1 would pick b.png. Scene frame 3 lies past the end and is held at c.png.
  EXPECT_EQ(fileOf("anim.ifl", fixed), "c.png");  // the list still follows the scene frame

  // No number to replace: the switch leaves the name static.
  BitmapFrameSequence noDigits = sceneFrame(4);
  noDigits.sequence = 1;
  EXPECT_EQ(resolve(folder / "a.png", noDigits), std::make_pair(folder / "a.png", false));
}

TEST_F(BitmapFrames, FrameNumberTagReplacesTheLastDigitsOfTheName) {
  // Only the last run of digits in the file name counts: shot12_7 keeps its 12, and digits in
  // folder names such as v2 or 12 stay.
  const struct {
    const char* in;
    const char* out;
    bool changed;
  } kNames[] = {
      {"/maps/tex_0012.png", "/maps/tex_<frameNum>.png", true},
      {"/maps/v2/shot12_7.exr", "/maps/v2/shot12_<frameNum>.exr", true},
      {"/maps/12/plain.png", "/maps/12/plain.png", false},
      {"/maps/seq.0042", "/maps/seq.0042", false},  // digits in the extension only,
      {"frame9", "frame<frameNum>", true},
  };
  for (const auto& c : kNames) {
    ZUtils::CharString out;
    EXPECT_EQ(ZUtils::replaceFrameNumberWithTag(out, c.in), c.changed) << c.in;
    // The output is written even when nothing was replaced; it then equals the input.
    EXPECT_STREQ(out.ptr(), c.out);
  }
}

TEST(BitmapFrameSettings, ReadFromTheBitmapBufferPlugIn) {
  testsupport::RowsManager rows{zorv::catalogue::textureTypes()};
  testsupport::TextScene scene{rows,
                               "BitmapBuffer \"set\" { frame_sequence = bool 1; frame_number = int 10; "
                               "frame_offset = int 5; ifl_start_frame = int 2; ifl_playback_rate = float 0.5; "
                               "ifl_end_condition = int 1; }\n"
                               "BitmapBuffer \"unset\" { }\n"
                               "UVWGenChannel \"other\" { }\n"};
  ASSERT_FALSE(scene.error) << scene.error.toString().ptr();
  BitmapFrameSequence seq;
  // The frame belongs to the caller, so it is set first and must survive each read.
  seq.frame = 7;
  readBitmapFrameSequence(seq, scene.find("set"));
  EXPECT_EQ(seq.frame, 7);
  EXPECT_EQ(seq.sequence, 1);
  EXPECT_EQ(seq.frameNumber, 10);
  EXPECT_EQ(seq.frameOffset, 5);
  EXPECT_EQ(seq.iflStartFrame, 2);
  EXPECT_FLOAT_EQ(seq.iflPlaybackRate, 0.5f);
  EXPECT_EQ(seq.iflEndCondition, 1);

  // The same object is read into again, so a setting left over from "set" would show up here.
  readBitmapFrameSequence(seq, scene.find("unset"));
  EXPECT_EQ(seq.sequence, 0);
  EXPECT_EQ(seq.frameNumber, INT_MIN);  // the scene frame
  EXPECT_FLOAT_EQ(seq.iflPlaybackRate, 1.0f);

  // A type without the parameters, or no plug-in, reads 0.
  for (ZUtils::ZorvPlugin* plugin : {scene.find("other"), static_cast<ZUtils::ZorvPlugin*>(nullptr)}) {
    readBitmapFrameSequence(seq, plugin);
    // Unlike an unset BitmapBuffer, this gives 0 and not INT_MIN, which is a fixed frame and not
    // the scene's.
    EXPECT_EQ(seq.frameNumber, 0);
    EXPECT_EQ(seq.iflPlaybackRate, 0.0f);
    EXPECT_EQ(seq.frame, 7);
  }
}

}  // namespace
}  // namespace zvdx
