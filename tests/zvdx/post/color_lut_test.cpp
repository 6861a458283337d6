// Colour look-up tables: the three readers against OpenColorIO's own bakes
// and evaluation (tests/data/lut/make_references.py), the colour-space
// rebuild, the reading rules and the files that must fail.
#include "zvdx/post/color_lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "test_data_dir.h"

namespace zvdx::testing {
namespace {

std::string lutFile(const std::string& name) { return std::string(SOLVANE_TEST_DATA_DIR) + "/lut/" + name; }

struct LutReferencePoint {
  float in[3];
  float out[3];
};

// "tag file" -> points of ocio_reference.txt.
std::map<std::string, std::vector<LutReferencePoint>> lutReferences() {
  std::map<std::string, std::vector<LutReferencePoint>> out;
  std::ifstream f(lutFile("ocio_reference.txt"));
  std::string tag, name;
  LutReferencePoint p;
  // Reading stops at the first line that doesn't parse, and a missing file gives an empty map.
  // Callers fetch their points with at(), which then throws and fails the test, so no comparison
  // can pass for lack of points.
  while (f >> tag >> name >> p.in[0] >> p.in[1] >> p.in[2] >> p.out[0] >> p.out[1] >> p.out[2])
    out[tag + " " + name].push_back(p);
  return out;
}

// The baked tables have 17 points an axis, so a coordinate is a multiple of 1/16: 0.25 gives 4 and
// 1.0 gives 16. Rounding absorbs the error of the decimal text, where truncation could land one
// index too low.
int lutGridIndex(float v) { return int(std::lround(v * 16.0f)); }

// Red runs fastest in memory and blue slowest. With size 17, the point (1/16, 0, 1/16) is entry (1
// * 17 + 0) * 17 + 1 = 290. The table must have 17 points an axis, because lutGridIndex assumes 16
// steps. The result refers into lut.entries and lives no longer than that table.
const ColorLut::Entry& lutGridEntry(const ColorLut& lut, const LutReferencePoint& p) {
  // Only red picks the entry here, so callers must leave out points whose three inputs differ.
  if (!lut.is3D) return lut.entries[lutGridIndex(p.in[0])];  // grid points of the 1D bake lie on the diagonal
  return lut.entries[(lutGridIndex(p.in[2]) * lut.size + lutGridIndex(p.in[1])) * lut.size + lutGridIndex(p.in[0])];
}

// The length is passed along with the text. With the default colour space the numbers come back
// unconverted, which the exact comparisons in the tests below rely on.
bool loadLutText(ColorLut& lut, const char* extension, const std::string& text, int colorSpace = 1) {
  return lut.loadText(extension, text.data(), text.size(), colorSpace);
}

TEST(ColorLut, BakedTablesHoldWhatOpenColorIoEvaluatesAtTheGridPoints) {
  const auto references = lutReferences();
  // The .3dl tolerance covers the different divisors: 4095 / 4096 is 0.99976, about 0.00024 below
  // 1.0 and within the allowed 0.00049.
  const struct {
    const char* file;
    bool is3D;
    float tolerance;
  } cases[] = {
      {"slope_iridas.cube", true, 1e-6f},
      {"slope_resolve.cube", false, 1e-6f},
      // The reader divides by 4096 while the bake writes 4095 for 1.0.
      {"slope_flame.3dl", true, 2.0f / 4096.0f},
      {"slope_lustre.3dl", true, 2.0f / 4096.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ColorLut lut;
    ASSERT_TRUE(lut.load(lutFile(c.file).c_str(), ColorLut::kSrgb));
    EXPECT_EQ(lut.is3D, c.is3D);
    EXPECT_EQ(lut.size, 17);
    EXPECT_FALSE(lut.nonUniform);  // the shapers 0 64 128 ... 1023 are uniform
    const auto& points = references.at(std::string("grid ") + c.file);
    // A reference file cut short must not pass as a success with few comparisons.
    ASSERT_GT(points.size(), 300u);
    for (const LutReferencePoint& p : points) {
      const ColorLut::Entry& e = lutGridEntry(lut, p);
      // A 1D table treats each channel by itself, and the entry was picked by red alone, so it
      // holds the expected green and blue only where all three inputs are equal.
      if (!c.is3D && !(p.in[0] == p.in[1] && p.in[1] == p.in[2])) continue;
      EXPECT_NEAR(e.r, p.out[0], c.tolerance);
      EXPECT_NEAR(e.g, p.out[1], c.tolerance);
      EXPECT_NEAR(e.b, p.out[2], c.tolerance);
    }
  }
}

TEST(ColorLut, LookMatchesTheCubeOpenColorIoConvertsItTo) {
  ColorLut look, cube;
  ASSERT_TRUE(look.load(lutFile("grade.look").c_str(), ColorLut::kSrgb));
  ASSERT_TRUE(cube.load(lutFile("grade_look.cube").c_str(), ColorLut::kSrgb));
  EXPECT_TRUE(look.is3D);
  ASSERT_EQ(look.size, 2);
  // Equal counts keep the loop below inside both tables.
  ASSERT_EQ(look.entries.count, cube.entries.count);
  for (int32_t i = 0; i < look.entries.count; ++i) {
    EXPECT_NEAR(look.entries[i].r, cube.entries[i].r, 1e-6f) << i;
    EXPECT_NEAR(look.entries[i].g, cube.entries[i].g, 1e-6f) << i;
    EXPECT_NEAR(look.entries[i].b, cube.entries[i].b, 1e-6f) << i;
  }
}

TEST(ColorLut, LookupBetweenGridPointsMatchesOpenColorIo) {
  ColorLut lut;
  ASSERT_TRUE(lut.load(lutFile("slope_iridas.cube").c_str(), ColorLut::kSrgb));
  // This must be a copy: the map is a temporary that dies at the end of the statement, and a
  // reference into it would dangle.
  const auto points = lutReferences().at("random slope_iridas.cube");
  ASSERT_EQ(points.size(), 1000u);
  for (const LutReferencePoint& p : points) {
    // lookup replaces the colour in place, so it works on a copy and the input stays available for
    // the failure message.
    float rgb[3] = {p.in[0], p.in[1], p.in[2]};
    lut.lookup(rgb);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], p.out[c], 1e-5f) << p.in[0] << " " << p.in[1] << " " << p.in[2];
  }
}

TEST(ColorLut, ColourSpacesRebuildTheTableForSrgbEncodedInput) {
  // Linear: sRGB decoding, the file, sRGB encoding.
  ColorLut linear;
  ASSERT_TRUE(linear.load(lutFile("slope_iridas.cube").c_str(), ColorLut::kLinear));
  const auto references = lutReferences();
  for (const LutReferencePoint& p : references.at("linear slope_iridas.cube")) {
    // The rebuilt table is indexed by sRGB-encoded input, so the reference point's input picks the
    // entry directly and no decoding is needed here.
    const ColorLut::Entry& e = lutGridEntry(linear, p);
    EXPECT_NEAR(e.r, p.out[0], 1e-4f);
    EXPECT_NEAR(e.g, p.out[1], 1e-4f);
    EXPECT_NEAR(e.b, p.out[2], 1e-4f);
  }
  // The conversion changes the entries but must leave the grid evenly spaced.
  EXPECT_FALSE(linear.nonUniform);

  // sRGB: as read.
  ColorLut asRead, srgb;
  ASSERT_TRUE(srgb.load(lutFile("slope_flame.3dl").c_str(), ColorLut::kSrgb));
  // The sRGB curve maps 0 and 1 to themselves, so a wrongly applied conversion would show only in
  // the 0.5 and the 0.25. They sit in entries 1 and 6, and the comparison is exact.
  const std::string text = "LUT_3D_SIZE 2\n0 0 0\n0.5 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0.25 1 1\n1 1 1\n";
  ASSERT_TRUE(loadLutText(asRead, "cube", text, ColorLut::kSrgb));
  const float expected[8][3] = {{0, 0, 0}, {0.5f, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                {0, 0, 1}, {1, 0, 1},    {0.25f, 1, 1}, {1, 1, 1}};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ((std::vector<float>{asRead.entries[i].r, asRead.entries[i].g, asRead.entries[i].b}),
              (std::vector<float>(expected[i], expected[i] + 3)));

  // Log: the curve's encoding and decoding undo each other through an identity table.
  std::ostringstream identity;
  identity << "LUT_3D_SIZE 9\n";
  // Red is the innermost loop because a .cube file lists it fastest. Dividing by 8.0 avoids
  // integer division, and eighths print exactly, as in 0.125.
  for (int b = 0; b < 9; ++b)
    for (int g = 0; g < 9; ++g)
      for (int r = 0; r < 9; ++r) identity << r / 8.0 << " " << g / 8.0 << " " << b / 8.0 << "\n";
  ColorLut log;
  ASSERT_TRUE(loadLutText(log, "cube", identity.str(), ColorLut::kLog));
  // i advances with the innermost loop, so entry i belongs to grid point (r, g, b) in the same
  // order as the text was written.
  for (int b = 0, i = 0; b < 9; ++b)
    for (int g = 0; g < 9; ++g)
      for (int r = 0; r < 9; ++r, ++i) {
        EXPECT_NEAR(log.entries[i].r, r / 8.0f, 1e-4f);
        EXPECT_NEAR(log.entries[i].g, g / 8.0f, 1e-4f);
        EXPECT_NEAR(log.entries[i].b, b / 8.0f, 1e-4f);
      }
}

// The bits of i are the coordinates, red lowest: i = 5 gives "1 0 1". The header says size 2
// whatever the count, so 8 entries make a complete table and fewer make a short one.
std::string lutIdentityCube(int entries) {
  std::string text = "LUT_3D_SIZE 2\n";
  for (int i = 0; i < entries; ++i) text += std::to_string(i & 1) + " " + std::to_string((i >> 1) & 1) + " " +
                                            std::to_string((i >> 2) & 1) + "\n";
  return text;
}

TEST(ColorLut, ReadingRulesAndRefusals) {
  // 2048 cubed is 2^33, which wraps to 0 in 32 bits. A wrapped count would agree with the zero
  // data lines of that row, so the size itself has to be refused. The empty domain comes from a
  // minimum of 1 meeting the default maximum of 1 in all three channels.
  const struct {
    const char* what;
    const char* extension;
    std::string text;
    bool loads;
  } cases[] = {
      {"3D size 2 with 8 data lines", "cube", lutIdentityCube(8), true},
      {"3D size 2 with 7 data lines", "cube", lutIdentityCube(7), false},
      {"keywords in any case", "CUBE", "lut_1d_size 2\nTitle x\nDOMAIN_min 0 0 0\n0 0 0\n1 1 1\n", true},
      {"size 1 with its one entry", "cube", "LUT_1D_SIZE 1\n0 0 0\n", false},
      {"3D size 1", "cube", "LUT_3D_SIZE 1\n0 0 0\n", false},
      {"size whose cube overflows 32 bits", "cube", "LUT_3D_SIZE 2048\n", false},
      {"size without a number", "cube", "LUT_1D_SIZE\n", false},
      {"empty .cube", "cube", "", false},
      {"another extension", "txt", lutIdentityCube(8), false},
      {"an empty domain", "cube", "LUT_1D_SIZE 2\nDOMAIN_MIN 1 1 1\n0 0 0\n1 1 1\n", false},
      {"a .3dl shaper that falls", "3dl", "0 512 100\n", false},
      {"an empty .3dl", "3dl", "", false},
      {"a .look without data", "look", "<look><LUT><size>\"2\"</size></LUT></look>", false},
      {"a .look size without quotes", "look", "<look><LUT><size>2</size><data></data></LUT></look>", false},
      {"a .look that is not XML", "look", "<look><LUT>", false},
  };
  for (const auto& c : cases) {
    ColorLut lut;
    EXPECT_EQ(loadLutText(lut, c.extension, c.text), c.loads) << c.what;
    // A refused text must leave no partial table behind, even when most of its lines were
    // readable, as with the 7 data lines.
    if (!c.loads) EXPECT_EQ(lut.size, 0) << c.what;
    if (!c.loads) EXPECT_EQ(lut.entries.count, 0) << c.what;
  }
}

TEST(ColorLut, CubeDomainsAndNumbers) {
  ColorLut lut;
  // DOMAIN_MAX with one number sets red and leaves green and blue at 1. A lone "." reads as 0, and
  // the line starting with "bad" adds no entry.
  ASSERT_TRUE(loadLutText(lut, "cube", "LUT_1D_SIZE 3\nDOMAIN_MAX 2\n+0.5 1e+1 .25\n-.5 . 3E-1\n1 1 1\nbad 1 1\n"));
  EXPECT_EQ((std::vector<float>(lut.domainMax, lut.domainMax + 3)), (std::vector<float>{2, 1, 1}));
  // The scale is (size - 1) / (max - min): 2 / 2 = 1 for red and 2 / 1 = 2 for the others.
  EXPECT_EQ((std::vector<float>(lut.domainScale, lut.domainScale + 3)), (std::vector<float>{1, 2, 2}));
  ASSERT_EQ(lut.entries.count, 3);
  EXPECT_EQ((std::vector<float>{lut.entries[0].r, lut.entries[0].g, lut.entries[0].b}),
            (std::vector<float>{0.5f, 10.0f, 0.25f}));
  EXPECT_EQ((std::vector<float>{lut.entries[1].r, lut.entries[1].g, lut.entries[1].b}),
            (std::vector<float>{-0.5f, 0.0f, 0.3f}));

  // The last size and domain win, also after data lines.
  ASSERT_TRUE(loadLutText(lut, "cube", "LUT_1D_SIZE 9\nDOMAIN_MIN 5 5 5\n0 0 0\nDOMAIN_MIN -1\n1 1 1\nLUT_1D_SIZE 2\n"));
  // The second DOMAIN_MIN gives only red, and green and blue return to 0 instead of keeping the
  // earlier 5.
  EXPECT_EQ((std::vector<float>(lut.domainMin, lut.domainMin + 3)), (std::vector<float>{-1, 0, 0}));
  // The two data lines fit the later size 2; the earlier size 9 no longer counts.
  EXPECT_EQ(lut.size, 2);
}

TEST(ColorLut, ZeroWidthDomainChannelGoesToItsLastIndex) {
  ColorLut lut;
  ASSERT_TRUE(loadLutText(lut, "cube", "LUT_1D_SIZE 3\nDOMAIN_MIN 0 0.5 0\nDOMAIN_MAX 1 0.5 1\n0 0 0\n0.5 3 0.5\n1 7 1\n"));
  // The green domain runs from 0.5 to 0.5, so its scale is 2 / 0.
  EXPECT_TRUE(std::isinf(lut.domainScale[1]));
  // The values lie below, on and above the green domain, and each must give 7, the green of the
  // last entry. Red and blue keep their normal domain and come back unchanged, since their columns
  // 0, 0.5, 1 are an identity.
  for (float v : {0.0f, 0.5f, 1.0f, -3.0f}) {
    float rgb[3] = {0.25f, v, 0.75f};
    lut.lookup(rgb);
    EXPECT_EQ((std::vector<float>(rgb, rgb + 3)), (std::vector<float>{0.25f, 7.0f, 0.75f})) << v;
  }
  float nan[3] = {NAN, NAN, NAN};
  lut.lookup(nan);  // no integer conversion of NaN: the first entry
  EXPECT_EQ(nan[0], 0.0f);
}

TEST(ColorLut, ThreeDlShaperScaleAndOrder) {
  std::string uniform = "0 512 1023\n";
  // Three shaper values mean 3 points an axis and so 27 data lines. Only the second is not black,
  // which makes its place in memory easy to find.
  for (int i = 0; i < 27; ++i) uniform += i == 1 ? "4095 0 2048\n" : "0 0 0\n";
  ColorLut lut;
  ASSERT_TRUE(loadLutText(lut, "3dl", uniform));
  ASSERT_EQ(lut.shaper.count, 3);
  EXPECT_FLOAT_EQ(lut.shaper[0], 0.0f);
  // The shaper is scaled by its last value, 512 / 1023 = 0.50049, while the data lines are divided
  // by 4096. The small distance from 0.5 still counts as uniform.
  EXPECT_NEAR(lut.shaper[1], 0.5005f, 1e-4f);
  EXPECT_FLOAT_EQ(lut.shaper[2], 1.0f);
  EXPECT_FALSE(lut.nonUniform);
  // File index 1 is (r 0, g 0, b 1): internal index 9.
  EXPECT_NEAR(lut.entries[9].r, 0.99976f, 1e-5f);
  EXPECT_EQ(lut.entries[9].g, 0.0f);
  EXPECT_EQ(lut.entries[9].b, 0.5f);

  // Header lines of other formats and a tab-indented line are passed over.
  std::string skewed = "3DMESH\nMesh 4 12\n0 100 1023\n";
  // The last line is the white corner, entry 26 whether red or blue runs fastest, and 4096 / 4096
  // is exactly 1.0.
  for (int i = 0; i < 27; ++i) skewed += i == 26 ? "4096 4096 4096\n" : "0 0 0\n";
  skewed += "\t1 1 1\nLUT8\ngamma 1.0\n";
  ASSERT_TRUE(loadLutText(lut, "3dl", skewed));
  EXPECT_TRUE(lut.nonUniform);
  // Non-uniform positions: 0.0977 is the end of the first interval.
  float rgb[3] = {100.0f / 1023.0f, 1.0f, 1.0f};
  lut.lookup(rgb);
  // Green and blue at 1.0 select the row that ends in the white entry. Red sits exactly on the
  // middle grid point, which is black, so nothing of the white may blend in.
  EXPECT_NEAR(rgb[0], 0.0f, 1e-6f);
  float top[3] = {2.0f, 2.0f, 2.0f};
  // Input above the domain is held at the last entry.
  lut.lookup(top);
  EXPECT_EQ(top[0], 1.0f);
}

TEST(ColorLut, LookDigitsAndReplacedEntries) {
  // 0000803f is 1.0 whatever separates the digits; ffff ffff (NaN) and 1e7
  // are replaced by the identity colour of their grid position.
  const std::string text =
      "<look><LUT><size>\"2\"</size><data>00-00-80-3F 00000000 00000000\n"
      "ffffffff 00000000 00000000\n 00000000 0000803F 00000000 0000803f 0000803f 00000000\n"
      "00000000 00000000 0000803f 0000803f 00000000 0000803f 00000000 0000803f 0000803f\n"
      "0000803f 0000803f 8096184b</data></LUT></look>";
  ColorLut lut;
  ASSERT_TRUE(loadLutText(lut, "look", text));
  // This entry sits at the black grid position but holds a finite 1.0, so it is kept and not
  // replaced.
  EXPECT_EQ(lut.entries[0].r, 1.0f);
  // Entry 1 is the position r 1, g 0, b 0; entry 7 below is the white corner.
  EXPECT_EQ((std::vector<float>{lut.entries[1].r, lut.entries[1].g, lut.entries[1].b}),
            (std::vector<float>{1, 0, 0}));
  EXPECT_EQ((std::vector<float>{lut.entries[7].r, lut.entries[7].g, lut.entries[7].b}),
            (std::vector<float>{1, 1, 1}));
}

TEST(ColorLut, LoadByPath) {
  ColorLut lut;
  EXPECT_TRUE(lut.load(lutFile("tone_1d.cube").c_str(), ColorLut::kSrgb));
  EXPECT_FALSE(lut.load(lutFile("missing.cube").c_str(), ColorLut::kSrgb));
  EXPECT_FALSE(lut.load(nullptr, ColorLut::kSrgb));
  EXPECT_FALSE(lut.load("", ColorLut::kSrgb));
  testsupport::TempFolder folder;
  // The temporary stream closes at the end of this statement, so the file is complete before load
  // opens it. Its text is a valid cube, which leaves the extension as the reason for refusal.
  std::ofstream(folder / "table.txt") << lutIdentityCube(8);
  EXPECT_FALSE(lut.load((folder / "table.txt").c_str(), ColorLut::kSrgb));
  // The object held a table from the first load, so failed loads also clear what was there before.
  EXPECT_EQ(lut.size, 0);
}

}  // namespace
}  // namespace zvdx::testing
