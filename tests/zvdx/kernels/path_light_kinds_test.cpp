// The light kinds that read tables or triangles: IES profiles, mesh lights
// through their emissive triangles, directional rectangles and textured
// rectangles sampled through their importance maps, each against the
// irradiance it must give on a diffuse plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zvdx/kernels/importance_map_kernels.h"
#include "zvdx/kernels/light_pass_kernels.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_light_selection.h"
#include "zvdx/kernels/path_lights.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/render_constants.h"

namespace zvdx::kernels::test {
namespace {

// Tables by slot, as the texture manager's slots would hold them.
class LkTables final : public PathLightTextures {
 public:
  bool table(int32_t slot, PathLightTable& out) override {
    const auto it = m_tables.find(slot);
    if (it == m_tables.end()) return false;
    const Entry& e = it->second;
    out = {e.texels.data(), e.width, e.height, e.pitch, e.channels};
    return true;
  }
  void add(int32_t slot, uint32_t width, uint32_t height, uint32_t channels, std::vector<float> texels,
           uint32_t pitch = 0) {
    m_tables[slot] = {std::move(texels), width, height, pitch ? pitch : width * channels, channels};
  }

 private:
  struct Entry {
    std::vector<float> texels;
    uint32_t width, height, pitch, channels;
  };
  std::map<int32_t, Entry> m_tables;
};

// The importance map of a width x width luminance table in the layout the
// device builds ((W + 32) x (W + 4): row cdfs, row sums in column W, the
// marginal cdf in row W, the total at (W, W)).
std::vector<float> lkImportanceMap(uint32_t w, const std::function<float(uint32_t, uint32_t)>& lum) {
  const uint32_t pitch = w + 32;
  std::vector<float> m(size_t(pitch) * (w + 4), 0.0f);
  double total = 0.0;
  std::vector<double> rowSums(w);
  for (uint32_t y = 0; y < w; ++y) {
    double s = 0.0;
    for (uint32_t x = 0; x < w; ++x) s += lum(x, y);
    rowSums[y] = s;
    double c = 0.0;
    for (uint32_t x = 0; x < w; ++x) {
      c += lum(x, y);
      m[size_t(y) * pitch + x] = s > 0.0 ? float(c / s) : float(x + 1) / float(w);
    }
    m[size_t(y) * pitch + w] = float(s);
    total += s;
  }
  double c = 0.0;
  for (uint32_t y = 0; y < w; ++y) {
    c += rowSums[y];
    m[size_t(w) * pitch + y] = float(c / total);
  }
  m[size_t(w) * pitch + w] = float(total);
  return m;
}

// The diffuse plane y = 0 of albedo 0.8 lit by the scene's lights, seen from
// above at (x, 0, 0): the mean radiance of n paths of one bounce.
struct LkPlane {
  PathTestScene scene;
  LkTables tables;
  PathOptions options;

  LkPlane() {
    TestMaterial plane;
    plane.diffuse = PtVec3{0.8f};
    scene.materials.push_back(plane.record());
    scene.addInstance(scene.addMesh(Mesh{{-20, 0, -20, 20, 0, -20, 20, 0, 20, -20, 0, 20}, {0, 2, 1, 0, 3, 2}}), 0);
    scene.lightTextures = &tables;
    RenderConstants rc{};
    rc.numTotalBounces = 1;
    rc.enableLights = 1;
    rc.emissionMult = 1.0f;
    rc.numAreaLightSamples = 1;
    options = pathOptionsFromRenderConstants(rc);
  }

  // A rectangle record with its mesh, which BSDF rays meet.
  void addRectLight(const HLSLLightData& r) {
    const int32_t light = scene.addLightRecord(r);
    std::vector<float> v;
    for (const float* c : {r.c0, r.c1, r.c2, r.c3}) v.insert(v.end(), {c[0], c[1], c[2]});
    scene.addInstance(scene.addMesh(Mesh{v, {0, 1, 2, 0, 2, 3}}), -1, light);
  }

  // The irradiance measured at (x, 0, z): pi / albedo times the radiance.
  double irradiance(float x, float z, int n, const PathLightWeights* weights = nullptr) {
    PathTestTracer tracer(scene, options);
    tracer.lightWeights = weights;
    const PtVec3 target{x, 0, z}, from{x + 0.1f, 1.0f, z + 0.05f};
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      PathSampler sampler(0, uint32_t(i), 41);
      sum += tracePath(tracer, {from, normalize(target - from)}, nullptr, sampler, options).radiance.x;
    }
    return sum / n * kPi / 0.8;
  }
};

// The irradiance of a uniformly emitting polygon at p on the plane y = 0 (normal +y).
double lkPolygonIrradiance(const std::vector<PtVec3>& polygon, PtVec3 p, double radiance) {
  double sum = 0.0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const PtVec3 a = polygon[i] - p, b = polygon[(i + 1) % polygon.size()] - p;
    const PtVec3 c = cross(a, b);
    const double angle = std::acos(std::clamp(double(dot(a, b)) / (length(a) * length(b)), -1.0, 1.0));
    sum += angle * c.y / length(c);
  }
  return radiance * 0.5 * std::fabs(sum);
}

// --- IES ---

// A Lambertian profile I0 cos(theta) / pi below the light (0 above it), as
// a one-dimensional 1024-texel table and as the 256 x 256 table over
// azimuth rows and vertical-angle columns.
std::vector<float> lkLambertian1D(float i0) {
  std::vector<float> t(1024);
  for (int i = 0; i < 1024; ++i) t[size_t(i)] = i0 * std::max(0.0f, std::cos((i + 0.5f) / 1024 * kPi)) / kPi;
  return t;
}
std::vector<float> lkLambertian2D(float i0) {
  std::vector<float> t(256 * 256);
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c)
      t[size_t(r) * 256 + size_t(c)] = i0 * std::max(0.0f, std::cos((c + 0.5f) / 256 * kPi)) / kPi;
  return t;
}

HLSLLightData lkIes(int32_t slot, bool oneDimensional, float color, float height) {
  HLSLLightData r = downLightRecord(6, {0, height, 0}, PtVec3{color});
  std::memcpy(&r.uSize, &slot, 4);
  if (oneDimensional) r.typeAndFlags |= 0x100000u;
  return r;
}

// I0 cos(theta) gives I0 cos^2(theta) / d^2 with I = pi x `color` x the profile.
TEST(PathIesLight, LambertianProfileGivesCosineSquaredOverDistanceSquared) {
  for (const bool oneDimensional : {true, false}) {
    SCOPED_TRACE(oneDimensional ? "1024 x 1" : "256 x 256");
    LkPlane p;
    const float i0 = 6.0f, color = 0.5f, h = 1.5f;
    if (oneDimensional)
      p.tables.add(3, 1024, 1, 1, lkLambertian1D(i0));
    else
      p.tables.add(3, 256, 256, 1, lkLambertian2D(i0));
    p.scene.addLightRecord(lkIes(3, oneDimensional, color, h));
    p.scene.build();
    for (const float x : {0.0f, 0.6f, 1.4f}) {
      const double d2 = double(x) * x + double(h) * h, c = h / std::sqrt(d2);
      const double expected = color * i0 * c * c / d2;
      EXPECT_NEAR(p.irradiance(x, 0.0f, 64), expected, 0.02 * expected) << "x = " << x;
    }
  }
}

// Rows are azimuths from +x towards +y of the light's frame; a record
// without a slot sends the profile 1, one whose slot cannot be read nothing.
TEST(PathIesLight, AzimuthRowsMissingAndUnreadableProfiles) {
  LkTables tables;
  std::vector<float> t(256 * 256);
  for (int r = 0; r < 256; ++r)
    for (int c = 0; c < 256; ++c) t[size_t(r) * 256 + size_t(c)] = r < 128 ? 2.0f : 0.5f;
  tables.add(7, 256, 256, 1, t);
  const HLSLLightData r = lkIes(7, false, 1.0f, 1.0f);
  // The frame's y is world +z: points towards +z lie at azimuth 90 degrees, towards -z at 270.
  struct Probe {
    PtVec3 at;
    float profile;
  };
  for (const Probe& probe : {Probe{{0, 0, 1}, 2.0f}, Probe{{0, 0, -1}, 0.5f}}) {
    PathLightSample s;
    ASSERT_TRUE(samplePathLight(r, probe.at, 0.5f, 0.5f, s, &tables));
    EXPECT_TRUE(s.delta);
    EXPECT_NEAR(s.value.x, kPi * probe.profile / 2.0f, 1e-4f) << probe.at.z;  // d^2 = 2
  }
  HLSLLightData none = r;
  const int32_t noSlot = -1;
  std::memcpy(&none.uSize, &noSlot, 4);
  PathLightSample s;
  ASSERT_TRUE(samplePathLight(none, {0, 0, 0}, 0.5f, 0.5f, s, &tables));
  EXPECT_NEAR(s.value.x, kPi, 1e-5f);
  HLSLLightData unreadable = r;
  const int32_t other = 8;
  std::memcpy(&unreadable.uSize, &other, 4);
  EXPECT_FALSE(samplePathLight(unreadable, {0, 0, 0}, 0.5f, 0.5f, s, &tables));
  EXPECT_FALSE(samplePathLight(r, {0, 0, 0}, 0.5f, 0.5f, s, nullptr));
}

// With soft shadows the light leaves from its luminous opening: a disc
// (kind 1) of radius 0.2 in the light's xy plane, a cylinder (kind 3) along
// the frame's x axis (axis 1).
TEST(PathIesLight, SoftShadowsLeaveFromTheOpening) {
  HLSLLightData r = lkIes(-1, true, 1.0f, 2.0f);
  r.typeAndFlags |= 0x4000u | (1u << 25);
  putVec3(r.c0, {0.2f, 0.2f, 0.0f});
  HLSLLightData cylinder = r;
  cylinder.typeAndFlags = (cylinder.typeAndFlags & ~(7u << 25)) | (3u << 25) | (1u << 28);
  putVec3(cylinder.c0, {0.5f, 0.1f, 0.1f});
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  float widest = 0.0f, longest = 0.0f;
  for (int i = 0; i < 500; ++i) {
    PathLightSample s;
    ASSERT_TRUE(samplePathLight(r, {0, 0, 0}, uni(rng), uni(rng), s));
    const PtVec3 p = s.direction * s.distance;
    EXPECT_NEAR(p.y, 2.0f, 1e-5f);
    EXPECT_LE(std::hypot(p.x, p.z), 0.2f + 1e-5f);
    widest = std::max(widest, std::hypot(p.x, p.z));
    ASSERT_TRUE(samplePathLight(cylinder, {0, 0, 0}, uni(rng), uni(rng), s));
    const PtVec3 q = s.direction * s.distance - PtVec3{0, 2, 0};
    EXPECT_LE(std::fabs(q.x), 0.5f + 1e-5f);
    EXPECT_NEAR(std::hypot(q.y, q.z), 0.1f, 1e-4f);
    longest = std::max(longest, std::fabs(q.x));
  }
  EXPECT_GT(widest, 0.15f);
  EXPECT_GT(longest, 0.4f);
}

// --- mesh lights ---

struct LkSquare {
  PtVec3 corner{-0.5f, 1.2f, -0.4f}, edgeU{1.0f, 0, 0}, edgeV{0, 0, 0.8f};  // cross(u, v) = -y: facing down
  float radiance = 3.0f;
  std::vector<PtVec3> polygon() const { return {corner, corner + edgeU, corner + edgeU + edgeV, corner + edgeV}; }
};

// The two triangles of the square, wound to face down, as the light pass writes them.
std::vector<HLSLTriangleLightData> lkSquareTriangles(const LkSquare& q, uint32_t record) {
  const PtVec3 a = q.corner, b = q.corner + q.edgeU, c = q.corner + q.edgeU + q.edgeV, d = q.corner + q.edgeV;
  std::vector<HLSLTriangleLightData> out;
  for (const auto& tri : {std::array<PtVec3, 3>{a, b, c}, std::array<PtVec3, 3>{a, c, d}}) {
    HLSLTriangleLightData t{};
    putVec3(t.v0, tri[0]);
    putVec3(t.v1, tri[1]);
    putVec3(t.v2, tri[2]);
    t.area = 0.5f * length(cross(tri[1] - tri[0], tri[2] - tri[0]));
    t.power = t.area * q.radiance;
    t.meshLightIdx = record;
    out.push_back(t);
  }
  return out;
}

HLSLLightData lkMeshRecord(const LkSquare& q, int32_t first, int32_t count) {
  HLSLLightData r = downLightRecord(11, {}, PtVec3{q.radiance});
  r.typeAndFlags |= 0x10u;
  std::memcpy(&r.vSize, &first, 4);
  std::memcpy(&r.distribution, &count, 4);
  return r;
}

// Two triangles of a square give the rectangle light's form factor, by
// uniform picks and by the PDF texture's weights alike; BSDF rays that meet
// the mesh weigh against the same density.
TEST(PathMeshLight, TwoTrianglesOfASquareLightLikeTheRectangle) {
  const LkSquare q;
  struct Case {
    const char* name;
    bool mesh, weighted;
  };
  for (const Case& c : {Case{"rectangle", false, false}, Case{"mesh, uniform picks", true, false},
                        Case{"mesh, texel weights", true, true}}) {
    SCOPED_TRACE(c.name);
    LkPlane p;
    // An omni light beside it, far away, so that picks are shared.
    p.scene.addLightRecord(downLightRecord(0, {30, 5, 0}, PtVec3{1e-3f}));
    const std::vector<HLSLTriangleLightData> triangles = lkSquareTriangles(q, 1);
    const PathMeshLights meshes(triangles);
    const std::vector<float> vertices = {q.corner.x, q.corner.y, q.corner.z,
                                         (q.corner + q.edgeU).x, q.corner.y, (q.corner + q.edgeU).z,
                                         (q.corner + q.edgeU + q.edgeV).x, q.corner.y, (q.corner + q.edgeU + q.edgeV).z,
                                         (q.corner + q.edgeV).x, q.corner.y, (q.corner + q.edgeV).z};
    if (c.mesh) {
      const int32_t light = p.scene.addLightRecord(lkMeshRecord(q, 0, 2));
      p.scene.addInstance(p.scene.addMesh(Mesh{vertices, {0, 1, 2, 0, 2, 3}}), -1, light);
      p.scene.meshLights = &meshes;
    } else {
      const int32_t light = p.scene.addLightRecord(
          makeRectLightRecord(q.corner, q.edgeU, q.edgeV, PtVec3{q.radiance}, false, true));
      p.scene.addInstance(p.scene.addMesh(Mesh{vertices, {0, 1, 2, 0, 2, 3}}), -1, light);
    }
    p.scene.build();
    std::vector<float> w = {lightRecordWeight(p.scene.lightRecords[0]), lightRecordWeight(p.scene.lightRecords[1])};
    for (const HLSLTriangleLightData& t : triangles) w.push_back(t.power);
    const PathLightWeights weights(w);
    for (const PtVec3 at : {PtVec3{0, 0, 0}, PtVec3{0.6f, 0, 0.5f}, PtVec3{-1.0f, 0, -0.3f}}) {
      const double expected = lkPolygonIrradiance(q.polygon(), at, q.radiance);
      EXPECT_NEAR(p.irradiance(at.x, at.z, 20000, c.weighted ? &weights : nullptr), expected, 0.02 * expected)
          << at.x << ", " << at.z;
    }
  }
}

// A mesh light emits on the side its triangles face, both with 0x800.
TEST(PathMeshLight, OneSidedUnlessDoubleSided) {
  const LkSquare q;
  const std::vector<HLSLTriangleLightData> triangles = lkSquareTriangles(q, 0);
  HLSLLightData r = lkMeshRecord(q, 0, 2);
  PathLightSample s;
  EXPECT_TRUE(sampleTriangleLight(triangles[0], r, {0, 0, 0}, 0.3f, 0.4f, s));
  EXPECT_NEAR(s.value.x * s.pdf, q.radiance, 1e-4f);
  EXPECT_FALSE(sampleTriangleLight(triangles[0], r, {0, 3, 0}, 0.3f, 0.4f, s));
  r.typeAndFlags |= 0x800u;
  EXPECT_TRUE(sampleTriangleLight(triangles[0], r, {0, 3, 0}, 0.3f, 0.4f, s));
  // Records name their triangles; a range past the table gives none.
  const PathMeshLights meshes(triangles);
  EXPECT_NEAR(meshes.area(r), 0.8f, 1e-6f);
  EXPECT_EQ(meshes.area(lkMeshRecord(q, 2, 1)), 0.0f);
  uint32_t tri = 9;
  float probability = 0.0f;
  ASSERT_TRUE(meshes.pick(r, 0.75f, tri, probability));
  EXPECT_EQ(tri, 1u);
  EXPECT_NEAR(probability, 0.5f, 1e-6f);
}

// Drawn 10^6 times, the weights of the light PDF texture (records, then the
// triangles of two mesh lights) pick each record and triangle in proportion
// to its texel weight, and each mesh's triangles with one density per area.
TEST(PathMeshLight, TexelWeightSelectionOfRecordsAndTriangles) {
  std::vector<HLSLLightData> records = {
      downLightRecord(0, {0, 1, 0}, PtVec3{2.0f}), downLightRecord(8, {1, 1, 0}, PtVec3{1.0f}),
      makeRectLightRecord({0, 2, 0}, {1, 0, 0}, {0, 0, 2}, PtVec3{0.5f}, false, true)};
  records[1].uSize = 0.3f;
  std::vector<HLSLTriangleLightData> triangles;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> uni(0.0f, 1.0f);
  for (int m = 0; m < 2; ++m) {
    HLSLLightData r = downLightRecord(11, {}, PtVec3{m == 0 ? 1.5f : 4.0f});
    const int32_t first = int32_t(triangles.size()), count = 5 + 4 * m;
    std::memcpy(&r.vSize, &first, 4);
    std::memcpy(&r.distribution, &count, 4);
    for (int k = 0; k < count; ++k) {
      HLSLTriangleLightData t{};
      t.area = 0.05f + uni(rng);
      t.power = t.area * r.color[0];
      t.meshLightIdx = uint32_t(records.size());
      triangles.push_back(t);
    }
    records.push_back(r);
  }
  std::vector<float> w;
  for (const HLSLLightData& r : records) w.push_back(lightRecordWeight(r));
  for (const HLSLTriangleLightData& t : triangles) w.push_back(t.power);
  EXPECT_EQ(w[3], 0.0f) << "a mesh record's weight is its triangles'";
  const PathLightWeights weights(w);
  double total = 0.0;
  for (const float x : w) total += x;
  std::vector<int> counts(w.size());
  const int n = 1000000;
  for (int k = 0; k < n; ++k) {
    size_t e = 0;
    float p = 0.0f;
    ASSERT_TRUE(weights.pick(uni(rng), e, p));
    ++counts[e];
  }
  double chi2 = 0.0;
  int dof = -1;
  for (size_t i = 0; i < w.size(); ++i) {
    if (!(w[i] > 0.0f)) {
      EXPECT_EQ(counts[i], 0) << i;
      continue;
    }
    const double e = n * w[i] / total;
    chi2 += (counts[i] - e) * (counts[i] - e) / e;
    ++dof;
  }
  EXPECT_LT(chi2, dof + 4.5 * std::sqrt(double(dof)));
  for (size_t k = 0; k < triangles.size(); ++k) {
    const HLSLLightData& r = records[triangles[k].meshLightIdx];
    EXPECT_NEAR(weights.probability(records.size() + k) / triangles[k].area, r.color[0] / total,
                1e-3 * r.color[0] / total)
        << k;
  }
}

// --- rectangles ---

// The irradiance at p on y = 0 of a rectangle facing down whose radiance
// is scale x cos^n of the angle to its normal, times mask(u, v), by a
// midpoint sum over g x g cells.
double lkRectIrradiance(const LkSquare& q, PtVec3 p, double n, double scale,
                        const std::function<double(double, double)>& mask, int g = 600) {
  const PtVec3 normal = normalize(cross(q.edgeU, q.edgeV));
  const double cell = length(q.edgeU) * length(q.edgeV) / (double(g) * g);
  double sum = 0.0;
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j) {
      const double u = (i + 0.5) / g, v = (j + 0.5) / g;
      const double m = mask(u, v);
      if (m == 0.0) continue;
      const PtVec3 x = q.corner + q.edgeU * float(u) + q.edgeV * float(v);
      const PtVec3 d = p - x;
      const double d2 = dot(d, d), dl = std::sqrt(d2);
      const double cosL = dot(normal, d) / dl, cosP = -d.y / dl;
      if (cosL <= 0.0 || cosP <= 0.0) continue;
      sum += m * scale * std::pow(cosL, n) * q.radiance * cosL * cosP / d2 * cell;
    }
  return sum;
}

// Directionality n: the radiance follows (n + 2) / 2 cos^n, by area and by
// solid-angle sampling; a fully directional light is a beam of irradiance
// pi L straight below it and nothing beside it.
TEST(PathRectLightKinds, DirectionalityAndBeam) {
  const LkSquare q;
  for (const int strategy : {0, 2}) {
    SCOPED_TRACE(strategy);
    LkPlane p;
    p.options.rectLightSampling = rectLightSamplingFromOption(strategy);
    HLSLLightData r = makeRectLightRecord(q.corner, q.edgeU, q.edgeV, PtVec3{q.radiance}, false, true);
    r.distributionCoeff = 6.0f;
    p.addRectLight(r);
    p.scene.build();
    for (const PtVec3 at : {PtVec3{0, 0, 0}, PtVec3{0.4f, 0, 0.3f}, PtVec3{-1.0f, 0, 0.5f}}) {
      const double expected = lkRectIrradiance(q, at, 6.0, 4.0, [](double, double) { return 1.0; });
      EXPECT_NEAR(p.irradiance(at.x, at.z, 20000), expected, 0.02 * expected) << at.x << ", " << at.z;
    }
  }
  LkPlane beam;
  HLSLLightData r = makeRectLightRecord(q.corner, q.edgeU, q.edgeV, PtVec3{q.radiance}, false, true);
  r.distributionCoeff = 1e18f;
  beam.addRectLight(r);
  beam.scene.build();
  EXPECT_NEAR(beam.irradiance(0.0f, 0.0f, 16), kPi * q.radiance, 1e-3 * kPi * q.radiance);
  EXPECT_EQ(beam.irradiance(0.6f, 0.0f, 16), 0.0);
}

// A disc of radius R at height h (a square light whose baked texture is the
// inscribed disc's mask, sampled through its importance map) gives
// pi L R^2 / (R^2 + h^2) on its axis and the disc's form factor beside it;
// a texture that cannot be read leaves the light untextured.
TEST(PathRectLightKinds, TexturedDiscThroughItsImportanceMap) {
  LkSquare q;
  const float R = 0.4f, h = 1.2f;
  q.corner = {-R, h, -R};
  q.edgeU = {2 * R, 0, 0};
  q.edgeV = {0, 0, 2 * R};
  const uint32_t res = 256;
  const auto inside = [&](double u, double v) { return (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5) <= 0.25; };
  std::vector<float> texture(size_t(res) * res * 4);
  for (uint32_t y = 0; y < res; ++y)
    for (uint32_t x = 0; x < res; ++x) {
      const float m = inside((x + 0.5) / res, (y + 0.5) / res) ? 1.0f : 0.0f;
      for (int c = 0; c < 4; ++c) texture[(size_t(y) * res + x) * 4 + size_t(c)] = c == 3 ? 1.0f : m;
    }
  const std::vector<float> map =
      lkImportanceMap(res, [&](uint32_t x, uint32_t y) { return texture[(size_t(y) * res + x) * 4]; });
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "textured" : "texture missing");
    LkPlane p;
    p.options.rectLightSampling = RectLightSampling::SolidAngle;
    if (readable) {
      p.tables.add(4, res, res, 4, texture);
      p.tables.add(5, res + 32, res + 4, 1, map);
    }
    HLSLLightData r = makeRectLightRecord(q.corner, q.edgeU, q.edgeV, PtVec3{q.radiance}, false, true);
    r.typeAndFlags |= 0x100000u;
    r.texID = 4;
    r.impMapTexID = 5;
    r.impMapResolution = int32_t(res);
    p.addRectLight(r);
    p.scene.build();
    const double onAxis = readable ? kPi * q.radiance * R * R / (R * R + h * h)
                                   : lkPolygonIrradiance(q.polygon(), {0, 0, 0}, q.radiance);
    EXPECT_NEAR(p.irradiance(0.0f, 0.0f, 4000), onAxis, 0.02 * onAxis);
    if (!readable) continue;
    for (const PtVec3 at : {PtVec3{0.3f, 0, 0.2f}, PtVec3{-0.9f, 0, 0.4f}}) {
      const double expected = lkRectIrradiance(q, at, 0.0, 1.0, [&](double u, double v) { return inside(u, v); });
      EXPECT_NEAR(p.irradiance(at.x, at.z, 4000), expected, 0.02 * expected) << at.x << ", " << at.z;
    }
  }
}

// A light's diffuse contribution scales what the diffuse lobe takes of it,
// by light samples and by BSDF rays that meet it alike; the specular one
// leaves a diffuse plane alone.
TEST(PathLightContributions, DiffuseContributionScalesTheDiffuseLobe) {
  const LkSquare q;
  struct Case {
    const char* name;
    bool rectangle;
    float diffuse, specular;
  };
  for (const Case& c : {Case{"point, half", false, 0.5f, 1.0f}, Case{"point, none", false, 0.0f, 1.0f},
                        Case{"rectangle, quarter", true, 0.25f, 0.0f}}) {
    SCOPED_TRACE(c.name);
    LkPlane p;
    HLSLLightData r = c.rectangle ? makeRectLightRecord(q.corner, q.edgeU, q.edgeV, PtVec3{q.radiance}, false, true)
                                  : downLightRecord(0, {0, 1.5f, 0}, PtVec3{4.0f});
    r.diffuseContribution = c.diffuse;
    r.specularContribution = c.specular;
    if (c.rectangle)
      p.addRectLight(r);
    else
      p.scene.addLightRecord(r);
    p.scene.build();
    const double full = c.rectangle ? lkPolygonIrradiance(q.polygon(), {0.3f, 0, 0.2f}, q.radiance)
                                    : 4.0 * 1.5 / std::pow(0.3 * 0.3 + 0.2 * 0.2 + 1.5 * 1.5, 1.5);
    const double expected = c.diffuse * full;
    EXPECT_NEAR(p.irradiance(0.3f, 0.2f, 8000), expected, 0.02 * full + 1e-9);
  }
}

}  // namespace
}  // namespace zvdx::kernels::test
