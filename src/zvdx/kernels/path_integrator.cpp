#include "zvdx/kernels/path_integrator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "zvdx/kernels/hair_bsdf.h"
#include "zvdx/kernels/light_resampling_grid.h"
#include "zvdx/kernels/material_resolve.h"
#include "zvdx/kernels/path_bsdf.h"
#include "zvdx/kernels/path_environment.h"
#include "zvdx/kernels/path_light_cache.h"
#include "zvdx/kernels/path_light_selection.h"
#include "zvdx/kernels/path_lights.h"
#include "zvdx/kernels/path_rect_light.h"
#include "zvdx/kernels/records/render_constants.h"

namespace zvdx::kernels {
namespace {

constexpr uint32_t kHairRecordFlag = 0x200000u;
constexpr float kUniformSpherePdf = 1.0f / (4.0f * kPi);

PtVec3 uniformSphere(float u, float v) {
  const float z = 1.0f - 2.0f * u, r = std::sqrt(std::max(0.0f, 1.0f - z * z)), phi = 2.0f * kPi * v;
  return {r * std::cos(phi), r * std::sin(phi), z};
}

float powerHeuristic(float a, float b) {
  const float a2 = a * a, b2 = b * b;
  return a2 + b2 > 0.0f ? a2 / (a2 + b2) : 0.0f;
}

// Moves a ray origin off the surface along the side the ray leaves by, scaled
// with the magnitude of the position so that large scenes do not self-hit.
PtVec3 offsetOrigin(PtVec3 p, PtVec3 n) {
  const float scale = std::max({1.0f, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  return p + n * (1e-4f * scale);
}

float smithG1(float cosTheta, float alpha2) {
  const float c = std::fabs(cosTheta);
  return 2.0f * c / (c + std::sqrt(alpha2 + (1.0f - alpha2) * c * c));
}

// From sin^2 and cos^2 of the half vector's angle, each computed directly:
// 1 - cos^2 loses all precision in the narrow peak of a smooth surface.
float ggxD(float sin2H, float cos2H, float alpha2) {
  const float d = sin2H + alpha2 * cos2H;
  return alpha2 / (kPi * d * d);
}

// How the first hit's lobes took a contribution: per channel the diffuse
// lobe's part, the rest reflected, or all of it transmitted.
struct LobeSplit {
  PtVec3 diffuse;
  bool transmitted = false;
};

LobeSplit splitOf(const PathBsdf::Value& v) { return {lobeShareOf(v.diffuseF, v.f), false}; }

// Adds a path's contributions straight into its sample's sums, which
// start at 0 with it.
class PathState {
 public:
  PathState(const PathOptions& o, PathSample& out) : m_options(o), m_out(out) {}

  // Adds one contribution of a path with `scatterings` scattering events.
  // `split` tells how the first hit took it; null: as the path's first
  // bounce did.
  void add(PtVec3 c, int scatterings, const LobeSplit* split = nullptr) {
    if (!isFinite(c)) return;
    if (m_options.clampSecondary && scatterings >= 2) {
      const float m = maxComponent(c);
      if (m > m_options.maxSecondaryIntensity) c *= m_options.maxSecondaryIntensity / m;
    }
    m_out.radiance += c;
    // The render elements partition the radiance exactly.
    if (scatterings <= 0) {
      m_out.additional += c;
      return;
    }
    if (!split) split = &firstBounce;
    if (split->transmitted) {
      m_out.refraction += c;
      return;
    }
    const PtVec3 d = c * split->diffuse, r = c - d;
    if (scatterings == 1) {
      m_out.lighting += d;
      m_out.specular += r;
    } else {
      m_out.gi += d;
      m_out.reflection += r;
    }
  }
  PtVec3 radiance() const { return m_out.radiance; }

  LobeSplit firstBounce;

 private:
  const PathOptions& m_options;
  PathSample& m_out;
};

// What the lobes send of a light's sample: the diffuse lobe scaled by the
// record's diffuse contribution, the glossy ones by its specular one.
PtVec3 lightLobes(const PathBsdf::Value& v, const HLSLLightData* r) {
  if (!r) return v.f;
  return v.diffuseF * std::max(r->diffuseContribution, 0.0f) +
         (v.f - v.diffuseF) * std::max(r->specularContribution, 0.0f);
}

// The contribution of a light's record for a BSDF ray of the diffuse lobe or a glossy one.
float lobeContribution(const HLSLLightData* r, bool diffuse) {
  return r ? std::max(diffuse ? r->diffuseContribution : r->specularContribution, 0.0f) : 1.0f;
}

// One next-event sample before its shadow ray: what it adds when nothing
// is in the way, and the ray that decides whether something is.
struct LightCandidate {
  PtVec3 value;  // throughput x BSDF x emitted x cosine x MIS weight / the pdf it was drawn with
  PathRay shadow;
  bool traced = false;  // without a shadow ray the light reaches the point through everything
  LobeSplit split;
  bool valid = false;
};

// How the vertex's BSDF sees a world direction, and the rays that leave
// it. A surface sees through its shading frame and only above its
// geometric side; a hair fibre sees the whole sphere in the strand's frame
// (x along it) with the cosine to its normal plane, and its rays leave
// from the axis beyond the tube.
struct VertexLobes {
  const PtFrame* frame = nullptr;
  const PathBsdf* bsdf = nullptr;
  PtVec3 ng;
  PtVec3 origin;
  const HairBsdf* hair = nullptr;
  PtVec3 hairX{}, hairY{}, hairZ{};
  float hairRadius = 0.0f;
  // Only the first hit's light samples tell how its lobes split them: later
  // ones go by the first bounce's split.
  bool firstHit = true;

  // f as PathBsdf gives it, its pdf and the cosine it is multiplied by; false when wi gets nothing.
  bool evaluate(PtVec3 wi, PathBsdf::Value& value, float& cosine) const {
    if (hair) {
      const PtVec3 local = toHair(wi);
      const HairBsdf::Value v = hair->evaluate(local);
      value = {};
      value.f = value.continuingF = v.f;
      value.pdf = v.pdf;
      cosine = std::sqrt(std::max(0.0f, 1.0f - local.x * local.x));
      return !isBlack(v.f);
    }
    if (dot(wi, ng) <= 0.0f) return false;
    const PtVec3 local = frame->toLocal(wi);
    if (local.z <= 0.0f) return false;
    value = bsdf->evaluate(local);
    cosine = local.z;
    return true;
  }
  PtVec3 toHair(PtVec3 w) const { return {dot(w, hairX), dot(w, hairY), dot(w, hairZ)}; }
  PtVec3 fromHair(PtVec3 v) const { return hairX * v.x + hairY * v.y + hairZ * v.z; }
  // Where a ray towards wi starts: past the fibre's own tube for hair.
  float tMin(PtVec3 wi) const {
    if (!hair) return 0.0f;
    const float along = dot(wi, hairX), across = std::sqrt(std::max(0.0f, 1.0f - along * along));
    return hairRadius * 1.001f / std::max(across, 1e-3f) + 1e-5f;
  }
  PathRay ray(PtVec3 wi, float tMax) const { return {origin, wi, tMin(wi), tMax}; }
};

// A light that is not a parallelogram. `selection` is the chance of having
// picked it times the sample count, as the BSDF rays' weights see it;
// `drawn` the chance this sample was drawn with. Only lights that BSDF rays
// can meet share the weight with them. A shadow ray is traced when the light
// casts shadows and the surface receives them.
LightCandidate lightCandidate(const PathLightSample& ls, const HLSLLightData& r, bool hittable,
                              const VertexLobes& lobes, PtVec3 beta, float selection, float drawn,
                              bool receivesShadows) {
  LightCandidate c;
  PathBsdf::Value value;
  float cosine = 0.0f;
  if (!(selection > 0.0f) || !(drawn > 0.0f) || !lobes.evaluate(ls.direction, value, cosine)) return c;
  const PtVec3 f = lightLobes(value, &r);
  if (isBlack(f)) return c;
  const float w = ls.delta || !hittable ? 1.0f : powerHeuristic(selection * ls.pdf, value.pdf);
  c.value = beta * f * ls.value * (cosine * w / drawn);
  c.traced = receivesShadows && pathLightCastsShadows(r);
  c.shadow = lobes.ray(ls.direction, ls.distance < 1e30f ? ls.distance * (1.0f - 1e-4f) : 1e30f);
  if (lobes.firstHit) c.split = splitOf(value);
  c.valid = true;
  return c;
}

// Traces the candidate's shadow ray and adds what passes, times `scale`.
// `known` is the shadow ray's transmittance when it was traced already.
void addLightCandidate(PathSceneView& scene, const LightCandidate& c, float scale, int scatterings,
                       PathState& path, PathSample& out, const PtVec3* known = nullptr) {
  // A light that sends nothing here (a sun of no power, say) adds nothing
  // whatever its shadow ray meets: that ray is not traced.
  if (!c.valid || (c.value.x == 0.0f && c.value.y == 0.0f && c.value.z == 0.0f)) return;
  PtVec3 t{1.0f};
  if (known) {
    t = *known;
    if (isBlack(t)) return;
  } else if (c.traced) {
    ++out.rays;
    t = scene.traceShadow(c.shadow);
    if (isBlack(t)) return;
  }
  path.add(c.value * t * scale, scatterings + 1, scatterings == 0 ? &c.split : nullptr);
}

// Resampled next-event estimation: of candidates drawn from the lights'
// own distribution one sample is kept in proportion to its weight, and only
// it traces a shadow ray. Weighted by the sum over its own share, the kept
// sample estimates the same light as one drawn directly (docs/kernels.md,
// "Resampled direct light").
class LightReservoir {
 public:
  static constexpr int kMaxCandidates = 32;
  static constexpr int kMaxInputs = 8;

  struct Entry {
    LightCandidate candidate;
    LightReservoirSample sample;
    float weight = 0.0f;  // w: what it was kept in proportion to
    float target = 0.0f;  // p-hat: the luminance of what it adds unshadowed, per unit of the sample space
    float drawn = 1.0f;   // the candidate's value is the target's over this
  };

  // A candidate drawn with probability `drawn`; every draw counts in M.
  void offerCandidate(const LightCandidate& c, const LightReservoirSample& y, float drawn) {
    ++m_seen;
    if (!c.valid) return;
    const float w = luminance(c.value);
    if (!(w > 0.0f) || !std::isfinite(w)) return;
    push({c, y, w, w * drawn, drawn});
  }
  // The entry kept by the uniform number u; null when none has weight.
  const Entry* pick(float u) const {
    if (m_count == 0 || !(m_sum > 0.0f) || !std::isfinite(m_sum)) return nullptr;
    const float goal = u * m_sum;
    float run = 0.0f;
    for (int i = 0; i < m_count; ++i) {
      run += m_entries[size_t(i)].weight;
      if (goal < run) return &m_entries[size_t(i)];
    }
    return &m_entries[size_t(m_count - 1)];
  }
  // The unbiased contribution weight of `kept`.
  float contributionWeight(const Entry& kept) const {
    return m_seen > 0 && kept.target > 0.0f ? m_sum / (kept.target * float(m_seen)) : 0.0f;
  }
  int seen() const { return m_seen; }

 private:
  void push(const Entry& e) {
    if (m_count >= int(m_entries.size())) return;
    m_entries[size_t(m_count++)] = e;
    m_sum += e.weight;
  }

  std::array<Entry, kMaxCandidates> m_entries;
  float m_sum = 0.0f;
  int m_count = 0;
  int m_seen = 0;
};

// Whether the light cache may stand for what leaves a surface: it keeps one
// radiance per cell whatever the direction, which holds for the diffuse lobe;
// a surface that sends more than a tenth of its albedo by other lobes, or
// lets light through, traces on.
bool cacheableSurface(const ShadingMaterial& m, const PathBsdf& bsdf, bool throughSheet) {
  if (m.refraction || throughSheet) return false;
  const PtVec3 all = bsdf.albedo();
  return maxComponent(all - bsdf.diffuseAlbedo()) <= 0.1f * maxComponent(all);
}

// A diffuse vertex whose outgoing radiance goes into the light cache when
// the path ends: what the path gathered after it, over the throughput that
// reached it.
struct CacheVertex {
  PtVec3 position, normal, beta, radianceBefore;
  uint32_t budget;
};

// What a path's light samples read, the same at every vertex. Plain
// functions take it by reference: closures over the path's locals had their
// fields stored at every call, even on paths that sample no light.
struct PathLights {
  PathSceneView& scene;
  const PathOptions& options;
  std::span<const PathRectLight> lights;
  std::span<const HLSLLightData> records;
  const PathLightTree& tree;
  const PathLightWeights* weights;
  const PathMeshLights* meshes;
  float lightPick;
  int lightSamples;
  bool byTree;

  // The chance that next-event estimation samples light i from the origin,
  // times the number of samples it takes.
  float selection(size_t i, PtVec3 from) const {
    if (weights) return float(lightSamples) * weights->probability(i);
    if (!byTree) return float(lightSamples) * lightPick;
    if (i < size_t(tree.distantCount)) return 1.0f;
    return float(options.lightTreeSamples) * lightTreeLeafProbability(tree, from, records[i].lightTreeNodeIdx);
  }
  // The same per unit area of mesh light i: every triangle of a mesh weighs
  // its area times the mesh's radiance, so the density is the same over it.
  float meshAreaDensity(size_t i, PtVec3 from) const {
    uint32_t first = 0, end = 0;
    if (!meshes || !meshes->range(records[i], first, end)) return 0.0f;
    if (weights) {
      const float area = meshes->triangles()[first].area;
      return area > 0.0f ? float(lightSamples) * weights->probability(lights.size() + first) / area : 0.0f;
    }
    const float area = meshes->area(records[i]);
    return area > 0.0f ? selection(i, from) / area : 0.0f;
  }
};

PathLights pathLightsOf(PathSceneView& scene, const PathOptions& options) {
  const std::span<const PathRectLight> lights =
      options.enableLights ? scene.lights : std::span<const PathRectLight>{};
  const std::span<const HLSLLightData> records =
      scene.lightRecords.size() == scene.lights.size() ? scene.lightRecords : std::span<const HLSLLightData>{};
  // With the tree: every distant record once, then `lightTreeSamples` picks
  // of the others through the tree.
  const bool byTree = options.lightTreeSamples > 0 && !lights.empty() && !records.empty() &&
                      scene.lightTree.usable(records.size());
  return {scene,
          options,
          lights,
          records,
          scene.lightTree,
          !byTree && scene.lightWeights && !scene.lightWeights->empty() ? scene.lightWeights : nullptr,
          records.empty() ? nullptr : scene.meshLights,
          lights.empty() ? 0.0f : 1.0f / float(lights.size()),
          lights.empty() ? 0 : std::max(options.areaLightSamples, 1),
          byTree};
}

// A vertex's side of its light samples: where they leave from and what reached it.
struct LightVertex {
  const PathLights& path;
  const VertexLobes& lobes;
  PtVec3 beta;
  bool receivesShadows;
};

// Triangle `tri` of the mesh lights, picked with `chance` as the BSDF
// rays' weights see it and drawn with `drawn`.
LightCandidate triangleCandidate(const LightVertex& at, uint32_t tri, float chance, float drawn, float u, float v) {
  const PathLights& L = at.path;
  const HLSLTriangleLightData& t = L.meshes->triangles()[tri];
  if (size_t(t.meshLightIdx) >= L.records.size()) return LightCandidate{};
  const HLSLLightData& r = L.records[t.meshLightIdx];
  PathLightSample ls;
  if (!sampleTriangleLight(t, r, at.lobes.origin, u, v, ls)) return LightCandidate{};
  return lightCandidate(ls, r, (r.typeAndFlags & 0x10u) != 0, at.lobes, at.beta, chance, drawn,
                        at.receivesShadows);
}

// Light li's sample at the numbers u, v (t: the triangle of a mesh light).
// `added`: the candidate goes straight to the path, which drops one that
// sends nothing, so it is not evaluated (resampling keeps it: it counts).
LightCandidate lightSampleAt(const LightVertex& at, size_t li, float chance, float drawn, float u, float v, float t,
                             bool added = false) {
  const PathLights& L = at.path;
  const PathRectLight& l = L.lights[li];
  const PtVec3 origin = at.lobes.origin;
  if (!L.records.empty() && pathLightType(L.records[li]) == 11) {
    // A triangle of the mesh by area; with the PDF texture its triangles are entries of their own.
    uint32_t tri = 0;
    float p = 0.0f;
    if (L.meshes && !L.weights && L.meshes->pick(L.records[li], t, tri, p))
      return triangleCandidate(at, tri, chance * p, drawn * p, u, v);
    return {};
  }
  if (!L.records.empty() && isPathLightSampled(L.records[li])) {
    const HLSLLightData& r = L.records[li];
    PathLightSample ls;
    // Every kind's sample is its colour times a factor.
    if (added && pathLightSendsNothing(r)) return {};
    if (!samplePathLight(r, origin, u, v, ls, L.scene.lightTextures)) return {};
    // A sphere with its mesh, and the sun's disc, are what BSDF rays meet.
    const int32_t type = pathLightType(r);
    const bool hittable = type == 10 || (type == 8 && (r.typeAndFlags & 0x10u) != 0);
    return lightCandidate(ls, r, hittable, at.lobes, at.beta, chance, drawn, at.receivesShadows);
  }
  LightCandidate c;
  const RectLightSample ls =
      sampleRectLight(l, origin, u, v, L.options.rectLightSampling, L.scene.lightTextures);
  PathBsdf::Value value;
  float cosine = 0.0f;
  if (!(ls.pdf > 0.0f) || !(chance > 0.0f) || !(drawn > 0.0f) || isBlack(ls.radiance) ||
      !at.lobes.evaluate(ls.direction, value, cosine))
    return c;
  const PtVec3 f = lightLobes(value, L.records.empty() ? nullptr : &L.records[li]);
  if (isBlack(f)) return c;
  // Each sample counts 1 / (its count x chance); the power heuristic weighs
  // them all together against the one BSDF sample. A beam's radiance is its irradiance.
  const float w = l.visibleToRays && !ls.delta ? powerHeuristic(chance * ls.pdf, value.pdf) : 1.0f;
  c.value = at.beta * f * ls.radiance * (cosine * w / (drawn * ls.pdf));
  c.traced = at.receivesShadows;
  c.shadow = at.lobes.ray(ls.direction, ls.distance * (1.0f - 1e-4f));
  if (at.lobes.firstHit) c.split = splitOf(value);
  c.valid = true;
  return c;
}

// The repeat-th light sample of the vertex; `first` holds the position
// numbers of repeat 0, drawn already.
LightCandidate lightSample(const LightVertex& at, const PathSampler& sampler, uint32_t vertex, size_t li,
                           float chance, float drawn, uint32_t repeat, const PtPair& first) {
  const auto [u, v] = repeat == 0 ? first : sampler.pair(PathDimension::LightPosition, vertex, repeat);
  // Only a mesh light taken whole picks a triangle: no other light draws that number.
  const PathLights& L = at.path;
  const bool picksTriangle = !L.records.empty() && pathLightType(L.records[li]) == 11;
  return lightSampleAt(at, li, chance, drawn, u, v,
                       picksTriangle ? sampler.number(PathDimension::LightTriangle, vertex, repeat) : 0.0f, true);
}

// A kept sample evaluated at the vertex: what it adds unshadowed per unit of
// the sample space (drawn with probability 1), with the MIS weight the
// vertex's own light selection gives it.
LightCandidate evaluateAt(const LightVertex& at, const LightReservoirSample& y) {
  const PathLights& L = at.path;
  if (y.entry < L.lights.size()) {
    // The tree samples distant lights one by one, never as candidates.
    if (L.byTree && y.entry < uint32_t(L.tree.distantCount)) return {};
    return lightSampleAt(at, y.entry, L.selection(y.entry, at.lobes.origin), 1.0f, y.u, y.v, y.t);
  }
  const size_t tri = y.entry - L.lights.size();
  if (!L.weights || !L.meshes || tri >= L.meshes->triangles().size()) return {};
  return triangleCandidate(at, uint32_t(tri), float(L.lightSamples) * L.weights->probability(y.entry), 1.0f, y.u,
                           y.v);
}

// The environment's next-event sample in direction wi, drawn with density
// `pdf`: from `image`, or of the uniform radiance without one. Its shadow
// ray is traced when the surface receives shadows.
void addEnvironmentSample(const LightVertex& at, PtVec3 wi, const PathBsdf::Value& value, float cosine, float pdf,
                          const PathEnvironmentLight* image, PtVec3 uniform, int scatterings, PathState& path,
                          PathSample& out) {
  if (isBlack(value.f)) return;
  ++out.rays;
  const PtVec3 t = at.receivesShadows ? at.path.scene.traceShadow(at.lobes.ray(wi, 1e30f)) : PtVec3{1.0f};
  if (isBlack(t)) return;
  const float w = powerHeuristic(pdf, value.pdf);
  const PtVec3 radiance = image ? image->radiance(wi) : uniform;
  const PtVec3 c = at.beta * value.f * radiance * t * (cosine * w / pdf);
  if (scatterings == 0) {
    const LobeSplit split = splitOf(value);
    path.add(c, 1, &split);
  } else {
    path.add(c, scatterings + 1);
  }
}

// What a camera hit's light sample is, after the reuse: the candidate whose
// shadow ray is traced and its scale, and what the pixel keeps for the
// next frame (the sample and its unbiased contribution weight).
struct ReservoirChoice {
  LightCandidate candidate;
  LightReservoirSample sample;
  float scale = 0.0f;   // of the candidate's value
  float weight = 0.0f;  // W
  // Set when the choice already traced the candidate's shadow ray.
  bool shadowed = false;
  PtVec3 transmittance{1.0f};
};

// What a surface of another pixel needs to see a light sample as the hit's
// material would there.
struct SurfaceContext {
  const ShadingMaterial& material;
  bool frontFace, diffuseContinues, glossyContinues, refractionContinues;
};

// The hit's own reservoir (`kept` of `own`, which may be null) combined with
// the earlier reservoirs of `reuse`: each input is weighed by the generalised
// balance heuristic, its candidate count times the target its own surface
// has for the sample over the sum of those of every input's surface, so
// that the weights of each sample sum to one over the surfaces that could
// have kept it and a surface unlike the hit's adds little. Those surfaces
// are seen with the hit's material (the only one known), which keeps the
// weights' sum and so the mean.
ReservoirChoice combineReservoirs(const LightVertex& at, const SurfaceContext& surface,
                                  const LightReservoir::Entry* kept, const LightReservoir& own,
                                  const LightReservoirReuse& reuse, float u, uint32_t* rays) {
  constexpr int kMax = LightReservoir::kMaxInputs + 1;
  const float ownCount = float(own.seen());
  const float cap = std::max(reuse.historyCap, 1.0f) * ownCount;
  // Input 0 is the hit's own reservoir; 1 ... n the earlier ones.
  struct Input {
    const LightReservoirInput* source = nullptr;
    LightCandidate here;
    LightReservoirSample sample;
    float weight = 0.0f;  // W
    float count = 0.0f;   // M
    float target = 0.0f;  // p-hat here
    float atOwn = 0.0f;   // the target of its own surface
    float denominator = 0.0f;
  };
  std::array<Input, kMax> in;
  int n = 1;
  if (kept) {
    const float w = own.contributionWeight(*kept);
    in[0] = {nullptr, kept->candidate, kept->sample, w, ownCount, kept->target, kept->target};
  } else {
    in[0].count = ownCount;
  }
  // An input without a sample (its candidates all missed) still weighs
  // every other sample as a surface that could have kept it.
  for (const LightReservoirInput& r : reuse.inputs) {
    if (n >= kMax) break;
    if (!(r.count > 0.0f) || !(r.weight >= 0.0f) || !(dot(r.view, r.view) > 0.0f)) continue;
    Input& e = in[size_t(n++)];
    e.source = &r;
    e.count = std::min(r.count, cap);
    if (!(r.weight > 0.0f)) continue;
    e.here = evaluateAt(at, r.sample);
    e.sample = r.sample;
    e.weight = r.weight;
    e.target = e.here.valid ? luminance(e.here.value) : 0.0f;
    if (!(e.target > 0.0f) || !std::isfinite(e.target)) e.target = 0.0f;
  }
  // Where no input holds a sample the light sends here (a ceiling above
  // every light, say), there is nothing to weigh.
  int samples = 0;
  for (int i = 0; i < n; ++i) samples += in[size_t(i)].target > 0.0f ? 1 : 0;
  if (samples == 0) return {};
  for (int i = 0; i < n; ++i) in[size_t(i)].denominator = in[0].count * in[size_t(i)].target;
  // Every earlier input's surface sees every sample once.
  for (int l = 1; l < n; ++l) {
    const LightReservoirInput& r = *in[size_t(l)].source;
    const PtFrame frame(r.normal);
    const PathBsdf bsdf(surface.material, frame.toLocal(r.view), surface.frontFace, surface.diffuseContinues,
                        surface.glossyContinues, surface.refractionContinues);
    const VertexLobes lobes{&frame, &bsdf, r.normal, offsetOrigin(r.position, r.normal)};
    const LightVertex there{at.path, lobes, at.beta, false};
    for (int i = 0; i < n; ++i) {
      Input& e = in[size_t(i)];
      if (!(e.target > 0.0f)) continue;
      const LightCandidate c = evaluateAt(there, e.sample);
      const float t = c.valid ? luminance(c.value) : 0.0f;
      if (!(t > 0.0f) || !std::isfinite(t)) continue;
      e.denominator += in[size_t(l)].count * t;
      if (i == l) e.atOwn = t;
    }
  }
  // The hit keeps a sample in proportion to what it adds with its shadow:
  // every input's sample traces its shadow ray here, so an occluded one is
  // not kept where another reaches the light.
  std::array<float, kMax> w{};
  std::array<PtVec3, kMax> shadow{};
  std::array<float, kMax> seen{};
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const Input& e = in[size_t(i)];
    float wi = 0.0f;
    if (e.target > 0.0f && e.atOwn > 0.0f && e.denominator > 0.0f && e.weight > 0.0f)
      wi = e.count * e.atOwn / e.denominator * e.target * e.weight;
    if (!(wi > 0.0f) || !std::isfinite(wi)) continue;
    shadow[size_t(i)] = PtVec3{1.0f};
    if (e.here.traced) {
      ++*rays;
      shadow[size_t(i)] = at.path.scene.traceShadow(e.here.shadow);
    }
    seen[size_t(i)] = luminance(shadow[size_t(i)]);
    wi *= seen[size_t(i)];
    if (!(wi > 0.0f) || !std::isfinite(wi)) continue;
    w[size_t(i)] = wi;
    sum += wi;
  }
  ReservoirChoice choice;
  if (!(sum > 0.0f) || !std::isfinite(sum)) return choice;
  const float goal = u * sum;
  float run = 0.0f;
  int pick = -1;
  for (int i = 0; i < n; ++i) {
    if (!(w[size_t(i)] > 0.0f)) continue;
    pick = i;
    run += w[size_t(i)];
    if (goal < run) break;
  }
  const Input& e = in[size_t(pick)];
  choice.candidate = e.here;
  choice.sample = e.sample;
  choice.weight = sum / (e.target * seen[size_t(pick)]);
  choice.shadowed = true;
  choice.transmittance = shadow[size_t(pick)];
  // The canonical candidate's value is h over its draw chance; a reused one is h.
  choice.scale = choice.weight * (pick == 0 && kept ? kept->drawn : 1.0f);
  return choice;
}

}  // namespace

GGXDirection ggxSampleDirection(PtVec3 wo, float alpha, float u1, float u2) {
  const float a2 = alpha * alpha;
  const float q = 1.0f + (a2 - 1.0f) * u1;
  const float cos2 = (1.0f - u1) / q, sin2 = a2 * u1 / q;
  const float cosH = std::sqrt(std::max(0.0f, cos2)), sinH = std::sqrt(std::max(0.0f, sin2));
  const float phi = 2.0f * kPi * u2;
  const PtVec3 h{sinH * std::cos(phi), sinH * std::sin(phi), cosH};
  const float oh = dot(wo, h);
  GGXDirection r;
  r.wi = h * (2.0f * oh) - wo;
  if (r.wi.z <= 0.0f || oh <= 0.0f) return r;
  r.pdf = ggxD(sin2, cos2, a2) * cosH / (4.0f * oh);
  return r;
}

GGXValue ggxEvaluate(PtVec3 wo, PtVec3 wi, float alpha, PtVec3 f0) {
  GGXValue r;
  if (wo.z <= 0.0f || wi.z <= 0.0f) return r;
  const PtVec3 h = normalize(wo + wi);
  const float a2 = alpha * alpha;
  const float oh = std::max(dot(wo, h), 0.0f);
  const float d = ggxD(h.x * h.x + h.y * h.y, h.z * h.z, a2);
  const float g = smithG1(wo.z, a2) * smithG1(wi.z, a2);
  const float m = 1.0f - oh, m2 = m * m;
  const float s = m2 * m2 * m;
  const PtVec3 fresnel = f0 + (PtVec3{1.0f} - f0) * s;
  r.f = fresnel * (d * g / (4.0f * wo.z * wi.z));
  r.pdf = oh > 0.0f ? d * h.z / (4.0f * oh) : 0.0f;
  return r;
}

PtVec3 shadingNormalFor(PtVec3 ng, PtVec3 shading, PtVec3 wo) {
  if (!(dot(shading, shading) > 0.0f)) return ng;
  const PtVec3 s = dot(shading, ng) < 0.0f ? -shading : shading;
  const float iz = dot(wo, ng), sz = dot(s, ng);
  // Mirror directions may stay as shallow as wo itself.
  const float t = std::min(0.9f * iz, 0.01f);
  if (2.0f * dot(s, wo) * sz - iz >= t) return s;
  // Turn s towards ng in the plane of the two: n = x X + z ng with
  // x = sqrt(1 - z^2) and 2 (n.wo) z - wo.ng = t. Squared, that is
  // 4 a z^4 - 2 b z^2 + (t + iz)^2 = 0; of its roots the one that solves
  // the equation itself and turns s least is wanted.
  PtVec3 x = s - ng * sz;
  const float lx = length(x);
  if (!(lx > 1e-6f)) return ng;
  x = x * (1.0f / lx);
  const float ix = dot(wo, x);
  const float a = ix * ix + iz * iz, b = 2.0f * (a + iz * t), c = (t + iz) * (t + iz);
  const float root = std::sqrt(std::max(b * b - 4.0f * a * c, 0.0f));
  PtVec3 best = ng;
  float bestZ = 2.0f;
  for (const float z2 : {(b - root) / (4.0f * a), (b + root) / (4.0f * a)}) {
    const float z = std::sqrt(std::clamp(z2, 0.0f, 1.0f)), xs = std::sqrt(std::max(0.0f, 1.0f - z * z));
    const float residual = 2.0f * (xs * ix + z * iz) * z - iz - t;
    if (std::fabs(residual) < 1e-3f && z >= sz - 1e-5f && z < bestZ) {
      bestZ = z;
      best = normalize(x * xs + ng * z);
    }
  }
  return best;
}

uint16_t reservoirNumberBits(float u) {
  return uint16_t(std::clamp(int(u * 65536.0f), 0, 65535));
}

float reservoirNumber(uint16_t bits) { return (float(bits) + 0.5f) * (1.0f / 65536.0f); }

bool pathLightSendsNothing(const HLSLLightData& r) {
  return isPathLightSampled(r) && r.color[0] == 0.0f && r.color[1] == 0.0f && r.color[2] == 0.0f;
}

bool pathLightsSendNothing(std::span<const HLSLLightData> records, size_t emissiveTriangles) {
  return !records.empty() && emissiveTriangles == 0 &&
         std::all_of(records.begin(), records.end(),
                     [](const HLSLLightData& r) { return pathLightSendsNothing(r); });
}

PathSample tracePath(PathSceneView& scene, const PathRay& cameraRay, const PrimaryHit* primary,
                     const PathSampler& sampler, const PathOptions& options, LightReservoirReuse* reuse) {
  PathSample out;
  PathState path(options, out);
  const int maxBounces = options.maxBounces < 0 ? PathOptions::kUnlimitedBounces : options.maxBounces;
  const PathLights pathLights = pathLightsOf(scene, options);
  const std::span<const PathRectLight>& lights = pathLights.lights;
  const std::span<const HLSLLightData>& records = pathLights.records;
  const PathEnvironmentLight* envImage =
      scene.environment.image && !scene.environment.image->empty() ? scene.environment.image : nullptr;
  const PtVec3 envRadiance = envImage ? PtVec3{} : scene.environment.radiance;
  // An image is sampled by its own tables, a uniform colour by the cosine.
  const bool envNee = options.enableEnvironmentLight && (envImage != nullptr || !isBlack(envRadiance));
  const float lightPick = pathLights.lightPick;
  const int lightSamples = pathLights.lightSamples;
  // A sun of no power shows no disc to escaping rays.
  const HLSLLightData* sun = options.enableLights && scene.sunRecord >= 0 &&
                                     size_t(scene.sunRecord) < records.size() &&
                                     !pathLightSendsNothing(records[size_t(scene.sunRecord)])
                                 ? &records[size_t(scene.sunRecord)]
                                 : nullptr;
  const bool byTree = pathLights.byTree;
  const PathLightTree& tree = pathLights.tree;
  const PathLightWeights* weights = pathLights.weights;
  const PathMeshLights* meshes = pathLights.meshes;

  PathRay ray = cameraRay;
  // The camera hit is read where it lies; later hits land in `traced`.
  PrimaryHit traced;
  const SurfaceHit* current = &traced.hit;
  bool found;
  ++out.rays;
  if (primary) {
    found = primary->found;
    current = &primary->hit;
  } else {
    found = scene.traceClosest(ray, traced);
  }

  PtVec3 beta{1.0f};
  float lastPdf = 0.0f;     // continuation pdf of the direction that led here; 0 after the camera
  float lastEnvPdf = 0.0f;  // the environment light's pdf for that direction
  PtVec3 lastOrigin;        // where that direction left from (transparent passes move the ray on)
  bool lastDelta = false;   // that direction was a straight pass: no light sample could have met it
  bool lastDiffuse = false; // that direction came from the diffuse lobe
  PtVec3 absorption;        // of the medium the ray travels in, per unit length
  int scatterings = 0, diffuseCount = 0, glossyCount = 0, passes = 0;
  int refractionCount = 0;      // events of the refraction layer, inside a glass object too
  float passedDistance = 0.0f;  // along the camera ray, through the surfaces it passed
  MaterialRayType rayType = MaterialRayType::Camera;  // what the wrappers of the next hit resolve for
  constexpr int kMaxPasses = 64;
  const PathLightCache* cache = scene.lightCache && scene.lightCache->usable() ? scene.lightCache : nullptr;
  // A training path traces on and feeds the cache; the others read it.
  const bool training = cache && sampler.number(PathDimension::LightCache, 0, 1) < kLightCacheTrainingShare;
  // Paths read the cache at their first cacheable vertex after a diffuse
  // bounce, or at the next one after a retrace: only those two are kept.
  std::array<CacheVertex, 2> cacheVertices;
  size_t cacheVertexCount = 0;

  for (;;) {
    if (!found) {
      if (sun) {
        const PtVec3 sunRadiance = pathSunRadiance(*sun, ray.direction);
        if (!isBlack(sunRadiance)) {
          const float w = scatterings > 0 && !lastDelta
                              ? powerHeuristic(lastPdf, pathLights.selection(size_t(scene.sunRecord), lastOrigin) *
                                                            pathLightPdf(*sun, lastOrigin, ray.direction))
                              : 1.0f;
          const float c = scatterings > 0 ? lobeContribution(sun, lastDiffuse) : 1.0f;
          path.add(beta * sunRadiance * (w * c), scatterings);
        }
      }
      const PtVec3 escaped = envImage ? envImage->radiance(ray.direction) : envRadiance;
      if (!isBlack(escaped)) {
        const float w = scatterings > 0 && envNee && !lastDelta ? powerHeuristic(lastPdf, lastEnvPdf) : 1.0f;
        path.add(beta * escaped * w, scatterings);
      }
      if (scatterings == 0) out.background = 1.0f;
      break;
    }

    const SurfaceHit& hit = *current;
    PtVec3 wo = -ray.direction;
    // The geometric normal decides the side and where rays leave from; the
    // shading normal only shades.
    PtVec3 ng = dot(hit.normal, wo) < 0.0f ? -hit.normal : hit.normal;
    const bool lightHit = hit.light >= 0 && size_t(hit.light) < scene.lights.size();
    // The numbers of this hit: its bounce, and the surfaces passed on the way.
    const uint32_t vertex = uint32_t(scatterings);
    const HitMaterial hm = lightHit ? HitMaterial{}
                                    : resolveHitMaterial(scene, hit, rayType, dot(hit.normal, wo) >= 0.0f,
                                                         // only wrappers pick
                                                         hit.wrapper >= 0
                                                             ? sampler.number(PathDimension::MaterialPick, vertex, passes)
                                                             : 0.0f);
    // Absorption inside a refractive medium over the segment that led here.
    if (!isBlack(absorption) && hit.t < 1e30f) {
      beta *= PtVec3{std::exp(-absorption.x * hit.t), std::exp(-absorption.y * hit.t),
                     std::exp(-absorption.z * hit.t)};
    }
    ShadingMaterial m = lightHit ? ShadingMaterial{} : scene.shade(hit, *hm.record);
    // A material hidden from this kind of ray lets it through.
    if (!hm.visible) m.opacity = 0.0f;
    // A partly transparent surface lets the ray through with probability
    // 1 - opacity, as its shadow rays do; passing is no bounce.
    if (!lightHit && m.opacity < 1.0f && passes < kMaxPasses && 
        sampler.number(PathDimension::Opacity, vertex, passes) >= std::max(m.opacity, 0.0f)) {
      ++passes;
      if (scatterings == 0) passedDistance += hit.t;
      ray.origin = offsetOrigin(hit.position, -ng);
      ray.tMin = 0.0f;
      if (ray.tMax < 1e30f) ray.tMax -= hit.t;
      ++out.rays;
      found = scene.traceClosest(ray, traced);
      current = &traced.hit;
      continue;
    }

    if (lightHit) {
      if (scatterings == 0) {
        out.alpha = 1.0f;
        out.normal = ng;
        out.depth = passedDistance + hit.t;
        out.albedo = PtVec3{1.0f};
        out.position = hit.position;
        out.motion = hit.motion;
        out.instance = hit.instance;
        out.materialId = hit.faceMaterialId;
      }
      // Light meshes emit and do not scatter.
      const PathRectLight& l = scene.lights[size_t(hit.light)];
      const int32_t type = records.empty() ? 7 : pathLightType(records[size_t(hit.light)]);
      const bool mesh = type == 11;
      const bool faces = mesh ? meshLightFaces(records[size_t(hit.light)], hit.normal, wo)
                              : dot(cross(l.edgeU, l.edgeV), wo) > 0.0f || l.doubleSided;
      if (faces && options.enableLights) {
        const PtVec3 emitted = type == 7 ? rectLightRadiance(l, hit.position, wo, scene.lightTextures) : l.radiance;
        float w = 1.0f;
        if (scatterings > 0 && !lastDelta) {
          const size_t li = size_t(hit.light);
          const float d = length(hit.position - lastOrigin);
          float pdfLight;
          if (mesh) {
            const float cosL = std::fabs(dot(hit.normal, ray.direction));
            pdfLight = cosL > 0.0f ? pathLights.meshAreaDensity(li, lastOrigin) * d * d / cosL : 0.0f;
          } else if (type != 7) {
            pdfLight = pathLights.selection(li, lastOrigin) * pathLightPdf(records[li], lastOrigin, ray.direction);
          } else {
            pdfLight = pathLights.selection(li, lastOrigin) *
                       rectLightPdf(l, lastOrigin, ray.direction, d, options.rectLightSampling, scene.lightTextures);
          }
          w = powerHeuristic(lastPdf, pdfLight);
        }
        const float c =
            scatterings > 0 && !records.empty() ? lobeContribution(&records[size_t(hit.light)], lastDiffuse) : 1.0f;
        path.add(beta * emitted * (w * c), scatterings);
      }
      break;
    }

    beta *= hm.weight;
    if (hm.throughSheet) {
      // Seen through a translucent sheet: the far side shades as its own
      // viewer, mirrored through the sheet, sees it.
      wo = wo - ng * (2.0f * dot(wo, ng));
      ng = -ng;
    }
    // The winding decides the outside of a closed refractive object.
    const bool frontFace = dot(hit.normal, wo) >= 0.0f;
    // A bump or normal map bends the shading normal; the geometric one keeps the side.
    const PtVec3 n = shadingNormalFor(
        ng, dot(m.shadingNormal, m.shadingNormal) > 0.0f ? m.shadingNormal : hit.shadingNormal, wo);
    const PtFrame frame(n);
    const PtVec3 woLocal = frame.toLocal(wo);
    const PathBsdf bsdf(m, woLocal, frontFace, diffuseCount < options.maxDiffuseBounces,
                        glossyCount < options.maxGlossyBounces,
                        refractionCount < options.maxRefractionBounces);
    VertexLobes lobes{&frame, &bsdf, ng, offsetOrigin(hit.position, ng)};
    lobes.firstHit = scatterings == 0;
    // Hair records on a strand shade as a fibre about its tangent.
    std::optional<HairBsdf> hair;
    if (hit.hair && (hm.record->brdfFlags & kHairRecordFlag) != 0) {
      lobes.hairX = normalize(hit.hairTangent);
      PtVec3 z = wo - lobes.hairX * dot(wo, lobes.hairX);
      if (!(dot(z, z) > 1e-12f)) z = PtFrame(lobes.hairX).t;
      lobes.hairZ = normalize(z);
      lobes.hairY = cross(lobes.hairZ, lobes.hairX);
      lobes.hairRadius = hit.hairRadius;
      lobes.origin = hit.hairCentre;
      hair.emplace(scene.hairFibre(hit, *hm.record), lobes.toHair(wo));
      lobes.hair = &*hair;
    }
    if (scatterings == 0) {
      out.alpha = 1.0f;
      out.normal = n;
      out.depth = passedDistance + hit.t;
      out.albedo = hair ? hair->albedo() : bsdf.albedo();
      out.diffuseFilter = hair ? PtVec3{} : bsdf.diffuseAlbedo();
      out.position = hit.position;
      out.motion = hit.motion;
      out.instance = hit.instance;
      out.materialId = hit.faceMaterialId;
    }

    // Self-illumination lights what sees it directly; later vertices only
    // with selfIlluminationGI.
    if (!isBlack(m.selfIllumination) && options.emissionMult > 0.0f &&
        (scatterings == 0 || m.selfIlluminationGI)) {
      path.add(beta * m.selfIllumination * options.emissionMult, scatterings);
    }

    if (scatterings >= maxBounces) break;

    // The cache stands for the rest of a path that came by a diffuse bounce
    // from far enough away, with the bounces it has left.
    if (cache && scatterings > 0 && lastDiffuse && !hair && cacheableSurface(m, bsdf, hm.throughSheet)) {
      const uint32_t budget =
          lightCacheBudget(options.maxDiffuseBounces - diffuseCount, options.maxGlossyBounces - glossyCount,
                           options.maxRefractionBounces - refractionCount, maxBounces - scatterings);
      PtVec3 cached;
      if (!training && hit.t >= cache->retraceDistance(hit.position) &&
          cache->lookup(hit.position, ng, budget, sampler.pair(PathDimension::LightCache, vertex), cached)) {
        path.add(beta * cached, scatterings + 1);
        break;
      }
      if (training && cacheVertexCount < cacheVertices.size())
        cacheVertices[cacheVertexCount++] = {hit.position, ng, beta, path.radiance(), budget};
    }

    const PtVec3 origin = lobes.origin;

    // The numbers most vertices draw, drawn side by side: each is a chain of
    // dependent multiplies, and chains next to each other overlap, where one
    // drawn where it is read holds up what reads it.
    const PtPair lightNumbers = sampler.pair(PathDimension::LightPosition, vertex, 0);
    const PtPair envNumbers = envNee ? sampler.pair(PathDimension::Environment, vertex) : PtPair{};
    const PtPair bsdfNumbers = sampler.pair(PathDimension::BsdfDirection, vertex);
    const float lobeNumber =
        hair || bsdf.readsLobePick() ? sampler.number(PathDimension::BsdfLobe, vertex) : 0.0f;
    const float rouletteNumber = options.russianRoulette ? sampler.number(PathDimension::Roulette, vertex) : 0.0f;

    // Next-event estimation of the lights (uniform picks or the tree), then
    // the environment. Directions below the geometric surface would leak
    // through it.
    const LightVertex at{pathLights, lobes, beta, hm.receivesShadows};
    const auto add = [&](const LightCandidate& c) { addLightCandidate(scene, c, 1.0f, scatterings, path, out); };
    // At camera hits, with resampling, the picks of the lights' own
    // distribution (tree, PDF texture or uniform) become candidates, drawn
    // once each; distant lights the tree leaves out are still sampled alone.
    const int candidates = scatterings == 0 && !lights.empty()
                               ? std::min(options.resampleCandidates, LightReservoir::kMaxCandidates)
                               : 0;
    if (candidates > 0) {
      LightReservoir reservoir;
      const uint32_t distant = byTree ? uint32_t(tree.distantCount) : 0u;
      const size_t tileSize = scene.presampleTileSize;
      const size_t tiles = weights && tileSize > 0 ? scene.presampledLights.size() / tileSize : 0;
      const size_t tile =
          tiles > 0 ? std::min(tiles - 1, size_t(sampler.number(PathDimension::LightResample, vertex, 1) * float(tiles)))
                    : 0;
      // Inside the spatial-importance grid the cell's slots stand for the tile.
      std::span<const LightPresamplingEntry> cellSlots;
      if (weights && scene.lightGrid) {
        const int32_t cell = regirCellAt(*scene.lightGrid, origin);
        const size_t perCell = size_t(std::max(scene.lightGrid->regirLightsPerCell, 0));
        if (cell >= 0 && (size_t(cell) + 1) * perCell <= scene.lightGridSlots.size())
          cellSlots = scene.lightGridSlots.subspan(size_t(cell) * perCell, perCell);
      }
      for (uint32_t i = 0; i < distant; ++i) add(lightSample(at, sampler, vertex, i, 1.0f, 1.0f, i, lightNumbers));
      // A stored reservoir keeps its numbers in 16 bits: the candidates use
      // those, so a sample means the same point wherever it is evaluated.
      const bool quantise = reuse && reuse->quantise;
      const auto numberOf = [&](float u) { return quantise ? reservoirNumber(reservoirNumberBits(u)) : u; };
      // Candidate k picks from the k-th of `candidates` equal parts of the
      // selection's numbers: the candidates cover the lights evenly, and so
      // in the selection's order, which the stratified number that keeps
      // one walks along from sample to sample. Each part drawn with M times
      // the chance leaves the estimate as that of candidates drawn alone.
      const float stratum = 1.0f / float(candidates);
      for (int k = 0; k < candidates; ++k) {
        const uint32_t repeat = distant + uint32_t(k);
        const float pick = std::min((float(k) + sampler.number(PathDimension::LightPick, vertex, repeat)) * stratum,
                                    0.99999994f);
        const auto [pu, pv] = repeat == 0 ? lightNumbers : sampler.pair(PathDimension::LightPosition, vertex, repeat);
        LightReservoirSample y{0, numberOf(pu), numberOf(pv),
                               numberOf(sampler.number(PathDimension::LightTriangle, vertex, repeat))};
        float drawn = 0.0f;
        LightCandidate c;
        if (byTree) {
          int32_t li = -1;
          float p = 0.0f;
          if (pickLightTreeLeaf(tree, origin, pick, li, p) && li >= tree.distantCount && size_t(li) < lights.size())
          {
            y.entry = uint32_t(li);
            drawn = p;
            c = lightSampleAt(at, size_t(li), float(options.lightTreeSamples) * p, p, y.u, y.v, y.t);
          }
        } else if (weights) {
          size_t li = 0;
          float p = 0.0f;
          bool picked;
          const bool fromEntries = !cellSlots.empty() || tiles > 0;
          if (fromEntries) {
            // An entry of the cell or of this sample's tile, drawn with the
            // probability it holds (a slot's: the inverse of its contribution weight).
            const std::span<const LightPresamplingEntry> run =
                !cellSlots.empty() ? cellSlots : scene.presampledLights.subspan(tile * tileSize, tileSize);
            const LightPresamplingEntry& e = run[std::min(run.size() - 1, size_t(pick * float(run.size())))];
            li = e.texel;
            p = e.probability;
            picked = p > 0.0f && li < weights->size();
          } else {
            picked = weights->pick(pick, li, p);
          }
          // The BSDF rays' weights see the weights' own chance.
          const float q = fromEntries && picked ? weights->probability(li) : p;
          if (picked) {
            y.entry = uint32_t(li);
            drawn = p;
            if (li < lights.size()) {
              c = lightSampleAt(at, li, float(lightSamples) * q, p, y.u, y.v, y.t);
            } else if (meshes && li - lights.size() < meshes->triangles().size()) {
              c = triangleCandidate(at, uint32_t(li - lights.size()), float(lightSamples) * q, p, y.u, y.v);
            }
          }
        } else {
          y.entry = uint32_t(std::min(lights.size() - 1, size_t(pick * float(lights.size()))));
          drawn = lightPick;
          c = lightSampleAt(at, y.entry, float(lightSamples) * lightPick, lightPick, y.u, y.v, y.t);
        }
        reservoir.offerCandidate(c, y, drawn);
      }
      const LightReservoir::Entry* kept =
          reservoir.pick(sampler.number(PathDimension::LightResample, vertex));
      ReservoirChoice choice;
      if (kept) {
        const float w = reservoir.contributionWeight(*kept);
        choice = {kept->candidate, kept->sample, w * kept->drawn, w};
      }
      // What the pixel keeps for the next frame: its own candidates' choice.
      // A combination kept on would carry the same samples through many
      // frames, and an accumulation of frames that share their samples
      // converges far slower than one of frames that do not.
      const ReservoirChoice own = choice;
      // Earlier reservoirs only at the surface the camera ray met first:
      // what they kept is of the pixel's first surface.
      const bool reusing = reuse && passes == 0 && !hm.throughSheet && !hair;
      if (reusing && !reuse->inputs.empty()) {
        const SurfaceContext context{m, frontFace, diffuseCount < options.maxDiffuseBounces,
                                     glossyCount < options.maxGlossyBounces,
                                     refractionCount < options.maxRefractionBounces};
        choice = combineReservoirs(at, context, kept, reservoir, *reuse,
                                   sampler.independentNumber(PathDimension::LightResample, vertex), &out.rays);
      }
      if (choice.scale > 0.0f)
        addLightCandidate(scene, choice.candidate, choice.scale, scatterings, path, out,
                          choice.shadowed ? &choice.transmittance : nullptr);
      if (reusing) {
        reuse->made = true;
        reuse->hasSample = own.weight > 0.0f;
        reuse->sample = reuse->hasSample ? own.sample : LightReservoirSample{};
        reuse->weight = reuse->hasSample ? own.weight : 0.0f;
        // Candidates that all missed still count where the surface could
        // have kept a sample; a black one stands for nothing.
        reuse->count = reuse->hasSample || !isBlack(bsdf.albedo()) ? float(reservoir.seen()) : 0.0f;
      }
    } else if (scene.lightsSendNothing && records.size() == lights.size()) {
      // Every sample would be dropped unevaluated: its numbers are not drawn either.
    } else if (byTree) {
      const uint32_t distant = uint32_t(tree.distantCount);
      for (uint32_t i = 0; i < distant; ++i) add(lightSample(at, sampler, vertex, i, 1.0f, 1.0f, i, lightNumbers));
      for (int k = 0; k < options.lightTreeSamples; ++k) {
        int32_t li = -1;
        float p = 0.0f;
        if (pickLightTreeLeaf(tree, origin, sampler.number(PathDimension::LightPick, vertex, uint32_t(k)), li, p) &&
            li >= tree.distantCount && size_t(li) < lights.size()) {
          const float chance = float(options.lightTreeSamples) * p;
          add(lightSample(at, sampler, vertex, size_t(li), chance, chance, distant + uint32_t(k), lightNumbers));
        }
      }
    } else if (weights) {
      // Entries past the records are the emissive triangles.
      for (int k = 0; k < lightSamples; ++k) {
        size_t li = 0;
        float p = 0.0f;
        if (!weights->pick(sampler.number(PathDimension::LightPick, vertex, uint32_t(k)), li, p)) continue;
        const float chance = float(lightSamples) * p;
        if (li < lights.size()) {
          add(lightSample(at, sampler, vertex, li, chance, chance, uint32_t(k), lightNumbers));
        } else if (meshes && li - lights.size() < meshes->triangles().size()) {
          const auto [u, v] = k == 0 ? lightNumbers : sampler.pair(PathDimension::LightPosition, vertex, uint32_t(k));
          add(triangleCandidate(at, uint32_t(li - lights.size()), chance, chance, u, v));
        }
      }
    } else {
      for (int k = 0; k < lightSamples; ++k) {
        // One light is picked whatever the number: it is not drawn.
        const float pick = lights.size() > 1 ? sampler.number(PathDimension::LightPick, vertex, uint32_t(k)) : 0.0f;
        const float chance = float(lightSamples) * lightPick;
        const size_t li = std::min(lights.size() - 1, size_t(pick * float(lights.size())));
        add(lightSample(at, sampler, vertex, li, chance, chance, uint32_t(k), lightNumbers));
      }
    }
    if (envNee && envImage) {
      float pdfEnv = 0.0f;
      const auto [u, v] = envNumbers;
      const PtVec3 wi = envImage->sample(u, v, pdfEnv);
      PathBsdf::Value value;
      float cosine = 0.0f;
      if (pdfEnv > 0.0f && lobes.evaluate(wi, value, cosine))
        addEnvironmentSample(at, wi, value, cosine, pdfEnv, envImage, PtVec3{}, scatterings, path, out);
    } else if (envNee) {
      // A uniform environment is sampled by the cosine around the normal: the
      // product of its radiance and the cosine is then sampled exactly. A
      // fibre sees the whole sphere, sampled uniformly.
      const auto [u, v] = envNumbers;
      const PtVec3 wiLocal = hair ? uniformSphere(u, v) : cosineHemisphere(u, v);
      const PtVec3 wi = hair ? wiLocal : frame.toWorld(wiLocal);
      const float pdfEnv = hair ? kUniformSpherePdf : wiLocal.z * kInvPi;
      PathBsdf::Value value;
      float cosine = wiLocal.z;
      const bool seen = hair ? lobes.evaluate(wi, value, cosine) : dot(wi, ng) > 0.0f;
      if (!hair && seen) value = bsdf.evaluate(wiLocal);
      if (pdfEnv > 0.0f && seen)
        addEnvironmentSample(at, wi, value, cosine, pdfEnv, nullptr, envRadiance, scatterings, path, out);
    }

    // Continuation by the BSDF; a fibre's lobes count as glossy ones.
    if (hair ? glossyCount >= options.maxGlossyBounces : !bsdf.continues()) break;
    const auto [u1, u2] = bsdfNumbers;
    const float lobePick = lobeNumber;
    PathBsdf::Sample bs;
    if (hair) {
      const HairBsdf::Sample hs = hair->sample(lobePick, u1, u2);
      bs.valid = hs.valid;
      bs.wi = hs.wi;
      bs.weight = hs.weight;
      bs.pdf = hs.pdf;
    } else {
      bs = bsdf.sample(lobePick, u1, u2);
    }
    if (!bs.valid) break;
    const PtVec3 wi = hair ? lobes.fromHair(bs.wi) : frame.toWorld(bs.wi);
    // Reflections stay above the geometric surface, transmissions below it.
    if (!hair && (bs.transmitted ? dot(wi, ng) >= 0.0f : dot(wi, ng) <= 0.0f)) break;
    beta *= bs.weight;
    if (isBlack(beta) || !isFinite(beta)) break;
    if (scatterings == 0) path.firstBounce = {bs.diffuseShare, bs.transmitted};
    ++scatterings;
    ++(bs.diffuse ? diffuseCount : bs.refraction ? refractionCount : glossyCount);
    rayType = bs.transmitted ? MaterialRayType::Refraction
              : bs.diffuse   ? MaterialRayType::GI
                             : MaterialRayType::Reflection;
    lastPdf = bs.pdf;
    lastDelta = bs.delta;
    lastDiffuse = bs.diffuse;
    // The environment's light samples only look above the shading normal,
    // a fibre's over the whole sphere.
    if (hair)
      lastEnvPdf = envImage ? envImage->pdf(wi) : kUniformSpherePdf;
    else if (envImage)
      lastEnvPdf = bs.delta || bs.wi.z <= 0.0f || dot(wi, ng) <= 0.0f ? 0.0f : envImage->pdf(wi);
    else
      lastEnvPdf = bs.delta ? 0.0f : std::max(bs.wi.z, 0.0f) * kInvPi;
    const PtVec3 nextOrigin = hair ? lobes.origin : offsetOrigin(hit.position, bs.transmitted ? -ng : ng);
    lastOrigin = nextOrigin;
    // Crossing into a closed refractive object takes its absorption along;
    // leaving it, or crossing a thin sheet, drops it.
    if (bs.transmitted) absorption = m.closedSurface && frontFace ? m.absorption : PtVec3{};

    if (options.russianRoulette) {
      const float q = std::clamp(1.0f - maxComponent(beta), options.rrMinTermProb, options.rrMaxTermProb);
      if (q > 0.0f) {
        if (rouletteNumber < q) break;
        beta *= 1.0f / (1.0f - q);
      }
    }

    ray = {nextOrigin, wi, hair ? lobes.tMin(wi) : 0.0f, 1e30f};
    ++out.rays;
    found = scene.traceClosest(ray, traced);
    current = &traced.hit;
  }
  for (size_t i = 0; i < cacheVertexCount; ++i) {
    const CacheVertex& v = cacheVertices[i];
    const PtVec3 gathered = path.radiance() - v.radianceBefore;
    const auto over = [](float a, float b) { return b > 1e-8f ? a / b : 0.0f; };
    cache->record(v.position, v.normal, v.budget,
                  {over(gathered.x, v.beta.x), over(gathered.y, v.beta.y), over(gathered.z, v.beta.z)});
  }
  return out;
}

void uvDerivatives(const PtVec3 p[3], const float uv[3][2], PtVec3& dpdu, PtVec3& dpdv) {
  const float du1 = uv[1][0] - uv[0][0], dv1 = uv[1][1] - uv[0][1];
  const float du2 = uv[2][0] - uv[0][0], dv2 = uv[2][1] - uv[0][1];
  const float det = du1 * dv2 - du2 * dv1;
  if (!(std::fabs(det) > 1e-20f)) {
    dpdu = dpdv = PtVec3{};
    return;
  }
  const PtVec3 e1 = p[1] - p[0], e2 = p[2] - p[0];
  const float inv = 1.0f / det;
  dpdu = (e1 * dv2 - e2 * dv1) * inv;
  dpdv = (e2 * du1 - e1 * du2) * inv;
}

MaterialInputContext surfaceContext(const SurfaceHit& hit, const HLSLBRDFData& r, TextureFetcher* textures) {
  MaterialInputContext c;
  c.textures = textures;
  const int sets = std::max(hit.uvSets, 1);
  for (int p = 0; p < 4; ++p) {
    const int set = p < sets && p < std::max(r.uvChannelCount, 1) ? p : 0;
    for (int k = 0; k < 3; ++k) c.uv[p][k] = hit.uv[set][k];
  }
  c.normal = dot(hit.shadingNormal, hit.shadingNormal) > 0.0f ? hit.shadingNormal : hit.normal;
  c.dpdu = hit.dpdu;
  c.dpdv = hit.dpdv;
  c.position = hit.position;
  return c;
}

PtVec3 pathShadowTransmittance(const HLSLBRDFData& r, const MaterialInputContext& context) {
  const float opacity = evaluateOpacity(r, context);
  PtVec3 t{1.0f - opacity};
  if ((r.brdfFlags & 0x84u) == 0x84u) {
    const PtVec3 c = evaluateMaterialInput(r, 13, context);
    t += PtVec3{std::clamp(c.x, 0.0f, 1.0f), std::clamp(c.y, 0.0f, 1.0f), std::clamp(c.z, 0.0f, 1.0f)} *
         opacity;
  }
  return t;
}

PathOptions pathOptionsFromRenderConstants(const RenderConstants& c) {
  PathOptions o;
  o.maxBounces = c.numTotalBounces;
  o.maxDiffuseBounces = c.enableGi ? std::max(c.numGiBounces, 0) : 0;
  o.maxGlossyBounces = c.enableRefl ? std::max(c.numReflBounces, 0) : 0;
  o.maxRefractionBounces = c.enableRefr ? std::max(c.numRefrBounces, 0) : 0;
  o.enableLights = c.enableLights != 0;
  o.russianRoulette = c.enableRrTermination != 0;
  o.rrMinTermProb = std::clamp(std::min(c.rrMinTermProb, c.rrMaxTermProb), 0.0f, 0.99f);
  o.rrMaxTermProb = std::clamp(std::max(c.rrMinTermProb, c.rrMaxTermProb), 0.0f, 0.99f);
  o.clampSecondary = c.clampSecIntensity != 0;
  o.maxSecondaryIntensity = c.maxSecIntensity;
  o.emissionMult = c.emissionMult;
  o.transparentShadows = c.enableTranspShadows != 0;
  o.areaLightSamples = std::clamp(c.numAreaLightSamples, 1, 32);
  o.lightTreeSamples = c.enableLightTree != 0 ? std::clamp(c.lightTreeNumSamples, 1, 32) : 0;
  o.rectLightSampling = rectLightSamplingFromOption(c.lightRectSamplingStrategy);
  return o;
}

}  // namespace zvdx::kernels
