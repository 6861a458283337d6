#include "zvdx/kernels/reflection_lobe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/uniform_stream.h"

namespace zvdx::kernels {
namespace {

struct LobeCase {
  int type;
  float roughness;
  float gamma;
};

std::string lobeName(const LobeCase& c) {
  return "type " + std::to_string(c.type) + " roughness " + std::to_string(c.roughness) + " gamma " +
         std::to_string(c.gamma);
}

std::vector<LobeCase> lobeCases() {
  std::vector<LobeCase> cases;
  for (int type = 0; type < kReflectionTypes; ++type)
    for (const float r : {0.5f, 0.75f, 1.0f}) cases.push_back({type, r, 2.0f});
  for (const float g : {1.0f, 1.5f, 3.0f, 4.0f}) cases.push_back({4, 0.6f, g});
  return cases;
}

PtVec3 lobeView(float mu) { return {std::sqrt(1.0f - mu * mu), 0.0f, mu}; }

// Midpoint quadrature over the upper hemisphere, in cos theta and azimuth.
template <class F>
double lobeHemisphere(F&& f) {
  constexpr int kZ = 500, kPhi = 1000;
  double sum = 0.0;
  for (int i = 0; i < kZ; ++i) {
    const float z = (float(i) + 0.5f) / kZ, r = std::sqrt(1.0f - z * z);
    for (int j = 0; j < kPhi; ++j) {
      const float phi = 2.0f * kPi * (float(j) + 0.5f) / kPhi;
      sum += f(PtVec3{r * std::cos(phi), r * std::sin(phi), z});
    }
  }
  return sum * 2.0 * kPi / (double(kZ) * kPhi);
}

// For every distribution: the pdf integrates to the share of samples that
// stay above the surface (1 up to what falls below the horizon), the
// sampled estimate of int f cos equals the numerical integral and the
// table's quadrature, and f is reciprocal and never reflects more than 1.
TEST(ReflectionLobe, SamplingAgreesWithEvaluation) {
  for (const LobeCase& c : lobeCases()) {
    const ReflectionLobe lobe(c.type, c.roughness, c.gamma);
    for (const float mu : {1.0f, 0.6f, 0.25f}) {
      SCOPED_TRACE(lobeName(c) + " mu " + std::to_string(mu));
      const PtVec3 wo = lobeView(mu);
      const double pdfIntegral = lobeHemisphere([&](PtVec3 wi) { return lobe.pdf(wo, wi); });
      const double fIntegral = lobeHemisphere([&](PtVec3 wi) { return lobe.value(wo, wi) * wi.z; });
      UniformStream s(17, uint32_t(c.type * 100 + mu * 10), 3);
      constexpr int kN = 200000;
      int above = 0;
      double sum = 0.0, sum2 = 0.0;
      for (int i = 0; i < kN; ++i) {
        const PtVec3 wi = lobe.sample(wo, s.next(), s.next());
        if (!(wi.z > 0.0f)) continue;
        const float p = lobe.pdf(wo, wi);
        ASSERT_GT(p, 0.0f);
        ++above;
        const double e = lobe.value(wo, wi) * wi.z / p;
        sum += e;
        sum2 += e * e;
      }
      const double mean = sum / kN, se = std::sqrt(std::max(sum2 / kN - mean * mean, 0.0) / kN);
      EXPECT_NEAR(pdfIntegral, double(above) / kN, 5e-3);
      EXPECT_LE(pdfIntegral, 1.0 + 5e-3);
      EXPECT_NEAR(mean, fIntegral, 4.0 * se + 3e-3);
      EXPECT_NEAR(reflectionAlbedoQuadrature(lobe, mu).e1, fIntegral, 3e-3);
      EXPECT_LE(fIntegral, 1.0 + 3e-3);
    }
    UniformStream s(5, uint32_t(c.type), 9);
    for (int i = 0; i < 200; ++i) {
      const PtVec3 a = normalize({s.next() - 0.5f, s.next() - 0.5f, s.next() + 0.05f});
      const PtVec3 b = normalize({s.next() - 0.5f, s.next() - 0.5f, s.next() + 0.05f});
      const float ab = lobe.value(a, b), ba = lobe.value(b, a);
      EXPECT_NEAR(ab, ba, 1e-4f * std::max(1.0f, ab)) << lobeName(c);
    }
  }
}

// The single-scattering albedo stays within 1 at every angle and roughness,
// narrow lobes included, and the tables follow their quadrature between nodes.
TEST(ReflectionLobe, TablesFollowTheQuadratureAndConserveEnergy) {
  for (int type = 0; type < kReflectionTypes; ++type) {
    for (const float gamma : {1.0f, 1.7f, 2.0f, 3.3f}) {
      if (type < 4 && gamma != 2.0f) continue;
      for (const float r : {0.05f, 0.2f, 0.37f, 0.5f, 0.8f, 1.0f}) {
        const ReflectionLobe lobe(type, r, gamma);
        const ReflectionAlbedoLookup table(lobe);
        const ReflectionDielectricAlbedoLookup dielectric(lobe, 1.5f);
        for (const float mu : {0.02f, 0.1f, 0.33f, 0.5f, 0.81f, 1.0f}) {
          SCOPED_TRACE(lobeName({type, r, gamma}) + " mu " + std::to_string(mu));
          const GGXAlbedo q = reflectionAlbedoQuadrature(lobe, mu);
          EXPECT_LE(q.e1, 1.0f + 2e-3f);
          EXPECT_LE(q.e0, q.e1);
          // Interpolation over the exponent loses most at grazing angles.
          const float tolerance = mu < 0.05f ? 0.03f : 0.01f;
          EXPECT_NEAR(table.at(mu).e1, q.e1, tolerance);
          EXPECT_NEAR(table.at(mu).e0, q.e0, tolerance);
          EXPECT_NEAR(dielectric.at(mu), reflectionDielectricAlbedoQuadrature(lobe, mu, 1.5f), tolerance);
        }
        EXPECT_GT(table.average().e1, 0.3f);
        EXPECT_LE(table.average().e1, 1.0f + 1e-3f);
      }
    }
  }
}

// GTR at gamma 2 is the GGX lobe of ggxEvaluate, and it reads the GGX tables.
TEST(ReflectionLobe, GtrAtGammaTwoIsGgx) {
  UniformStream s(2, 4, 6);
  for (const float r : {0.1f, 0.5f, 0.9f}) {
    const ReflectionLobe lobe(4, r, 2.0f);
    ASSERT_TRUE(lobe.isGGX());
    const float alpha = ggxAlpha(r);
    for (int i = 0; i < 100; ++i) {
      const PtVec3 wo = normalize({s.next() - 0.5f, s.next() - 0.5f, s.next() + 0.05f});
      const PtVec3 wi = normalize({s.next() - 0.5f, s.next() - 0.5f, s.next() + 0.05f});
      const GGXValue g = ggxEvaluate(wo, wi, alpha, PtVec3{1.0f});
      EXPECT_NEAR(lobe.value(wo, wi), g.f.x, 1e-4f * std::max(1.0f, g.f.x));
      EXPECT_NEAR(lobe.pdf(wo, wi), g.pdf, 1e-4f * std::max(1.0f, g.pdf));
    }
    // An exponent just off 2 goes through the GTR tables and lands beside GGX.
    const ReflectionAlbedoLookup near(ReflectionLobe(4, r, 2.02f)), ggx(lobe);
    for (const float mu : {0.1f, 0.5f, 1.0f}) EXPECT_NEAR(near.at(mu).e1, ggx.at(mu).e1, 5e-3f);
  }
  // Out-of-range types shade as GGX; exponents clamp to [1, 4].
  EXPECT_TRUE(ReflectionLobe(7, 0.5f, 2.0f).isGGX());
  EXPECT_EQ(ReflectionLobe(4, 0.5f, 0.2f).gamma(), 1.0f);
  EXPECT_EQ(ReflectionLobe(4, 0.5f, 9.0f).gamma(), 4.0f);
}

// At roughness 0 every distribution is a mirror: its sampled estimate and
// its quadrature both reflect all that arrives, at grazing views too.
TEST(ReflectionLobe, EveryTypeIsAMirrorAtRoughnessZero) {
  for (int type = 0; type < kReflectionTypes; ++type) {
    const ReflectionLobe lobe(type, 0.0f, 2.0f);
    for (const float mu : {1.0f, 0.5f, 0.15f}) {
      SCOPED_TRACE(lobeName({type, 0.0f, 2.0f}) + " mu " + std::to_string(mu));
      const PtVec3 wo = lobeView(mu);
      UniformStream s(1, 2, uint32_t(type));
      constexpr int kN = 10000;
      double sum = 0.0;
      for (int i = 0; i < kN; ++i) {
        const PtVec3 wi = lobe.sample(wo, s.next(), s.next());
        if (wi.z > 0.0f) sum += lobe.value(wo, wi) * wi.z / lobe.pdf(wo, wi);
      }
      EXPECT_NEAR(sum / kN, 1.0, 2e-3);
      EXPECT_NEAR(reflectionAlbedoQuadrature(lobe, mu).e1, 1.0, 2e-3);
    }
  }
}

}  // namespace
}  // namespace zvdx::kernels
