#include "zvdx/kernels/path_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/kernels/uniform_stream.h"

namespace zvdx::kernels::test {
namespace {

constexpr float kEnvDeg = kPi / 180.0f;

// Black but for a disc of radiance `l` and angular radius `radius`, centred
// `tilt` from the zenith towards +x (before any rotation).
std::vector<float> envDiscTexels(uint32_t w, uint32_t h, float tilt, float radius, float l) {
  std::vector<float> rgb(size_t(w) * h * 3, 0.0f);
  const PtVec3 centre{std::sin(tilt), std::cos(tilt), 0.0f};
  const PathEnvironmentImage probe(w, h, std::vector<float>(size_t(w) * h * 3, 1.0f), 0.0f, false);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if (dot(probe.direction(float(x) + 0.5f, float(y) + 0.5f), centre) >= std::cos(radius))
        for (int c = 0; c < 3; ++c) rgb[(size_t(y) * w + x) * 3 + c] = l;
  return rgb;
}

// The tables draw directions with the pdf they report, which integrates to 1.
TEST(PathEnvironmentImage, SamplesWithTheReportedPdf) {
  std::vector<float> rgb(64 * 32 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = float((i * 7919) % 13) + 0.5f;
  const PathEnvironmentImage img(64, 32, rgb, 0.3f, true);
  UniformStream sampler(1, 2, 3);
  double inverse = 0.0;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    float pdf = 0.0f;
    const PtVec3 d = img.sample(sampler.next(), sampler.next(), pdf);
    ASSERT_GT(pdf, 0.0f);
    ASSERT_NEAR(img.pdf(d), pdf, 2e-3f * pdf);
    inverse += 1.0 / pdf;
  }
  // E[1 / pdf] is the sphere's solid angle.
  EXPECT_NEAR(inverse / n, 4.0 * kPi, 0.02 * 4.0 * kPi);
  float pdf = 1.0f;
  const PathEnvironmentImage black(8, 4, std::vector<float>(8 * 4 * 3, 0.0f), 0.0f, false);
  black.sample(0.5f, 0.5f, pdf);
  EXPECT_EQ(pdf, 0.0f);
  EXPECT_TRUE(PathEnvironmentImage(8, 4, std::vector<float>(5), 0.0f, false).empty());
}

// A disc of radiance L and radius a, tilted t from the zenith, gives an
// upward plane pi L sin^2(a) cos(t); a quarter-turn rotation moves it from
// +x to +z.
TEST(PathEnvironmentImage, DiscLightsThePlaneByItsClosedForm) {
  const float tilt = 35.0f * kEnvDeg, radius = 12.0f * kEnvDeg, l = 5.0f;
  const uint32_t w = 1024, h = 512;
  const std::vector<float> texels = envDiscTexels(w, h, tilt, radius, l);
  const PathEnvironmentImage plain(w, h, texels, 0.0f, false), turned(w, h, texels, 0.25f, false);
  const PtVec3 towardsX{std::sin(tilt), std::cos(tilt), 0}, towardsZ{0, std::cos(tilt), std::sin(tilt)};
  EXPECT_EQ(plain.radiance(towardsX).x, l);
  EXPECT_EQ(plain.radiance(towardsZ).x, 0.0f);
  EXPECT_EQ(turned.radiance(towardsZ).x, l);
  EXPECT_EQ(turned.radiance(towardsX).x, 0.0f);
  // Mirroring: one bright texel an eighth of a turn round comes from the mirrored side.
  std::vector<float> one(8 * 4 * 3, 0.0f);
  one[(1 * 8 + 1) * 3] = 1.0f;
  const PathEnvironmentImage small(8, 4, one, 0.0f, false), mirrored(8, 4, one, 0.0f, true);
  const PtVec3 a = small.direction(1.5f, 1.5f), b = mirrored.direction(1.5f, 1.5f);
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.z, -b.z, 1e-5f);
  EXPECT_GT(std::fabs(a.z), 0.1f);
  EXPECT_EQ(small.radiance(a).x, 1.0f);
  EXPECT_EQ(mirrored.radiance(b).x, 1.0f);
  EXPECT_EQ(mirrored.radiance(a).x, 0.0f);

  PathTestScene scene;
  TestMaterial plane;
  plane.diffuse = PtVec3{0.8f};
  scene.materials.push_back(plane.record());
  scene.addInstance(scene.addMesh(Mesh{{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 2, 1, 0, 3, 2}}), 0);
  scene.build();
  RenderConstants rc{};
  rc.numTotalBounces = 1;
  const PathOptions o = pathOptionsFromRenderConstants(rc);
  const double expected = 0.8 / kPi * kPi * l * std::sin(radius) * std::sin(radius) * std::cos(tilt);
  for (const PathEnvironmentImage* img : {&plain, &turned}) {
    scene.environment.image = img;
    PathTestTracer tracer(scene, o);
    double sum = 0.0;
    int n = 0;
    for (int p = 0; p < 400; ++p) {
      const PtVec3 target{float(p % 20) * 0.1f, 0.0f, float(p / 20) * 0.1f}, from = target + PtVec3{0.0f, 1.0f, 0.3f};
      for (int i = 0; i < 64; ++i, ++n) {
        PathSampler sampler(uint32_t(p), uint32_t(i), 13);
        sum += tracePath(tracer, {from, normalize(target - from)}, nullptr, sampler, o).radiance.x;
      }
    }
    EXPECT_NEAR(sum / n, expected, 0.02 * expected);
  }
}

}  // namespace
}  // namespace zvdx::kernels::test
