#pragma once
// Directional albedo of the GGX lobe of ggxEvaluate (Schlick Fresnel,
// separable Smith shadowing): E(mu, roughness, f0), the share of light
// arriving at cos theta = mu that the lobe reflects, and its cosine-weighted
// average over the hemisphere. The layered default material weights its
// diffuse lobe by what the GGX lobe leaves (docs/kernels.md, "Layered
// material").
#include "zvdx/kernels/path_math.h"

namespace zvdx::kernels {

// E is linear in f0: E = e0 + (e1 - e0) f0, with e1 the albedo for f0 = 1
// and e0 the albedo for f0 = 0.
struct GGXAlbedo {
  float e0 = 0.0f;
  float e1 = 0.0f;
  PtVec3 at(PtVec3 f0) const { return PtVec3{e0} + f0 * (e1 - e0); }
};

// The table's size: cos theta along one axis, roughness along the other.
inline constexpr int kGGXAlbedoCosines = 64;
inline constexpr int kGGXAlbedoRoughnesses = 64;

// The table at one material roughness (GGX alpha = ggxAlpha(roughness)),
// clamped to [0, 1]: the two roughness columns around it, each computed the
// first time any lookup needs it.
class GGXAlbedoLookup {
 public:
  GGXAlbedoLookup() = default;  // no lookups until assigned
  explicit GGXAlbedoLookup(float roughness);
  // E at cos theta `mu` (clamped to [0, 1]), bilinear in the table.
  GGXAlbedo at(float mu) const;
  // 2 x the integral of E(mu) mu over [0, 1]: the albedo averaged over
  // cosine-distributed directions, integrated exactly over the same
  // interpolation of the table.
  GGXAlbedo average() const { return m_average; }

 private:
  const GGXAlbedo* m_low = nullptr;
  const GGXAlbedo* m_high = nullptr;
  float m_t = 0.0f;
  GGXAlbedo m_average;
};

inline GGXAlbedo ggxDirectionalAlbedo(float mu, float roughness) { return GGXAlbedoLookup(roughness).at(mu); }
inline GGXAlbedo ggxAverageAlbedo(float roughness) { return GGXAlbedoLookup(roughness).average(); }

// One entry computed afresh by the table's quadrature (for checks).
GGXAlbedo ggxAlbedoQuadrature(float mu, float roughness);

// The same lobe with the exact dielectric Fresnel of IOR `ior` (an IOR below
// 1 reflects as its inverse) in place of Schlick's: E(mu), one value. The
// table runs over s = (ior - 1) / (ior + 1) in 32 nodes besides the 64 x 64
// of cos theta and roughness; each (roughness, s) column is computed the
// first time a lookup needs it.
class GGXDielectricAlbedoLookup {
 public:
  GGXDielectricAlbedoLookup() = default;  // E = 0
  GGXDielectricAlbedoLookup(float roughness, float ior);
  float at(float mu) const;
  float average() const { return m_average; }

 private:
  const float* m_columns[4] = {};  // (low, high roughness) x (low, high s)
  float m_tr = 0.0f, m_ts = 0.0f;
  float m_average = 0.0f;
};

// What the rough dielectric boundary of relative IOR `eta` (far side over
// the side of the light, above or below 1) reflects and transmits together
// of light arriving at cos theta mu, with the GGX lobe at `roughness`: the
// single-scattering albedo, which the refraction lobe is divided by so that
// the boundary loses nothing. With `transmissionOnly`, what it transmits
// alone: the norm of a refraction below a reflection layer of its own.
// Columns over s = |eta - 1| / (eta + 1), 32 nodes each way, built on first
// use.
class GGXRefractionAlbedoLookup {
 public:
  GGXRefractionAlbedoLookup() = default;  // E = 1
  GGXRefractionAlbedoLookup(float roughness, float eta, bool transmissionOnly = false);
  float at(float mu) const;

 private:
  const float* m_columns[4] = {};
  float m_tr = 0.0f, m_ts = 0.0f;
};

// One refraction entry by the quadrature (for checks).
float ggxRefractionAlbedoQuadrature(float mu, float roughness, float eta, bool transmissionOnly = false);

// One dielectric entry by the quadrature (for checks).
float ggxDielectricAlbedoQuadrature(float mu, float roughness, float ior);

}  // namespace zvdx::kernels
