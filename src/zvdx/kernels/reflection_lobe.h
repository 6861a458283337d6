#pragma once
// The reflection lobe that a record's `brdfType` selects, in the local frame
// of the shading normal (z = normal, directions away from the surface), and
// its directional albedo tables for the multiple-scattering compensation
// (docs/kernels.md, "Reflection distributions"):
//   0  Phong: (n + 1) / 2pi cos^n of the angle to the mirror direction, over
//      max(mu_o, mu_i), which keeps it reciprocal and a mirror as n grows;
//   1  Blinn: microfacets with D = (n + 2) / 2pi cos^n theta_h, Smith shadowing
//      of the Beckmann distribution of the same width;
//   2  Ward: the Beckmann distribution with the shadowing mu_o mu_i / (o.h)^2;
//   3  Beckmann with its exact Smith shadowing;
//   4  GTR with tail exponent gamma, clamped to [1, 4]; gamma 2 is GGX.
// f = F(o.h) x value(wo, wi); each samples its own distribution and its pdf
// is the density of that sampling.
#include "zvdx/kernels/ggx_albedo.h"
#include "zvdx/kernels/path_math.h"

namespace zvdx::kernels {

inline constexpr int kReflectionTypes = 5;

class ReflectionLobe {
 public:
  ReflectionLobe() = default;  // GGX at roughness 1
  // `type` outside 0..4 is GGX; `roughness` is the material roughness (the
  // width alpha = ggxAlpha(roughness) for every type).
  ReflectionLobe(int type, float roughness, float gamma);

  int type() const { return m_type; }
  float roughness() const { return m_roughness; }
  float gamma() const { return m_gamma; }
  bool isGGX() const { return m_type == 4 && m_gamma == 2.0f; }

  // f without the Fresnel factor, for wo and wi above the surface; 0 else.
  float value(PtVec3 wo, PtVec3 wi) const;
  // The solid-angle density of sample() for wi.
  float pdf(PtVec3 wo, PtVec3 wi) const;
  // Both at once: they share the half vector and the distribution (or the
  // mirror lobe's power), which each would compute again.
  struct Value {
    float value = 0.0f;
    float pdf = 0.0f;
  };
  Value evaluate(PtVec3 wo, PtVec3 wi) const;
  // A direction; z <= 0 when it falls below the surface (no sample).
  PtVec3 sample(PtVec3 wo, float u1, float u2) const;
  // Smith's G1 of the distribution towards cos theta mu.
  float shadowing(float mu) const;

 private:
  float distribution(PtVec3 h) const;

  int m_type = 4;
  float m_roughness = 1.0f;
  float m_alpha = 1.0f;
  float m_gamma = 2.0f;
  float m_exponent = 0.0f;  // n of types 0 and 1
  float m_gtrNorm = kInvPi;
  // Blinn and GTR: the tabulated projected area mu (1 + Lambda) around the lobe.
  const float* m_projected[4] = {};
  float m_projectedW[4] = {};
};

// E(mu) of the lobe with Schlick's Fresnel (e0 and e1 as for GGX) and its
// cosine-weighted average. GGX reads the GGX tables; the other lobes read
// tables of their own (64 cosines x 64 roughnesses per type, 16 exponents
// 1, 1.2 .. 4 for GTR, interpolated linearly), each column built by
// quadrature the first time a lookup needs it.
class ReflectionAlbedoLookup {
 public:
  ReflectionAlbedoLookup() = default;
  explicit ReflectionAlbedoLookup(const ReflectionLobe& lobe);
  GGXAlbedo at(float mu) const;
  GGXAlbedo average() const { return m_average; }

 private:
  bool m_ggx = true;
  GGXAlbedoLookup m_ggxTable;
  const float* m_e0[4] = {};
  const float* m_e1[4] = {};
  float m_w[4] = {};
  GGXAlbedo m_average;
};

// E(mu) of the lobe with the exact dielectric Fresnel of `ior`, with 32 nodes
// of s = (ior - 1) / (ior + 1) besides.
class ReflectionDielectricAlbedoLookup {
 public:
  ReflectionDielectricAlbedoLookup() = default;  // E = 0
  ReflectionDielectricAlbedoLookup(const ReflectionLobe& lobe, float ior);
  float at(float mu) const;
  float average() const { return m_average; }

 private:
  bool m_ggx = true;
  GGXDielectricAlbedoLookup m_ggxTable;
  const float* m_e[8] = {};
  float m_w[8] = {};
  float m_average = 0.0f;
};

// One entry by the tables' quadrature (for checks): Schlick, and dielectric.
GGXAlbedo reflectionAlbedoQuadrature(const ReflectionLobe& lobe, float mu);
float reflectionDielectricAlbedoQuadrature(const ReflectionLobe& lobe, float mu, float ior);

}  // namespace zvdx::kernels
