// Resampled direct light at camera hits: of several candidates drawn from
// the lights' own distribution one is kept and traced. On a floor under many
// small lights of very different power, partly shadowed, with two
// parallelograms that BSDF rays can meet too, it must give the light of
// direct sampling (means within a few standard errors) with less noise,
// whether the candidates come from the lights' own distribution or from the
// light slots of the cells of the spatial-importance grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "zvdx/kernels/light_resampling_grid.h"
#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_light_selection.h"
#include "zvdx/kernels/path_lights.h"
#include "zvdx/kernels/path_test_scene.h"
#include "zvdx/kernels/records/render_constants.h"

namespace zvdx::kernels::test {
namespace {

Mesh lrQuad(PtVec3 corner, PtVec3 u, PtVec3 v) {
  const PtVec3 p[4] = {corner, corner + u, corner + u + v, corner + v};
  Mesh m;
  for (const PtVec3& q : p) m.vertices.insert(m.vertices.end(), {q.x, q.y, q.z});
  m.indices = {0, 1, 2, 0, 2, 3};
  return m;
}

// 64 spheres without meshes in an 8 x 8 grid at heights 0.8 to 2.9, every
// seventh 40 times brighter; two downward parallelograms with meshes; an
// opaque board at height 0.5 over the floor's -x half; an upright panel;
// with `facets`, three small facets of blue plastic with a sharp coat,
// tilted 20 degrees from each other about the z axis at x = 2.2, 2.5, 2.8,
// z = -2.5, like the pixels of a glossy sphere.
struct LrManyLights {
  PathTestScene scene;
  std::vector<float> powers;  // per light, for the PDF texture's weights

  static PtVec3 facetCentre(int k) { return {2.2f + 0.3f * float(k), 0.1f, -2.5f}; }
  static PtVec3 facetNormal(int k) {
    const float a = 0.35f * float(k - 1);
    return {std::sin(a), std::cos(a), 0.0f};
  }

  explicit LrManyLights(bool facets = false) {
    TestMaterial floor;
    floor.diffuse = PtVec3{0.6f};
    floor.reflection = PtVec3{0.04f};
    floor.roughness = 0.35f;
    scene.materials.push_back(floor.record());
    scene.addInstance(scene.addMesh(lrQuad({-10, 0, -10}, {0, 0, 20}, {20, 0, 0})), 0);
    scene.addInstance(scene.addMesh(lrQuad({-3, 0.5f, -1}, {0, 0, 2}, {2.5f, 0, 0})), 0);
    // An upright panel that half the lights are behind.
    scene.addInstance(scene.addMesh(lrQuad({0, 0, 1.5f}, {0, 0.4f, 0}, {0, 0, 1})), 0);
    if (facets) {
      TestMaterial plastic;
      plastic.diffuse = PtVec3{0.1f, 0.2f, 0.5f};
      plastic.reflection = PtVec3{0.053f};  // a Fresnel reflection of IOR 1.6
      plastic.roughness = 0.1f;
      scene.materials.push_back(plastic.record());
      for (int k = 0; k < 3; ++k) {
        const PtVec3 n = facetNormal(k), across = PtVec3{n.y, -n.x, 0.0f} * 0.3f, along{0, 0, 0.3f};
        scene.addInstance(scene.addMesh(lrQuad(facetCentre(k) - across * 0.5f - along * 0.5f, along, across)),
                          1);
      }
    }
    for (int i = 0; i < 64; ++i) {
      const float x = -3.5f + float(i % 8), z = -3.5f + float(i / 8);
      const float height = 0.8f + 0.3f * float((i * 5) % 8);
      const float power = i % 7 == 0 ? 40.0f : 1.0f;
      HLSLLightData r = downLightRecord(8, {x, height, z}, PtVec3{power, 0.8f * power, 0.6f * power});
      r.uSize = 0.05f;
      scene.addLightRecord(r);
      powers.push_back(power * r.uSize * r.uSize);
    }
    for (const float x : {-1.5f, 1.0f}) {
      const PtVec3 corner{x, 2.0f, -0.3f}, u{0.6f, 0, 0}, v{0, 0, 0.6f};
      const int32_t light = scene.addLightRecord(makeRectLightRecord(corner, u, v, PtVec3{3.0f}, false, true));
      scene.addInstance(scene.addMesh(lrQuad(corner, u, v)), -1, light);
      powers.push_back(3.0f * 0.36f);
    }
    scene.build();
  }
};

// Lights and reflections for `bounces` scatterings, with `candidates` (0: direct sampling).
PathOptions lrOptions(int bounces, int candidates) {
  RenderConstants rc{};
  rc.numTotalBounces = bounces;
  rc.enableLights = 1;
  rc.emissionMult = 1.0f;
  rc.enableRefl = 1;
  rc.numReflBounces = bounces;
  PathOptions o = pathOptionsFromRenderConstants(rc);
  o.resampleCandidates = candidates;
  return o;
}

struct LrSource {
  std::string name;
  bool byWeights;
  int32_t gridSlots;  // with the weights and above 0: candidates from the grid's cells
  friend void PrintTo(const LrSource& s, std::ostream* os) { *os << s.name; }
};

class PathLightResampling : public ::testing::TestWithParam<LrSource> {};

// A box of 4 x 4 x 4 cubes of 2 units about the floor's middle, filled anew
// for every batch of samples as the grid pass does every frame. With 32
// slots a cell draws more lights than there are and takes them from its
// target; with 4 it resamples 8 draws a slot.
class LrGrid final : public RegirLightSource {
 public:
  LrGrid(const LrManyLights& s, int32_t slotsPerCell) : m_slotsPerCell(slotsPerCell), m_scene(s), m_weights(s.powers) {
    params.regirMode = 1;
    params.regirEnabled = 1;
    params.regirCellSize = 2.0f;
    params.regirLightsPerCell = m_slotsPerCell;
    for (int a = 0; a < 3; ++a) params.regirGridSize[a] = 4;
    slots.resize(size_t(regirCellCount(params)) * m_slotsPerCell);
    for (const float w : s.powers) m_total += w;
  }
  void refill(uint32_t frame) {
    for (int32_t cell = 0; cell < regirCellCount(params); ++cell) {
      RegirCellPlace place;
      ASSERT_TRUE(regirCellPlace(params, cell, place));
      fillRegirCell(*this, place, 8, frame, uint32_t(cell) * m_slotsPerCell,
                    std::span(slots).subspan(size_t(cell) * m_slotsPerCell, m_slotsPerCell));
    }
  }

  uint32_t count() const override { return uint32_t(m_scene.powers.size()); }
  float weight(uint32_t light) const override { return m_scene.powers[light]; }
  double totalWeight() const override { return m_total; }
  bool draw(double u, uint32_t& light) const override {
    size_t i;
    float p;
    if (!m_weights.pick(float(u), i, p)) return false;
    light = uint32_t(i);
    return true;
  }
  bool position(uint32_t light, PtVec3& out) const override {
    const float* p = m_scene.scene.lightRecords[light].pos;
    out = {p[0], p[1], p[2]};
    return true;
  }

  const int32_t m_slotsPerCell;
  LightResamplingRuntimeParams params{};
  std::vector<LightPresamplingEntry> slots;

 private:
  const LrManyLights& m_scene;
  PathLightWeights m_weights;
  double m_total = 0.0;
};

struct LrEstimate {
  double mean = 0.0, variance = 0.0;
  double meanVariance = 0.0;  // of the mean, from the batches' means
};

LrEstimate lrEstimate(const LrManyLights& s, const PathLightWeights* weights, LrGrid* grid, const PathOptions& o,
                      PtVec3 target, int n, uint32_t seed) {
  PathTestTracer tracer(s.scene, o);
  tracer.lightWeights = weights;
  if (grid) {
    tracer.lightGrid = &grid->params;
    tracer.lightGridSlots = grid->slots;
  }
  const PtVec3 from{target.x + 0.2f, 3.5f, target.z + 0.1f};
  // Samples of one batch share the grid's slots.
  constexpr int kBatch = 50;
  double sum = 0.0, sum2 = 0.0, batchSum2 = 0.0;
  int batches = 0;
  for (int first = 0; first < n; first += kBatch, ++batches) {
    if (grid) grid->refill(seed * 100003u + uint32_t(batches));
    double batch = 0.0;
    for (int i = first; i < std::min(n, first + kBatch); ++i) {
      const double y = luminance(
          tracePath(tracer, {from, normalize(target - from)}, nullptr, PathSampler(3, uint32_t(i), seed), o)
              .radiance);
      sum += y;
      sum2 += y * y;
      batch += y;
    }
    batch /= std::min(kBatch, n - first);
    batchSum2 += batch * batch;
  }
  LrEstimate e;
  e.mean = sum / n;
  e.variance = std::max(sum2 / n - e.mean * e.mean, 0.0);
  e.meanVariance = std::max(batchSum2 / batches - e.mean * e.mean, 0.0) / (batches - 1);
  return e;
}

TEST_P(PathLightResampling, KeepsTheLightOfDirectSamplingWithLessNoise) {
  const LrManyLights s;
  const PathLightWeights weights(s.powers);
  const PathLightWeights* source = GetParam().byWeights ? &weights : nullptr;
  LrGrid grid(s, std::max(GetParam().gridSlots, 1));
  LrGrid* cells = GetParam().gridSlots > 0 ? &grid : nullptr;
  const PathOptions direct = lrOptions(1, 0), resampled = lrOptions(1, 8);

  constexpr int kSamples = 20000;
  double directVariance = 0.0, resampledVariance = 0.0;
  // Lit, under the board, at the edge of its shadow, beside a parallelogram,
  // on the panel.
  for (const PtVec3 target : {PtVec3{2.2f, 0, 1.7f}, PtVec3{-1.8f, 0, 0.1f}, PtVec3{-0.4f, 0, 0.4f},
                              PtVec3{1.3f, 0, 0.9f}, PtVec3{0, 0.2f, 2.0f}}) {
    SCOPED_TRACE(GetParam().name + " at x = " + std::to_string(target.x));
    const LrEstimate d = lrEstimate(s, source, nullptr, direct, target, kSamples, 11);
    const LrEstimate r = lrEstimate(s, source, cells, resampled, target, kSamples, 12);
    const double se = std::sqrt(d.meanVariance + r.meanVariance);
    EXPECT_GT(d.mean, 0.0);
    EXPECT_NEAR(r.mean, d.mean, 4.0 * se + 1e-6);
    directVariance += d.variance;
    resampledVariance += r.variance;
  }
  EXPECT_LT(resampledVariance, 0.8 * directVariance);
  RecordProperty("variance", std::to_string(resampledVariance / directVariance));
}

INSTANTIATE_TEST_SUITE_P(Sources, PathLightResampling,
                         ::testing::Values(LrSource{"uniform", false, 0}, LrSource{"weights", true, 0},
                                           LrSource{"gridByTarget", true, 32}, LrSource{"gridResampled", true, 4}),
                         [](const auto& info) { return info.param.name; });

// Resampling acts at camera hits only: a path that reaches the floor after
// a mirror samples the lights as before, sample for sample.
TEST(PathLightResamplingVertices, LaterVerticesSampleTheLightsDirectly) {
  LrManyLights s;
  TestMaterial mirror;
  mirror.diffuse = PtVec3{0.0f};
  mirror.reflection = PtVec3{0.9f};
  mirror.roughness = 0.0f;
  s.scene.materials.push_back(mirror.record());
  s.scene.addInstance(s.scene.addMesh(lrQuad({-10, 5, -10}, {20, 0, 0}, {0, 0, 20})), 1);
  s.scene.build();
  const PathOptions direct = lrOptions(2, 0), resampled = lrOptions(2, 8);
  PathTestTracer a(s.scene, direct), b(s.scene, resampled);
  // Looking up from below the lights at the mirror, which shows the floor.
  const PathRay up{{0.3f, 0.2f, 0.1f}, normalize(PtVec3{0.05f, 1.0f, 0.02f})};
  for (uint32_t i = 0; i < 64; ++i) {
    const PathSample x = tracePath(a, up, nullptr, PathSampler(5, i, 2), direct);
    const PathSample y = tracePath(b, up, nullptr, PathSampler(5, i, 2), resampled);
    EXPECT_EQ(x.radiance.x, y.radiance.x) << "sample " << i;
  }
}

}  // namespace
}  // namespace zvdx::kernels::test

namespace zvdx::kernels::test {
namespace {

// Reuse of reservoirs across frames: each pixel of a small patch of the
// floor takes up its own reservoir of the previous frame and, with spatial
// reuse, those of the patch's other pixels; across an edge, a floor pixel
// takes up the reservoirs of a pixel on the upright panel, which half the
// lights are behind. Independent chains of frames give independent
// last-frame estimates: their mean must stay that of direct sampling, their
// variance below resampling without reuse, and the variance of a chain's
// frames accumulated about that of as many frames alone. On three glossy facets tilted
// against each other, each taking up the others' reservoirs, the variance
// must fall far below that of frames alone.
enum class ReuseLayout { Temporal, Spatial, AcrossAnEdge, GlossyFacets };

struct ReuseCase {
  std::string name;
  bool byWeights;
  ReuseLayout layout;
  int candidates = 8;
  // The most the reused frames' variance may be of frames alone.
  double noise = 1e9;
  friend void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }
};

class PathLightReservoirReuse : public ::testing::TestWithParam<ReuseCase> {};

struct ReuseEstimate {
  double mean = 0.0, variance = 0.0, meanVariance = 0.0;
  // Of a chain's frames accumulated, as a progressive render averages them.
  double accumulatedVariance = 0.0;
};

// A pixel of the chains: the point its camera ray meets, the normal there
// facing the camera, and the pixels whose previous reservoirs it takes up
// (its own first).
struct ReusePixel {
  PtVec3 at, normal;
  std::vector<int> takes;
};

std::vector<ReusePixel> reusePixels(ReuseLayout layout, PtVec3 target) {
  if (layout == ReuseLayout::AcrossAnEdge) return {{{0.3f, 0, 2.0f}, {0, 1, 0}, {0, 1}}, {{0, 0.2f, 2.0f}, {1, 0, 0}, {1}}};
  if (layout == ReuseLayout::GlossyFacets) {
    // Facet 1 first, the flat one, then its tilted neighbours.
    std::vector<ReusePixel> pixels;
    for (const int k : {1, 0, 2})
      pixels.push_back({LrManyLights::facetCentre(k), LrManyLights::facetNormal(k), {}});
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) pixels[size_t(k)].takes.push_back((k + j) % 3);
    return pixels;
  }
  std::vector<ReusePixel> pixels;
  for (int k = 0; k < 3; ++k) {
    ReusePixel p{target + PtVec3{0.03f * float(k), 0.0f, 0.0f}, {0, 1, 0}, {k}};
    for (int j = 0; j < 3 && layout == ReuseLayout::Spatial; ++j)
      if (j != k) p.takes.push_back(j);
    pixels.push_back(p);
  }
  return pixels;
}

// The last frame of pixel 0 over `chains` chains of `frames` frames;
// `reuse` off: every frame on its own.
ReuseEstimate reuseEstimate(const LrManyLights& s, const PathLightWeights* weights, const PathOptions& o,
                            const std::vector<ReusePixel>& pixels, bool reuse, int chains, int frames,
                            uint32_t seed) {
  PathTestTracer tracer(s.scene, o);
  tracer.lightWeights = weights;
  std::vector<double> last, accumulated;
  for (int chain = 0; chain < chains; ++chain) {
    std::vector<LightReservoirReuse> previous(pixels.size());
    double sum = 0.0;
    for (int frame = 0; frame < frames; ++frame) {
      std::vector<LightReservoirReuse> now(pixels.size());
      const auto eye = [](PtVec3 at) { return PtVec3{at.x + 0.2f, 3.5f, at.z + 0.1f}; };
      for (size_t k = 0; k < pixels.size(); ++k) {
        const PtVec3 at = pixels[k].at;
        const PtVec3 from = eye(at);
        std::vector<LightReservoirInput> inputs;
        for (const int j : pixels[k].takes) {
          const LightReservoirReuse& r = previous[size_t(j)];
          const PtVec3 there = pixels[size_t(j)].at;
          // As the gather does: a reservoir whose candidates all missed comes too.
          if (r.count > 0.0f)
            inputs.push_back({r.sample, r.weight, r.count, there, pixels[size_t(j)].normal,
                              normalize(eye(there) - there)});
        }
        LightReservoirReuse& r = now[k];
        r.quantise = true;
        r.inputs = inputs;
        const PathSampler sampler(uint32_t(k), uint32_t(chain * frames + frame), seed);
        const PathSample x = tracePath(tracer, {from, normalize(at - from)}, nullptr, sampler, o, reuse ? &r : nullptr);
        r.inputs = {};
        if (k == 0) sum += luminance(x.radiance);
        if (frame == frames - 1 && k == 0) last.push_back(luminance(x.radiance));
      }
      previous = now;
    }
    accumulated.push_back(sum / frames);
  }
  ReuseEstimate e;
  for (const double y : last) e.mean += y;
  e.mean /= double(last.size());
  for (const double y : last) e.variance += (y - e.mean) * (y - e.mean);
  e.variance /= double(last.size() - 1);
  e.meanVariance = e.variance / double(last.size());
  double m = 0.0;
  for (const double y : accumulated) m += y;
  m /= double(accumulated.size());
  for (const double y : accumulated) e.accumulatedVariance += (y - m) * (y - m);
  e.accumulatedVariance /= double(accumulated.size() - 1);
  return e;
}

TEST_P(PathLightReservoirReuse, KeepsTheLightOfDirectSamplingWithLessNoiseThanFramesAlone) {
  const LrManyLights s(GetParam().layout == ReuseLayout::GlossyFacets);
  const PathLightWeights weights(s.powers);
  const PathLightWeights* source = GetParam().byWeights ? &weights : nullptr;
  const PathOptions direct = lrOptions(1, 0), resampled = lrOptions(1, GetParam().candidates);
  constexpr int kChains = 2500, kFrames = 6;
  double aloneVariance = 0.0, reusedVariance = 0.0, accumulatedVariance = 0.0;
  // Lit, under the board, at the edge of its shadow, beside a parallelogram;
  // across the edge the floor beside the panel.
  std::vector<PtVec3> targets = {{2.2f, 0, 1.7f}, {-1.8f, 0, 0.1f}, {-0.4f, 0, 0.4f}, {1.3f, 0, 0.9f}};
  if (GetParam().layout == ReuseLayout::AcrossAnEdge) targets = {{0.3f, 0, 2.0f}};
  if (GetParam().layout == ReuseLayout::GlossyFacets) targets = {LrManyLights::facetCentre(1)};
  for (const PtVec3 target : targets) {
    SCOPED_TRACE(GetParam().name + " at x = " + std::to_string(target.x));
    const std::vector<ReusePixel> pixels = reusePixels(GetParam().layout, target);
    const LrEstimate d = lrEstimate(s, source, nullptr, direct, pixels[0].at, 20000, 11);
    const ReuseEstimate alone = reuseEstimate(s, source, resampled, pixels, false, kChains, 1, 13);
    const ReuseEstimate r = reuseEstimate(s, source, resampled, pixels, true, kChains, kFrames, 14);
    EXPECT_GT(d.mean, 0.0);
    EXPECT_NEAR(r.mean, d.mean, 4.0 * std::sqrt(d.meanVariance + r.meanVariance) + 1e-6);
    aloneVariance += alone.variance;
    reusedVariance += r.variance;
    accumulatedVariance += r.accumulatedVariance;
  }
  // The panel's samples mostly light nothing on the floor: across the edge
  // only the brightness is at stake. A facet's glossy lobe keeps lights its
  // neighbours' rarely keep: weighed only by their counts, those samples
  // came in with weights far above the facet's own and the noise grew.
  // Frames alone draw their candidates in strata of the lights' selection,
  // which leaves them far less noisy: reuse still halves their noise on the
  // facets and lowers it on the floor.
  // The hit traces the shadow ray of every input's sample and keeps one
  // that reaches its light: beside the board's shadow that halves the noise
  // again where the inputs are many.
  EXPECT_LT(reusedVariance, GetParam().noise * aloneVariance);
  // Accumulated, the frames average their noise away about as independent
  // frames alone would (a frame shares the samples it takes up with the one
  // before it, no more): frames that handed combined reservoirs on shared
  // their errors over many frames, and their mean converged far slower.
  EXPECT_LT(accumulatedVariance, 1.35 * aloneVariance / kFrames);
  RecordProperty("variance", std::to_string(reusedVariance / aloneVariance));
}

INSTANTIATE_TEST_SUITE_P(Frames, PathLightReservoirReuse,
                         ::testing::Values(ReuseCase{"temporalUniform", false, ReuseLayout::Temporal, 8, 0.9},
                                           ReuseCase{"temporalWeights", true, ReuseLayout::Temporal, 8, 0.75},
                                           ReuseCase{"spatialWeights", true, ReuseLayout::Spatial, 8, 0.45},
                                           ReuseCase{"acrossAnEdge", true, ReuseLayout::AcrossAnEdge},
                                           // The panel's one candidate often misses: its reservoir
                                           // still weighs the floor's samples.
                                           ReuseCase{"acrossAnEdgeOneCandidate", true, ReuseLayout::AcrossAnEdge, 1},
                                           ReuseCase{"glossyFacets", true, ReuseLayout::GlossyFacets, 8, 0.35}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zvdx::kernels::test
