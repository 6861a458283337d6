/*
 * Lays a fog over a finished path sample: it dims the sample by the fog's transmittance, then adds
 * the fog's emission and the light of one scattering. pathScatterFogFromRenderConstants first
 * replaces unusable constants, and the later functions rely on those ranges. applyPathScatterFog
 * clips the camera ray to the fog with scatterFogSpan, then solves an even fog in closed form or
 * marches an uneven one, asking scatterFogMediumAt for the medium at each step. Both ways end in
 * lightAtFogPoint, which picks one light and applies the same span and transmittance rules between
 * the fog point and that light.
 */
#include "zvdx/kernels/path_scatter_fog.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/path_lights.h"
#include "zvdx/kernels/path_rect_light.h"
#include "zvdx/kernels/records/render_constants.h"

namespace zvdx::kernels {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The phase function of isotropic scattering: light leaves evenly over the 4 pi of all directions.
constexpr float kInv4Pi = 0.25f * kInvPi;
// The fog's numbers come from their own vertex of the sequence, apart from the path's.
constexpr uint32_t kFogVertex = 0x7FF0u;

// The finite test comes first because std::max(v, 0.0f) returns a NaN v unchanged and lets
// infinity through; both become 0 here.
float nonNegative(float v) { return std::isfinite(v) ? std::max(v, 0.0f) : 0.0f; }

PtVec3 expOf(PtVec3 sigma, double length) {
  return {float(std::exp(-double(sigma.x) * length)), float(std::exp(-double(sigma.y) * length)),
          float(std::exp(-double(sigma.z) * length))};
}

// The light one record sends to the point by next-event estimation: what
// arrives divided by the pdf, with the direction and distance to test.
bool sampleLightFrom(PathSceneView& scene, size_t index, PtVec3 point, PtPair u, RectLightSampling strategy,
                     PtVec3& value, PtVec3& direction, float& distance) {
  if (index < scene.lightRecords.size()) {
    const HLSLLightData& record = scene.lightRecords[index];
    const int32_t type = pathLightType(record);
    // Types 7 and 11, and records that isPathLightSampled refuses, fall through to scene.lights at
    // the same index, so the two arrays must stay in step.
    if (type != 7 && isPathLightSampled(record) && type != 11) {
      PathLightSample s;
      if (!samplePathLight(record, point, u.u, u.v, s, scene.lightTextures)) return false;
      value = s.value;
      direction = s.direction;
      distance = s.distance;
      return true;
    }
  }
  // The caller multiplies by the larger of the two array sizes, so an index without a light counts
  // as a light that sends nothing.
  if (index >= scene.lights.size()) return false;
  const RectLightSample s =
      sampleRectLight(scene.lights[index], point, u.u, u.v, strategy, scene.lightTextures);
  // A beam's radiance is already the irradiance at the point, so it is taken undivided. Written as
  // a negation, the test also turns away a NaN pdf.
  if (!(s.pdf > 0.0f) && !s.delta) return false;
  value = s.delta ? s.radiance : s.radiance * (1.0f / s.pdf);
  direction = s.direction;
  distance = s.distance;
  return true;
}

// Gradient noise in about [-1, 1] on the integer lattice, its gradients
// (the 12 cube edges) drawn by a hash of the cell corner.
uint32_t hashCorner(int32_t x, int32_t y, int32_t z) {
  // The casts make negative cells well defined, since unsigned products wrap. The shifts then fold
  // high bits into low ones: the low bits of a product depend only on the low bits of its factors,
  // and the gradient is picked from the remainder by 12.
  uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ uint32_t(z) * 0xCB1AB31Fu;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  return h ^ (h >> 16);
}

// The dot product of the chosen gradient with the offset from that corner. With h % 12 = 5 the
// gradient is (-1, 0, 1) and the result z - x.
float cornerGradient(uint32_t h, float x, float y, float z) {
  static constexpr int8_t kEdges[12][3] = {{1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0},
                                           {1, 0, 1}, {-1, 0, 1}, {1, 0, -1}, {-1, 0, -1},
                                           {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}};
  const int8_t* g = kEdges[h % 12u];
  return float(g[0]) * x + float(g[1]) * y + float(g[2]) * z;
}

// Runs from 0 to 1 with zero first and second derivatives at both ends, so the noise has no
// visible creases where cells meet; fade(0.5) is 0.5.
float fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Blends the gradients of the cell's eight corners. At a lattice point the offset to the only
// corner with weight is zero, so the noise is 0 there.
float gradientNoise(PtVec3 p) {
  const float fx = std::floor(p.x), fy = std::floor(p.y), fz = std::floor(p.z);
  const int32_t ix = int32_t(fx), iy = int32_t(fy), iz = int32_t(fz);
  const float x = p.x - fx, y = p.y - fy, z = p.z - fz;
  const float u = fade(x), v = fade(y), w = fade(z);
  float corner[8];
  for (int c = 0; c < 8; ++c) {
    // Bit 0 of c steps along x, bit 1 along y and bit 2 along z, so c = 6 is the corner (0, 1, 1).
    // The blends below count on this order.
    const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
    corner[c] =
        cornerGradient(hashCorner(ix + dx, iy + dy, iz + dz), x - float(dx), y - float(dy), z - float(dz));
  }
  const float x00 = lerp(corner[0], corner[1], u), x10 = lerp(corner[2], corner[3], u);
  const float x01 = lerp(corner[4], corner[5], u), x11 = lerp(corner[6], corner[7], u);
  return lerp(lerp(x00, x10, v), lerp(x01, x11, v), w);
}

// The mean is copied to all three channels; callers read it from x.
PtVec3 meanOf(PtVec3 v) { return PtVec3{(v.x + v.y + v.z) * (1.0f / 3.0f)}; }

// One stretch of a marched span: its steps' length and count.
struct MarchSteps {
  double length = 0.0;
  int32_t count = 0;
};

// A finite span is divided evenly, so its steps fill it exactly: with stepSize 10 and maxSteps
// 100, a span of 25 takes 3 steps of 8.33, and one of 5000 takes 100 steps of 50. An infinite span
// takes 100 steps of 10, and the callers treat the rest as a tail.
MarchSteps marchSteps(const PathScatterFog& fog, double spanLength) {
  const double step = std::max(double(fog.stepSize), 1e-6);
  const int32_t most = std::max(fog.maxSteps, 1);
  if (!std::isfinite(spanLength)) return {step, most};
  const double wanted = std::ceil(spanLength / step);
  // Clamped while still a double, because the quotient can exceed what an int32_t holds.
  const int32_t count = int32_t(std::clamp(wanted, 1.0, double(most)));
  return {spanLength / double(count), count};
}

}  // namespace

// Sums octaves of noise, each at twice the frequency and half the amplitude of the one before, and
// shapes the result into a factor from 0 to 1 for the extinction.
float scatterFogSmokeDensity(const PathScatterFog& fog, PtVec3 point) {
  const float size = fog.smokeSize > 0.0f && std::isfinite(fog.smokeSize) ? fog.smokeSize : 1.0f;
  const int32_t octaves = std::clamp(fog.smokeOctaves, 1, 5);
  float sum = 0.0f, weights = 0.0f, amplitude = 1.0f, frequency = 1.0f / size;
  for (int32_t o = 0; o < octaves; ++o) {
    sum += amplitude * gradientNoise(point * frequency);
    weights += amplitude;
    amplitude *= 0.5f;
    frequency *= 2.0f;
  }
  // Dividing by the summed weights (1.75 for three octaves) keeps the range independent of the
  // octave count; noise of 0 becomes a density of 0.5.
  const float n = std::clamp(0.5f + sum / weights, 0.0f, 1.0f);
  const float e = std::isfinite(fog.smokeExponent) ? std::max(fog.smokeExponent, 0.0f) : 1.0f;
  // std::pow(0, 0) is 1, so without the test an exponent of 0 would fill the empty places with
  // full fog.
  return n > 0.0f ? std::pow(n, e) : 0.0f;
}

namespace {

// A texture node's value in the graph's results: its slot and width, from
// the index the constants carry.
PtVec3 nodeValue(const float* results, int32_t index) {
  // The low 20 bits are the slot and the bits above them the width: 0x300010 reads three floats
  // from slot 16. Widths 1 and 2 spread the first float over all channels, and a fourth float is
  // ignored. The index must not be negative, which callers test first.
  const int32_t slot = index & 0xFFFFF, width = std::clamp(index >> 20, 1, 4);
  const float* v = results + slot;
  return width < 3 ? PtVec3{v[0]} : PtVec3{v[0], v[1], v[2]};
}

// The logarithm of t to the base 0.375: t = 1 gives 0, 0.375 gives 1 and 0.140625 gives 2. Values
// above 1 would come out negative and are held at 0; the floor of 1e-6 limits the result to about
// 14.1.
float relativeExtinction(float t) {
  static const float kLog = std::log(0.375f);
  return std::max(std::log(std::max(t, 1e-6f)) / kLog, 0.0f);
}

}  // namespace

// The order matters: smoke scales the constant extinction, a transparency texture replaces it, a
// density texture scales what is there, and the ground fog is added last so that none of them
// modulates it. Without a scene the textures are skipped.
PathFogMedium scatterFogMediumAt(const PathScatterFog& fog, PathSceneView* scene, PtVec3 point) {
  PathFogMedium m{fog.extinction, fog.albedo, fog.emission};
  if (fog.smoke) m.extinction *= scatterFogSmokeDensity(fog, point);
  // Both graph evaluations below set this pointer, so the first graph's values are used up before
  // the second call.
  const float* results = nullptr;
  if (scene && fog.graphs[0] >= 0 && scene->fogTextures(fog.graphs[0], point, results) && results) {
    if (fog.graphs[2] >= 0) {
      // The transparency texture takes the colour's place in the extinction.
      const PtVec3 t = nodeValue(results, fog.graphs[2]);
      // This assignment also discards the smoke's factor from above; the density texture below
      // still applies.
      m.extinction = {std::min(relativeExtinction(t.x) * fog.unitExtinction, 1000.0f),
                      std::min(relativeExtinction(t.y) * fog.unitExtinction, 1000.0f),
                      std::min(relativeExtinction(t.z) * fog.unitExtinction, 1000.0f)};
    }
    if (fog.graphs[1] >= 0) {
      const PtVec3 d = nodeValue(results, fog.graphs[1]);
      // A one-channel node was spread over all three channels, so the mean is simply its value.
      m.extinction *= nonNegative((d.x + d.y + d.z) * (1.0f / 3.0f));
    }
  }
  if (scene && fog.graphs[3] >= 0 && scene->fogTextures(fog.graphs[3], point, results) && results) {
    const auto blend = [](PtVec3 a, PtVec3 b, float w) { return a + (b - a) * w; };
    const auto clean = [](PtVec3 v) { return PtVec3{nonNegative(v.x), nonNegative(v.y), nonNegative(v.z)}; };
    if (fog.graphs[4] >= 0)
      m.albedo = blend(m.albedo, clean(nodeValue(results, fog.graphs[4])), fog.colorTexMult);
    // Node 6 multiplies node 5 or, without it, the constant emission. With emission 2, no node 5,
    // node 6 at 0.5 and emissionTexMult 0.5, the texture gives 1 and the blend 1.5.
    PtVec3 emission = fog.graphs[5] >= 0 ? clean(nodeValue(results, fog.graphs[5])) : m.emission;
    if (fog.graphs[6] >= 0) emission *= clean(nodeValue(results, fog.graphs[6]));
    if (fog.graphs[5] >= 0 || fog.graphs[6] >= 0)
      m.emission = blend(m.emission, emission, fog.emissionTexMult);
  }
  if (fog.ground) {
    const float h = dot(point, fog.up) - fog.groundHeight;
    // Full strength up to groundHeight, then a linear fall: with a height of 10 and a transition
    // of 4, a point at 11 gets 0.75 and one at 14 or above gets 0. A transition of 0 is a hard
    // edge and must not reach the division.
    const float g = h <= 0.0f                     ? 1.0f
                    : fog.groundTransition > 0.0f ? std::max(0.0f, 1.0f - h / fog.groundTransition)
                                                  : 0.0f;
    m.extinction += fog.groundExtinction * g;
  }
  return m;
}

// With no scene passed, only the smoke and the ground fog can vary the result; the texture graphs
// are left out.
PtVec3 scatterFogExtinctionAt(const PathScatterFog& fog, PtVec3 point) {
  return scatterFogMediumAt(fog, nullptr, point).extinction;
}

// Adds up optical depth, extinction times step length, from one point in each step, and takes the
// exponential once at the end. `jitter`, from 0 to 1, places that point within its step.
PtVec3 scatterFogMarchedTransmittance(const PathScatterFog& fog, PtVec3 origin, PtVec3 direction,
                                      const PathFogSpan& span, float jitter, PathSceneView* scene) {
  const MarchSteps steps = marchSteps(fog, span.length());
  PtVec3 optical{0.0f};
  for (int32_t i = 0; i < steps.count; ++i) {
    const double t = span.begin + (double(i) + double(jitter)) * steps.length;
    optical += scatterFogMediumAt(fog, scene, origin + direction * float(t)).extinction * float(steps.length);
  }
  // Past the steps an endless span keeps the last step's fog.
  const double marched = double(steps.count) * steps.length;
  // A finite span is filled by its steps, so this is for endless ones; the relative margin keeps
  // rounding in count times length from passing for a tail.
  if (span.length() > marched * (1.0 + 1e-9)) {
    const PtVec3 last =
        scatterFogMediumAt(fog, scene, origin + direction * float(span.begin + marched)).extinction;
    const double rest = span.length() - marched;
    const auto channel = [&](float s, float o) {
      return s > 0.0f && !std::isfinite(rest) ? 0.0f : float(std::exp(-double(o) - double(s) * rest));
    };
    return {channel(last.x, optical.x), channel(last.y, optical.y), channel(last.z, optical.z)};
  }
  return expOf(optical, 1.0);
}

PathScatterFog pathScatterFogFromRenderConstants(const RenderConstants& c) {
  PathScatterFog fog;
  fog.extinction = {nonNegative(c.scatterFogExtinction[0]), nonNegative(c.scatterFogExtinction[1]),
                    nonNegative(c.scatterFogExtinction[2])};
  fog.enabled = c.scatterFogEnable != 0 && fog.extinction.x + fog.extinction.y + fog.extinction.z > 0.0f;
  fog.albedo = {nonNegative(c.scatterFogColor[0]), nonNegative(c.scatterFogColor[1]),
                nonNegative(c.scatterFogColor[2])};
  fog.emission = {nonNegative(c.scatterFogEmission[0]), nonNegative(c.scatterFogEmission[1]),
                  nonNegative(c.scatterFogEmission[2])};
  // A height that is not finite becomes one so large that it hardly limits the fog.
  fog.height = std::isfinite(c.scatterFogHeight) ? c.scatterFogHeight : 1e30f;
  fog.start = nonNegative(c.scatterFogStart);
  // 0 stands for no end distance, as scatterFogSpan applies the end only when it is positive.
  fog.end = std::isfinite(c.scatterFogEnd) ? c.scatterFogEnd : 0.0f;
  fog.lightBoost = nonNegative(c.scatterFogLightBoost);
  fog.maxOpacity =
      std::isfinite(c.scatterFogMaxOpacity) ? std::clamp(c.scatterFogMaxOpacity, 0.0f, 1.0f) : 1.0f;
  fog.up = c.envZUp ? PtVec3{0.0f, 0.0f, 1.0f} : PtVec3{0.0f, 1.0f, 0.0f};

  // The textured modes: the built-in smoke, or the scene's texture graphs
  // (their graph indices); the ground fog goes only with one of them.
  const bool graphs = c.scatterFogGraphs[0] >= 0 || c.scatterFogGraphs[3] >= 0;
  fog.smoke = c.scatterFogBuiltInSmoke != 0;
  fog.smokeSize = c.scatterFogTexSize;
  fog.smokeOctaves = c.scatterFogTexNumIterations;
  fog.smokeExponent = c.scatterFogTexExponent;
  // As the fog's own extinction: k per unit of the distance.
  const float groundReach = std::isfinite(c.scatterFogGroundFogInvDistance)
                                ? std::max(c.scatterFogGroundFogInvDistance, 0.0f)
                                : 0.0f;
  const auto ground = [&](float k) { return std::min(nonNegative(k) * groundReach, 1000.0f); };
  fog.groundExtinction = {ground(c.scatterFogRelativeExtinction[0]),
                          ground(c.scatterFogRelativeExtinction[1]),
                          ground(c.scatterFogRelativeExtinction[2])};
  fog.unitExtinction =
      std::isfinite(c.scatterFogInvDistance) ? std::max(c.scatterFogInvDistance, 0.0f) : 0.0f;
  for (int i = 0; i < 7; ++i) fog.graphs[i] = c.scatterFogGraphs[i];
  // Nodes of an absent graph are switched off here, so later tests of a node index alone, as in
  // the `enabled` condition below, are enough.
  if (fog.graphs[0] < 0) fog.graphs[1] = fog.graphs[2] = -1;
  if (fog.graphs[3] < 0) fog.graphs[4] = fog.graphs[5] = fog.graphs[6] = -1;
  fog.colorTexMult =
      std::isfinite(c.scatterFogColorTexMult) ? std::clamp(c.scatterFogColorTexMult, 0.0f, 1.0f) : 1.0f;
  fog.emissionTexMult =
      std::isfinite(c.scatterFogEmissionTexMult) ? std::clamp(c.scatterFogEmissionTexMult, 0.0f, 1.0f) : 1.0f;
  fog.ground = c.scatterFogTexEnableGroundFog != 0 && (fog.smoke || graphs) &&
               fog.groundExtinction.x + fog.groundExtinction.y + fog.groundExtinction.z > 0.0f;
  fog.groundHeight = std::isfinite(c.scatterFogGroundFogHeight) ? c.scatterFogGroundFogHeight : 0.0f;
  fog.groundTransition = nonNegative(c.scatterFogGroundFogTransition);
  fog.stepSize = c.scatterFogRaymarchStepSize > 0.0f && std::isfinite(c.scatterFogRaymarchStepSize)
                     ? c.scatterFogRaymarchStepSize
                     : 1.0f;
  // The floor of 0.001 lets a march through dense fog stop early instead of always taking every
  // step.
  fog.cutoff = std::isfinite(c.scatterFogRaymarchCutoff)
                   ? std::clamp(c.scatterFogRaymarchCutoff, 0.001f, 1.0f)
                   : 0.001f;
  fog.maxSteps = std::clamp(c.scatterFogRaymarchMaxSteps, 1, 1000);
  // Set after the ground fog and the graphs, because either can supply extinction when the
  // constant one is zero.
  fog.enabled = c.scatterFogEnable != 0 &&
                (fog.extinction.x + fog.extinction.y + fog.extinction.z > 0.0f || fog.ground ||
                 (fog.graphs[2] >= 0 && fog.unitExtinction > 0.0f));  // a transparency texture gives its own
  return fog;
}

// Intersects the ray's range with the start and end distances and the half-space below the height.
// `span` is written only when something is left.
bool scatterFogSpan(const PathScatterFog& fog, PtVec3 origin, PtVec3 direction, double distance,
                    PathFogSpan& span) {
  // Distances from 1e30 up mean that nothing was hit, and become a true infinity.
  double a = fog.start, b = distance >= 1e30 ? kInfinity : distance;
  if (fog.end > 0.0f) b = std::min(b, double(fog.end));
  // Below the height: h0 + k t <= H.
  const double h0 = dot(origin, fog.up), k = dot(direction, fog.up), H = fog.height;
  // A level ray never crosses the height, so it is wholly in or out, and the divisions below avoid
  // a zero k.
  if (k == 0.0) {
    if (h0 > H) return false;
  } else if (k > 0.0) {
    // A rising ray leaves the fog here: from height 4 with k = 0.5 and H = 10 it leaves at 12.
    // Starting above H gives a negative end, and so no span.
    b = std::min(b, (H - h0) / k);
  } else {
    // A falling ray enters here: from height 20 with k = -0.5 and H = 10 it enters at 20. If it
    // starts below H the value is negative and `a` stands.
    a = std::max(a, (H - h0) / k);
  }
  if (!(b > a)) return false;
  span.begin = a;
  span.end = b;
  return true;
}

// maxOpacity limits how much the fog can hide: at 0.8 even endless fog lets 0.2 of the background
// through.
PtVec3 scatterFogKeep(const PathScatterFog& fog, double length) {
  const PtVec3 t = expOf(fog.extinction, length);
  const float m = fog.maxOpacity;
  return {1.0f - m * (1.0f - t.x), 1.0f - m * (1.0f - t.y), 1.0f - m * (1.0f - t.z)};
}

namespace {

// One light's sample at a point of the fog, drawn uniformly among the
// lights: what arrives past the surfaces and through the fog, times the
// light count. The fog towards the light is even, or marched with its steps
// offset by `jitter` when that is not negative.
PtVec3 lightAtFogPoint(const PathScatterFog& fog, PathSceneView& scene, PtVec3 point,
                       const PathSampler& sampler, RectLightSampling strategy, float jitter) {
  const size_t lightCount = std::max(scene.lights.size(), scene.lightRecords.size());
  if (lightCount == 0) return PtVec3{0.0f};
  // The min keeps the index valid should the product round up to the count.
  const size_t index = std::min(
      size_t(sampler.number(PathDimension::LightPick, kFogVertex) * float(lightCount)), lightCount - 1);
  PtVec3 value, direction;
  float lightDistance = 0.0f;
  if (!sampleLightFrom(scene, index, point, sampler.pair(PathDimension::LightPosition, kFogVertex), strategy,
                       value, direction, lightDistance))
    return PtVec3{0.0f};
  PathRay shadow;
  shadow.origin = point;
  shadow.direction = direction;
  shadow.tMin = 0.0f;
  // Stops just short of the light, at 99.99 for one 100 away, so that the light's own surface does
  // not count as a blocker.
  shadow.tMax = lightDistance >= 1e30f ? 1e30f : lightDistance * (1.0f - 1e-4f);
  const PtVec3 visible = scene.traceShadow(shadow);
  PathFogSpan towardsLight;
  PtVec3 fogToLight{1.0f};
  // Without a span there is no fog on the way and the factor stays 1.
  if (scatterFogSpan(fog, point, direction, shadow.tMax, towardsLight))
    fogToLight = jitter >= 0.0f
                     ? scatterFogMarchedTransmittance(fog, point, direction, towardsLight, jitter, &scene)
                     : expOf(fog.extinction, towardsLight.length());
  // Each light is picked with probability 1 / lightCount, so multiplying by the count makes up for
  // the lights left out.
  return value * visible * fogToLight * float(lightCount);
}

// An uneven fog, marched: each step absorbs and emits by the extinction at
// its point, and one step, drawn in proportion to the light it scatters
// (a weighted reservoir over the steps), scatters one light's sample.
void applyMarchedScatterFog(const PathScatterFog& fog, PathSceneView& scene, const PathRay& cameraRay,
                            const PathFogSpan& span, const PathSampler& sampler, RectLightSampling strategy,
                            PathSample& sample) {
  const MarchSteps steps = marchSteps(fog, span.length());
  // One offset serves all camera steps and the march towards the light, which trades banding for
  // noise.
  const float jitter = sampler.number(PathDimension::Roulette, kFogVertex);
  float u = sampler.number(PathDimension::Opacity, kFogVertex);
  // A colour texture can scatter even when the constant albedo is black.
  const bool scatters = (dot(fog.albedo, fog.albedo) > 0.0f || fog.graphs[4] >= 0) && fog.lightBoost > 0.0f &&
                        std::max(scene.lights.size(), scene.lightRecords.size()) > 0;
  PtVec3 transmittance{1.0f}, emitted{0.0f}, chosenWeight{0.0f}, chosenPoint{0.0f};
  float total = 0.0f, chosenShare = 0.0f;
  const double marched = double(steps.count) * steps.length;
  const bool tail = span.length() > marched * (1.0 + 1e-9);
  // The extra turn at i == count handles the tail of an endless span, or ends the loop.
  for (int32_t i = 0; i <= steps.count; ++i) {
    double t, length;
    if (i < steps.count) {
      t = span.begin + (double(i) + double(jitter)) * steps.length;
      length = steps.length;
    } else if (tail) {
      // What lies past the steps keeps the last step's fog.
      t = span.begin + marched;
      length = span.length() - marched;
    } else {
      break;
    }
    const PtVec3 point = cameraRay.origin + cameraRay.direction * float(t);
    const PathFogMedium medium = scatterFogMediumAt(fog, &scene, point);
    const PtVec3 sigma = medium.extinction;
    // Zero extinction over an infinite length would be 0 times infinity, a NaN, so an endless tail
    // is decided per channel: fog blocks it, a clear channel passes.
    const PtVec3 keep = std::isfinite(length)
                            ? expOf(sigma, length)
                            : PtVec3{sigma.x > 0.0f ? 0.0f : 1.0f, sigma.y > 0.0f ? 0.0f : 1.0f,
                                     sigma.z > 0.0f ? 0.0f : 1.0f};
    const PtVec3 reaching = transmittance * (PtVec3(1.0f) - keep);  // what this step sends to the camera
    emitted += reaching * medium.emission;
    if (scatters) {
      const PtVec3 weight = reaching * medium.albedo;
      const float w = meanOf(weight).x;
      if (w > 0.0f) {
        total += w;
        // With weights 1 and then 3, the first step is taken at share 1 and the second replaces it
        // with probability 3/4, so each ends up chosen in proportion to its weight without storing
        // the steps.
        const float share = w / total;
        if (u < share) {
          chosenWeight = weight;
          chosenPoint = point;
          // Rescaling lets one random number serve every step: with share 0.75, u = 0.6 is a hit
          // and becomes 0.8, while 0.9 is a miss and becomes 0.6. The first weighted step has
          // share 1 and is taken, so the miss branch does not divide by zero.
          u /= share;
        } else {
          u = (u - share) / (1.0f - share);
        }
        // Holds u at the largest float below 1, in case rounding in the rescaling reaches 1.
        u = std::min(u, 0.99999994f);
      }
    }
    // Updated only after `reaching`, which needs the transmittance in front of this step.
    transmittance *= keep;
    // Under the cutoff the fog is taken as opaque.
    if (meanOf(transmittance).x < fog.cutoff) {
      transmittance = PtVec3{0.0f};
      break;
    }
  }
  const float m = fog.maxOpacity;
  const PtVec3 keep = PtVec3(1.0f) - (PtVec3(1.0f) - transmittance) * m;
  // The separate parts are dimmed along with the radiance so that they stay consistent with it.
  for (PtVec3* e : {&sample.radiance, &sample.additional, &sample.lighting, &sample.gi, &sample.specular,
                    &sample.reflection, &sample.refraction})
    *e *= keep;
  // Scaled by m because 1 - keep is m times the unscaled opacity, which makes emission obey the
  // same limit.
  PtVec3 added = emitted * m;

  // The probability with which the reservoir ended on this step. Dividing by it restores the sum:
  // with weights 1 and 3, choosing the second gives 3 / 0.75 = 4.
  chosenShare = total > 0.0f ? meanOf(chosenWeight).x / total : 0.0f;
  if (chosenShare > 0.0f) {
    const PtVec3 light = lightAtFogPoint(fog, scene, chosenPoint, sampler, strategy, jitter) * chosenWeight *
                         (m * fog.lightBoost * kInv4Pi / chosenShare);
    // One NaN or infinity would spoil the whole pixel once samples are averaged, so such a light
    // sample is dropped.
    if (isFinite(light)) added += light;
  }
  sample.radiance += added;
  sample.atmosphere += added;
}

}  // namespace

void applyPathScatterFog(const PathScatterFog& fog, PathSceneView& scene, const PathRay& cameraRay,
                         const PathSampler& sampler, RectLightSampling strategy, PathSample& sample) {
  if (!fog.enabled) return;
  // Zero alpha means that the camera ray hit nothing, so its depth is not used.
  const double distance = sample.alpha > 0.0f ? double(sample.depth) : kInfinity;
  PathFogSpan span;
  if (!scatterFogSpan(fog, cameraRay.origin, cameraRay.direction, distance, span)) return;
  // The closed form below takes extinction, albedo and emission as constant along the span. The
  // marched version does its own dimming, so it must return before the sample is touched here.
  if (!fog.even()) return applyMarchedScatterFog(fog, scene, cameraRay, span, sampler, strategy, sample);
  const PtVec3 keep = scatterFogKeep(fog, span.length());
  for (PtVec3* e : {&sample.radiance, &sample.additional, &sample.lighting, &sample.gi, &sample.specular,
                    &sample.reflection, &sample.refraction})
    *e *= keep;
  // Emission where the fog is opaque.
  PtVec3 added = fog.emission * (PtVec3(1.0f) - keep);

  // One scattering: a point drawn by the mean extinction's transmittance over
  // the span, one light drawn uniformly, a shadow ray through the fog.
  const float mean = (fog.extinction.x + fog.extinction.y + fog.extinction.z) / 3.0f;
  const size_t lightCount = std::max(scene.lights.size(), scene.lightRecords.size());
  if (mean > 0.0f && lightCount > 0 && dot(fog.albedo, fog.albedo) > 0.0f && fog.lightBoost > 0.0f) {
    // expm1 keeps precision in very thin fog, where 1 - exp(-x) would round to 0 and the pdf below
    // would divide by it.
    const double reach = -std::expm1(-double(mean) * span.length());  // 1 - e^(-mean L)
    const float u = sampler.number(PathDimension::Roulette, kFogVertex);
    // Inverts the cumulative distribution cut off at the span's length: u = 0 gives the start and
    // u near 1 the end. In endless fog with mean 0.1, u = 0.5 gives 6.93.
    const double s = -std::log1p(-double(u) * reach) / double(mean);  // into the span
    const double t = span.begin + std::min(s, span.length());
    const PtVec3 point = cameraRay.origin + cameraRay.direction * float(t);
    // Transmittance to the point over its pdf per unit length, per channel.
    const PtVec3 toPoint = expOf(fog.extinction, s);
    // For a grey fog, extinction times transmittance over this pdf is just `reach`, the same at
    // every point; only coloured fog adds noise from the mean.
    const float pdf = float(double(mean) * std::exp(-double(mean) * s) / reach);
    if (pdf > 0.0f) {
      const PtVec3 scattered =
          fog.albedo * fog.extinction * toPoint * (fog.maxOpacity * fog.lightBoost * kInv4Pi / pdf);
      // The negative jitter asks lightAtFogPoint for the closed-form transmittance towards the
      // light.
      const PtVec3 light = lightAtFogPoint(fog, scene, point, sampler, strategy, -1.0f) * scattered;
      if (isFinite(light)) added += light;
    }
  }
  // The fog's own light goes into the radiance and, on its own, into `atmosphere`, which was left
  // out of the dimming above.
  sample.radiance += added;
  sample.atmosphere += added;
}

}  // namespace zvdx::kernels
