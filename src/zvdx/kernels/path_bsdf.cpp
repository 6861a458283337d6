#include "zvdx/kernels/path_bsdf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/shading_node_samplers.h"

namespace zvdx::kernels {
namespace {

PtVec3 clamp01(PtVec3 v) {
  return {std::clamp(v.x, 0.0f, 1.0f), std::clamp(v.y, 0.0f, 1.0f), std::clamp(v.z, 0.0f, 1.0f)};
}
PtVec3 oneMinus(PtVec3 e) { return PtVec3{1.0f} - clamp01(e); }

float smithG1(float cosTheta, float alpha2) {
  const float c = std::fabs(cosTheta);
  return 2.0f * c / (c + std::sqrt(alpha2 + (1.0f - alpha2) * c * c));
}

float ggxD(PtVec3 h, float alpha2) {
  const float d = h.x * h.x + h.y * h.y + alpha2 * h.z * h.z;
  return alpha2 / (kPi * d * d);
}

// The added colour of the multiple-scattering term of a lobe whose Fresnel
// averages `f` over the hemisphere: the light that leaves after further
// bounces, f^2 E_avg / (1 - f (1 - E_avg)); 1 for f = 1.
PtVec3 multipleColour(PtVec3 f, float eAvg) {
  const auto one = [eAvg](float x) {
    const float d = 1.0f - x * (1.0f - eAvg);
    return d > 1e-6f ? x * x * eAvg / d : 1.0f;
  };
  return {one(f.x), one(f.y), one(f.z)};
}

// 16-node Gauss-Legendre on [0, 1].
constexpr float kGaussX[16] = {0.0052995f, 0.0277125f, 0.0671844f, 0.1222978f, 0.1910619f, 0.2709916f,
                               0.3591982f, 0.4524937f, 0.5475063f, 0.6408018f, 0.7290084f, 0.8089381f,
                               0.8777022f, 0.9328156f, 0.9722875f, 0.9947005f};
constexpr float kGaussW[16] = {0.0135762f, 0.0311268f, 0.0475793f, 0.0623145f, 0.0747980f, 0.0845783f,
                               0.0913017f, 0.0947253f, 0.0947253f, 0.0913017f, 0.0845783f, 0.0747980f,
                               0.0623145f, 0.0475793f, 0.0311268f, 0.0135762f};

float lobeWeight(PtVec3 share, bool exists) {
  return exists && !isBlack(share) ? std::max(luminance(share), 1e-4f) : 0.0f;
}

PtVec3 refractDirection(PtVec3 wo, PtVec3 h, float eta, bool& ok) {
  const float c = dot(wo, h);
  const float s2 = (1.0f - c * c) / (eta * eta);
  ok = s2 < 1.0f && c > 0.0f;
  if (!ok) return {};
  const float ct = std::sqrt(1.0f - s2);
  return normalize(wo * (-1.0f / eta) + h * (c / eta - ct));
}

}  // namespace

// The reflection lobe and its tables follow from five of the material's
// numbers, which consecutive vertices mostly share: each thread keeps the
// last few rather than find the table columns again at every vertex. A
// BSDF reads its entry while it lives, so an entry a live BSDF holds is
// never replaced.
struct ReflectionTables {
  float key[5];
  ReflectionLobe lobe;
  ReflectionAlbedoLookup table;
  ReflectionDielectricAlbedoLookup fresnel;  // built with a Fresnel reflection only
  bool used = false;
  uint32_t holders = 0;  // live BSDFs reading the entry
};

namespace {

void buildReflectionTables(ReflectionTables& e, const ShadingMaterial& m, const float key[5]) {
  std::memcpy(e.key, key, sizeof e.key);
  e.lobe = ReflectionLobe(m.reflectionType, m.reflectionRoughness, m.gtrGamma);
  e.table = ReflectionAlbedoLookup(e.lobe);
  e.fresnel =
      m.fresnel ? ReflectionDielectricAlbedoLookup(e.lobe, m.fresnelIor) : ReflectionDielectricAlbedoLookup();
  e.used = true;
}

// The thread's entry for m, held; null when every entry is held.
ReflectionTables* holdReflectionTables(const ShadingMaterial& m, const float key[5]) {
  constexpr int kEntries = 4;
  thread_local ReflectionTables cache[kEntries];
  thread_local int next = 0;
  for (ReflectionTables& e : cache)
    if (e.used && std::memcmp(e.key, key, sizeof e.key) == 0) {
      ++e.holders;
      return &e;
    }
  for (int i = 0; i < kEntries; ++i) {
    ReflectionTables& e = cache[(next + i) % kEntries];
    if (e.holders != 0) continue;
    next = (next + i + 1) % kEntries;
    buildReflectionTables(e, m, key);
    e.holders = 1;
    return &e;
  }
  return nullptr;
}

}  // namespace

PathBsdf::PathBsdf(const ShadingMaterial& m, PtVec3 wo, bool frontFace, bool diffuseContinues,
                   bool glossyContinues, bool refractionContinues)
    : m_m(m), m_wo(wo) {
  const float keep = 1.0f - m.metalness;  // what the metal leaves of the lobes below the reflection
  m_continues[kCoat] = m_continues[kSpecular] = m_continues[kMultiple] = glossyContinues;
  m_continues[kDielectric] = refractionContinues;
  m_continues[kDiffuse] = diffuseContinues;
  if (!m.coat && !m.reflection && !m.refraction) {
    // Most vertices: the Lambert lobe alone, nothing above it. What the
    // layered sums below come to then, bit for bit, without their tables.
    m_diffuseOnly = true;
    m_aboveO = m_coatPassO;
    PtVec3 diffuseWeight = m.diffuse * keep;
    if (!isBlack(diffuseWeight)) {
      m_diffuseScale = diffuseWeight * kInvPi;
      if (isBlack(m_diffuseScale)) diffuseWeight = PtVec3{};
    }
    m_albedo = PtVec3{} + diffuseWeight;  // the sum of the lobes' shares starts at +0
    m_diffuseAlbedo = diffuseWeight;
    m_pickTotal = m_pick[kDiffuse] = diffuseContinues ? lobeWeight(diffuseWeight, !isBlack(diffuseWeight)) : 0.0f;
    if (m_pickTotal > 0.0f) m_pick[kDiffuse] /= m_pickTotal;
    return;
  }
  const float mu = std::clamp(wo.z, 0.0f, 1.0f);
  m_inside = m.refraction && m.closedSurface && !frontFace;
  const PtVec3 t = m.refraction ? m.refractionColor : PtVec3{};

  if (!m_inside && m.coat) {
    m_hasCoat = true;
    m_coatWeight = m.coatTint * m.coatAmount;
    m_coatAlpha = ggxAlpha(m.coatRoughness);
    m_coatEta = m.coatIor < 1.0f ? 1.0f / m.coatIor : m.coatIor;
    m_coatTable.emplace(m.coatRoughness, m.coatIor);
  }
  if (!m_inside && m.reflection) {
    m_hasReflection = true;
    const float key[5] = {float(m.reflectionType), m.reflectionRoughness, m.gtrGamma, float(m.fresnel),
                          m.fresnel ? m.fresnelIor : 0.0f};
    m_reflection = holdReflectionTables(m, key);
    if (!m_reflection) {
      m_ownReflection = std::make_unique<ReflectionTables>();
      buildReflectionTables(*m_ownReflection, m, key);
      m_reflection = m_ownReflection.get();
    }
    const float e1Avg = m_reflection->table.average().e1;
    if (1.0f - e1Avg > 1e-4f) {
      m_multipleScale = kInvPi / (1.0f - e1Avg);
      const PtVec3 metalAverage = m.diffuse + (m.reflectionColor - m.diffuse) * (1.0f / 21.0f);
      m_multiple = multipleColour(metalAverage, e1Avg) * m.metalness;
      if (!m.fresnel) m_multiple += multipleColour(m.reflectionColor, e1Avg) * keep;
      if (isBlack(m_multiple)) m_multipleScale = 0.0f;
    }
  }
  if (m.refraction) {
    m_hasDielectric = true;
    m_dielectricAlpha = ggxAlpha(m.refractionRoughness);
    const float ior = m.refractionIor;
    m_thin = !m.closedSurface || std::fabs(ior - 1.0f) < 1e-3f;
    m_eta = m_inside ? 1.0f / ior : ior;
    m_dielectricWeight = m_inside ? t : t * keep;
    // A reflection layer of the material's own is the boundary's reflection:
    // reflecting again below it would take F twice and pass (1 - F)^2.
    m_transmissionOnly = m_hasReflection;
    if (m_thin) {
      if (!m_transmissionOnly) m_thinTable.emplace(m.refractionRoughness, ior);
    } else {
      m_refractionScale =
          1.0f / GGXRefractionAlbedoLookup(m.refractionRoughness, m_eta, m_transmissionOnly).at(mu);
    }
  }

  // The layers' tables at wo, each read once: the albedo, the lobe picks and
  // the diffuse lobe's T(o) all need them.
  const float coatO = m_hasCoat ? m_coatTable->at(mu) : 0.0f;
  const GGXAlbedo eO = m_hasReflection ? m_reflection->table.at(mu) : GGXAlbedo{};
  const PtVec3 reflectionO = m_hasReflection ? reflectionAlbedo(mu, eO) : PtVec3{};
  if (m_hasCoat) m_coatPassO = oneMinus(m_coatWeight * coatO);
  m_e1o = eO.e1;
  m_aboveO = m_hasReflection ? m_coatPassO * oneMinus(reflectionO) : m_coatPassO;

  // The diffuse lobe: weight x diffuse / pi x T(o) T(i) / T_avg, so that it
  // reflects weight x diffuse x T(o) in all.
  PtVec3 diffuseWeight = m_inside ? PtVec3{} : m.diffuse * (PtVec3{1.0f} - t) * keep;
  if (!isBlack(diffuseWeight)) {
    PtVec3 average{1.0f};
    if (m_hasCoat || m_hasReflection) average = aboveAverage();
    const auto over = [](float w, float a) { return a > 1e-4f ? w / a : 0.0f; };
    m_diffuseScale = PtVec3{over(diffuseWeight.x, average.x), over(diffuseWeight.y, average.y),
                            over(diffuseWeight.z, average.z)} *
                     kInvPi;
    if (isBlack(m_diffuseScale)) diffuseWeight = PtVec3{};
  }

  // Shares of the light from wo, for the albedo and the lobe picks.
  PtVec3 share[kLobes];
  const PtVec3 coatPass = m_coatPassO;
  if (m_hasCoat) share[kCoat] = m_coatWeight * coatO;
  if (m_hasReflection) {
    share[kMultiple] = coatPass * m_multiple * (m_multipleScale > 0.0f ? 1.0f - eO.e1 : 0.0f);
    share[kSpecular] = coatPass * (reflectionO - m_multiple * (m_multipleScale > 0.0f ? 1.0f - eO.e1 : 0.0f));
  }
  share[kDielectric] = m_dielectricWeight * m_aboveO;
  share[kDiffuse] = diffuseWeight * m_aboveO;
  for (int k = 0; k < kLobes; ++k) m_albedo += share[k];
  m_diffuseAlbedo = share[kDiffuse];
  const bool exists[kLobes] = {m_hasCoat, m_hasReflection, m_hasReflection && m_multipleScale > 0.0f,
                               m_hasDielectric, !isBlack(diffuseWeight)};
  m_diffuseOnly = !m_hasCoat && !m_hasReflection && !m_hasDielectric;
  for (int k = 0; k < kLobes; ++k) {
    m_pick[k] = m_continues[k] ? lobeWeight(share[k], exists[k]) : 0.0f;
    m_pickTotal += m_pick[k];
  }
  // Most surfaces pick among one or two lobes: the others stay 0 without a
  // division each (0 / total is 0 with its sign, so nothing changes).
  if (const float total = m_pickTotal; total > 0.0f)
    for (float& p : m_pick)
      if (p != 0.0f) p /= total;
}

PathBsdf::~PathBsdf() {
  if (m_reflection && !m_ownReflection) --m_reflection->holders;
}

PtVec3 PathBsdf::aboveAverage() const {
  // T depends on the lobe parameters alone: consecutive hits of one material
  // share it, so each thread keeps the last few.
  const ShadingMaterial& m = m_m;
  const float key[] = {m_coatWeight.x,
                       m_coatWeight.y,
                       m_coatWeight.z,
                       m.coatRoughness,
                       m.coatIor,
                       float(m_hasCoat),
                       float(m_hasReflection),
                       m.reflectionColor.x,
                       m.reflectionColor.y,
                       m.reflectionColor.z,
                       m.reflectionRoughness,
                       float(m_hasReflection ? m_reflection->lobe.type() : ReflectionLobe().type()),
                       m_hasReflection ? m_reflection->lobe.gamma() : ReflectionLobe().gamma(),
                       m.fresnelIor,
                       float(m.fresnel),
                       m.metalness,
                       m.metalness > 0.0f ? m.diffuse.x : 0.0f,
                       m.metalness > 0.0f ? m.diffuse.y : 0.0f,
                       m.metalness > 0.0f ? m.diffuse.z : 0.0f};
  constexpr int kKey = int(sizeof key / sizeof key[0]), kEntries = 4;
  struct Entry {
    float key[kKey];
    PtVec3 average;
    bool used = false;
  };
  thread_local Entry cache[kEntries];
  thread_local int next = 0;
  for (const Entry& e : cache)
    if (e.used && std::memcmp(e.key, key, sizeof key) == 0) return e.average;
  PtVec3 average;
  for (int k = 0; k < 16; ++k) {
    const float x = kGaussX[k];
    average += above(x * x) * (4.0f * x * x * x * kGaussW[k]);
  }
  Entry& e = cache[next];
  next = (next + 1) % kEntries;
  std::memcpy(e.key, key, sizeof key);
  e.average = average;
  e.used = true;
  return average;
}

PtVec3 PathBsdf::reflectionAlbedo(float mu) const {
  return m_hasReflection ? reflectionAlbedo(mu, m_reflection->table.at(mu)) : PtVec3{};
}

PtVec3 PathBsdf::reflectionAlbedo(float mu, GGXAlbedo e) const {
  const ShadingMaterial& m = m_m;
  const float keep = 1.0f - m.metalness;
  PtVec3 single = (m.diffuse * (e.e1 - e.e0) + m.reflectionColor * e.e0) * m.metalness;
  single += m.reflectionColor * ((m.fresnel ? m_reflection->fresnel.at(mu) : e.e1) * keep);
  const PtVec3 multiple = m_multipleScale > 0.0f ? m_multiple * (1.0f - e.e1) : PtVec3{};
  return single + multiple;
}

PtVec3 PathBsdf::above(float mu) const {
  PtVec3 t{1.0f};
  if (m_hasCoat) t = oneMinus(m_coatWeight * m_coatTable->at(mu));
  if (m_hasReflection) t *= oneMinus(reflectionAlbedo(mu));
  return t;
}

PtVec3 PathBsdf::specularFresnel(float oh) const {
  const ShadingMaterial& m = m_m;
  const float x = 1.0f - std::clamp(oh, 0.0f, 1.0f), x2 = x * x, s = x2 * x2 * x;
  PtVec3 f = (m.diffuse + (m.reflectionColor - m.diffuse) * s) * m.metalness;
  const float dielectric =
      m.fresnel ? dielectricFresnel(m.fresnelIor < 1.0f ? 1.0f / m.fresnelIor : m.fresnelIor, oh) : 1.0f;
  return f + m.reflectionColor * (dielectric * (1.0f - m.metalness));
}

PathBsdf::DielectricValue PathBsdf::dielectric(PtVec3 wi) const {
  DielectricValue v;
  const float a2 = m_dielectricAlpha * m_dielectricAlpha;
  const float eta = m_thin ? (m_eta < 1.0f ? 1.0f / m_eta : m_eta) : m_eta;
  if (wi.z > 0.0f) {
    if (m_transmissionOnly) return v;
    const PtVec3 h = normalize(m_wo + wi);
    const float oh = dot(m_wo, h);
    if (oh <= 0.0f) return v;
    const float f = dielectricFresnel(eta, oh), d = ggxD(h, a2);
    v.f = f * d * smithG1(m_wo.z, a2) * smithG1(wi.z, a2) / (4.0f * m_wo.z * wi.z) * m_refractionScale;
    // A thin sheet picks its reflection with probability E(o).
    const float pickReflection = m_thin ? std::max(m_thinTable->at(m_wo.z), 1e-4f) : f;
    v.pdf = pickReflection * d * h.z / (4.0f * oh);
    return v;
  }
  if (m_thin || wi.z >= 0.0f) return v;
  PtVec3 h = normalize(m_wo + wi * eta);
  if (h.z < 0.0f) h = -h;
  const float oh = dot(m_wo, h), ih = dot(wi, h);
  if (oh <= 0.0f || ih >= 0.0f) return v;
  const float f = dielectricFresnel(eta, oh), d = ggxD(h, a2);
  const float denom = oh + eta * ih;
  if (!(std::fabs(denom) > 1e-9f)) return v;
  const float jacobian = eta * eta * std::fabs(ih) / (denom * denom);
  v.f = (1.0f - f) * d * smithG1(m_wo.z, a2) * smithG1(wi.z, a2) * oh * jacobian /
        (m_wo.z * std::fabs(wi.z)) * m_refractionScale;
  v.pdf = (m_transmissionOnly ? 1.0f : 1.0f - f) * d * h.z * jacobian;
  return v;
}

PathBsdf::Value PathBsdf::evaluate(PtVec3 wi) const {
  Value v;
  if (m_wo.z <= 0.0f || wi.z == 0.0f) return v;
  if (m_diffuseOnly) {
    // Most vertices: no layer above the diffuse lobe, nothing below it. The
    // sums below come to this lobe alone, bit for bit.
    if (wi.z < 0.0f || isBlack(m_diffuseScale)) return v;
    // The sums start at +0, which a -0 does not keep.
    v.diffuseF = m_diffuseScale * m_aboveO;
    v.f = PtVec3{} + v.diffuseF;
    if (m_pick[kDiffuse] > 0.0f) {
      v.continuingF = v.f;
      v.continuingDiffuseF = v.diffuseF;
      v.pdf = m_pick[kDiffuse] * (wi.z * kInvPi);
    }
    return v;
  }
  PtVec3 lobe[kLobes];
  float pdf[kLobes] = {};
  // What the layers above let through towards wi, each table read once.
  const float mu = std::min(std::fabs(wi.z), 1.0f);
  const PtVec3 coatI = m_hasCoat ? oneMinus(m_coatWeight * m_coatTable->at(mu)) : PtVec3{1.0f};
  PtVec3 aboveI = coatI;
  GGXAlbedo ei;
  if (m_hasReflection) {
    ei = m_reflection->table.at(mu);
    aboveI *= oneMinus(reflectionAlbedo(mu, ei));
  }
  if (wi.z > 0.0f) {
    // The half vector only for the glossy lobes: a diffuse surface skips its square root.
    const PtVec3 h = m_hasCoat || m_hasReflection ? normalize(m_wo + wi) : PtVec3{};
    const float oh = std::max(dot(m_wo, h), 0.0f);
    if (m_hasCoat) {
      const float a2 = m_coatAlpha * m_coatAlpha, d = ggxD(h, a2);
      const float g = smithG1(m_wo.z, a2) * smithG1(wi.z, a2);
      lobe[kCoat] = m_coatWeight * (dielectricFresnel(m_coatEta, oh) * d * g / (4.0f * m_wo.z * wi.z));
      pdf[kCoat] = oh > 0.0f ? d * h.z / (4.0f * oh) : 0.0f;
    }
    if (m_hasReflection) {
      const PtVec3 coatPass = m_coatPassO * coatI;
      const ReflectionLobe::Value r = m_reflection->lobe.evaluate(m_wo, wi);
      lobe[kSpecular] = specularFresnel(oh) * r.value * coatPass;
      pdf[kSpecular] = r.pdf;
      if (m_multipleScale > 0.0f) {
        lobe[kMultiple] = m_multiple * ((1.0f - m_e1o) * (1.0f - ei.e1) * m_multipleScale) * coatPass;
        pdf[kMultiple] = wi.z * kInvPi;
      }
    }
    if (!isBlack(m_diffuseScale)) {
      lobe[kDiffuse] = m_diffuseScale * m_aboveO * aboveI;
      pdf[kDiffuse] = wi.z * kInvPi;
    }
  }
  if (m_hasDielectric) {
    const DielectricValue d = dielectric(wi);
    // Below a reflection layer of its own the transmission takes all that
    // the layers above leave of wo: the boundary passes it once, not twice.
    lobe[kDielectric] = m_dielectricWeight * m_aboveO * (m_transmissionOnly ? PtVec3{1.0f} : aboveI) * d.f;
    pdf[kDielectric] = d.pdf;
  }
  for (int k = 0; k < kLobes; ++k) {
    v.f += lobe[k];
    if (m_pick[k] > 0.0f) {
      v.continuingF += lobe[k];
      v.pdf += m_pick[k] * pdf[k];
    }
  }
  v.diffuseF = lobe[kDiffuse];
  if (m_pick[kDiffuse] > 0.0f) v.continuingDiffuseF = lobe[kDiffuse];
  return v;
}

bool PathBsdf::readsLobePick() const {
  int lobes = 0;
  for (const float p : m_pick) lobes += !(p <= 0.0f);  // as sample() counts them
  return lobes > 1 || !(m_pick[kDielectric] <= 0.0f);
}

PathBsdf::Sample PathBsdf::sample(float pick, float u1, float u2) const {
  Sample s;
  if (m_pickTotal <= 0.0f || m_wo.z <= 0.0f) return s;
  int lobe = kLobes - 1;
  float acc = 0.0f;
  for (int k = 0; k < kLobes; ++k) {
    if (m_pick[k] <= 0.0f) continue;
    lobe = k;
    acc += m_pick[k];
    if (pick < acc) break;
  }
  s.diffuse = lobe == kDiffuse;
  s.refraction = lobe == kDielectric;
  switch (lobe) {
    case kCoat: {
      const GGXDirection d = ggxSampleDirection(m_wo, m_coatAlpha, u1, u2);
      if (!(d.pdf > 0.0f)) return s;
      s.wi = d.wi;
      break;
    }
    case kSpecular:
      s.wi = m_reflection->lobe.sample(m_wo, u1, u2);
      if (!(s.wi.z > 0.0f)) return s;
      break;
    case kMultiple:
    case kDiffuse:
      s.wi = cosineHemisphere(u1, u2);
      break;
    case kDielectric: {
      if (m_thin && m_transmissionOnly) {
        // All that the reflection layer leaves passes straight through.
        s.wi = -m_wo;
        s.delta = s.transmitted = s.valid = true;
        s.weight = m_dielectricWeight * m_aboveO * (1.0f / m_pick[lobe]);
        return s;
      }
      const float a = m_dielectricAlpha;
      // A half vector of the GGX distribution (not only the visible ones).
      const float a2 = a * a, q = 1.0f + (a2 - 1.0f) * u1;
      const float cos2 = (1.0f - u1) / q, sin2 = a2 * u1 / q;
      const float phi = 2.0f * kPi * u2;
      const float sh = std::sqrt(std::max(0.0f, sin2));
      const PtVec3 h{sh * std::cos(phi), sh * std::sin(phi), std::sqrt(std::max(0.0f, cos2))};
      const float oh = dot(m_wo, h);
      if (oh <= 0.0f) return s;
      // The lobe's own number, for the choices within it.
      const float start = acc - m_pick[lobe];
      const float within =
          m_pick[lobe] > 0.0f ? std::clamp((pick - start) / m_pick[lobe], 0.0f, 0.99999994f) : 0.0f;
      if (m_thin) {
        const float reflect = std::max(m_thinTable->at(m_wo.z), 1e-4f);
        if (within >= reflect) {
          // The straight pass of a thin sheet (or of an IOR of 1): what the
          // reflection leaves, with nothing to aim at.
          s.wi = -m_wo;
          s.delta = s.transmitted = s.valid = true;
          const float keep = std::max(1.0f - m_thinTable->at(m_wo.z), 0.0f);
          s.weight =
              m_dielectricWeight * m_aboveO * above(m_wo.z) * (keep / (m_pick[lobe] * (1.0f - reflect)));
          return s;
        }
        s.wi = h * (2.0f * oh) - m_wo;
        break;
      }
      const float f = m_transmissionOnly ? 0.0f : dielectricFresnel(m_eta, oh);
      if (within < f) {
        s.wi = h * (2.0f * oh) - m_wo;
      } else {
        bool ok = false;
        s.wi = refractDirection(m_wo, h, m_eta, ok);
        if (!ok) return s;
        s.transmitted = true;
      }
      break;
    }
    default:
      return s;
  }
  if (s.wi.z == 0.0f || (!s.transmitted && s.wi.z < 0.0f) || (s.transmitted && s.wi.z > 0.0f)) return s;
  const Value v = evaluate(s.wi);
  if (!(v.pdf > 0.0f)) return s;
  s.pdf = v.pdf;
  s.weight = v.continuingF * (std::fabs(s.wi.z) / v.pdf);
  s.valid = isFinite(s.weight);
  s.diffuseShare = lobeShareOf(v.continuingDiffuseF, v.continuingF);
  return s;
}

}  // namespace zvdx::kernels
