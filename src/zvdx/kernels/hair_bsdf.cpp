#include "zvdx/kernels/hair_bsdf.h"

#include <algorithm>
#include <cmath>

#include "zvdx/kernels/shading_node_samplers.h"

namespace zvdx::kernels {
namespace {

PtVec3 clampColour(PtVec3 v) {
  return {std::clamp(v.x, 0.0f, 1.0f), std::clamp(v.y, 0.0f, 1.0f), std::clamp(v.z, 0.0f, 1.0f)};
}

// ln I0(x), the modified Bessel function of the first kind.
float logI0(float x) {
  if (x > 12.0f) return x + 0.5f * (-std::log(2.0f * kPi) + std::log(1.0f / x) + 1.0f / (8.0f * x));
  float sum = 1.0f, term = 1.0f;
  const float q = x * x / 4.0f;
  for (int k = 1; k < 30; ++k) {
    term *= q / float(k * k);
    sum += term;
  }
  return std::log(sum);
}

// The longitudinal lobe: a von Mises-Fisher distribution about the specular
// cone theta_i = -theta_o, marginalised over the azimuth. Its integral with
// cos theta_i over theta_i in [-pi/2, pi/2] is 1.
float longitudinal(float sinI, float cosI, float sinO, float cosO, float v) {
  const float a = cosI * cosO / v, b = sinI * sinO / v;
  if (v <= 0.1f) return std::exp(logI0(a) - b - 1.0f / v - std::log(v));
  return std::exp(-b) * std::exp(logI0(a)) / (std::sinh(1.0f / v) * 2.0f * v);
}

// The logistic of scale s trimmed to [-pi, pi] about 0: a density in phi.
float logistic(float x, float s) {
  x = std::fabs(x);
  const float e = std::exp(-x / s);
  return e / (s * (1.0f + e) * (1.0f + e));
}
float logisticCdf(float x, float s) { return 1.0f / (1.0f + std::exp(-x / s)); }
float trimmedLogistic(float x, float s) {
  return logistic(x, s) / (logisticCdf(kPi, s) - logisticCdf(-kPi, s));
}
float sampleTrimmedLogistic(float u, float s) {
  const float k = logisticCdf(kPi, s) - logisticCdf(-kPi, s);
  const float x = -s * std::log(1.0f / (u * k + logisticCdf(-kPi, s)) - 1.0f);
  return std::clamp(x, -kPi, kPi);
}

float wrapPi(float phi) {
  while (phi > kPi) phi -= 2.0f * kPi;
  while (phi < -kPi) phi += 2.0f * kPi;
  return phi;
}

// The azimuths of the lobes relative to wo: R back towards the viewer, TT
// through the fibre, TRT back again; the rest is uniform.
constexpr float kLobeAzimuth[3] = {0.0f, kPi, 0.0f};
// The highlight shift of each lobe in units of the shift, and its width.
constexpr float kShift[4] = {2.0f, -1.0f, -4.0f, -4.0f};
constexpr float kWidth[4] = {1.0f, 0.25f, 4.0f, 4.0f};

}  // namespace

HairFibre hairFibreOf(const HLSLBRDFData& r, const MaterialInputContext& c) {
  const auto in = [&](int k) { return evaluateMaterialInput(r, k, c); };
  HairFibre f;
  f.colour = clampColour(in(0) * in(9));
  f.primaryTint = clampColour({r.hairPrimaryTint[0], r.hairPrimaryTint[1], r.hairPrimaryTint[2]});
  f.transmissionTint = clampColour(in(2));
  f.secondaryTint = clampColour(in(4));
  f.diffuseAmount = std::clamp(in(15).x, 0.0f, 1.0f);
  f.roughness = roughnessOfGlossiness(in(6).x, r.brdfFlags);
  f.shift = std::clamp(in(12).x, -45.0f, 45.0f) * kPi / 180.0f;
  f.softness = std::clamp(in(8).x, 0.0f, 1.0f);
  const float ior = in(7).x;
  f.ior = std::isfinite(ior) && ior > 1.0f ? ior : 1.55f;
  return f;
}

HairBsdf::HairBsdf(const HairFibre& fibre, PtVec3 wo) : m_fibre(fibre), m_wo(wo) {
  m_sinO = std::clamp(wo.x, -1.0f, 1.0f);
  m_cosO = std::sqrt(std::max(0.0f, 1.0f - m_sinO * m_sinO));
  m_phiO = std::atan2(wo.y, wo.z);
  // Attenuation at the centre of the fibre: Fresnel at the incidence cos theta_o,
  // T the colour per pass; R = F, TT = (1 - F)^2 T, TRT = TT T F and the
  // rest the geometric series after it, so that sum A_p = 1 for T = 1.
  const float f = dielectricFresnel(fibre.ior, m_cosO);
  const PtVec3 t = fibre.colour;
  const PtVec3 a1 = t * ((1.0f - f) * (1.0f - f));
  const PtVec3 a2 = a1 * t * f;
  const auto rest = [f](float a, float tc) { return tc * f < 1.0f ? a * tc * f / (1.0f - tc * f) : 0.0f; };
  const PtVec3 a3{rest(a2.x, t.x), rest(a2.y, t.y), rest(a2.z, t.z)};
  const float specular = 1.0f - fibre.diffuseAmount;
  m_weight[0] = fibre.primaryTint * (f * specular);
  m_weight[1] = fibre.transmissionTint * a1 * specular;
  m_weight[2] = fibre.secondaryTint * a2 * specular;
  m_weight[3] = fibre.secondaryTint * a3 * specular;
  m_weight[4] = fibre.colour * fibre.diffuseAmount;
  const float v = std::max(fibre.roughness * fibre.roughness, 2e-3f);
  for (int p = 0; p < 4; ++p) m_v[p] = std::min(v * kWidth[p], 4.0f);
  m_s = 0.15f + 0.6f * fibre.softness;
  float total = 0.0f;
  for (int p = 0; p < kLobes; ++p) {
    m_albedo += m_weight[p];
    m_pick[p] = isBlack(m_weight[p]) ? 0.0f : std::max(luminance(m_weight[p]), 1e-4f);
    total += m_pick[p];
  }
  if (total > 0.0f)
    for (float& p : m_pick) p /= total;
}

HairBsdf::Value HairBsdf::evaluate(PtVec3 wi) const {
  Value r;
  const float sinI = std::clamp(wi.x, -1.0f, 1.0f), cosI = std::sqrt(std::max(0.0f, 1.0f - sinI * sinI));
  if (cosI < 1e-5f) return r;
  const float phi = wrapPi(std::atan2(wi.y, wi.z) - m_phiO);
  for (int p = 0; p < kLobes; ++p) {
    if (m_pick[p] <= 0.0f) continue;
    float density;  // solid-angle pdf of the lobe; f = A_p density / cos theta_i
    if (p == 4) {
      density = cosI / (kPi * kPi);
    } else {
      // The specular cone tilted by the lobe's share of the highlight shift.
      const float a = kShift[p] * m_fibre.shift, sa = std::sin(a), ca = std::cos(a);
      const float sinO = m_sinO * ca + m_cosO * sa, cosO = std::fabs(m_cosO * ca - m_sinO * sa);
      const float n = p == 3 ? 1.0f / (2.0f * kPi) : trimmedLogistic(wrapPi(phi - kLobeAzimuth[p]), m_s);
      density = longitudinal(sinI, cosI, sinO, cosO, m_v[p]) * n;
    }
    r.f += m_weight[p] * (density / cosI);
    r.pdf += m_pick[p] * density;
  }
  return r;
}

HairBsdf::Sample HairBsdf::sample(float pick, float u1, float u2) const {
  Sample s;
  int lobe = -1;
  float acc = 0.0f;
  for (int p = 0; p < kLobes; ++p) {
    if (m_pick[p] <= 0.0f) continue;
    lobe = p;
    acc += m_pick[p];
    if (pick < acc) break;
  }
  if (lobe < 0) return s;
  float sinI, phi;
  if (lobe == 4) {
    // theta with density cos^2 theta / (pi / 2): invert its cdf by Newton steps.
    const float target = (u1 - 0.5f) * kPi;
    float th = target * 0.5f;
    for (int k = 0; k < 8; ++k) {
      const float c = std::cos(th);
      th -= (th + std::sin(th) * c - target) / std::max(2.0f * c * c, 1e-4f);
      th = std::clamp(th, -0.5f * kPi, 0.5f * kPi);
    }
    sinI = std::sin(th);
    phi = (2.0f * u2 - 1.0f) * kPi;
  } else {
    // The von Mises-Fisher lobe about the tilted cone, then its azimuth.
    const float a = kShift[lobe] * m_fibre.shift, sa = std::sin(a), ca = std::cos(a);
    const float sinO = m_sinO * ca + m_cosO * sa, cosO = std::fabs(m_cosO * ca - m_sinO * sa);
    const float v = m_v[lobe];
    const float uu = std::max(u1, 1e-7f);
    const float cosT = 1.0f + v * std::log(uu + (1.0f - uu) * std::exp(-2.0f / v));
    const float sinT = std::sqrt(std::max(0.0f, 1.0f - cosT * cosT));
    // A second number for the cone's azimuth, taken from the pick's remainder.
    const float start = acc - m_pick[lobe];
    const float u3 = std::clamp((pick - start) / m_pick[lobe], 0.0f, 0.99999994f);
    sinI = std::clamp(-cosT * sinO + sinT * std::cos(2.0f * kPi * u3) * cosO, -1.0f, 1.0f);
    phi = lobe == 3 ? (2.0f * u2 - 1.0f) * kPi : kLobeAzimuth[lobe] + sampleTrimmedLogistic(u2, m_s);
  }
  const float cosI = std::sqrt(std::max(0.0f, 1.0f - sinI * sinI));
  const float phiI = m_phiO + phi;
  s.wi = {sinI, cosI * std::sin(phiI), cosI * std::cos(phiI)};
  const Value v = evaluate(s.wi);
  if (!(v.pdf > 0.0f)) return s;
  s.pdf = v.pdf;
  s.weight = v.f * (cosI / v.pdf);
  s.valid = isFinite(s.weight);
  return s;
}

}  // namespace zvdx::kernels
