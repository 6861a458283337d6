// Colour look-up table files: 1D and 3D ".cube" with their domain, ".3dl"
// with its own axis order and integer scale, and the malformed tables that
// must be refused.
#include "zvdx/core/lut_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_data_dir.h"

namespace zvdx::testing {
namespace {

std::string dataFile(const char* name) { return std::string(SOLVANE_TEST_DATA_DIR) + "/lut/" + name; }

// Copies the table into a standard vector, which googletest can compare as a whole and print on
// failure.
std::vector<float> entries(const LutData& lut) { return {lut.entries.begin(), lut.entries.end()}; }

// The 2 x 2 x 2 table of both "swap" files, red index fastest: (r, g, b)
// maps to (b, g / 2, r).
std::vector<float> swapTable(float half) {
  // Red runs in the innermost loop, so the second triple is r = 1, g = 0, b = 0 and maps to (0, 0,
  // 1). The parameter is the value stored for g = 1, because the two formats cannot express one
  // half equally well. The result holds 8 triples, 24 floats.
  std::vector<float> out;
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) out.insert(out.end(), {float(b), g * half, float(r)});
  return out;
}

TEST(LutReader, CubeFilesGiveDimensionSizeDomainAndEntries) {
  LutData lut;
  ZUtils::CharString error;
  ASSERT_TRUE(readLutFile(dataFile("tone_1d.cube").c_str(), 1, lut, &error)) << error.ptr();
  EXPECT_EQ(lut.is3d, 0);
  EXPECT_EQ(lut.size, 4);
  // The blue channel has a domain of its own here, so a reader that applied one range to all
  // channels would fail.
  EXPECT_EQ(std::vector<float>(lut.domainMin, lut.domainMin + 3), (std::vector<float>{0, 0, -0.5f}));
  EXPECT_EQ(std::vector<float>(lut.domainMax, lut.domainMax + 3), (std::vector<float>{2, 2, 1.5f}));
  EXPECT_EQ(entries(lut), (std::vector<float>{0, 0, 0, 0.25f, 0.3f, 0.35f, 0.5f, 0.6f, 0.7f, 1, 1, 1}));

  // CRLF lines, a title and no domain lines: the unit domain.
  ASSERT_TRUE(readLutFile(dataFile("swap_3d.cube").c_str(), 0, lut, &error)) << error.ptr();
  EXPECT_EQ(lut.is3d, 1);
  EXPECT_EQ(lut.size, 2);
  // The same LutData is read into again, so the domain of the 1D table before it must not linger.
  EXPECT_EQ(std::vector<float>(lut.domainMin, lut.domainMin + 3), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(std::vector<float>(lut.domainMax, lut.domainMax + 3), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(entries(lut), swapTable(0.5f));
}

TEST(LutReader, ThreeDlIsReorderedRedFastestAndScaledByItsBitDepth) {
  LutData lut;
  ZUtils::CharString error;
  ASSERT_TRUE(readLutFile(dataFile("swap.3dl").c_str(), 1, lut, &error)) << error.ptr();
  EXPECT_EQ(lut.is3d, 1);
  EXPECT_EQ(lut.size, 2);
  // A 12-bit integer table has no exact half: 2048 / 4095 is about 0.50012.
  const std::vector<float> expected = swapTable(2048.0f / 4095.0f);
  // Must hold before the loop, which indexes the entries by the expected size.
  ASSERT_EQ(lut.entries.count, int32_t(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(lut.entries[int32_t(i)], expected[i]) << i;
}

TEST(LutReader, OlderInputRangeKeywordSetsAllThreeChannels) {
  // One keyword carries a single minimum and maximum, unlike the DOMAIN lines with their three
  // values each.
  const std::string text = "LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE -1 3\n0 0 0\n1 1 1\n";
  LutData lut;
  ASSERT_TRUE(parseCubeLut(text.data(), text.size(), lut));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lut.domainMin[i], -1.0f);
    EXPECT_EQ(lut.domainMax[i], 3.0f);
  }
}

TEST(LutReader, MalformedTablesAreRefusedWithAReason) {
  // The flag picks the parser. The "3dl negative" text has all 8 rows that its two axis points
  // call for, so only the -1 can be the reason for refusing it; a size of 257 is one above the
  // largest that the later 256 case uses.
  const struct {
    const char* what;
    const char* text;
    bool threeDl;
  } cases[] = {
      {"no size", "0 0 0\n", false},
      {"size 1", "LUT_1D_SIZE 1\n0 0 0\n", false},
      {"3D size beyond the limit", "LUT_3D_SIZE 257\n", false},
      {"two sizes", "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n", false},
      {"fewer entries", "LUT_1D_SIZE 3\n0 0 0\n1 1 1\n", false},
      {"more entries", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n1 1 1\n", false},
      {"two numbers", "LUT_1D_SIZE 2\n0 0\n1 1 1\n", false},
      {"four numbers", "LUT_1D_SIZE 2\n0 0 0 0\n1 1 1\n", false},
      {"not a number", "LUT_1D_SIZE 2\n0 x 0\n1 1 1\n", false},
      {"unknown keyword", "LUT_1D_SIZE 2\nGAMMA 2.2\n0 0 0\n1 1 1\n", false},
      {"empty domain", "LUT_1D_SIZE 2\nDOMAIN_MIN 1 0 0\nDOMAIN_MAX 1 1 1\n0 0 0\n1 1 1\n", false},
      // A size the text cannot hold is refused before its table is made.
      {"size the text cannot fill", "LUT_3D_SIZE 256\n0 0 0\n", false},
      {"3dl without rows", "0 1023\n", true},
      {"3dl short row", "0 1023\n0 0\n", true},
      {"3dl negative", "0 1023\n0 0 -1\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n", true},
      {"3dl float", "0 1023\n0 0 0.5\n", true},
  };
  for (const auto& c : cases) {
    LutData lut;
    // A stale size is planted first, so the check for 0 below proves that a refusal resets the
    // table instead of leaving the caller's old contents.
    lut.size = 9;
    ZUtils::CharString error;
    const size_t n = std::char_traits<char>::length(c.text);
    const bool ok = c.threeDl ? parse3dlLut(c.text, n, lut, &error) : parseCubeLut(c.text, n, lut, &error);
    EXPECT_FALSE(ok) << c.what;
    // A refusal without a message would leave the user with no hint, so the reason is required in
    // every case.
    EXPECT_FALSE(error.isEmpty()) << c.what;
    EXPECT_EQ(lut.size, 0) << c.what;
    EXPECT_EQ(lut.entries.count, 0) << c.what;
  }
}

TEST(LutReader, UnknownExtensionsAndMissingFilesAreRefused) {
  LutData lut;
  EXPECT_FALSE(readLutFile(dataFile("grade.look").c_str(), 1, lut));
  EXPECT_FALSE(readLutFile(dataFile("missing.cube").c_str(), 1, lut));
  // A directory can be named like a file but holds no table, and a null path must be refused
  // without being read. The error argument is left out in all four calls, so it has to be optional
  // on failure too.
  EXPECT_FALSE(readLutFile(SOLVANE_TEST_DATA_DIR, 1, lut));
  EXPECT_FALSE(readLutFile(nullptr, 1, lut));
}

}  // namespace
}  // namespace zvdx::testing
