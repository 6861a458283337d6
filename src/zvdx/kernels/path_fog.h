#pragma once
// The simple fog: up to two analytic height-fog layers over the camera ray,
// blended towards their colours. The model is written down in
// docs/kernels.md, "Simple fog".
#include "zvdx/kernels/path_scene.h"

namespace zvdx {
struct RenderConstants;
}

namespace zvdx::kernels {

struct PathSample;

struct PathFogLayer {
  float density = 0.0f;     // extinction per scene unit at and below the height
  float height = 0.0f;      // scene units along the up axis; also the falloff length above it
  float start = 0.0f;       // distance along the ray where the fog begins
  float maxOpacity = 1.0f;  // the opacity an endless ray reaches
  PtVec3 colour;            // radiance the fog turns towards
};

struct PathFog {
  PathFogLayer layers[2];
  int layerCount = 0;
  PtVec3 up{0.0f, 0.0f, 1.0f};
  bool enabled() const { return layerCount > 0; }
};

// The enabled layers of the render constants, in the scene's up axis.
PathFog pathFogFromRenderConstants(const RenderConstants& c);

// The optical depth of one layer over [0, distance] of a ray (unit
// direction); a distance of 1e30 or more (or infinity) runs to infinity.
double fogOpticalDepth(const PathFogLayer& layer, PtVec3 up, PtVec3 origin, PtVec3 direction, double distance);

// The fog over a ray: what it keeps of the radiance behind is 1 - opacity,
// what it adds is `added` (the layers' colours times opacity).
struct PathFogBlend {
  float opacity = 0.0f;
  PtVec3 added;
};
PathFogBlend pathFogAlong(const PathFog& fog, PtVec3 origin, PtVec3 direction, double distance);

// Fogs a finished camera sample: every radiance element is kept by
// 1 - opacity and the fog's own light goes to `radiance` and `atmosphere`.
// The ray reaches the first hit's depth, or infinity when it escaped.
void applyPathFog(const PathFog& fog, const PathRay& cameraRay, PathSample& sample);

}  // namespace zvdx::kernels
