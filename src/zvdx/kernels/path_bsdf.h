#pragma once
// The default material's BSDF at one path vertex, in the local frame of its
// shading normal (z = normal, directions point away from the surface): a GGX
// reflection lobe over a Lambert lobe that receives only what the GGX lobe
// leaves, in both directions, so that the pair never reflects more than it
// receives (docs/kernels.md, "Layered material").
#include "zvdx/kernels/ggx_albedo.h"
#include "zvdx/kernels/path_scene.h"

namespace zvdx::kernels {

class PathBsdf {
 public:
  // `wo` is the direction towards the viewer. The flags say which lobes may
  // continue the path; both lobes are always evaluated.
  PathBsdf(const PathMaterial& m, PtVec3 wo, bool diffuseContinues, bool glossyContinues);

  // f (without the cosine) of both lobes, of the continuing lobes only, and
  // the pdf (solid angle) with which sample() picks wi.
  struct Value {
    PtVec3 f;
    PtVec3 continuingF;
    float pdf = 0.0f;
  };
  Value evaluate(PtVec3 wi) const;

  // A direction from one of the continuing lobes, picked by `pick`; its z is
  // 0 or below when the sample failed. `diffuse` says which lobe it was.
  PtVec3 sample(float pick, float u1, float u2, bool& diffuse) const;

  bool continues() const { return m_pickDiffuse + m_pickGlossy > 0.0f; }
  // The share of light from every direction that the surface sends towards
  // wo: E(wo) + diffuse x (1 - E(wo)).
  PtVec3 albedo() const { return m_albedo; }

 private:
  PtVec3 m_wo;
  PtVec3 m_f0;
  float m_alpha = 1.0f;
  bool m_hasGlossy = false;
  GGXAlbedoLookup m_table;  // at the material's roughness, with a GGX lobe
  PtVec3 m_diffuseScale;  // diffuse x (1 - E(wo)) / (1 - E_avg) / pi; times 1 - E(wi) per direction
  PtVec3 m_albedo;
  float m_pickDiffuse = 0.0f;  // among the continuing lobes; sums to 1 with m_pickGlossy
  float m_pickGlossy = 0.0f;
};

}  // namespace zvdx::kernels
