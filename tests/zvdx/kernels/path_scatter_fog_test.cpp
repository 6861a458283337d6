// The scattering fog: the part of a ray in the fog (height, start, end), what
// it keeps of the light behind, its emission, and the light of a point lamp
// that it scatters towards the camera against a numeric integral of the
// single-scattering model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_lights.h"
#include "zvdx/kernels/path_rect_light.h"
#include "zvdx/kernels/path_scatter_fog.h"
#include "zvdx/kernels/records/render_constants.h"

namespace zvdx::kernels {
namespace {

// Nothing blocks a shadow ray; no surface is hit.
class OpenSpace final : public PathSceneView {
 public:
  bool traceClosest(const PathRay&, SurfaceHit&) override { return false; }
  PtVec3 traceShadow(const PathRay&) override { return PtVec3{1.0f}; }
};

PathScatterFog fogOf(float sigma, float height = 1e30f, float start = 0.0f, float end = 0.0f) {
  PathScatterFog fog;
  fog.enabled = true;
  fog.extinction = PtVec3{sigma};
  fog.height = height;
  fog.start = start;
  fog.end = end;
  return fog;
}

TEST(PathScatterFog, TheSpanIsThePartOfTheRayBelowTheHeightBetweenStartAndEnd) {
  struct Case {
    const char* name;
    float originZ, directionZ, distance, height, start, end;
    bool inside;
    double begin, finish;
  } cases[] = {
      {"level ray below the height", 0.0f, 0.0f, 10.0f, 5.0f, 0.0f, 0.0f, true, 0.0, 10.0},
      {"level ray above the height", 6.0f, 0.0f, 10.0f, 5.0f, 0.0f, 0.0f, false, 0.0, 0.0},
      {"rising ray leaves at the height", 0.0f, 0.6f, 100.0f, 3.0f, 0.0f, 0.0f, true, 0.0, 5.0},
      {"falling ray enters at the height", 9.0f, -0.6f, 100.0f, 3.0f, 0.0f, 0.0f, true, 10.0, 100.0},
      {"start and end cut it", 0.0f, 0.0f, 10.0f, 5.0f, 2.0f, 7.0f, true, 2.0, 7.0},
      {"a hit before the start", 0.0f, 0.0f, 1.5f, 5.0f, 2.0f, 0.0f, false, 0.0, 0.0},
      {"an escaping ray runs to infinity", 0.0f, 0.0f, 1e30f, 5.0f, 0.0f, 0.0f, true, 0.0, INFINITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PathScatterFog fog = fogOf(1.0f, c.height, c.start, c.end);
    const PtVec3 direction =
        normalize(PtVec3{std::sqrt(1.0f - c.directionZ * c.directionZ), 0.0f, c.directionZ});
    PathFogSpan span;
    ASSERT_EQ(scatterFogSpan(fog, {0.0f, 0.0f, c.originZ}, direction, c.distance, span), c.inside);
    if (!c.inside) continue;
    EXPECT_NEAR(span.begin, c.begin, 1e-4);
    if (std::isinf(c.finish))
      EXPECT_TRUE(std::isinf(span.end));
    else
      EXPECT_NEAR(span.end, c.finish, 1e-4);
  }
}

TEST(PathScatterFog, TheConstantsSwitchItOnlyWithAPositiveExtinction) {
  RenderConstants c;
  std::memset(&c, 0, sizeof c);
  c.scatterFogEnable = 1;
  c.scatterFogMaxOpacity = 1.0f;
  EXPECT_FALSE(pathScatterFogFromRenderConstants(c).enabled);
  c.scatterFogExtinction[1] = 0.5f;
  c.envZUp = 0;
  const PathScatterFog fog = pathScatterFogFromRenderConstants(c);
  EXPECT_TRUE(fog.enabled);
  EXPECT_EQ(fog.up.y, 1.0f);
  c.scatterFogEnable = 0;
  EXPECT_FALSE(pathScatterFogFromRenderConstants(c).enabled);
}

TEST(PathScatterFog, AnAbsorbingFogKeepsItsTransmittanceAndAnEmittingOneGlows) {
  PathScatterFog fog = fogOf(0.2f);
  fog.emission = {0.5f, 0.25f, 0.0f};
  fog.maxOpacity = 0.8f;
  OpenSpace scene;
  PathSample sample;
  sample.alpha = 1.0f;
  sample.depth = 5.0f;
  sample.radiance = sample.lighting = PtVec3{2.0f};
  PathRay ray;
  ray.direction = {1.0f, 0.0f, 0.0f};
  applyPathScatterFog(fog, scene, ray, PathSampler(0, 0, 1), RectLightSampling::Area, sample);
  const float opacity = 0.8f * (1.0f - std::exp(-1.0f));
  EXPECT_NEAR(sample.lighting.x, 2.0f * (1.0f - opacity), 1e-5f);
  EXPECT_NEAR(sample.radiance.x, 2.0f * (1.0f - opacity) + 0.5f * opacity, 1e-5f);
  EXPECT_NEAR(sample.atmosphere.y, 0.25f * opacity, 1e-6f);
  EXPECT_EQ(sample.atmosphere.z, 0.0f);
}

// The light of a lamp beside the ray, scattered once: the mean of many
// samples against the integral over the ray of albedo sigma e^(-sigma t)
// (1 / 4 pi) times what reaches the point through the fog.
TEST(PathScatterFog, ALampsScatteredLightMatchesTheSingleScatteringIntegral) {
  PathScatterFog fog = fogOf(0.15f);
  fog.albedo = {0.8f, 0.8f, 0.8f};
  fog.lightBoost = 1.5f;
  HLSLLightData lamp;
  std::memset(&lamp, 0, sizeof lamp);
  lamp.typeAndFlags = 0u | 0x80u;
  lamp.diffuseContribution = lamp.specularContribution = 1.0f;
  lamp.texID = lamp.impMapTexID = -1;
  lamp.lightTreeNodeIdx = -1;
  const float colour[3] = {40.0f, 40.0f, 40.0f}, position[3] = {4.0f, 2.0f, 0.0f};
  std::memcpy(lamp.color, colour, sizeof colour);
  std::memcpy(lamp.pos, position, sizeof position);
  OpenSpace scene;
  const HLSLLightData records[1] = {lamp};
  const PathRectLight rect[1] = {pathRectLightFromRecord(lamp)};
  scene.lightRecords = records;
  scene.lights = rect;

  PathRay ray;
  ray.direction = {1.0f, 0.0f, 0.0f};
  const float depth = 12.0f;
  double sum = 0.0;
  const int samples = 20000;
  for (int i = 0; i < samples; ++i) {
    PathSample sample;
    sample.alpha = 1.0f;
    sample.depth = depth;
    applyPathScatterFog(fog, scene, ray, PathSampler(7, uint32_t(i), 3), RectLightSampling::Area, sample);
    sum += sample.atmosphere.x;
  }
  const double estimate = sum / samples;

  double integral = 0.0;
  const int steps = 20000;
  const double dt = depth / steps, sigma = fog.extinction.x;
  for (int k = 0; k < steps; ++k) {
    const double t = (k + 0.5) * dt;
    PathLightSample s;
    ASSERT_TRUE(samplePathLight(lamp, {float(t), 0.0f, 0.0f}, 0.5f, 0.5f, s));
    integral += 0.8 * 1.5 * sigma * std::exp(-sigma * t) / (4.0 * M_PI) * s.value.x *
                std::exp(-sigma * s.distance) * dt;
  }
  ASSERT_GT(integral, 0.0);
  EXPECT_NEAR(estimate, integral, 0.03 * integral);
}

}  // namespace
}  // namespace zvdx::kernels
