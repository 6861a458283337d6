#pragma once
// The fibre BSDF of hair records (0x200000), in the frame of the strand:
// x along the fibre, y and z across it. Light scatters into the whole sphere
// of directions; the radiance integral over a fibre weights incident light by
// cos theta_i = sqrt(1 - wi.x^2), the cosine to the normal plane. Four
// specular lobes (reflection R, transmission TT, TRT and the rest of the
// internal paths) and a diffuse fibre lobe (docs/kernels.md, "Hair fibre").
#include "zvdx/kernels/material_eval.h"
#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"

namespace zvdx::kernels {

// The record's hair inputs at a hit.
struct HairFibre {
  PtVec3 colour{1.0f};  // what one pass through the fibre keeps (input 0 x dye, input 9)
  PtVec3 primaryTint{1.0f};
  PtVec3 transmissionTint{1.0f};  // input 2
  PtVec3 secondaryTint{1.0f};     // input 4
  float diffuseAmount = 0.0f;     // input 15
  float roughness = 0.3f;         // of the glossiness of input 6
  float shift = 0.0f;             // highlight shift, radians (input 12 in degrees)
  float softness = 0.5f;          // azimuthal width (input 8)
  float ior = 1.55f;              // input 7
};

HairFibre hairFibreOf(const HLSLBRDFData& record, const MaterialInputContext& context);

class HairBsdf {
 public:
  HairBsdf(const HairFibre& fibre, PtVec3 wo);

  struct Value {
    PtVec3 f;  // times cos theta_i (to the normal plane) in the radiance integral
    float pdf = 0.0f;
  };
  Value evaluate(PtVec3 wi) const;

  struct Sample {
    PtVec3 wi;
    PtVec3 weight;  // f cos theta_i / pdf
    float pdf = 0.0f;
    bool valid = false;
  };
  Sample sample(float pick, float u1, float u2) const;

  // The share of each lobe's light: sum_p A_p, which never exceeds 1.
  PtVec3 albedo() const { return m_albedo; }

 private:
  static constexpr int kLobes = 5;  // R, TT, TRT, the rest, diffuse
  HairFibre m_fibre;
  PtVec3 m_wo;
  float m_sinO = 0.0f, m_cosO = 1.0f, m_phiO = 0.0f;
  PtVec3 m_weight[kLobes];  // A_p x tint, (1 - diffuse amount) on the specular ones
  float m_v[kLobes] = {};   // longitudinal variances
  float m_s = 0.5f;         // logistic scale of the azimuths
  float m_pick[kLobes] = {};
  PtVec3 m_albedo;
};

}  // namespace zvdx::kernels
