// Material-table records resolved per hit: the resolution table by kind,
// then the wrappers through the path tracer's core (layered blends,
// render-stats visibility, overrides per ray type, multi-materials by face
// id, two-sided translucency lit from behind).
#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zvdx/kernels/material_resolve.h"
#include "zvdx/kernels/path_environment.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/records/hlsl_material_data.h"

namespace zvdx::kernels::test {
namespace {

HLSLMaterialData wrapWrapper(uint32_t flags) {
  HLSLMaterialData r;
  r.setEmpty();
  r.flags = flags;
  return r;
}

HLSLBRDFData wrapDiffuse(PtVec3 c) {
  HLSLBRDFData r;
  r.setDefaults();
  r.inputs[0].value[0] = c.x;
  r.inputs[0].value[1] = c.y;
  r.inputs[0].value[2] = c.z;
  return r;
}

// A smooth metal reflects its diffuse colour: white.
HLSLBRDFData wrapMirror() {
  HLSLBRDFData r = wrapDiffuse(PtVec3{1.0f});
  r.brdfFlags = 0x1u;
  r.brdfType = 4;
  for (int c = 0; c < 3; ++c) r.inputs[4].value[c] = 1.0f;
  r.inputs[6].value[0] = 1.0f;
  r.inputs[8].value[0] = 1.0f;
  return r;
}

// Aux record whose inputs carry the given values (layer weights, translucency).
HLSLBRDFData wrapWeights(std::vector<float> w) {
  HLSLBRDFData r;
  r.setDefaults();
  for (size_t j = 0; j < w.size(); ++j)
    for (int c = 0; c < 3; ++c) r.inputs[j].value[c] = w[j];
  return r;
}

constexpr int32_t kWrapNone = 0x7FFFFFFF;

TEST(MaterialResolve, EachKindPicksItsMaterial) {
  std::vector<HLSLBRDFData> brdfs(4, wrapDiffuse(PtVec3{0.5f}));
  std::vector<HLSLMaterialData> w;
  // 0: multi over ids 0, 1 and 12 (BRDFs 0, 1, 2), wrap_id off.
  HLSLMaterialData multi = wrapWrapper(1);
  multi.primary = ~0;
  for (int32_t& x : multi.words) x = ~0;
  multi.words[1] = ~1;
  multi.count = 12;
  multi.extraOffsetA = 0;
  w.push_back(multi);
  // 1: the same with wrap_id: id 14 wraps to 1.
  multi.flags |= 0x10u;
  w.push_back(multi);
  // 2: override base 0, GI 1, reflection 2, refraction 3, shadow 1.
  HLSLMaterialData over = wrapWrapper(5);
  const int32_t picks[5] = {~0, ~1, ~2, ~3, ~1};
  for (int k = 0; k < 5; ++k) over.words[k] = picks[k];
  w.push_back(over);
  // 3: render stats, reflections only, no shadows received.
  HLSLMaterialData stats = wrapWrapper(0x20003);
  stats.primary = ~3;
  stats.words[0] = 0x2;
  w.push_back(stats);
  // 4: material id over the override; 5: UVW select over the multi.
  HLSLMaterialData id = wrapWrapper(7);
  id.primary = 2;
  id.count = 3;
  w.push_back(id);
  HLSLMaterialData uvw = wrapWrapper(4);
  uvw.primary = 0;
  w.push_back(uvw);
  // 6: two-sided without translucency, front 1, back 2.
  HLSLMaterialData two = wrapWrapper(2);
  two.words[0] = ~1;
  two.words[1] = ~2;
  w.push_back(two);
  // 7: a multi whose TexExtMaterialID list (one bit per face id) maps face 2 to id 1.
  HLSLMaterialData ext = multi;
  ext.flags = 1u | 0x20u | 0x40u;
  ext.extraOffsetB = 9;
  w.push_back(ext);
  // The id table: sparse {0: B0, 1: B1, 12: B2}; then the bit list of 3 ids: 0b100.
  const std::vector<int32_t> extra = {-3, 0, 1, 12, ~0, ~1, ~2, 0, 0, 3, 0b100};
  const MaterialTables tables{w, extra, brdfs};

  struct Case {
    const char* what;
    int32_t index;
    MaterialRayType type;
    bool front;
    int32_t faceId;
    int32_t brdf;
    bool visible;
    bool receives;
  };
  using T = MaterialRayType;
  const Case cases[] = {
      {"BRDF index", ~2, T::Camera, true, 0, 2, true, true},
      {"none", kWrapNone, T::Camera, true, 0, -1, true, true},
      {"out of the table", 99, T::Camera, true, 0, -1, true, true},
      {"multi id 1 (word 6)", 0, T::Camera, true, 1, 1, true, true},
      {"multi id 12 (table)", 0, T::Camera, true, 12, 2, true, true},
      {"multi unlisted id 5", 0, T::Camera, true, 5, 0, true, true},
      {"multi unlisted id 40", 0, T::Camera, true, 40, 0, true, true},
      {"multi wrap 14 -> 1", 1, T::Camera, true, 14, 1, true, true},
      {"multi wrap -12 -> 1", 1, T::Camera, true, -12, 1, true, true},
      {"override camera", 2, T::Camera, true, 0, 0, true, true},
      {"override GI", 2, T::GI, true, 0, 1, true, true},
      {"override reflection", 2, T::Reflection, true, 0, 2, true, true},
      {"override refraction", 2, T::Refraction, true, 0, 3, true, true},
      {"override shadow", 2, T::Shadow, true, 0, 1, true, true},
      {"stats hidden from the camera", 3, T::Camera, true, 0, -1, false, true},
      {"stats seen in reflections", 3, T::Reflection, true, 0, 3, true, false},
      {"stats casts no shadow", 3, T::Shadow, true, 0, -1, false, true},
      {"material id shades its base", 4, T::Reflection, true, 0, 2, true, true},
      {"UVW select shades its base", 5, T::Camera, true, 1, 1, true, true},
      {"two-sided front", 6, T::Camera, true, 0, 1, true, true},
      {"two-sided back", 6, T::Camera, false, 0, 2, true, true},
      {"ext list face 2 -> id 1", 7, T::Camera, true, 2, 1, true, true},
      {"ext list face 1 -> id 0", 7, T::Camera, true, 1, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MaterialHitInfo info;
    info.rayType = c.type;
    info.frontFace = c.front;
    info.faceMaterialId = c.faceId;
    const ResolvedMaterial r = resolveMaterial(tables, c.index, info);
    EXPECT_EQ(r.brdf, c.brdf);
    EXPECT_EQ(r.visible, c.visible);
    EXPECT_EQ(r.receivesShadows, c.receives);
    EXPECT_FALSE(r.throughSheet);
  }
}

TEST(MaterialResolve, NestingEndsAtTheDepthLimit) {
  const std::vector<HLSLBRDFData> brdfs{wrapDiffuse(PtVec3{1.0f})};
  for (const int wrappers : {kMaxWrapperDepth, kMaxWrapperDepth + 1}) {
    SCOPED_TRACE(wrappers);
    std::vector<HLSLMaterialData> chain;
    for (int k = 0; k < wrappers; ++k) {
      HLSLMaterialData id = wrapWrapper(7);
      id.primary = k + 1 < wrappers ? k + 1 : ~0;
      chain.push_back(id);
    }
    const ResolvedMaterial r = resolveMaterial({chain, {}, brdfs}, 0, {});
    EXPECT_EQ(r.brdf, wrappers <= kMaxWrapperDepth ? 0 : -1);
  }
  // A record naming itself ends there too.
  std::vector<HLSLMaterialData> loop{wrapWrapper(7)};
  loop[0].primary = 0;
  EXPECT_EQ(resolveMaterial({loop, {}, brdfs}, 0, {}).brdf, -1);
}

TEST(MaterialResolve, ExtraTablesReadDenseSparseAndBrokenForms) {
  // Dense [5, 1, m1, m2, m3, m1, m5] for ids 1, 2, 3, 5 (id 4 the default).
  const std::vector<int32_t> dense = {5, 1, 10, 20, 30, 10, 50};
  const int32_t ids[] = {0, 1, 2, 3, 4, 5, 6};
  const int32_t want[] = {-7, 10, 20, 30, 10, 50, -7};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(extraTableLookup(dense, 0, ids[k], -7), want[k]) << k;
  const std::vector<int32_t> sparse = {-2, 1, 100, 11, 111};
  EXPECT_EQ(extraTableLookup(sparse, 0, 100, -7), 111);
  EXPECT_EQ(extraTableLookup(sparse, 0, 50, -7), -7);
  // Empty, cut short, offsets outside: the default.
  EXPECT_EQ(extraTableLookup(std::vector<int32_t>{0}, 0, 0, -7), -7);
  EXPECT_EQ(extraTableLookup(std::vector<int32_t>{5, 1, 10}, 0, 3, -7), -7);
  EXPECT_EQ(extraTableLookup(std::vector<int32_t>{-3, 1, 2}, 0, 1, -7), -7);
  EXPECT_EQ(extraTableLookup(dense, -1, 1, -7), -7);
  EXPECT_EQ(extraTableLookup(dense, 7, 1, -7), -7);
  const std::vector<int32_t> ends = {-2, INT32_MIN, INT32_MAX, 1, 2};
  EXPECT_EQ(extraTableLookup(ends, 0, INT32_MAX, -7), 2);
}

// The picks of a layered record and of a translucent sheet average to their
// blends: the mean weight of each material over many numbers u.
TEST(MaterialResolve, PicksAverageToTheBlend) {
  std::vector<HLSLBRDFData> brdfs{wrapDiffuse(PtVec3{1.0f}), wrapDiffuse(PtVec3{1.0f}),
                                  wrapWeights({0.3f, 0.6f, 0.5f}), wrapWeights({0.25f})};
  std::vector<HLSLMaterialData> w;
  HLSLMaterialData layered = wrapWrapper(6);
  layered.primary = 2;
  layered.count = 3;
  layered.words[0] = ~0;
  layered.words[1] = ~1;
  layered.words[2] = ~0;
  w.push_back(layered);
  layered.flags |= 0x10u;  // additive: 1.4 in all, scaled to 1
  w.push_back(layered);
  HLSLMaterialData two = wrapWrapper(2);
  two.words[0] = ~0;
  two.words[1] = ~1;
  const float t[3] = {0.2f, 0.5f, 0.8f};
  for (int c = 0; c < 3; ++c) two.words[2 + c] = std::bit_cast<int32_t>(t[c]);
  w.push_back(two);
  const MaterialTables tables{w, {}, brdfs};
  struct Case {
    int32_t index;
    PtVec3 want0, want1;  // mean weight of BRDF 0 and of BRDF 1
  };
  // Stacked: layer 2 takes 0.5, layer 1 0.6 of the rest, layer 0 what is left.
  const Case cases[] = {{0, PtVec3{0.5f + 0.2f}, PtVec3{0.3f}},
                        {1, PtVec3{0.8f / 1.4f}, PtVec3{0.6f / 1.4f}},
                        {2, PtVec3{0.8f, 0.5f, 0.2f}, PtVec3{0.2f, 0.5f, 0.8f}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    PtVec3 sum[2];
    const int n = 4000;
    for (int i = 0; i < n; ++i) {
      MaterialHitInfo info;
      info.u = (float(i) + 0.5f) / float(n);
      const ResolvedMaterial r = resolveMaterial(tables, c.index, info);
      ASSERT_GE(r.brdf, 0);
      EXPECT_EQ(r.throughSheet, c.index == 2 && r.brdf == 1);
      sum[r.brdf] += r.weight;
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(sum[0][k] / n, c.want0[k], 2e-3f);
      EXPECT_NEAR(sum[1][k] / n, c.want1[k], 2e-3f);
    }
  }
}

PathOptions wrapOptions(int bounces) {
  PathOptions o;
  o.maxBounces = bounces;
  o.russianRoulette = false;
  return o;
}

PtVec3 wrapMean(PathTestTracer& tracer, const PathRay& ray, const PathOptions& o, int n) {
  PtVec3 sum;
  for (int i = 0; i < n; ++i) {
    PathSampler sampler(0, uint32_t(i), 5);
    sum += tracePath(tracer, ray, nullptr, sampler, o).radiance;
  }
  return sum * (1.0f / float(n));
}

// A sphere of layered diffuse BRDFs under a uniform environment of 1 shows
// the blend of their albedos; white layers never pass 1.
TEST(PathWrappers, LayeredSphereShowsTheBlendOfItsLayers) {
  struct Case {
    const char* what;
    PtVec3 bottom, top;
    float w0, w1;
    bool additive;
    PtVec3 want;
  };
  const Case cases[] = {
      {"50/50 red and blue", {1, 0, 0}, {0, 0, 1}, 0.5f, 0.5f, false, {0.5f, 0.0f, 0.5f}},
      {"white, stacked", PtVec3{1.0f}, PtVec3{1.0f}, 1.0f, 0.7f, false, PtVec3{1.0f}},
      {"white, additive past 1", PtVec3{1.0f}, PtVec3{1.0f}, 0.9f, 0.8f, true, PtVec3{1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PathTestScene scene;
    scene.materials = {wrapDiffuse(c.bottom), wrapDiffuse(c.top), wrapWeights({c.w0, c.w1})};
    HLSLMaterialData layered = wrapWrapper(c.additive ? 0x16u : 6u);
    layered.primary = 2;
    layered.count = 2;
    layered.words[0] = ~0;
    layered.words[1] = ~1;
    scene.wrappers.push_back(layered);
    scene.addWrapperInstance(scene.addMesh(sphereMesh({0, 0, 6}, 2.0f, 16, 32)), 0);
    scene.environment.radiance = PtVec3{1.0f};
    scene.build();
    PathTestImage image(8, 8);
    renderPasses(scene, pinholeCamera({0, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.5f, 8, 8), wrapOptions(8), image,
                 256);
    // Each sample shows one layer: pixels are noisy, the image's mean is not.
    PtVec3 all;
    for (uint32_t p = 0; p < 64; ++p) {
      SCOPED_TRACE(p);
      ASSERT_GT(image.depth[p], 0.0f);
      all += image.mean(p) * (1.0f / 64.0f);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(image.mean(p)[k], c.want[k], 0.15f);
        EXPECT_LE(image.mean(p)[k], 1.01f);
      }
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(all[k], c.want[k], 0.012f);
  }
}

// A small rectangle 4 m up, emitting downwards; only light samples reach it.
PathRectLight smallLightAbove() {
  PathRectLight light;
  light.corner = {-0.25f, 4.0f, -0.25f};
  light.edgeU = {0.5f, 0, 0};
  light.edgeV = {0, 0, 0.5f};
  light.radiance = PtVec3{4.0f};
  light.visibleToRays = false;
  return light;
}

// A red sphere above a grey floor, lit by a small light above it: hidden
// from the camera it still shadows the floor; without shadows the camera
// sees it and the floor under it is lit as if it were not there, as it is
// when the floor takes no shadows.
TEST(PathWrappers, RenderStatsHideFromTheCameraOrDropTheShadow) {
  struct Case {
    const char* what;
    int32_t visibility;  // word 5
    bool withSphere;
    bool seenFromAbove;
    bool floorTakesShadows = true;
  };
  const Case cases[] = {{"no sphere", 0, false, false},
                        {"no camera", 0x3E, true, false},
                        {"no shadows", 0xF, true, true},
                        {"floor takes no shadows", 0x3F, true, true, false}};
  float litFloor = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PathTestScene scene;
    scene.materials = {wrapDiffuse(PtVec3{0.5f}), wrapDiffuse({1, 0, 0})};
    HLSLMaterialData stats = wrapWrapper(0x20013);
    stats.primary = ~1;
    stats.words[0] = c.visibility;
    scene.wrappers.push_back(stats);
    HLSLMaterialData floorStats = wrapWrapper(0x20003);  // seen by every ray, receives no shadows
    floorStats.primary = ~0;
    floorStats.words[0] = 0x3F;
    scene.wrappers.push_back(floorStats);
    const int floor =
        scene.addMesh(Mesh{{-50, 0, -50, 50, 0, -50, 50, 0, 50, -50, 0, 50}, {0, 2, 1, 0, 3, 2}});
    if (c.floorTakesShadows)
      scene.addInstance(floor, 0);
    else
      scene.addWrapperInstance(floor, 1);
    if (c.withSphere) scene.addWrapperInstance(scene.addMesh(sphereMesh({0, 2, 0}, 1.0f, 24, 48)), 0);
    scene.lights.push_back(smallLightAbove());
    scene.build();
    const PathOptions o = wrapOptions(1);
    PathTestTracer tracer(scene, o);
    // From above, through where the sphere is: its top at 3 m, else the floor at 5 m.
    PathSampler sampler(0, 0, 5);
    const PathSample top = tracePath(tracer, {{0, 5, 0}, {0, -1, 0}}, nullptr, sampler, o);
    EXPECT_NEAR(top.depth, c.seenFromAbove ? 2.0f : 5.0f, 1e-3f);
    if (c.seenFromAbove) {
      EXPECT_GT(top.radiance.x, 0.01f);
      EXPECT_EQ(top.radiance.y, 0.0f);
    }
    // The floor right under it, seen from the side below the sphere.
    const PtVec3 from{-3.0f, 0.5f, 0.0f};
    const PtVec3 under = wrapMean(tracer, {from, normalize(PtVec3{0, 0, 0} - from)}, o, 2000);
    if (!c.withSphere) {
      litFloor = under.y;
      EXPECT_GT(litFloor, 0.005f);
    } else if ((c.visibility & 0x30) && c.floorTakesShadows) {
      EXPECT_EQ(under.y, 0.0f);
    } else {
      EXPECT_NEAR(under.y, litFloor, 1e-5f);
    }
  }
}

// A sky of radiance 1 seen as an image: sampled over the whole sphere.
class UniformImageSky final : public PathEnvironmentLight {
 public:
  bool empty() const override { return false; }
  PtVec3 radiance(PtVec3) const override { return PtVec3{1.0f}; }
  PtVec3 sample(float u, float v, float& pdf) const override {
    pdf = kPdf;
    const float z = 1.0f - 2.0f * u, r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    return {r * std::cos(6.2831853f * v), r * std::sin(6.2831853f * v), z};
  }
  float pdf(PtVec3) const override { return kPdf; }

 private:
  static constexpr float kPdf = 0.25f / 3.14159265f;
};

// A floor that takes no shadows is lit under a sphere as if the sphere cast
// none, by every kind of light the path samples: a record light's and an
// image sky's shadow rays honour the floor's flag as a rectangle's do.
TEST(PathWrappers, AFloorThatTakesNoShadowsIsLitUnderASphereAsIfItCastNone) {
  enum class Kind { Rectangle, Point, ImageSky };
  const std::pair<const char*, Kind> kinds[] = {
      {"rectangle light", Kind::Rectangle}, {"point light", Kind::Point}, {"image sky", Kind::ImageSky}};
  const UniformImageSky sky;
  for (const auto& [what, kind] : kinds) {
    SCOPED_TRACE(what);
    // The floor under the sphere, which casts shadows or not, and the floor
    // takes them or not.
    const auto floorUnder = [&, kind = kind](bool sphereCastsShadows, bool floorTakesShadows) {
      PathTestScene scene;
      scene.materials = {wrapDiffuse(PtVec3{0.5f}), wrapDiffuse({1, 0, 0})};
      HLSLMaterialData sphereStats = wrapWrapper(0x20013);
      sphereStats.primary = ~1;
      sphereStats.words[0] = sphereCastsShadows ? 0x3F : 0xF;
      scene.wrappers.push_back(sphereStats);
      HLSLMaterialData floorStats = wrapWrapper(0x20003);  // seen by every ray, receives no shadows
      floorStats.primary = ~0;
      floorStats.words[0] = 0x3F;
      scene.wrappers.push_back(floorStats);
      const int floor = scene.addMesh(Mesh{{-50, 0, -50, 50, 0, -50, 50, 0, 50, -50, 0, 50}, {0, 2, 1, 0, 3, 2}});
      if (floorTakesShadows)
        scene.addInstance(floor, 0);
      else
        scene.addWrapperInstance(floor, 1);
      scene.addWrapperInstance(scene.addMesh(sphereMesh({0, 2, 0}, 1.0f, 24, 48)), 0);
      if (kind == Kind::Rectangle)
        scene.lights.push_back(smallLightAbove());
      else if (kind == Kind::Point) {
        scene.addLightRecord(downLightRecord(0, {0, 4, 0}, PtVec3{1.0f}));
      } else {
        scene.environment.image = &sky;
      }
      scene.build();
      const PathOptions o = wrapOptions(1);
      PathTestTracer tracer(scene, o);
      const PtVec3 from{-3.0f, 0.5f, 0.0f};
      return wrapMean(tracer, {from, normalize(PtVec3{0, 0, 0} - from)}, o, 2000).y;
    };
    const float lit = floorUnder(false, true);
    ASSERT_GT(lit, 0.005f);
    EXPECT_LT(floorUnder(true, true), 0.99f * lit) << "the sphere shadows a floor that takes shadows";
    EXPECT_NEAR(floorUnder(true, false), lit, 1e-5f * std::max(1.0f, lit));
  }
}

// A grey sphere whose reflection material is red, next to a mirror: red
// appears only in the mirror.
TEST(PathWrappers, OverrideShowsItsReflectionMaterialOnlyInAMirror) {
  PathTestScene scene;
  scene.materials = {wrapDiffuse(PtVec3{0.5f}), wrapDiffuse({1, 0, 0}), wrapMirror()};
  HLSLMaterialData over = wrapWrapper(5);
  const int32_t words[5] = {~0, ~0, ~1, ~0, ~0};
  for (int k = 0; k < 5; ++k) over.words[k] = words[k];
  scene.wrappers.push_back(over);
  scene.addWrapperInstance(scene.addMesh(sphereMesh({0, 0, 6}, 1.0f, 16, 32)), 0);
  // The mirror at z = 10 facing the camera side.
  scene.addInstance(
      scene.addMesh(Mesh{{-50, -50, 10, 50, -50, 10, 50, 50, 10, -50, 50, 10}, {0, 1, 2, 0, 2, 3}}), 2);
  scene.environment.radiance = PtVec3{1.0f};
  scene.build();
  const PathOptions o = wrapOptions(2);
  PathTestTracer tracer(scene, o);
  // Straight at the sphere: grey. At the mirror beside it, so that the
  // reflection meets the sphere's far side: red.
  const PtVec3 direct = wrapMean(tracer, {{0, 0, 0}, {0, 0, 1}}, o, 2000);
  EXPECT_NEAR(direct.x, direct.y, 0.02f);
  EXPECT_GT(direct.y, 0.2f);
  // Over the sphere to the mirror, whose reflection heads for the sphere's centre.
  const PtVec3 from{0, 3.0f, 0}, at{0, 3.0f - 3.0f * 10.0f / 14.0f, 10};
  const PtVec3 mirrored = wrapMean(tracer, {from, normalize(at - from)}, o, 2000);
  EXPECT_GT(mirrored.x, 0.02f);  // its side towards the mirror, lit past the mirror
  EXPECT_LT(mirrored.y, 0.01f * mirrored.x);
  EXPECT_LT(mirrored.z, 0.01f * mirrored.x);
}

// A plane of two triangles with face ids 0 and 1 under a multi-material of
// red and blue: each half shows its own.
TEST(PathWrappers, MultiMaterialPicksByFaceId) {
  PathTestScene scene;
  scene.materials = {wrapDiffuse({1, 0, 0}), wrapDiffuse({0, 0, 1})};
  HLSLMaterialData multi = wrapWrapper(1);
  multi.primary = ~0;
  for (int32_t& x : multi.words) x = ~0;
  multi.words[1] = ~1;
  multi.count = 1;
  scene.wrappers.push_back(multi);
  const int mesh = scene.addMesh(Mesh{{-5, 0, -5, 5, 0, -5, 5, 0, 5, -5, 0, 5}, {0, 2, 1, 0, 3, 2}});
  scene.faceIds[size_t(mesh)] = {0, 1};
  scene.addWrapperInstance(mesh, 0);
  scene.environment.radiance = PtVec3{1.0f};
  scene.build();
  const PathOptions o = wrapOptions(1);
  PathTestTracer tracer(scene, o);
  // Triangle 0 holds (1, 0, -1), triangle 1 (-1, 0, 1).
  const PtVec3 red = wrapMean(tracer, {{2, 3, -1}, {0, -1, 0}}, o, 500);
  const PtVec3 blue = wrapMean(tracer, {{-2, 3, 1}, {0, -1, 0}}, o, 500);
  EXPECT_NEAR(red.x, 1.0f, 0.01f);
  EXPECT_NEAR(red.z, 0.0f, 1e-6f);
  EXPECT_NEAR(blue.z, 1.0f, 0.01f);
  EXPECT_NEAR(blue.x, 0.0f, 1e-6f);
}

// A two-sided plane lit only from behind by a rectangle light: its front
// shows t times what its back shows a viewer behind it (docs/kernels.md).
TEST(PathWrappers, TwoSidedTranslucencyShowsTheBackLitSide) {
  const PtVec3 t{0.2f, 0.5f, 0.8f};
  const auto render = [&](PtVec3 translucency, const PathRay& ray) {
    PathTestScene scene;
    scene.materials = {wrapDiffuse(PtVec3{0.9f}), wrapDiffuse(PtVec3{0.6f})};
    HLSLMaterialData two = wrapWrapper(2);
    two.words[0] = ~0;  // front faces +y
    two.words[1] = ~1;
    for (int c = 0; c < 3; ++c) two.words[2 + c] = std::bit_cast<int32_t>(translucency[c]);
    scene.wrappers.push_back(two);
    scene.addWrapperInstance(
        scene.addMesh(Mesh{{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 2, 1, 0, 3, 2}}), 0);
    PathRectLight light;  // one metre below, emitting upwards
    light.corner = {-0.5f, -1.0f, -0.5f};
    light.edgeU = {0, 0, 1};
    light.edgeV = {1, 0, 0};
    light.radiance = PtVec3{4.0f};
    light.visibleToRays = false;
    scene.lights.push_back(light);
    scene.build();
    const PathOptions o = wrapOptions(1);
    PathTestTracer tracer(scene, o);
    return wrapMean(tracer, ray, o, 40000);
  };
  const PtVec3 target{0.2f, 0.0f, 0.1f};
  const PtVec3 above{-2.8f, 0.5f, 0.1f}, below{-2.8f, -0.5f, 0.1f};
  const PtVec3 back = render(PtVec3{0.0f}, {below, normalize(target - below)});
  const PtVec3 front = render(t, {above, normalize(target - above)});
  const PtVec3 unlitFront = render(PtVec3{0.0f}, {above, normalize(target - above)});
  EXPECT_GT(back.x, 0.1f);
  for (int c = 0; c < 3; ++c)
    RecordProperty("front_over_t_back_" + std::to_string(c), std::to_string(front[c] / (t[c] * back[c])));
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_NEAR(front[c], t[c] * back[c], 0.02f * t[c] * back[c]);
    EXPECT_EQ(unlitFront[c], 0.0f);
  }
}

}  // namespace
}  // namespace zvdx::kernels::test
