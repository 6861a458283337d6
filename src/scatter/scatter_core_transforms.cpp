// An instance's transform from its placement data: stepped random ranges,
// maps, the frame of its surface point, the look-at turn and its model's
// transform. Rotations are composed in double, so that every linear part
// stays a rotation times the scale.
#include <algorithm>
#include <cmath>

#include "scatter/scatter_core.h"

namespace Ostrel::Scatter {

namespace {

struct V3 {
  double x = 0, y = 0, z = 0;
  V3() = default;
  V3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
  explicit V3(const Float4& f) : x(f[0]), y(f[1]), z(f[2]) {}
  template <class T>
  explicit V3(const Vec3<T>& v) : x(v.x), y(v.y), z(v.z) {}
  V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  V3 operator*(double s) const { return {x * s, y * s, z * s}; }
};

double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(const V3& a, const V3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(const V3& v) { return std::sqrt(dot(v, v)); }
V3 normalize(const V3& v) {
  const double l = length(v);
  return l > 0 ? v * (1 / l) : v;
}
bool nearZero(const V3& v) { return std::abs(v.x) <= 1e-6 && std::abs(v.y) <= 1e-6 && std::abs(v.z) <= 1e-6; }

struct M3 {
  // The identity default matters: inverse() returns it for a singular matrix, rotationBetween adds
  // its terms onto it, and applyLookAt keeps it as the first turn when none is due.
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  static M3 diagonal(double a, double b, double c) {
    M3 r;
    r.m[0][0] = a;
    r.m[1][1] = b;
    r.m[2][2] = c;
    return r;
  }
  static M3 rows(const V3& a, const V3& b, const V3& c) {
    M3 r;
    const V3* v[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
      r.m[i][0] = v[i]->x;
      r.m[i][1] = v[i]->y;
      r.m[i][2] = v[i]->z;
    }
    return r;
  }
  static M3 columns(const V3& a, const V3& b, const V3& c) {
    M3 r = rows(a, b, c);
    for (int i = 0; i < 3; ++i)
      for (int j = i + 1; j < 3; ++j) std::swap(r.m[i][j], r.m[j][i]);
    return r;
  }
  M3 operator*(const M3& b) const {
    M3 r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
    return r;
  }
  V3 operator*(const V3& v) const {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
  }
  // Adjugate over determinant; the identity without an inverse.
  M3 inverse() const {
    M3 r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // The cyclic indices give each cofactor its sign, and swapping i and j transposes: entry
        // (0, 1) is m[2][1] * m[0][2] - m[2][2] * m[0][1].
        const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
        r.m[i][j] = m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1];
      }
    const double det = m[0][0] * r.m[0][0] + m[0][1] * r.m[1][0] + m[0][2] * r.m[2][0];
    if (det == 0 || !std::isfinite(det)) return {};
    for (auto& row : r.m)
      for (double& v : row) v /= det;
    return r;
  }
};

// The rotation about cross(from, to) that takes the unit vector `from` to
// the unit vector `to`, with e = from·to above -1.
M3 rotationBetween(const V3& from, const V3& to, double e) {
  // The length of k is the sine of the angle and e its cosine, so I + K + K² / (1 + e) is the
  // rotation without computing an angle. The divisor vanishes as e nears -1, so callers branch off
  // below -0.9999.
  const V3 k = cross(from, to);
  const M3 K = M3::rows({0, -k.z, k.y}, {k.z, 0, -k.x}, {-k.y, k.x, 0});
  const M3 K2 = K * K;
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] += K.m[i][j] + K2.m[i][j] / (1 + e);
  return r;
}

// A value from `from` over `range`, on whole steps along the stepped axes.
Float4 sampleSteppedRange(const TransformTypeCachedConfig& cfg, const Float4& r) {
  Float4 v;
  for (int k = 0; k < 4; ++k) v.v[k] = cfg.from[k] + cfg.range[k] * r[k];
  if (cfg.stepSize > 0)
    for (int k = 0; k < 3; ++k) {
      if (!cfg.stepAxes[size_t(k)]) continue;
      // Truncation counts the whole steps that fit. With range 10 and step 3, n is 3 and the
      // values are from + 0, 3, 6 or 9, so the range's end is not reached; r = 0.5 gives floor(4 *
      // 0.5) = 2, hence from + 6. A negative range steps downward, and one shorter than a step
      // stays at its start.
      const float n = std::trunc(cfg.range[k] / cfg.stepSize);
      if (n == 0) {
        v.v[k] = cfg.from[k];
        continue;
      }
      const double steps = std::abs(double(n));
      const double i = std::min(std::floor((steps + 1) * double(r[k])), steps);
      v.v[k] = float(cfg.from[k] + i * (n < 0 ? -cfg.stepSize : cfg.stepSize));
    }
  return v;
}

Float4 evaluateTransformComponent(const TransformTypeCachedConfig& cfg, const Float4& random,
                                  const InstanceData::MapValue& map, const Float4& neutral, bool uniform) {
  Float4 c = sampleSteppedRange(cfg, random);
  if (map.hasValue) {
    const Float4& m = map.value;
    Float4 e;
    switch (cfg.mapMode) {
      case 0: {
        // The map stands for the random numbers; the bound is the largest
        // float below 1.
        Float4 r;
        for (int k = 0; k < 4; ++k) r.v[k] = std::clamp(m[k], 0.0f, 0.99999994f);
        e = sampleSteppedRange(cfg, r);
        break;
      }
      case 1:
        // Scales the distance from the neutral value, so a map value of 0 yields neutral: a scale
        // of 3 with map value 0.5 becomes 0.5 * (3 - 1) + 1 = 2.
        for (int k = 0; k < 4; ++k) e.v[k] = std::clamp(m[k], 0.0f, 1.0f) * (c[k] - neutral[k]) + neutral[k];
        break;
      case 2:
        for (int k = 0; k < 4; ++k) e.v[k] = m[k] * c[k];
        break;
      default:
        Ostrel::Detail::throwStopException("ScatterCore/ScatterCore", 301);
    }
    for (int k = 0; k < 3; ++k)
      if (cfg.mapAxes[size_t(k)]) c.v[k] = e[k];
  }
  // Comes after the map, so y and z take the mapped x and their own map values have no effect.
  if (uniform) c = Float4(c[0], c[0], c[0], c[0]);
  return c;
}

// Blends `from` toward `to` by the falloff curve at the distance.
V3 applyFalloff(const LookAtCachedConfig& cfg, double distance, const V3& from, const V3& to) {
  if (cfg.directionType != 0 || !(cfg.falloffDistance > 0)) return to;
  // The curve's value is the weight of `to`: 1 gives the full turn, 0 keeps `from`.
  const double f = std::clamp(double(cfg.falloffCurve(float(distance / cfg.falloffDistance))), 0.0, 1.0);
  // Opposite vectors halfway would blend to nothing.
  if (dot(to, from) <= -0.999999 && std::abs(0.5 - f) <= 1e-6) return to;
  return normalize(from * (1 - f) + to * f);
}

// Turns the model part M about the up axis L, then tilts it, so that its
// orientation axis faces the focus.
void applyLookAt(const V3& L, const V3& P, const LookAtCachedConfig& cfg, const M3& B, M3& M) {
  const V3 focus(cfg.focus);
  const V3 h = cfg.directionType == 1 ? focus : focus - P;
  if (nearZero(h)) return;
  const double d = length(h);
  const V3 o = h * (1 / d);
  // The columns of B are the two side axes and L, so its inverse brings world directions into the
  // frame M works in, where up is z.
  const M3 Binv = B.inverse();
  const double cu = dot(o, L);

  V3 u = normalize(M * V3(cfg.horizontalAxis));
  const double z = u.z;
  M3 R1;
  // A direction along up, or a model axis that is already vertical, has no usable heading, so no
  // turn about z is derived from it.
  if (cu >= 0.9999 || std::abs(z) > 0.999999) {
    if ((z < -0.999999 && cu > 0) || dot(normalize(Binv * o), u) < -0.9999) R1 = M3::diagonal(-1, -1, -1);
  } else {
    // Both vectors are flattened into the plane across the up axis, so the rotation between them
    // is about z and does not tilt the model.
    if (z != 0) u = normalize(u - V3(0, 0, z));
    const V3 D = applyFalloff(cfg, d, u, normalize(Binv * (o - L * cu)));
    const double e = dot(D, u);
    // Beyond the half turn's threshold, a half turn about z.
    if (e < 0.999999) R1 = e >= -0.9999 ? rotationBetween(u, D, e) : M3::diagonal(-1, -1, 1);
  }
  M = R1 * M;
  if (cfg.horizontal) return;

  // Read from M after the heading turn, and normalized because M still carries the scale. The goal
  // is now the full direction h, height included, which produces the tilt.
  const V3 v = normalize(M * V3(cfg.orientation));
  const V3 D = applyFalloff(cfg, d, v, normalize(Binv * h));
  const double e = dot(v, D);
  M = (e >= -0.9999 ? rotationBetween(v, D, e) : M3::diagonal(-1, -1, -1)) * M;
}

AffineTm toAffine(const M3& linear, const V3& translation) {
  AffineTm a;
  const double t[3] = {translation.x, translation.y, translation.z};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) a.m[i][j] = float(linear.m[i][j]);
    a.m[i][3] = float(t[i]);
  }
  return a;
}

}  // namespace

AffineTm ScatterCore::computeTransform(const InstanceData& instance,
                                       const TransformsCachedConfig& cfg) const {
  const Float4 s = evaluateTransformComponent(cfg.scale, instance.scaleRandom, instance.scaleMap,
                                              Float4(1, 1, 1, 1), cfg.uniformScale);
  const Float4& k = instance.scaleMultiplier;
  M3 M = M3::diagonal(double(s[0]) * k[0], double(s[1]) * k[1], double(s[2]) * k[2]);

  const Float4 a = evaluateTransformComponent(cfg.rotation, instance.rotationRandom, instance.rotationMap,
                                              Float4(), false);
  const auto [sine, cosine] = sincos(a);
  const double cx = cosine[0], nx = sine[0], cy = cosine[1], ny = sine[1], cz = cosine[2], nz = sine[2];
  // Each turn multiplies on the left, so the model is scaled first, then turned about x, y and z
  // in that order. Positive angles turn against the right-hand rule: a quarter turn about x takes
  // +y to -z.
  M = M3::rows({1, 0, 0}, {0, cx, nx}, {0, -nx, cx}) * M;
  M = M3::rows({cy, 0, -ny}, {0, 1, 0}, {ny, 0, cy}) * M;
  M = M3::rows({cz, nz, 0}, {-nz, cz, 0}, {0, 0, 1}) * M;

  const V3 t(evaluateTransformComponent(cfg.translation, instance.translationRandom, instance.translationMap,
                                        Float4(), false));

  // 0 aligns with the surface normal, 1 with world +z.
  const double w = cfg.normalAlignment;
  // The sign of w picks the world direction, so -1 gives -z. In between, the two are mixed: w =
  // 0.5 with normal +x gives (0.5, 0, 0.5), halfway between them.
  V3 up = V3(instance.normal) * (1 - std::abs(w)) + V3(0, 0, w);
  // The mix can cancel out, as with w = 0.5 and a normal of -z; up then falls back to +z.
  if (dot(up, up) <= 1e-4) up = V3(0, 0, 0.001);
  const V3 L = normalize(up);

  // X ends up as the tangent made perpendicular to L, which ties the instance's heading to the
  // surface. A tangent parallel to L gives no side vector, so the normal stands in for it.
  V3 side = cross(L, V3(instance.tangent));
  if (nearZero(side)) side = cross(L, V3(instance.normal));
  const V3 Y = normalize(side);
  const V3 X = normalize(cross(Y, L));
  const M3 B = M3::columns(X, Y, L);
  const V3 offset = B * t;

  const LookAtCachedConfig& look = cfg.lookAt;
  if (look.active) {
    // The look-at starts from the shifted place, so the translation affects both the aim and the
    // distance test. Beyond a positive falloff distance the instance keeps its orientation, except
    // with direction type 1, where the focus is a direction and has no distance.
    const V3 P = V3(instance.position) + offset;
    if (!(look.falloffDistance > 0) || look.directionType == 1 ||
        length(P - V3(look.focus)) <= look.falloffDistance)
      applyLookAt(L, P, look, B, M);
  }

  AffineTm result = toAffine(B * M, offset) * m_models[size_t(instance.modelIndex)].modelTransform;
  // Added after the product, so the position passes through neither the scale nor the rotations.
  for (int i = 0; i < 3; ++i) result.m[i][3] += instance.position[i];
  return result;
}

}  // namespace Ostrel::Scatter
