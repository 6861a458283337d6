/*
 * Packs a camera view into the byte record for the kernels and projects world points to pixels
 * with the same lens model. computeCameraConstants refreshes the view's cached eye and axes if
 * needed, writes them with their inverse, and then has writeLensBlock fill the lens part, which it
 * adjusts by camera type. Both projections work from that cached eye and frame but do not refresh
 * them, so after a camera change computeCameraConstants has to run first. The perspective one
 * builds its own lens block, without the adjustments by type.
 */
#include "zvdx/scene/camera_constants.h"

#include <cmath>
#include <cstring>

#include "zvdx/scene/camera_params.h"

namespace zvdx {
namespace {

constexpr float kPiF = 3.1415927f;
// Compared with the low four bits of the lens block's type word.
constexpr uint32_t kOrthographic = 5;

// A zero vector is returned as it is, which avoids a division by zero.
ZUtils::Vector normalized(const ZUtils::Vector& v) {
  const float length = v.length();
  return length > 0.0f ? ZUtils::Vector(v.x / length, v.y / length, v.z / length) : v;
}

// The assert stops a double from being written over two fields, which is why callers cast to float
// first. The memcpy allows any offset without alignment or aliasing trouble.
template <class T>
void put(uint8_t* out, size_t offset, T value) {
  static_assert(sizeof(T) == 4);
  std::memcpy(out + offset, &value, 4);
}

// The caller names the type, which must be the one the field was written with.
template <class T>
T get(const uint8_t* in, size_t offset) {
  T value;
  std::memcpy(&value, in + offset, 4);
  return value;
}

// Rows of the inverse of the matrix whose columns are the cached right, up
// and view direction, by cofactors in double precision; row i . d is d's
// i-th coordinate in that frame. Zero for a singular frame.
struct Inverse {
  double r[3][3] = {};
};

Inverse inverseOfFrame(const CameraParams& view) {
  // Uses the cached axes, not the transform, so it matches the rows written to the record.
  const ZUtils::Vector* axes[3] = {&view.lookRight, &view.lookUp, &view.lookForward};
  double m[3][3];  // m[row][column]
  for (int c = 0; c < 3; ++c) {
    m[0][c] = axes[c]->x;
    m[1][c] = axes[c]->y;
    m[2][c] = axes[c]->z;
  }
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Inverse inv;
  // The all-zero result maps every point to depth 0, which both projections reject.
  if (det == 0.0) return inv;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // inverse[r][c] = cofactor(c, r) / det
      const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
      // The cyclic indices already carry the sign of the cofactor, so no alternating minus is
      // needed: r = 0, c = 1 gives m[2][1] * m[0][2] - m[2][2] * m[0][1].
      inv.r[r][c] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
    }
  return inv;
}

double rowDot(const double* row, double x, double y, double z) { return row[0] * x + row[1] * y + row[2] * z; }

// The lens block's distance for the film: the one that makes
// filmWidth / (zoomFactor x distance) = 2 tan(hfov / 2), so rays and
// projections keep the view's field of view.
float apertureDistanceOf(const CameraParams& view) {
  const float zoom = view.zoomFactor != 0.0f ? view.zoomFactor : 1.0f;
  // The full film width at distance 1. A 90 degree view gives 2, so a film width of 36 at zoom 1
  // needs a distance of 18.
  const float spread = 2.0f * std::tan(view.fov * kPiF / 180.0f / 2.0f);
  // A field of view of 0 has no such distance, so the view's own image distance is used.
  return spread > 0.0f ? view.filmWidth / (zoom * spread) : view.imageDistance;
}

}  // namespace

void writeLensBlock(const CameraParams& view, uint8_t out[camera_record::kLensBlockSize]) {
  using namespace camera_record;
  std::memset(out, 0, kLensBlockSize);
  put(out, kTypeAndFlags, view.flags);
  put(out, kFilmWidth, view.filmWidth);
  put(out, kApertureDist, apertureDistanceOf(view));
  put(out, kFocalLength, view.focalLength);
  put(out, kZoomFactor, view.zoomFactor);
  put(out, kVertTilt, view.lensShift);
  put(out, kHorTilt, view.horizontalShift);
  put(out, kHorShift, view.horizontalOffset);
  put(out, kVertShift, view.verticalOffset);
  put(out, kApertureSize, view.aperture);
  put(out, kFocusDist, view.focusDistance);
  put(out, kCenterBias, view.centerBias);
  // Stored as the view holds it; computeCameraConstants replaces it with a value derived from the
  // center bias, and likewise the rotation in radians from the one in degrees.
  put(out, kBiasPower, view.reservedFloat);
  put(out, kNumSides, view.bladeCount);
  put(out, kSidesRotationDeg, view.bladeRotationDeg);
  put(out, kSidesRotationRad, view.bladeRotationRad);
  put(out, kAniso, view.anisotropy);
  put(out, kOrthoWidth, view.orthoWidth);
  put(out, kEyeDistance, view.reservedRecord[0]);
  put(out, kEyeDistance + 4, view.reservedRecord[1]);
}

void computeCameraConstants(CameraParams& view, uint8_t out[kCameraRecordSize]) {
  using namespace camera_record;
  if (view.changed) {
    view.changed = 0;
    view.eye = view.transform.offset;
    // A view without a width yet gets 0 here and not infinity.
    const float inverseWidth = view.renderWidth != 0 ? 1.0f / float(view.renderWidth) : 0.0f;
    view.invRenderWidth[0] = inverseWidth;
    view.invRenderWidth[1] = -inverseWidth;
    view.lookRight = normalized(view.transform.m[0]);
    view.lookUp = normalized(view.transform.m[1]);
    const ZUtils::Vector back = normalized(view.transform.m[2]);
    // The third axis of the transform points backwards, so the view direction is its negative.
    view.lookForward = ZUtils::Vector(-back.x, -back.y, -back.z);
  }
  std::memset(out, 0, kCameraRecordSize);
  const ZUtils::Vector* rows[4] = {&view.lookRight, &view.lookUp, &view.lookForward, &view.eye};
  for (int r = 0; r < 4; ++r) {
    put(out, 16 * r, rows[r]->x);
    put(out, 16 * r + 4, rows[r]->y);
    put(out, 16 * r + 8, rows[r]->z);
    put(out, 16 * r + 12, 1.0f);
  }
  const Inverse inv = inverseOfFrame(view);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) put(out, 64 + 16 * r + 4 * c, float(inv.r[r][c]));
    put(out, 64 + 16 * r + 12, 1.0f);
    // The translation that goes with the inverse rows: it moves the eye to the origin. With unit
    // axes an eye at (1,2,3) gives (-1,-2,-3).
    put(out, 112 + 4 * r, float(-rowDot(inv.r[r], view.eye.x, view.eye.y, view.eye.z)));
  }
  // Ends the first 128 bytes: 64 for axes and eye, 48 for the inverse rows, 16 for the
  // translation. kPrecalc follows directly.
  put(out, 124, 1.0f);

  uint8_t* lens = out + kLensBlockOffset;
  writeLensBlock(view, lens);
  const float filmWidth = get<float>(lens, kFilmWidth), zoom = get<float>(lens, kZoomFactor);
  // By the choice of aperture distance this equals 2 tan(hfov / 2): 36 / (1 x 18) = 2 at 90
  // degrees.
  put(out, kPrecalc, filmWidth / (zoom * get<float>(lens, kApertureDist)));
  put(out, kWidth, view.renderWidth);
  put(out, kHeight, view.renderHeight);
  put(out, kUpAxis, view.upAxis != 0 ? 1 : 0);
  put(out, kUpscaleFactor, view.outputToRenderRatio);
  // With clipping off the range is 0 to 1e27, the same that CameraParams::setClipping falls back
  // to.
  put(out, kClipNear, view.clippingEnabled ? view.clipNear : 0.0f);
  put(out, kClipFar, view.clippingEnabled ? view.clipFar : 1e27f);

  const float bias = get<float>(lens, kCenterBias);
  // Both branches meet at 1 for a bias of 0; a bias of 1 gives 0.5 and a bias of -1 gives 2.
  put(lens, kBiasPower, bias > 0.0f ? 1.0f / (bias + 1.0f) : 1.0f - bias);
  put(lens, kSidesRotationRad, get<float>(lens, kSidesRotationDeg) * kPiF / 180.0f);

  const uint32_t type = get<uint32_t>(lens, kTypeAndFlags) & 0xFu;
  // From here on fields that writeLensBlock has filled are overwritten, so these steps must follow
  // it.
  if (type == 3 || type == 4) {
    put(lens, kHorShift, view.projectionParams[0]);
    put(lens, kVertShift, view.projectionParams[1]);
  }
  // Type 4 gets this as well as the shifts above, while type 6 keeps the same half distance in a
  // field of its own.
  if (type == 2 || type == 4) put(lens, kVertTilt, 0.5f * view.stereoEyeDistance);
  if (type == 6) put(lens, kEyeDistance, 0.5f * view.stereoEyeDistance);

  const float hfov = view.fov * kPiF / 180.0f;
  const float width = float(view.renderWidth);
  put(out, kHfov, hfov);
  if (type != kOrthographic) {
    put(out, kInitialPixelWidth, 0.0f);
    // A perspective pixel starts with no width and widens with distance: 90 degrees over 1000
    // pixels gives about 0.002 radians. An orthographic pixel keeps its width: 10 units over 1000
    // pixels gives 0.01.
    put(out, kPixelSpreadAngle, std::atan(2.0f * std::tan(hfov / 2.0f) / width));
  } else {
    put(out, kPixelSpreadAngle, 0.0f);
    put(out, kInitialPixelWidth, get<float>(lens, kOrthoWidth) / width);
  }

  if (view.modeWord == 1) {
    put(lens, kTypeAndFlags, get<uint32_t>(lens, kTypeAndFlags) | kModeWordFlag);
    const float pixel = 2.0f * std::tan(hfov / 2.0f) / width;
    // Replaces the shifts written for types 3 and 4, so this block has to stay last. The value is
    // the size of one pixel at distance 1.
    put(lens, kHorShift, pixel);
    put(lens, kVertShift, -pixel);
  }
}

bool projectOrthographic(const CameraParams& view, const ZUtils::Vector& point, float& pixelX, float& pixelY,
                         bool& inside) {
  pixelX = pixelY = 0.0f;
  inside = false;
  const Inverse inv = inverseOfFrame(view);
  // Subtracted in double, so that a camera far from the origin does not lose the small
  // differences.
  const double dx = double(point.x) - view.eye.x, dy = double(point.y) - view.eye.y,
               dz = double(point.z) - view.eye.z;
  const double orthoWidth = view.orthoWidth;
  const double x = rowDot(inv.r[0], dx, dy, dz) / orthoWidth, y = rowDot(inv.r[1], dx, dy, dz) / orthoWidth,
               z = rowDot(inv.r[2], dx, dy, dz);
  const double w = view.renderWidth, h = view.renderHeight;
  // The vertical limit follows the image shape: 1920 x 1080 gives 0.28125 on either side.
  const bool visible = x >= -0.5 && x <= 0.5 && y >= -0.5 * h / w && y <= 0.5 * h / w && z >= 1e-6;
  pixelX = float((x + 0.5) * w);
  pixelY = float(0.5 * h - w * y);
  // Slightly stricter than visible: x = 0.5 lands on pixel 1920 of a 1920 wide view, which is
  // visible but not inside.
  inside = pixelX >= 0.0f && pixelX <= float(w - 1) && pixelY >= 0.0f && pixelY <= float(h - 1);
  return visible;
}

bool projectPerspective(const CameraParams& view, const ZUtils::Vector& point, float& pixelX, float& pixelY,
                        bool& inside) {
  pixelX = pixelY = 0.0f;
  inside = false;
  const double dx = double(point.x) - view.eye.x, dy = double(point.y) - view.eye.y,
               dz = double(point.z) - view.eye.z;
  const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // A point at the eye has no direction; the negated test also rejects NaN.
  if (!(length > 0.0)) return false;
  const ZUtils::Vector& dir = view.lookForward;
  if ((dx * dir.x + dy * dir.y + dz * dir.z) / length <= 0.001) return false;
  const Inverse inv = inverseOfFrame(view);
  double x = rowDot(inv.r[0], dx, dy, dz), y = rowDot(inv.r[1], dx, dy, dz);
  const double z = rowDot(inv.r[2], dx, dy, dz);
  if (z < 1e-6) return false;
  // Holds the negated depth, to which the tilts below add their share. It divides both
  // coordinates, so a tilt about one axis also changes the scale along the other.
  double m = -z;

  uint8_t lens[camera_record::kLensBlockSize];
  writeLensBlock(view, lens);
  double v;
  if (get<uint32_t>(lens, camera_record::kTypeAndFlags) & camera_record::kAutoVerticalTilt) {
    const ZUtils::Vector& up = view.lookUp;
    const bool yUp = view.upAxis == 0;
    // The horizontal part of the unit up vector is the sine of the camera's pitch, and the next
    // line makes its tangent: at 30 degrees 0.5 becomes 0.577. The sign then tells looking up from
    // looking down.
    const double s = yUp ? std::hypot(double(up.x), double(up.z)) : std::hypot(double(up.x), double(up.y));
    const double t = s / std::sqrt(1.0 - s * s);
    v = (yUp ? dir.y : dir.z) > 0.0f ? t : -t;
  } else {
    v = get<float>(lens, camera_record::kVertTilt);
  }
  if (std::fabs(v) > 0.0009) {
    // Uses y before the next line stretches it, so the order matters. The stretch is 1 / cos of
    // the tilt, 1.155 for 30 degrees.
    m += y * v;
    y *= std::sqrt(v * v + 1.0);
  }
  const double hTilt = get<float>(lens, camera_record::kHorTilt);
  if (std::fabs(hTilt) > 0.0009) {
    m += x * hTilt;
    x *= std::sqrt(hTilt * hTilt + 1.0);
  }
  const double k = double(get<float>(lens, camera_record::kFilmWidth)) /
                   (double(get<float>(lens, camera_record::kZoomFactor)) *
                    double(get<float>(lens, camera_record::kApertureDist)));
  // Without tilt this is the width of the view at the point's depth: k = 2 and depth 10 give 20,
  // so x = 5 lands at 0.25, pixel 1440 of 1920.
  const double q = k * -m;
  // Shifts are fractions of the image width, so they are added after the division.
  const double sx = x / q + get<float>(lens, camera_record::kHorShift);
  const double sy = y / q + get<float>(lens, camera_record::kVertShift);
  const double w = view.renderWidth, h = view.renderHeight;
  pixelX = float((sx + 0.5) * w);
  // Scaled by the width like x, since both coordinates are in units of it; the minus turns y
  // downwards.
  pixelY = float(0.5 * h - w * sy);
  inside = pixelX >= 0.0f && pixelX <= float(w - 1) && pixelY >= 0.0f && pixelY <= float(h - 1);
  return true;
}

}  // namespace zvdx
