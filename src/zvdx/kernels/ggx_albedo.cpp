#include "zvdx/kernels/ggx_albedo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "zvdx/kernels/gauss_legendre.h"

namespace zvdx::kernels {
namespace {

constexpr int kMu = kGGXAlbedoCosines, kRough = kGGXAlbedoRoughnesses;
// Below this roughness GGX alpha is clamped (ggxAlpha), so E no longer changes.
const double kMinRoughness = std::sqrt(1e-3);
// The quadrature's grid: the cosine of the half vector in kPanels panels of
// kNodes Gauss-Legendre nodes, its azimuth in kNodes nodes.
constexpr int kPanels = 16, kNodes = GaussLegendre::kNodes;

double smithG1(double c, double a2) { return 2.0 * c / (c + std::sqrt(a2 + (1.0 - a2) * c * c)); }

// E for f0 = 0 and f0 = 1 at cos theta mu and GGX alpha, integrated over the
// half vector h: with u the GGX sampling variable of cos theta_h,
// E = 1/pi * int du int dphi F G (wo.h) / (mu cos theta_h) over the azimuths
// that keep wi above the surface. u = 1 - t^2 takes out the 1/sqrt
// singularity at grazing half vectors.
template <class Fresnel>
void integrate(double mu, double alpha, Fresnel&& add);

GGXAlbedo quadrature(double mu, double alpha) {
  double e0 = 0.0, e1 = 0.0;
  integrate(mu, alpha, [&](double w, double oh) {
    const double m = 1.0 - oh, s = m * m * m * m * m;
    e1 += w;
    e0 += w * s;
  });
  return {float(e0), float(e1)};
}

double exactFresnel(double c, double eta) {
  const double s2 = (1.0 - c * c) / (eta * eta);
  if (s2 >= 1.0) return 1.0;
  const double ct = std::sqrt(1.0 - s2);
  const double rs = (c - eta * ct) / (c + eta * ct), rp = (eta * c - ct) / (eta * c + ct);
  return 0.5 * (rs * rs + rp * rp);
}

double dielectricQuadrature(double mu, double alpha, double eta) {
  double e = 0.0;
  integrate(mu, alpha, [&](double w, double oh) { e += w * exactFresnel(oh, eta); });
  return e;
}

// Reflection and transmission of the boundary together (or the transmission
// alone): with h from the GGX distribution (u, phi uniform), the sample
// weights G1(o) G1(i) (o.h) / (mu cos theta_h) of the reflected and refracted
// directions, by F and 1 - F.
double refractionQuadrature(double mu, double alpha, double eta, bool transmissionOnly = false) {
  static const GaussLegendre gl;
  const double pi = 3.14159265358979323846;
  const double a2 = alpha * alpha, so = std::sqrt(std::max(0.0, 1.0 - mu * mu));
  const double g1o = smithG1(mu, a2);
  double e = 0.0;
  constexpr int kPhiPanels = 4;
  for (int p = 0; p < kPanels; ++p) {
    for (int i = 0; i < kNodes; ++i) {
      const double t = (p + gl.x[size_t(i)]) / kPanels, u = 1.0 - t * t;
      const double wu = 2.0 * t * gl.w[size_t(i)] / kPanels;
      const double c2 = (1.0 - u) / (1.0 + (a2 - 1.0) * u);
      const double ch = std::sqrt(std::max(0.0, c2)), sh = std::sqrt(std::max(0.0, 1.0 - c2));
      if (ch <= 0.0) continue;
      for (int q = 0; q < kPhiPanels; ++q) {
        for (int j = 0; j < kNodes; ++j) {
          const double phi = pi * (q + gl.x[size_t(j)]) / kPhiPanels, w = wu * gl.w[size_t(j)] / kPhiPanels;
          const double oh = so * sh * std::cos(phi) + mu * ch;
          if (oh <= 0.0) continue;
          const double f = exactFresnel(oh, eta);
          const double base = g1o * oh / (mu * ch);
          // Reflected: its z is 2 (o.h) cos theta_h - mu.
          const double rz = 2.0 * oh * ch - mu;
          if (rz > 0.0 && !transmissionOnly) e += w * f * base * smithG1(rz, a2);
          const double s2 = (1.0 - oh * oh) / (eta * eta);
          if (s2 < 1.0) {
            const double ct = std::sqrt(1.0 - s2);
            const double tz = -mu / eta + (oh / eta - ct) * ch;
            if (tz < 0.0) e += w * (1.0 - f) * base * smithG1(-tz, a2);
          }
        }
      }
    }
  }
  return e;
}

// Calls add(weight x G (wo.h) / (mu cos theta_h) / pi, wo.h) per node.
template <class Fresnel>
void integrate(double mu, double alpha, Fresnel&& add) {
  static const GaussLegendre gl;
  const double pi = 3.14159265358979323846;
  const double a2 = alpha * alpha, so = std::sqrt(std::max(0.0, 1.0 - mu * mu));
  const double g1o = smithG1(mu, a2);
  for (int p = 0; p < kPanels; ++p) {
    for (int i = 0; i < kNodes; ++i) {
      const double t = (p + gl.x[size_t(i)]) / kPanels, u = 1.0 - t * t;
      const double wu = 2.0 * t * gl.w[size_t(i)] / kPanels;
      const double c2 = (1.0 - u) / (1.0 + (a2 - 1.0) * u);
      const double ch = std::sqrt(std::max(0.0, c2)), sh = std::sqrt(std::max(0.0, 1.0 - c2));
      if (ch <= 0.0) continue;
      // wi.z = 2 (wo.h) cos theta_h - mu >= 0 and wo.h > 0 bound cos phi from below.
      double lo = -1.0;
      if (so * sh > 1e-12)
        lo = std::max((mu - 2.0 * mu * ch * ch) / (2.0 * so * sh * ch), -mu * ch / (so * sh));
      else if (2.0 * mu * ch * ch - mu <= 0.0)
        continue;
      if (lo >= 1.0) continue;
      const double phiMax = std::acos(std::max(lo, -1.0));
      for (int j = 0; j < kNodes; ++j) {
        const double phi = gl.x[size_t(j)] * phiMax, w = wu * gl.w[size_t(j)] * phiMax / pi;
        const double oh = so * sh * std::cos(phi) + mu * ch;
        const double iz = 2.0 * oh * ch - mu;
        if (oh <= 0.0 || iz <= 0.0) continue;
        add(w * g1o * smithG1(iz, a2) * oh / (mu * ch), oh);
      }
    }
  }
}

double muAt(int i) {
  const double x = double(i) / (kMu - 1);
  return std::max(x * x, 1e-4);  // E has a limit at grazing; the quadrature needs mu > 0
}
double roughnessAt(int j) {
  const double y = double(j) / (kRough - 1);
  return kMinRoughness + (1.0 - kMinRoughness) * y * y;
}

// One roughness column: E at every cos theta node, and its average.
struct Column {
  GGXAlbedo e[kMu];
  GGXAlbedo average;

  void build(int j) {
    const double r = roughnessAt(j);
    for (int i = 0; i < kMu; ++i) e[i] = quadrature(muAt(i), r * r);
    // 2 int E mu dmu with E linear in x = sqrt(mu) between nodes: 4 int E x^3 dx.
    double s0 = 0.0, s1 = 0.0;
    const double h = 1.0 / (kMu - 1);
    for (int i = 0; i + 1 < kMu; ++i) {
      const double a = i * h, b = (i + 1) * h;
      const double a4 = a * a * a * a, b4 = b * b * b * b, d5 = (b4 * b - a4 * a) / 5.0;
      const double wa = (b * (b4 - a4) / 4.0 - d5) / h, wb = (d5 - a * (b4 - a4) / 4.0) / h;
      s0 += wa * e[i].e0 + wb * e[i + 1].e0;
      s1 += wa * e[i].e1 + wb * e[i + 1].e1;
    }
    average = {float(4.0 * s0), float(4.0 * s1)};
  }
};

// Materials use few roughnesses: a column costs about a millisecond, the
// whole table some 70.
const Column& column(int j) {
  static struct {
    std::once_flag once[kRough];
    Column columns[kRough];
  } table;
  std::call_once(table.once[j], [j] { table.columns[j].build(j); });
  return table.columns[j];
}

// The dielectric table: s = (eta - 1) / (eta + 1) at k / (kS - 1), s = 1 being
// a perfect reflector.
constexpr int kS = 32;

struct DielectricColumn {
  float e[kMu];
  float average;

  void build(int j, int k) {
    const double r = roughnessAt(j), s = std::min(double(k) / (kS - 1), 0.999);
    const double eta = (1.0 + s) / (1.0 - s);
    for (int i = 0; i < kMu; ++i) e[i] = k == 0 ? 0.0f : float(dielectricQuadrature(muAt(i), r * r, eta));
    double sum = 0.0;
    const double h = 1.0 / (kMu - 1);
    for (int i = 0; i + 1 < kMu; ++i) {
      const double a = i * h, b = (i + 1) * h;
      const double a4 = a * a * a * a, b4 = b * b * b * b, d5 = (b4 * b - a4 * a) / 5.0;
      sum += (b * (b4 - a4) / 4.0 - d5) / h * e[i] + (d5 - a * (b4 - a4) / 4.0) / h * e[i + 1];
    }
    average = float(4.0 * sum);
  }
};

// Refraction columns: k < kS enter (eta = (1 + s) / (1 - s)), k >= kS leave
// (its inverse), s = (k mod kS) / (kS - 1); the reflection and transmission
// together, or the transmission alone.
struct RefractionColumn {
  float e[kMu];
  void build(int j, int k, bool transmissionOnly) {
    const double r = roughnessAt(j), s = std::min(double(k % kS) / (kS - 1), 0.999);
    double eta = (1.0 + s) / (1.0 - s);
    if (k >= kS) eta = 1.0 / eta;
    for (int i = 0; i < kMu; ++i)
      e[i] = float(std::clamp(refractionQuadrature(muAt(i), r * r, eta, transmissionOnly), 1e-3, 1.0));
  }
};

const RefractionColumn& refractionColumn(int j, int k, bool transmissionOnly) {
  static struct {
    std::once_flag once[2][kRough][2 * kS];
    RefractionColumn columns[2][kRough][2 * kS];
  } table;
  const int t = transmissionOnly ? 1 : 0;
  std::call_once(table.once[t][j][k], [j, k, t] { table.columns[t][j][k].build(j, k, t != 0); });
  return table.columns[t][j][k];
}

const DielectricColumn& dielectricColumn(int j, int k) {
  static struct {
    std::once_flag once[kRough][kS];
    DielectricColumn columns[kRough][kS];
  } table;
  std::call_once(table.once[j][k], [j, k] { table.columns[j][k].build(j, k); });
  return table.columns[j][k];
}

GGXAlbedo lerp(GGXAlbedo a, GGXAlbedo b, float t) {
  return {a.e0 + (b.e0 - a.e0) * t, a.e1 + (b.e1 - a.e1) * t};
}

}  // namespace

GGXAlbedoLookup::GGXAlbedoLookup(float roughness) {
  const float r0 = float(kMinRoughness);
  const float r = std::clamp(roughness, r0, 1.0f);
  const float fj = std::sqrt((r - r0) / (1.0f - r0)) * float(kRough - 1);
  const int j = std::min(int(fj), kRough - 2);
  const Column &low = column(j), &high = column(j + 1);
  m_low = low.e;
  m_high = high.e;
  m_t = fj - float(j);
  m_average = lerp(low.average, high.average, m_t);
}

GGXAlbedo GGXAlbedoLookup::at(float mu) const {
  const float fi = std::sqrt(std::clamp(mu, 0.0f, 1.0f)) * float(kMu - 1);
  const int i = std::min(int(fi), kMu - 2);
  const float ti = fi - float(i);
  return lerp(lerp(m_low[i], m_high[i], m_t), lerp(m_low[i + 1], m_high[i + 1], m_t), ti);
}

GGXDielectricAlbedoLookup::GGXDielectricAlbedoLookup(float roughness, float ior) {
  if (!(ior > 0.0f) || !std::isfinite(ior)) return;
  const float eta = ior < 1.0f ? 1.0f / ior : ior;
  const float r0 = float(kMinRoughness);
  const float r = std::clamp(roughness, r0, 1.0f);
  const float fj = std::sqrt((r - r0) / (1.0f - r0)) * float(kRough - 1);
  const int j = std::min(int(fj), kRough - 2);
  const float fk = std::clamp((eta - 1.0f) / (eta + 1.0f), 0.0f, 1.0f) * float(kS - 1);
  const int k = std::min(int(fk), kS - 2);
  m_tr = fj - float(j);
  m_ts = fk - float(k);
  const DielectricColumn* c[4] = {&dielectricColumn(j, k), &dielectricColumn(j + 1, k),
                                  &dielectricColumn(j, k + 1), &dielectricColumn(j + 1, k + 1)};
  for (int q = 0; q < 4; ++q) m_columns[q] = c[q]->e;
  const auto mix = [&](float a, float b, float cc, float d) {
    return (a + (b - a) * m_tr) * (1.0f - m_ts) + (cc + (d - cc) * m_tr) * m_ts;
  };
  m_average = mix(c[0]->average, c[1]->average, c[2]->average, c[3]->average);
}

float GGXDielectricAlbedoLookup::at(float mu) const {
  if (!m_columns[0]) return 0.0f;
  const float fi = std::sqrt(std::clamp(mu, 0.0f, 1.0f)) * float(kMu - 1);
  const int i = std::min(int(fi), kMu - 2);
  const float ti = fi - float(i);
  float v[4];
  for (int q = 0; q < 4; ++q) v[q] = m_columns[q][i] + (m_columns[q][i + 1] - m_columns[q][i]) * ti;
  return (v[0] + (v[1] - v[0]) * m_tr) * (1.0f - m_ts) + (v[2] + (v[3] - v[2]) * m_tr) * m_ts;
}

GGXRefractionAlbedoLookup::GGXRefractionAlbedoLookup(float roughness, float eta, bool transmissionOnly) {
  if (!(eta > 0.0f) || !std::isfinite(eta)) return;
  const bool leave = eta < 1.0f;
  const float e = leave ? 1.0f / eta : eta;
  const float r0 = float(kMinRoughness);
  const float r = std::clamp(roughness, r0, 1.0f);
  const float fj = std::sqrt((r - r0) / (1.0f - r0)) * float(kRough - 1);
  const int j = std::min(int(fj), kRough - 2);
  const float fk = std::clamp((e - 1.0f) / (e + 1.0f), 0.0f, 1.0f) * float(kS - 1);
  const int k = std::min(int(fk), kS - 2) + (leave ? kS : 0);
  m_tr = fj - float(j);
  m_ts = fk - float(k % kS);
  m_columns[0] = refractionColumn(j, k, transmissionOnly).e;
  m_columns[1] = refractionColumn(j + 1, k, transmissionOnly).e;
  m_columns[2] = refractionColumn(j, k + 1, transmissionOnly).e;
  m_columns[3] = refractionColumn(j + 1, k + 1, transmissionOnly).e;
}

float GGXRefractionAlbedoLookup::at(float mu) const {
  if (!m_columns[0]) return 1.0f;
  const float fi = std::sqrt(std::clamp(mu, 0.0f, 1.0f)) * float(kMu - 1);
  const int i = std::min(int(fi), kMu - 2);
  const float ti = fi - float(i);
  float v[4];
  for (int q = 0; q < 4; ++q) v[q] = m_columns[q][i] + (m_columns[q][i + 1] - m_columns[q][i]) * ti;
  return (v[0] + (v[1] - v[0]) * m_tr) * (1.0f - m_ts) + (v[2] + (v[3] - v[2]) * m_tr) * m_ts;
}

float ggxRefractionAlbedoQuadrature(float mu, float roughness, float eta, bool transmissionOnly) {
  const double r = std::clamp(double(roughness), kMinRoughness, 1.0);
  return float(refractionQuadrature(std::clamp(double(mu), 1e-4, 1.0), r * r, eta, transmissionOnly));
}

float ggxDielectricAlbedoQuadrature(float mu, float roughness, float ior) {
  const double r = std::clamp(double(roughness), kMinRoughness, 1.0);
  const double eta = ior < 1.0f ? 1.0 / ior : ior;
  return float(dielectricQuadrature(std::clamp(double(mu), 1e-4, 1.0), r * r, eta));
}

GGXAlbedo ggxAlbedoQuadrature(float mu, float roughness) {
  const double r = std::clamp(double(roughness), kMinRoughness, 1.0);
  return quadrature(std::clamp(double(mu), 1e-4, 1.0), r * r);
}

}  // namespace zvdx::kernels
