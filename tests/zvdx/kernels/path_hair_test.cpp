// Hair records on hair strands: the path tracer shades them with the fibre
// BSDF about the strand's tangent, over the whole sphere of directions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zvdx/kernels/hair_bsdf.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_lights.h"
#include "zvdx/kernels/path_rect_light.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"

namespace zvdx::kernels {
namespace {

constexpr uint32_t kHairRecord = 0x200000u;

// One endless strand along x through the origin, of radius `radius`; every
// hit on it is a hair hit of material 0.
class TubeSpace final : public PathSceneView {
 public:
  TubeSpace(float radius, const HairFibre& fibre, bool hairRecord) : m_radius(radius), m_fibre(fibre) {
    m_records[0] = defaultBRDFRecord();
    if (hairRecord) m_records[0].brdfFlags |= kHairRecord;
    materials = m_records;
  }

  bool traceClosest(const PathRay& ray, PrimaryHit& p) override {
    float t;
    if (!(p.found = meet(ray, t))) return false;
    SurfaceHit& hit = p.hit;
    hit = SurfaceHit{};
    hit.t = t;
    hit.position = ray.origin + ray.direction * t;
    hit.normal = -ray.direction;  // as the hair closest hit gives it
    hit.material = 0;
    hit.hair = true;
    hit.hairTangent = {1.0f, 0.0f, 0.0f};
    hit.hairCentre = {hit.position.x, 0.0f, 0.0f};
    hit.hairRadius = m_radius;
    return true;
  }
  PtVec3 traceShadow(const PathRay& ray) override {
    float t;
    return meet(ray, t) ? PtVec3{} : PtVec3{1.0f};
  }
  HairFibre hairFibre(const SurfaceHit&, const HLSLBRDFData&) override { return m_fibre; }

 private:
  bool meet(const PathRay& ray, float& t) const {
    const double oy = ray.origin.y, oz = ray.origin.z, dy = ray.direction.y, dz = ray.direction.z;
    const double a = dy * dy + dz * dz, b = 2.0 * (oy * dy + oz * dz), c = oy * oy + oz * oz - double(m_radius) * m_radius;
    const double disc = b * b - 4.0 * a * c;
    if (a < 1e-12 || disc < 0.0) return false;
    const double q = std::sqrt(disc);
    for (const double root : {(-b - q) / (2.0 * a), (-b + q) / (2.0 * a)})
      if (root > ray.tMin && root < ray.tMax) {
        t = float(root);
        return true;
      }
    return false;
  }

  float m_radius;
  HairFibre m_fibre;
  HLSLBRDFData m_records[1];
};

// Camera rays at the tube: tilted along the fibre by `tilt`, passing its
// axis at `offset` radii.
PathRay rayAt(float radius, float tilt, float offset) {
  const PtVec3 d = normalize(PtVec3{tilt, 0.0f, 1.0f});
  return {PtVec3{0.0f, offset * radius, 0.0f} - d * 2.0f, d};
}

struct FurnaceCase {
  std::string name;
  HairFibre fibre;
};

std::vector<FurnaceCase> furnaceCases() {
  HairFibre glossy;
  glossy.roughness = 0.35f;
  glossy.softness = 0.1f;
  HairFibre rough = glossy;
  rough.roughness = 0.8f;
  rough.softness = 1.0f;
  rough.shift = 6.0f * kPi / 180.0f;
  HairFibre diffuse = glossy;
  diffuse.diffuseAmount = 0.6f;
  return {{"Glossy", glossy}, {"RoughShifted", rough}, {"MostlyDiffuse", diffuse}};
}

class HairWhiteFurnace : public ::testing::TestWithParam<FurnaceCase> {};

// Under an environment of radiance 1 a fibre that absorbs nothing shows 1
// from every side: its light samples and its continuation see the whole
// sphere, and neither is stopped by the fibre's own tube.
TEST_P(HairWhiteFurnace, AFibreThatAbsorbsNothingShowsTheEnvironment) {
  constexpr float kRadius = 0.05f;
  TubeSpace scene(kRadius, GetParam().fibre, true);
  scene.environment.radiance = PtVec3{1.0f};
  const PathOptions options;
  for (const float tilt : {0.0f, 0.6f, -1.5f}) {
    double sum = 0.0, sumSq = 0.0;
    constexpr int kSamples = 6000;
    for (int i = 0; i < kSamples; ++i) {
      const float offset = -0.95f + 1.9f * (float(i % 97) + 0.5f) / 97.0f;
      const PathSample s = tracePath(scene, rayAt(kRadius, tilt, offset), nullptr,
                                     PathSampler(uint32_t(i % 97), uint32_t(i / 97), 5), options);
      ASSERT_EQ(s.alpha, 1.0f) << "tilt " << tilt << " offset " << offset;
      sum += s.radiance.x;
      sumSq += double(s.radiance.x) * s.radiance.x;
    }
    const double mean = sum / kSamples, se = std::sqrt(std::max(sumSq / kSamples - mean * mean, 0.0) / kSamples);
    EXPECT_NEAR(mean, 1.0, 4.0 * se + 1e-3) << "tilt " << tilt << " (standard error " << se << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Fibres, HairWhiteFurnace, ::testing::ValuesIn(furnaceCases()),
                         [](const auto& info) { return info.param.name; });

// A lamp behind the strand, as seen from the camera: the fibre passes its
// light on by the lobes of the strand's frame, exactly f(wo, wi) times what
// the lamp sends to the axis, while a plain record there faces away from it.
TEST(HairShading, ALampBehindTheStrandLightsAHairRecordThroughTheFibre) {
  constexpr float kRadius = 0.05f;
  HairFibre fibre;
  fibre.colour = {0.9f, 0.7f, 0.5f};
  fibre.roughness = 0.4f;
  struct Case {
    const char* name;
    PtVec3 lamp;
    float tilt;
  };
  const Case cases[] = {
      {"StraightBehind", {0.0f, 0.0f, 3.0f}, 0.0f},
      {"BehindAndAlong", {1.5f, 0.5f, 2.0f}, 0.4f},
      {"BehindAndAcross", {-0.5f, 2.0f, 1.0f}, -0.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HLSLLightData records[1] = {test::downLightRecord(0, c.lamp, PtVec3{20.0f})};  // a point lamp
    const PathRectLight lights[1] = {pathRectLightFromRecord(records[0])};
    PathOptions options;
    options.maxBounces = 1;
    const PathRay ray = rayAt(kRadius, c.tilt, 0.3f);
    for (const bool hairRecord : {true, false}) {
      TubeSpace scene(kRadius, fibre, hairRecord);
      scene.lightRecords = records;
      scene.lights = lights;
      const PathSample s = tracePath(scene, ray, nullptr, PathSampler(1, 0, 2), options);
      ASSERT_EQ(s.alpha, 1.0f);
      if (!hairRecord) {
        EXPECT_EQ(s.radiance.x, 0.0f) << "a plain record lit from behind";
        continue;
      }
      // What the test's own frame expects: x along the strand, z the part of wo across it.
      PrimaryHit traced;
      ASSERT_TRUE(scene.traceClosest(ray, traced));
      const SurfaceHit& hit = traced.hit;
      const PtVec3 wo = -ray.direction, x{1.0f, 0.0f, 0.0f};
      const PtVec3 z = normalize(wo - x * dot(wo, x)), y = cross(z, x);
      const auto local = [&](PtVec3 w) { return PtVec3{dot(w, x), dot(w, y), dot(w, z)}; };
      PathLightSample ls;
      ASSERT_TRUE(samplePathLight(records[0], hit.hairCentre, 0.5f, 0.5f, ls));
      const PtVec3 wi = local(ls.direction);
      const PtVec3 f = HairBsdf(fibre, local(wo)).evaluate(wi).f;
      const PtVec3 expected = f * ls.value * std::sqrt(1.0f - wi.x * wi.x);  // cosine to the normal plane
      ASSERT_GT(expected.x, 0.0f);
      EXPECT_NEAR(s.radiance.x, expected.x, 1e-4f * expected.x);
      EXPECT_NEAR(s.radiance.z, expected.z, 1e-4f * expected.z + 1e-7f);
    }
  }
}

}  // namespace
}  // namespace zvdx::kernels
