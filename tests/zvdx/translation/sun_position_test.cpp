// Sun placement against PyEphem and the frame conventions of Z-up and Y-up
// scenes.
#include "zvdx/translation/sun_position.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zvdx {
namespace {

// Compares computed sun angles with reference values from PyEphem, then checks that matrices built
// from such angles give the same angles back. The table feeds two tests: one judges the solar
// calculation itself, the other uses that calculation as its expectation and so judges only the
// placement in Z-up and Y-up frames. The last test leaves dates out and checks the basis and angle
// conversions alone. Angles are in degrees, and azimuth differences are wrapped where they may
// cross north.
struct SunEphemCase {
  // Latitude comes first here, but computeSolarPosition and sunMatrixFromGeolocation take
  // longitude first, so the calls swap the two.
  double latitude, longitude;
  int year, month, day;
  // Fraction of the day in universal time, not local time: 0.4375 is 10:30, and 0.020833, about
  // 00:30, is near midday at longitude 174.78.
  double dayFraction;
  double altitude, azimuth;  // apparent, from PyEphem
};

// Made by tests/data/sun/pyephem_cases.py.
const SunEphemCase kSunEphemCases[] = {
    {51.50, 0.00, 2000, 6, 21, 0.500000, 61.9425, 179.1147},
    {0.00, 0.00, 2000, 3, 20, 0.500000, 88.1545, 87.7426},
    {48.85, 2.35, 2023, 1, 15, 0.437500, 17.2516, 158.0922},
    {40.71, -74.01, 2021, 7, 4, 0.718750, 71.8454, 190.7424},
    {-33.87, 151.21, 2019, 12, 25, 0.041667, 74.0861, 52.4669},
    {35.68, 139.69, 2024, 4, 1, 0.145833, 57.3449, 201.0953},
    {64.15, -21.94, 2010, 6, 1, 0.958333, 1.1853, 326.6437},
    {-54.80, -68.30, 2015, 9, 23, 0.625000, 32.5845, 25.6616},
    {19.43, -99.13, 2005, 2, 28, 0.781250, 62.8450, 177.8436},
    {1.35, 103.82, 2030, 8, 15, 0.166667, 68.6887, 52.6058},
    {-1.29, 36.82, 1999, 11, 11, 0.375000, 73.4410, 165.8905},
    {55.75, 37.62, 1995, 5, 9, 0.333333, 48.2013, 148.3382},
    {-22.91, -43.17, 2012, 10, 31, 0.604167, 81.3231, 10.1307},
    {30.04, 31.24, 2001, 1, 1, 0.395833, 36.5553, 171.7879},
    {78.22, 15.65, 2020, 6, 20, 0.458333, 35.2366, 180.2583},
    {37.77, -122.42, 2016, 3, 13, 0.833333, 49.4928, 172.7071},
    {-41.29, 174.78, 2008, 7, 7, 0.020833, 26.1685, 358.9172},
    {60.17, 24.94, 1990, 12, 21, 0.427083, 6.5157, 179.2593},
    {25.20, 55.27, 2040, 5, 5, 0.291667, 70.3240, 112.7292},
    {-34.60, -58.38, 2025, 2, 10, 0.666667, 69.4522, 5.3303},
};

// The tolerance leaves room for float rounding in the basis columns.
void sunExpectColumn(const ZUtils::Vector& c, float x, float y, float z) {
  EXPECT_NEAR(c.x, x, 1e-6f);
  EXPECT_NEAR(c.y, y, 1e-6f);
  EXPECT_NEAR(c.z, z, 1e-6f);
}

TEST(SunPosition, SolarPositionAgreesWithPyEphem) {
  for (const SunEphemCase& c : kSunEphemCases) {
    SCOPED_TRACE(::testing::Message() << c.latitude << " " << c.longitude << " " << c.year << "-" << c.month << "-"
                                    << c.day << " " << c.dayFraction);
    double altitude = 0.0, azimuth = 0.0;
    computeSolarPosition(c.longitude, c.latitude, c.year, c.month, c.day, c.dayFraction, altitude, azimuth);
    // Refraction changes quickly near the horizon, so altitudes of 1 degree or less are not
    // compared.
    if (c.altitude > 1.0) {
      EXPECT_NEAR(altitude, c.altitude, 0.02);
    }
    // Near the zenith a tiny shift of the sun swings the azimuth widely. At altitude 88.15 an
    // error of 0.02 degrees can turn it by about 0.02 / cos(88.15), or 0.6 degrees, well over the
    // 0.1 allowed.
    if (c.altitude > 1.0 && c.altitude < 85.0) {
      // Wraps the difference into -180 to 180, so 359.95 against 0.03 counts as -0.08 and not
      // 359.92.
      const double d = std::remainder(azimuth - c.azimuth, 360.0);
      EXPECT_NEAR(d, 0.0, 0.1) << azimuth << " against " << c.azimuth;
    }
  }
}

TEST(SunPosition, WorkedValuesAndRefraction) {
  double altitude = 0.0, azimuth = 0.0;
  computeSolarPosition(0.0, 51.5, 2000, 6, 21, 0.5, altitude, azimuth);
  EXPECT_NEAR(altitude, 61.9, 0.05);
  EXPECT_NEAR(azimuth, 179.1, 0.05);
  computeSolarPosition(0.0, 0.0, 2000, 3, 20, 0.5, altitude, azimuth);
  EXPECT_NEAR(altitude, 88.2, 0.05);

  // The refraction term alone at a true altitude of 0.
  const double lift = 1.02 / std::tan((0.0 + 10.3 / (0.0 + 5.11)) * 0.017453292519943295) / 60.0;
  // 10.3 / 5.11 is about 2.016 degrees, whose tangent is 0.0352; 1.02 / 0.0352 is about 29
  // arcminutes, and dividing by 60 gives 0.483 degrees.
  EXPECT_NEAR(lift, 0.48, 0.01);
}

TEST(SunPosition, GeolocationPlacementGivesBackTheSolarAngles) {
  const ZUtils::Vector zUp(0, 0, 1), yUp(0, 1, 0);
  for (const SunEphemCase& c : kSunEphemCases) {
    double altitude = 0.0, azimuth = 0.0;
    computeSolarPosition(c.longitude, c.latitude, c.year, c.month, c.day, c.dayFraction, altitude, azimuth);
    // SunDate lists day, month, year, the reverse of the order computeSolarPosition takes.
    const SunDate date{c.day, c.month, c.year};
    for (const bool z : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.latitude << " " << c.longitude << (z ? " Z-up" : " Y-up"));
      const ZUtils::Transform t = sunMatrixFromGeolocation(z, 0.0f, c.longitude, c.latitude, date, c.dayFraction);
      float alt = 0.0f, az = 0.0f;
      // The up vector must match the flag the matrix was built with, or the angles are measured in
      // another frame.
      directionToAltitudeAzimuth(t, z ? zUp : yUp, alt, az);
      EXPECT_NEAR(alt, altitude, 2e-3);
      // Above this the horizontal part of the direction is too short for a float matrix to hold a
      // steady azimuth.
      if (altitude < 89.0) {
        EXPECT_NEAR(std::remainder(az - azimuth, 360.0), 0.0, 2e-2);
      }
      // Right-handed: X x Y = Z.
      const ZUtils::Vector n = ZUtils::cross(t.m[0], t.m[1]) - t.m[2];
      // For unit axes a left-handed frame would give X x Y = -Z and a difference of length 2.
      EXPECT_LT(n.length(), 1e-5f);
    }
  }
  // The north offset turns the azimuth.
  const ZUtils::Transform t = sunMatrixFromGeolocation(true, 30.0f, 0.0, 51.5, {21, 6, 2000}, 0.5);
  float alt = 0.0f, az = 0.0f;
  directionToAltitudeAzimuth(t, zUp, alt, az);
  double altitude = 0.0, azimuth = 0.0;
  computeSolarPosition(0.0, 51.5, 2000, 6, 21, 0.5, altitude, azimuth);
  // The sum is about 209 degrees, below 360, so no wrapping is needed here.
  EXPECT_NEAR(az, azimuth + 30.0, 2e-2);
}

TEST(SunPosition, UpBasisAndAltitudeAzimuthFrames) {
  const ZUtils::Matrix zBasis = makeUpBasis({0, 0, 1});
  sunExpectColumn(zBasis[0], 1, 0, 0);
  sunExpectColumn(zBasis[1], 0, 1, 0);
  sunExpectColumn(zBasis[2], 0, 0, 1);
  const ZUtils::Matrix yBasis = makeUpBasis({0, 1, 0});
  sunExpectColumn(yBasis[0], 1, 0, 0);
  // With Y up the second column is -Z, not Z, which keeps the basis right-handed: X x -Z = Y.
  sunExpectColumn(yBasis[1], 0, 0, -1);
  sunExpectColumn(yBasis[2], 0, 1, 0);

  const ZUtils::Matrix m = sunMatrixFromAltitudeAzimuth(45.0f, 0.0f, {0, 0, 1});
  // The third column points towards the sun. At azimuth 0 it leans to +Y, with cos 45 along Y and
  // sin 45 along Z.
  sunExpectColumn(m[2], 0.0f, 0.7071068f, 0.7071068f);
  float alt = 0.0f, az = 0.0f;
  directionToAltitudeAzimuth({m, {}}, {0, 0, 1}, alt, az);
  EXPECT_NEAR(alt, 45.0f, 1e-4f);
  EXPECT_NEAR(std::remainder(az, 360.0f), 0.0f, 1e-4f);

  const ZUtils::Matrix east = sunMatrixFromAltitudeAzimuth(30.0f, 90.0f, {0, 0, 1});
  // Azimuth 90 lies along +X, so x is cos 30, about 0.866, and y vanishes.
  EXPECT_GT(east[2].x, 0.8f);
  EXPECT_NEAR(east[2].y, 0.0f, 1e-6f);

  directionToAltitudeAzimuth({ZUtils::Matrix({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), {}}, {0, 0, 1}, alt, az);
  // The direction equals the up vector, where azimuth has no meaning, so only the altitude is
  // checked.
  EXPECT_FLOAT_EQ(alt, 90.0f);

  // Any up vector: the round trip holds in its frame.
  const ZUtils::Vector tilted = ZUtils::Vector(0.3f, 0.4f, 0.866f) * (1.0f / ZUtils::Vector(0.3f, 0.4f, 0.866f).length());
  // Covers a sun below the horizon and azimuths on both sides of north, where 359 and 0 need the
  // wrapped comparison.
  for (const float a : {-20.0f, 10.0f, 60.0f})
    for (const float z : {0.0f, 45.0f, 200.0f, 359.0f}) {
      const ZUtils::Matrix p = sunMatrixFromAltitudeAzimuth(a, z, tilted);
      directionToAltitudeAzimuth({p, {}}, tilted, alt, az);
      EXPECT_NEAR(alt, a, 1e-3f);
      EXPECT_NEAR(std::remainder(az - z, 360.0f), 0.0f, 1e-2f);
    }
}

}  // namespace
}  // namespace zvdx
