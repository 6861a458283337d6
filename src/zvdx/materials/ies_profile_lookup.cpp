// Direction to angles, interval search and interpolation of a profile, and
// its flux over the sphere.
#include <algorithm>
#include <cmath>
#include <vector>

#include "utils/core/multi_threaded.h"
#include "utils/core/thread_manager.h"
#include "zvdx/materials/ies_profile.h"

namespace zvdx {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kInvPi = 0.31830987f;
constexpr float kRadToDeg = 57.295776f;

// Fixed rather than the library's atan2: its error of up to 0.01 radian is
// part of every type C value.
float fastAtan2(float y, float x) {
  const float s = std::fabs(y) + 1e-10f;
  float r, base;
  if (x >= 0.0f) {
    r = (x - s) / (x + s);
    base = 0.7853982f;
  } else {
    r = (x + s) / (s - x);
    base = 2.3561945f;
  }
  const float angle = base + (0.1963f * r * r - 0.9817f) * r;
  return y < 0.0f ? -angle : angle;
}

float mod360(float t) {
  constexpr float r = 1.0f / 360.0f;
  // floor rounds downwards, so negative angles wrap too: -10 counts as -1 turn and comes out as
  // 350.
  return t - 360.0f * std::floor(t * r);
}

float lerp(float p, float q, float t) { return p + (q - p) * t; }

// One ring of the flux integral per index, summed per thread.
class IESFluxJob : public ZUtils::MultiThreadedFor {
 public:
  IESFluxJob(const IESProfile& profile, int threads) : m_profile(profile), m_sums(size_t(threads)) {}
  void processIndex(int index, int*, int threadIndex, int) override {
    m_sums[size_t(threadIndex)].value += ring(m_profile, index);
  }
  double total() const {
    double sum = 0.0;
    for (const Slot& s : m_sums) sum += s.value;
    return sum;
  }
  static double ring(const IESProfile& profile, int i) {
    // z rises from -1 in steps of 0.002: index 0 gives -1, index 500 gives 0. Equal steps in z cut
    // bands of equal area from the sphere, so the samples need no weights.
    const float z = float(i) / 1000.0f * 2.0f - 1.0f;
    const float radius = std::sqrt(1.0f - z * z);
    double sum = 0.0;
    for (int j = 0; j < 1000; ++j) {
      const float phi = float(j) / 1000.0f * 2.0f * kPi;
      sum += profile.evaluate({std::cos(phi) * radius, std::sin(phi) * radius, z}, 1);
    }
    return sum;
  }

 private:
  // Aligned to 64 bytes so that threads adding to neighbouring slots do not share a cache line;
  // with one slot per thread index the sums need no lock.
  struct alignas(64) Slot {
    double value = 0.0;
  };
  const IESProfile& m_profile;
  std::vector<Slot> m_sums;
};

}  // namespace

int IESProfile::findInterval(const float* angles, int count, float x) {
  if (count <= 0 || x < angles[0]) return 0;
  // upper_bound finds the first angle above x, so the one before it is the last not above x: 45 in
  // 0, 45, 90 gives 1.
  const int i = int(std::upper_bound(angles, angles + count, x) - angles) - 1;
  return std::max(i, 0);
}

// Expects the coarse entries in descending order. The first k whose entry x reaches picks one
// sixteenth of the angles, and the binary search stays inside it: with 160 angles and k = 3 that
// is 130 to 139. When none is reached k ends at 16, the lowest sixteenth.
int IESProfile::findIntervalCoarse(const float* coarse, const float* angles, int count, float x) {
  if (x > coarse[0]) return count - 1;
  int k = 1;
  while (k < kIESCoarseEntries && !(x >= coarse[k])) ++k;
  const int lo = int(int64_t(kIESCoarseEntries - k) * count / kIESCoarseEntries);
  const int hi = int(int64_t(kIESCoarseEntries + 1 - k) * count / kIESCoarseEntries) - 1;
  const int i = int(std::upper_bound(angles + lo, angles + hi + 1, x) - angles) - 1;
  return std::max(i, lo);
}

int IESProfile::horizontalInterval(float h) const {
  return horizontalCoarse ? findIntervalCoarse(horizontalCoarseIndex(), horizontalAngles, horizontalCount, h)
                          : findInterval(horizontalAngles, horizontalCount, h);
}

int IESProfile::verticalInterval(float v) const {
  return verticalCoarse ? findIntervalCoarse(verticalCoarseIndex(), verticalAngles, verticalCount, v)
                        : findInterval(verticalAngles, verticalCount, v);
}

float IESProfile::nextHorizontalAngle(int i, int& next) const {
  const int n = horizontalCount;
  const float* H = horizontalAngles;
  if (n == 1) {
    next = i;
    return H[i];
  }
  if (i < n - 1) {
    next = i + 1;
    return H[i + 1];
  }
  const float last = H[n - 1];
  // A last plane at one of these angles is taken as a symmetry plane: after 80 and 90 comes 100,
  // with the values of plane 80 again. Otherwise the circle is closed, so 350 is followed by plane
  // 0 at 360.
  for (const float edge : {90.0f, 180.0f, 270.0f, 360.0f})
    if (std::fabs(last - edge) < 1e-6f) {
      next = n - 2;
      return 2.0f * H[n - 1] - H[n - 2];
    }
  next = 0;
  return 360.0f;
}

float IESProfile::evaluate(const ZUtils::Vector& d, int mode) const {
  if (!candela || photometricType < 1 || photometricType > 3) return 1.0f;
  float h = 0.0f, v = 0.0f;
  if (photometricType == 1) {
    float x = d.x, y = d.y;
    if (rotated == 1) {
      const float t = x;
      x = y;
      y = -t;
    }
    if (!(flags & kIESRotational)) {
      // Folding the direction stands in for planes the table leaves out: |y| brings its angle into
      // 0 to 180 degrees, and |x| as well into 0 to 90. A rotational profile skips all this and
      // keeps h at 0.
      if (flags & kIESBilateral) y = std::fabs(y);
      if (flags & kIESQuadrant) x = std::fabs(x);
      h = fastAtan2(y, x) + rotation;
      if (h < 0.0f) h += 2.0f * kPi;
    }
    v = std::acos(std::clamp(-d.z, -1.0f, 1.0f));
  } else if (photometricType == 2) {
    h = std::atan2((flags & kIESBilateral) ? std::fabs(d.y) : d.y, -d.z);
    // Directions with z above 0 lie behind the half space these planes cover and get no light; the
    // negated test rejects NaN as well.
    if (!(h >= -kPi / 2.0f && h <= kPi / 2.0f)) return 0.0f;
    v = std::asin(std::clamp(d.x, -1.0f, 1.0f));
  } else {
    h = std::atan2((flags & kIESBilateral) ? std::fabs(d.x) : d.x, -d.z);
    if (!(h >= -kPi / 2.0f && h <= kPi / 2.0f)) return 0.0f;
    v = std::asin(std::clamp(d.y, -1.0f, 1.0f));
  }
  h *= kRadToDeg;
  v *= kRadToDeg;
  const int i = horizontalInterval(h);
  const int j = verticalInterval(v);
  const float value = mode == 2 ? smoothLookup(h, v, i, j) : bilinearLookup(h, v, i, j);
  return std::max(0.0f, value) * kInvPi;
}

float IESProfile::bilinearLookup(float h, float v, int i, int j) const {
  const float* H = horizontalAngles;
  const float* V = verticalAngles;
  int i2 = i;
  float u = 0.0f;
  if (horizontalCount > 1) {
    const float a = nextHorizontalAngle(i, i2);
    if (a - H[i] > 1e-6f) u = (h - H[i]) / (a - H[i]);
  }
  int j2 = j;
  float w = 0.0f;
  if (verticalCount > 1) {
    // On the last row j2 equals j, so w stays 0 and angles beyond it keep that row's value; the
    // threshold also avoids a division by 0 between repeated angles.
    j2 = std::min(j + 1, verticalCount - 1);
    if (V[j2] - V[j] > 1e-6f) w = (v - V[j]) / (V[j2] - V[j]);
  }
  return u * candelaAt(i2, j) * (1.0f - w) + (1.0f - u) * candelaAt(i, j) * (1.0f - w) +
         (1.0f - u) * candelaAt(i, j2) * w + u * candelaAt(i2, j2) * w;
}

// A curve needs four samples, so an axis with fewer is interpolated linearly. Otherwise four
// curves across the planes, on rows j - 1 to j + 2 clamped to the table, supply the points of one
// vertical curve.
float IESProfile::smoothLookup(float h, float v, int i, int j) const {
  const int nH = horizontalCount, nV = verticalCount;
  if (nH < 4 && nV < 4) return bilinearLookup(h, v, i, j);
  if (nH < 4) return smoothLookupVertical(h, v, i, j);
  if (nV < 4) return smoothLookupHorizontal(h, v, i, j);
  const float* V = verticalAngles;
  const int j0 = std::max(j - 1, 0);
  const int j2 = std::min(j + 1, nV - 1);
  const int j3 = j + 1 < nV - 1 ? j + 2 : nV - 1;
  return curveSegment(0.0f, horizontalCurve(h, i, j0), V[j] - V[j0], horizontalCurve(h, i, j), V[j2] - V[j0],
                      horizontalCurve(h, i, j2), V[j3] - V[j0], horizontalCurve(h, i, j3), mod360(v - V[j0]));
}

float IESProfile::smoothLookupVertical(float h, float v, int i, int j) const {
  const float* H = horizontalAngles;
  const float* V = verticalAngles;
  const int nV = verticalCount;
  int i2 = i;
  float u = 0.0f;
  if (horizontalCount > 1) {
    const float span = mod360(nextHorizontalAngle(i, i2) - H[i]);
    if (span > 1e-6f) u = (h - H[i]) / span;
  }
  const int js[4] = {std::max(j - 1, 0), j, std::min(j + 1, nV - 1), j + 1 < nV - 1 ? j + 2 : nV - 1};
  float x[4], y[4];
  for (int k = 0; k < 4; ++k) {
    x[k] = V[js[k]] - V[js[0]];
    y[k] = (1.0f - u) * candelaAt(i, js[k]) + u * candelaAt(i2, js[k]);
  }
  return curveSegment(x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3], mod360(v - V[js[0]]));
}

float IESProfile::smoothLookupHorizontal(float h, float v, int i, int j) const {
  const float* V = verticalAngles;
  int j2 = j;
  float w = 0.0f;
  if (verticalCount > 1) {
    j2 = std::min(j + 1, verticalCount - 1);
    if (V[j2] - V[j] > 1e-6f) w = (v - V[j]) / (V[j2] - V[j]);
  }
  return (1.0f - w) * horizontalCurve(h, i, j) + w * horizontalCurve(h, i, j2);
}

float IESProfile::horizontalCurve(float h, int i, int b) const {
  const float* H = horizontalAngles;
  // Before the first plane the table is mirrored about 0 degrees.
  const int i0 = i > 0 ? i - 1 : 1;
  // Positions are measured from the plane before i, so mod360 keeps them ascending across 360: for
  // 10-degree planes ending at 350 and i = 35, the reference is 340 and the four points lie at 0,
  // 10, 20 and 30. H[1] must exist.
  const float ref = i > 0 ? H[i - 1] : -H[1];
  int i2 = 0, i3 = 0;
  const float a2 = nextHorizontalAngle(i, i2);
  const float a3 = nextHorizontalAngle(i2, i3);
  return curveSegment(0.0f, candelaAt(i0, b), mod360(H[i] - ref), candelaAt(i, b), mod360(a2 - ref),
                      candelaAt(i2, b), mod360(a3 - ref), candelaAt(i3, b), mod360(h - ref));
}

// The choice of l gives both inner control points the same x, so x(t) = x1 + 2bt + at^2 can be
// solved for t, and y is evaluated there. For points at 0, 10, 20 and 30, l is 0.25, both inner
// points lie at 15, a = 0 and b = 5, and x = 15 gives t = 0.5.
float IESProfile::curveSegment(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3,
                               float x) {
  if (x2 - x1 < 1e-5f) return y1;
  const float l = (x2 - x1) / ((x3 - x1) + (x2 - x0));
  const float c1x = x1 + l * (x2 - x0), c1y = y1 + l * (y2 - y0);
  const float c2x = x2 - l * (x3 - x1), c2y = y2 - l * (y3 - y1);
  const float a = x1 + x2 - c1x - c2x;
  const float b = (c1x + c2x) / 2.0f - x1;
  float t;
  // With almost no quadratic term the formula below would divide by nearly 0, so the linear
  // equation is solved instead.
  if (std::fabs(a) <= 1e-5f) {
    if (std::fabs(b) <= 1e-5f) return y1;
    t = (x - x1) / (2.0f * b);
  } else {
    const float disc = b * b + (x - x1) * a;
    if (disc < 0.0f) return y1;
    t = (std::sqrt(disc) - b) / a;
  }
  return lerp(lerp(y1, c1y, t), lerp(c2y, y2, t), t);
}

float IESProfile::integratedFlux() {
  if (cachedFlux > -1.0f) return cachedFlux;
  double sum = 0.0;
  if (threadManager) {
    const int threads = std::max(1, ZUtils::getNumThreads());
    IESFluxJob job(*this, threads);
    ZUtils::MultiThreadedFor::runOnPool(&job, threadManager, 1000, threads, nullptr, 0);
    sum = job.total();
  } else {
    for (int i = 0; i < 1000; ++i) sum += IESFluxJob::ring(*this, i);
  }
  // The mean of the million samples times the sphere's 4 pi; the second pi undoes the 1 / pi of
  // evaluate. Without a table each sample is 1 and the result is 4 pi^2, about 39.5.
  cachedFlux = float(sum / 1000000.0 * 4.0 * kPi * kPi);
  return cachedFlux;
}

}  // namespace zvdx
