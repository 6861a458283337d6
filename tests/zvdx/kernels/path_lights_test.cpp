#include "zvdx/kernels/path_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/render_constants.h"

namespace zvdx::kernels::test {
namespace {

constexpr float kLightsDeg = kPi / 180.0f;

// The sun straight above: c0..c2 hold the rows of (tangent, bitangent, direction).
HLSLLightData plSun(float irradiance, float radiusDeg) {
  HLSLLightData r = downLightRecord(10, {}, PtVec3{2.0f * irradiance});
  putVec3(r.c0, {1, 0, 0});
  putVec3(r.c1, {0, 0, 1});
  putVec3(r.c2, {0, 1, 0});
  r.uSize = std::cos(radiusDeg * kLightsDeg);
  r.vSize = 1.0f / (1.0f - r.uSize);
  return r;
}

struct PlClosedForm {
  std::string name;
  HLSLLightData record;
  bool sphereMesh;
  // The irradiance at (x, 0, 0) of the plane y = 0.
  double (*irradiance)(const HLSLLightData&, double x);
};

// I cos / d^2 of a point at `pos`, cut by the cone of half-angle `half` when above 0.
double plPointE(const HLSLLightData& r, double x, double half) {
  const double h = r.pos[1], d2 = x * x + h * h, c = h / std::sqrt(d2);
  if (half > 0.0 && std::acos(c) > half) return 0.0;
  return r.color[0] * c / d2;
}

std::vector<PlClosedForm> plCases() {
  std::vector<PlClosedForm> cases;
  {
    // Sphere of radiance 3, radius 0.5 at height 3: pi L (r / D)^2 cos.
    HLSLLightData r = downLightRecord(8, {0, 3, 0}, PtVec3{3.0f});
    r.typeAndFlags |= 0x10u;
    r.uSize = 0.5f;
    cases.push_back({"sphere", r, true, [](const HLSLLightData& l, double x) {
                       const double h = l.pos[1], d2 = x * x + h * h;
                       return kPi * l.color[0] * l.uSize * l.uSize / d2 * (h / std::sqrt(d2));
                     }});
    HLSLLightData bare = r;
    bare.typeAndFlags &= ~0x10u;
    cases.push_back({"sphere without mesh", bare, false, cases.back().irradiance});
  }
  cases.push_back({"point", downLightRecord(0, {0, 2, 0}, PtVec3{5.0f}), false,
                   [](const HLSLLightData& l, double x) { return plPointE(l, x, 0.0); }});
  {
    // Spot: cone 60 degrees, no penumbra, quadratic decay.
    HLSLLightData r = downLightRecord(1, {0, 1.5f, 0}, PtVec3{5.0f});
    r.distribution = 30.0f * kLightsDeg;
    r.c0[1] = 2.0f;
    cases.push_back({"spot", r, false, [](const HLSLLightData& l, double x) { return plPointE(l, x, kPi / 6); }});
  }
  {
    // 3ds Max spot: hotspot 40, fall-off 60 degrees, inverse-square decay from 1.
    HLSLLightData r = downLightRecord(4, {0, 1.5f, 0}, PtVec3{5.0f});
    r.typeAndFlags |= 2u << 25;
    const float f = 30.0f * kLightsDeg, t = 20.0f * kLightsDeg;
    r.uSize = std::cos(f);
    r.vSize = 1.0f / (std::cos(f) - std::cos(t));
    r.distribution = r.distributionCoeff = 1.0f / std::tan(f);
    r.c0[0] = t / f;
    r.c1[2] = 1.0f;
    cases.push_back({"max spot", r, false, [](const HLSLLightData& l, double x) {
                       const double a = std::atan2(std::fabs(x), double(l.pos[1]));
                       return a <= 20.0 * kLightsDeg ? plPointE(l, x, 0.0) : 0.0;
                     }});
  }
  cases.push_back({"directional", downLightRecord(2, {0, 2, 0}, PtVec3{1.5f}), false,
                   [](const HLSLLightData& l, double) { return double(l.color[0]); }});
  cases.push_back({"sun", plSun(2.0f, 0.5f), false, [](const HLSLLightData& l, double) {
                     return 0.5 * l.color[0];
                   }});
  return cases;
}

class PathLightsClosedForm : public ::testing::TestWithParam<PlClosedForm> {};

// A diffuse plane of albedo 0.8 seen from above gives 0.8 / pi of the
// irradiance at three points, direct light only.
TEST_P(PathLightsClosedForm, PlaneIrradianceMatches) {
  const PlClosedForm& c = GetParam();
  PathTestScene scene;
  TestMaterial plane;
  plane.diffuse = PtVec3{0.8f};
  scene.materials.push_back(plane.record());
  scene.addInstance(scene.addMesh(Mesh{{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 2, 1, 0, 3, 2}}), 0);
  const int32_t light = scene.addLightRecord(c.record);
  if (c.sphereMesh) {
    const PtVec3 centre{c.record.pos[0], c.record.pos[1], c.record.pos[2]};
    scene.addInstance(scene.addMesh(sphereMesh(centre, c.record.uSize, 48, 96)), -1, light);
  }
  scene.build();

  RenderConstants rc{};
  rc.numTotalBounces = 1;
  rc.enableLights = 1;
  rc.emissionMult = 1.0f;
  const PathOptions o = pathOptionsFromRenderConstants(rc);
  PathTestTracer tracer(scene, o);
  for (const double x : {0.0, 0.5, 1.0}) {
    SCOPED_TRACE(c.name + " at x = " + std::to_string(x));
    const PtVec3 target{float(x), 0, 0}, from{float(x) + 0.1f, 1.0f, 0.05f};
    const int n = 4000;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      PathSampler sampler(0, uint32_t(i), 29);
      sum += tracePath(tracer, {from, normalize(target - from)}, nullptr, sampler, o).radiance.x;
    }
    const double expected = 0.8 / kPi * c.irradiance(c.record, x);
    EXPECT_NEAR(sum / n, expected, 0.02 * expected + 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PathLightsClosedForm, ::testing::ValuesIn(plCases()),
                         [](const auto& info) {
                           std::string s = info.param.name;
                           for (char& ch : s)
                             if (ch == ' ') ch = '_';
                           return s;
                         });

// Spot cones: the point-light value inside, nothing beyond, for both cone forms.
TEST(PathLightCones, SpotsCutAtTheirCones) {
  HLSLLightData spot = downLightRecord(1, {0, 0, 0}, PtVec3{1.0f});
  spot.distribution = 30.0f * kLightsDeg;
  HLSLLightData spotCos = spot;
  spotCos.typeAndFlags |= 0x100000u;
  spotCos.distribution = std::cos(30.0f * kLightsDeg);
  spotCos.distributionCoeff = 1.0f / (std::cos(30.0f * kLightsDeg) - std::cos(20.0f * kLightsDeg));
  struct Probe {
    const HLSLLightData* record;
    float angleDeg, expected;
  };
  const Probe probes[] = {{&spot, 10, 1}, {&spot, 29, 1}, {&spot, 31, 0},     {&spotCos, 10, 1},
                          {&spotCos, 25, -1}, {&spotCos, 31, 0}, {&spot, 120, 0}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.angleDeg);
    const float a = p.angleDeg * kLightsDeg;
    PathLightSample s;
    const bool lit = samplePathLight(*p.record, PtVec3{std::sin(a), -std::cos(a), 0}, 0.5f, 0.5f, s);
    if (p.expected < 0) {
      EXPECT_TRUE(lit);
      EXPECT_GT(s.value.x, 0.0f);
      EXPECT_LT(s.value.x, 1.0f);
    } else {
      EXPECT_EQ(lit, p.expected > 0);
      if (lit) EXPECT_NEAR(s.value.x, p.expected, 1e-5f);
    }
  }
}

// The no-decay flag drops the distance falloff; the shadow flag decides
// whether a blocker between point and light matters.
TEST(PathLightFlags, NoDecayAndShadows) {
  HLSLLightData point = downLightRecord(0, {0, 4, 0}, PtVec3{1.0f});
  PathLightSample s;
  ASSERT_TRUE(samplePathLight(point, {}, 0, 0, s));
  EXPECT_NEAR(s.value.x, 1.0f / 16.0f, 1e-6f);
  EXPECT_TRUE(s.delta);
  point.typeAndFlags |= 0x400u;
  ASSERT_TRUE(samplePathLight(point, {}, 0, 0, s));
  EXPECT_NEAR(s.value.x, 1.0f, 1e-6f);

  PathTestScene scene;
  TestMaterial plane;
  scene.materials.push_back(plane.record());
  scene.addInstance(scene.addMesh(Mesh{{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 2, 1, 0, 3, 2}}), 0);
  scene.addInstance(scene.addMesh(Mesh{{-1, 1, -1, 1, 1, -1, 1, 1, 1, -1, 1, 1}, {0, 2, 1, 0, 3, 2}}), 0);
  HLSLLightData shadowed = downLightRecord(0, {0, 2, 0}, PtVec3{4.0f});
  HLSLLightData unshadowed = shadowed;
  unshadowed.typeAndFlags &= ~0x80u;
  scene.addLightRecord(shadowed);
  scene.addLightRecord(unshadowed);
  scene.build();
  RenderConstants rc{};
  rc.numTotalBounces = 1;
  rc.enableLights = 1;
  const PathOptions o = pathOptionsFromRenderConstants(rc);
  PathTestTracer tracer(scene, o);
  double sum = 0.0;
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    PathSampler sampler(0, uint32_t(i), 5);
    sum += tracePath(tracer, {{0.1f, 0.5f, 0.0f}, normalize(PtVec3{-0.1f, -0.5f, 0.0f})}, nullptr, sampler, o)
               .radiance.x;
  }
  // Only the unshadowed light arrives; either is picked half the time.
  EXPECT_NEAR(sum / n, 0.5 / kPi * 4.0 / 4.0, 0.05 * 0.5 / kPi);
}

// The sun is seen as a disc of its record's angular radius and carries its
// share of the irradiance: radiance x solid angle = color / 2.
TEST(PathLightSun, SeenAsItsDisc) {
  const HLSLLightData sun = plSun(3.0f, 2.0f);
  const float inside = 1.9f * kLightsDeg, outside = 2.1f * kLightsDeg;
  const PtVec3 l = pathSunRadiance(sun, {std::sin(inside), std::cos(inside), 0});
  EXPECT_TRUE(isBlack(pathSunRadiance(sun, {std::sin(outside), std::cos(outside), 0})));
  const double solidAngle = 2.0 * kPi * (1.0 - std::cos(2.0 * kLightsDeg));
  EXPECT_NEAR(l.x * solidAngle, 3.0, 1e-3);
  EXPECT_NEAR(pathLightPdf(sun, {}, {0, 1, 0}), 1.0 / solidAngle, 1e-2 / solidAngle);

  PathTestScene scene;
  TestMaterial plane;
  scene.materials.push_back(plane.record());
  scene.addInstance(scene.addMesh(Mesh{{-20, -5, -20, 20, -5, -20, 20, -5, 20, -20, -5, 20}, {0, 2, 1, 0, 3, 2}}),
                    0);
  scene.addLightRecord(sun);
  scene.build();
  RenderConstants rc{};
  rc.numTotalBounces = 1;
  rc.enableLights = 1;
  const PathOptions o = pathOptionsFromRenderConstants(rc);
  PathTestTracer tracer(scene, o);
  PathSampler sampler(0, 0, 1);
  EXPECT_NEAR(tracePath(tracer, {{}, {std::sin(inside), std::cos(inside), 0}}, nullptr, sampler, o).radiance.x, l.x,
              1e-3 * l.x);
  EXPECT_EQ(tracePath(tracer, {{}, {std::sin(outside), std::cos(outside), 0}}, nullptr, sampler, o).radiance.x, 0.0f);
}

// The plane y = 0 under light records, with a uniform environment.
std::unique_ptr<PathTestScene> planeUnder(std::span<const HLSLLightData> records, PtVec3 environment = {}) {
  auto scene = std::make_unique<PathTestScene>();
  TestMaterial plane;
  scene->materials.push_back(plane.record());
  scene->addInstance(scene->addMesh(Mesh{{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 2, 1, 0, 3, 2}}),
                     0);
  for (const HLSLLightData& r : records) scene->addLightRecord(r);
  scene->environment.radiance = environment;
  scene->build();
  return scene;
}

// A light that sends nothing (a sun or a point light of no power) adds
// nothing, so its shadow ray is not traced; a lit one traces it.
TEST(PathLightFlags, ADarkLightTracesNoShadowRay) {
  struct Case {
    const char* name;
    HLSLLightData light;
    uint32_t shadowRays;
  };
  const Case cases[] = {
      {"dark sun", plSun(0.0f, 2.0f), 0},
      {"dark point", downLightRecord(0, {0, 4, 0}, PtVec3{0.0f}), 0},
      {"lit point", downLightRecord(0, {0, 4, 0}, PtVec3{1.0f}), 1},
  };
  RenderConstants rc{};
  rc.numTotalBounces = 1;
  rc.enableLights = 1;
  const PathOptions o = pathOptionsFromRenderConstants(rc);
  const PathRay down{{0.1f, 1.0f, 0.0f}, normalize(PtVec3{-0.1f, -1.0f, 0.0f})};
  const auto sceneWith = [](const HLSLLightData* light) {
    return planeUnder(light ? std::span<const HLSLLightData>(light, 1) : std::span<const HLSLLightData>{});
  };
  const auto unlit = sceneWith(nullptr);
  PathTestTracer unlitTracer(*unlit, o);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scene = sceneWith(&c.light);
    PathTestTracer tracer(*scene, o);
    for (uint32_t i = 0; i < 8; ++i) {
      const PathSampler sampler(0, i, 5);
      const PathSample lit = tracePath(tracer, down, nullptr, sampler, o);
      const PathSample none = tracePath(unlitTracer, down, nullptr, sampler, o);
      EXPECT_EQ(lit.rays, none.rays + c.shadowRays) << "sample " << i;
      if (c.shadowRays == 0) EXPECT_EQ(lit.radiance.x, none.radiance.x) << "sample " << i;
    }
  }
}

// When every light sends nothing the paths take no light samples at all:
// the verdict holds only where each record's samples are its colour times a
// factor, and the image and the rays are those of the scene without lights.
TEST(PathLightFlags, LightsThatAllSendNothingAreNotSampled) {
  const HLSLLightData darkSun = plSun(0.0f, 2.0f), darkPoint = downLightRecord(0, {0, 4, 0}, PtVec3{0.0f});
  const HLSLLightData bluePoint = downLightRecord(0, {0, 4, 0}, PtVec3{0.0f, 0.0f, 1.0f});
  // A parallelogram light shades from its own radiance, not the record's colour.
  const HLSLLightData darkRect = downLightRecord(7, {0, 4, 0}, PtVec3{0.0f});
  struct Case {
    const char* name;
    std::vector<HLSLLightData> records;
    size_t emissiveTriangles;
    bool nothing;
  };
  const Case cases[] = {
      {"dark sun", {darkSun}, 0, true},
      {"dark sun and point", {darkSun, darkPoint}, 0, true},
      {"dark sun, blue point", {darkSun, bluePoint}, 0, false},
      {"dark parallelogram", {darkRect}, 0, false},
      {"dark sun, emissive triangles", {darkSun}, 2, false},
      {"no lights", {}, 0, false},
  };
  RenderConstants rc{};
  rc.numTotalBounces = 2;
  rc.enableLights = 1;
  const PathOptions o = pathOptionsFromRenderConstants(rc);
  const PathRay down{{0.1f, 1.0f, 0.0f}, normalize(PtVec3{-0.1f, -1.0f, 0.0f})};
  // Something for the paths to gather.
  const PtVec3 sky{0.5f, 0.7f, 1.0f};
  const auto unlit = planeUnder({}, sky);
  PathTestTracer unlitTracer(*unlit, o);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pathLightsSendNothing(c.records, c.emissiveTriangles), c.nothing);
    if (!c.nothing) continue;
    const auto scene = planeUnder(c.records, sky);
    PathTestTracer tracer(*scene, o);
    tracer.lightsSendNothing = true;
    for (uint32_t i = 0; i < 8; ++i) {
      const PathSampler sampler(0, i, 5);
      const PathSample skipped = tracePath(tracer, down, nullptr, sampler, o);
      const PathSample none = tracePath(unlitTracer, down, nullptr, sampler, o);
      ASSERT_GT(none.radiance.z, 0.0f) << "sample " << i;
      EXPECT_EQ(skipped.rays, none.rays) << "sample " << i;
      EXPECT_EQ(skipped.radiance.x, none.radiance.x) << "sample " << i;
      EXPECT_EQ(skipped.radiance.z, none.radiance.z) << "sample " << i;
    }
  }
}

}  // namespace
}  // namespace zvdx::kernels::test
