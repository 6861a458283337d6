// The IES reader on hand-written files, and lookups and flux against closed
// forms.
#include "zvdx/materials/ies_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "support/temp_folder.h"
#include "test_data_dir.h"
#include "utils/core/win_thread_manager.h"

namespace zvdx {
namespace {

std::string iesData(const char* name) { return std::string(SOLVANE_TEST_DATA_DIR) + "/ies/" + name; }

// Binary mode keeps the "\r\n" line ends as they are in the file. CutBeforeEachFieldNamesThatField
// searches for "TILT=NONE\r\n" and cuts at byte offsets, so a translated line end would spoil
// both.
std::string iesReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file,
// so callers can load the returned path at once. A second write under the same name replaces the
// first, as the loops over cases rely on.
std::string iesWrite(const testsupport::TempFolder& folder, const std::string& name, const std::string& text) {
  const std::string path = folder / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// One record, code -1, no function name, and its message.
std::string iesOnlyMessage(const ZUtils::ErrorCode& e) {
  // Success has a text of its own, so a test can compare it like a message and a load that wrongly
  // succeeds shows up as a plain string difference.
  if (!e.record()) return "<no error>";
  EXPECT_EQ(e.record()->cause, nullptr);
  EXPECT_EQ(e.record()->where, nullptr);
  EXPECT_EQ(e.code(), -1);
  return e.record()->message;
}

// A type C profile of one plane per horizontal angle from a header, the
// numeric block and the tables.
std::string iesText(const std::string& header, const std::string& numbers) {
  // The header must come without a line end at its end, since the one before TILT is added here.
  // The numbers have to hold the rest of the file, from the lamp count to the last intensity.
  return header + "\nTILT=NONE\n" + numbers + "\n";
}

// The candela values go plane by plane: the whole vertical list for the first horizontal angle,
// then for the second, so there must be vertical.size() * horizontal.size() of them. The fixed
// fields are one lamp, multiplier 1, units 2 and no dimensions, then the line "1 1 0" for ballast
// factor, reserved value and input watts. Values pass through a default stream, so they keep six
// significant digits.
std::string iesTypeC(const std::vector<float>& vertical, const std::vector<float>& horizontal,
                     const std::vector<float>& candela, float lumensPerLamp = 1000.0f, int type = 1) {
  std::ostringstream s;
  s << "1 " << lumensPerLamp << " 1 " << vertical.size() << " " << horizontal.size() << " " << type
    << " 2 0 0 0\n1 1 0\n";
  for (float v : vertical) s << v << " ";
  s << "\n";
  for (float h : horizontal) s << h << " ";
  s << "\n";
  for (float c : candela) s << c << " ";
  return iesText("IESNA91", s.str());
}

TEST(IESProfileReader, CutBeforeEachFieldNamesThatField) {
  const std::string text = iesReadText(iesData("type_c_quadrant.ies"));
  // 11 is the length of "TILT=NONE" plus "\r\n", which puts the index on the first character of
  // the numeric block.
  const size_t numbers = text.find("TILT=NONE\r\n") + 11;
  // The starts of the 13 single fields, the two angle lists and the table.
  std::vector<size_t> starts;
  // A field starts where a non-space follows a space. The first field counts too, because the
  // character before it is the "\n" of the TILT line.
  for (size_t i = numbers; i < text.size(); ++i)
    if (!std::isspace(static_cast<unsigned char>(text[i])) && std::isspace(static_cast<unsigned char>(text[i - 1])))
      starts.push_back(i);
  // 36 fields in file order: 0 to 12 are the single ones, 13 to 17 the vertical angles, 18 to 20
  // the horizontal angles and 21 to 35 the table of 5 * 3 intensities. The token numbers below
  // depend on this layout.
  ASSERT_EQ(starts.size(), 13u + 5u + 3u + 15u);
  const struct {
    size_t token;
    const char* message;
  } kCuts[] = {
      {0, "Error reading number of lamps"},
      {1, "Error reading lumens per lamp"},
      {2, "Error reading candela multiplier"},
      {3, "Error reading number of vertical angles"},
      {4, "Error reading number of horizontal angles"},
      {5, "Error reading photometric type"},
      {6, "Error reading units type"},
      {7, "Error reading width"},
      {8, "Error reading length"},
      {9, "Error reading height"},
      {10, "Error reading ballast factor"},
      {11, "Error reading reserved value"},
      {12, "Error reading input watts"},
      {13, "Error reading vertical angle"},
      {15, "Error reading vertical angle"},  // inside the list
      {18, "Error reading horizontal angle"},
      {20, "Error reading horizontal angle"},
      {21, "Error reading intensity value"},
      {29, "Error reading intensity value"},  // inside the table
  };
  testsupport::TempFolder folder;
  for (const auto& cut : kCuts) {
    SCOPED_TRACE(cut.token);
    // The text ends just before the chosen field, so all earlier fields are whole. Token 15, for
    // example, leaves two of the five vertical angles, and the third is the one that cannot be
    // read.
    const std::string path = iesWrite(folder, "cut.ies", text.substr(0, starts[cut.token]));
    IESProfile profile;
    EXPECT_EQ(iesOnlyMessage(profile.load(path.c_str())), cut.message);
  }
  // The uncut file must load, or the errors above could come from the file itself instead of from
  // the cuts.
  IESProfile whole;
  EXPECT_EQ(iesOnlyMessage(whole.load(iesData("type_c_quadrant.ies").c_str())), "<no error>");
}

TEST(IESProfileReader, FileLevelFailuresCarryThePath) {
  // One profile takes all four failing loads, so an earlier failure must not change the message of
  // a later one.
  IESProfile profile;
  EXPECT_EQ(iesOnlyMessage(profile.load(nullptr)), "No IES profile specified");
  const std::string missing = iesData("missing.ies");
  EXPECT_EQ(iesOnlyMessage(profile.load(missing.c_str())), "Cannot open IES profile \"" + missing + "\"");
  const std::string header = iesData("no_photometric_data.ies");
  EXPECT_EQ(iesOnlyMessage(profile.load(header.c_str())),
            "File \"" + header + "\" does not contain photometric data");
  const std::string tilt = iesData("tilt_include_truncated.ies");
  EXPECT_EQ(iesOnlyMessage(profile.load(tilt.c_str())), "Error in IES profile format \"" + tilt + "\"");
}

TEST(IESProfileReader, ReadsTheValuesOfAValidFile) {
  IESProfile p;
  ASSERT_FALSE(p.load(iesData("type_c_quadrant.ies").c_str()));
  EXPECT_EQ(p.format(), 1);
  EXPECT_EQ(p.flags & kIESTypeMask, 1u);
  // Planes that end at 90 degrees set both symmetry flags: a quadrant profile counts as bilateral
  // as well.
  EXPECT_TRUE(p.flags & kIESBilateral);
  EXPECT_TRUE(p.flags & kIESQuadrant);
  EXPECT_TRUE(p.feet() == false);
  EXPECT_EQ(p.shape(), kIESRectangle);
  EXPECT_FLOAT_EQ(p.width, 0.5f);
  EXPECT_FLOAT_EQ(p.length, 0.25f);
  EXPECT_FLOAT_EQ(p.lumens, 1200.0f);
  ASSERT_EQ(p.verticalCount, 5);
  ASSERT_EQ(p.horizontalCount, 3);
  EXPECT_FLOAT_EQ(p.candelaAt(2, 0), 120.0f);
  EXPECT_FLOAT_EQ(p.maxIntensity, 120.0f);
  EXPECT_FLOAT_EQ(p.lastHorizontal, 90.0f);

  IESProfile tilt;
  ASSERT_FALSE(tilt.load(iesData("tilt_include.ies").c_str()));
  EXPECT_EQ(tilt.format(), 0);
  EXPECT_TRUE(tilt.flags & kIESRotational);
  EXPECT_FLOAT_EQ(tilt.candelaAt(0, 1), 50.0f);
}

TEST(IESProfileReader, TokensLampsCommasAndTiltFiles) {
  testsupport::TempFolder folder;
  // The leading space parts the last number of a case from the ballast factor. The tables fit two
  // vertical angles and one horizontal angle, so a case that should load has to give the counts 2
  // and 1.
  const std::string tables = " 1 1 0\n0 90\n0\n10 20\n";
  // A comma separates fields like a space, and spaces around it do no harm, but two commas in a
  // row leave an empty field, so "1,,100" fails at the second one. In the "lamp.tlt" case the
  // first TILT line ends the header, and the "TILT=NONE" after it is then read as the lamp count.
  // Counts of zero or less are refused with the number in the message.
  const struct {
    const char* header;
    const char* numbers;
    bool ok;
    const char* message;
  } kCases[] = {
      {"IESNA91", "010 100 1 2 1 1 2 0 0 0", true, ""},
      {"IESNA91", "1, 100 ,1, 2 1 1 2 0 0 0", true, ""},
      {"IESNA91", "1,,100 1 2 1 1 2 0 0 0", false, "Error reading lumens per lamp"},
      {"IESNA91\r[TEST] bare carriage returns", "1 100 1 2 1 1 2 0 0 0", true, ""},
      {"IESNA91\nTILT=lamp.tlt\nTILT=NONE", "1 100 1 2 1 1 2 0 0 0", false, "Error reading number of lamps"},
      {"IESNA91", "1 100 1 0 1 1 2 0 0 0", false, "Invalid number of vertical angles 0 in IES profile"},
      {"IESNA91", "1 100 1 2 -3 1 2 0 0 0", false, "Invalid number of horizontal angles -3 in IES profile"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.numbers);
    const std::string path = iesWrite(folder, "t.ies", std::string(c.header) + "\nTILT=NONE\n" + c.numbers + tables);
    IESProfile p;
    const ZUtils::ErrorCode e = p.load(path.c_str());
    EXPECT_EQ(!e, c.ok) << e.toString().ptr();
    // Messages are compared for failures alone, since a good load gives "<no error>" and not the
    // empty text in the table.
    if (!c.ok) {
      EXPECT_EQ(iesOnlyMessage(e), c.message);
    }
  }
  // The lumens are the lamp count times the lumens per lamp: 8 * 100 = 800, where a decimal
  // reading of "010" would give 1000.
  IESProfile octal;
  ASSERT_FALSE(octal.load(iesWrite(folder, "o.ies", std::string("IESNA91\nTILT=NONE\n010 100 1 2 1 1 2 0 0 0") + tables).c_str()));
  EXPECT_FLOAT_EQ(octal.lumens, 800.0f);  // "010" is octal 8

  // Another photometric type loads and evaluates to 1.
  IESProfile other;
  ASSERT_FALSE(other.load(iesWrite(folder, "x.ies", iesTypeC({0, 90}, {0}, {5, 5}, 100, 5)).c_str()));
  EXPECT_EQ(other.flags & kIESTypeMask, 0u);
  EXPECT_FLOAT_EQ(other.evaluate({0, 0, -1}, 1), 1.0f);
}

TEST(IESProfileReader, ShapeRulesByFormat) {
  // The same three sizes can mean different shapes under the two header versions, hence the pairs
  // of rows. The last two columns are the sizes after loading, because choosing a shape may change
  // them: under 2002, -0.3 by -0.5 becomes an ellipse with length 0.5, while the older format
  // makes it a point and keeps -0.5.
  const struct {
    bool lm2002;
    float w, l, h;
    int shape;
    float width, length;
  } kShapes[] = {
      {true, -0.3f, -0.3f, 0, kIESCircle, -0.3f, -0.3f},
      {false, -0.3f, -0.3f, 0, kIESPoint, -0.3f, -0.3f},
      {true, -0.3f, 0, 0, kIESEllipseAlongLength, -0.3f, 0},
      {false, -0.3f, 0, 0, kIESCircle, -0.3f, 0},
      {true, -0.3f, -0.5f, 0, kIESEllipseAlongLength, -0.3f, 0.5f},
      {false, -0.3f, -0.5f, 0, kIESPoint, -0.3f, -0.5f},
      {true, 0, -0.3f, 0, kIESEllipseAlongLength, -0.3f, 0},  // moved into the width first
      {false, 0, -0.3f, 0, kIESCircle, -0.3f, 0},
      {true, 0.4f, -0.2f, 0.1f, kIESCuboid, 0.4f, 0.2f},
      {true, -0.2f, -0.2f, -0.2f, kIESSphere, -0.2f, -0.2f},
      {true, -0.2f, 0, -0.2f, kIESVerticalCircle, -0.2f, 0},
      {false, 0.3f, -0.2f, -0.1f, kIESEllipsoidAlongWidth, 0.3f, -0.2f},
      {false, 0, 0, 0.2f, kIESCuboid, 0, 0},
  };
  testsupport::TempFolder folder;
  for (const auto& c : kShapes) {
    SCOPED_TRACE(::testing::Message() << c.lm2002 << " " << c.w << " " << c.l << " " << c.h);
    std::ostringstream numbers;
    numbers << "1 100 1 2 1 1 2 " << c.w << " " << c.l << " " << c.h << "\n1 1 0\n0 90\n0\n1 1";
    const std::string path =
        iesWrite(folder, "s.ies", iesText(c.lm2002 ? "IESNA:LM-63-2002" : "IESNA:LM-63-1995", numbers.str()));
    IESProfile p;
    ASSERT_FALSE(p.load(path.c_str()));
    EXPECT_EQ(p.shape(), c.shape);
    EXPECT_FLOAT_EQ(p.width, c.width);
    EXPECT_FLOAT_EQ(p.length, c.length);
  }
}

TEST(IESProfileReader, HugeCountsInAShortFileAllocateNoTable) {
  // The header promises 1000 * 1000 intensities, 4 MB as floats, and the file holds five. Both
  // angle lists are complete and ascending, up to 179.82 and 359.64, so the load gets as far as
  // the table before it fails.
  std::ostringstream s;
  s << "1 100 1 1000 1000 1 2 0 0 0\n1 1 0\n";
  for (int i = 0; i < 1000; ++i) s << i * 0.18f << " ";
  s << "\n";
  for (int i = 0; i < 1000; ++i) s << i * 0.36f << " ";
  s << "\n1 2 3 4 5\n";
  testsupport::TempFolder folder;
  const std::string path = iesWrite(folder, "big.ies", iesText("IESNA91", s.str()));
  IESProfile p;
  const zorv::AllocCounters before = zorv::allocCounters();
  EXPECT_EQ(iesOnlyMessage(p.load(path.c_str())), "Error reading intensity value");
  const zorv::AllocCounters after = zorv::allocCounters();
  // Two lists of 1000 floats take 8000 bytes, which leaves ample room under the limit for the
  // error record. A table allocated from the counts and kept after the failure would go far over
  // it.
  EXPECT_LT(after.liveBytes - before.liveBytes, 64 * 1024);  // the two angle lists, not 4 MB
  EXPECT_EQ(p.candela, nullptr);

  // Counts beyond what the file holds fail at the list they concern.
  const std::string angles = iesWrite(folder, "a.ies", iesText("IESNA91", "1 100 1 2000000000 1 1 2 0 0 0\n1 1 0\n0 1 2"));
  EXPECT_EQ(iesOnlyMessage(p.load(angles.c_str())), "Error reading vertical angle");
  // The profile was already used for the load above, so a null list also shows that none of the
  // earlier vertical angles are left in it.
  EXPECT_EQ(p.verticalAngles, nullptr);
}

TEST(IESProfileReader, CommaLocaleStillReadsPointsAndIsRestored) {
  const char* saved = std::setlocale(LC_ALL, nullptr);
  // setlocale returns a pointer to storage that a later call may overwrite, so the name is copied
  // before the locale changes.
  const std::string keep = saved ? saved : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  IESProfile p;
  const ZUtils::ErrorCode e = p.load(iesData("type_c_quadrant.ies").c_str());
  // Checked straight after the load, while the comma locale should still be set: a reader that
  // switches the locale for parsing has to put it back.
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  // The old locale returns before the ASSERT below, which leaves the test on failure and would
  // otherwise keep the comma for the tests that follow.
  std::setlocale(LC_ALL, keep.c_str());
  ASSERT_FALSE(e) << e.toString().ptr();
  // A number parser that follows the comma locale stops at the point and would read 0.5 as 0 and
  // 22.5 as 22.
  EXPECT_FLOAT_EQ(p.width, 0.5f);
  EXPECT_FLOAT_EQ(p.verticalAngles[1], 22.5f);
  EXPECT_FLOAT_EQ(p.horizontalAngles[1], 45.0f);
}

class IESProfileFlux : public ::testing::Test {
 protected:
  // Returns the fixture's single profile, so each call replaces the contents behind all references
  // handed out before; finish with one before loading the next. The check is an EXPECT because
  // gtest's fatal assertions need a function that returns void.
  IESProfile& loaded(const std::string& text) {
    m_profile.clear();
    const ZUtils::ErrorCode e = m_profile.load(iesWrite(m_folder, "f.ies", text).c_str());
    EXPECT_FALSE(e) << e.toString().ptr();
    return m_profile;
  }
  testsupport::TempFolder m_folder;
  IESProfile m_profile;
};

TEST_F(IESProfileFlux, ClosedFormsOnThePoolAndInline) {
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  // The null manager has to come last. The pool is local to this test while m_profile lives as
  // long as the fixture, so after the loop the profile no longer points to a pool about to be
  // destroyed.
  for (ZUtils::ThreadManager* threads : {static_cast<ZUtils::ThreadManager*>(pool.get()),
                                         static_cast<ZUtils::ThreadManager*>(nullptr)}) {
    m_profile.threadManager = threads;
    // One candela in every direction gives the full solid angle, 4 * pi or about 12.57 lumens.
    EXPECT_NEAR(loaded(iesTypeC({0, 180}, {0}, {1, 1})).integratedFlux(), 4.0 * M_PI, 0.01);

    std::vector<float> vertical, lambert;
    for (int a = 0; a <= 90; a += 5) {
      vertical.push_back(float(a));
      lambert.push_back(100.0f * std::cos(float(a) * float(M_PI) / 180.0f));
    }
    // Integrating 100 * cos over the hemisphere gives 100 * pi, about 314.16. The margin of 0.5
    // percent, about 1.57, covers the interpolation between samples 5 degrees apart.
    EXPECT_NEAR(loaded(iesTypeC(vertical, {0}, lambert)).integratedFlux(), 100.0 * M_PI, 0.005 * 100.0 * M_PI);

    // Lumens of -1 mark absolute photometry: the loader puts the integrated flux in place of the
    // rated value, so the two must agree.
    IESProfile& absolute = loaded(iesTypeC({0, 90, 180}, {0}, {10, 20, 30}, -1.0f));
    EXPECT_GT(absolute.lumens, 0.0f);
    EXPECT_FLOAT_EQ(absolute.lumens, absolute.integratedFlux());
  }
  if (pool) pool->terminateAllThreads(false);
}

TEST_F(IESProfileFlux, MirroredDirectionsByTheSymmetry) {
  const std::vector<float> vertical = {0, 30, 60, 90, 120, 150, 180};
  // Each plane adds 7 and each vertical angle 3, so plane 2 at angle 3 has 10 + 14 + 9 = 33.
  // Neighbours differ everywhere, and a direction mirrored into the wrong plane gives another
  // intensity.
  auto table = [&](size_t planes) {
    std::vector<float> c;
    for (size_t h = 0; h < planes; ++h)
      for (size_t v = 0; v < vertical.size(); ++v) c.push_back(float(10 + 7 * h + 3 * v));
    return c;
  };
  // Flipping y turns a horizontal angle a into 360 - a, so planes from 0 to 180 serve the other
  // half: 45 also answers for 315. Flipping x turns a into 180 - a, which suits planes from 90 to
  // 270. One plane, or planes from 0 to 90, allow both flips.
  const struct {
    const char* name;
    std::vector<float> horizontal;
    uint32_t flag;
    std::vector<ZUtils::Vector> mirrors;  // sign patterns of (x, y, z)
  } kSymmetries[] = {
      {"rotational", {0}, kIESRotational, {{-1, 1, 1}, {1, -1, 1}, {-1, -1, 1}}},
      {"quadrant", {0, 30, 60, 90}, kIESQuadrant, {{-1, 1, 1}, {1, -1, 1}, {-1, -1, 1}}},
      {"bilateral", {0, 45, 90, 135, 180}, kIESBilateral, {{1, -1, 1}}},
      {"rotated", {90, 135, 180, 225, 270}, kIESBilateral, {{-1, 1, 1}}},
  };
  // The fixed seed gives the same directions in every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (const auto& s : kSymmetries) {
    SCOPED_TRACE(s.name);
    IESProfile& p = loaded(iesTypeC(vertical, s.horizontal, table(s.horizontal.size())));
    EXPECT_TRUE(p.flags & s.flag);
    for (int k = 0; k < 200; ++k) {
      ZUtils::Vector d(unit(random), unit(random), unit(random));
      d = d * (1.0f / d.length());
      for (const ZUtils::Vector& m : s.mirrors)
        for (int mode : {1, 2}) {
          const ZUtils::Vector e(d.x * m.x, d.y * m.y, d.z * m.z);
          // The margin is relative, with a small absolute part that keeps it above zero where the
          // profile evaluates to zero.
          EXPECT_NEAR(p.evaluate(d, mode), p.evaluate(e, mode), 1e-3f * p.evaluate(d, mode) + 1e-5f);
        }
    }
  }
  IESProfile& rotated = loaded(iesTypeC(vertical, {90, 135, 180, 225, 270}, table(5)));
  EXPECT_EQ(rotated.rotated, 1);
  // The second direction lies on the listed plane at 180 degrees. The first lies at 0, outside 90
  // to 270, and must be mirrored onto that same plane.
  EXPECT_NEAR(rotated.evaluate({0.6f, 0, -0.8f}, 1), rotated.evaluate({-0.6f, 0, -0.8f}, 1), 1e-5f);

  // Type 2 with angles from -90 to 90 covers just the half space around -z, so a direction with z
  // = 0.97 gets nothing although all nine intensities are 50.
  IESProfile& typeB = loaded(iesTypeC({-90, 0, 90}, {-90, 0, 90}, std::vector<float>(9, 50.0f), 100, 2));
  EXPECT_GT(typeB.evaluate({0, 0, -1}, 1), 0.0f);
  EXPECT_EQ(typeB.evaluate({0.2f, 0.1f, 0.97f}, 1), 0.0f);

  // Negative intensities evaluate to zero in both modes instead of taking light away.
  IESProfile& negative = loaded(iesTypeC({0, 180}, {0}, {-5, -5}));
  EXPECT_EQ(negative.evaluate({0, 0, -1}, 1), 0.0f);
  EXPECT_EQ(negative.evaluate({0, 0, -1}, 2), 0.0f);

  // With one angle and one plane there is no interval to interpolate in. Both modes give the
  // single value over pi, about 9.995, straight down as well as sideways.
  IESProfile& single = loaded(iesTypeC({0}, {0}, {31.4f}));
  EXPECT_NEAR(single.evaluate({0, 0, -1}, 2), 31.4f / M_PI, 1e-4);
  EXPECT_NEAR(single.evaluate({1, 0, 0}, 1), 31.4f / M_PI, 1e-4);
}

TEST(IESProfileLookup, CoarseIndexSearchMatchesBinarySearch) {
  std::mt19937 random(113);
  std::uniform_real_distribution<float> angle(-10.0f, 370.0f);
  // One block holds 16 coarse values followed by the 113 angles.
  std::vector<float> storage(16 + 113);
  float* angles = storage.data() + 16;
  for (int i = 0; i < 113; ++i) angles[i] = angle(random);
  std::sort(angles, angles + 113);
  angles[40] = angles[41];  // a repeated angle
  float* coarse = storage.data();
  coarse[0] = angles[112];
  // The coarse values run downwards from the last angle: k = 1 takes angles[105] and k = 15 takes
  // angles[7]. As 113 is no multiple of 16, the steps between them are uneven, which tests the
  // rounding at their borders.
  for (int k = 1; k < 16; ++k) coarse[k] = angles[113 * (16 - k) / 16];
  for (int n = 0; n < 100000; ++n) {
    // The first 113 rounds search for the angles themselves, where an off-by-one at a border would
    // show; the later ones take random values, which may also fall outside the list.
    const float x = n < 113 ? angles[n] : angle(random);
    ASSERT_EQ(IESProfile::findIntervalCoarse(coarse, angles, 113, x), IESProfile::findInterval(angles, 113, x)) << x;
  }
  EXPECT_EQ(IESProfile::findInterval(angles, 113, -100.0f), 0);
  // Above the list the result is the last index, 112, and not the start of the last interval, 111,
  // so a caller that reads the next angle has to limit it.
  EXPECT_EQ(IESProfile::findInterval(angles, 113, 1000.0f), 112);
}

}  // namespace
}  // namespace zvdx
