// The simple fog's closed forms: the optical depth of a layer without and
// with its height falloff (against a numeric integral of the density), the
// opacity ceiling, two layers together, the constants it is read from, and
// a fogged camera sample whose elements still add up to its radiance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "zvdx/kernels/path_fog.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/records/render_constants.h"

namespace zvdx::kernels {
namespace {

constexpr PtVec3 kUp{0.0f, 0.0f, 1.0f};

PathFogLayer fogLayer(float density, float height, float start = 0.0f, float maxOpacity = 1.0f,
                      PtVec3 colour = {0.4f, 0.6f, 0.8f}) {
  PathFogLayer l;
  l.density = density;
  l.height = height;
  l.start = start;
  l.maxOpacity = maxOpacity;
  l.colour = colour;
  return l;
}

// The density the model describes, integrated by the midpoint rule.
double numericDepth(const PathFogLayer& l, PtVec3 o, PtVec3 d, double from, double to) {
  const int steps = 200000;
  const double dt = (to - from) / steps, S = std::max<double>(l.height, 1e-4);
  double sum = 0.0;
  for (int i = 0; i < steps; ++i) {
    const double t = from + (i + 0.5) * dt;
    const double h = o.z + d.z * t;
    sum += h <= l.height ? l.density : l.density * std::exp(-(h - l.height) / S);
  }
  return sum * dt;
}

TEST(PathFog, BelowTheHeightTheDepthGrowsWithTheDistancePastTheStart) {
  // Camera and geometry far below the layer's height: no falloff.
  const struct {
    float density, start;
    PtVec3 direction;
    double distance, depth;
  } cases[] = {
      {0.02f, 0.0f, {1, 0, 0}, 50.0, 1.0},
      {0.02f, 10.0f, {1, 0, 0}, 50.0, 0.8},
      {0.02f, 60.0f, {1, 0, 0}, 50.0, 0.0},          // the hit lies before the start
      {0.02f, 10.0f, {0.6f, 0, -0.8f}, 50.0, 0.8},   // downwards
      {0.02f, 10.0f, {0.6f, 0, 0.8f}, 50.0, 0.8},    // upwards, still far below
      {0.0f, 0.0f, {1, 0, 0}, 50.0, 0.0},
  };
  for (const auto& c : cases) {
    const PathFogLayer l = fogLayer(c.density, 1e6f, c.start);
    EXPECT_NEAR(fogOpticalDepth(l, kUp, {0, 0, 1}, c.direction, c.distance), c.depth, 1e-6 * (1.0 + c.depth))
        << "start " << c.start << " direction z " << c.direction.z;
  }
}

TEST(PathFog, OpacityIsTheMaximumTimesOneMinusTheTransmittance) {
  // Density ln(10) / range: at the range the fog stands at 90 % of its maximum.
  const float range = 1000.0f, sigma = float(std::log(10.0) / range);
  PathFog fog;
  fog.layerCount = 1;
  for (const float maxOpacity : {1.0f, 0.5f}) {
    fog.layers[0] = fogLayer(sigma, 1e9f, 0.0f, maxOpacity);
    EXPECT_NEAR(pathFogAlong(fog, {}, {1, 0, 0}, range).opacity, 0.9f * maxOpacity, 1e-5f);
    EXPECT_NEAR(pathFogAlong(fog, {}, {1, 0, 0}, 0.25 * range).opacity,
                maxOpacity * (1.0 - std::exp(-sigma * 0.25 * range)), 1e-5);
    // An escaped ray that stays inside the layer is as opaque as the fog gets.
    EXPECT_FLOAT_EQ(pathFogAlong(fog, {}, {1, 0, 0}, 1e30).opacity, maxOpacity);
    EXPECT_FLOAT_EQ(pathFogAlong(fog, {}, {0, 0, -1}, std::numeric_limits<double>::infinity()).opacity,
                    maxOpacity);
  }
  fog.layers[0] = fogLayer(sigma, 1e9f, 0.0f, 0.0f);
  EXPECT_EQ(pathFogAlong(fog, {}, {1, 0, 0}, 1e30).opacity, 0.0f);
}

TEST(PathFog, AboveItsHeightTheDensityFallsOffExponentially) {
  const PathFogLayer l = fogLayer(0.05f, 20.0f, 3.0f);
  const struct {
    const char* what;
    PtVec3 origin, direction;
    double distance;
  } cases[] = {
      {"climbs out of the layer", {0, 0, 5}, normalize({1, 0, 0.5f}), 120.0},
      {"descends into it", {0, 0, 60}, normalize({1, 0, -0.5f}), 150.0},
      {"stays above it, level", {0, 0, 35}, {1, 0, 0}, 80.0},
      {"stays above it, climbing slowly", {0, 0, 25}, normalize({1, 0, 1e-4f}), 90.0},
      {"ends before the height", {0, 0, 5}, normalize({1, 0, 0.1f}), 40.0},
  };
  for (const auto& c : cases) {
    const double closed = fogOpticalDepth(l, kUp, c.origin, c.direction, c.distance);
    EXPECT_NEAR(closed, numericDepth(l, c.origin, c.direction, l.start, c.distance), 1e-6 + 1e-5 * closed)
        << c.what;
  }
  // A y-up scene measures the same heights along +y.
  EXPECT_NEAR(fogOpticalDepth(l, {0, 1, 0}, {0, 5, 0}, normalize({1, 0.5f, 0}), 120.0),
              fogOpticalDepth(l, kUp, {0, 0, 5}, normalize({1, 0, 0.5f}), 120.0), 1e-9);
  // Upwards to infinity the depth stays finite: from the height on it is
  // density x height / cos.
  const PtVec3 up45 = normalize({1, 0, 1});
  const double tH = (20.0 - 5.0) / up45.z;
  EXPECT_NEAR(fogOpticalDepth(l, kUp, {0, 0, 5}, up45, 1e30), 0.05 * (tH - 3.0) + 0.05 * 20.0 / up45.z, 1e-6);
  // A layer at height 0 holds nothing above the ground.
  EXPECT_NEAR(fogOpticalDepth(fogLayer(0.05f, 0.0f), kUp, {0, 0, 1}, {1, 0, 0}, 1e30), 0.0, 1e-12);
}

TEST(PathFog, ConstantsGiveTheEnabledLayersInTheUpAxis) {
  RenderConstants rc;
  std::memset(&rc, 0, sizeof rc);
  EXPECT_FALSE(pathFogFromRenderConstants(rc).enabled());
  rc.fogEnable2 = 1;
  rc.fogDensity2 = 0.25f;
  rc.fogHeight2 = 4.0f;
  rc.fogStart2 = -2.0f;  // no fog behind the camera
  rc.fogMaxOpacity2 = 1.5f;
  const float colour2[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  std::memcpy(rc.fogColor2, colour2, sizeof colour2);
  PathFog fog = pathFogFromRenderConstants(rc);
  ASSERT_EQ(fog.layerCount, 1);
  EXPECT_EQ(fog.layers[0].density, 0.25f);
  EXPECT_EQ(fog.layers[0].height, 4.0f);
  EXPECT_EQ(fog.layers[0].start, 0.0f);
  EXPECT_EQ(fog.layers[0].maxOpacity, 1.0f);
  EXPECT_EQ(fog.layers[0].colour.z, 0.3f);
  EXPECT_EQ(fog.up.y, 1.0f);  // a y-up scene
  rc.fogEnable = 1;
  rc.fogDensity = 0.5f;
  rc.envZUp = 1;
  fog = pathFogFromRenderConstants(rc);
  ASSERT_EQ(fog.layerCount, 2);
  EXPECT_EQ(fog.layers[0].density, 0.5f);
  EXPECT_EQ(fog.layers[1].density, 0.25f);
  EXPECT_EQ(fog.up.z, 1.0f);
}

TEST(PathFog, TwoLayersKeepTheProductOfTheirTransmittancesAndMixTheirColours) {
  PathFog fog;
  fog.layerCount = 2;
  fog.layers[0] = fogLayer(0.01f, 1e6f, 0.0f, 1.0f, {1, 0, 0});
  fog.layers[1] = fogLayer(0.03f, 1e6f, 0.0f, 1.0f, {0, 0, 1});
  const PathFogBlend b = pathFogAlong(fog, {}, {1, 0, 0}, 20.0);
  const double a1 = 1.0 - std::exp(-0.2), a2 = 1.0 - std::exp(-0.6);
  const double opacity = 1.0 - (1.0 - a1) * (1.0 - a2);
  EXPECT_NEAR(b.opacity, opacity, 1e-6);
  // As one medium of both: each colour by its share of the optical depth.
  EXPECT_NEAR(b.added.x, opacity * 0.25, 1e-6);
  EXPECT_NEAR(b.added.z, opacity * 0.75, 1e-6);
  EXPECT_EQ(b.added.y, 0.0f);
  // The same colour twice is that colour.
  fog.layers[1].colour = {1, 0, 0};
  EXPECT_NEAR(pathFogAlong(fog, {}, {1, 0, 0}, 20.0).added.x, opacity, 1e-6);
  // A fully opaque layer hides the other one's colour.
  fog.layers[0] = fogLayer(0.01f, 1e6f, 0.0f, 1.0f, {0, 1, 0});
  const PathFogBlend opaque = pathFogAlong(fog, {}, {1, 0, 0}, 1e30);
  EXPECT_FLOAT_EQ(opaque.opacity, 1.0f);
  EXPECT_NEAR(opaque.added.x + opaque.added.y, 1.0f, 1e-6f);
}

TEST(PathFog, AFoggedSampleKeepsItsElementsSummingToItsRadiance) {
  PathSample s;
  s.alpha = 1.0f;
  s.depth = 30.0f;
  s.additional = {0.1f, 0.2f, 0.3f};
  s.lighting = {0.5f, 0.4f, 0.3f};
  s.gi = {0.05f, 0.05f, 0.05f};
  s.specular = {0.2f, 0.0f, 0.1f};
  s.reflection = {0.01f, 0.02f, 0.03f};
  s.refraction = {0.0f, 0.3f, 0.0f};
  s.radiance = s.additional + s.lighting + s.gi + s.specular + s.reflection + s.refraction;
  const PathSample unfogged = s;

  PathFog fog;
  const PathRay ray{{0, 0, 1}, {1, 0, 0}, 0.0f, 1e30f};
  applyPathFog(fog, ray, s);  // no layer: nothing changes
  EXPECT_EQ(std::memcmp(&s.radiance, &unfogged.radiance, sizeof s.radiance), 0);
  EXPECT_EQ(s.atmosphere.x, 0.0f);

  fog.layerCount = 1;
  fog.layers[0] = fogLayer(0.02f, 1e6f, 5.0f, 0.8f, {0.4f, 0.6f, 0.8f});
  applyPathFog(fog, ray, s);
  const float alpha = 0.8f * (1.0f - std::exp(-0.02f * 25.0f));
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(s.radiance[c], (1.0f - alpha) * unfogged.radiance[c] + alpha * fog.layers[0].colour[c], 1e-6f);
    EXPECT_NEAR(s.atmosphere[c], alpha * fog.layers[0].colour[c], 1e-6f);
    const float sum = s.additional[c] + s.lighting[c] + s.gi[c] + s.specular[c] + s.reflection[c] +
                      s.refraction[c] + s.atmosphere[c];
    EXPECT_NEAR(sum, s.radiance[c], 1e-6f);
  }
  // An escaped camera ray runs through the fog to infinity.
  PathSample sky;
  sky.background = 1.0f;
  sky.additional = sky.radiance = {1.0f, 1.0f, 1.0f};
  applyPathFog(fog, ray, sky);
  EXPECT_NEAR(sky.radiance.x, 0.2f + 0.8f * 0.4f, 1e-6f);
  EXPECT_NEAR(sky.additional.x, 0.2f, 1e-6f);
}

}  // namespace
}  // namespace zvdx::kernels
