#include "zvdx/kernels/path_bsdf.h"

#include <algorithm>

#include "zvdx/kernels/path_integrator.h"

namespace zvdx::kernels {
namespace {

PtVec3 clamp01(PtVec3 v) {
  return {std::clamp(v.x, 0.0f, 1.0f), std::clamp(v.y, 0.0f, 1.0f), std::clamp(v.z, 0.0f, 1.0f)};
}

// What the GGX lobe leaves of light arriving with albedo E; the table may
// stray a little above 1 next to a mirror.
PtVec3 leftOver(PtVec3 e) { return PtVec3{1.0f} - clamp01(e); }

}  // namespace

PathBsdf::PathBsdf(const PathMaterial& m, PtVec3 wo, bool diffuseContinues, bool glossyContinues)
    : m_wo(wo), m_f0(clamp01(m.reflection)) {
  const float roughness = std::clamp(m.roughness, 0.0f, 1.0f);
  m_alpha = ggxAlpha(roughness);
  m_hasGlossy = !isBlack(m_f0);
  PtVec3 eo;  // what the GGX lobe reflects of light arriving from wo
  m_diffuseScale = m.diffuse * kInvPi;
  if (m_hasGlossy) {
    m_table = GGXAlbedoLookup(roughness);
    eo = clamp01(m_table.at(wo.z).at(m_f0));
    const PtVec3 average = m_table.average().at(m_f0);
    // 1 - E(wi), integrated against the cosine, is 1 - E_avg: dividing by it
    // makes the diffuse lobe reflect diffuse x (1 - E(wo)) in all. A lobe
    // that reflects (nearly) everything leaves the diffuse lobe nothing.
    auto share = [](float e, float avg) { return 1.0f - avg > 1e-4f ? (1.0f - e) / (1.0f - avg) : 0.0f; };
    m_diffuseScale *= PtVec3{share(eo.x, average.x), share(eo.y, average.y), share(eo.z, average.z)};
  }
  const PtVec3 diffuseShare = m.diffuse * (PtVec3{1.0f} - eo);
  m_albedo = eo + diffuseShare;
  const float wd =
      diffuseContinues && !isBlack(diffuseShare) ? std::max(luminance(diffuseShare), 1e-4f) : 0.0f;
  const float wg = glossyContinues && m_hasGlossy ? std::max(luminance(eo), 1e-4f) : 0.0f;
  if (wd + wg > 0.0f) {
    m_pickDiffuse = wd / (wd + wg);
    m_pickGlossy = wg / (wd + wg);
  }
}

PathBsdf::Value PathBsdf::evaluate(PtVec3 wi) const {
  Value v;
  if (wi.z <= 0.0f || m_wo.z <= 0.0f) return v;
  PtVec3 fd = m_diffuseScale;
  PtVec3 fg;
  if (m_hasGlossy) {
    fd *= leftOver(m_table.at(wi.z).at(m_f0));
    const GGXValue g = ggxEvaluate(m_wo, wi, m_alpha, m_f0);
    fg = g.f;
    v.pdf = m_pickGlossy * g.pdf;
  }
  v.f = fd + fg;
  v.pdf += m_pickDiffuse * wi.z * kInvPi;
  v.continuingF = (m_pickDiffuse > 0.0f ? fd : PtVec3{}) + (m_pickGlossy > 0.0f ? fg : PtVec3{});
  return v;
}

PtVec3 PathBsdf::sample(float pick, float u1, float u2, bool& diffuse) const {
  diffuse = pick < m_pickDiffuse;
  if (diffuse) return cosineHemisphere(u1, u2);
  if (m_pickGlossy <= 0.0f) return {};
  const GGXDirection d = ggxSampleDirection(m_wo, m_alpha, u1, u2);
  return d.pdf > 0.0f ? d.wi : PtVec3{};  // a half vector facing away from wo reflects nothing
}

}  // namespace zvdx::kernels
