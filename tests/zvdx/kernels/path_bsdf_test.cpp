#include "zvdx/kernels/path_bsdf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "zvdx/kernels/ggx_albedo.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/shading_node_samplers.h"
#include "zvdx/kernels/uniform_stream.h"

namespace zvdx::kernels {
namespace {

PtVec3 bsdfViewAt(float degrees) {
  const float a = degrees * kPi / 180.0f;
  return {std::sin(a), 0.0f, std::cos(a)};
}

// The table holds what the GGX lobe itself reflects: the Monte Carlo estimate
// through ggxSampleDirection and ggxEvaluate agrees with it within its noise.
TEST(GGXAlbedoTable, MatchesTheLobeItReflects) {
  struct Point {
    float mu, roughness;
  };
  const Point points[] = {{1.0f, 0.1f}, {0.5f, 0.1f},   {0.17f, 0.1f}, {0.035f, 0.1f},
                          {0.8f, 0.5f}, {0.2f, 0.5f},   {0.05f, 0.5f}, {1.0f, 1.0f},
                          {0.3f, 1.0f}, {0.03f, 0.02f}, {0.6f, 0.73f}, {0.1f, 0.27f}};
  for (const Point& pt : points) {
    SCOPED_TRACE(std::to_string(pt.mu) + " " + std::to_string(pt.roughness));
    const PtVec3 wo{std::sqrt(1.0f - pt.mu * pt.mu), 0.0f, pt.mu};
    const float alpha = ggxAlpha(pt.roughness);
    UniformStream s(3, 5, 7);
    const int n = 100000;
    double sum[2] = {0, 0}, sum2[2] = {0, 0};
    for (int i = 0; i < n; ++i) {
      const GGXDirection d = ggxSampleDirection(wo, alpha, s.next(), s.next());
      if (!(d.pdf > 0.0f)) continue;
      for (int k = 0; k < 2; ++k) {
        const double e = ggxEvaluate(wo, d.wi, alpha, PtVec3{float(k)}).f.x * d.wi.z / d.pdf;
        sum[k] += e;
        sum2[k] += e * e;
      }
    }
    const GGXAlbedo table = ggxDirectionalAlbedo(pt.mu, pt.roughness);
    const float expected[2] = {table.e0, table.e1};
    for (int k = 0; k < 2; ++k) {
      const double mean = sum[k] / n, se = std::sqrt(std::max(sum2[k] / n - mean * mean, 0.0) / n);
      EXPECT_NEAR(expected[k], mean, 4.0 * se + 2e-3) << "f0 = " << k;
    }
  }
}

// Between its nodes the table is close to the quadrature it was made with,
// and its average is 2 x the integral of E mu over the interpolated table.
TEST(GGXAlbedoTable, InterpolatesCloselyAndAveragesWhatItInterpolates) {
  for (const float r : {0.05f, 0.1f, 0.33f, 0.5f, 0.9f}) {
    SCOPED_TRACE(r);
    for (const float mu : {0.04f, 0.123f, 0.5f, 0.77f, 0.99f}) {
      const GGXAlbedo t = ggxDirectionalAlbedo(mu, r), q = ggxAlbedoQuadrature(mu, r);
      EXPECT_NEAR(t.e0, q.e0, 2e-3f) << mu;
      EXPECT_NEAR(t.e1, q.e1, 2e-3f) << mu;
    }
    double e0 = 0.0, e1 = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
      const float mu = (float(i) + 0.5f) / float(n);
      const GGXAlbedo t = ggxDirectionalAlbedo(mu, r);
      e0 += 2.0 * t.e0 * mu / n;
      e1 += 2.0 * t.e1 * mu / n;
    }
    const GGXAlbedo avg = ggxAverageAlbedo(r);
    EXPECT_NEAR(avg.e0, e0, 2e-5);
    EXPECT_NEAR(avg.e1, e1, 2e-5);
  }
}

// The dielectric table holds what the exact-Fresnel lobe reflects: its
// interpolation stays close to the quadrature, and at a mirror it is the
// Fresnel reflectance itself.
TEST(GGXDielectricAlbedoTable, FollowsTheQuadratureAndTheFresnelLaw) {
  for (const float ior : {1.33f, 1.5f, 2.4f, 1.0f / 1.5f}) {
    SCOPED_TRACE(ior);
    for (const float r : {0.0f, 0.2f, 0.6f}) {
      const GGXDielectricAlbedoLookup t(r, ior);
      for (const float mu : {0.05f, 0.3f, 0.7f, 1.0f})
        EXPECT_NEAR(t.at(mu), ggxDielectricAlbedoQuadrature(mu, r, ior), 3e-3f) << r << " " << mu;
    }
    const float eta = ior < 1.0f ? 1.0f / ior : ior;
    const GGXDielectricAlbedoLookup mirror(0.0f, ior);
    EXPECT_NEAR(mirror.at(1.0f), ((eta - 1) / (eta + 1)) * ((eta - 1) / (eta + 1)), 1e-3f);
    EXPECT_NEAR(mirror.at(0.5f), dielectricFresnel(eta, 0.5f), 2e-3f);
  }
  // The boundary reflects and transmits everything when smooth, a little
  // less when rough; its table follows the quadrature.
  for (const float eta : {1.5f, 1.0f / 1.5f, 2.4f}) {
    SCOPED_TRACE(eta);
    EXPECT_NEAR(ggxRefractionAlbedoQuadrature(0.7f, 0.0f, eta), 1.0f, 2e-3f);
    for (const float r : {0.3f, 0.7f}) {
      const GGXRefractionAlbedoLookup t(r, eta);
      for (const float mu : {0.1f, 0.5f, 1.0f}) {
        const float q = ggxRefractionAlbedoQuadrature(mu, r, eta);
        EXPECT_NEAR(t.at(mu), q, 5e-3f) << r << " " << mu;
        EXPECT_LE(q, 1.0f + 1e-3f);
        EXPECT_GT(q, 0.5f);
      }
    }
  }
  // The law itself at 60 degrees of IOR 1.5, and total internal reflection.
  EXPECT_NEAR(dielectricFresnel(1.5f, 0.5f), 0.0891867f, 1e-5f);
  EXPECT_FLOAT_EQ(dielectricFresnel(1.0f / 1.5f, 0.5f), 1.0f);
}

// What the boundary transmits alone, the norm of a refraction under a
// reflection layer: 1 - F when smooth, and with the reflection of the same
// lobe it makes up the whole boundary when entering.
TEST(GGXTransmissionAlbedoTable, IsTheBoundaryLessItsReflection) {
  for (const float eta : {1.33f, 1.5f, 2.4f}) {
    SCOPED_TRACE(eta);
    for (const float mu : {0.1f, 0.5f, 1.0f})
      EXPECT_NEAR(ggxRefractionAlbedoQuadrature(mu, 0.0f, eta, true), 1.0f - dielectricFresnel(eta, mu),
                  3e-3f)
          << mu;
    for (const float r : {0.2f, 0.6f}) {
      const GGXRefractionAlbedoLookup t(r, eta, true), both(r, eta);
      const GGXDielectricAlbedoLookup reflected(r, eta);
      for (const float mu : {0.1f, 0.5f, 1.0f}) {
        const float q = ggxRefractionAlbedoQuadrature(mu, r, eta, true);
        EXPECT_NEAR(t.at(mu), q, 5e-3f) << r << " " << mu;
        EXPECT_NEAR(q + reflected.at(mu), both.at(mu), 5e-3f) << r << " " << mu;
      }
    }
  }
}

// The lobes together: sampling them (pick, direction, weight) estimates the
// same integral of f |cos| over the sphere as a stratified uniform
// quadrature, at four view angles, and never more than arrives; with white
// everywhere that absorbs nothing, all of it.
struct BsdfCase {
  const char* name;
  ShadingMaterial m;
  bool white;  // absorbs nothing
};

ShadingMaterial bsdfDiffuseUnderFresnel(float roughness) {
  ShadingMaterial m;
  m.diffuse = PtVec3{1.0f};
  m.reflection = m.fresnel = true;
  m.reflectionColor = PtVec3{1.0f};
  m.reflectionRoughness = roughness;
  m.fresnelIor = 1.5f;
  return m;
}
ShadingMaterial bsdfMetal(float roughness, PtVec3 colour) {
  ShadingMaterial m = bsdfDiffuseUnderFresnel(roughness);
  m.diffuse = colour;
  m.metalness = 1.0f;
  return m;
}
ShadingMaterial bsdfCoated(float roughness) {
  ShadingMaterial m;
  m.diffuse = PtVec3{1.0f};
  m.coat = true;
  m.coatTint = PtVec3{1.0f};
  m.coatAmount = 1.0f;
  m.coatRoughness = roughness;
  m.coatIor = 1.5f;
  return m;
}
ShadingMaterial bsdfGlass(float roughness) {
  ShadingMaterial m;
  m.diffuse = PtVec3{};
  m.refraction = m.closedSurface = true;
  m.refractionColor = PtVec3{1.0f};
  m.refractionRoughness = roughness;
  m.refractionIor = 1.5f;
  return m;
}
// Glass whose reflection is a Fresnel layer of its own, of another IOR and
// roughness than the refraction below it.
ShadingMaterial bsdfGlassUnderFresnel(float reflectionRoughness, float refractionRoughness) {
  ShadingMaterial m = bsdfGlass(refractionRoughness);
  m.reflection = m.fresnel = true;
  m.reflectionColor = PtVec3{1.0f};
  m.reflectionRoughness = reflectionRoughness;
  m.fresnelIor = 1.6f;
  return m;
}
ShadingMaterial bsdfEverything() {
  ShadingMaterial m = bsdfCoated(0.4f);
  m.diffuse = {0.8f, 0.5f, 0.3f};
  m.reflection = m.fresnel = true;
  m.reflectionColor = PtVec3{0.9f};
  m.reflectionRoughness = 0.5f;
  m.fresnelIor = 1.6f;
  m.metalness = 0.3f;
  m.refraction = m.closedSurface = true;
  m.refractionColor = PtVec3{0.4f};
  m.refractionRoughness = 0.5f;
  m.refractionIor = 1.4f;
  return m;
}

ShadingMaterial bsdfTyped(ShadingMaterial m, int type, float gamma = 2.0f) {
  m.reflectionType = type;
  m.gtrGamma = gamma;
  return m;
}

// Glass under its Fresnel layer: the reflection limit stops the layer, the
// refraction limit the refraction below it and all that happens inside.
TEST(PathBsdfLimits, RefractionLimitStopsTheRefractionLayerOnly) {
  const ShadingMaterial m = bsdfGlassUnderFresnel(0.3f, 0.3f);
  const PtVec3 wo = bsdfViewAt(30.0f);
  const struct {
    bool frontFace, glossy, refraction;
    bool continues, onlyTransmitted, onlyReflected;
  } cases[] = {
      {true, true, false, true, false, true},
      {true, false, true, true, true, false},
      {false, true, false, false, false, false},  // inside there is the boundary alone
      {false, false, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frontFace << c.glossy << c.refraction);
    const PathBsdf bsdf(m, wo, c.frontFace, true, c.glossy, c.refraction);
    ASSERT_EQ(bsdf.continues(), c.continues);
    if (!c.continues) continue;
    UniformStream s(3, 4, 5);
    int transmitted = 0, valid = 0;
    for (int i = 0; i < 2000; ++i) {
      const PathBsdf::Sample b = bsdf.sample(s.next(), s.next(), s.next());
      if (!b.valid) continue;
      ++valid;
      transmitted += b.transmitted;
      EXPECT_EQ(b.refraction, !c.frontFace || b.transmitted);
    }
    ASSERT_GT(valid, 1000);
    if (c.onlyTransmitted) EXPECT_EQ(transmitted, valid);
    if (c.onlyReflected) EXPECT_EQ(transmitted, 0);
    if (!c.frontFace) EXPECT_GT(transmitted, valid / 2);
  }
}

// A thin sheet under a Fresnel layer: what the layer does not reflect passes
// straight through, all of it.
TEST(PathBsdfLimits, ThinSheetUnderFresnelPassesWhatTheReflectionLeaves) {
  ShadingMaterial m = bsdfGlassUnderFresnel(0.3f, 0.3f);
  m.closedSurface = false;
  for (const float degrees : {0.0f, 45.0f, 75.0f}) {
    SCOPED_TRACE(degrees);
    const PathBsdf bsdf(m, bsdfViewAt(degrees), true, true, true);
    UniformStream s(5, uint32_t(degrees), 7);
    double total = 0.0, straight = 0.0;
    const int n = 200000;
    for (int i = 0; i < n; ++i) {
      const PathBsdf::Sample b = bsdf.sample(s.next(), s.next(), s.next());
      if (!b.valid) continue;
      total += b.weight.x;
      if (b.delta) straight += b.weight.x;
    }
    EXPECT_NEAR(total / n, 1.0, 0.01);
    EXPECT_GT(straight / n, 0.5);
  }
}

// Paths draw the lobe number only where sample() reads it: a surface left
// with one lobe (not the refraction layer, which chooses within itself by
// it) samples the same whatever the number.
TEST(PathBsdfLobePick, OneLobeSamplesTheSameWhateverThePick) {
  ShadingMaterial diffuse;
  diffuse.diffuse = PtVec3{0.5f};
  const struct {
    const char* name;
    ShadingMaterial m;
    bool glossy;  // glossy bounces left
    bool reads;
  } cases[] = {
      {"diffuse", diffuse, true, false},
      {"diffuse under Fresnel", bsdfDiffuseUnderFresnel(0.3f), true, true},
      {"diffuse under Fresnel, glossy bounces spent", bsdfDiffuseUnderFresnel(0.3f), false, false},
      {"glass", bsdfGlass(0.2f), true, true},
      {"everything", bsdfEverything(), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PathBsdf bsdf(c.m, bsdfViewAt(30.0f), true, true, c.glossy);
    ASSERT_TRUE(bsdf.continues());
    EXPECT_EQ(bsdf.readsLobePick(), c.reads);
    if (c.reads) continue;
    UniformStream s(9, 8, 7);
    for (int i = 0; i < 64; ++i) {
      const float u1 = s.next(), u2 = s.next();
      const PathBsdf::Sample a = bsdf.sample(0.0f, u1, u2);
      for (const float pick : {0.4f, 0.99999994f}) {
        const PathBsdf::Sample b = bsdf.sample(pick, u1, u2);
        EXPECT_EQ(a.valid, b.valid);
        EXPECT_EQ(a.wi.x, b.wi.x);
        EXPECT_EQ(a.wi.z, b.wi.z);
        EXPECT_EQ(a.weight.y, b.weight.y);
        EXPECT_EQ(a.pdf, b.pdf);
        EXPECT_EQ(a.diffuse, b.diffuse);
      }
    }
  }
}

// A vertex's BSDF reads its reflection tables where its thread keeps those
// of the last few materials: BSDFs of more materials than that, alive at
// once, each still give what they give alone.
TEST(PathBsdfTables, BsdfsOfManyMaterialsAliveAtOnceKeepTheirOwnTables) {
  std::vector<ShadingMaterial> materials;
  for (const float roughness : {0.05f, 0.2f, 0.35f, 0.5f, 0.7f, 0.9f})
    materials.push_back(bsdfMetal(roughness, {0.9f, 0.6f, 0.3f}));
  materials.push_back(bsdfTyped(bsdfDiffuseUnderFresnel(0.4f), 1));
  materials.push_back(bsdfEverything());
  const PtVec3 wo = bsdfViewAt(40.0f);
  const PtVec3 directions[] = {bsdfViewAt(-20.0f), bsdfViewAt(10.0f), bsdfViewAt(60.0f), bsdfViewAt(170.0f)};
  const auto valuesOf = [&](const PathBsdf& b) {
    std::vector<float> v;
    for (const PtVec3 wi : directions) {
      const PathBsdf::Value e = b.evaluate(wi);
      v.insert(v.end(), {e.f.x, e.f.y, e.f.z, e.pdf});
    }
    const PathBsdf::Sample s = b.sample(0.3f, 0.6f, 0.2f);
    v.insert(v.end(), {s.wi.x, s.wi.z, s.weight.x, s.pdf, b.albedo().x});
    return v;
  };
  std::vector<std::vector<float>> alone;
  for (const ShadingMaterial& m : materials) alone.push_back(valuesOf(PathBsdf(m, wo, true, true, true)));
  std::vector<std::unique_ptr<PathBsdf>> together;
  for (const ShadingMaterial& m : materials)
    together.push_back(std::make_unique<PathBsdf>(m, wo, true, true, true));
  for (size_t i = 0; i < materials.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(valuesOf(*together[i]), alone[i]);
  }
  // And after they are gone, the tables the thread keeps are still right.
  together.clear();
  for (size_t i = 0; i < materials.size(); ++i)
    EXPECT_EQ(valuesOf(PathBsdf(materials[i], wo, true, true, true)), alone[i]);
}

// A surface of the diffuse lobe alone gives the lobe's own value, bit for
// bit as the sum over all lobes does: diffuse / pi above the surface, its
// cosine pdf only while the lobe continues, nothing below, and no negative
// zero the sum would not keep.
TEST(PathBsdfDiffuse, TheDiffuseLobeAloneGivesItsOwnValue) {
  const struct {
    const char* name;
    PtVec3 diffuse;
    bool continues;
    float wiDegrees;
  } cases[] = {
      {"above, continuing", {0.5f, 0.25f, 0.8f}, true, 30.0f},
      {"grazing", {0.5f, 0.25f, 0.8f}, true, 89.0f},
      {"above, bounces spent", {0.5f, 0.25f, 0.8f}, false, 30.0f},
      {"below", {0.5f, 0.25f, 0.8f}, true, 120.0f},
      {"a negative zero channel", {0.5f, -0.0f, 0.8f}, true, 45.0f},
      {"black", {0.0f, 0.0f, 0.0f}, true, 45.0f},
  };
  const auto bits = [](PtVec3 v) {
    return std::vector<uint32_t>{std::bit_cast<uint32_t>(v.x), std::bit_cast<uint32_t>(v.y),
                                 std::bit_cast<uint32_t>(v.z)};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShadingMaterial m;
    m.diffuse = c.diffuse;
    const PathBsdf bsdf(m, bsdfViewAt(20.0f), true, c.continues, true);
    const PtVec3 wi = bsdfViewAt(c.wiDegrees);
    const PathBsdf::Value v = bsdf.evaluate(wi);
    const bool above = wi.z > 0.0f && !isBlack(c.diffuse);
    const PtVec3 f = above ? PtVec3{} + c.diffuse * kInvPi : PtVec3{};
    EXPECT_EQ(bits(v.f), bits(f));
    EXPECT_EQ(bits(v.continuingF), bits(c.continues ? f : PtVec3{}));
    EXPECT_EQ(bits(v.diffuseF), bits(above ? c.diffuse * kInvPi : PtVec3{}));
    EXPECT_EQ(v.pdf, above && c.continues ? wi.z * kInvPi : 0.0f);
  }
}

class PathBsdfSampling : public ::testing::TestWithParam<BsdfCase> {};

TEST_P(PathBsdfSampling, SamplingAgreesWithUniformQuadrature) {
  const BsdfCase& c = GetParam();
  for (const float degrees : {0.0f, 30.0f, 60.0f, 80.0f}) {
    SCOPED_TRACE(degrees);
    const PathBsdf bsdf(c.m, bsdfViewAt(degrees), true, true, true);
    constexpr int kSide = 700;  // kSide^2 directions each way
    UniformStream s(11, uint32_t(degrees), 13);
    double sampled = 0.0, uniform = 0.0;
    for (int i = 0; i < kSide; ++i) {
      for (int j = 0; j < kSide; ++j) {
        const PathBsdf::Sample b = bsdf.sample(s.next(), s.next(), s.next());
        if (b.valid) sampled += b.weight.x;
        // Uniform over the sphere: z uniform in (-1, 1], one stratum per cell.
        const float z = 2.0f * (float(i) + s.next()) / kSide - 1.0f;
        const float phi = 2.0f * kPi * (float(j) + s.next()) / kSide;
        const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        uniform += bsdf.evaluate({r * std::cos(phi), r * std::sin(phi), z}).f.x * std::fabs(z) * 4.0 * kPi;
      }
    }
    sampled /= double(kSide) * kSide;
    uniform /= double(kSide) * kSide;
    EXPECT_NEAR(sampled, uniform, 0.015 * uniform + 2e-3);
    EXPECT_LE(sampled, 1.0 + 0.01);
    if (c.white) EXPECT_NEAR(sampled, 1.0, 0.015);
    // The albedo output counts the refraction as losing nothing.
    if (c.m.refraction)
      EXPECT_LE(sampled, bsdf.albedo().x + 0.02);
    else
      EXPECT_NEAR(bsdf.albedo().x, sampled, 0.02);
    RecordProperty(std::string("sampled_") + std::to_string(int(degrees)), std::to_string(sampled));
    RecordProperty(std::string("uniform_") + std::to_string(int(degrees)), std::to_string(uniform));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Materials, PathBsdfSampling,
    ::testing::Values(BsdfCase{"DiffuseUnderFresnelGlossy", bsdfDiffuseUnderFresnel(0.3f), true},
                      BsdfCase{"DiffuseUnderFresnelRough", bsdfDiffuseUnderFresnel(0.8f), true},
                      BsdfCase{"WhiteMetalRough", bsdfMetal(0.5f, PtVec3{1.0f}), true},
                      BsdfCase{"GoldMetalRough", bsdfMetal(0.6f, {1.0f, 0.7f, 0.3f}), false},
                      BsdfCase{"CoatOverDiffuse", bsdfCoated(0.4f), true},
                      BsdfCase{"RoughGlass", bsdfGlass(0.5f), true},
                      BsdfCase{"RoughGlassUnderFresnel", bsdfGlassUnderFresnel(0.5f, 0.5f), true},
                      BsdfCase{"RoughGlassUnderGlossyFresnel", bsdfGlassUnderFresnel(0.3f, 0.5f), true},
                      BsdfCase{"AllLobes", bsdfEverything(), false},
                      BsdfCase{"PhongMetal", bsdfTyped(bsdfMetal(0.4f, PtVec3{1.0f}), 0), true},
                      BsdfCase{"PhongUnderFresnel", bsdfTyped(bsdfDiffuseUnderFresnel(0.6f), 0), true},
                      BsdfCase{"BlinnMetal", bsdfTyped(bsdfMetal(0.4f, PtVec3{1.0f}), 1), true},
                      BsdfCase{"BlinnUnderFresnel", bsdfTyped(bsdfDiffuseUnderFresnel(0.6f), 1), true},
                      BsdfCase{"WardMetal", bsdfTyped(bsdfMetal(0.4f, PtVec3{1.0f}), 2), true},
                      BsdfCase{"WardGold", bsdfTyped(bsdfMetal(0.7f, {1.0f, 0.7f, 0.3f}), 2), false},
                      BsdfCase{"BeckmannMetal", bsdfTyped(bsdfMetal(0.4f, PtVec3{1.0f}), 3), true},
                      BsdfCase{"BeckmannUnderFresnel", bsdfTyped(bsdfDiffuseUnderFresnel(0.6f), 3), true},
                      BsdfCase{"GtrLongTailMetal", bsdfTyped(bsdfMetal(0.5f, PtVec3{1.0f}), 4, 1.0f), true},
                      BsdfCase{"GtrShortTailUnderFresnel", bsdfTyped(bsdfDiffuseUnderFresnel(0.6f), 4, 3.0f),
                               true}),
    [](const ::testing::TestParamInfo<BsdfCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zvdx::kernels
