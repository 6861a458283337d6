// White furnaces of the layered default material and of shading normals:
// under a uniform environment of radiance 1 a surface that absorbs nothing
// shows 1, and nothing shows more than its closed form, beyond 4 standard
// errors of its own noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/uniform_stream.h"

namespace zvdx::kernels::test {
namespace {

// The worst pixel of a rendered image against an upper bound, in units of
// each pixel's standard error, and the mean over the pixels the camera saw
// surface in.
struct FurnaceImageStats {
  float worstExcess = -1e30f;  // largest (mean - bound) / SE over the pixels
  float brightest = 0.0f, darkest = 1e30f;
  double surfaceMean = 0.0, surfaceSe = 0.0;
  int surfacePixels = 0;
};

FurnaceImageStats furnaceStats(const PathTestImage& image, float bound) {
  FurnaceImageStats s;
  double sumVar = 0.0;
  for (uint32_t p = 0; p < image.width * image.height; ++p) {
    if (image.depth[p] <= 0.0f) continue;
    const float mean = image.mean(p).x;
    const float se = std::sqrt(std::max(image.noise[p], 0.0f)) + 1e-4f;  // exact pixels have none
    s.worstExcess = std::max(s.worstExcess, (mean - bound) / se);
    s.brightest = std::max(s.brightest, mean);
    s.darkest = std::min(s.darkest, mean);
    s.surfaceMean += mean;
    sumVar += double(se) * se;
    ++s.surfacePixels;
  }
  if (s.surfacePixels) {
    s.surfaceMean /= s.surfacePixels;
    s.surfaceSe = std::sqrt(sumVar) / s.surfacePixels;
  }
  return s;
}

struct LayeredCase {
  float f0, roughness;
};

class LayeredMaterialFurnace : public ::testing::TestWithParam<LayeredCase> {
 protected:
  TestMaterial material() const {
    TestMaterial m;
    m.diffuse = PtVec3{1.0f};
    m.reflection = PtVec3{GetParam().f0};
    m.roughness = GetParam().roughness;
    return m;
  }
  static PathOptions furnaceOptions() {
    PathOptions o;
    o.maxBounces = 4;  // a convex surface under the sky: the second bounce escapes
    o.russianRoulette = false;
    return o;
  }
};

TEST_P(LayeredMaterialFurnace, SphereNeverExceedsOne) {
  PathTestScene scene;
  scene.materials.push_back(material().record());
  scene.addInstance(scene.addMesh(sphereMesh({0, 0, 6}, 2.0f, 32, 64)), 0);
  scene.environment.radiance = PtVec3{1.0f};
  scene.build();
  // A few rare low samples (reflection samples that leave below the surface)
  // skew a pixel's estimate: enough samples that every pixel meets them, or
  // its own standard error would understate its noise.
  PathTestImage image(12, 12);
  renderPasses(scene, pinholeCamera({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.75f, 12, 12), furnaceOptions(), image,
               4096);
  const FurnaceImageStats s = furnaceStats(image, 1.0f);
  ASSERT_GT(s.surfacePixels, 80);
  EXPECT_LT(s.worstExcess, 4.0f) << "brightest pixel " << s.brightest;
  EXPECT_LT(s.surfaceMean, 1.0 + 4.0 * s.surfaceSe + 1e-4);
  // White all through, the base gets what the reflection leaves: all of it.
  EXPECT_NEAR(s.surfaceMean, 1.0, 0.01);
  RecordProperty("brightest_pixel", std::to_string(s.brightest));
  RecordProperty("worst_excess_in_se", std::to_string(s.worstExcess));
  RecordProperty("surface_mean", std::to_string(s.surfaceMean));
}

TEST_P(LayeredMaterialFurnace, PlaneNeverExceedsOneAtAnyViewAngle) {
  PathTestScene scene;
  scene.materials.push_back(material().record());
  const float h = 1e4f;
  scene.addInstance(scene.addMesh(Mesh{{-h, 0, -h, h, 0, -h, h, 0, h, -h, 0, h}, {0, 2, 1, 0, 3, 2}}), 0);
  scene.environment.radiance = PtVec3{1.0f};
  scene.build();
  const PathOptions o = furnaceOptions();
  PathTestTracer tracer(scene, o);
  for (const float degrees : {0.0f, 45.0f, 70.0f, 80.0f, 88.0f}) {
    SCOPED_TRACE(degrees);
    const float a = degrees * kPi / 180.0f;
    const PathRay ray{{0, 1, 0}, {std::sin(a), -std::cos(a), 0}};
    double sum = 0.0, sum2 = 0.0;
    const int n = 40000;
    for (int i = 0; i < n; ++i) {
      PathSampler sampler(uint32_t(degrees), uint32_t(i), 21);
      const double v = tracePath(tracer, ray, nullptr, sampler, o).radiance.x;
      sum += v;
      sum2 += v * v;
    }
    const double mean = sum / n, se = std::sqrt(std::max(sum2 / n - mean * mean, 0.0) / n) + 1e-5;
    EXPECT_LT(mean, 1.0 + 4.0 * se);
    EXPECT_GT(mean, 0.97);  // little is lost either
    RecordProperty("plane_" + std::to_string(int(degrees)),
                   std::to_string(mean) + " +- " + std::to_string(se));
  }
}

INSTANTIATE_TEST_SUITE_P(F0AndRoughness, LayeredMaterialFurnace,
                         ::testing::Values(LayeredCase{0.0f, 0.5f}, LayeredCase{0.04f, 0.1f},
                                           LayeredCase{0.04f, 0.5f}, LayeredCase{0.04f, 1.0f},
                                           LayeredCase{0.5f, 0.1f}, LayeredCase{0.5f, 0.5f},
                                           LayeredCase{0.5f, 1.0f}),
                         [](const ::testing::TestParamInfo<LayeredCase>& i) {
                           return "F0_" + std::to_string(int(i.param.f0 * 100)) + "_Roughness" +
                                  std::to_string(int(i.param.roughness * 10));
                         });

// A closed glass sphere, smooth or rough, with a Fresnel reflection layer of
// its own over the refraction or with the boundary's reflection alone: a
// lossless dielectric under the sky shows the sky. Internal paths end at the
// refraction limit, so a low one loses them. A rough sphere traps light near
// its rim by total internal reflection for many bounces (about 2 % is still
// inside after 15, the option's maximum, and 0.5 % after 64), so it is
// checked with many more.
struct GlassCase {
  const char* name;
  bool reflectionLayer;
  float roughness;
  int bouncesToShowTheSky;
};

class GlassFurnace : public ::testing::TestWithParam<GlassCase> {
 protected:
  // The mean over the sphere's pixels with `refractionBounces`.
  static FurnaceImageStats render(int refractionBounces, int samples) {
    PathTestScene scene;
    TestMaterial glass;
    glass.diffuse = PtVec3{0.0f};
    glass.reflection = PtVec3{GetParam().reflectionLayer ? 1.0f : 0.0f};
    glass.roughness = GetParam().roughness;
    glass.refractionIor = 1.5f;
    scene.materials.push_back(glass.record());
    const Mesh sphere = sphereMesh({0, 0, 6}, 2.0f, 32, 64);
    scene.addInstance(scene.addMesh(sphere, radialNormals(sphere, {0, 0, 6})), 0);
    scene.environment.radiance = PtVec3{1.0f};
    scene.build();
    PathOptions o;
    o.maxBounces = std::max(refractionBounces, 15);
    o.maxDiffuseBounces = o.maxGlossyBounces =
        2;  // the renderer's defaults: internal paths must not need more
    o.maxRefractionBounces = refractionBounces;
    o.russianRoulette = false;
    PathTestImage image(12, 12);
    renderPasses(scene, pinholeCamera({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.75f, 12, 12), o, image, samples);
    return furnaceStats(image, 1.0f);
  }
};

TEST_P(GlassFurnace, SphereShowsTheSkyAtTheRefractionLimit) {
  const FurnaceImageStats s = render(GetParam().bouncesToShowTheSky, 1024);
  ASSERT_GT(s.surfacePixels, 80);
  EXPECT_LT(s.worstExcess, 4.0f) << "brightest pixel " << s.brightest;
  // The paths still inside at the limit are below the tolerance, and the
  // noise, estimated from the samples, is well below it.
  EXPECT_NEAR(s.surfaceMean, 1.0, 0.005);
  EXPECT_LT(3.0 * s.surfaceSe, 0.005);
  RecordProperty("surface_mean", std::to_string(s.surfaceMean));
}

TEST_P(GlassFurnace, FewRefractionBouncesLoseTheInternalPaths) {
  // One bounce enters and cannot leave; two leave without reflecting inside.
  const double one = render(1, 128).surfaceMean, two = render(2, 128).surfaceMean,
               all = render(15, 128).surfaceMean;
  EXPECT_LT(one, 0.5);
  EXPECT_LT(one + 0.3, two);
  EXPECT_LT(two + 0.005, all);
  EXPECT_GT(all, 0.97);
  RecordProperty("means_1_2_15", std::to_string(one) + " " + std::to_string(two) + " " + std::to_string(all));
}

INSTANTIATE_TEST_SUITE_P(Glass, GlassFurnace,
                         ::testing::Values(GlassCase{"FresnelLayerSmooth", true, 0.0f, 15},
                                           GlassCase{"FresnelLayerRough", true, 0.2f, 200},
                                           GlassCase{"BoundaryOnlySmooth", false, 0.0f, 15},
                                           GlassCase{"BoundaryOnlyRough", false, 0.2f, 200}),
                         [](const ::testing::TestParamInfo<GlassCase>& i) {
                           return std::string(i.param.name);
                         });

// A closed box seen from inside, its walls emitting Le and reflecting rho
// diffusely, under a bright sky that must not leak in: every path gathers at
// most Le / (1 - rho). The shading normals point well off the walls: towards
// the centre from the corners, away from it, or one fixed direction for all.
enum class BoxNormals { TowardsCentre, AwayFromCentre, OneDirection };

class ClosedBoxShadingNormals : public ::testing::TestWithParam<BoxNormals> {};

TEST_P(ClosedBoxShadingNormals, NeitherLeaksNorGainsEnergy) {
  const Mesh box = closedBoxMesh();
  std::vector<float> normals;
  for (int i = 0; i < 8; ++i) {
    const PtVec3 c{box.vertices[3 * i], box.vertices[3 * i + 1], box.vertices[3 * i + 2]};
    const PtVec3 n = GetParam() == BoxNormals::TowardsCentre    ? -normalize(c)
                     : GetParam() == BoxNormals::AwayFromCentre ? normalize(c)
                                                                : normalize(PtVec3{1, 2, 3});
    normals.insert(normals.end(), {n.x, n.y, n.z});
  }
  const float rho = 0.8f, le = 0.5f;
  PathTestScene scene;
  TestMaterial wall;
  wall.diffuse = PtVec3{rho};
  wall.selfIllumination = PtVec3{le};
  scene.materials.push_back(wall.record());
  scene.addInstance(scene.addMesh(box, normals), 0);
  scene.environment.radiance = PtVec3{10.0f};
  scene.build();
  PathOptions o;
  o.maxBounces = 40;
  o.maxDiffuseBounces = 40;
  o.russianRoulette = false;
  PathTestImage image(16, 16);
  renderPasses(scene, pinholeCamera({0.3f, -0.2f, -0.4f}, {0.2f, 0.1f, 1}, {0, 1, 0}, 1.6f, 16, 16), o, image,
               64);
  const float bound = le / (1.0f - rho);
  const FurnaceImageStats s = furnaceStats(image, bound);
  ASSERT_EQ(s.surfacePixels, 256);
  EXPECT_LT(s.worstExcess, 4.0f) << "brightest pixel " << s.brightest;
  EXPECT_LT(s.surfaceMean, bound + 4.0 * s.surfaceSe);
  // Bent normals keep every wall reflecting: no pixel shows its emission
  // alone (a black facet would), and at least half the light remains.
  EXPECT_GT(s.darkest, 2.0f * le);
  EXPECT_GT(s.surfaceMean, 0.5 * bound);
  RecordProperty("mean", std::to_string(s.surfaceMean));
  RecordProperty("darkest", std::to_string(s.darkest));
  RecordProperty("brightest", std::to_string(s.brightest));
}

INSTANTIATE_TEST_SUITE_P(Normals, ClosedBoxShadingNormals,
                         ::testing::Values(BoxNormals::TowardsCentre, BoxNormals::AwayFromCentre,
                                           BoxNormals::OneDirection),
                         [](const ::testing::TestParamInfo<BoxNormals>& i) {
                           return i.param == BoxNormals::TowardsCentre    ? std::string("TowardsCentre")
                                  : i.param == BoxNormals::AwayFromCentre ? std::string("AwayFromCentre")
                                                                          : std::string("OneDirection");
                         });

// A coarse sphere with smooth normals and a near-mirror finish: towards the
// silhouette the mirror direction about the interpolated normal falls below
// the facet. Bending the normal keeps those pixels reflecting the sky.
TEST(ShadingNormals, CoarseMirrorSphereHasNoBlackFacetsAndNoGain) {
  PathTestScene scene;
  TestMaterial mirror;
  mirror.diffuse = PtVec3{0.0f};
  mirror.reflection = PtVec3{0.9f};
  mirror.roughness = 0.05f;
  scene.materials.push_back(mirror.record());
  const Mesh sphere = sphereMesh({0, 0, 6}, 2.0f, 8, 16);
  scene.addInstance(scene.addMesh(sphere, radialNormals(sphere, {0, 0, 6})), 0);
  scene.environment.radiance = PtVec3{1.0f};
  scene.build();
  PathOptions o;
  o.maxBounces = 4;
  o.russianRoulette = false;
  PathTestImage image(16, 16);
  renderPasses(scene, pinholeCamera({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.75f, 16, 16), o, image, 1024);
  const FurnaceImageStats s = furnaceStats(image, 1.0f);
  ASSERT_GT(s.surfacePixels, 100);
  EXPECT_LT(s.worstExcess, 4.0f) << "brightest pixel " << s.brightest;
  EXPECT_GT(s.darkest, 0.5f);
  RecordProperty("darkest", std::to_string(s.darkest));
}

// The bent normal: unchanged while the mirror direction of wo stays above the
// geometric surface, otherwise turned towards the geometric normal until it
// does, never away from it; shading normals on the far side are flipped over.
TEST(ShadingNormals, BendingKeepsTheMirrorDirectionAboveTheSurface) {
  const PtVec3 ng{0, 0, 1};
  UniformStream s(1, 2, 3);
  int bent = 0;
  for (int i = 0; i < 20000; ++i) {
    const PtVec3 wo = normalize(cosineHemisphere(s.next(), s.next()) + PtVec3{0, 0, 1e-3f});
    PtVec3 shading = normalize(PtVec3{2 * s.next() - 1, 2 * s.next() - 1, 2 * s.next() - 1});
    if (i % 7 == 0) shading = ng;
    const PtVec3 n = shadingNormalFor(ng, shading, wo);
    const PtVec3 side = dot(shading, ng) < 0.0f ? -shading : shading;
    const float t = std::min(0.9f * wo.z, 0.01f);
    const PtVec3 r = n * (2.0f * dot(n, wo)) - wo;
    ASSERT_NEAR(length(n), 1.0f, 1e-4f);
    EXPECT_GE(r.z, t - 2e-3f) << i;
    EXPECT_GT(dot(n, wo), 0.0f) << i;
    EXPECT_GE(n.z, side.z - 1e-4f) << i;
    const float unbentRz = 2.0f * dot(side, wo) * side.z - wo.z;
    if (unbentRz >= t) {
      EXPECT_NEAR(length(n - side), 0.0f, 1e-6f) << i;
    } else {
      ++bent;
      // Only as far as needed: the mirror direction ends at the threshold.
      if (n.z < 0.999f) EXPECT_NEAR(r.z, t, 2e-3f) << i;
    }
  }
  EXPECT_GT(bent, 1000);
  EXPECT_EQ(length(shadingNormalFor(ng, {}, {0, 0, 1}) - ng), 0.0f);
}

}  // namespace
}  // namespace zvdx::kernels::test
