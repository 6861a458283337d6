#pragma once
// What the path tracer's core sees of a scene: closest-hit and shadow
// queries, the material and light tables and the environment. The
// ray-tracing entry points implement it over the scene's bindings; tests
// implement it over a few structures of their own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "zvdx/kernels/hair_bsdf.h"
#include "zvdx/kernels/material_eval.h"
#include "zvdx/kernels/path_light_selection.h"
#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/kernels/records/hlsl_material_data.h"
#include "zvdx/kernels/records/light_presampling_entry.h"
#include "zvdx/kernels/records/light_resampling_params.h"

namespace zvdx::kernels {

// A one-sided (or two-sided) parallelogram light: the "UnitLightRect" mesh
// placed by the light's transform. It emits towards normalize(cross(edgeU,
// edgeV)).
struct PathRectLight {
  PtVec3 corner;
  PtVec3 edgeU;
  PtVec3 edgeV;
  PtVec3 radiance;
  bool doubleSided = false;
  bool visibleToRays = true;  // its mesh is in the structure, so BSDF rays can hit it
  // Directionality: the radiance is scaled by directionalScale x cos^directionalExponent
  // of the angle to the emitting normal (0: uniform); from kPathBeamExponent on
  // the light is a parallel beam along the normal.
  float directionalExponent = 0.0f;
  float directionalScale = 1.0f;
  // A baked texture (four floats per texel, multiplied into the radiance) and
  // its importance map, both over the record's own (u, v) square: u runs
  // from corner c0 to c1, v from c0 to c3. -1: none.
  int32_t texture = -1;
  int32_t importanceMap = -1;
  int32_t importanceResolution = 0;
  bool swappedEdges = false;  // edgeU runs along the record's v
};

inline constexpr float kPathBeamExponent = 1e17f;

// The tables the light records name (IES profiles, baked light textures and
// their importance maps), texels row by row.
struct PathLightTable {
  const float* texels = nullptr;
  uint32_t width = 0, height = 0;
  uint32_t pitch = 0;  // floats per row
  uint32_t channels = 1;
};

class PathLightTextures {
 public:
  // False when the slot has no readable level 0 of 32-bit floats.
  virtual bool table(int32_t slot, PathLightTable& out) = 0;

 protected:
  ~PathLightTextures() = default;
};

// How next-event estimation picks points on a rectangle light, from the
// `lightRectSamplingStrategy` option ("Area" 0, "Reprojection" 2).
enum class RectLightSampling : int32_t {
  Area = 0,        // uniform over the light's area
  SolidAngle = 2,  // the rectangle projected onto the unit sphere around the point, uniform there
};

class PathEnvironmentLight;
class PathMeshLights;

// A uniform environment, or an image around the scene.
struct PathEnvironment {
  PtVec3 radiance{0.0f};
  const PathEnvironmentLight* image = nullptr;  // when set and not empty, instead of the colour
};

// Limits and switches from the renderer options.
struct PathOptions {
  int maxBounces = 8;         // scatterings along a path; negative: unlimited
  int maxDiffuseBounces = 8;  // diffuse scatterings that continue the path
  int maxGlossyBounces = 8;   // reflection scatterings that continue the path
  int maxRefractionBounces = 8;  // refraction-layer scatterings that continue the path
  bool enableLights = true;
  bool enableEnvironmentLight = true;
  bool russianRoulette = true;
  float rrMinTermProb = 0.0f;
  float rrMaxTermProb = 0.5f;
  bool clampSecondary = false;
  float maxSecondaryIntensity = 10.0f;
  float emissionMult = 1.0f;
  bool transparentShadows = true;
  int areaLightSamples = 1;  // next-event samples of the rectangle lights per vertex
  RectLightSampling rectLightSampling = RectLightSampling::Area;
  int lightTreeSamples = 0;  // picks through the light tree per vertex; 0 picks uniformly
  // Candidates of the resampled direct light at camera hits; 0: lights are sampled directly.
  int resampleCandidates = 0;

  // Hard stop for "unlimited" paths when roulette is off.
  static constexpr int kUnlimitedBounces = 1024;
};

struct PathRay {
  PtVec3 origin;
  PtVec3 direction;  // unit length
  float tMin = 0.0f;
  float tMax = 1e30f;
};

struct SurfaceHit {
  float t = 0.0f;
  PtVec3 position;
  PtVec3 normal;          // geometric, unit, in world space, facing either way
  PtVec3 shadingNormal;   // interpolated vertex normal, unit; zero when the mesh has none
  int32_t material = -1;  // position in the BRDF table; -1 the default material
  int32_t wrapper = -1;   // record of the material table to resolve (material_resolve.h); -1 none
  int32_t faceMaterialId = 0;  // the face's material id, 0 without a channel
  int32_t light = -1;     // index into the light table when a light's mesh was hit
  int32_t instance = -1;  // the TLAS instance id (InstanceID()); -1 where no program set it
  // The hit's (u, v, w) in the vertex's primary UV sets (at most two); w is
  // 0 where the channel stores two components.
  int32_t uvSets = 0;
  float uv[2][3] = {};
  PtVec3 dpdu, dpdv;  // the position's derivatives along UV set 0, world space; zero without
  // How far the point moved over the last frame with its mesh's own
  // deformation, world space; zero where the mesh stores no velocities.
  PtVec3 motion;
  // A hit on a hair strand's tube: hair records shade it with the fibre
  // BSDF about the strand's tangent, and rays leave it from its axis.
  bool hair = false;
  PtVec3 hairTangent;   // unit, world space, root to tip
  PtVec3 hairCentre;    // the axis point nearest the hit, world space
  float hairRadius = 0.0f;
  uint32_t strand = 0;  // within its chunk
  float hairAlong = 0.0f;   // 0 at the root, 1 at the tip
  float hairAcross = 0.0f;  // -1 to 1 across the tube, seen from the ray
  float hairLength = 0.0f;  // the strand's, world units
  float hairUvw[3] = {};    // the strand's root UVW
};

// A closest-hit query's outcome, as the hit and miss programs write it.
struct PrimaryHit {
  bool found = false;
  SurfaceHit hit;
};

class PathLightCache;

class PathSceneView {
 public:
  // The nearest surface along the ray into `hit`, false when it escapes. A
  // path reuses one `hit` from vertex to vertex, so a view writes it in
  // place (no copy of the whole hit a ray) and sets every field a hit may
  // lack (the hair and face-material fields) rather than leave the last one's.
  virtual bool traceClosest(const PathRay& ray, PrimaryHit& hit) = 0;
  // Transmittance from origin towards direction over [tMin, tMax]: 0 when an
  // opaque surface blocks it, the product of what transparent ones let
  // through otherwise (pathShadowTransmittance).
  virtual PtVec3 traceShadow(const PathRay& ray) = 0;
  // The lobe parameters of record `r` at the hit: its inputs resolved with
  // what the view offers (here the entries and the blocks' constants).
  virtual ShadingMaterial shade(const SurfaceHit&, const HLSLBRDFData& r) {
    if (const ShadingMaterial* kept = keptShading(r)) return *kept;
    return shadingMaterialOf(r, {});
  }
  // The value of input `input` of record `r` at the hit, resolved as shade
  // resolves it (the layer weights and translucency of wrappers).
  virtual PtVec3 materialInput(const SurfaceHit&, const HLSLBRDFData& r, int input) {
    return evaluateMaterialInput(r, input, {});
  }
  // The fibre of hair record `r` at a hair hit, its inputs resolved as shade resolves them.
  virtual HairFibre hairFibre(const SurfaceHit&, const HLSLBRDFData& r) { return hairFibreOf(r, {}); }
  // The generator tables of the UVW select the next shading resolved under
  // (extra-data offsets of the two variants, -1 none).
  virtual void useUvwSelect(const int32_t (&)[2]) {}
  // Runs the shading graph starting at `graphStart` of the node stream at a
  // point in space; `results` then holds its result slots until the next
  // call. False when the view runs no graphs.
  virtual bool fogTextures(int32_t, PtVec3, const float*& results) {
    results = nullptr;
    return false;
  }

  std::span<const HLSLBRDFData> materials;  // the BRDF table
  std::span<const HLSLMaterialData> wrappers;  // the material table
  std::span<const int32_t> wrapperExtra;       // its extra data
  std::span<const PathRectLight> lights;
  // The records the lights come from, one per light when set: the kinds
  // without a parallelogram are sampled from them (path_lights.h).
  std::span<const HLSLLightData> lightRecords;
  int32_t sunRecord = -1;  // the record of the sun, whose disc escaping rays see; -1 none
  // Every light is a record of colour 0 sampled from its record (a sun of no
  // power, say; pathLightsSendNothing): paths take no light samples, which
  // could add nothing. False when not known.
  bool lightsSendNothing = false;
  // The emissive triangles of the mesh lights (records of type 11 name theirs).
  const PathMeshLights* meshLights = nullptr;
  PathLightTextures* lightTextures = nullptr;
  PathLightTree lightTree;  // over the records after the distant ones; empty: uniform picks
  // Without the tree: the light PDF texture's weights (records, then
  // triangles); none or empty: uniform picks.
  const PathLightWeights* lightWeights = nullptr;
  // With the weights: lights the presampling pass drew from them, in tiles
  // of `presampleTileSize`; resampling draws a camera hit's candidates from
  // one tile. Empty: straight from the weights.
  std::span<const LightPresamplingEntry> presampledLights;
  uint32_t presampleTileSize = 0;
  // With the weights: the spatial-importance grid's layout and its cells'
  // light slots (light_resampling_grid.h); a camera hit inside a cell draws
  // its candidates from the cell's slots. Null: no grid.
  const LightResamplingRuntimeParams* lightGrid = nullptr;
  std::span<const LightPresamplingEntry> lightGridSlots;
  PathEnvironment environment;
  // Read and fed by paths at diffuse vertices (path_light_cache.h); null: off.
  const PathLightCache* lightCache = nullptr;
  HLSLBRDFData defaultMaterial = defaultBRDFRecord();

  // Bumped by whoever edits a record of `materials` in place while the view
  // lives, so that no hit shades with what keptShading kept of it before.
  uint32_t materialGeneration = 0;

  const HLSLBRDFData& material(int32_t index) const {
    return index >= 0 && size_t(index) < materials.size() ? materials[size_t(index)] : defaultMaterial;
  }

 protected:
  ~PathSceneView() = default;

  // The shading of record `r` of `materials` when it is the same at every
  // hit (shadingReadsHit), made once for the view and the generation; null
  // for other records. Every vertex of a path shades, and most records of
  // a scene are plain colours. A view serves one thread, which alone
  // writes what it keeps.
  const ShadingMaterial* keptShading(const HLSLBRDFData& r) {
    const auto at = reinterpret_cast<uintptr_t>(&r), table = reinterpret_cast<uintptr_t>(materials.data());
    const size_t index = size_t(at - table) / sizeof(HLSLBRDFData);
    if (at < table || index >= materials.size()) return nullptr;
    KeptShading& k = m_keptShadings[index % m_keptShadings.size()];
    if (k.record != &r || k.generation != materialGeneration) {
      k.record = &r;
      k.generation = materialGeneration;
      k.constant = !shadingReadsHit(r);
      if (k.constant) k.shading = shadingMaterialOf(r, {});
    }
    return k.constant ? &k.shading : nullptr;
  }

 private:
  struct KeptShading {
    const HLSLBRDFData* record = nullptr;
    uint32_t generation = 0;
    bool constant = false;
    ShadingMaterial shading;
  };
  std::array<KeptShading, 16> m_keptShadings;
};

// What a surface of record `r` lets a shadow ray through: 1 - opacity, and
// with 0x80 the refraction colour of its transparent part; 0 blocks.
PtVec3 pathShadowTransmittance(const HLSLBRDFData& r, const MaterialInputContext& context);

}  // namespace zvdx::kernels
