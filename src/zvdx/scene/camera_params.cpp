#include "zvdx/scene/camera_params.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zvdx/scene/physical_lens.h"

namespace zvdx {

namespace {

constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
constexpr float kRadToDeg = 180.0f / std::numbers::pi_v<float>;

// Divides by the length unless the vector is (numerically) zero.
ZUtils::Vector safeNormalize(const ZUtils::Vector& v) {
  const float len = v.length();
  const float largest = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  if (largest >= 1e18f * len) return v;
  return v * (1.0f / len);
}

// Rotation about the camera's own view axis (its third column).
ZUtils::Matrix viewAxisRotation(float radians) {
  const float c = std::cos(radians), s = std::sin(radians);
  return {{c, s, 0.0f}, {-s, c, 0.0f}, {0.0f, 0.0f, 1.0f}};
}

ZUtils::Vector transposeTimes(const ZUtils::Matrix& m, const ZUtils::Vector& v) {
  return {ZUtils::dot(m.c[0], v), ZUtils::dot(m.c[1], v), ZUtils::dot(m.c[2], v)};
}

}  // namespace

CameraParams::CameraParams() {
  // A rotation about X built from a float angle, so the zero entries are
  // cos(pi/2) in float as every other default camera in the scene files.
  const float c = std::cos(std::numbers::pi_v<float> / 2.0f);
  transform = ZUtils::Transform({{1.0f, 0.0f, 0.0f}, {0.0f, c, 1.0f}, {0.0f, -1.0f, c}}, {0.0f, 0.0f, 0.0f});
}

ZUtils::Vector CameraParams::viewDirection() const { return safeNormalize(-transform.m.c[2]); }

void CameraParams::lookAt(const ZUtils::Vector& target) {
  // Looks from the current position: a cached eye may predate the last move.
  eye = transform.offset;
  const ZUtils::Vector f = safeNormalize(target - eye);
  const ZUtils::Vector r = safeNormalize(ZUtils::cross(f, worldUp()));
  const ZUtils::Vector u = safeNormalize(ZUtils::cross(r, f));
  lookRight = r;
  lookUp = u;
  lookForward = f;
  transform.m = ZUtils::Matrix(r, u, -f);
  changed = 1;
}

bool CameraParams::frameBox(const ZUtils::Vector& lo, const ZUtils::Vector& hi, float aspect) {
  for (int i = 0; i < 3; ++i)
    if (!(lo[i] <= hi[i]) || !std::isfinite(lo[i]) || !std::isfinite(hi[i])) return false;
  const ZUtils::Vector centre = (lo + hi) * 0.5f;
  const ZUtils::Vector up = worldUp();
  // A model shows its broad side: the view looks across the longer of the
  // two horizontal extents, not along it. A box clearly deeper than wide (a
  // body, not a figure with its arms forward) is seen from +X, the side the
  // default sun (azimuth 135) lights, as it lights the front.
  constexpr float kDeeper = 1.5f;
  const ZUtils::Vector size = hi - lo;
  const bool deep = upAxis == 1 ? size.y > kDeeper * size.x : size.z > kDeeper * size.x;
  ZUtils::Vector front = upAxis == 1 ? ZUtils::Vector(0, -1, 0) : ZUtils::Vector(0, 0, 1);
  if (deep) front = ZUtils::Vector(1, 0, 0);
  // Turned a little about the up axis, and from above: a box shows two of
  // its sides and its top, which take the light differently; seen square on
  // it would be one flat shape.
  constexpr float kTurn = 30.0f * std::numbers::pi_v<float> / 180.0f;
  front = front * std::cos(kTurn) + ZUtils::cross(up, front) * std::sin(kTurn);
  constexpr float kElevation = 25.0f * std::numbers::pi_v<float> / 180.0f;
  const ZUtils::Vector away = front * std::cos(kElevation) + up * std::sin(kElevation);
  const ZUtils::Vector right = safeNormalize(ZUtils::cross(-away, up));
  const ZUtils::Vector viewUp = safeNormalize(ZUtils::cross(right, -away));
  // fov is horizontal; a wide image sees less vertically.
  if (!(aspect > 0.0f) || !std::isfinite(aspect)) aspect = 1.0f;
  const float tanH = std::tan(std::clamp(fov, 1.0f, 179.0f) * std::numbers::pi_v<float> / 360.0f);
  const float tanV = tanH / aspect;
  // The nearest distance from the centre at which every corner of the box
  // is in view, with a margin of a twentieth of the view.
  constexpr float kFill = 0.95f;
  float distance = 0.0f;
  for (int corner = 0; corner < 8; ++corner) {
    const ZUtils::Vector q(corner & 1 ? hi.x - centre.x : lo.x - centre.x,
                           corner & 2 ? hi.y - centre.y : lo.y - centre.y,
                           corner & 4 ? hi.z - centre.z : lo.z - centre.z);
    const float toward = ZUtils::dot(q, away);
    distance = std::max(distance, toward + std::fabs(ZUtils::dot(q, right)) / (kFill * tanH));
    distance = std::max(distance, toward + std::fabs(ZUtils::dot(q, viewUp)) / (kFill * tanV));
  }
  // A point-sized box still needs a distance to be seen from; a box too
  // large for floats cannot be framed.
  distance = std::max(distance, 1e-3f);
  if (!std::isfinite(distance) || !std::isfinite((centre + away * distance).length())) return false;
  transform.offset = centre + away * distance;
  lookAt(centre);
  pivot = centre;
  orbitDistance = distance;
  return true;
}

void CameraParams::updateFov() {
  CameraLensParams lens = cameraLensParams(*this);
  if (fovDefinesLens) {
    focalLength = focalLengthForFov(fov * kDegToRad, lens);
  } else {
    fov = cameraHorizontalFov(lens) * kRadToDeg;
  }
  changed = 1;
}

namespace {

bool inRollDeadZone(float rollDeg, float snapDeg) {
  const float a = std::fabs(rollDeg);
  return a < snapDeg || a > 360.0f - snapDeg;
}

}  // namespace

ZUtils::Matrix CameraParams::rollMatrix() const {
  if (inRollDeadZone(rollDeg, rollSnapDeg)) return ZUtils::Matrix();
  return viewAxisRotation(-rollDeg * kDegToRad);
}

void CameraParams::roll(float deltaDeg) {
  const bool wasLevel = inRollDeadZone(rollDeg, rollSnapDeg);
  const float oldRoll = rollDeg;
  rollDeg = std::fmod(rollDeg + deltaDeg, 360.0f);
  if (inRollDeadZone(rollDeg, rollSnapDeg)) {
    if (wasLevel) return;
    transform.m = transform.m * viewAxisRotation(-oldRoll * kDegToRad);
  } else {
    transform.m = transform.m * viewAxisRotation((wasLevel ? rollDeg : deltaDeg) * kDegToRad);
  }
  changed = 1;
}

void CameraParams::rotateAroundPivot(float horizontalDeg, float verticalDeg) {
  ZUtils::Matrix m = transform.m * rollMatrix();
  const ZUtils::Vector f = safeNormalize(-m.c[2]);
  const bool zUp = upAxis == 1;
  const ZUtils::Vector up = worldUp();

  float theta = std::acos(std::clamp(ZUtils::dot(f, up), -1.0f, 1.0f));
  const float ay = zUp ? f.y : f.z;
  float phi = (ay == 0.0f && f.x == 0.0f) ? 0.0f : std::atan2(ay, f.x);
  phi += (zUp ? -horizontalDeg : horizontalDeg) * kDegToRad;
  theta = std::clamp(theta + verticalDeg * kDegToRad, 0.0017453294f, 3.139847f);

  const float st = std::sin(theta), ct = std::cos(theta);
  const float cp = std::cos(phi), sp = std::sin(phi);
  const ZUtils::Vector f2 =
      safeNormalize(zUp ? ZUtils::Vector(cp * st, sp * st, ct) : ZUtils::Vector(cp * st, ct, sp * st));
  const ZUtils::Vector r = safeNormalize(ZUtils::cross(f2, up));
  const ZUtils::Vector u = safeNormalize(ZUtils::cross(r, f2));
  m = ZUtils::Matrix(r, u, -f2);

  if (!inRollDeadZone(rollDeg, rollSnapDeg)) m = m * viewAxisRotation(rollDeg * kDegToRad);
  transform.m = m;
  changed = 1;
}

void CameraParams::orbit(float horizontalDeg, float verticalDeg) {
  const ZUtils::Matrix before = transform.m;
  rotateAroundPivot(horizontalDeg, verticalDeg);
  const ZUtils::Matrix& after = transform.m;
  const ZUtils::Vector w = pivot - transform.offset;
  // Keeps the pivot's coordinates in the camera frame.
  transform.offset += after * (transposeTimes(after, w) - transposeTimes(before, w));
}

ZUtils::Transform CameraParams::levelTransform() const {
  const ZUtils::Vector f = -transform.m.c[2];
  const float len = f.length();
  const float along = ZUtils::dot(f, worldUp());
  const float e = len > 0.0f ? std::asin(std::clamp(along / len, -1.0f, 1.0f)) : 0.0f;
  ZUtils::Matrix m = transform.m * rollMatrix();
  const float c = std::cos(e), s = std::sin(e);
  const ZUtils::Vector up = m.c[1], back = m.c[2];
  m.c[1] = up * c - back * s;
  m.c[2] = up * s + back * c;
  return ZUtils::Transform(m, transform.offset);
}

void CameraParams::setClipping(bool enabled, float nearDistance, float farDistance) {
  if (clippingEnabled != uint8_t(enabled)) clippingEnabled = uint8_t(enabled);
  // Written as "not less" so that a NaN bound also falls back to no range.
  if (!(nearDistance < farDistance)) {
    nearDistance = 0.0f;
    farDistance = 1e27f;
  } else {
    farDistance = std::min(farDistance, 1e27f);
  }
  if (clipNear != nearDistance || clipFar != farDistance) {
    clipNear = nearDistance;
    clipFar = farDistance;
  }
}

}  // namespace zvdx
