#pragma once
// Next-event sampling of the light records that are not parallelograms:
// points, spots, directional lights, IES lights, spheres, the sun and the
// triangles of mesh lights (docs/kernels.md, "Light kinds").
#include <span>
#include <vector>

#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/path_scene.h"
#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/kernels/records/hlsl_triangle_light_data.h"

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
// Whether the record is sampled here (the parallelograms are not; mesh
// lights are, through their triangles).
bool isPathLightSampled(const HLSLLightData& r);
// Whether shadow rays test what lies between the point and the light (flag 0x80).
inline bool pathLightCastsShadows(const HLSLLightData& r) { return (r.typeAndFlags & 0x80u) != 0; }

// A sample of record r from the origin by two uniform numbers; false when
// the light sends nothing there. IES lights read their profile through
// `textures` (none: the profile is 1 everywhere). Mesh records are sampled
// by sampleTriangleLight.
bool samplePathLight(const HLSLLightData& r, PtVec3 origin, float u, float v, PathLightSample& out,
                     PathLightTextures* textures = nullptr);

// The profile value (candela / pi) of IES record r along the unit direction
// `fromLight` in world space: its one- or two-dimensional table of slot
// `uSize`, bilinear; 1 without a slot, 0 when the slot cannot be read.
float iesProfileValue(const HLSLLightData& r, PtVec3 fromLight, PathLightTextures* textures);

// Bilinear value of a table at (u, v) in [0, 1]: v clamped, u wrapped when
// `wrapU`, else clamped; channels past the table's repeat its first.
PtVec3 pathLightTableValue(const PathLightTable& t, float u, float v, bool wrapU);

// The emissive triangles of the mesh lights: record r names `distribution`
// of them from index `vSize` (both int32 bits).
class PathMeshLights {
 public:
  PathMeshLights() = default;
  explicit PathMeshLights(std::span<const HLSLTriangleLightData> triangles);

  std::span<const HLSLTriangleLightData> triangles() const { return m_triangles; }
  // Record r's triangles [first, end) within the table; false when it has none.
  bool range(const HLSLLightData& r, uint32_t& first, uint32_t& end) const;
  // The summed area of record r's triangles.
  float area(const HLSLLightData& r) const;
  // A triangle of record r in proportion to its area, and that probability.
  bool pick(const HLSLLightData& r, float u, uint32_t& triangle, float& probability) const;

 private:
  std::span<const HLSLTriangleLightData> m_triangles;
  std::vector<double> m_prefix;  // the areas of the triangles before each one
};

// Whether mesh record r emits towards `toViewer` from a surface of normal n:
// the side the triangle's winding faces, both with flag 0x800.
bool meshLightFaces(const HLSLLightData& r, PtVec3 n, PtVec3 toViewer);

// A point of triangle t of mesh record r, uniform over its area; `pdf` per
// solid angle given the triangle, `value` the record's radiance / pdf.
bool sampleTriangleLight(const HLSLTriangleLightData& t, const HLSLLightData& r, PtVec3 origin, float u, float v,
                         PathLightSample& out);

// The pdf (per solid angle) with which samplePathLight picks the direction,
// for a BSDF ray that met the light (a sphere's mesh, the sun's disc).
float pathLightPdf(const HLSLLightData& r, PtVec3 origin, PtVec3 direction);

// The radiance of the sun's disc along an escaping direction (0 outside it
// and for other kinds).
PtVec3 pathSunRadiance(const HLSLLightData& r, PtVec3 direction);

}  // namespace zvdx::kernels
