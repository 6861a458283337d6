#pragma once
// Next-event sampling of the light records that are not parallelograms:
// points, spots, directional lights, spheres and the sun (docs/kernels.md,
// "Light kinds").
#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/records/hlsl_light_data.h"

namespace zvdx::kernels {

struct PathLightSample {
  PtVec3 direction;       // unit, from the origin towards the light
  float distance = 0.0f;  // to the sampled point; 1e30 for lights at infinity
  // What arrives along the direction divided by the pdf: radiance / pdf for
  // lights with extent, the irradiance at normal incidence for delta lights.
  PtVec3 value;
  float pdf = 0.0f;  // per solid angle; 0 for delta lights
  bool delta = false;
};

// The light type of a record (bits 0-3).
inline int32_t pathLightType(const HLSLLightData& r) { return int32_t(r.typeAndFlags & 0xFu); }
// Whether the record is sampled here (the parallelogram, IES and mesh kinds are not).
bool isPathLightSampled(const HLSLLightData& r);
// Whether shadow rays test what lies between the point and the light (flag 0x80).
inline bool pathLightCastsShadows(const HLSLLightData& r) { return (r.typeAndFlags & 0x80u) != 0; }

// A sample of record r from the origin by two uniform numbers; false when
// the light sends nothing there.
bool samplePathLight(const HLSLLightData& r, PtVec3 origin, float u, float v, PathLightSample& out);

// The pdf (per solid angle) with which samplePathLight picks the direction,
// for a BSDF ray that met the light (a sphere's mesh, the sun's disc).
float pathLightPdf(const HLSLLightData& r, PtVec3 origin, PtVec3 direction);

// The radiance of the sun's disc along an escaping direction (0 outside it
// and for other kinds).
PtVec3 pathSunRadiance(const HLSLLightData& r, PtVec3 direction);

}  // namespace zvdx::kernels
