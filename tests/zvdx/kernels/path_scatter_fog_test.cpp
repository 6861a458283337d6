// The scattering fog: the part of a ray in the fog (height, start, end), what
// it keeps of the light behind, its emission, and the light of a point lamp
// that it scatters towards the camera against a numeric integral of the
// single-scattering model.
#include <gtest/gtest.h>

#include <algorithm>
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
  bool traceClosest(const PathRay&, PrimaryHit&) override { return false; }
  PtVec3 traceShadow(const PathRay&) override { return PtVec3{1.0f}; }
};

// A point lamp of colour 40 at (4, 2, 0), beside rays along +x.
HLSLLightData pointLamp() {
  HLSLLightData lamp;
  std::memset(&lamp, 0, sizeof lamp);
  lamp.typeAndFlags = 0u | 0x80u;
  lamp.diffuseContribution = lamp.specularContribution = 1.0f;
  lamp.texID = lamp.impMapTexID = -1;
  lamp.lightTreeNodeIdx = -1;
  const float colour[3] = {40.0f, 40.0f, 40.0f}, position[3] = {4.0f, 2.0f, 0.0f};
  std::memcpy(lamp.color, colour, sizeof colour);
  std::memcpy(lamp.pos, position, sizeof position);
  return lamp;
}

// Open space lit by that lamp alone.
struct LampLitSpace {
  LampLitSpace() : lamp(pointLamp()), records{lamp}, rect{pathRectLightFromRecord(lamp)} {
    scene.lightRecords = records;
    scene.lights = rect;
  }
  LampLitSpace(const LampLitSpace&) = delete;
  LampLitSpace& operator=(const LampLitSpace&) = delete;

  HLSLLightData lamp;
  HLSLLightData records[1];
  PathRectLight rect[1];
  OpenSpace scene;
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

// Texture graphs that answer by the point: density 1 in x < 5 and 0
// beyond, a transparency, a colour and an emission, each in its own slot.
class TexturedSpace final : public PathSceneView {
 public:
  bool traceClosest(const PathRay&, PrimaryHit&) override { return false; }
  PtVec3 traceShadow(const PathRay&) override { return PtVec3{1.0f}; }
  bool fogTextures(int32_t graphStart, PtVec3 point, const float*& results) override {
    ++runs[graphStart == kDensityGraph ? 0 : 1];
    std::fill(std::begin(slots), std::end(slots), 0.0f);
    slots[3] = point.x < 5.0f ? 1.0f : 0.0f;               // density, 1 wide
    slots[8] = slots[9] = slots[10] = 0.375f * 0.375f;     // transparency: k = 2
    slots[20] = 0.2f, slots[21] = 0.4f, slots[22] = 0.6f;  // colour
    slots[30] = slots[31] = slots[32] = 2.0f;              // emission
    slots[40] = 0.5f;                                      // emission multiplier
    results = slots;
    return true;
  }
  static constexpr int32_t kDensityGraph = 100, kColourGraph = 200;
  float slots[64] = {};
  int runs[2] = {0, 0};
};

int32_t nodeIndex(int32_t slot, int32_t width) { return slot | (width << 20); }

TEST(PathScatterFog, TheSceneTexturesGiveTheMediumItsDensityTransparencyColourAndEmission) {
  PathScatterFog fog = fogOf(0.1f);
  fog.unitExtinction = 0.1f;
  fog.albedo = PtVec3{1.0f};
  fog.emission = PtVec3{0.0f};
  fog.colorTexMult = 0.5f;
  fog.emissionTexMult = 1.0f;
  const int32_t graphs[7] = {TexturedSpace::kDensityGraph,
                             nodeIndex(3, 1),
                             nodeIndex(8, 3),
                             TexturedSpace::kColourGraph,
                             nodeIndex(20, 4),
                             nodeIndex(30, 3),
                             nodeIndex(40, 1)};
  std::copy(std::begin(graphs), std::end(graphs), fog.graphs);
  ASSERT_FALSE(fog.even());
  TexturedSpace scene;
  const PathFogMedium inside = scatterFogMediumAt(fog, &scene, {1.0f, 0.0f, 0.0f});
  EXPECT_NEAR(inside.extinction.x, 0.2f, 1e-5f) << "transparency 0.375^2 is twice the unit extinction";
  EXPECT_NEAR(inside.albedo.y, 0.7f, 1e-5f) << "halfway from the colour to the texture";
  EXPECT_NEAR(inside.emission.z, 1.0f, 1e-5f) << "the emission texture times its multiplier";
  EXPECT_EQ(scatterFogMediumAt(fog, &scene, {6.0f, 0.0f, 0.0f}).extinction.x, 0.0f) << "no density, no fog";
  EXPECT_EQ(scatterFogMediumAt(fog, nullptr, {1.0f, 0.0f, 0.0f}).extinction.x, 0.1f) << "no graphs run";

  // Along the x axis the fog lies in [0, 5]: an absorbing march keeps e^(-0.2 * 5).
  fog.albedo = PtVec3{0.0f};
  fog.colorTexMult = 0.0f;
  fog.stepSize = 0.05f;
  fog.maxSteps = 1000;
  PathSample sample;
  sample.alpha = 1.0f;
  sample.depth = 20.0f;
  sample.lighting = PtVec3{1.0f};
  PathRay ray;
  ray.direction = {1.0f, 0.0f, 0.0f};
  applyPathScatterFog(fog, scene, ray, PathSampler(0, 0, 1), RectLightSampling::Area, sample);
  EXPECT_NEAR(sample.lighting.x, std::exp(-1.0f), 0.01f);
  EXPECT_NEAR(sample.atmosphere.x, 1.0f * (1.0f - std::exp(-1.0f)), 0.01f) << "its emission where it is";
  EXPECT_GT(scene.runs[0], 0);
  EXPECT_GT(scene.runs[1], 0);
}

// The textured modes from the constants: the smoke of mode 1, the ground
// fog only under a textured fog, the march's limits kept in range.
TEST(PathScatterFog, TheConstantsGiveTheSmokeAndTheGroundFogOnlyToATexturedFog) {
  RenderConstants c;
  std::memset(&c, 0, sizeof c);
  for (int32_t& g : c.scatterFogGraphs) g = -1;
  c.scatterFogEnable = 1;
  c.scatterFogMaxOpacity = 1.0f;
  c.scatterFogExtinction[0] = 0.5f;
  c.scatterFogRelativeExtinction[0] = c.scatterFogRelativeExtinction[1] = c.scatterFogRelativeExtinction[2] =
      1.0f;
  c.scatterFogTexEnableGroundFog = 1;
  c.scatterFogGroundFogInvDistance = 0.5f;
  c.scatterFogRaymarchMaxSteps = 0;
  c.scatterFogRaymarchCutoff = 0.0f;
  PathScatterFog fog = pathScatterFogFromRenderConstants(c);
  EXPECT_TRUE(fog.even()) << "mode 0 has no ground fog, whatever its switch";
  c.scatterFogBuiltInSmoke = 1;
  fog = pathScatterFogFromRenderConstants(c);
  EXPECT_TRUE(fog.smoke);
  EXPECT_TRUE(fog.ground);
  EXPECT_NEAR(fog.groundExtinction.x, 0.5f, 1e-6f) << "k per unit of the ground fog's distance";
  EXPECT_EQ(fog.maxSteps, 1);
  EXPECT_EQ(fog.cutoff, 0.001f);
  c.scatterFogBuiltInSmoke = 0;
  c.scatterFogGraphs[0] = 3;
  c.scatterFogGraphs[1] = 7;
  c.scatterFogGraphs[4] = 9;  // of no colour graph
  fog = pathScatterFogFromRenderConstants(c);
  EXPECT_TRUE(fog.ground);
  EXPECT_TRUE(fog.textured());
  EXPECT_EQ(fog.graphs[1], 7);
  EXPECT_EQ(fog.graphs[4], -1);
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
  LampLitSpace lit;
  const HLSLLightData& lamp = lit.lamp;
  OpenSpace& scene = lit.scene;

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

// The built-in smoke: a density in [0, 1] that is smooth within its size
// and varies across it; the exponent shapes it.
TEST(PathScatterFog, TheSmokeDensityStaysInRangeAndVariesAtItsSize) {
  PathScatterFog fog = fogOf(1.0f);
  fog.smoke = true;
  fog.smokeSize = 2.0f;
  fog.smokeOctaves = 3;
  fog.smokeExponent = 1.0f;
  PathScatterFog squared = fog;
  squared.smokeExponent = 2.0f;
  double sum = 0.0, sumSquares = 0.0, near = 0.0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    const PtVec3 p{float(i % 40) * 0.77f - 13.0f, float(i / 40) * 0.53f - 20.0f, float(i % 7) * 1.3f};
    const float d = scatterFogSmokeDensity(fog, p);
    ASSERT_GE(d, 0.0f);
    ASSERT_LE(d, 1.0f);
    EXPECT_FLOAT_EQ(scatterFogSmokeDensity(squared, p), d * d);
    sum += d;
    sumSquares += double(d) * d;
    near += std::fabs(scatterFogSmokeDensity(fog, p + PtVec3{0.002f, 0.0f, 0.0f}) - d);
  }
  const double mean = sum / n, spread = std::sqrt(std::max(0.0, sumSquares / n - mean * mean));
  EXPECT_GT(mean, 0.3);
  EXPECT_LT(mean, 0.7);
  EXPECT_GT(spread, 0.05) << "points a smoke size apart differ";
  EXPECT_LT(near / n, 0.01) << "points a thousandth of the size apart hardly do";
}

// A marched fog against a fine numeric integral of its extinction along the
// ray: the smoke, a ground fog under a level ray, and one the ray rises out
// of through its transition.
TEST(PathScatterFog, AMarchedFogKeepsTheTransmittanceOfItsOpticalDepth) {
  struct Case {
    const char* name;
    bool smoke, ground;
    float originZ, directionZ;
  } cases[] = {
      {"smoke", true, false, 0.0f, 0.0f},
      {"ground fog under a level ray", false, true, 0.2f, 0.0f},
      {"a ray rising out of the ground fog", false, true, 0.0f, 0.3f},
      {"smoke over ground fog", true, true, 0.1f, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PathScatterFog fog = fogOf(c.smoke ? 0.3f : 0.0f);
    fog.enabled = true;
    fog.smoke = c.smoke;
    fog.smokeSize = 1.5f;
    fog.ground = c.ground;
    fog.groundExtinction = {0.4f, 0.2f, 0.1f};
    fog.groundHeight = 0.5f;
    fog.groundTransition = 1.0f;
    fog.stepSize = 0.1f;
    fog.maxSteps = 200;
    const PtVec3 origin{0.0f, 0.0f, c.originZ};
    const PtVec3 direction =
        normalize(PtVec3{std::sqrt(1.0f - c.directionZ * c.directionZ), 0.0f, c.directionZ});
    const PathFogSpan span{0.0, 12.0};
    double optical[3] = {0.0, 0.0, 0.0};
    const int steps = 100000;
    for (int k = 0; k < steps; ++k) {
      const PtVec3 sigma = scatterFogExtinctionAt(fog, origin + direction * float((k + 0.5) * 12.0 / steps));
      for (int ch = 0; ch < 3; ++ch) optical[ch] += double(sigma[ch]) * 12.0 / steps;
    }
    double marched[3] = {0.0, 0.0, 0.0};
    const int jitters = 16;
    for (int j = 0; j < jitters; ++j) {
      const PtVec3 t = scatterFogMarchedTransmittance(fog, origin, direction, span, (j + 0.5f) / jitters);
      for (int ch = 0; ch < 3; ++ch) marched[ch] += double(t[ch]) / jitters;
    }
    for (int ch = 0; ch < 3; ++ch) {
      const double expected = std::exp(-optical[ch]);
      EXPECT_NEAR(marched[ch], expected, 0.02 * expected) << "channel " << ch;
    }
    EXPECT_LT(std::exp(-optical[0]), 0.95) << "the case has fog to march through";
  }
}

// A ground fog as deep as the ray's height is an even fog along a level
// ray: marched, it keeps, emits and scatters a lamp's light as the even fog
// does (the even fog matches the single-scattering integral above).
TEST(PathScatterFog, AMarchedFogScattersAsTheEvenFogItEquals) {
  PathScatterFog even = fogOf(0.15f);
  even.albedo = {0.8f, 0.8f, 0.8f};
  even.emission = {0.3f, 0.3f, 0.3f};
  even.maxOpacity = 0.9f;
  PathScatterFog marched = even;
  marched.extinction = PtVec3{0.0f};
  marched.ground = true;
  marched.groundExtinction = PtVec3{0.15f};
  marched.groundHeight = 10.0f;
  marched.stepSize = 0.25f;
  LampLitSpace lit;
  OpenSpace& scene = lit.scene;
  PathRay ray;
  ray.direction = {1.0f, 0.0f, 0.0f};
  double sums[2][2] = {};  // [even, marched][kept background, atmosphere]
  const int samples = 20000;
  for (int i = 0; i < samples; ++i)
    for (int f = 0; f < 2; ++f) {
      PathSample sample;
      sample.alpha = 1.0f;
      sample.depth = 12.0f;
      sample.lighting = PtVec3{1.0f};
      applyPathScatterFog(f == 0 ? even : marched, scene, ray, PathSampler(11, uint32_t(i), 3),
                          RectLightSampling::Area, sample);
      sums[f][0] += sample.lighting.x;
      sums[f][1] += sample.atmosphere.x;
    }
  EXPECT_NEAR(sums[1][0] / samples, sums[0][0] / samples, 0.01 * sums[0][0] / samples);
  EXPECT_NEAR(sums[1][1] / samples, sums[0][1] / samples, 0.03 * sums[0][1] / samples);
}

}  // namespace
}  // namespace zvdx::kernels
