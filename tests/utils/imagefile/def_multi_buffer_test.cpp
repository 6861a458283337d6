/*
 * Tests bitmap names that contain tags for tiles, frames or object attributes. The first tests
 * check the parsing and expansion of names as plain strings. The others go through
 * DefaultBmpManager, where a tagged name loads as a DefMultiBuffer that picks a tile for each
 * lookup from the UV and attribute text of a MultiTestContext. Handles follow one order
 * throughout: getBitmap, loadBitmap, lookups, releaseBitmap, and releasing the owner also releases
 * its tiles.
 */
#include "utils/imagefile/def_multi_buffer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/image_oracles.h"
#include "support/recording_log.h"
#include "utils/imagefile/default_bmp_manager.h"
#include "utils/core/transfer_assets_callback.h"

namespace {

using testsupport::runOk;
using ZUtils::AColor;
using ZUtils::BmpHandle;
using ZUtils::BmpRequest;

// Answers a lookup with fixed values and keeps the validity it is told, so a test can see whether
// the lookup reported a missing tile.
class MultiTestContext : public ZUtils::BmpEvalContext {
 public:
  MultiTestContext(float u, float v, int frame = 0) : uv{u, v}, frame(frame) {}
  void getUV(float out[2]) override {
    out[0] = uv[0];
    out[1] = uv[1];
  }
  // An id without text gives null, which is not the same as an empty text. The pointer refers to
  // the map's own string and lasts until that entry changes.
  const char* getAttributeText(int id) override {
    auto it = texts.find(id);
    return it == texts.end() ? nullptr : it->second.c_str();
  }
  int getIntValue() override { return intValue; }
  void setResultValid(int valid) override { resultValid = valid; }
  bool getFrame(int& f) override {
    f = frame;
    return true;
  }
  float uv[2];
  int frame;
  int intValue = 0;
  // Starts as valid, so 0 can only come from a lookup that reported failure.
  int resultValid = 1;
  std::map<int, std::string> texts;
};

// The flags combine: 1, 2 and 3 name the tile scheme (UDIM, UVTILE and dollar tags), 4 means user
// attributes and 8 a frame number. A name with udim, a frame tag and two other tags gives 1 | 4 |
// 8 = 13. Tile tags count only in all upper or all lower case, an empty <> adds no attribute, and
// an unclosed tag is plain text.
TEST(MultiFileNames, TagAnalysis) {
  struct Case {
    const char* name;
    int flags;
    size_t attributes;
  } cases[] = {
      {"tex.<UDIM>.exr", 1, 0},      {"tex.<udim>.exr", 1, 0},   {"tex<UVTILE>.png", 2, 0},
      {"tex<uvtile>.png", 2, 0},     {"tex_$2U_$V.png", 3, 0},   {"tex_$x.png", 0, 0},
      {"img.<frameNum>.exr", 8, 0},  {"img.<frame04>.exr", 8, 0}, {"img.<frame>.exr", 8, 0},
      {"a<colour>b<>c.png", 4, 1},   {"<Udim>_<obj>.png", 4, 1},  {"<udim><frameNum><x><y>", 1 | 4 | 8, 2},
      {"open<tag", 0, 0},            {"plain.png", 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<ZUtils::TileAttribute> attributes;
    EXPECT_EQ(ZUtils::analyseBitmapTags(c.name, &attributes, nullptr), c.flags) << c.name;
    EXPECT_EQ(attributes.size(), c.attributes) << c.name;
  }
  // A null name has no tags, and both output pointers may be null.
  EXPECT_EQ(ZUtils::analyseBitmapTags(nullptr, nullptr, nullptr), 0);
}

// Upper-case tags count from one and lower-case tags from zero. For u = 2, v = 1 the UDIM number
// is 1001 + 2 + 10 x 1 = 1013, while the lower-case form gives 2 + 10 x 1 = 12, padded to 0012.
TEST(MultiFileNames, TileExpansion) {
  EXPECT_EQ(ZUtils::expandUdimTag("tex.<UDIM>.exr", 2, 1), "tex.1013.exr");
  EXPECT_EQ(ZUtils::expandUdimTag("tex.<udim>.exr", 2, 1), "tex.0012.exr");
  // With both spellings in one name, each is replaced by the lower-case numbering.
  EXPECT_EQ(ZUtils::expandUdimTag("<udim>/<UDIM>.exr", 2, 1), "0012/0012.exr");
  EXPECT_EQ(ZUtils::expandUvtileTag("tex<UVTILE>.png", 0, 0), "tex_u1_v1.png");
  EXPECT_EQ(ZUtils::expandUvtileTag("tex<uvtile>.png", 0, 0), "tex_u0_v0.png");
  EXPECT_EQ(ZUtils::expandDollarTags("tex_$2U_$2V.png", 0, 3), "tex_01_04.png");
  // For u = 4, v = 5 the lower-case pair gives 4 and 5 and the upper-case pair 5 and 6. A digit
  // after the dollar sign, as in $2U, sets the padding, and dollar sequences that are no tag stay
  // as they are.
  EXPECT_EQ(ZUtils::expandDollarTags("$u$v_$U$V_$x_$3", 4, 5), "45_56_$x_$3");
  // A name is never a format: percent signs stay.
  EXPECT_EQ(ZUtils::expandUdimTag("a%s%n<UDIM>.exr", 0, 0), "a%s%n1001.exr");

  std::vector<ZUtils::TileAttribute> attributes;
  ZUtils::analyseBitmapTags("wood_<Colour>_<size>.png", &attributes, nullptr);
  ASSERT_EQ(attributes.size(), 2u);
  MultiTestContext context(0, 0);
  // Only the first attribute gets a text. The second expands to nothing and leaves wood_red_.png,
  // so a missing attribute does not stop the expansion.
  context.texts[attributes[0].id] = "red";
  EXPECT_EQ(ZUtils::expandBitmapFileName("wood_<Colour>_<size>.png", attributes, 4, 0, 0, &context, nullptr, 0),
            "wood_red_.png");
  // Flags 1 | 8 ask for tile and frame expansion together: frame04 pads 7 to 0007, and u = 1, v =
  // 0 gives 1002.
  EXPECT_EQ(ZUtils::expandBitmapFileName("img.<frame04>.<UDIM>.exr", {}, 1 | 8, 1, 0, nullptr, nullptr, 7),
            "img.0007.1002.exr");
}

// Records every name a search asks it about.
class RecordingResolver : public ZUtils::TransferAssetsCallback {
 public:
  // Returning false says that the asset could not be supplied, so the search moves on to its next
  // candidate. Hits arrive through assetFound, and tried therefore holds misses and the final hit
  // in order.
  bool resolveMissingAsset(ZUtils::CharString& name, int, int, ZUtils::PreTransferAssetCallback*) override {
    std::lock_guard guard(m_mutex);
    tried.push_back(name.ptr());
    return false;
  }
  bool assetFound(const char* name, ZUtils::PreTransferAssetCallback*) override {
    std::lock_guard guard(m_mutex);
    tried.push_back(name);
    return true;
  }
  std::vector<std::string> tried;

 private:
  std::mutex m_mutex;
};

class MultiFileBitmaps : public ::testing::Test {
 protected:
  // Plain 8-bit RGB of one colour lets tests compare with exact values, with alpha read as 1.
  std::string flatPng(const std::string& name, const char* colour) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(runOk(std::string(testsupport::kConvert) + " -size 4x4 xc:'" + colour +
                      "' -depth 8 -alpha off -define png:color-type=2 " + path));
    return path;
  }
  std::string resolveFrames(ZUtils::BmpManager& manager, const std::string& name, int frame, int* found) {
    // The manager rewrites the name in place, so it needs a writable buffer with room to grow.
    // std::string::copy adds no terminator; the zeroed buffer and the one byte held back supply
    // it.
    char buffer[2048] = {};
    name.copy(buffer, sizeof buffer - 1);
    *found = manager.resolveFrameTags(buffer, sizeof buffer, frame);
    return buffer;
  }

  testsupport::ScratchDir dir;
  testsupport::RecordingLog log;
};

TEST_F(MultiFileBitmaps, FrameTagsTryPaddedNumbers) {
  RecordingResolver resolver;
  ZUtils::DefaultBmpManager manager(nullptr, 0, &resolver);
  const std::string base = dir.file("img.");
  testsupport::writeBytes(base + "0012.exr", "x");
  int found = 0;
  // Candidates run from no padding upwards and the search stops at the first file that exists, so
  // 12 and 012 are tried before 0012.
  EXPECT_EQ(resolveFrames(manager, base + "<frameNum>.exr", 12, &found), base + "0012.exr");
  EXPECT_EQ(found, 1);
  EXPECT_EQ(resolver.tried, (std::vector<std::string>{base + "12.exr", base + "012.exr", base + "0012.exr"}));

  resolver.tried.clear();
  // After six widths without a match the tag is removed from the name, and found says that this is
  // not a real file.
  EXPECT_EQ(resolveFrames(manager, base + "<frameNum>.exr", 5, &found), base + ".exr");
  EXPECT_EQ(found, 0);
  EXPECT_EQ(resolver.tried.size(), 6u);

  resolver.tried.clear();
  // With the tag behind the extension, the six widths are tried there first and then six more with
  // the number moved in front of .exr.
  const std::string tail = dir.file("img.exr.<frameNum>");
  EXPECT_EQ(resolveFrames(manager, tail, 3, &found), dir.file("img.exr."));
  std::vector<std::string> expected;
  for (const char* digits : {"3", "03", "003", "0003", "00003", "000003"})
    expected.push_back(dir.file("img.exr.") + digits);
  for (const char* digits : {"3", "03", "003", "0003", "00003", "000003"})
    expected.push_back(dir.file("img.") + digits + ".exr");
  EXPECT_EQ(resolver.tried, expected);

  // The moved tag is kept when a file is there.
  testsupport::writeBytes(dir.file("img.003.exr"), "x");
  EXPECT_EQ(resolveFrames(manager, tail, 3, &found), dir.file("img.003.exr"));
  EXPECT_EQ(found, 1);
}

TEST_F(MultiFileBitmaps, UdimTilesLookUpTheirOwnFiles) {
  flatPng("tex.1001.png", "#ff0000");
  flatPng("tex.1002.png", "#00ff00");
  flatPng("tex.1011.png", "#0000ff");
  const std::string pattern = dir.file("tex.<UDIM>.png");
  // The coordinates pick the tile by their whole part: u = 1.25 is tile 1002, and v = 1.5 is one
  // row up, 1011. The last entry has no file and must give transparent black.
  struct Expect {
    float u, v;
    AColor colour;
    int valid;
  } lookups[] = {
      {0.5f, 0.5f, AColor(1, 0, 0, 1), 1},
      {1.25f, 0.75f, AColor(0, 1, 0, 1), 1},
      {0.5f, 1.5f, AColor(0, 0, 1, 1), 1},
      {2.5f, 0.5f, AColor(0, 0, 0, 0), 0},  // tex.1003.png does not exist
  };
  ZUtils::DefaultBmpManager manager(nullptr, 0, nullptr);
  for (int kind : {2, 0}) {
    SCOPED_TRACE(kind);
    BmpRequest r;
    r.fileName = pattern.c_str();
    r.bufferKind = kind;
    BmpHandle* h = manager.getBitmap(&r);
    ZUtils::ErrorCode e;
    manager.loadBitmap(e, h, nullptr, nullptr, nullptr, &log);
    ASSERT_EQ(e.code(), 0);
    EXPECT_EQ(manager.getTagFlags(h), 1);
    auto* multi = dynamic_cast<ZUtils::DefMultiBuffer*>(manager.getBuffer(h));
    ASSERT_NE(multi, nullptr);
    for (const Expect& x : lookups) {
      MultiTestContext context(x.u, x.v);
      float uv[2] = {x.u, x.v};
      // Besides choosing the tile, this call changes uv to the position inside it, so 1.25 becomes
      // 0.25. That is why a fresh copy is made for each lookup.
      ZUtils::BmpFloatBuf* tile = manager.getBufferFor(h, uv, &context);
      EXPECT_EQ(tile != nullptr, x.valid == 1) << x.u << ", " << x.v;
      EXPECT_NEAR(uv[0], x.u - std::floor(x.u), 1e-6);
      EXPECT_NEAR(uv[1], x.v - std::floor(x.v), 1e-6);
      if (!tile) {
        // A value that no tile contains, so the comparison proves that the lookup wrote the black
        // itself.
        AColor out(9, 9, 9, 9);
        const float at[2] = {x.u, x.v};
        multi->pointLookup(out, at, &context);
        EXPECT_EQ(out, x.colour);
        EXPECT_EQ(context.resultValid, 0);
        continue;
      }
      char name[50];
      if (kind == 2) {
        // Tiles are made with the owner's kind: summed-area tables, which answer point lookups.
        EXPECT_STREQ(tile->getName(name, 50), "SATBmpFloatBuf<AColorBmp>");
        AColor out;
        const float at[2] = {x.u, x.v};
        multi->pointLookup(out, at, &context);
        EXPECT_EQ(out, x.colour);
        EXPECT_EQ(context.resultValid, 1);
      } else {
        // rfind from position 0 is a prefix test, since the rest of the name depends on the pixel
        // type.
        EXPECT_EQ(std::string(tile->getName(name, 50)).rfind("MipMapBmpBuf<", 0), 0u) << name;
        EXPECT_EQ(tile->getPixel(1, 1), x.colour);
      }
    }
    // The tile that failed is counted too. Keeping it stops later lookups from trying the file
    // again.
    EXPECT_EQ(multi->tileCount(), 4);
    // The missing tile was reported once, at the quiet level.
    const auto failed = log.matching("tex.1003.png\" failed to load");
    // The log is not cleared between the two kinds, so the second pass sees the line of the first
    // as well.
    ASSERT_EQ(failed.size(), kind == 2 ? 1u : 2u);
    EXPECT_EQ(failed.back().first, 39998);
    manager.releaseBitmap(h);
    // Releasing the owner released its tiles with it.
    EXPECT_EQ(manager.getBuffer(h), nullptr);
  }
  manager.unloadAll(1);
  EXPECT_EQ(manager.entryCount(), 0);
}

// Nine tags exceed the limit of eight. The error comes from loading and not from getBitmap, so the
// handle is still valid, yields no tile and has to be released.
TEST_F(MultiFileBitmaps, TooManyUserTagsFailToLoad) {
  ZUtils::DefaultBmpManager manager(nullptr, 0, nullptr);
  const std::string name = "t<a><b><c><d><e><f><g><h><i>.png";
  BmpRequest r;
  r.fileName = name.c_str();
  BmpHandle* h = manager.getBitmap(&r);
  ZUtils::ErrorCode e;
  manager.loadBitmap(e, h, nullptr, nullptr, nullptr, &log);
  EXPECT_EQ(e.code(), 1);
  const auto lines = log.matching("too many user attribute tags");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, 9998);
  EXPECT_EQ(lines[0].second, "Bitmap file \"" + name + "\" has too many user attribute tags: 9, max=8!");
  MultiTestContext context(0.5f, 0.5f);
  EXPECT_EQ(manager.getBufferFor(h, nullptr, &context), nullptr);
  manager.releaseBitmap(h);
}

TEST_F(MultiFileBitmaps, UserAttributeTagsPickFilesPerObject) {
  flatPng("wood_oak.png", "#804020");
  flatPng("wood_pine.png", "#f0e0a0");
  ZUtils::DefaultBmpManager manager(nullptr, 0, nullptr);
  const std::string name = dir.file("wood_<species>.png");
  BmpRequest r;
  r.fileName = name.c_str();
  BmpHandle* h = manager.getBitmap(&r);
  ZUtils::ErrorCode e;
  manager.loadBitmap(e, h, nullptr, nullptr, nullptr, &log);
  ASSERT_EQ(e.code(), 0);
  // The ids come from analysing the bare tag, which works because an attribute's id depends on its
  // name and not on the file name around it.
  std::vector<ZUtils::TileAttribute> attributes;
  ZUtils::analyseBitmapTags("<species>", &attributes, nullptr);
  MultiTestContext oak(0.5f, 0.5f), pine(0.5f, 0.5f);
  oak.texts[attributes[0].id] = "oak";
  // The two objects differ in this number as well as in their text. The repeated lookup for oak
  // must give the same tile again and not load another.
  oak.intValue = 1;
  pine.texts[attributes[0].id] = "pine";
  pine.intValue = 2;
  ZUtils::BmpFloatBuf* a = manager.getBufferFor(h, nullptr, &oak);
  ZUtils::BmpFloatBuf* b = manager.getBufferFor(h, nullptr, &pine);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(manager.getBufferFor(h, nullptr, &oak), a);
  manager.releaseBitmap(h);
}

}  // namespace
