#include "zvdx/kernels/hair_bsdf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zvdx/kernels/material_eval.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/uniform_stream.h"

namespace zvdx::kernels {
namespace {

struct HairCase {
  std::string name;
  HairFibre fibre;
  bool white;  // absorbs nothing
};

std::vector<HairCase> hairCases() {
  std::vector<HairCase> cases;
  HairFibre glossy;
  glossy.roughness = 0.4f;
  glossy.softness = 0.0f;
  cases.push_back({"WhiteGlossy", glossy, true});
  HairFibre rough = glossy;
  rough.roughness = 0.8f;
  rough.softness = 1.0f;
  rough.shift = 5.0f * kPi / 180.0f;
  cases.push_back({"WhiteRoughShifted", rough, true});
  HairFibre diffuse = glossy;
  diffuse.diffuseAmount = 0.5f;
  cases.push_back({"WhiteHalfDiffuse", diffuse, true});
  HairFibre brown = rough;
  brown.colour = {0.6f, 0.35f, 0.2f};
  brown.ior = 1.4f;
  cases.push_back({"Brown", brown, false});
  HairFibre tinted = glossy;
  tinted.primaryTint = {0.5f, 0.5f, 1.0f};
  tinted.transmissionTint = PtVec3{0.7f};
  tinted.secondaryTint = {1.0f, 0.8f, 0.6f};
  tinted.diffuseAmount = 0.2f;
  cases.push_back({"Tinted", tinted, false});
  return cases;
}

// Midpoint quadrature over the sphere in wi.x (the sine to the normal plane)
// and the azimuth about the fibre: d omega = d sin d phi.
// Returns int f cos theta_i and int pdf.
struct HairIntegrals {
  double scattered = 0.0, pdf = 0.0;
};
HairIntegrals hairSphere(const HairBsdf& bsdf) {
  constexpr int kX = 700, kPhi = 1400;
  HairIntegrals sum;
  for (int i = 0; i < kX; ++i) {
    const float x = -1.0f + 2.0f * (float(i) + 0.5f) / kX, r = std::sqrt(1.0f - x * x);
    for (int j = 0; j < kPhi; ++j) {
      const float phi = 2.0f * kPi * (float(j) + 0.5f) / kPhi;
      const HairBsdf::Value v = bsdf.evaluate(PtVec3{x, r * std::sin(phi), r * std::cos(phi)});
      sum.scattered += v.f.x * r;
      sum.pdf += v.pdf;
    }
  }
  const double cell = 4.0 * kPi / (double(kX) * kPhi);
  sum.scattered *= cell;
  sum.pdf *= cell;
  return sum;
}

class HairFibreFurnace : public ::testing::TestWithParam<HairCase> {};

// What the fibre scatters, int f cos theta_i, is its albedo, never above 1
// and 1 for a white fibre; the pdf integrates to 1 over the sphere, and the
// sampled estimate of int f cos equals the quadrature.
TEST_P(HairFibreFurnace, ScattersWhatArrivesAndSamplesWhatItEvaluates) {
  const HairCase& c = GetParam();
  for (const float sinO : {0.0f, 0.5f, -0.8f}) {
    SCOPED_TRACE(sinO);
    const float cosO = std::sqrt(1.0f - sinO * sinO);
    const HairBsdf bsdf(c.fibre, {sinO, 0.3f * cosO, std::sqrt(0.91f) * cosO});
    const HairIntegrals q = hairSphere(bsdf);
    const double scattered = q.scattered, pdf = q.pdf;
    UniformStream s(21, uint32_t(sinO * 10 + 10), 4);
    constexpr int kN = 100000;
    double sum = 0.0, sum2 = 0.0;
    for (int i = 0; i < kN; ++i) {
      const HairBsdf::Sample b = bsdf.sample(s.next(), s.next(), s.next());
      if (!b.valid) continue;
      sum += b.weight.x;
      sum2 += double(b.weight.x) * b.weight.x;
    }
    const double mean = sum / kN, se = std::sqrt(std::max(sum2 / kN - mean * mean, 0.0) / kN);
    EXPECT_NEAR(pdf, 1.0, 5e-3);
    EXPECT_NEAR(scattered, bsdf.albedo().x, 5e-3);
    EXPECT_LE(scattered, 1.0 + 5e-3);
    EXPECT_LE(bsdf.albedo().x, 1.0f + 1e-5f);
    if (c.white) EXPECT_NEAR(scattered, 1.0, 5e-3);
    EXPECT_NEAR(mean, scattered, 4.0 * se + 5e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Fibres, HairFibreFurnace, ::testing::ValuesIn(hairCases()),
                         [](const ::testing::TestParamInfo<HairCase>& i) { return i.param.name; });

// A hair record's inputs reach the fibre; its input 2 is the transmission
// tint, which must not make the strand glow.
TEST(HairFibreRecord, ReadsTheHairInputsAndEmitsNothing) {
  HLSLBRDFData r;
  r.setDefaults();
  r.brdfFlags = 0x200000u;
  const auto set = [&r](int input, PtVec3 v) {
    r.inputs[input].value[0] = v.x;
    r.inputs[input].value[1] = v.y;
    r.inputs[input].value[2] = v.z;
  };
  set(0, {0.5f, 0.4f, 0.3f});
  set(9, PtVec3{0.5f});
  set(2, PtVec3{1.0f});
  set(4, {0.9f, 0.8f, 0.7f});
  set(6, PtVec3{0.75f});
  set(7, PtVec3{1.6f});
  set(8, PtVec3{0.25f});
  set(12, PtVec3{3.0f});
  set(15, PtVec3{0.2f});
  r.hairPrimaryTint[0] = r.hairPrimaryTint[1] = r.hairPrimaryTint[2] = 0.8f;
  const MaterialInputContext context;
  const HairFibre f = hairFibreOf(r, context);
  EXPECT_NEAR(f.colour.x, 0.25f, 1e-6f);
  EXPECT_NEAR(f.colour.z, 0.15f, 1e-6f);
  EXPECT_EQ(f.transmissionTint.x, 1.0f);
  EXPECT_EQ(f.secondaryTint.y, 0.8f);
  EXPECT_EQ(f.primaryTint.x, 0.8f);
  EXPECT_NEAR(f.roughness, 0.25f, 1e-6f);
  EXPECT_EQ(f.ior, 1.6f);
  EXPECT_EQ(f.softness, 0.25f);
  EXPECT_NEAR(f.shift, 3.0f * kPi / 180.0f, 1e-6f);
  EXPECT_EQ(f.diffuseAmount, 0.2f);
  EXPECT_TRUE(isBlack(shadingMaterialOf(r, context).selfIllumination));
  // An IOR the fibre cannot have falls back to that of hair.
  set(7, PtVec3{0.0f});
  EXPECT_EQ(hairFibreOf(r, context).ior, 1.55f);
}

}  // namespace
}  // namespace zvdx::kernels
