#include "zvdx/kernels/path_integrator.h"

#include <algorithm>
#include <cmath>

#include "zvdx/kernels/records/render_constants.h"

namespace zvdx::kernels {
namespace {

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

PtVec3 cosineHemisphere(float u1, float u2) {
  const float r = std::sqrt(u1), phi = 2.0f * kPi * u2;
  return {r * std::cos(phi), r * std::sin(phi), std::sqrt(std::max(0.0f, 1.0f - u1))};
}

float smithG1(float cosTheta, float alpha2) {
  const float c = std::fabs(cosTheta);
  return 2.0f * c / (c + std::sqrt(alpha2 + (1.0f - alpha2) * c * c));
}

float ggxD(float cosH, float alpha2) {
  const float d = cosH * cosH * (alpha2 - 1.0f) + 1.0f;
  return alpha2 / (kPi * d * d);
}

// The surface's BSDF at one vertex: which lobes exist, which of them may
// continue the path, and the probabilities of picking them.
struct Lobes {
  PtVec3 diffuse;  // albedo of the Lambert lobe, after the reflection's share
  PtVec3 f0;
  float alpha = 1.0f;
  bool hasGlossy = false;
  float pickDiffuse = 0.0f;  // among the continuing lobes; sums to 1 with pickGlossy
  float pickGlossy = 0.0f;

  Lobes(const PathMaterial& m, bool diffuseContinues, bool glossyContinues) {
    const float reflectionShare = std::clamp(maxComponent(m.reflection), 0.0f, 1.0f);
    diffuse = m.diffuse * (1.0f - reflectionShare);
    f0 = m.reflection;
    alpha = ggxAlpha(m.roughness);
    hasGlossy = !isBlack(m.reflection);
    const float wd = diffuseContinues && !isBlack(diffuse) ? std::max(luminance(diffuse), 1e-4f) : 0.0f;
    const float wg = glossyContinues && hasGlossy ? std::max(luminance(m.reflection), 1e-4f) : 0.0f;
    if (wd + wg > 0.0f) {
      pickDiffuse = wd / (wd + wg);
      pickGlossy = wg / (wd + wg);
    }
  }
  bool continues() const { return pickDiffuse + pickGlossy > 0.0f; }

  // f (without cosine) of all lobes, of the continuing lobes only (paths
  // whose lobe may not continue are not counted), and the pdf of the
  // continuation sampling.
  void evaluate(PtVec3 wo, PtVec3 wi, PtVec3& f, PtVec3* continuingF, float& continuationPdf) const {
    const PtVec3 fd = diffuse * kInvPi;
    f = fd;
    continuationPdf = pickDiffuse * wi.z * kInvPi;
    PtVec3 fg;
    if (hasGlossy) {
      const GGXValue g = ggxEvaluate(wo, wi, alpha, f0);
      fg = g.f;
      f += g.f;
      continuationPdf += pickGlossy * g.pdf;
    }
    if (continuingF)
      *continuingF = (pickDiffuse > 0.0f ? fd : PtVec3{}) + (pickGlossy > 0.0f ? fg : PtVec3{});
  }
};

class PathState {
 public:
  PathState(const PathOptions& o) : m_options(o) {}

  // Adds one contribution of a path with `scatterings` scattering events.
  void add(PtVec3 c, int scatterings) {
    if (!isFinite(c)) return;
    if (m_options.clampSecondary && scatterings >= 2) {
      const float m = maxComponent(c);
      if (m > m_options.maxSecondaryIntensity) c *= m_options.maxSecondaryIntensity / m;
    }
    radiance += c;
  }

  PtVec3 radiance;

 private:
  const PathOptions& m_options;
};

}  // namespace

GGXDirection ggxSampleDirection(PtVec3 wo, float alpha, float u1, float u2) {
  const float a2 = alpha * alpha;
  const float cos2 = (1.0f - u1) / (1.0f + (a2 - 1.0f) * u1);
  const float cosH = std::sqrt(std::max(0.0f, cos2)), sinH = std::sqrt(std::max(0.0f, 1.0f - cos2));
  const float phi = 2.0f * kPi * u2;
  const PtVec3 h{sinH * std::cos(phi), sinH * std::sin(phi), cosH};
  const float oh = dot(wo, h);
  GGXDirection r;
  r.wi = h * (2.0f * oh) - wo;
  if (r.wi.z <= 0.0f || oh <= 0.0f) return r;
  r.pdf = ggxD(cosH, a2) * cosH / (4.0f * oh);
  return r;
}

GGXValue ggxEvaluate(PtVec3 wo, PtVec3 wi, float alpha, PtVec3 f0) {
  GGXValue r;
  if (wo.z <= 0.0f || wi.z <= 0.0f) return r;
  const PtVec3 h = normalize(wo + wi);
  const float a2 = alpha * alpha;
  const float oh = std::max(dot(wo, h), 0.0f);
  const float d = ggxD(h.z, a2);
  const float g = smithG1(wo.z, a2) * smithG1(wi.z, a2);
  const float m = 1.0f - oh, m2 = m * m;
  const float s = m2 * m2 * m;
  const PtVec3 fresnel = f0 + (PtVec3{1.0f} - f0) * s;
  r.f = fresnel * (d * g / (4.0f * wo.z * wi.z));
  r.pdf = oh > 0.0f ? d * h.z / (4.0f * oh) : 0.0f;
  return r;
}

PathSample tracePath(PathSceneView& scene, const PathRay& cameraRay, const PrimaryHit* primary,
                     PathSampler& sampler, const PathOptions& options) {
  PathSample out;
  PathState path(options);
  const int maxBounces = options.maxBounces < 0 ? PathOptions::kUnlimitedBounces : options.maxBounces;
  const std::span<const PathRectLight> lights =
      options.enableLights ? scene.lights : std::span<const PathRectLight>{};
  const PtVec3 envRadiance = scene.environment.radiance;
  const bool envNee = options.enableEnvironmentLight && !isBlack(envRadiance);
  const float lightPick = lights.empty() ? 0.0f : 1.0f / float(lights.size());

  PathRay ray = cameraRay;
  SurfaceHit hit;
  bool found;
  if (primary) {
    ++out.rays;
    found = primary->found;
    hit = primary->hit;
  } else {
    ++out.rays;
    found = scene.traceClosest(ray, hit);
  }

  PtVec3 beta{1.0f};
  float lastPdf = 0.0f;     // continuation pdf of the direction that led here; 0 after the camera
  float lastEnvPdf = 0.0f;  // the environment light's pdf for that direction
  int scatterings = 0, diffuseCount = 0, glossyCount = 0, passes = 0;
  constexpr int kMaxPasses = 64;

  for (;;) {
    if (!found) {
      if (!isBlack(envRadiance)) {
        const float w = scatterings > 0 && envNee ? powerHeuristic(lastPdf, lastEnvPdf) : 1.0f;
        path.add(beta * envRadiance * w, scatterings);
      }
      break;
    }

    const PtVec3 wo = -ray.direction;
    const PtVec3 n = dot(hit.normal, wo) < 0.0f ? -hit.normal : hit.normal;
    const bool lightHit = hit.light >= 0 && size_t(hit.light) < scene.lights.size();
    const PathMaterial& m = scene.material(hit.material);
    // A partly transparent surface lets the ray through with probability
    // 1 - opacity, as its shadow rays do; passing is no bounce.
    if (!lightHit && m.opacity < 1.0f && passes < kMaxPasses && sampler.next() >= std::max(m.opacity, 0.0f)) {
      ++passes;
      ray.origin = offsetOrigin(hit.position, -n);
      ray.tMin = 0.0f;
      if (ray.tMax < 1e30f) ray.tMax -= hit.t;
      ++out.rays;
      found = scene.traceClosest(ray, hit);
      continue;
    }
    if (scatterings == 0) {
      out.alpha = 1.0f;
      out.normal = n;
      out.depth = hit.t;
      const float reflectionShare = std::clamp(maxComponent(m.reflection), 0.0f, 1.0f);
      out.albedo = lightHit ? PtVec3{1.0f} : m.diffuse * (1.0f - reflectionShare) + m.reflection;
    }

    if (lightHit) {
      // Light meshes emit and do not scatter.
      const PathRectLight& l = scene.lights[size_t(hit.light)];
      const PtVec3 ln = cross(l.edgeU, l.edgeV);
      const float area = length(ln);
      const float cosL = dot(ln, wo) / std::max(area, 1e-30f);
      if ((cosL > 0.0f || l.doubleSided) && options.enableLights) {
        float w = 1.0f;
        if (scatterings > 0) {
          const float pdfLight = lightPick * hit.t * hit.t / (area * std::fabs(cosL));
          w = powerHeuristic(lastPdf, pdfLight);
        }
        path.add(beta * l.radiance * w, scatterings);
      }
      break;
    }

    if (!isBlack(m.selfIllumination) && options.emissionMult > 0.0f)
      path.add(beta * m.selfIllumination * options.emissionMult, scatterings);

    if (scatterings >= maxBounces) break;

    const PtFrame frame(n);
    const PtVec3 woLocal = frame.toLocal(wo);
    const Lobes lobes(m, diffuseCount < options.maxDiffuseBounces, glossyCount < options.maxGlossyBounces);
    const PtVec3 origin = offsetOrigin(hit.position, n);

    // Next-event estimation: one rectangle light, then the environment.
    if (!lights.empty()) {
      const float pick = sampler.next();
      const size_t li = std::min(lights.size() - 1, size_t(pick * float(lights.size())));
      const PathRectLight& l = lights[li];
      const float u = sampler.next(), v = sampler.next();
      const PtVec3 p = l.corner + l.edgeU * u + l.edgeV * v;
      const PtVec3 toLight = p - origin;
      const float d2 = dot(toLight, toLight);
      const float dist = std::sqrt(d2);
      const PtVec3 wi = toLight * (1.0f / std::max(dist, 1e-30f));
      const PtVec3 ln = cross(l.edgeU, l.edgeV);
      const float area = length(ln);
      float cosL = -dot(ln, wi) / std::max(area, 1e-30f);
      if (l.doubleSided) cosL = std::fabs(cosL);
      const PtVec3 wiLocal = frame.toLocal(wi);
      if (cosL > 0.0f && wiLocal.z > 0.0f && area > 0.0f) {
        PtVec3 f;
        float contPdf;
        lobes.evaluate(woLocal, wiLocal, f, nullptr, contPdf);
        if (!isBlack(f)) {
          ++out.rays;
          const PtVec3 t = scene.traceShadow({origin, wi, 0.0f, dist * (1.0f - 1e-4f)});
          if (!isBlack(t)) {
            const float pdfLight = lightPick * d2 / (area * cosL);
            const float w = l.visibleToRays ? powerHeuristic(pdfLight, contPdf) : 1.0f;
            path.add(beta * f * l.radiance * t * (wiLocal.z * w / pdfLight), scatterings + 1);
          }
        }
      }
    }
    if (envNee) {
      // A uniform environment is sampled by the cosine around the normal: the
      // product of its radiance and the cosine is then sampled exactly.
      const PtVec3 wiLocal = cosineHemisphere(sampler.next(), sampler.next());
      const PtVec3 wi = frame.toWorld(wiLocal);
      const float pdfEnv = wiLocal.z * kInvPi;
      if (pdfEnv > 0.0f) {
        PtVec3 f;
        float contPdf;
        lobes.evaluate(woLocal, wiLocal, f, nullptr, contPdf);
        if (!isBlack(f)) {
          ++out.rays;
          const PtVec3 t = scene.traceShadow({origin, wi, 0.0f, 1e30f});
          if (!isBlack(t)) {
            const float w = powerHeuristic(pdfEnv, contPdf);
            path.add(beta * f * envRadiance * t * (wiLocal.z * w / pdfEnv), scatterings + 1);
          }
        }
      }
    }

    // Continuation by the BSDF.
    if (!lobes.continues()) break;
    const float pickU = sampler.next(), u1 = sampler.next(), u2 = sampler.next();
    PtVec3 wiLocal;
    const bool diffuseLobe = pickU < lobes.pickDiffuse;
    if (diffuseLobe) {
      wiLocal = cosineHemisphere(u1, u2);
    } else {
      wiLocal = ggxSampleDirection(woLocal, lobes.alpha, u1, u2).wi;
    }
    if (wiLocal.z <= 0.0f) break;
    PtVec3 fAll, fContinuing;
    float pdf;
    lobes.evaluate(woLocal, wiLocal, fAll, &fContinuing, pdf);
    if (!(pdf > 0.0f)) break;
    beta *= fContinuing * (wiLocal.z / pdf);
    if (isBlack(beta) || !isFinite(beta)) break;
    ++scatterings;
    ++(diffuseLobe ? diffuseCount : glossyCount);
    lastPdf = pdf;
    lastEnvPdf = wiLocal.z * kInvPi;

    if (options.russianRoulette) {
      const float q = std::clamp(1.0f - maxComponent(beta), options.rrMinTermProb, options.rrMaxTermProb);
      if (q > 0.0f) {
        if (sampler.next() < q) break;
        beta *= 1.0f / (1.0f - q);
      }
    }

    ray = {origin, frame.toWorld(wiLocal), 0.0f, 1e30f};
    ++out.rays;
    found = scene.traceClosest(ray, hit);
  }
  out.radiance = path.radiance;
  return out;
}

PathOptions pathOptionsFromRenderConstants(const RenderConstants& c) {
  PathOptions o;
  o.maxBounces = c.numTotalBounces;
  o.maxDiffuseBounces = c.enableGi ? std::max(c.numGiBounces, 0) : 0;
  o.maxGlossyBounces = c.enableRefl ? std::max(c.numReflBounces, 0) : 0;
  o.enableLights = c.enableLights != 0;
  o.russianRoulette = c.enableRrTermination != 0;
  o.rrMinTermProb = std::clamp(std::min(c.rrMinTermProb, c.rrMaxTermProb), 0.0f, 0.99f);
  o.rrMaxTermProb = std::clamp(std::max(c.rrMinTermProb, c.rrMaxTermProb), 0.0f, 0.99f);
  o.clampSecondary = c.clampSecIntensity != 0;
  o.maxSecondaryIntensity = c.maxSecIntensity;
  o.emissionMult = c.emissionMult;
  o.transparentShadows = c.enableTranspShadows != 0;
  return o;
}

}  // namespace zvdx::kernels
