#include "zvdx/kernels/path_fog.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/records/render_constants.h"

namespace zvdx::kernels {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A layer at height 0 still needs a length to fall off over.
constexpr double kMinFalloff = 1e-4;

PathFogLayer layerOf(float density, float height, float start, float maxOpacity, const float* colour) {
  PathFogLayer l;
  l.density = std::isfinite(density) ? std::max(density, 0.0f) : 0.0f;
  l.height = height;
  l.start = std::max(start, 0.0f);
  l.maxOpacity = std::clamp(maxOpacity, 0.0f, 1.0f);
  l.colour = {colour[0], colour[1], colour[2]};
  return l;
}

// The optical depth over the part [p, q] of the ray above the layer, where
// the density is sigma e^(-(h - H) / S): in closed form from the lower end's
// height, (S / |k|) (1 - e^(-|k| (q - p) / S)) tending to q - p as k -> 0.
double depthAbove(double sigma, double H, double S, double h0, double k, double p, double q) {
  if (!(q > p)) return 0.0;
  if (k == 0.0) {
    const double e = std::exp(-(h0 - H) / S);
    return e > 0.0 ? sigma * e * (q - p) : 0.0;
  }
  const double lower = k > 0.0 ? h0 + k * p : h0 + k * q;
  const double e = std::exp(-(lower - H) / S);
  const double a = std::fabs(k);
  return sigma * e * (S / a) * -std::expm1(-a * (q - p) / S);
}

}  // namespace

PathFog pathFogFromRenderConstants(const RenderConstants& c) {
  PathFog fog;
  if (c.fogEnable)
    fog.layers[fog.layerCount++] = layerOf(c.fogDensity, c.fogHeight, c.fogStart, c.fogMaxOpacity, c.fogColor);
  if (c.fogEnable2)
    fog.layers[fog.layerCount++] =
        layerOf(c.fogDensity2, c.fogHeight2, c.fogStart2, c.fogMaxOpacity2, c.fogColor2);
  fog.up = c.envZUp ? PtVec3{0.0f, 0.0f, 1.0f} : PtVec3{0.0f, 1.0f, 0.0f};
  return fog;
}

double fogOpticalDepth(const PathFogLayer& layer, PtVec3 up, PtVec3 origin, PtVec3 direction, double distance) {
  const double sigma = layer.density;
  const double a = layer.start, b = distance >= 1e30 ? kInfinity : distance;
  if (!(sigma > 0.0) || !(b > a)) return 0.0;
  const double H = layer.height, S = std::max(H, kMinFalloff);
  const double h0 = dot(origin, up), k = dot(direction, up);
  if (k == 0.0) {
    if (h0 <= H) return sigma * (b - a);
    return depthAbove(sigma, H, S, h0, k, a, b);
  }
  // Where the ray crosses the layer's height splits it into the part below
  // (full density) and the part above.
  const double tH = (H - h0) / k;
  double below = 0.0, above = 0.0;
  if (k > 0.0) {
    below = std::max(std::min(b, tH) - a, 0.0);
    above = depthAbove(sigma, H, S, h0, k, std::max(a, tH), b);
  } else {
    above = depthAbove(sigma, H, S, h0, k, a, std::min(b, tH));
    below = std::max(b - std::max(a, tH), 0.0);
  }
  return sigma * below + above;
}

PathFogBlend pathFogAlong(const PathFog& fog, PtVec3 origin, PtVec3 direction, double distance) {
  PathFogBlend blend;
  double kept = 1.0, weightSum = 0.0;
  PtVec3 colour;
  float opacities[2] = {};
  for (int i = 0; i < fog.layerCount; ++i) {
    const PathFogLayer& l = fog.layers[i];
    const double tau = fogOpticalDepth(l, fog.up, origin, direction, distance);
    const double alpha = double(l.maxOpacity) * -std::expm1(-tau);
    opacities[i] = float(alpha);
    kept *= 1.0 - alpha;
  }
  // Layers that share the ray mix their colours by their optical depths, as
  // one medium would; a fully opaque layer counts as a very deep one.
  for (int i = 0; i < fog.layerCount; ++i) {
    const double alpha = std::min(double(opacities[i]), 1.0 - 1e-7);
    const double w = -std::log1p(-alpha);
    colour += fog.layers[i].colour * float(w);
    weightSum += w;
  }
  blend.opacity = float(1.0 - kept);
  if (weightSum > 0.0 && blend.opacity > 0.0f) blend.added = colour * float(double(blend.opacity) / weightSum);
  return blend;
}

void applyPathFog(const PathFog& fog, const PathRay& cameraRay, PathSample& sample) {
  if (!fog.enabled()) return;
  const double distance = sample.alpha > 0.0f ? double(sample.depth) : kInfinity;
  const PathFogBlend blend = pathFogAlong(fog, cameraRay.origin, cameraRay.direction, distance);
  if (!(blend.opacity > 0.0f)) return;
  const float keep = 1.0f - blend.opacity;
  for (PtVec3* e : {&sample.radiance, &sample.additional, &sample.lighting, &sample.gi, &sample.specular,
                    &sample.reflection, &sample.refraction})
    *e *= keep;
  sample.radiance += blend.added;
  sample.atmosphere = blend.added;
}

}  // namespace zvdx::kernels
