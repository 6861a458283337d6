#pragma once
// A material's BSDF at one path vertex, in the local frame of its shading
// normal (z = normal, directions point away from the surface), as lobes
// layered from the top: the coat, the reflection (single scattering and its
// multiple-scattering compensation), then the refraction and the Lambert
// diffuse lobe, which share what the lobes above leave. Every lobe below a
// layer is weighted by what that layer lets through in both directions, so
// that the whole never reflects or transmits more than it receives; a
// refraction under a reflection layer is that layer's boundary and transmits
// all it leaves of wo (docs/kernels.md, "Material lobes").
#include "zvdx/kernels/ggx_albedo.h"
#include "zvdx/kernels/material_eval.h"
#include "zvdx/kernels/reflection_lobe.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace zvdx::kernels {

// A table built only where its lobe exists: a BSDF is made at every path
// vertex, and most surfaces never read most of their tables, so the rest
// are left unwritten. Read only after `emplace`.
template <class T>
class LobeTable {
  static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);

 public:
  LobeTable() {}
  template <class... Args>
  void emplace(const Args&... args) {
    ::new (static_cast<void*>(&m_value)) T(args...);
  }
  const T& operator*() const { return m_value; }
  const T* operator->() const { return &m_value; }

 private:
  union {
    T m_value;
  };
};

// The reflection lobe of a material and its tables, kept per thread for the
// last few materials (path_bsdf.cpp).
struct ReflectionTables;

// Per channel the share `part` holds of `whole`, within [0, 1]; 0 where
// whole is not positive. A part that is the whole (a lone lobe) is 1 without
// the division, which gives the same.
inline float lobeShareOf(float part, float whole) {
  if (!(whole > 0.0f)) return 0.0f;
  if (part == whole && whole < std::numeric_limits<float>::infinity()) return 1.0f;
  return std::clamp(part / whole, 0.0f, 1.0f);
}
inline PtVec3 lobeShareOf(PtVec3 part, PtVec3 whole) {
  return {lobeShareOf(part.x, whole.x), lobeShareOf(part.y, whole.y), lobeShareOf(part.z, whole.z)};
}

class PathBsdf {
 public:
  // `wo` is the direction towards the viewer; `frontFace` says whether it
  // lies on the side the surface's winding faces (outside a closed
  // refractive object). The flags say which lobes may continue the path.
  PathBsdf(const ShadingMaterial& m, PtVec3 wo, bool frontFace, bool diffuseContinues, bool glossyContinues,
           bool refractionContinues = true);
  ~PathBsdf();
  // It points into its thread's table cache, which it holds while it lives.
  PathBsdf(const PathBsdf&) = delete;
  PathBsdf& operator=(const PathBsdf&) = delete;

  // f (without the cosine) of all lobes except delta ones, of the continuing
  // lobes only, and the pdf (solid angle) with which sample() picks wi. wi
  // below the surface (z < 0) is transmission.
  struct Value {
    PtVec3 f;
    PtVec3 continuingF;
    float pdf = 0.0f;
    PtVec3 diffuseF;            // the diffuse lobe's part of f; the glossy lobes hold the rest
    PtVec3 continuingDiffuseF;  // and of continuingF
  };
  Value evaluate(PtVec3 wi) const;

  struct Sample {
    PtVec3 wi;
    PtVec3 weight;  // f |cos| / pdf of the continuing lobes
    float pdf = 0.0f;
    bool valid = false;
    bool diffuse = false;      // the diffuse lobe (else a glossy one)
    bool refraction = false;   // the refraction layer: a transmission or the boundary's own reflection
    bool delta = false;        // a straight pass (no pdf; no light sample can meet it)
    bool transmitted = false;  // the direction crosses the surface
    PtVec3 diffuseShare;       // per channel, the diffuse lobe's part of weight
  };
  Sample sample(float pick, float u1, float u2) const;

  bool continues() const { return m_pickTotal > 0.0f; }
  // Whether sample() reads its `pick`: to choose among lobes, or within the
  // refraction layer. A surface of one other lobe samples the same without it.
  bool readsLobePick() const;
  // The share of light from every direction that the surface sends towards wo.
  PtVec3 albedo() const { return m_albedo; }
  // The diffuse lobe's part of it.
  PtVec3 diffuseAlbedo() const { return m_diffuseAlbedo; }

 private:
  enum Lobe { kCoat, kSpecular, kMultiple, kDielectric, kDiffuse, kLobes };

  PtVec3 above(float mu) const;  // what the coat and the reflection let through at cos mu
  PtVec3 reflectionAlbedo(float mu) const;
  PtVec3 reflectionAlbedo(float mu, GGXAlbedo e) const;  // e: the lobe's table at mu
  PtVec3 aboveAverage() const;                           // 2 x the integral of above(mu) mu
  PtVec3 specularFresnel(float oh) const;
  struct DielectricValue {
    float f = 0.0f;
    float pdf = 0.0f;  // of the lobe's own sampling
  };
  DielectricValue dielectric(PtVec3 wi) const;

  const ShadingMaterial& m_m;
  PtVec3 m_wo;
  bool m_inside = false;  // inside a closed refractive object: the boundary only
  // Coat.
  bool m_hasCoat = false;
  PtVec3 m_coatWeight;  // amount x tint
  float m_coatAlpha = 1.0f;
  float m_coatEta = 1.5f;
  LobeTable<GGXDielectricAlbedoLookup> m_coatTable;
  // Reflection.
  bool m_hasReflection = false;
  // The lobe and its tables (the Fresnel one with a Fresnel reflection):
  // the thread's cache entry, which a vertex no longer copies whole, or,
  // with every entry held by a live BSDF, a copy of its own.
  ReflectionTables* m_reflection = nullptr;
  std::unique_ptr<ReflectionTables> m_ownReflection;
  PtVec3 m_multiple;             // colour of the multiple-scattering term
  float m_multipleScale = 0.0f;  // 1 / (pi (1 - E1_avg)), 0 without it
  // Refraction.
  bool m_hasDielectric = false;
  bool m_thin = false;              // transmission passes straight through
  bool m_transmissionOnly = false;  // under a reflection layer: that layer is the boundary's reflection
  PtVec3 m_dielectricWeight;
  float m_dielectricAlpha = 1.0f;
  float m_eta = 1.0f;                                // far side over the side of wo
  LobeTable<GGXDielectricAlbedoLookup> m_thinTable;  // a sheet of its own, not under a reflection layer
  float m_refractionScale = 1.0f;                    // 1 / the boundary's single-scattering albedo from wo
  // Diffuse.
  PtVec3 m_diffuseScale;     // weight x diffuse / pi / T_avg; times T(o) T(i)
  PtVec3 m_aboveO;           // above(wo.z)
  PtVec3 m_coatPassO{1.0f};  // what the coat lets through at wo.z
  float m_e1o = 0.0f;        // the GGX albedo for F = 1 at wo.z
  PtVec3 m_albedo;
  PtVec3 m_diffuseAlbedo;
  float m_pick[kLobes] = {};
  float m_pickTotal = 0.0f;
  bool m_continues[kLobes] = {};
  bool m_diffuseOnly = false;  // the diffuse lobe is the only one
};

}  // namespace zvdx::kernels
