#include "zvdx/kernels/path_integrator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/d3d12/engine/format.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/kernels/uniform_stream.h"

namespace zvdx::kernels::test {
namespace {

float halfAt(const std::vector<uint16_t>& v, size_t i) { return d3d12::engine::halfToFloat(v[i]); }

// Camera at the centre of a closed sphere whose inside is diffuse with albedo
// rho and emits Le: every path gathers Le at each vertex, attenuated by rho
// per bounce.
struct FurnaceCase {
  float rho;
  int bounces;  // negative: unlimited
};

class ClosedSphereFurnace : public ::testing::TestWithParam<FurnaceCase> {};

TEST_P(ClosedSphereFurnace, EveryPixelConvergesToTheBounceSeries) {
  const FurnaceCase fc = GetParam();
  const float le = 0.75f;
  PathTestScene scene;
  TestMaterial m;
  m.diffuse = PtVec3{fc.rho};
  m.selfIllumination = PtVec3{le};
  scene.materials.push_back(m.record());
  scene.addInstance(scene.addMesh(sphereMesh({0, 0, 0}, 5.0f, 16, 32, true)), 0);
  scene.build();

  PathOptions o;
  o.maxBounces = fc.bounces;
  o.maxDiffuseBounces = 1 << 20;
  o.russianRoulette = false;  // the series is then exact for every sample
  PathTestImage image(8, 8);
  renderPasses(scene, pinholeCamera({0.3f, -0.2f, 0.1f}, {0, 0, 1}, {0, 1, 0}, 1.5f, 8, 8), o, image, 2);

  const float expected = fc.bounces < 0
                             ? le / (1.0f - fc.rho)
                             : le * (1.0f - std::pow(fc.rho, float(fc.bounces + 1))) / (1.0f - fc.rho);
  for (uint32_t p = 0; p < 64; ++p) {
    SCOPED_TRACE(p);
    EXPECT_NEAR(image.mean(p).x, expected, 0.01f * expected);
    EXPECT_NEAR(halfAt(image.beauty, 4 * p + 1), expected, 0.01f * expected);
    EXPECT_EQ(halfAt(image.beauty, 4 * p + 3), 1.0f);  // coverage
    EXPECT_EQ(image.count[p], 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Bounces, ClosedSphereFurnace,
                         ::testing::Values(FurnaceCase{0.5f, 0}, FurnaceCase{0.5f, 1}, FurnaceCase{0.5f, 4},
                                           FurnaceCase{0.5f, -1}, FurnaceCase{0.8f, 0}, FurnaceCase{0.8f, 3},
                                           FurnaceCase{0.8f, 10}, FurnaceCase{0.8f, -1}),
                         [](const ::testing::TestParamInfo<FurnaceCase>& i) {
                           return "Albedo" + std::to_string(int(i.param.rho * 10)) +
                                  (i.param.bounces < 0 ? std::string("Unlimited")
                                                       : "Bounces" + std::to_string(i.param.bounces));
                         });

// With roulette the paths end at random; the mean over many of them must
// still be Le / (1 - rho).
TEST(PathIntegrator, RussianRouletteKeepsTheClosedSphereUnbiased) {
  for (const float rho : {0.5f, 0.8f}) {
    SCOPED_TRACE(rho);
    PathTestScene scene;
    TestMaterial m;
    m.diffuse = PtVec3{rho};
    m.selfIllumination = PtVec3{1.0f};
    scene.materials.push_back(m.record());
    scene.addInstance(scene.addMesh(sphereMesh({0, 0, 0}, 5.0f, 16, 32, true)), 0);
    scene.build();
    PathOptions o;
    o.maxBounces = -1;
    o.maxDiffuseBounces = 1 << 20;
    o.russianRoulette = true;
    o.rrMinTermProb = 0.05f;
    o.rrMaxTermProb = 0.5f;
    PathTestImage image(32, 32);
    renderPasses(scene, pinholeCamera({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 1.5f, 32, 32), o, image, 64);
    double sum = 0.0;
    uint32_t shorter = 0;
    for (uint32_t p = 0; p < 32 * 32; ++p) {
      sum += image.mean(p).x;
      shorter += image.mean(p).x < 0.999f / (1.0f - rho) ? 1u : 0u;
    }
    EXPECT_NEAR(sum / (32 * 32), 1.0 / (1.0 - rho), 0.01 / (1.0 - rho));
    EXPECT_GT(shorter, 0u);  // roulette did end paths early
  }
}

// A white diffuse sphere under a uniform environment of radiance 1: light
// from the environment (next-event and BSDF samples combined) sums to 1.
TEST(PathIntegrator, WhiteSphereUnderUniformEnvironmentConvergesToOne) {
  PathTestScene scene;
  TestMaterial m;
  m.diffuse = PtVec3{1.0f};
  scene.materials.push_back(m.record());
  scene.addInstance(scene.addMesh(sphereMesh({0, 0, 6}, 2.0f, 16, 32)), 0);
  scene.environment.radiance = PtVec3{1.0f};
  scene.build();
  PathOptions o;
  o.maxBounces = 8;
  o.russianRoulette = false;
  PathTestImage image(12, 12);
  renderPasses(scene, pinholeCamera({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.9f, 12, 12), o, image, 256);
  uint32_t onSphere = 0;
  for (uint32_t p = 0; p < 144; ++p) {
    SCOPED_TRACE(p);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(image.mean(p)[c], 1.0f, 0.01f);
    onSphere += image.depth[p] > 0.0f ? 1u : 0u;
  }
  EXPECT_GT(onSphere, 40u);
  EXPECT_LT(onSphere, 144u);
}

// Each kind of continuation takes its own limit from the render constants,
// and none without its switch.
TEST(PathIntegrator, BounceLimitsComeFromTheirOwnConstants) {
  const struct {
    uint32_t enableGi, enableRefl, enableRefr;
    int diffuse, glossy, refraction;
  } cases[] = {
      {1, 1, 1, 2, 3, 15},
      {1, 1, 0, 2, 3, 0},
      {0, 0, 1, 0, 0, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.enableGi << c.enableRefl << c.enableRefr);
    RenderConstants rc{};
    rc.numTotalBounces = 15;
    rc.enableGi = c.enableGi;
    rc.numGiBounces = 2;
    rc.enableRefl = c.enableRefl;
    rc.numReflBounces = 3;
    rc.enableRefr = c.enableRefr;
    rc.numRefrBounces = 15;
    const PathOptions o = pathOptionsFromRenderConstants(rc);
    EXPECT_EQ(o.maxDiffuseBounces, c.diffuse);
    EXPECT_EQ(o.maxGlossyBounces, c.glossy);
    EXPECT_EQ(o.maxRefractionBounces, c.refraction);
  }
}

// Same seed, same bits; another seed, other samples.
TEST(PathIntegrator, SamplingIsDeterministicPerPixelAndSeed) {
  PathTestScene scene;
  scene.materials.push_back(TestMaterial{}.record());
  scene.addInstance(scene.addMesh(sphereMesh({0, 0, 6}, 2.0f, 12, 24)), 0);
  scene.environment.radiance = PtVec3{1.0f, 0.5f, 0.25f};
  scene.build();
  const PathCamera cam = pinholeCamera({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.9f, 8, 8);
  PathTestImage a(8, 8), b(8, 8), c(8, 8);
  renderPasses(scene, cam, PathOptions{}, a, 4, 11);
  renderPasses(scene, cam, PathOptions{}, b, 4, 11);
  renderPasses(scene, cam, PathOptions{}, c, 4, 12);
  EXPECT_EQ(a.beauty, b.beauty);
  EXPECT_EQ(a.sumA, b.sumA);
  EXPECT_NE(a.sumA, c.sumA);
}

// The sampled pdf must be the pdf evaluate() gives, and for a white
// mirror-like Fresnel the sampled estimate of the directional albedo must
// match the integral of the BRDF over the hemisphere.
TEST(PathIntegrator, GGXSamplingMatchesEvaluation) {
  for (const float alpha : {0.05f, 0.3f, 0.8f}) {
    SCOPED_TRACE(alpha);
    const PtVec3 wo = normalize({0.4f, 0.1f, 0.9f});
    UniformStream s(1, 2, 3);
    double sampled = 0.0, uniform = 0.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
      const GGXDirection d = ggxSampleDirection(wo, alpha, s.next(), s.next());
      if (d.pdf > 0.0f) {
        const GGXValue v = ggxEvaluate(wo, d.wi, alpha, PtVec3{1.0f});
        if (i < 100) EXPECT_NEAR(v.pdf, d.pdf, 1e-3f * d.pdf);
        sampled += v.f.x * d.wi.z / d.pdf;
      }
      // Uniform hemisphere: pdf 1 / (2 pi).
      const float z = s.next(), r = std::sqrt(std::max(0.0f, 1.0f - z * z)), phi = 2.0f * kPi * s.next();
      const PtVec3 wi{r * std::cos(phi), r * std::sin(phi), z};
      uniform += ggxEvaluate(wo, wi, alpha, PtVec3{1.0f}).f.x * z * 2.0 * kPi;
    }
    sampled /= n;
    uniform /= n;
    EXPECT_LE(sampled, 1.0 + 1e-3);
    EXPECT_NEAR(sampled, uniform, 0.03 * uniform);
  }
}

// Next-event estimation through a half-transparent cover: the cover passes
// half of the environment to the sphere; with transparent shadows off it
// passes nothing.
TEST(PathIntegrator, TransparentShadowsPassTheCoversTransmittance) {
  for (const bool transparent : {true, false}) {
    SCOPED_TRACE(transparent);
    PathTestScene scene;
    TestMaterial white;
    white.diffuse = PtVec3{1.0f};
    TestMaterial cover;
    cover.diffuse = PtVec3{0.0f};
    cover.opacity = 0.5f;
    scene.materials = {white.record(), cover.record()};
    scene.addInstance(scene.addMesh(sphereMesh({0, 0, 0}, 1.0f, 16, 32)), 0);
    scene.addInstance(scene.addMesh(sphereMesh({0, 0, 0}, 3.0f, 16, 32)), 1);
    scene.environment.radiance = PtVec3{1.0f};
    scene.build();
    PathOptions o;
    o.maxBounces = 1;  // direct light only: the black cover scatters nothing
    o.russianRoulette = false;
    o.transparentShadows = transparent;
    PathTestTracer tracer(scene, o);
    double sum = 0.0;
    const int n = 4000;
    for (int i = 0; i < n; ++i) {
      PathSampler sampler(0, uint32_t(i), 5);
      // From inside the cover, straight at the sphere's pole.
      const PathSample ps = tracePath(tracer, {{0, 2.0f, 0}, {0, -1, 0}}, nullptr, sampler, o);
      sum += ps.radiance.x;
    }
    // The pole sees the upper hemisphere through the cover: radiance 0.5. Opaque
    // shadows lose the next-event part; only BSDF samples that pass the cover remain.
    if (transparent)
      EXPECT_NEAR(sum / n, 0.5, 0.02);
    else
      EXPECT_LT(sum / n, 0.45);
  }
}

}  // namespace
}  // namespace zvdx::kernels::test

namespace zvdx::kernels::test {
namespace {

// Form factor from a point to the rectangle [0, x] x [0, y] in a parallel
// plane at height h above it (odd in x and y, so rectangles add by corners).
double cornerFormFactor(double x, double y, double h) {
  const double a = x / h, b = y / h;
  const double sa = std::sqrt(1 + a * a), sb = std::sqrt(1 + b * b);
  return (a / sa * std::atan(b / sa) + b / sb * std::atan(a / sb)) / (2 * 3.14159265358979323846);
}

// A white diffuse plane under a small rectangle light: the radiance it sends
// back is Le times the point-to-rectangle form factor.
TEST(PathIntegrator, DiffusePlaneUnderRectangleLightMatchesTheFormFactor) {
  // With the light's mesh in the structure BSDF samples can hit it (both
  // strategies are weighted); without it next-event estimation counts alone.
  for (const bool meshInScene : {true, false}) {
    SCOPED_TRACE(meshInScene);
    const float h = 1.0f, le = 4.0f;
    PathTestScene scene;
    TestMaterial white;
    white.diffuse = PtVec3{1.0f};
    scene.materials.push_back(white.record());
    Mesh plane{{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 1, 2, 0, 2, 3}};
    scene.addInstance(scene.addMesh(plane), 0);
    PathRectLight light;
    light.corner = {-0.25f, h, -0.25f};
    light.edgeU = {0.5f, 0, 0};
    light.edgeV = {0, 0, 0.5f};  // emits downwards
    light.radiance = PtVec3{le};
    light.visibleToRays = meshInScene;
    scene.lights.push_back(light);
    Mesh lightMesh{{-0.25f, h, -0.25f, 0.25f, h, -0.25f, 0.25f, h, 0.25f, -0.25f, h, 0.25f},
                   {0, 1, 2, 0, 2, 3}};
    if (meshInScene) scene.addInstance(scene.addMesh(lightMesh), -1, 0);
    scene.build();

    PathOptions o;
    o.maxBounces = 1;
    o.russianRoulette = false;
    PathTestTracer tracer(scene, o);
    const float points[3][2] = {{0.0f, 0.0f}, {0.6f, 0.1f}, {-0.3f, -1.2f}};
    for (const auto& pt : points) {
      SCOPED_TRACE(pt[0]);
      const double x0 = -0.25 - pt[0], x1 = 0.25 - pt[0], z0 = -0.25 - pt[1], z1 = 0.25 - pt[1];
      const double ff = cornerFormFactor(x1, z1, h) - cornerFormFactor(x0, z1, h) -
                        cornerFormFactor(x1, z0, h) + cornerFormFactor(x0, z0, h);
      // Looking at the point from the side, below the light.
      const PtVec3 target{pt[0], 0.0f, pt[1]}, from{pt[0] - 3.0f, 0.5f, pt[1]};
      const PathRay ray{from, normalize(target - from)};
      double sum = 0.0;
      const int n = 20000;
      for (int i = 0; i < n; ++i) {
        PathSampler sampler(0, uint32_t(i), 9);
        sum += tracePath(tracer, ray, nullptr, sampler, o).radiance.x;
      }
      EXPECT_NEAR(sum / n, le * ff, 0.02 * le * ff);
    }
  }
}

}  // namespace
}  // namespace zvdx::kernels::test
