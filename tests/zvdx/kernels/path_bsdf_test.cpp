#include "zvdx/kernels/path_bsdf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zvdx/kernels/ggx_albedo.h"
#include "zvdx/kernels/path_integrator.h"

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
    PathSampler s(3, 5, 7);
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

// The default material's two lobes together: sampling them (pick, direction,
// pdf) estimates the same integral of f cos as a stratified uniform
// quadrature of the hemisphere, at five view angles, over 10^6 directions.
// (Below roughness 0.3 the uniform quadrature itself misses the narrow lobe
// at grazing angles by more than 1%; the furnaces cover those.)
struct BsdfCase {
  const char* name;
  float diffuse, f0, roughness;
};

class PathBsdfSampling : public ::testing::TestWithParam<BsdfCase> {};

TEST_P(PathBsdfSampling, SamplingAgreesWithUniformQuadrature) {
  const BsdfCase c = GetParam();
  PathMaterial m;
  m.diffuse = PtVec3{c.diffuse};
  m.reflection = PtVec3{c.f0};
  m.roughness = c.roughness;
  for (const float degrees : {0.0f, 30.0f, 60.0f, 80.0f, 88.0f}) {
    SCOPED_TRACE(degrees);
    const PathBsdf bsdf(m, bsdfViewAt(degrees), true, true);
    constexpr int kSide = 1000;  // kSide^2 directions each way
    PathSampler s(11, uint32_t(degrees), 13);
    double sampled = 0.0, uniform = 0.0;
    for (int i = 0; i < kSide; ++i) {
      for (int j = 0; j < kSide; ++j) {
        bool diffuse = false;
        const PtVec3 wi = bsdf.sample(s.next(), s.next(), s.next(), diffuse);
        if (wi.z > 0.0f) {
          const PathBsdf::Value v = bsdf.evaluate(wi);
          if (v.pdf > 0.0f) sampled += v.f.x * wi.z / v.pdf;
        }
        // Uniform over the solid angle: z uniform in (0, 1], one stratum per cell.
        const float z = (float(i) + s.next()) / kSide, phi = 2.0f * kPi * (float(j) + s.next()) / kSide;
        const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        uniform += bsdf.evaluate({r * std::cos(phi), r * std::sin(phi), z}).f.x * z * 2.0 * kPi;
      }
    }
    sampled /= double(kSide) * kSide;
    uniform /= double(kSide) * kSide;
    EXPECT_NEAR(sampled, uniform, 0.01 * uniform);
    // Never more than arrives; over a white diffuse base, all of it.
    EXPECT_LE(sampled, 1.0 + 0.01);
    if (c.diffuse >= 1.0f) EXPECT_NEAR(sampled, 1.0, 0.01);
    RecordProperty(std::string("sampled_") + std::to_string(int(degrees)), std::to_string(sampled));
    RecordProperty(std::string("uniform_") + std::to_string(int(degrees)), std::to_string(uniform));
  }
}

INSTANTIATE_TEST_SUITE_P(Materials, PathBsdfSampling,
                         ::testing::Values(BsdfCase{"WhiteDielectricGlossy", 1.0f, 0.04f, 0.3f},
                                           BsdfCase{"WhiteDielectricRough", 1.0f, 0.04f, 0.5f},
                                           BsdfCase{"WhiteDielectricRoughest", 1.0f, 0.04f, 1.0f},
                                           BsdfCase{"WhiteHalfMetalRough", 1.0f, 0.5f, 0.5f},
                                           BsdfCase{"GreyHalfMetalGlossy", 0.6f, 0.5f, 0.3f}),
                         [](const ::testing::TestParamInfo<BsdfCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace zvdx::kernels
