/*
 * Checks the sky and sun light computed for sky models 0 to 4 against integrals, tabulated data
 * and limiting cases. Most tests fill a parameter block, run SunSky::update and then read its
 * results or sample skyRadiance, where 0 as the second argument gives the plain sky and 2 blends
 * in the ground. Others drive the Hosek and PRG models or the sun colour directly. The log handler
 * and the sky data folder are process-wide, so tests that replace them must put them back or they
 * would affect later tests.
 */
#include "zvdx/scene/sun_sky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "utils/core/color_space.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/kernels/records/sky_bake_constants.h"
#include "zvdx/scene/sky_data.h"

namespace zvdx {
namespace {

constexpr double kSunSkyPi = std::numbers::pi;

// Both angles are in radians: elevation is measured up from the x-y plane and azimuth from +x
// towards +y. The result has unit length up to rounding.
ZUtils::Vector sunSkyDirection(double elevation, double azimuth) {
  return {float(std::cos(elevation) * std::cos(azimuth)), float(std::cos(elevation) * std::sin(azimuth)),
          float(std::sin(elevation))};
}

// Takes the elevation in degrees, unlike sunSkyDirection, and fixes the azimuth at 0.7 radians.
// The other parameters keep their defaults, and several expected values below depend on those.
SunSkyParams sunSkyParams(int model, double elevationDegrees) {
  SunSkyParams p;
  p.skyModel = model;
  p.sunDirection = sunSkyDirection(elevationDegrees * kSunSkyPi / 180.0, 0.7);
  return p;
}

float sunSkyMean(const ZUtils::Color& c) { return (c.r + c.g + c.b) / 3.0f; }

// f(direction) x cos(theta) over the upper hemisphere (z up), midpoint rule.
template <class F>
double sunSkyHemisphere(F f, int rings = 180, int sectors = 360) {
  double sum = 0.0;
  for (int i = 0; i < rings; ++i) {
    const double theta = (i + 0.5) * (kSunSkyPi / 2.0) / rings;
    for (int j = 0; j < sectors; ++j) {
      const double phi = (j + 0.5) * 2.0 * kSunSkyPi / sectors;
      const ZUtils::Vector d(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                             float(std::cos(theta)));
      // The cosine projects the light onto a horizontal surface, and the sine is the solid angle's
      // share of the ring. With the step sizes applied after the loop, a constant f of 1 comes to
      // pi.
      sum += f(d, theta) * std::cos(theta) * std::sin(theta);
    }
  }
  return sum * (kSunSkyPi / 2.0 / rings) * (2.0 * kSunSkyPi / sectors);
}

// Captures the warnings logged while it lives.
class SunSkyWarnings {
 public:
  SunSkyWarnings() : m_saved(logHandler) {
    // The lambda captures nothing, so it can serve as a plain callback, and reaches the object
    // through userData. The object must therefore stay where it is while installed, and nested
    // captures have to end in reverse order for the saved handlers to come back correctly.
    logHandler.callback = [](void* user, const char* text, int level, int) {
      if (level == kLogWarning) static_cast<SunSkyWarnings*>(user)->lines.emplace_back(text);
    };
    logHandler.userData = this;
  }
  ~SunSkyWarnings() { logHandler = m_saved; }
  std::vector<std::string> lines;

 private:
  LogHandler m_saved;
};

TEST(SunSky_Cie, TheSkiesIntegrateToTheHorizontalIlluminance) {
  for (int model : {1, 2})
    for (double elevation : {10.0, 35.0, 70.0}) {
      SunSkyParams p = sunSkyParams(model, elevation);
      p.unitsScale = 0.5f;
      SunSky sky;
      sky.update(p);
      const double e = sunSkyHemisphere([&](const ZUtils::Vector& d, double) {
        return double(sunSkyMean(sky.skyRadiance(d, 0)));
      });
      RecordProperty("ratio_" + std::to_string(model) + "_" + std::to_string(int(elevation)),
                     std::to_string(e / (25000.0 * 0.5)));
      // The default block yields 25000 on a horizontal surface, and the units scale of 0.5 halves
      // it, so the integral should be 12500 within two percent.
      EXPECT_NEAR(e / (25000.0 * 0.5), 1.0, 0.02) << "model " << model << " elevation " << elevation;
    }
}

TEST(SunSky_Cie, TheOvercastSkyHasOneChromaticityAndIgnoresTheIntensity) {
  SunSky dim, bright;
  SunSkyParams p = sunSkyParams(2, 40.0);
  dim.update(p);
  p.intensity = 5.0f;
  bright.update(p);
  for (double elevation : {0.05, 0.3, 1.2})
    for (double azimuth : {0.0, 0.7, 3.0}) {
      const ZUtils::Vector d = sunSkyDirection(elevation, azimuth);
      const ZUtils::Color rgb = dim.skyRadiance(d, 0);
      const ZUtils::Color xyz = ZUtils::rgbToXyz(rgb, 1);
      const float sum = xyz.r + xyz.g + xyz.b;
      // Chromaticity is a component divided by the sum of X, Y and Z, so it stays the same while
      // the brightness varies with elevation.
      EXPECT_NEAR(xyz.r / sum, 0.31f, 1e-4f);
      EXPECT_NEAR(xyz.g / sum, 0.33f, 1e-4f);
      EXPECT_EQ(bright.skyRadiance(d, 0), rgb);
    }
}

TEST(SunSky_Update, ASunBelowTheHorizonFadesOut) {
  struct Case {
    int model;
    double elevationDegrees, fade;
  };
  const double prgLowest = -0.049742 * 180.0 / kSunSkyPi;
  // The fade falls linearly from 1 to 0 over the 0.25 radians below the model's lowest elevation.
  // Model 0 starts at the horizon: -5 degrees is -0.0873 radians, giving (0.25 - 0.0873) / 0.25 =
  // 0.651, and -15 degrees is past the end. Model 4 starts at about -2.85 degrees instead.
  for (const Case& c : {Case{0, 10.0, 1.0}, Case{0, -5.0, (0.25 - 5.0 * kSunSkyPi / 180.0) / 0.25}, Case{0, -15.0, 0.0},
                        Case{4, prgLowest + 0.01, 1.0}, Case{4, prgLowest - 0.25 * 180.0 / kSunSkyPi - 0.01, 0.0}}) {
    SunSky sky;
    sky.update(sunSkyParams(c.model, c.elevationDegrees));
    EXPECT_NEAR(sky.fade, c.fade, 1e-4) << c.model << " " << c.elevationDegrees;
  }
  SunSky preetham;
  preetham.update(sunSkyParams(0, -5.0));
  EXPECT_NEAR(preetham.fade, 0.65, 0.005);
  // The sun stands 95 degrees from the zenith, but the angle used for the sky is held at 90.
  EXPECT_NEAR(preetham.sunZenith, kSunSkyPi / 2.0, 1e-6);
}

TEST(SunSky_Radiance, TheGroundBlendsInBelowTheBlendAngle) {
  for (int model : {0, 1, 2, 3}) {
    SunSkyParams p = sunSkyParams(model, 30.0);
    p.blend = 0.1f;
    p.groundAlbedo[1] = 0.6f;
    SunSky sky;
    sky.update(p);
    // The direction's up component is 0.05, half of the blend limit 0.1, so ground and plain sky
    // count one half each. Below the horizon the ground takes over completely; at elevation 0.5
    // the up component, 0.48, is past the limit and no ground is mixed in.
    const ZUtils::Vector d = sunSkyDirection(std::asin(0.05), 2.0);
    const ZUtils::Color blended = sky.skyRadiance(d, 2), plain = sky.skyRadiance(d, 0);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(blended[k], 0.5f * sky.groundColor[k] + 0.5f * plain[k], 1e-4f * plain[k] + 1e-6f) << model;
    EXPECT_EQ(sky.skyRadiance(sunSkyDirection(-0.3, 1.0), 2), sky.groundColor);
    EXPECT_EQ(sky.skyRadiance(sunSkyDirection(0.5, 1.0), 2), sky.skyRadiance(sunSkyDirection(0.5, 1.0), 0));
    // A white ground is lit by the sky and twice the sun's irradiance on it.
    EXPECT_GT(sky.whiteGroundRadiance.g, 2.0f * sky.sunIrradiance.g * 0.5f);
    EXPECT_NEAR(sky.groundColor.g, 0.6f * sky.whiteGroundRadiance.g, 1e-3f * sky.groundColor.g);
  }
}

// The published Hosek-Wilkie file, read plainly: section name -> values.
std::map<std::string, std::vector<double>> sunSkyHosekFile() {
  std::ifstream in(skyDataFolder() + kHosekDataFile);
  std::map<std::string, std::vector<double>> sections;
  std::string line, current;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    // A header line names the section that the following numbers belong to. The name has to be
    // separated from the hash sign by a space, since it is read as the second word.
    if (line.rfind("#", 0) == 0) {
      std::string hash;
      words >> hash >> current;
      continue;
    }
    double v;
    while (words >> v) sections[current].push_back(v);
  }
  return sections;
}

TEST(SunSky_Hosek, TheCookedValuesAreTheControlPointsOfThePublishedFile) {
  const auto file = sunSkyHosekFile();
  // Stops the test when the file is missing or incomplete, before the lookups below would throw.
  ASSERT_EQ(file.size(), 6u);
  const char* coefficients[3] = {"datasetXYZ1", "datasetXYZ2", "datasetXYZ3"};
  const char* radiances[3] = {"datasetXYZRad1", "datasetXYZRad2", "datasetXYZRad3"};
  auto block = [&](int c, int albedo, int turbidity, int point, int i) {
    // The order is albedo, turbidity, control point, then coefficient. Albedo 1, turbidity 4 and
    // point 5 give block (13 * 6 + 5) = 83, which starts at value 83 * 9 = 747. The radiance
    // sections hold one value per block, so there the index is 83 itself.
    return file.at(coefficients[c])[size_t(((albedo * 10 + turbidity - 1) * 6 + point) * 9 + i)];
  };
  auto radiance = [&](int c, int albedo, int turbidity, int point) {
    return file.at(radiances[c])[size_t((albedo * 10 + turbidity - 1) * 6 + point)];
  };
  for (int albedo : {0, 1})
    for (int turbidity : {1, 4, 10})
      for (int point : {0, 5}) {
        HosekSky h;
        const float a = float(albedo);
        // At elevation 0 and at pi / 2 the blend over elevation reduces to its first or last
        // control point. With whole turbidities and an albedo of 0 or 1 nothing is interpolated,
        // so the file's values should come straight back.
        h.cook(float(turbidity), {a, a, a}, point == 5 ? float(kSunSkyPi / 2.0) : 0.0f);
        for (int c = 0; c < 3; ++c) {
          for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(h.config[c][i], block(c, albedo, turbidity, point, i), 1e-5 * std::fabs(block(c, albedo, turbidity, point, i)) + 1e-6);
          EXPECT_NEAR(h.radiances[c], radiance(c, albedo, turbidity, point), 1e-5 * radiance(c, albedo, turbidity, point));
        }
      }

  // In between: the quintic Bernstein blend over the elevation's cube root,
  // then linear in turbidity and albedo.
  const double elevation = 0.4, x = std::cbrt(elevation / (kSunSkyPi / 2.0)), t = 2.25, a = 0.3;
  const double w[6] = {std::pow(1 - x, 5), 5 * x * std::pow(1 - x, 4), 10 * x * x * std::pow(1 - x, 3),
                       10 * std::pow(x, 3) * std::pow(1 - x, 2), 5 * std::pow(x, 4) * (1 - x), std::pow(x, 5)};
  HosekSky h;
  h.cook(float(t), {float(a), float(a), float(a)}, float(elevation));
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 9; ++i) {
      double expected = 0.0;
      for (int p = 0; p < 6; ++p)
        expected += w[p] * (0.75 * (1 - a) * block(c, 0, 2, p, i) + 0.75 * a * block(c, 1, 2, p, i) +
                            0.25 * (1 - a) * block(c, 0, 3, p, i) + 0.25 * a * block(c, 1, 3, p, i));
      EXPECT_NEAR(h.config[c][i], expected, 1e-5 * std::fabs(expected) + 1e-6);
    }
}

TEST(SunSky_Hosek, ATurbidityAboveTheDatasetCooksAsTen) {
  HosekSky fifteen, ten, low, one;
  fifteen.cook(15.0f, {0.2f, 0.2f, 0.2f}, 0.6f);
  ten.cook(10.0f, {0.2f, 0.2f, 0.2f}, 0.6f);
  low.cook(0.5f, {0.2f, 0.2f, 0.2f}, 0.6f);
  one.cook(1.0f, {0.2f, 0.2f, 0.2f}, 0.6f);
  // Comparing bytes covers the whole object, so the limits of 1 and 10 have to apply before
  // anything derived from turbidity is stored.
  EXPECT_EQ(std::memcmp(&fifteen, &ten, sizeof ten), 0);
  EXPECT_EQ(std::memcmp(&low, &one, sizeof one), 0);
}

TEST(SunSky_Hosek, TheDiffuseIlluminanceOfAClearSky) {
  struct Case {
    double elevationDegrees, kilolux;
  };
  for (const Case& c : {Case{20.0, 6.66}, Case{45.0, 11.9}}) {
    const double elevation = c.elevationDegrees * kSunSkyPi / 180.0;
    const ZUtils::Vector sun = sunSkyDirection(elevation, 0.0);
    HosekSky h;
    h.cook(3.0f, {0.2f, 0.2f, 0.2f}, float(elevation));
    const double e = sunSkyHemisphere([&](const ZUtils::Vector& d, double theta) {
      // Rounding can push the dot product of two unit vectors slightly past 1, where acos would
      // return NaN and spoil the whole sum.
      const double gamma = std::acos(std::clamp(double(ZUtils::dot(d, sun)), -1.0, 1.0));
      return double(h.radiance(1, float(std::cos(theta)), float(gamma))) * 798.5647;
    }, 360, 720);
    RecordProperty("klux_" + std::to_string(int(c.elevationDegrees)), std::to_string(e / 1000.0));
    EXPECT_NEAR(e / 1000.0, c.kilolux, 0.01 * c.kilolux) << c.elevationDegrees;
  }
}

TEST(SunSky_SunColor, TheWavenumberTableRebinsToTheSolarSpectrum) {
  float bins[114];
  ASSERT_TRUE(extraterrestrialSpectrum(bins));
  EXPECT_NEAR(bins[0], 1.0918f, 5e-4f);
  int peak = 0;
  for (int k = 1; k < 114; ++k)
    if (bins[k] > bins[peak]) peak = k;
  // Bin k stands for wavelength 350 + 4k, so the peak has to be bin 28.
  EXPECT_EQ(350 + 4 * peak, 462);
  EXPECT_NEAR(bins[peak], 2.2042f, 5e-4f);
  double constant = 0.0;
  for (float v : solarWavenumberTable()->values) constant += double(v) * 20.0;
  RecordProperty("bin350", std::to_string(bins[0]));
  RecordProperty("peak", std::to_string(bins[peak]));
  RecordProperty("solar_constant", std::to_string(constant));
  EXPECT_NEAR(constant / 1361.0, 1.0, 0.02);
}

TEST(SunSky_SunColor, TurbiditySizeAndTheZenithLimit) {
  for (int model : {0, 1, 2, 3}) {
    float previous = 1e30f;
    for (float turbidity : {2.0f, 3.0f, 6.0f, 12.0f}) {
      const SunSky::SunColor c = SunSky::computeSunColor(0.8f, turbidity, 0.35f, 695000.0, 2.0f, model, 1, 1.0f);
      const float m = sunSkyMean(c.irradiance);
      EXPECT_LT(m, previous) << model << " " << turbidity;
      previous = m;
    }
  }
  for (int space : {0, 1, 2}) {
    const SunSky::SunColor one = SunSky::computeSunColor(0.8f, 3.0f, 0.35f, 695000.0, 2.0f, 0, space, 1.0f);
    const SunSky::SunColor two = SunSky::computeSunColor(0.8f, 3.0f, 0.35f, 2.0 * 695000.0, 2.0f, 0, space, 1.0f);
    EXPECT_GT(one.irradiance.g, 0.0f);
    EXPECT_EQ(one.irradiance, two.irradiance);
    // Doubling the size leaves the irradiance alone but spreads it over a disc of four times the
    // area, so the radiance drops to a quarter.
    EXPECT_NEAR(one.radiance.g / two.radiance.g, 4.0f, 0.01f);
    const SunSky::SunColor low = SunSky::computeSunColor(1.57f, 3.0f, 0.35f, 695000.0, 2.0f, 3, space, 1.0f);
    const SunSky::SunColor below = SunSky::computeSunColor(1.6f, 3.0f, 0.35f, 695000.0, 2.0f, 3, space, 1.0f);
    // Zenith angles 1.57 and 1.6 give identical results, so the angle is limited at or just before
    // 1.57, a little short of pi / 2.
    EXPECT_EQ(low.irradiance, below.irradiance);
    EXPECT_EQ(low.radiance, below.radiance);
  }
}

TEST(SunSky_SunColor, DirectColourModeGivesAFixedIrradiance) {
  for (double elevation : {5.0, 60.0, -30.0}) {
    SunSkyParams p = sunSkyParams(3, elevation);
    p.colorMode = 1;
    p.intensity = 2.0f;
    p.filterColor[1] = 0.5f;
    p.filterColor[2] = 0.25f;
    SunSky sky;
    sky.update(p);
    EXPECT_FLOAT_EQ(sky.sunIrradiance.r, 1.0f) << elevation;
    EXPECT_FLOAT_EQ(sky.sunIrradiance.g, 0.5f);
    EXPECT_FLOAT_EQ(sky.sunIrradiance.b, 0.25f);
    // The irradiance holds even with the sun 30 degrees down, but the disc's radiance still
    // follows the fade, which reaches zero 0.25 radians, about 14.3 degrees, below the horizon.
    if (elevation < 0.0)
      EXPECT_EQ(sky.sunRadiance, ZUtils::Color());  // faded out completely
    else
      EXPECT_GT(sky.sunRadiance.r, 1000.0f);
  }
}

class SunSkyMissingData : public ::testing::Test {
 protected:
  void TearDown() override { setSkyDataFolder(""); }
  testsupport::TempFolder folder;
};

TEST_F(SunSkyMissingData, WithoutTheWavenumberTableTheSunHasNoColour) {
  for (bool wrongSize : {false, true}) {
    setSkyDataFolder(folder.path());
    // The second pass offers a readable table with too few rows. The temporary stream closes at
    // the end of this statement, so the file is complete before the first update looks for it.
    if (wrongSize) std::ofstream(folder.path() + "/" + kSolarWavenumberFile) << "100 1 1\n120 1 1\n";
    SunSkyWarnings warnings;
    SunSky sky;
    for (int model : {0, 3}) {
      sky.update(sunSkyParams(model, 40.0));
      EXPECT_EQ(sky.sunIrradiance, ZUtils::Color()) << model;
      EXPECT_EQ(sky.sunRadiance, ZUtils::Color());
    }
    int solar = 0;
    for (const std::string& line : warnings.lines) solar += line.find(kSolarWavenumberFile) != std::string::npos;
    // Two models are updated per pass, yet the missing table is reported once.
    EXPECT_EQ(solar, 1) << wrongSize;
  }
}

TEST(SunSky_Prg, TheSolarTableAndABlackSkyWithoutTheDataset) {
  const PrgSolarTable* table = prgSolarTable();
  ASSERT_NE(table, nullptr);
  const float first[5] = {9829.41f, 10184.0f, 10262.6f, 10375.7f, 10276.0f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(table->values[i], first[i]);
  EXPECT_FLOAT_EQ(table->values[10], 11860.4f);

  setSkyDataFolder("");  // forgets the earlier warning
  SunSkyWarnings warnings;
  SunSky sky;
  for (double elevation : {40.0, 2.0}) {
    SunSkyParams p = sunSkyParams(4, elevation);
    p.groundAlbedo[0] = 0.8f;
    sky.update(p);
    EXPECT_EQ(sky.sunIrradiance, ZUtils::Color());
    EXPECT_EQ(sky.sunRadiance, ZUtils::Color());
    EXPECT_EQ(sky.whiteGroundRadiance, ZUtils::Color());
    for (double e : {-0.5, -0.01, 0.02, 0.8})
      EXPECT_EQ(sky.skyRadiance(sunSkyDirection(e, 1.0), 2), ZUtils::Color()) << e;
  }
  int prg = 0;
  for (const std::string& line : warnings.lines) prg += line.find("PRG") != std::string::npos;
  EXPECT_EQ(prg, 1);
}

TEST(SunSky_Prg, ASunBelowTheLowestElevationIsRaisedAndTurned) {
  PrgSky prg;
  const ZUtils::Vector up(0.0f, 0.0f, 1.0f);
  prg.sunDirection = sunSkyDirection(-0.2, 0.0);
  float elevation = -0.2f;
  prg.limitSunDirection(elevation, up);
  EXPECT_FLOAT_EQ(elevation, PrgSky::kLowestElevation);
  EXPECT_NEAR(std::asin(prg.sunDirection.z), PrgSky::kLowestElevation, 1e-5);
  // Turned by a quarter turn toward up, past it.
  EXPECT_NEAR(ZUtils::dot(prg.turnedDirection, prg.sunDirection), 0.0f, 1e-5f);
  // With the sun about 2.85 degrees below the horizon, a quarter turn ends within 3 degrees of up,
  // where z is about 0.9988.
  EXPECT_GT(prg.turnedDirection.z, 0.99f);

  prg.setup({0.2f, 1.5f, 0.0f}, 0.0f);  // exactly the fourth tabulated elevation
  EXPECT_EQ(prg.elevationBin, 3);
  EXPECT_EQ(prg.elevationWeight, 0.0f);
  EXPECT_TRUE(prg.sunAboveHorizon);
  // An albedo of 0.2 lies between the tables for 0 and 1 with weight 0.2. An albedo of 1.5 is
  // limited to 1, which selects the upper table with weight 0.
  EXPECT_NEAR(prg.albedoWeight[0], 0.2f, 1e-6f);
  EXPECT_EQ(prg.albedoIndex[1], 1);
  EXPECT_EQ(prg.albedoWeight[1], 0.0f);
  prg.setup({}, float(20.0 * kSunSkyPi / 180.0));  // between 18.64 and 22.77 degrees
  EXPECT_EQ(prg.elevationBin, 10);
  EXPECT_NEAR(prg.elevationWeight, (20.0 - 18.64) / (22.77 - 18.64), 1e-4);
}

// The words the bake reads beyond what its device test compares: the fixed
// ones, the PRG model's state and the CIE clear sky's luminance set.
TEST(SunSky_BakeBlock, TheModelWordsOfTheBlock) {
  SunSkyParams p = sunSkyParams(1, -1.0);
  p.horizonOffset = 3.0f;
  p.blend = 0.25f;
  SunSky sky;
  sky.update(p);
  SkyBakeConstants block{};
  fillSkyBakeConstants(sky, block);
  EXPECT_EQ(block.three, 3u);
  EXPECT_EQ(block.prgStride, 478u);
  // The three tables follow one another without gaps: 3 + 275 = 278 and 278 + 205 = 483.
  const uint32_t tables[3][2] = {{3, 275}, {278, 205}, {483, 292}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(block.prgTables[k].offset, tables[k][0]);
    EXPECT_EQ(block.prgTables[k].count, tables[k][1]);
  }
  // The CIE clear sky's terms are divided by its constant 0.91: 10 / 0.91 = 10.989011 here, and
  // 0.45 / 0.91 = 0.49450547 for the word below.
  const float cie[4] = {-1.0f, -0.32f, 10.989011f, -3.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block.perezLuminance[i], cie[i]);
  EXPECT_EQ(block.perezLuminanceE, 0.49450547f);
  EXPECT_EQ(block.skyModel, 1);
  EXPECT_FLOAT_EQ(block.horizonOffset, float(3.0 * kSunSkyPi / 180.0));
  EXPECT_EQ(block.blendInverse, 4.0f);
  EXPECT_FLOAT_EQ(block.sunZenith, float(kSunSkyPi / 2.0));  // limited to the horizon
  EXPECT_EQ(block.prgHighBin, 0u);  // one degree down: below the horizon's bins
  // The PRG words are filled although sky model 1 is selected.
  EXPECT_NE(block.prgTurnedDirection[2], 0.0f);
  EXPECT_EQ(block.width, 0u);  // the scene's words stay untouched
  EXPECT_EQ(block.correctionIdentity, 0u);
}

}  // namespace
}  // namespace zvdx
