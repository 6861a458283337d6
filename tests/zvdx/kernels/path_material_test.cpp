// BRDF records through the path tracer's core: white furnaces of every lobe
// (a sphere under a uniform environment of radiance 1 that absorbs nothing
// shows 1 in every pixel), closed forms at single rays of a distant view,
// and opacity for camera and shadow rays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/texture_layout.h"
#include "support/image_oracles.h"
#include "zvdx/kernels/path_bsdf.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/records/texture_info.h"
#include "zvdx/kernels/texture_fetch.h"
#include "zvdx/kernels/uniform_stream.h"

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
  o.maxBounces = o.maxDiffuseBounces = o.maxGlossyBounces = o.maxRefractionBounces = 15;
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
  // GTR away from GGX: long and short tails.
  for (const float gamma : {1.0f, 3.0f}) {
    HLSLBRDFData r = matWhiteMetal(0.5f, 4);
    r.gtrGamma = gamma;
    cases.push_back({"Metal5Gtr" + std::to_string(int(gamma)), r, 0.01f});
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

// Exact unpolarised Fresnel reflectance, computed by Python as the reference.
double matFresnel(double cosI, double n) {
  std::ostringstream script;
  script.precision(17);
  script << " -c \"import math; c = " << cosI << "; n = " << n
         << "; t = math.sqrt(1 - (1 - c * c) / (n * n)); rs = (c - n * t) / (c + n * t); "
            "rp = (n * c - t) / (n * c + t); print(repr(0.5 * (rs * rs + rp * rp)))\"";
  return std::stod(testsupport::runTool(std::string(testsupport::kPython) + script.str()));
}

TEST(MaterialClosedForms, SmoothBlackDielectricReflectsTheFresnelLaw) {
  HLSLBRDFData r = matRecord();
  r.brdfFlags = 0x1u | 0x8u | 0x400u;
  matSet(r.inputs[4], 1.0f);
  r.inputs[7].value[0] = 1.5f;
  MatSphereView view(r);
  const PathOptions o = matFurnaceOptions();
  PathTestTracer tracer(view.scene, o);
  const double centre = matRayMean(tracer, MatSphereView::rayAt(0.0f), o, 400);
  EXPECT_NEAR(centre, 0.04, 0.04 * 0.01);
  RecordProperty("centre", std::to_string(centre));
  const double expected = matFresnel(0.5, 1.5);  // 0.0891867
  ASSERT_NEAR(expected, 0.0891867, 1e-6);
  const double at60 = matRayMean(tracer, MatSphereView::rayAt(60.0f), o, 400);
  EXPECT_NEAR(at60, expected, expected * 0.01);
  RecordProperty("at_60_degrees", std::to_string(at60) + " of " + std::to_string(expected));
}

TEST(MaterialClosedForms, SmoothMetalReflectsItsDiffuseColourHeadOn) {
  HLSLBRDFData r = matWhiteMetal(1.0f, 4);
  matSet(r.inputs[0], 0.9f, 0.6f, 0.2f);
  MatSphereView view(r);
  const PathOptions o = matFurnaceOptions();
  PathTestTracer tracer(view.scene, o);
  const float colour[3] = {0.9f, 0.6f, 0.2f};
  for (int k = 0; k < 3; ++k) {
    const double seen = matRayMean(tracer, MatSphereView::rayAt(0.0f), o, 200, k);
    EXPECT_NEAR(seen, colour[k], colour[k] * 0.01) << k;
    RecordProperty("channel_" + std::to_string(k), std::to_string(seen));
  }
}

// A view keeps the shading of a record that reads nothing of the hit; a
// record edited in place shades anew once the view's generation moves on,
// as a view made after the edit shades it.
TEST(MaterialKeptShading, ARecordEditedInPlaceShadesAnewAtTheNextGeneration) {
  HLSLBRDFData r = matWhiteMetal(0.6f, 4);
  matSet(r.inputs[0], 0.8f);
  MatSphereView view(r);
  const PathOptions o = matFurnaceOptions();
  PathTestTracer tracer(view.scene, o);
  const PathRay ray = MatSphereView::rayAt(30.0f);
  const double before = matRayMean(tracer, ray, o, 64);
  struct Edit {
    const char* name;
    void (*apply)(HLSLBRDFData&);
  };
  const Edit edits[] = {
      {"diffuse colour", [](HLSLBRDFData& e) { matSet(e.inputs[0], 0.1f); }},
      {"reflection off", [](HLSLBRDFData& e) { e.brdfFlags &= ~0x1u; }},
      {"opacity",
       [](HLSLBRDFData& e) {
         for (float& v : e.blocks[HLSLBRDFData::kOpacityBlock].value) v = 0.25f;
       }},
  };
  for (const Edit& edit : edits) {
    HLSLBRDFData& record = view.scene.materials[0];
    const HLSLBRDFData kept = record;
    edit.apply(record);
    ++tracer.materialGeneration;
    PathTestTracer fresh(view.scene, o);
    const double edited = matRayMean(tracer, ray, o, 64);
    EXPECT_EQ(edited, matRayMean(fresh, ray, o, 64)) << edit.name;
    EXPECT_NE(edited, before) << edit.name;
    record = kept;
    ++tracer.materialGeneration;
    EXPECT_EQ(matRayMean(tracer, ray, o, 64), before) << edit.name;
  }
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
    const double seen = matRayMean(tracer, MatSphereView::rayAt(0.0f), o, 50, k);
    EXPECT_NEAR(seen, expected, expected * 0.01) << k;
    RecordProperty("channel_" + std::to_string(k), std::to_string(seen) + " of " + std::to_string(expected));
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

// Records of random words (NaNs, infinities, huge and negative values
// among them) shade with finite lobes: every sample and evaluation is
// finite and none of them returns more than a bounded weight.
TEST(MaterialRobustness, RandomRecordsShadeFinitely) {
  std::mt19937 random(5);
  const float specials[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 0.0f, -1.0f, 1.0f, 0.5f, 2.0f};
  for (int n = 0; n < 300; ++n) {
    HLSLBRDFData r = matRecord();
    auto* words = reinterpret_cast<uint32_t*>(&r);
    for (size_t k = 0; k < sizeof r / 4; ++k) {
      if (random() % 3) continue;
      float f =
          random() % 2 ? specials[random() % 10] : std::uniform_real_distribution<float>(-3.0f, 3.0f)(random);
      std::memcpy(&words[k], &f, 4);
    }
    r.brdfFlags = uint32_t(random());
    r.inputGraph = r.bumpNodes[0] = r.normalMapNode = -1;  // no graph results here
    MaterialInputContext c;
    c.normal = {0, 0, 1};
    c.dpdu = {1, 0, 0};
    c.dpdv = {0, 1, 0};
    const ShadingMaterial m = shadingMaterialOf(r, c);
    ASSERT_TRUE(isFinite(m.diffuse) && isFinite(m.reflectionColor) && isFinite(m.refractionColor)) << n;
    ASSERT_TRUE(isFinite(m.shadingNormal) && isFinite(m.absorption) && std::isfinite(m.opacity)) << n;
    for (const bool front : {true, false}) {
      const PathBsdf bsdf(m, normalize(PtVec3{0.3f, 0.1f, 0.9f}), front, true, true);
      ASSERT_TRUE(isFinite(bsdf.albedo())) << n;
      UniformStream s(uint32_t(n), 1, 2);
      for (int i = 0; i < 64; ++i) {
        const PathBsdf::Sample b = bsdf.sample(s.next(), s.next(), s.next());
        if (b.valid) {
          ASSERT_TRUE(isFinite(b.weight)) << n;
          EXPECT_LT(maxComponent(b.weight), 1e4f) << n;
        }
        const PtVec3 wi = normalize(PtVec3{s.next() - 0.5f, s.next() - 0.5f, s.next() - 0.5f});
        const PathBsdf::Value v = bsdf.evaluate(wi);
        ASSERT_TRUE(isFinite(v.f) && std::isfinite(v.pdf)) << n;
      }
    }
  }
}

// A float RGBA image bound as slot 0 of the texture fetch.
struct MatFloatTexture {
  MatFloatTexture(uint32_t w, uint32_t h, const std::vector<float>& rgba)
      : layout(d3d12::engine::computeTextureLayout(d3d12::engine::Format::R32G32B32A32Float,
                                                   d3d12::engine::ResourceDimension::Texture2D, w, h, 1, 1)),
        info{3u | 4u, w, h, std::min(w, h), 0} {
    using namespace d3d12::engine;
    bytes.resize(layout.totalBytes);
    const Subresource& level = layout.subresources[0];
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(bytes.data() + level.offset + size_t(y) * level.rowPitch, rgba.data() + size_t(y) * w * 4,
                  size_t(w) * 16);
    bindings.setShaderResource(kTextureInfoRegister, 0,
                               bufferView(reinterpret_cast<std::byte*>(&info), sizeof info, sizeof info));
    bindings.setUnorderedAccess(kMinMipRegister, 0, bufferView(reinterpret_cast<std::byte*>(&minMip), 4, 4));
    bindings.setShaderResource(
        kTextureViewRegister, 0,
        textureView(bytes.data(), layout, ViewKind::Texture2D, Format::R32G32B32A32Float, 0, ~0u));
    fetcher.emplace(bindings);
  }
  d3d12::engine::TextureLayout layout;
  std::vector<std::byte> bytes;
  TextureInfoRecord info;
  int32_t minMip = 256;
  d3d12::engine::FixedBindings bindings;
  std::optional<TextureFetcher> fetcher;
};

// A plane of side 2 at y = 0 facing +y, its UVs (x + 1) / 2 and (z + 1) / 2.
int matAddPlane(PathTestScene& scene) {
  return scene.addMesh(Mesh{{-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1}, {0, 2, 1, 0, 3, 2}}, {},
                       {0, 0, 1, 0, 1, 1, 0, 1});
}

HLSLTextureParam matTextureBlock(bool scalar) {
  HLSLTextureParam b;
  b.setDefaults(scalar, 0.0f);
  b.textureIndex = 0;
  b.multiplier = 1.0f;
  return b;
}

// A bump of height u (a ramp texture) tilts the plane's normal by atan(amount
// x dh/du / |dP/du|) = atan(amount / 2): under a small light straight above,
// the white plane darkens by the cosine of that tilt.
TEST(MaterialMaps, BumpRampDarkensByTheCosineOfItsTilt) {
  const uint32_t w = 256;
  std::vector<float> ramp;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < w; ++x) ramp.insert(ramp.end(), 4, (float(x) + 0.5f) / float(w));
  MatFloatTexture texture(w, 4, ramp);
  for (const float amount : {0.5f, 1.0f, 2.0f}) {
    SCOPED_TRACE(amount);
    double lit[2];
    for (int bumped = 0; bumped < 2; ++bumped) {
      PathTestScene scene;
      scene.textures = &*texture.fetcher;
      HLSLBRDFData r = matWhiteDiffuse();
      if (bumped) {
        r.blocks[HLSLBRDFData::kBumpBlock] = matTextureBlock(true);
        r.bumpAmount = amount;
      }
      scene.materials.push_back(r);
      scene.addInstance(matAddPlane(scene), 0);
      PathRectLight light;  // 0.2 x 0.2 at height 100, facing down
      light.corner = {-0.1f, 100.0f, -0.1f};
      light.edgeU = {0.2f, 0, 0};
      light.edgeV = {0, 0, 0.2f};
      light.radiance = PtVec3{1e5f};
      light.visibleToRays = false;
      scene.lights.push_back(light);
      scene.build();
      PathOptions o = matFurnaceOptions();
      o.maxBounces = 1;
      PathTestTracer tracer(scene, o);
      lit[bumped] = 0.0;
      for (const float x : {-0.3f, 0.0f, 0.4f})
        lit[bumped] += matRayMean(tracer, {{x, 5.0f, 0.1f}, {0, -1, 0}}, o, 64);
    }
    const double expected = std::cos(std::atan(double(amount) / 2.0));
    EXPECT_NEAR(lit[1] / lit[0], expected, 0.005) << "unbumped " << lit[0];
    RecordProperty("ratio_" + std::to_string(amount),
                   std::to_string(lit[1] / lit[0]) + " of " + std::to_string(expected));
  }
}

// A flat normal map, (0.5, 0.5, 1) with blue to Z, changes nothing.
TEST(MaterialMaps, FlatNormalMapChangesNoPixel) {
  std::vector<float> flat, tilted;
  for (int i = 0; i < 8 * 8; ++i) {
    flat.insert(flat.end(), {0.5f, 0.5f, 1.0f, 1.0f});
    tilted.insert(tilted.end(), {0.8f, 0.5f, 0.9f, 1.0f});
  }
  MatFloatTexture flatTexture(8, 8, flat), tiltedTexture(8, 8, tilted);
  const auto render = [&](bool mapped, MatFloatTexture& texture, uint32_t projection = 0) {
    PathTestScene scene;
    scene.textures = &*texture.fetcher;
    HLSLBRDFData sphere = matDiffuseUnderFresnel(0.7f);
    matSet(sphere.inputs[0], 0.8f, 0.5f, 0.3f);
    HLSLBRDFData floor = matRecord();
    matSet(floor.inputs[0], 0.6f);
    if (mapped) {
      for (HLSLBRDFData* r : {&sphere, &floor}) {
        r->blocks[HLSLBRDFData::kNormalMapBlock] = matTextureBlock(false);
        r->brdfFlags |= 0x2000u | projection;
      }
    }
    scene.materials = {sphere, floor};
    const Mesh ball = sphereMesh({0, 1, 4}, 1.0f, 24, 48);
    scene.addInstance(scene.addMesh(ball, radialNormals(ball, {0, 1, 4}), sphereUvs(24, 48)), 0);
    scene.addInstance(matAddPlane(scene), 1);
    scene.environment.radiance = PtVec3{0.5f};
    PathRectLight light;
    light.corner = {-1.0f, 4.0f, 3.0f};
    light.edgeU = {0, 0, 2.0f};
    light.edgeV = {2.0f, 0, 0};
    light.radiance = PtVec3{5.0f};
    light.visibleToRays = false;
    scene.lights.push_back(light);
    scene.build();
    PathTestImage image(24, 16);
    PathOptions o;
    o.maxBounces = 3;
    o.russianRoulette = false;
    renderPasses(scene, pinholeCamera({0, 1.2f, 0}, {0, -0.05f, 1}, {0, 1, 0}, 0.8f, 24, 16), o, image, 8);
    return image.sumA;
  };
  const std::vector<float> plain = render(false, flatTexture), mapped = render(true, flatTexture);
  ASSERT_EQ(plain.size(), mapped.size());
  float worst = 0.0f;
  for (size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::fabs(plain[i] - mapped[i]) / 8.0f);
  EXPECT_LE(worst, 1e-4f);
  // Nor projected on the three planes, or through a rotated select.
  for (const uint32_t projection : {0x20000u, 0x40000u, 0x60000u}) {
    const std::vector<float> projected = render(true, flatTexture, projection);
    float off = 0.0f;
    for (size_t i = 0; i < plain.size(); ++i) off = std::max(off, std::fabs(plain[i] - projected[i]) / 8.0f);
    EXPECT_LE(off, 1e-4f) << std::hex << projection;
  }
  // A tilted map does change the image: the map is read.
  const std::vector<float> bent = render(true, tiltedTexture);
  float moved = 0.0f;
  for (size_t i = 0; i < plain.size(); ++i) moved = std::max(moved, std::fabs(plain[i] - bent[i]) / 8.0f);
  EXPECT_GT(moved, 0.02f);
  RecordProperty("largest_difference", std::to_string(worst));
}

// A normal-map record reading block 17 (slot 0) with blue to Z.
HLSLBRDFData matNormalMapped(uint32_t flags) {
  HLSLBRDFData r = matRecord();
  r.blocks[HLSLBRDFData::kNormalMapBlock] = matTextureBlock(false);
  r.brdfFlags |= 0x2000u | flags;
  return r;
}

// A hit at `p` with normal n and UV frame (dpdu, dpdv), every UV channel (u, v).
MaterialInputContext matSurface(PtVec3 p, PtVec3 n, PtVec3 dpdu, PtVec3 dpdv, float u, float v,
                                TextureFetcher* textures) {
  MaterialInputContext c;
  c.textures = textures;
  c.position = p;
  c.normal = n;
  c.dpdu = dpdu;
  c.dpdv = dpdv;
  for (auto& uv : c.uv) uv[0] = u, uv[1] = v;
  return c;
}

// The angle between unit vectors, from their chord: acos of a float dot
// cannot resolve less than about 3e-4.
float matAngle(PtVec3 a, PtVec3 b) { return 2.0f * std::asin(std::min(length(a - b) * 0.5f, 1.0f)); }

// On a plane facing an axis only that axis's projection counts: the
// tri-planar normal equals the plain map read at the plane's coordinates
// (p.T, p.B) in the frame (T, B = N x T), here on a map whose tilt varies
// in both u and v, so a swapped coordinate or frame shows.
TEST(MaterialMaps, TriPlanarOnAnAxisPlaneIsThatPlanesProjection) {
  const uint32_t w = 16;
  std::vector<float> varying;
  for (uint32_t y = 0; y < w; ++y)
    for (uint32_t x = 0; x < w; ++x)
      varying.insert(varying.end(), {0.2f + 0.6f * (float(x) + 0.5f) / w, 0.8f - 0.5f * (float(y) + 0.5f) / w,
                                     0.8f, 1.0f});
  MatFloatTexture texture(w, w, varying);
  const PtVec3 p{0.31f, 0.62f, 0.17f};
  struct Plane {
    const char* name;
    PtVec3 n, t, b;
  } planes[] = {
      {"+z", {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {"-z", {0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
      {"+x", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {"-x", {-1, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      {"+y", {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},  {"-y", {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},
  };
  for (const Plane& plane : planes) {
    SCOPED_TRACE(plane.name);
    const float u = dot(p, plane.t), v = dot(p, plane.b);
    const MaterialInputContext c = matSurface(p, plane.n, plane.t, plane.b, u, v, &*texture.fetcher);
    const PtVec3 plain = mappedNormal(matNormalMapped(0), c);
    // The UVs of the hit are not the projection's: tri-planar ignores them.
    MaterialInputContext elsewhere = c;
    for (auto& uv : elsewhere.uv) uv[0] = 0.9f, uv[1] = 0.05f;
    const PtVec3 projected = mappedNormal(matNormalMapped(0x20000u), elsewhere);
    EXPECT_GT(matAngle(plain, plane.n), 0.1f);  // the map does tilt
    EXPECT_LT(matAngle(plain, projected), 1e-4f)
        << projected.x << " " << projected.y << " " << projected.z;
  }
}

// A flat map stays the hit's normal however the planes blend, and a tilted
// one tilts an oblique normal by no more than its own tilt. (On the diagonal
// the three planes' tangents cancel: no direction there.)
TEST(MaterialMaps, TriPlanarBlendKeepsAFlatMapsNormal) {
  std::vector<float> flatRgba, tiltedRgba;
  for (int i = 0; i < 16; ++i) {
    flatRgba.insert(flatRgba.end(), {0.5f, 0.5f, 1.0f, 1.0f});
    tiltedRgba.insert(tiltedRgba.end(), {0.7f, 0.5f, 1.0f, 1.0f});
  }
  MatFloatTexture flatTexture(4, 4, flatRgba), tiltedTexture(4, 4, tiltedRgba);
  const float tilt = std::atan(0.4f);
  for (const PtVec3 direction : {PtVec3{0.9f, 0.5f, 0.7f}, PtVec3{-0.3f, 0.9f, 0.2f}, PtVec3{0.6f, -0.1f, -0.8f},
                                 PtVec3{1, 0, 1}}) {
    const PtVec3 n = normalize(direction);
    SCOPED_TRACE(n.x);
    const PtVec3 p{0.4f, -1.3f, 2.1f};
    const PtFrame frame(n);
    const MaterialInputContext flatHit = matSurface(p, n, frame.t, frame.b, 0.2f, 0.3f, &*flatTexture.fetcher);
    const PtVec3 same = mappedNormal(matNormalMapped(0x20000u), flatHit);
    EXPECT_LT(matAngle(same, n), 1e-4f);
    const MaterialInputContext tiltedHit =
        matSurface(p, n, frame.t, frame.b, 0.2f, 0.3f, &*tiltedTexture.fetcher);
    const PtVec3 bent = mappedNormal(matNormalMapped(0x20000u), tiltedHit);
    EXPECT_NEAR(dot(bent, bent), 1.0f, 1e-5f);
    EXPECT_GT(matAngle(bent, n), 0.01f);
    EXPECT_LE(matAngle(bent, n), tilt + 1e-4f);
  }
}

// A rotated select reads the map through UVs turned by diag(-1, -1, 1), a
// half turn: it equals the plain map turned by a further 180 degrees, over
// rotations and through the graph's node as through block 17.
TEST(MaterialMaps, RotatedSelectIsAHalfTurnOfTheMap) {
  const float tilted[3] = {0.75f, 0.35f, 0.9f};
  MatFloatTexture texture(2, 2, {tilted[0], tilted[1], tilted[2], 1, tilted[0], tilted[1], tilted[2], 1,
                                 tilted[0], tilted[1], tilted[2], 1, tilted[0], tilted[1], tilted[2], 1});
  const float graph[3] = {tilted[0], tilted[1], tilted[2]};
  const PtVec3 n = normalize(PtVec3{0.2f, 0.3f, 1.0f});
  const PtFrame frame(n);
  for (const bool fromGraph : {false, true}) {
    for (const float degrees : {0.0f, 90.0f, 35.0f, -120.0f}) {
      SCOPED_TRACE(std::to_string(degrees) + (fromGraph ? " graph" : " block"));
      MaterialInputContext c = matSurface({}, n, frame.t, frame.b, 0.5f, 0.5f, &*texture.fetcher);
      const auto record = [&](uint32_t flags, float angle) {
        HLSLBRDFData r = matNormalMapped(flags);
        const float a = angle * 3.14159265f / 180.0f;
        r.normalMapRotationCos = std::cos(a);
        r.normalMapRotationSin = std::sin(a);
        if (fromGraph) {
          r.blocks[HLSLBRDFData::kNormalMapBlock].textureIndex = -1;
          r.normalMapNode = 0;
        }
        return r;
      };
      if (fromGraph) {
        c.graphResults = graph;
        c.graphResultCount = 3;
      }
      const PtVec3 selected = mappedNormal(record(0x40000u, degrees), c);
      const PtVec3 turned = mappedNormal(record(0, degrees + 180.0f), c);
      const PtVec3 unturned = mappedNormal(record(0, degrees), c);
      EXPECT_LT(matAngle(selected, turned), 1e-4f);
      EXPECT_GT(matAngle(selected, unturned), 0.1f);
    }
  }
}

}  // namespace
}  // namespace zvdx::kernels::test
