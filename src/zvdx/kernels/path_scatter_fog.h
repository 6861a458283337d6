#pragma once
// The scattering fog: a medium below a height, between a start and an end
// distance of the camera ray, that absorbs, emits and scatters the light of
// the scene's lights once towards the camera. It is even, or uneven with the
// built-in smoke or a ground fog, which are ray-marched. The model is
// written down in docs/kernels.md, "Scattering fog".
#include "zvdx/kernels/path_scene.h"

namespace zvdx {
struct RenderConstants;
}

namespace zvdx::kernels {

class PathSampler;
struct PathSample;

// The part [begin, end] of a ray (unit direction) over [0, distance] that
// lies in the fog.
struct PathFogSpan {
  double begin = 0.0, end = 0.0;
  double length() const { return end - begin; }
};

struct PathScatterFog {
  bool enabled = false;
  PtVec3 extinction;        // per channel, per scene unit
  PtVec3 albedo;            // what a scattering keeps: the fog colour
  PtVec3 emission;          // radiance of fog that is opaque
  float height = 1e30f;     // scene units along the up axis; the fog lies below
  float start = 0.0f;       // distance along the ray where the fog begins
  float end = 0.0f;         // where it ends; 0 or less: it does not
  float lightBoost = 1.0f;  // scales the scattered light
  float maxOpacity = 1.0f;  // the opacity an endless ray reaches
  PtVec3 up{0.0f, 0.0f, 1.0f};

  // The built-in smoke: the extinction above times a density in [0, 1] of
  // fractal noise of `smokeSize` scene units, `smokeOctaves` octaves,
  // raised to `smokeExponent`.
  bool smoke = false;
  float smokeSize = 50.0f;
  int32_t smokeOctaves = 2;
  float smokeExponent = 1.5f;
  // Ground fog under a textured fog: the extinction `groundExtinction`
  // (per scene unit, tinted like the fog) up to `groundHeight` along the up
  // axis, fading to 0 over `groundTransition` above it.
  bool ground = false;
  PtVec3 groundExtinction;
  float groundHeight = 0.0f;
  float groundTransition = 0.0f;
  // Ray marching of an uneven fog: steps of `stepSize`, at most `maxSteps`
  // (longer steps when the span needs more), until the transmittance falls
  // below `cutoff`.
  float stepSize = 30.0f;
  float cutoff = 0.001f;
  int32_t maxSteps = 80;

  // The scene's texture graphs ("From Zorv scene"): the density graph's
  // start word in the node stream, its density and transparency nodes, the
  // colour graph's start word, its colour, emission and emission-multiplier
  // nodes; a node is its result slot with its width (1 to 4) in bits 20 up,
  // -1 none. The transparency texture scales `unitExtinction` (the
  // extinction of k = 1) as the fog's transparency does.
  int32_t graphs[7] = {-1, -1, -1, -1, -1, -1, -1};
  float unitExtinction = 0.0f;
  float colorTexMult = 1.0f;     // how far the colour texture replaces the colour
  float emissionTexMult = 1.0f;  // and the emission textures the emission

  bool textured() const { return graphs[0] >= 0 || graphs[3] >= 0; }
  bool even() const { return !smoke && !ground && !textured(); }
};

// The medium at a point of the span.
struct PathFogMedium {
  PtVec3 extinction;
  PtVec3 albedo;
  PtVec3 emission;
};
// `scene` runs the texture graphs (null: none are read).
PathFogMedium scatterFogMediumAt(const PathScatterFog& fog, PathSceneView* scene, PtVec3 point);

// The smoke's density in [0, 1] at a point.
float scatterFogSmokeDensity(const PathScatterFog& fog, PtVec3 point);
// The extinction per channel at a point in the fog's span, without textures.
PtVec3 scatterFogExtinctionAt(const PathScatterFog& fog, PtVec3 point);
// The transmittance of an uneven fog over the span of a ray, marched with
// its steps offset by `jitter` in [0, 1) of a step.
PtVec3 scatterFogMarchedTransmittance(const PathScatterFog& fog, PtVec3 origin, PtVec3 direction,
                                      const PathFogSpan& span, float jitter, PathSceneView* scene = nullptr);

// The fog of the render constants, in the scene's up axis; off unless its
// option is on and some channel has a positive extinction.
PathScatterFog pathScatterFogFromRenderConstants(const RenderConstants& c);

// The span of a ray in the fog; false when none is. A distance of 1e30 or
// more runs to infinity.
bool scatterFogSpan(const PathScatterFog& fog, PtVec3 origin, PtVec3 direction, double distance,
                    PathFogSpan& span);

// What the fog keeps of the light behind a fogged length:
// 1 - maxOpacity (1 - e^(-extinction length)).
PtVec3 scatterFogKeep(const PathScatterFog& fog, double length);

// Fogs a finished camera sample: every radiance element is kept by the
// fog's transmittance, and its emission and the light it scatters towards
// the camera (one light, one point, with a shadow ray) go to `radiance` and
// `atmosphere`.
void applyPathScatterFog(const PathScatterFog& fog, PathSceneView& scene, const PathRay& cameraRay,
                         const PathSampler& sampler, RectLightSampling strategy, PathSample& sample);

}  // namespace zvdx::kernels
