// The geometry of a gizmo handle drag: the pick ray of a pixel, each
// handle's drag plane, and the translation, rotation and scale a mouse
// position gives, with their snapping rules.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "zvdx/scene/camera_constants.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_gizmos.h"

namespace zvdx {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

using ZUtils::Matrix;
using ZUtils::Vector;

// A zero vector comes back unchanged instead of being divided by its length, so a caller that
// needs a direction has to test for zero itself.
Vector normalized(const Vector& v) {
  const float length = v.length();
  return length > 0.0f ? v * (1.0f / length) : v;
}

// The three vectors are the images of the x, y and z axes: at 90 degrees c is 0 and s is 1, so x
// goes to -z and z goes to x. The other rotation helpers use the same order.
Matrix rotationAboutY(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
}

Matrix rotationAboutZ(float a) {
  const float c = std::cos(a), s = std::sin(a);
  return {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
}

// Rotation by `angle` about the unit vector `axis`.
Matrix axisAngle(const Vector& axis, float angle) {
  // The axis must have unit length, otherwise the result is no pure rotation. For the z axis the
  // terms reduce to those of rotationAboutZ.
  const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
  const float x = axis.x, y = axis.y, z = axis.z;
  return {{t * x * x + c, t * x * y + s * z, t * x * z - s * y},
          {t * x * y - s * z, t * y * y + c, t * y * z + s * x},
          {t * x * z + s * y, t * y * z - s * x, t * z * z + c}};
}

Matrix transposed(const Matrix& m) {
  return {{m[0].x, m[1].x, m[2].x}, {m[0].y, m[1].y, m[2].y}, {m[0].z, m[1].z, m[2].z}};
}

// Round half away from zero, as an integer.
int64_t snapIndex(float v) { return int64_t(std::round(v)); }

// Zero counts as positive, so a scale factor of exactly 0 becomes 0.001 in dragScale and does not
// stay 0.
float signOf(float v) { return v < 0.0f ? -1.0f : 1.0f; }

// Ticks of 15 degrees; the next one counts from 80 % of the way. The small
// allowance keeps an angle given as exactly 80 % from falling short by a
// rounding of the degree conversion.
float snapTicks(float total) {
  // The cast truncates toward zero and the remainder decides the last tick, alike for both signs.
  // 26 degrees leaves 11 / 15 = 0.73 and stays at 15; 27 leaves 12 / 15 = 0.8 and gives 30; -27
  // gives -30. The result is in radians again.
  const double deg = double(total) * 180.0 / double(kPi);
  int64_t n = int64_t(deg / 15.0);
  if (std::fabs(deg - 15.0 * double(n)) / 15.0 >= 0.8 - 1e-5) n += deg > 0.0 ? 1 : -1;
  return float(double(n) * 15.0 * double(kPi) / 180.0);
}

// The counter skips 0 once a drag has snapped, so 1 and -1 both stand for the first turn and add
// nothing; 2 adds one whole turn and -2 takes one away.
float turnBase(int32_t k) { return k > 0 ? float(k - 1) * kTwoPi : k < 0 ? float(k + 1) * kTwoPi : 0.0f; }

}  // namespace

ZUtils::Quaternion rotationBetween(const Vector& a, const Vector& b) {
  // (|a||b| + a.b, a x b) is proportional to the half-angle quaternion, so the inputs need not be
  // unit vectors and no trigonometry is needed. For unit x and y it is (1, 0, 0, 1), normalized to
  // 90 degrees about z.
  const float w = std::sqrt(ZUtils::dot(a, a) * ZUtils::dot(b, b)) + ZUtils::dot(a, b);
  ZUtils::Quaternion q;
  if (w < 1e-4f) {
    // Opposite vectors: half a turn about an axis normal to a.
    q = {0.0f, -a.z, a.y, a.x};
  } else {
    const Vector c = ZUtils::cross(a, b);
    q = {w, c.x, c.y, c.z};
  }
  const float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (length > 0.0f) q = {q.w / length, q.x / length, q.y / length, q.z / length};
  return q;
}

// Intersects the pick ray of pixel (x, y) with the plane through the gizmo position that has
// normal n. hit is written only when the result is true.
bool SceneGizmos::intersectPlane(int32_t x, int32_t y, const Vector& n, Vector& hit) const {
  const int32_t w = outputWidth, h = outputHeight;
  if (w <= 0 || h <= 0) return false;
  // Through pixel corners, as the projections count them.
  const float dx = float(x - w / 2);
  // Pixel rows count downwards while camera.up points upwards, hence the reversed difference.
  const float dy = float(h / 2 - y);
  const bool perspective = camera.orthoWidth == 0.0f;
  Vector origin, direction;
  if (perspective) {
    // The horizontal field of view, in radians, spans the output width: at dx = w / 2 the offset
    // is tan(fov / 2). The same k serves dy, so pixels are square.
    const float k = std::tan(camera.fov / 2.0f) / (float(w) * 0.5f);
    origin = camera.position;
    direction = normalized(camera.right * (dx * k) + camera.up * (dy * k) - camera.back);
  } else {
    // Parallel rays all share one direction; the pixel moves the origin instead, with orthoWidth
    // world units spread over w pixels.
    const float k = camera.orthoWidth / float(w);
    origin = camera.position + camera.right * (dx * k) + camera.up * (dy * k);
    direction = -camera.back;
  }
  const float d = ZUtils::dot(direction, n);
  if (std::fabs(d) <= 1e-6f) return false;
  const float t = (ZUtils::dot(n, position) - ZUtils::dot(n, origin)) / d;
  // A plane point behind the eye is no hit in perspective. Orthographic rays accept a negative t,
  // because their origin is only a point on an endless line.
  if (perspective && !(t > 0.0f)) return false;
  hit = origin + direction * t;
  return true;
}

// Translates the hovered handle into its constraint. With axis true the drag runs along first;
// otherwise it is free in the plane with the given normal. For a handle outside the cases normal
// is left as the caller passed it.
void SceneGizmos::getConstraint(bool& axis, Vector& first, Vector& second, Vector& normal) const {
  const Vector& x = axes[0];
  const Vector& y = axes[1];
  const Vector& z = axes[2];
  const Vector& b = camera.back;
  // The drag plane of an axis is the one of the other two axes that faces the camera most.
  auto facing = [&](const Vector& candidate, const Vector& alternative) {
    // A plane seen edge-on would turn a small mouse motion into a huge one, so the normal more
    // nearly parallel to the view is taken; a tie keeps the candidate.
    return std::fabs(ZUtils::dot(b, alternative)) > std::fabs(ZUtils::dot(b, candidate)) ? alternative : candidate;
  };
  axis = true;
  first = second = Vector();
  switch (hoveredHandle) {
    case 1:
    case 13:
      first = x;
      normal = facing(z, y);
      break;
    case 2:
    case 14:
      first = y;
      normal = facing(z, x);
      break;
    case 3:
    case 15:
      first = z;
      normal = facing(x, y);
      break;
    case 4:
    case 16:
      axis = false;
      first = x;
      second = y;
      normal = z;
      break;
    case 5:
    case 17:
      axis = false;
      first = x;
      second = z;
      normal = y;
      break;
    case 6:
    case 18:
      axis = false;
      first = y;
      second = z;
      normal = x;
      break;
    case 19:
      axis = false;
      // This handle moves in the plane facing the camera and has no axes, so first and second stay
      // zero.
      normal = b;
      break;
    default:
      break;
  }
}

// Moves position toward the plane hit and reports whether it changed. Unsnapped, position follows
// the mouse directly; snapped, freePosition follows it and position jumps only when a step index
// changes.
bool SceneGizmos::dragTranslation(const Vector& first, const Vector& second, const Vector& hit, bool axis) {
  const Vector before = position;
  if (!(snapFlags & kSnapTranslation)) {
    // grabOffset keeps the distance between the handle's origin and the grabbed point, so the
    // gizmo does not jump to the mouse.
    position = axis ? position + first * ZUtils::dot(hit - position, first) + grabOffset : hit + grabOffset;
    return !(position == before);
  }
  const float step = settings.translationStep;
  // Steps are counted from pressPosition, not from the world origin. With a step of 10, a free
  // offset of 14 has index 1 and one of 16 has index 2, which moves the gizmo to 20.
  auto index = [&](const Vector& v, const Vector& a) { return snapIndex(ZUtils::dot(v - pressPosition, a) / step); };
  const Vector oldFree = freePosition;
  freePosition = axis ? freePosition + first * ZUtils::dot(hit - freePosition, first) + grabOffset : hit + grabOffset;
  bool changed = false;
  if (space == CoordinateSpace::kLocal) {
    if (axis) {
      const int64_t k = index(oldFree, first), m = index(freePosition, first);
      if (m != k) {
        // Rebuilt from the press position rather than advanced by a step, so rounding errors do
        // not add up during a long drag.
        position = pressPosition + first * (step * float(m));
        changed = true;
      }
    } else {
      for (const Vector* a : {&first, &second}) {
        const int64_t k = index(oldFree, *a), m = index(freePosition, *a);
        if (m == k) continue;
        // Only the component along this axis is replaced.
        position = position + *a * (ZUtils::dot(pressPosition - position, *a) + step * float(m));
        changed = true;
      }
    }
    return changed;
  }
  // Outside local space each world component snaps by itself; one that the drag does not move
  // keeps its index and is left untouched.
  for (int c = 0; c < 3; ++c) {
    const int64_t k = snapIndex((oldFree[c] - pressPosition[c]) / step);
    const int64_t m = snapIndex((freePosition[c] - pressPosition[c]) / step);
    if (m == k) continue;
    position[c] = pressPosition[c] + float(m) * step;
    changed = true;
  }
  return changed;
}

// Turns the signed mouse angle a, which jumps by a whole turn at 180 degrees, into a continuous
// snapped total. turns, snappedAngle and clockDirection carry the state from one mouse position to
// the next, so the calls must follow the motion in order.
float SceneGizmos::snapRotation(float a, bool& changed) {
  changed = false;
  const float step = settings.rotationStep;
  if (!(snapFlags & kSnapRotation)) return a;
  const int32_t k0 = turns;
  // A sign opposite to the turning direction means a has wrapped. After 170 degrees forward, 190
  // arrives as -170; with turns at 1 a whole turn is added, giving 190 again, which snaps to 180.
  const float adj = k0 < 0 && a > 0.0f ? -kTwoPi : k0 > 0 && a < 0.0f ? kTwoPi : 0.0f;
  float snapped = snapTicks(a + turnBase(k0) + adj);
  // Exact comparison is sound between two results of snapTicks, since the same tick gives the same
  // float.
  if (snapped != snappedAngle) {
    changed = true;
    bool recompute = true;
    if (turns == 0) {
      // The first tick away from rest fixes the direction of counting.
      turns = snapped > snappedAngle ? 1 : -1;
    } else if (std::fabs(snapped - snappedAngle) <= kPi) {
      recompute = false;
    } else if (snappedAngle <= snapped) {
      // Wrapped past a whole turn; the counter never rests at 0.
      turns = turns - 1 == 0 ? k0 - 2 : turns - 1;
    } else {
      // A drop of more than half a turn means a full turn was completed. From 345 degrees, a = 10
      // first snaps to 0; turns goes from 1 to 2 and the recomputation below snaps 370 to 360.
      turns = turns + 1 == 0 ? k0 + 2 : turns + 1;
    }
    if (recompute) {
      // The correction for a wrapped angle depends on the sign of the new counter. Going back
      // through 0 to a = -20 changes turns from 1 to -1, clears clockDirection and yields -15, not
      // a value near 345.
      float adj2 = 0.0f;
      if (!clockDirection) {
        if (turns >= 1) {
          clockDirection = true;
          adj2 = a < 0.0f ? kTwoPi : 0.0f;
        } else if (turns < 0) {
          adj2 = a > 0.0f ? -kTwoPi : 0.0f;
        }
      } else {
        if (turns < 0) {
          clockDirection = false;
          adj2 = a > 0.0f ? -kTwoPi : 0.0f;
        } else if (turns > 0) {
          adj2 = a < 0.0f ? kTwoPi : 0.0f;
        }
      }
      snapped = snapTicks(adj2 + turnBase(turns) + a);
    }
    snappedAngle = snapped;
  }
  // Every 15 degrees of mouse rotation turn the objects by one step.
  return snappedAngle / 15.0f * step;
}

// Gives the whole rotation since the press, not the one since the last mouse position, and a
// default matrix when no angle can be formed. It also updates axes, the ring angles and the
// snapping state.
Matrix SceneGizmos::dragRotation(int32_t x, int32_t y) {
  const int32_t h = hoveredHandle;
  const Matrix& p = pressAxes;
  Vector ax, rf;
  switch (h) {
    case 8:
      ax = p[0];
      rf = -p[2];
      break;
    case 9:
      ax = p[1];
      rf = p[0];
      break;
    case 10:
      ax = p[2];
      rf = p[0];
      break;
    case 11:
    case 12:
      ax = camera.back;
      rf = camera.right;
      break;
    default:
      return {};
  }
  Vector q;
  if (!intersectPlane(pressX, pressY, ax, q)) return {};
  // The call at the press pixel records where on the ring the drag began, as an angle from rf. It
  // has to come before the moves, which build on pressAngle and startAngle.
  if (x == pressX && y == pressY && h != kTrackball) {
    const Vector qn = normalized(q - position);
    pressAngle = std::acos(std::clamp(ZUtils::dot(rf, qn), -1.0f, 1.0f));
    // acos covers only half a turn; the side of rf on which the point lies supplies the rest, so
    // 90 degrees on the negative side becomes 270.
    if (ZUtils::dot(ZUtils::cross(ax, rf), qn) < 0.0f) pressAngle = kTwoPi - pressAngle;
    startAngle = pressAngle;
  }
  Vector k;
  if (!intersectPlane(x, y, ax, k)) return {};
  const Vector a = q - position, b = k - position;
  // A point exactly at the gizmo centre has no direction to measure an angle from.
  if (!(a.length() > 0.0f) || !(b.length() > 0.0f)) return {};
  const Vector an = normalized(a), bn = normalized(b);
  const Matrix basis(camera.right, camera.up, camera.back);
  Matrix rotation;
  float raw = 0.0f;
  if (h != kTrackball) {
    raw = std::acos(std::clamp(ZUtils::dot(an, bn), -1.0f, 1.0f));
    // raw is now signed and lies between -180 and 180 degrees, so it flips its sign at half a
    // turn. snapRotation undoes that flip; the unsnapped branch ignores angles of 90 degrees or
    // more when it sets the direction.
    if (ZUtils::dot(ZUtils::cross(ax, an), bn) < 0.0f) raw = -raw;
    float applied = raw;
    if (snapFlags & kSnapRotation) {
      bool changed;
      applied = snapRotation(raw, changed);
    } else if (std::fabs(raw) < kPi / 2.0f) {
      // The arc's colour follows the direction of the motion.
      const bool nearZero = std::fabs(previousAngle) < 1e-6f;
      if (raw < 0.0f && (previousAngle >= 0.0f || nearZero)) clockDirection = false;
      if (raw > 0.0f && (previousAngle <= 0.0f || nearZero)) clockDirection = true;
      previousAngle = raw;
    }
    if (h == 8)
      rotation = Matrix::makeRotationX(applied);
    else if (h == 9)
      rotation = rotationAboutY(applied);
    else if (h == 10)
      rotation = rotationAboutZ(applied);
    else
      rotation = basis * rotationAboutZ(applied) * transposed(basis);
  } else {
    // The trackball's radius in world units, the handle length at the gizmo's current scale.
    const float r = kHandleLength * scaleMatrix[0].x;
    const float ta = std::clamp(a.length() / r, 0.0f, 1.0f), tb = std::clamp(b.length() / r, 0.0f, 1.0f);
    // Lifts the plane point onto a dome in camera space: the centre has depth 1 and the rim, where
    // ta is 1, depth 0. Points outside the rim were clamped onto it.
    const Vector pa = normalized({ZUtils::dot(an, camera.right) * ta, ZUtils::dot(an, camera.up) * ta, 1.0f - ta * ta});
    const Vector pb = normalized({ZUtils::dot(bn, camera.right) * tb, ZUtils::dot(bn, camera.up) * tb, 1.0f - tb * tb});
    const float c = ZUtils::dot(pa, pb);
    // Nearly equal directions, less than about 2.6 degrees apart, give a cross product too short
    // for a reliable axis; axes then stays as it was.
    if (c > 0.999f) return {};
    const float angle = std::fabs(c) < 1e-6f ? kPi / 2.0f : std::acos(std::clamp(c, -1.0f, 1.0f));
    const Vector axisCamera = normalized(ZUtils::cross(pa, pb));
    rotation = basis * axisAngle(axisCamera, angle) * transposed(basis);
  }
  if (space == CoordinateSpace::kLocal) {
    if (h == kRotateView || h == kTrackball) {
      // View and trackball rotations are given in world space and multiply from the left; a ring
      // turns about its own local axis and multiplies from the right.
      axes = rotation * pressAxes;
    } else {
      axes = pressAxes * rotation;
      // The ring turns along with the objects, so the press direction moves back by raw in the
      // ring's own frame. ringAngle below then comes out as pressAngle again, apart from wrapping.
      startAngle = pressAngle - raw;
      ZUtils::wrapAngleTwoPi(startAngle);
    }
  } else {
    axes = Matrix();
  }
  if (h != kTrackball) {
    ringAngle = raw + startAngle;
    ZUtils::wrapAngleTwoPi(ringAngle);
    updateGpuData();
  }
  return rotation;
}

// Measures the mouse travel since the press, in view pixels, along the screen direction of d. It
// is negative against d and 0 when either end cannot be projected or d points straight at the
// viewer.
float SceneGizmos::screenDragAlong(const Vector& d, int32_t x, int32_t y) const {
  if (!scene || size_t(scene->currentCamera) >= scene->cameras.size() || outputWidth <= 0 || outputHeight <= 0)
    return 0.0f;
  // A copy whose view cache is brought up to date for the projections.
  CameraParams view = *scene->currentCameraParams();
  uint8_t record[kCameraRecordSize];
  computeCameraConstants(view, record);
  float x0, y0, x1, y1;
  bool inside;
  const bool ortho = view.isOrthographic();
  const bool ok0 = ortho ? projectOrthographic(view, position, x0, y0, inside)
                         : projectPerspective(view, position, x0, y0, inside);
  const bool ok1 = ortho ? projectOrthographic(view, position + d, x1, y1, inside)
                         : projectPerspective(view, position + d, x1, y1, inside);
  if (!ok0 || !ok1) return 0.0f;
  const float ex = x1 - x0, ey = y1 - y0;
  const float length = std::sqrt(ex * ex + ey * ey);
  if (!(length > 0.0f)) return 0.0f;
  // Mouse positions are in output pixels and the projections in view pixels: 100 pixels of a 1920
  // wide output are 50 in a view 960 wide.
  const float travelX = float(x - pressX) / float(outputWidth) * float(viewWidth);
  const float travelY = float(y - pressY) / float(outputHeight) * float(viewHeight);
  return travelX * (ex / length) + travelY * (ey / length);
}

// Gives a diagonal scale relative to the press. changed reports a new snapped value only, so it
// stays false without scale snapping.
Matrix SceneGizmos::dragScale(int32_t x, int32_t y, bool& changed) {
  changed = false;
  const int32_t h = hoveredHandle;
  if (h < 13 || h > 19) return {};
  bool axis;
  Vector first, second, normal, hit;
  getConstraint(axis, first, second, normal);
  if (!intersectPlane(x, y, normal, hit)) return {};
  // The call at the press pixel stores the grabbed point relative to the centre; the later factors
  // are measured against it, so it must come first.
  if (x == pressX && y == pressY) {
    grabOffset = axis ? first * ZUtils::dot(hit - position, first) : hit - position;
    return {};
  }
  const float base = kHandleLength * scaleMatrix[0].x;
  float factor = 1.0f;
  float ticks = 0.0f;
  if (h <= 15) {
    const Vector d = first * ZUtils::dot(hit - position, first) - grabOffset;
    // Motion away from the centre enlarges and motion toward it shrinks: half a handle length
    // outwards gives 1.5, and going inwards by more than one length turns the factor negative.
    const float sign = ZUtils::dot(grabOffset, d) >= 0.0f ? 1.0f : -1.0f;
    factor = sign * d.length() / base + 1.0f;
    ticks = std::round(screenDragAlong(first, x, y) / kScaleTickPixels);
  } else if (h <= 18) {
    const Vector v = hit - position;
    const float sign = ZUtils::dot(grabOffset, v) >= 0.0f ? 1.0f : -1.0f;
    // Compares distances from the centre, so the factor is 1 while the mouse is as far out as it
    // was at the press.
    factor = (sign * v.length() - grabOffset.length()) / base + 1.0f;
    ticks = std::round(screenDragAlong(normalized(first + second), x, y) / kScaleTickPixels);
  } else {
    const float dx = float(x - pressX);
    factor = dx / kHandleLength + 1.0f;
    // Never a zero scale, which could not be undone.
    if (std::fabs(factor) < 0.001f) factor = 0.001f * signOf(factor);
    ticks = std::round(dx / kScaleTickPixels);
  }
  bool on[3] = {false, false, false};
  switch (h) {
    case 13: on[0] = true; break;
    case 14: on[1] = true; break;
    case 15: on[2] = true; break;
    case 16: on[0] = on[1] = true; break;
    case 17: on[0] = on[2] = true; break;
    case 18: on[1] = on[2] = true; break;
    default: on[0] = on[1] = on[2] = true; break;
  }
  // These are the unsnapped factors, kept even when the returned matrix uses the snapped value.
  for (int i = 0; i < 3; ++i) scaleFactors[i] = on[i] ? factor : 1.0f;
  float applied[3] = {scaleFactors.x, scaleFactors.y, scaleFactors.z};
  if (snapFlags & kSnapScale) {
    const float step = settings.scaleStep;
    // Rounds to a multiple of the step, not to 1 plus steps: with a step of 0.25, two ticks give
    // 1.5, which is q = 6.
    const float q = std::round((ticks * step + 1.0f) / step);
    // A zero scale is replaced by one step on the side where the last snapped value lay.
    const float value = q != 0.0f ? q * step : (snappedScale <= 0.0f ? -step : step);
    changed = value != snappedScale;
    snappedScale = value;
    // The snapped value is the combined scale of the active axes. A value of 4 on a plane handle
    // becomes 2 per axis, and 8 on the uniform handle also becomes 2.
    float snapped = value;
    if (h >= 16 && h <= 18)
      snapped = value < 0.0f ? -std::sqrt(-value) : std::sqrt(value);  // a negative value keeps its sign
    else if (h == 19)
      snapped = std::cbrt(value);
    for (int i = 0; i < 3; ++i) applied[i] = on[i] ? snapped : 1.0f;
  }
  return {{applied[0], 0, 0}, {0, applied[1], 0}, {0, 0, applied[2]}};
}

}  // namespace zvdx
