#pragma once
// The material-table words of a hit resolved to the BRDF record it shades
// with: multi-materials by the face's material id, two-sided sheets by the
// facing (and their translucency), render-stats visibility and overrides by
// the ray type, layered blends by their weights; material ids and UVW
// selects shade as their base (a UVW select hands its generator tables to
// the input evaluation). docs/kernels.md ("Wrapper resolution") gives
// the models.
#include <cstdint>
#include <span>

#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/path_scene.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/records/hlsl_material_data.h"

namespace zvdx::kernels {

// What kind of ray met the surface: the camera's, one that continued a
// diffuse (GI), reflection or refraction scattering, or a shadow ray.
enum class MaterialRayType : uint8_t { Camera, GI, Reflection, Refraction, Shadow };

// Nested wrappers deeper than this shade the default material.
inline constexpr int kMaxWrapperDepth = 8;

// The material tables of the scene: the wrappers, their extra data and the
// BRDF records.
struct MaterialTables {
  std::span<const HLSLMaterialData> wrappers;
  std::span<const int32_t> extra;
  std::span<const HLSLBRDFData> brdfs;
};

// The value of input `input` of an auxiliary BRDF record at the hit (layer
// weights, a textured translucency, a front diffuse); null: its entry.
class MaterialInputSource {
 public:
  virtual PtVec3 input(const HLSLBRDFData& record, int input) = 0;

 protected:
  ~MaterialInputSource() = default;
};

struct MaterialHitInfo {
  MaterialRayType rayType = MaterialRayType::Camera;
  bool frontFace = true;       // the ray meets the side the geometric normal faces
  int32_t faceMaterialId = 0;  // the face's material id, 0 without a channel
  float u = 0.5f;              // a uniform number for the layer and translucency picks
  MaterialInputSource* inputs = nullptr;
};

struct ResolvedMaterial {
  int32_t brdf = -1;    // the BRDF position to shade with; -1 the default material
  PtVec3 weight{1.0f};  // what the pick of a layer or of the sheet's side weighs
  bool visible = true;  // false: the ray passes as through an opacity of 0
  bool receivesShadows = true;
  bool throughSheet = false;  // the far side's material, seen through a translucent sheet
  // Extra-data offsets of the generator tables (ordinary, normal-map
  // variant) of the UVW select nearest the BRDF; -1 none.
  int32_t uvwSelect[2] = {-1, -1};
};

// A material index (kinds of docs/kernels.md: >= 0 a wrapper record, < 0
// the BRDF position ~i, 0x7FFFFFFF none) resolved for one hit.
ResolvedMaterial resolveMaterial(const MaterialTables& tables, int32_t materialIndex,
                                 const MaterialHitInfo& info);

// The value for `key` of the keyed table at word `offset` of the extra data;
// `fallback` for keys without an entry, an empty or a broken table.
int32_t extraTableLookup(std::span<const int32_t> extra, int32_t offset, int32_t key, int32_t fallback);

// The id a multi-material picks by for face id `faceId`: through its
// TexExtMaterialID list (bit 0x20) and wrapped by its largest id (0x10).
int32_t multiMaterialId(const HLSLMaterialData& record, std::span<const int32_t> extra, int32_t faceId);

// The material the path tracer shades a hit with: its BRDF record, or for a
// material-table word the record its wrappers resolve to; `weight`,
// `visible`, `receivesShadows` and `throughSheet` as resolveMaterial gives
// them. `pick` is the uniform number a wrapper picks its layers or blends by.
struct HitMaterial {
  const HLSLBRDFData* record = nullptr;
  PtVec3 weight{1.0f};
  bool visible = true;
  bool receivesShadows = true;
  bool throughSheet = false;
  int32_t uvwSelect[2] = {-1, -1};
};
HitMaterial resolveHitMaterial(PathSceneView& scene, const SurfaceHit& hit, MaterialRayType type,
                               bool frontFace, float pick);

// The record a shadow ray meets at a wrapper hit (the shadow override,
// the facing side; layers by their middle pick), null when the material
// casts no shadow.
const HLSLBRDFData* shadowMaterial(const MaterialTables& tables, int32_t wrapper, bool frontFace,
                                   int32_t faceMaterialId, const HLSLBRDFData& defaultMaterial);

}  // namespace zvdx::kernels
