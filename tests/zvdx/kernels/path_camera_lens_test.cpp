// Depth of field of the path tracer's camera: rays from the aperture that
// meet on the plane in focus, spread over the aperture's shape as its
// settings ask, and a pinhole wherever the record asks for none.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_math.h"

using namespace zvdx::kernels;

namespace {

constexpr float kLensPi = 3.14159265f;

struct Lens {
  uint32_t flags = PathCamera::kDepthOfField;
  float aperture = 0.4f, focus = 6.0f;
  int32_t sides = 0;
  float rotation = 0.0f, biasPower = 1.0f, anisotropy = 0.0f;
  float orthoPixel = 0.0f;
};

void put(uint8_t* r, uint32_t offset, float v) { std::memcpy(r + offset, &v, 4); }
void putInt(uint8_t* r, uint32_t offset, int32_t v) { std::memcpy(r + offset, &v, 4); }

// A camera at (1, 2, 3) looking down -z with x right and y up, 64 x 48
// pixels, a 60 degree field of view.
PathCamera cameraWith(const Lens& l) {
  uint8_t r[PathCamera::kRecordBytes] = {};
  const float rows[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 2, 3}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) put(r, 16 * i + 4 * j, rows[i][j]);
  put(r, PathCamera::kLensScaleOffset, 2.0f * std::tan(kLensPi / 6.0f));
  putInt(r, PathCamera::kRenderWidthOffset, 64);
  putInt(r, PathCamera::kRenderHeightOffset, 48);
  put(r, PathCamera::kClipFarOffset, 1e27f);
  put(r, PathCamera::kOrthoPixelOffset, l.orthoPixel);
  uint8_t* lens = r + PathCamera::kLensBlockOffset;
  std::memcpy(lens, &l.flags, 4);
  put(lens, 36, l.aperture);
  put(lens, 40, l.focus);
  put(lens, 48, l.biasPower);
  putInt(lens, 52, l.sides);
  put(lens, 60, l.rotation);
  put(lens, 64, l.anisotropy);
  return PathCamera::fromRecord(r);
}

float distanceToLine(PtVec3 p, const PathRay& ray) {
  const PtVec3 d = p - ray.origin;
  const float t = dot(d, ray.direction);
  return length(d - ray.direction * t);
}

// Inside the regular polygon of `sides` corners on the unit circle, the
// first at angle `rotation`.
bool insidePolygon(PtPair a, int sides, float rotation) {
  for (int k = 0; k < sides; ++k) {
    const float mid = rotation + 2.0f * kLensPi * (float(k) + 0.5f) / float(sides);
    if (a.u * std::cos(mid) + a.v * std::sin(mid) > std::cos(kLensPi / float(sides)) + 1e-5f) return false;
  }
  return true;
}

}  // namespace

TEST(PathCameraLens, RaysFromTheApertureMeetOnThePlaneInFocusAndFillTheApertureEvenly) {
  struct Case {
    const char* what;
    Lens lens;
    double meanSquaredRadius;  // over the aperture, in units of its radius, before the stretch
  };
  const float hexagon = std::cos(kLensPi / 6.0f);
  const Case cases[] = {
      {"round", {}, 0.5},
      {"hexagon, turned",
       {.flags = PathCamera::kDepthOfField | PathCamera::kPolygonalAperture, .sides = 6, .rotation = 0.3f},
       (1.0 + 2.0 * hexagon * hexagon) / 6.0},
      // Radius r^0.5 of a uniform disc: E[r] = 2/3; r^2: E[r^4] = 1/3.
      {"towards the rim", {.biasPower = 0.5f}, 2.0 / 3.0},
      {"towards the centre", {.biasPower = 2.0f}, 1.0 / 3.0},
      {"stretched across", {.anisotropy = 0.5f}, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PathCamera cam = cameraWith(c.lens);
    ASSERT_TRUE(cam.hasLens());
    const float radius = 0.5f * c.lens.aperture;
    for (const auto& [px, py] : {std::pair{32.5f, 24.5f}, std::pair{0.25f, 47.75f}}) {
      const PathRay pinhole = cam.ray(px, py);
      const PtVec3 focus = pinhole.origin + pinhole.direction * (c.lens.focus / -pinhole.direction.z);
      constexpr uint32_t kSamples = 4096;
      double squared = 0.0, across = 0.0, upwards = 0.0;
      for (uint32_t i = 1; i <= kSamples; ++i) {
        const PtPair l = lensPosition(77, i, 5);
        const PathRay ray = cam.ray(px, py, l);
        const PtVec3 offset = ray.origin - cam.position;
        ASSERT_NEAR(offset.z, 0.0f, 1e-6f) << "on the lens plane";
        ASSERT_LT(distanceToLine(focus, ray), 2e-5f * c.lens.focus) << "through the point in focus";
        ASSERT_NEAR(length(ray.direction), 1.0f, 1e-5f);
        const float ax = offset.x / (radius * (1.0f + cam.anisotropy)),
                    ay = offset.y / (radius * (1.0f - cam.anisotropy));
        const PtPair a = cam.aperturePoint(l);
        ASSERT_NEAR(offset.x, a.u * radius, 1e-6f);
        if (c.lens.sides)
          ASSERT_TRUE(insidePolygon({ax, ay}, c.lens.sides, c.lens.rotation)) << ax << ", " << ay;
        else
          ASSERT_LE(ax * ax + ay * ay, 1.0f + 1e-5f);
        squared += double(ax) * ax + double(ay) * ay;
        across += std::fabs(offset.x);
        upwards += std::fabs(offset.y);
      }
      // A stratified pattern: well inside 1 % of the exact moment.
      EXPECT_NEAR(squared / kSamples, c.meanSquaredRadius, 0.01 * c.meanSquaredRadius);
      if (c.lens.anisotropy > 0.0f)
        EXPECT_GT(across, 2.0 * upwards);
      else if (!c.lens.sides)
        EXPECT_NEAR(across / upwards, 1.0, 0.02);
    }
  }
}

TEST(PathCameraLens, APinholeWhereverTheRecordAsksForNoDepthOfField) {
  const struct {
    const char* what;
    Lens lens;
  } cases[] = {
      {"depth of field off", {.flags = 0}},
      {"no aperture", {.aperture = 0.0f}},
      {"a negative aperture", {.aperture = -1.0f}},
      {"no focus distance", {.focus = 0.0f}},
      {"an endless aperture", {.aperture = INFINITY}},
      {"orthographic", {.flags = PathCamera::kDepthOfField | 5u}},
      {"an orthographic pixel size", {.orthoPixel = 0.01f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PathCamera cam = cameraWith(c.lens);
    EXPECT_FALSE(cam.hasLens());
    for (const PtPair l : {PtPair{0.1f, 0.9f}, PtPair{0.99f, 0.0f}}) {
      const PathRay a = cam.ray(10.3f, 7.7f), b = cam.ray(10.3f, 7.7f, l);
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    }
  }
  // The first sample after a restart starts at the lens centre: a
  // one-sample preview sees what the pinhole sees.
  const PathCamera cam = cameraWith({});
  const PathRay a = cam.ray(10.3f, 7.7f), b = cam.ray(10.3f, 7.7f, lensPosition(3, 0, 9));
  EXPECT_EQ(b.origin.x, a.origin.x);
  EXPECT_EQ(b.origin.y, a.origin.y);
  EXPECT_NEAR(dot(a.direction, b.direction), 1.0f, 1e-6f);
}
