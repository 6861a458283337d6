/*
 * Turns one raw device record into one camera step. readMotion scales the record to axes in [-1,
 * 1] and a duration; applyMotion takes these, reads camera, pivot and extents through the
 * accessors, and writes the camera back once at the end. Nothing is kept between calls, so the
 * camera the application returns is the starting point of the next step.
 */
#include "platform/navlib/navlib_motion.h"

#include <algorithm>
#include <cmath>

#include "platform/navlib/navigation_3d.h"
#include "platform/navlib/spnav_records.h"

namespace navlib {

namespace {

struct Vec {
  double x = 0.0, y = 0.0, z = 0.0;
};

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(Vec a) { return std::sqrt(dot(a, a)); }
bool finite(Vec a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }
Vec row(const Matrix& m, int r) { return {m(r, 0), m(r, 1), m(r, 2)}; }
Vec vec(const Point& p) { return {p.x, p.y, p.z}; }

// Rodrigues' rotation of v about the unit axis k.
Vec rotate(Vec v, Vec k, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return v * c + cross(k, v) * s + k * (dot(k, v) * (1.0 - c));
}

// The camera's axes made orthonormal again, keeping the side z is on: the
// application stores floats, and steps add up their rounding.
bool orthonormalise(Vec& x, Vec& y, Vec& z) {
  // Gram-Schmidt: x keeps its direction, y loses its part along x, and z is rebuilt from both. The
  // negated comparison also refuses NaN, which a plain lx <= 1e-12 would let through.
  const double lx = length(x);
  if (!(lx > 1e-12) || !std::isfinite(lx)) return false;
  x = x * (1.0 / lx);
  y = y - x * dot(x, y);
  const double ly = length(y);
  if (!(ly > 1e-12) || !std::isfinite(ly)) return false;
  y = y * (1.0 / ly);
  const Vec zz = cross(x, y);
  // A mirrored camera stays mirrored: when the cross product points away from the old z, it is
  // flipped.
  z = dot(zz, z) < 0.0 ? zz * -1.0 : zz;
  return true;
}

}  // namespace

bool readMotion(const spnav_event& event, MotionAxes& axes) {
  if (event.type != SPNAV_EVENT_MOTION) return false;
  const spnav_event_motion& m = event.motion;
  const int raw[6] = {m.x, m.y, m.z, m.rx, m.ry, m.rz};
  if (std::all_of(raw, raw + 6, [](int v) { return v == 0; })) return false;
  MotionAxes read;
  // With full deflection at 350, a raw 175 gives 0.5 and a raw -700 is held at -1.
  const auto deflection = [](int v) { return std::clamp(double(v) / kFullDeflection, -1.0, 1.0); };
  for (int i = 0; i < 3; ++i) {
    read.translation[i] = deflection(raw[i]);
    read.rotation[i] = deflection(raw[i + 3]);
  }
  // A period of 16 gives 0.016 s; 0 or 101 gives the nominal 1/60 s, so a long rest does not
  // become one big jump.
  read.seconds = m.period >= 1 && m.period <= kLongestPeriodMs ? m.period / 1000.0 : kNominalSeconds;
  axes = read;
  return true;
}

bool applyMotion(TDx::SpaceMouse::Navigation3D::IAccessors& accessors, const MotionAxes& axes) {
  Matrix camera;
  if (accessors.getViewAffine(camera) != kOk) return false;
  Vec x = row(camera, 0), y = row(camera, 1), z = row(camera, 2);
  const Vec position = row(camera, 3);
  if (!finite(x) || !finite(y) || !finite(z) || !finite(position) || !orthonormalise(x, y, z)) return false;

  Vec centre = position;
  Point pivot;
  // A pivot that is refused or not finite leaves the camera's own position as the centre, which
  // makes the turn one on the spot.
  if (accessors.getPivotPosition(pivot) == kOk && finite(vec(pivot))) centre = vec(pivot);

  // An accessor may answer success and leave the box as it was: NaN marks it unwritten.
  const double nan = std::nan("");
  Box box{{nan, nan, nan}, {nan, nan, nan}};
  double scale = 0.0;
  if (accessors.getModelExtents(box) == kOk) {
    const Vec diagonal = vec(box.max) - vec(box.min);
    if (finite(diagonal)) scale = length(diagonal);
  }
  // An empty box has a zero diagonal, which would stop translation altogether; the distance to the
  // pivot steps in, then one unit.
  if (!(scale > 0.0) || !std::isfinite(scale)) scale = length(position - centre);
  if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;

  const double dt = axes.seconds;
  // Full deflection on x with a diagonal of 10 moves the camera 0.16 units in 0.016 s.
  const Vec move = (x * axes.translation[0] + y * axes.translation[1] + z * axes.translation[2]) *
                   (scale * kTranslationRate * dt);
  // The three rates add up to one axis with one angle, so no order of rotations has to be chosen.
  // One axis at full deflection for 0.016 s turns 0.024 radians.
  const Vec spin = x * axes.rotation[0] + y * axes.rotation[1] + z * axes.rotation[2];
  const double spinLength = length(spin);
  const double angle = spinLength * kRotationRate * dt;

  Vec newPosition = position + move;
  if (angle > 0.0) {
    const Vec k = spin * (1.0 / spinLength);
    // The move is added after the turn and uses the axes from before it, so it is not itself swung
    // about the pivot.
    newPosition = centre + rotate(position - centre, k, angle) + move;
    x = rotate(x, k, angle);
    y = rotate(y, k, angle);
    z = rotate(z, k, angle);
    if (!orthonormalise(x, y, z)) return false;
  }
  if (!finite(newPosition) || (angle == 0.0 && move.x == 0.0 && move.y == 0.0 && move.z == 0.0)) return false;

  Matrix moved;
  const Vec rows[4] = {x, y, z, newPosition};
  for (int r = 0; r < 4; ++r) {
    moved(r, 0) = rows[r].x;
    moved(r, 1) = rows[r].y;
    moved(r, 2) = rows[r].z;
    moved(r, 3) = r == 3 ? 1.0 : 0.0;
  }
  return accessors.setViewAffine(moved) == kOk;
}

}  // namespace navlib
