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
constexpr float kInv4Pi = 0.25f * kInvPi;
// The fog's numbers come from their own vertex of the sequence, apart from the path's.
constexpr uint32_t kFogVertex = 0x7FF0u;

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
    if (type != 7 && isPathLightSampled(record) && type != 11) {
      PathLightSample s;
      if (!samplePathLight(record, point, u.u, u.v, s, scene.lightTextures)) return false;
      value = s.value;
      direction = s.direction;
      distance = s.distance;
      return true;
    }
  }
  if (index >= scene.lights.size()) return false;
  const RectLightSample s =
      sampleRectLight(scene.lights[index], point, u.u, u.v, strategy, scene.lightTextures);
  if (!(s.pdf > 0.0f) && !s.delta) return false;
  value = s.delta ? s.radiance : s.radiance * (1.0f / s.pdf);
  direction = s.direction;
  distance = s.distance;
  return true;
}

}  // namespace

PathScatterFog pathScatterFogFromRenderConstants(const RenderConstants& c) {
  PathScatterFog fog;
  fog.extinction = {nonNegative(c.scatterFogExtinction[0]), nonNegative(c.scatterFogExtinction[1]),
                    nonNegative(c.scatterFogExtinction[2])};
  fog.enabled = c.scatterFogEnable != 0 && fog.extinction.x + fog.extinction.y + fog.extinction.z > 0.0f;
  fog.albedo = {nonNegative(c.scatterFogColor[0]), nonNegative(c.scatterFogColor[1]),
                nonNegative(c.scatterFogColor[2])};
  fog.emission = {nonNegative(c.scatterFogEmission[0]), nonNegative(c.scatterFogEmission[1]),
                  nonNegative(c.scatterFogEmission[2])};
  fog.height = std::isfinite(c.scatterFogHeight) ? c.scatterFogHeight : 1e30f;
  fog.start = nonNegative(c.scatterFogStart);
  fog.end = std::isfinite(c.scatterFogEnd) ? c.scatterFogEnd : 0.0f;
  fog.lightBoost = nonNegative(c.scatterFogLightBoost);
  fog.maxOpacity =
      std::isfinite(c.scatterFogMaxOpacity) ? std::clamp(c.scatterFogMaxOpacity, 0.0f, 1.0f) : 1.0f;
  fog.up = c.envZUp ? PtVec3{0.0f, 0.0f, 1.0f} : PtVec3{0.0f, 1.0f, 0.0f};
  return fog;
}

bool scatterFogSpan(const PathScatterFog& fog, PtVec3 origin, PtVec3 direction, double distance,
                    PathFogSpan& span) {
  double a = fog.start, b = distance >= 1e30 ? kInfinity : distance;
  if (fog.end > 0.0f) b = std::min(b, double(fog.end));
  // Below the height: h0 + k t <= H.
  const double h0 = dot(origin, fog.up), k = dot(direction, fog.up), H = fog.height;
  if (k == 0.0) {
    if (h0 > H) return false;
  } else if (k > 0.0) {
    b = std::min(b, (H - h0) / k);
  } else {
    a = std::max(a, (H - h0) / k);
  }
  if (!(b > a)) return false;
  span.begin = a;
  span.end = b;
  return true;
}

PtVec3 scatterFogKeep(const PathScatterFog& fog, double length) {
  const PtVec3 t = expOf(fog.extinction, length);
  const float m = fog.maxOpacity;
  return {1.0f - m * (1.0f - t.x), 1.0f - m * (1.0f - t.y), 1.0f - m * (1.0f - t.z)};
}

void applyPathScatterFog(const PathScatterFog& fog, PathSceneView& scene, const PathRay& cameraRay,
                         const PathSampler& sampler, RectLightSampling strategy, PathSample& sample) {
  if (!fog.enabled) return;
  const double distance = sample.alpha > 0.0f ? double(sample.depth) : kInfinity;
  PathFogSpan span;
  if (!scatterFogSpan(fog, cameraRay.origin, cameraRay.direction, distance, span)) return;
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
    const double reach = -std::expm1(-double(mean) * span.length());  // 1 - e^(-mean L)
    const float u = sampler.number(PathDimension::Roulette, kFogVertex);
    const double s = -std::log1p(-double(u) * reach) / double(mean);  // into the span
    const double t = span.begin + std::min(s, span.length());
    const PtVec3 point = cameraRay.origin + cameraRay.direction * float(t);
    // Transmittance to the point over its pdf per unit length, per channel.
    const PtVec3 toPoint = expOf(fog.extinction, s);
    const float pdf = float(double(mean) * std::exp(-double(mean) * s) / reach);
    const size_t index = std::min(
        size_t(sampler.number(PathDimension::LightPick, kFogVertex) * float(lightCount)), lightCount - 1);
    PtVec3 value, direction;
    float lightDistance = 0.0f;
    if (pdf > 0.0f &&
        sampleLightFrom(scene, index, point, sampler.pair(PathDimension::LightPosition, kFogVertex), strategy,
                        value, direction, lightDistance)) {
      PathRay shadow;
      shadow.origin = point;
      shadow.direction = direction;
      shadow.tMin = 0.0f;
      shadow.tMax = lightDistance >= 1e30f ? 1e30f : lightDistance * (1.0f - 1e-4f);
      const PtVec3 visible = scene.traceShadow(shadow);
      PathFogSpan towardsLight;
      const PtVec3 fogToLight = scatterFogSpan(fog, point, direction, shadow.tMax, towardsLight)
                                    ? expOf(fog.extinction, towardsLight.length())
                                    : PtVec3(1.0f);
      const PtVec3 scattered = fog.albedo * fog.extinction * toPoint *
                               (fog.maxOpacity * fog.lightBoost * kInv4Pi * float(lightCount) / pdf);
      const PtVec3 light = value * visible * fogToLight * scattered;
      if (isFinite(light)) added += light;
    }
  }
  sample.radiance += added;
  sample.atmosphere += added;
}

}  // namespace zvdx::kernels
