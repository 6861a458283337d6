#pragma once
// Next-event sampling of a parallelogram light from a shading point, by the
// strategy the options choose (docs/kernels.md, "Light sampling").
#include "zvdx/kernels/path_scene.h"
#include "zvdx/kernels/records/hlsl_light_data.h"

namespace zvdx::kernels {

// The parallelogram a light record describes: a rectangle light (type 7) is
// its corners c0..c3 emitting `color` away from its frame's z axis, one-sided
// unless flag 0x800 is set, hit by rays when it has geometry (flag 0x10),
// with its directionality (`distributionCoeff` the cosine exponent) and,
// with flag 0x100000 and all of `texID`, `impMapTexID` and
// `impMapResolution`, its baked texture. Other records with geometry give a
// light of no area that emits `color` where a ray meets its mesh: a sphere on
// both sides, a mesh on the side its winding faces (both with 0x800); the
// rest send nothing until the path tracer samples them.
PathRectLight pathRectLightFromRecord(const HLSLLightData& record);
// The type-7 record of a parallelogram emitting along cross(edgeU, edgeV),
// for callers that place a light without a light object.
HLSLLightData makeRectLightRecord(PtVec3 corner, PtVec3 edgeU, PtVec3 edgeV, PtVec3 radiance, bool doubleSided,
                                  bool withGeometry);

// The option value as a strategy: 1 and 2 sample by solid angle (the core
// turns 1 into 2), anything else by area.
RectLightSampling rectLightSamplingFromOption(int32_t value);

struct RectLightSample {
  PtVec3 direction;  // unit, from the origin to the point
  float distance = 0.0f;
  float pdf = 0.0f;  // per solid angle; 0 when the light sends nothing towards the origin
  // What the point sends towards the origin: the radiance with its texture
  // and directionality; for a beam (delta) the irradiance at normal incidence.
  PtVec3 radiance;
  bool delta = false;
};

// A point of the light from two uniform numbers. A textured light is sampled
// through its importance map when `textures` can read both tables, a beam
// at the point straight across; otherwise solid-angle sampling needs a
// rectangle (perpendicular edges) that covers a measurable solid angle;
// other lights, and lights too far away for it, are sampled by area.
RectLightSample sampleRectLight(const PathRectLight& light, PtVec3 origin, float u, float v,
                                RectLightSampling strategy, PathLightTextures* textures = nullptr);

// The pdf (per solid angle) with which sampleRectLight picks the point at
// distance t along the unit direction from the origin, a point of the light.
float rectLightPdf(const PathRectLight& light, PtVec3 origin, PtVec3 direction, float t,
                   RectLightSampling strategy, PathLightTextures* textures = nullptr);

// What the light's point `point` sends along the unit direction `towardsViewer`.
PtVec3 rectLightRadiance(const PathRectLight& light, PtVec3 point, PtVec3 towardsViewer,
                         PathLightTextures* textures = nullptr);

}  // namespace zvdx::kernels
