#pragma once
// Next-event sampling of a parallelogram light from a shading point, by the
// strategy the options choose (docs/kernels.md, "Light sampling").
#include "zvdx/kernels/path_scene.h"

namespace zvdx::kernels {

// The option value as a strategy: 1 and 2 sample by solid angle (the core
// turns 1 into 2), anything else by area.
RectLightSampling rectLightSamplingFromOption(int32_t value);

struct RectLightSample {
  PtVec3 direction;  // unit, from the origin to the point
  float distance = 0.0f;
  float pdf = 0.0f;  // per solid angle; 0 when the light sends nothing towards the origin
};

// A point of the light from two uniform numbers. Solid-angle sampling needs a
// rectangle (perpendicular edges) that covers a measurable solid angle; other
// lights, and lights too far away for it, are sampled by area.
RectLightSample sampleRectLight(const PathRectLight& light, PtVec3 origin, float u, float v,
                                RectLightSampling strategy);

// The pdf (per solid angle) with which sampleRectLight picks the point at
// distance t along the unit direction from the origin, a point of the light.
float rectLightPdf(const PathRectLight& light, PtVec3 origin, PtVec3 direction, float t,
                   RectLightSampling strategy);

}  // namespace zvdx::kernels
