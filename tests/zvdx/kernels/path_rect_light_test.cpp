#include "zvdx/kernels/path_rect_light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/kernels/uniform_stream.h"

namespace zvdx::kernels::test {
namespace {

// A 2a x 2b rectangle centred above the origin at height d, emitting down.
PathRectLight rectLightAbove(float a, float b, float d) {
  PathRectLight l;
  l.corner = {-a, d, -b};
  l.edgeU = {2 * a, 0, 0};
  l.edgeV = {0, 0, 2 * b};
  l.radiance = PtVec3{1.0f};
  return l;
}

// Records become parallelograms emitting against their frame's z axis.
TEST(RectLightRecords, RecordsGiveTheirParallelogramAndMeshesEmitWithoutArea) {
  const HLSLLightData rect = makeRectLightRecord({0, 2, 0}, {1, 0, 0}, {0, 0, 1}, {1, 2, 3}, false, true);
  PathRectLight l = pathRectLightFromRecord(rect);
  // As made: along cross(edge u, edge v) = -y.
  EXPECT_EQ(dot(cross(l.edgeU, l.edgeV), PtVec3{0, 1, 0}), -1.0f);
  EXPECT_EQ(l.radiance.y, 2.0f);
  EXPECT_FALSE(l.doubleSided);
  EXPECT_TRUE(l.visibleToRays);
  // The same rectangle with its frame turned over emits the other way.
  HLSLLightData flipped = rect;
  for (float& z : flipped.tmZ) z = -z;
  l = pathRectLightFromRecord(flipped);
  EXPECT_EQ(dot(cross(l.edgeU, l.edgeV), PtVec3{0, 1, 0}), 1.0f);
  flipped.typeAndFlags |= 0x800u;
  EXPECT_TRUE(pathRectLightFromRecord(flipped).doubleSided);

  HLSLLightData mesh = rect;
  mesh.typeAndFlags = 11u | 0x10u;
  l = pathRectLightFromRecord(mesh);
  EXPECT_EQ(l.radiance.z, 3.0f);
  // A mesh emits on the side its triangles face unless it is double-sided; a sphere on both.
  EXPECT_FALSE(l.doubleSided);
  EXPECT_EQ(rectLightPdf(l, {0, 0, 0}, {0, 1, 0}, 2.0f, RectLightSampling::Area), 0.0f);
  mesh.typeAndFlags |= 0x800u;
  EXPECT_TRUE(pathRectLightFromRecord(mesh).doubleSided);
  mesh.typeAndFlags = 8u | 0x10u;
  EXPECT_TRUE(pathRectLightFromRecord(mesh).doubleSided);
  mesh.typeAndFlags = 0u;  // an omni light: nothing until it is sampled
  EXPECT_EQ(pathRectLightFromRecord(mesh).radiance.x, 0.0f);
}

struct SamplerCase {
  const char* name;
  RectLightSampling strategy;
  PtVec3 origin;
};

class RectLightSampler : public ::testing::TestWithParam<SamplerCase> {};

// Every sample lies on the light, its pdf is the one rectLightPdf gives for
// it, and the mean of 1 / pdf is the solid angle of the light; on the axis
// that is 4 asin(ab / sqrt((a^2 + d^2)(b^2 + d^2))).
TEST_P(RectLightSampler, SamplesTheLightsSolidAngle) {
  const SamplerCase c = GetParam();
  const float a = 0.5f, b = 0.3f, d = 1.0f;
  const PathRectLight l = rectLightAbove(a, b, d);
  UniformStream s(1, 1, 1);
  double sum = 0.0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    const RectLightSample ls = sampleRectLight(l, c.origin, s.next(), s.next(), c.strategy);
    ASSERT_GT(ls.pdf, 0.0f);
    const PtVec3 p = c.origin + ls.direction * ls.distance;
    EXPECT_NEAR(p.y, d, 1e-4f);
    EXPECT_GE(p.x, -a - 1e-4f);
    EXPECT_LE(p.x, a + 1e-4f);
    EXPECT_GE(p.z, -b - 1e-4f);
    EXPECT_LE(p.z, b + 1e-4f);
    if (i < 1000)
      EXPECT_NEAR(rectLightPdf(l, c.origin, ls.direction, ls.distance, c.strategy), ls.pdf, 1e-3f * ls.pdf);
    sum += 1.0 / ls.pdf;
  }
  double expected;
  if (c.origin.x == 0.0f && c.origin.z == 0.0f) {
    const double h = d - c.origin.y;
    expected = 4.0 * std::asin(a * b / std::sqrt((a * a + h * h) * (b * b + h * h)));
  } else {  // the solid angle by a fine midpoint rule over the light
    expected = 0.0;
    const int m = 400;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) {
        const PtVec3 q{-a + 2 * a * (i + 0.5f) / m, d, -b + 2 * b * (j + 0.5f) / m};
        const PtVec3 v = q - c.origin;
        const double r2 = dot(v, v);
        expected += (4.0 * a * b / (double(m) * m)) * (v.y / std::sqrt(r2)) / r2;
      }
  }
  EXPECT_NEAR(sum / n, expected, 0.01 * expected);
  // From behind a one-sided light nothing is sampled.
  EXPECT_EQ(sampleRectLight(l, {0.1f, 2.0f * d, 0.0f}, 0.5f, 0.5f, c.strategy).pdf, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, RectLightSampler,
    ::testing::Values(SamplerCase{"AreaOnAxis", RectLightSampling::Area, {0, 0, 0}},
                      SamplerCase{"SolidAngleOnAxis", RectLightSampling::SolidAngle, {0, 0, 0}},
                      SamplerCase{"SolidAngleClose", RectLightSampling::SolidAngle, {0, 0.9f, 0}},
                      SamplerCase{"SolidAngleOffside", RectLightSampling::SolidAngle, {1.7f, 0.4f, -0.6f}},
                      SamplerCase{"AreaOffside", RectLightSampling::Area, {1.7f, 0.4f, -0.6f}}),
    [](const ::testing::TestParamInfo<SamplerCase>& i) { return std::string(i.param.name); });

// Solid-angle sampling keeps the pdf constant; a light seen edge-on or a
// parallelogram that is no rectangle falls back to sampling by area.
TEST(RectLightSampling, SolidAngleHasConstantPdfAndFallsBackToArea) {
  const PathRectLight l = rectLightAbove(0.5f, 0.3f, 1.0f);
  const float first = sampleRectLight(l, {0.2f, 0, 0.1f}, 0.1f, 0.9f, RectLightSampling::SolidAngle).pdf;
  for (const float u : {0.0f, 0.3f, 0.99f})
    EXPECT_NEAR(sampleRectLight(l, {0.2f, 0, 0.1f}, u, 1.0f - u, RectLightSampling::SolidAngle).pdf, first,
                1e-4f * first);
  PathRectLight sheared = l;
  sheared.edgeV = {0.3f, 0, 0.6f};
  const PtVec3 o{0.1f, 0, 0};
  for (const float u : {0.2f, 0.7f}) {
    const RectLightSample s = sampleRectLight(sheared, o, u, 0.4f, RectLightSampling::SolidAngle);
    const RectLightSample byArea = sampleRectLight(sheared, o, u, 0.4f, RectLightSampling::Area);
    EXPECT_EQ(s.pdf, byArea.pdf);
    EXPECT_EQ(s.distance, byArea.distance);
  }
  EXPECT_EQ(rectLightSamplingFromOption(0), RectLightSampling::Area);
  EXPECT_EQ(rectLightSamplingFromOption(1), RectLightSampling::SolidAngle);
  EXPECT_EQ(rectLightSamplingFromOption(2), RectLightSampling::SolidAngle);
  EXPECT_EQ(rectLightSamplingFromOption(7), RectLightSampling::Area);
}

// The render constants reach the path options: several light samples per
// vertex and each rectangle-sampling strategy. Under a rectangle light a
// white floor point shows Le times the form factor whichever is chosen; four
// samples per vertex lower the variance of a path sample.
double rectLightFormFactor(double x, double y, double h) {
  const double a = x / h, b = y / h;
  const double sa = std::sqrt(1 + a * a), sb = std::sqrt(1 + b * b);
  return (a / sa * std::atan(b / sa) + b / sb * std::atan(a / sb)) / (2 * 3.14159265358979323846);
}

TEST(RectLightOptions, SamplesAndStrategiesKeepTheMeanAndMoreSamplesLowerTheVariance) {
  PathTestScene scene;
  TestMaterial white;
  white.diffuse = PtVec3{1.0f};
  scene.materials.push_back(white.record());
  scene.addInstance(scene.addMesh(Mesh{{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 1, 2, 0, 2, 3}}),
                    0);
  PathRectLight light = rectLightAbove(0.4f, 0.25f, 0.6f);
  light.radiance = PtVec3{4.0f};
  scene.lights.push_back(light);
  const Mesh panel{{-0.4f, 0.6f, -0.25f, 0.4f, 0.6f, -0.25f, 0.4f, 0.6f, 0.25f, -0.4f, 0.6f, 0.25f},
                   {0, 1, 2, 0, 2, 3}};
  scene.addInstance(scene.addMesh(panel), -1, 0);
  scene.build();

  const PtVec3 target{0.3f, 0, 0.1f}, from{-2.7f, 0.3f, 0.1f};
  const double x0 = -0.4 - target.x, x1 = 0.4 - target.x, z0 = -0.25 - target.z, z1 = 0.25 - target.z;
  const double expected = 4.0 * (rectLightFormFactor(x1, z1, 0.6) - rectLightFormFactor(x0, z1, 0.6) -
                                 rectLightFormFactor(x1, z0, 0.6) + rectLightFormFactor(x0, z0, 0.6));
  struct Run {
    int samples, strategy;
    double mean = 0.0, variance = 0.0;
  };
  Run runs[] = {{1, 0}, {4, 0}, {1, 1}, {1, 2}, {4, 2}};
  for (Run& r : runs) {
    SCOPED_TRACE(std::to_string(r.samples) + " samples, strategy " + std::to_string(r.strategy));
    RenderConstants rc{};
    rc.numTotalBounces = 1;
    rc.enableLights = 1;
    rc.emissionMult = 1.0f;
    rc.numAreaLightSamples = r.samples;
    rc.lightRectSamplingStrategy = r.strategy;
    const PathOptions o = pathOptionsFromRenderConstants(rc);
    ASSERT_EQ(o.areaLightSamples, r.samples);
    PathTestTracer tracer(scene, o);
    double sum = 0.0, sum2 = 0.0;
    const int n = 40000;
    for (int i = 0; i < n; ++i) {
      PathSampler sampler(0, uint32_t(i), 17);
      const double v = tracePath(tracer, {from, normalize(target - from)}, nullptr, sampler, o).radiance.x;
      sum += v;
      sum2 += v * v;
    }
    r.mean = sum / n;
    r.variance = sum2 / n - r.mean * r.mean;
    EXPECT_NEAR(r.mean, expected, 4.0 * std::sqrt(r.variance / n) + 1e-3 * expected);
    RecordProperty("mean_" + std::to_string(r.samples) + "_" + std::to_string(r.strategy),
                   std::to_string(r.mean) + " var " + std::to_string(r.variance));
  }
  EXPECT_LT(runs[1].variance, 0.5 * runs[0].variance);
  EXPECT_LT(runs[4].variance, 0.5 * runs[3].variance);
  EXPECT_EQ(runs[2].mean, runs[3].mean);  // 1 is read as 2
  RecordProperty("expected", std::to_string(expected));
}

}  // namespace
}  // namespace zvdx::kernels::test
