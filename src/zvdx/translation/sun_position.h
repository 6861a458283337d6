#pragma once
// Where a sun light stands: the frame around the scene's up vector, the
// altitude and azimuth of a placement and back, and the solar position for a
// place on Earth and a universal time. Angles are in degrees; azimuth runs
// from the up frame's Y axis towards its X axis (for Z-up, +Y towards +X).
#include "utils/core/matrix.h"
#include "utils/core/transform.h"
#include "utils/core/vector.h"

namespace zvdx {

struct SunDate {
  int day = 1;    // 1-31
  int month = 1;  // 1-12
  int year = 2000;
};

// Columns X, Y and the up vector (not normalised) as Z.
ZUtils::Matrix makeUpBasis(const ZUtils::Vector& up);

// Altitude and azimuth of the placement's third column in the frame of `up`.
void directionToAltitudeAzimuth(const ZUtils::Transform& placement, const ZUtils::Vector& up, float& altitude,
                                float& azimuth);

// A right-handed frame whose third column points at the given altitude and
// azimuth.
ZUtils::Matrix sunMatrixFromAltitudeAzimuth(float altitude, float azimuth, const ZUtils::Vector& up);

// The sun's apparent altitude (refraction included) and azimuth (from north
// towards east) for a longitude east and a latitude north in degrees, a date
// and a fraction of the day in universal time; low-precision almanac
// formulas, good to about 0.01 degrees within a few centuries of 2000.
void computeSolarPosition(double longitude, double latitude, int year, int month, int day, double dayFraction,
                          double& altitude, double& azimuth);

// The sun's placement for a place and time: Z towards the sun, its azimuth
// turned by `northOffset` degrees about the up axis; azimuth 0 lies along +Y
// in Z-up scenes and along -Z in Y-up scenes.
ZUtils::Transform sunMatrixFromGeolocation(bool zUp, float northOffset, double longitude, double latitude,
                                           const SunDate& date, double dayFraction);

}  // namespace zvdx
