// BRDF records through the path tracer's core: white furnaces of every lobe
// (a sphere under a uniform environment of radiance 1 that absorbs nothing
// shows 1 in every pixel), closed forms at single rays of a distant view,
// and opacity for camera and shadow rays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"

namespace zvdx::kernels::test {
namespace {

void matSet(BRDFInputEntry& e, float r, float g, float b) {
  e.value[0] = r;
  e.value[1] = g;
  e.value[2] = b;
}
void matSet(BRDFInputEntry& e, float v) { matSet(e, v, v, v); }

HLSLBRDFData matRecord() {
  HLSLBRDFData r;
  r.setDefaults();
  return r;
}

HLSLBRDFData matWhiteDiffuse() {
  HLSLBRDFData r = matRecord();
  matSet(r.inputs[0], 1.0f);
  return r;
}

HLSLBRDFData matWhiteMetal(float glossiness, int brdfType) {
  HLSLBRDFData r = matWhiteDiffuse();
  r.brdfFlags = 0x1u;
  r.brdfType = brdfType;
  matSet(r.inputs[4], 1.0f);
  r.inputs[6].value[0] = glossiness;
  r.inputs[8].value[0] = 1.0f;
  return r;
}

HLSLBRDFData matDiffuseUnderFresnel(float glossiness) {
  HLSLBRDFData r = matWhiteDiffuse();
  r.brdfFlags = 0x1u | 0x8u | 0x400u;
  matSet(r.inputs[4], 1.0f);
  r.inputs[6].value[0] = glossiness;
  r.inputs[7].value[0] = 1.5f;
  return r;
}

HLSLBRDFData matCoated() {
  HLSLBRDFData r = matWhiteDiffuse();
  r.brdfFlags = 0x2u;
  matSet(r.inputs[9], 1.0f);
  r.inputs[10].value[0] = 1.0f;
  r.inputs[11].value[0] = 0.8f;
  r.inputs[12].value[0] = 1.5f;
  return r;
}

HLSLBRDFData matGlass(float glossiness, float ior = 1.5f) {
  HLSLBRDFData r = matRecord();
  r.brdfFlags = 0x4u | 0x100u;
  matSet(r.inputs[13], 1.0f);
  r.inputs[14].value[0] = glossiness;
  r.inputs[15].value[0] = ior;
  return r;
}

PathOptions matFurnaceOptions() {
  PathOptions o;
  o.maxBounces = o.maxDiffuseBounces = o.maxGlossyBounces = 15;
  o.russianRoulette = false;
  return o;
}

struct MatFurnaceCase {
  std::string name;
  HLSLBRDFData record;
  float tolerance;  // of every pixel's mean
};

class MaterialFurnace : public ::testing::TestWithParam<MatFurnaceCase> {};

TEST_P(MaterialFurnace, EveryPixelConvergesToOne) {
  const MatFurnaceCase& c = GetParam();
  PathTestScene scene;
  scene.materials.push_back(c.record);
  const PtVec3 centre{0, 0, 6};
  const Mesh sphere = sphereMesh(centre, 2.0f, 48, 96);
  scene.addInstance(scene.addMesh(sphere, radialNormals(sphere, centre)), 0);
  scene.environment.radiance = PtVec3{1.0f};
  scene.build();
  const int side = 6;
  PathTestImage image(side, side);
  renderPasses(scene, pinholeCamera({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.5f, side, side), matFurnaceOptions(),
               image, 768);
  int seen = 0;
  float worst = 0.0f;
  double sum = 0.0, variance = 0.0;
  for (uint32_t p = 0; p < image.width * image.height; ++p) {
    if (image.depth[p] <= 0.0f) continue;
    ++seen;
    const float mean = image.mean(p).x;
    const float se = std::sqrt(std::max(image.noise[p], 0.0f));
    worst = std::max(worst, std::fabs(mean - 1.0f));
    sum += mean;
    variance += double(se) * se;
    EXPECT_NEAR(mean, 1.0f, c.tolerance + 3.0f * se) << "pixel " << p;
    // Nothing exceeds 1 by more than its noise.
    EXPECT_LT(mean, 1.0f + 4.0f * se + 2e-3f) << "pixel " << p;
  }
  ASSERT_GT(seen, 20);
  // Over all pixels the noise is small: the mean meets the tolerance itself.
  const double surface = sum / seen, surfaceSe = std::sqrt(variance) / seen;
  EXPECT_NEAR(surface, 1.0, c.tolerance + 3.0 * surfaceSe);
  RecordProperty("worst_pixel_error", std::to_string(worst));
  RecordProperty("surface_mean", std::to_string(surface) + " +- " + std::to_string(surfaceSe));
}

std::vector<MatFurnaceCase> matFurnaceCases() {
  std::vector<MatFurnaceCase> cases;
  cases.push_back({"WhiteDiffuse", matWhiteDiffuse(), 0.01f});
  const float gloss[] = {1.0f, 0.8f, 0.5f, 0.2f};
  for (const float g : gloss) {
    const std::string gs = std::to_string(int(g * 10));
    for (int type = 0; type <= 4; ++type)
      cases.push_back({"Metal" + gs + "Type" + std::to_string(type), matWhiteMetal(g, type), 0.01f});
    cases.push_back({"DiffuseUnderFresnel" + gs, matDiffuseUnderFresnel(g), 0.01f});
  }
  cases.push_back({"CoatOverDiffuse", matCoated(), 0.01f});
  cases.push_back({"SmoothGlass", matGlass(1.0f), 0.01f});
  cases.push_back({"GlossyGlass", matGlass(0.6f), 0.03f});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Lobes, MaterialFurnace, ::testing::ValuesIn(matFurnaceCases()),
                         [](const ::testing::TestParamInfo<MatFurnaceCase>& i) { return i.param.name; });

// The mean radiance along one ray, over `n` paths.
double matRayMean(PathTestTracer& tracer, const PathRay& ray, const PathOptions& o, int n, int channel = 0) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    PathSampler sampler(7, uint32_t(i), 3);
    sum += tracePath(tracer, ray, nullptr, sampler, o).radiance[channel];
  }
  return sum / n;
}

// A sphere of radius 1 at the origin, viewed along +z from far away.
struct MatSphereView {
  PathTestScene scene;
  explicit MatSphereView(const HLSLBRDFData& r, int rings = 96) {
    scene.materials.push_back(r);
    const Mesh sphere = sphereMesh({0, 0, 0}, 1.0f, rings, 2 * rings);
    scene.addInstance(scene.addMesh(sphere, radialNormals(sphere, {0, 0, 0})), 0);
    scene.environment.radiance = PtVec3{1.0f};
    scene.build();
  }
  // The ray that meets the sphere where its normal is `degrees` from the view.
  static PathRay rayAt(float degrees) {
    const float a = degrees * kPi / 180.0f;
    return {{std::sin(a), 0.0f, -100.0f}, {0, 0, 1}};
  }
};

// Exact unpolarised Fresnel reflectance, as a reference computed here.
double matFresnel(double cosI, double n) {
  const double sinT2 = (1.0 - cosI * cosI) / (n * n);
  const double cosT = std::sqrt(1.0 - sinT2);
  const double rs = (cosI - n * cosT) / (cosI + n * cosT), rp = (n * cosI - cosT) / (n * cosI + cosT);
  return 0.5 * (rs * rs + rp * rp);
}

TEST(MaterialClosedForms, SmoothBlackDielectricReflectsTheFresnelLaw) {
  HLSLBRDFData r = matRecord();
  r.brdfFlags = 0x1u | 0x8u | 0x400u;
  matSet(r.inputs[4], 1.0f);
  r.inputs[7].value[0] = 1.5f;
  MatSphereView view(r);
  const PathOptions o = matFurnaceOptions();
  PathTestTracer tracer(view.scene, o);
  EXPECT_NEAR(matRayMean(tracer, MatSphereView::rayAt(0.0f), o, 400), 0.04, 0.04 * 0.01);
  const double expected = matFresnel(0.5, 1.5);  // 0.0891867
  EXPECT_NEAR(matRayMean(tracer, MatSphereView::rayAt(60.0f), o, 400), expected, expected * 0.01);
}

TEST(MaterialClosedForms, SmoothMetalReflectsItsDiffuseColourHeadOn) {
  HLSLBRDFData r = matWhiteMetal(1.0f, 4);
  matSet(r.inputs[0], 0.9f, 0.6f, 0.2f);
  MatSphereView view(r);
  const PathOptions o = matFurnaceOptions();
  PathTestTracer tracer(view.scene, o);
  const float colour[3] = {0.9f, 0.6f, 0.2f};
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(matRayMean(tracer, MatSphereView::rayAt(0.0f), o, 200, k), colour[k], colour[k] * 0.01) << k;
}

TEST(MaterialClosedForms, FogAbsorbsByItsLawOverTheDiameter) {
  HLSLBRDFData r = matGlass(1.0f, 1.0f);
  r.fogEnabled = 1;
  r.fogColor[0] = 0.5f;
  r.fogColor[1] = 0.8f;
  r.fogColor[2] = 0.2f;
  r.fogMultiplier = 0.7f;
  r.fogBiasExponent = 1.5f;
  MatSphereView view(r);
  const PathOptions o = matFurnaceOptions();
  PathTestTracer tracer(view.scene, o);
  for (int k = 0; k < 3; ++k) {
    // The diameter through the centre: 2 r with r = 1 (the mesh's poles are on y).
    const double expected = std::exp(std::log(double(r.fogColor[k])) * 0.7 * 1.5 * 2.0);
    EXPECT_NEAR(matRayMean(tracer, MatSphereView::rayAt(0.0f), o, 50, k), expected, expected * 0.01) << k;
  }
}

// Opacity: an untouched block 18 is opaque, texture index -2 invisible, a
// value of 0.5 lets half through; the default material is opaque.
TEST(MaterialOpacity, CameraAndShadowRaysSeeTheOpacityOfBlock18) {
  struct Row {
    const char* name;
    int32_t material;  // -1 the default material
    float opacity;     // -1: block 18 untouched
    float expected;    // what passes
  };
  const Row rows[] = {{"Untouched", 0, -1.0f, 0.0f},
                      {"CutOut", 0, 0.0f, 1.0f},
                      {"Half", 0, 0.5f, 0.5f},
                      {"Default", -1, -1.0f, 0.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HLSLBRDFData r = matRecord();  // black diffuse: only the background shows
    HLSLTextureParam& o = r.blocks[HLSLBRDFData::kOpacityBlock];
    if (row.opacity == 0.0f)
      o.textureIndex = -2;
    else if (row.opacity > 0.0f)
      o.value[0] = o.value[1] = o.value[2] = row.opacity;
    PathTestScene scene;
    scene.materials.push_back(r);
    scene.addInstance(scene.addMesh(sphereMesh({0, 0, 0}, 1.0f, 16, 32)), row.material);
    scene.environment.radiance = PtVec3{1.0f};
    scene.build();
    PathOptions options = matFurnaceOptions();
    PathTestTracer tracer(scene, options);
    if (row.material < 0) tracer.defaultMaterial = matRecord();
    // Behind the sphere the background; through both walls for the shadow ray.
    const PathRay camera{{0, 0, -10}, {0, 0, 1}};
    const double seen = matRayMean(tracer, camera, options, 2000);
    // Two walls: what passes both is the square of one wall's share.
    EXPECT_NEAR(seen, row.expected * row.expected, 0.03);
    const PtVec3 shadow = tracer.traceShadow({{0, 0, -10}, {0, 0, 1}, 0.0f, 20.0f});
    EXPECT_NEAR(shadow.x, row.expected * row.expected, 1e-6f);
  }
}

}  // namespace
}  // namespace zvdx::kernels::test
