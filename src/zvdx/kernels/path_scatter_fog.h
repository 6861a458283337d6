#pragma once
// The scattering fog: a homogeneous medium below a height, between a start
// and an end distance of the camera ray, that absorbs, emits and scatters
// the light of the scene's lights once towards the camera. The model is
// written down in docs/kernels.md, "Scattering fog".
#include "zvdx/kernels/path_scene.h"

namespace zvdx {
struct RenderConstants;
}

namespace zvdx::kernels {

class PathSampler;
struct PathSample;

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
};

// The fog of the render constants, in the scene's up axis; off unless its
// option is on and some channel has a positive extinction.
PathScatterFog pathScatterFogFromRenderConstants(const RenderConstants& c);

// The part [begin, end] of a ray (unit direction) over [0, distance] that
// lies in the fog; false when none does. A distance of 1e30 or more runs to
// infinity.
struct PathFogSpan {
  double begin = 0.0, end = 0.0;
  double length() const { return end - begin; }
};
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
