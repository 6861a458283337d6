#pragma once
// The path tracer's core: one sample of one pixel, from its camera ray to the
// radiance and the first-hit values the outputs keep. Unidirectional paths
// with next-event estimation to the rectangle lights and the environment,
// combined with the BSDF samples by the power heuristic; Russian roulette,
// bounce limits and the secondary clamp come from PathOptions.
#include <cstdint>
#include <span>

#include "zvdx/kernels/path_scene.h"

namespace zvdx {
struct RenderConstants;
}

namespace zvdx::kernels {

struct PathSample {
  PtVec3 radiance;
  float alpha = 0.0f;  // 1 when the camera ray hit a surface
  PtVec3 albedo;       // first hit: diffuse and reflection colour; 1 on a light; 0 on the background
  PtVec3 normal;       // first hit, facing the camera; 0 on the background
  float depth = 0.0f;  // first hit: distance along the unit camera ray; 0 on the background
  PtVec3 position;      // first hit, world space
  PtVec3 motion;        // first hit's own deformation over the last frame (SurfaceHit::motion)
  int32_t instance = -1;  // first hit's instance id; -1 on the background
  // Emission seen at the first hit (a light, self-illumination) or the
  // environment where the camera ray escaped (then `background` is 1).
  PtVec3 additional;
  float background = 0.0f;
  uint32_t rays = 0;   // rays the sample traced, its camera ray included
  // The rest of the radiance by the lobe that took the light at the first
  // hit and whether it came straight from a light (one scattering) or after
  // more; with `additional` they sum to `radiance`. Diffuse: lighting, gi;
  // reflection: specular, reflection; transmission: refraction.
  PtVec3 lighting, gi, specular, reflection, refraction;
  PtVec3 atmosphere;       // what the simple fog added along the camera ray (path_fog.h)
  PtVec3 diffuseFilter;    // first hit: the diffuse lobe's share of the albedo
  int32_t materialId = 0;  // first hit's face material id
};

// The first hit of a camera ray when the caller traced it already (packets).
struct PrimaryHit {
  bool found = false;
  SurfaceHit hit;
};

// A light sample kept by a camera hit's reservoir: which light and the
// numbers that place the sample on it. Evaluated again at another hit with
// the same numbers, it is the same point of the lights' common sample space.
struct LightReservoirSample {
  uint32_t entry = 0;  // a light record, or lights + triangle for an emissive triangle of the PDF weights
  float u = 0.0f, v = 0.0f;  // the position numbers
  float t = 0.0f;            // the triangle pick of a mesh light taken whole
};

// A reservoir of earlier frames (the same surface, or a neighbour's) that a
// camera hit takes up with its own candidates.
struct LightReservoirInput {
  LightReservoirSample sample;
  float weight = 0.0f;  // its unbiased contribution weight W
  float count = 0.0f;   // the candidates it stands for, M
  // The surface it was made at: where it was, its normal and the direction
  // towards that frame's camera. The combination weighs each reservoir by
  // how likely that surface was to keep a sample (docs/kernels.md).
  PtVec3 position, normal, view;
};

// Reuse of reservoirs at a camera hit with candidates. `inputs` go in with
// their counts capped at `historyCap` times the hit's own candidates; the
// reservoir of the hit's own candidates comes out for the next frame.
struct LightReservoirReuse {
  std::span<const LightReservoirInput> inputs;
  float historyCap = 10.0f;
  // Quantises the candidates' numbers to what a stored reservoir keeps.
  bool quantise = false;
  // Out: whether the hit made a reservoir, and what it holds.
  bool made = false;
  bool hasSample = false;
  LightReservoirSample sample;
  float weight = 0.0f, count = 0.0f;
};

// `reuse` (may be null) takes up earlier reservoirs at the camera hit and
// keeps what it combined; it acts only where the hit resamples its lights.
// Whether a light record sends nothing: a kind sampled from its record
// (whose every sample is its colour times a factor) with colour 0.
bool pathLightSendsNothing(const HLSLLightData& r);
// Whether every record does, with no emissive triangles besides: what
// PathSceneView::lightsSendNothing says.
bool pathLightsSendNothing(std::span<const HLSLLightData> records, size_t emissiveTriangles);

PathSample tracePath(PathSceneView& scene, const PathRay& cameraRay, const PrimaryHit* primary,
                     const PathSampler& sampler, const PathOptions& options, LightReservoirReuse* reuse = nullptr);

// The 16-bit fixed-point number a stored reservoir keeps for u in [0, 1),
// and back: the middle of its step.
uint16_t reservoirNumberBits(float u);
float reservoirNumber(uint16_t bits);

// The options of a frame from the render constants.
PathOptions pathOptionsFromRenderConstants(const RenderConstants& c);

// The normal a vertex shades with: the geometric normal `ng` (unit, on the
// side of wo) without a shading normal; otherwise the shading normal on
// ng's side, turned towards ng just enough that the mirror direction of wo
// stays above the geometric surface (and so wo above the shading one).
PtVec3 shadingNormalFor(PtVec3 ng, PtVec3 shading, PtVec3 wo);

// dP/du and dP/dv of a triangle with positions p and UVs uv; zero for a
// degenerate UV mapping.
void uvDerivatives(const PtVec3 p[3], const float uv[3][2], PtVec3& dpdu, PtVec3& dpdv);

// The material inputs' view of a hit: the record's UV channel list position
// p reads the hit's UV set p (the first where it has fewer), and the surface
// for bump and normal maps.
MaterialInputContext surfaceContext(const SurfaceHit& hit, const HLSLBRDFData& r, TextureFetcher* textures);

// GGX microfacet reflection in the local frame of the surface (z = normal).
// alpha is the GGX width. Directions point away from the surface.
struct GGXDirection {
  PtVec3 wi;
  float pdf = 0.0f;  // solid angle; 0 when the sample is below the surface
};
GGXDirection ggxSampleDirection(PtVec3 wo, float alpha, float u1, float u2);
// BRDF value (without the cosine) with Schlick's Fresnel from f0, and the pdf
// of ggxSampleDirection for wi.
struct GGXValue {
  PtVec3 f;
  float pdf = 0.0f;
};
GGXValue ggxEvaluate(PtVec3 wo, PtVec3 wi, float alpha, PtVec3 f0);
// GGX alpha of a material roughness: roughness squared, within [1e-3, 1].
inline float ggxAlpha(float roughness) {
  const float a = roughness * roughness;
  return a > 1e-3f ? (a < 1.0f ? a : 1.0f) : 1e-3f;
}

}  // namespace zvdx::kernels
