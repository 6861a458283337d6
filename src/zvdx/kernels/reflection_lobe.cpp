/*
 * Evaluates and samples glossy reflection lobes of several types and finds how much light each
 * reflects towards a given cosine. A lobe's constructor settles its parameters and, where
 * shadowing has no closed form, points it at shared projected-area columns. The albedo lookups
 * blend columns of precomputed integrals, taking the corners around the lobe in model, roughness
 * and, for dielectrics, refraction. Both kinds of column are integrated on first use, once per
 * process, and kept, so the lookups and lobes can hold bare pointers. Lobes that report isGGX go
 * to separate GGX tables instead, and the quadrature functions at the end integrate a lobe
 * directly without the albedo tables.
 */
#include "zvdx/kernels/reflection_lobe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>

#include "zvdx/kernels/gauss_legendre.h"
#include "zvdx/kernels/path_integrator.h"

namespace zvdx::kernels {
namespace {

constexpr double kPiD = 3.14159265358979323846;
constexpr int kMu = kGGXAlbedoCosines, kRough = kGGXAlbedoRoughnesses;
constexpr int kGammas = 16;  // GTR exponents 1 + 0.2 g
constexpr float kGammaMin = 1.0f, kGammaStep = 0.2f;
// Refraction nodes, uniform in s = (eta - 1) / (eta + 1), the square root of the reflectance at
// normal incidence.
constexpr int kS = 32;
// Its square is 1e-3, the lowest alpha that bareNodeLobe and exactLobe accept.
const double kMinRoughness = std::sqrt(1e-3);

// The width of every type and the exponent of the cosine lobes: n = 2 / a^2 - 2
// matches the Beckmann distribution of width a near the peak.
double exponentOf(double alpha) { return std::max(2.0 / (alpha * alpha) - 2.0, 0.0); }

// The normalisation of GTR: int D cos theta_h = 1.
double gtrNorm(double alpha, double gamma) {
  // The cap keeps a2 below 1, where both the logarithmic and the power form become 0 / 0.
  const double a2 = std::min(alpha * alpha, 1.0 - 1e-6);
  if (std::fabs(gamma - 2.0) < 1e-9) return a2 / kPiD;
  // The limit of the general form as gamma goes to 1, where the form below would divide zero by
  // zero.
  if (std::fabs(gamma - 1.0) < 1e-6) return (a2 - 1.0) / (kPiD * std::log(a2));
  return (gamma - 1.0) * (a2 - 1.0) / (kPiD * (1.0 - std::pow(a2, 1.0 - gamma)));
}

// Smith shadowing 1 / (1 + Lambda), with a = cot theta / alpha. At mu = 0 the exponential term
// divides by zero, Lambda is infinite and the result is 0; mu = 1 returns early because the
// cotangent diverges.
double beckmannG1(double mu, double alpha) {
  if (mu >= 1.0) return 1.0;
  const double a = mu / (alpha * std::sqrt(std::max(1.0 - mu * mu, 1e-30)));
  const double lambda = 0.5 * (std::erf(a) - 1.0) + std::exp(-a * a) / (2.0 * a * std::sqrt(kPiD));
  return 1.0 / (1.0 + std::max(lambda, 0.0));
}

double ggxG1(double mu, double a2) { return 2.0 * mu / (mu + std::sqrt(a2 + (1.0 - a2) * mu * mu)); }

// The lobe at one table node, in double precision, sampled through its own
// variable u (the cdf of the polar angle about its axis).
constexpr int kP = 64;  // projected-area nodes, uniform in mu

double interpolateProjected(const float* p, double mu) {
  const double f = std::clamp(mu, 0.0, 1.0) * (kP - 1);
  // The cap keeps p[i + 1] inside the table: mu = 1 gives f = 63, i = 62 and a step of 1, which is
  // p[63].
  const int i = std::min(int(f), kP - 2);
  return p[i] + (p[i + 1] - p[i]) * (f - i);
}

// Types 0 and 1 are cosine lobes, about the mirror direction and about the normal in half-vector
// space; 2 and 3 share the Beckmann distribution but differ in shadowing; 4 is GTR with exponent
// gamma.
struct NodeLobe {
  int type;
  double alpha, gamma, n;
  // The projected area of the microsurface towards cos theta mu, int <w.h> D,
  // tabulated for the lobes without a closed-form Smith shadowing.
  const float* projected = nullptr;
  // Takes precedence over the table and the closed forms in g1. It is borrowed, so the lobe must
  // outlive this object.
  const ReflectionLobe* runtime = nullptr;  // shadowing of the lobe itself (checks)

  // cos^2 of the polar angle at cdf value u = 1 - t^2, and its sine^2.
  void polar(double t, double& c2, double& s2) const {
    const double u = 1.0 - t * t, a2 = alpha * alpha;
    // ln(1 - u), taken from t so that it does not lose digits when u is near 1; the floor avoids
    // the logarithm of zero.
    const double logT2 = 2.0 * std::log(std::max(t, 1e-300));
    // The direction of u differs by type. For 0 and 1, t = 0 is the axis and t = 1 the horizon;
    // for the others t = 1 is the axis and t = 0 the horizon. projectedArea relies on this when it
    // remaps t.
    switch (type) {
      case 0: {  // cos = u^(1/(n+1))
        c2 = std::exp(2.0 * std::log(std::max(u, 1e-300)) / (n + 1.0));
        // 1 - cos^2 by direct subtraction would lose its digits for narrow lobes, where n reaches
        // about 2e6; expm1 and log1p keep small sines accurate.
        s2 = -std::expm1(2.0 * std::log1p(-t * t) / (n + 1.0));
        return;
      }
      case 1: {  // cos = u^(1/(n+2))
        c2 = std::exp(2.0 * std::log(std::max(u, 1e-300)) / (n + 2.0));
        s2 = -std::expm1(2.0 * std::log1p(-t * t) / (n + 2.0));
        return;
      }
      case 2:
      case 3: {  // tan^2 = -a^2 ln(1 - u)
        const double tan2 = -a2 * logT2;
        c2 = 1.0 / (1.0 + tan2);
        s2 = tan2 / (1.0 + tan2);
        return;
      }
      default: {
        const double g = gamma, aa = std::min(a2, 1.0 - 1e-6);
        double x;  // alpha^2 cos^2 + sin^2 = 1 - (1 - a^2) cos^2
        // At gamma = 1 the exponent 1 / (1 - g) is infinite, so the limit is used. Both forms run
        // from x = a^2 on the axis (u = 0) to x = 1 at the horizon (u = 1).
        if (std::fabs(g - 1.0) < 1e-6)
          x = std::pow(aa, 1.0 - u);
        else
          x = std::pow(std::pow(aa, 1.0 - g) * (1.0 - u) + u, 1.0 / (1.0 - g));
        c2 = std::clamp((1.0 - x) / (1.0 - aa), 0.0, 1.0);
        s2 = 1.0 - c2;
      }
    }
  }

  // Smith shadowing as mu over projected area, when a table is set. The GGX closed form holds for
  // gamma = 2 only, so other exponents need projected or runtime set.
  double g1(double mu) const {
    if (runtime) return runtime->shadowing(float(mu));
    if (projected) return std::min(mu / interpolateProjected(projected, mu), 1.0);
    return type == 4 ? ggxG1(mu, alpha * alpha) : beckmannG1(mu, alpha);
  }
};

// Calls add(weight, o.h) over the sampling variables of the lobe, the weight
// being f / F cos / pdf times the node's weight, so that E = sum weight x F.
// The azimuth runs over the range that keeps wi above the surface.
template <class Add>
void integrate(const NodeLobe& lobe, double mu, Add&& add) {
  static const GaussLegendre gl;
  constexpr int kPanels = 16, kPhiPanels = 2, kNodes = GaussLegendre::kNodes;
  const double so = std::sqrt(std::max(0.0, 1.0 - mu * mu));
  // Types 0 and 2 have no separable shadowing term, so their factor for the outgoing side is never
  // used.
  const double g1o = lobe.type == 2 || lobe.type == 0 ? 1.0 : lobe.g1(mu);
  for (int p = 0; p < kPanels; ++p) {
    for (int i = 0; i < kNodes; ++i) {
      const double t = (p + gl.x[size_t(i)]) / kPanels;
      // u = 1 - t^2 gives |du| = 2 t dt, hence the factor 2 t.
      const double wu = 2.0 * t * gl.w[size_t(i)] / kPanels;
      double c2, s2;
      lobe.polar(t, c2, s2);
      const double c = std::sqrt(c2), s = std::sqrt(s2);
      if (c <= 0.0) continue;
      double lo = -1.0;
      if (lobe.type == 0) {
        // About the mirror direction r = (-so, 0, mu): wi.z = c mu + s so cos phi.
        if (s * so > 1e-12) lo = -c * mu / (s * so);
      } else if (so * s > 1e-12) {
        // The first bound keeps wi.z = 2 (o.h) c - mu positive, the second keeps o.h positive, and
        // the stricter one wins. With c2 = 0.5 the first is 0 and the second negative, so phi
        // stops at 90 degrees.
        lo = std::max((mu - 2.0 * mu * c2) / (2.0 * so * s * c), -mu * c / (so * s));
      } else if (2.0 * mu * c2 - mu <= 0.0) {
        // With o or h on the normal, wi.z no longer depends on the azimuth, so the whole ring is
        // either kept or dropped.
        continue;
      }
      // No azimuth of this ring reflects above the surface.
      if (lo >= 1.0) continue;
      const double phiMax = std::acos(std::max(lo, -1.0));
      for (int q = 0; q < kPhiPanels; ++q) {
        for (int j = 0; j < kNodes; ++j) {
          const double phi = phiMax * (q + gl.x[size_t(j)]) / kPhiPanels;
          // The integrand is even in phi, so half the circle is enough. Dividing by pi makes this
          // an average over the circle, and a shortened range counts the cut part as zero.
          const double w = wu * gl.w[size_t(j)] * phiMax / (kPhiPanels * kPiD);
          const double cp = std::cos(phi);
          if (lobe.type == 0) {
            const double iz = c * mu + s * so * cp;
            if (iz <= 0.0) continue;
            // o = (so, 0, mu); wi = c r + s (cos phi (mu, 0, so) + sin phi (0, 1, 0)).
            const double ix = -c * so + s * cp * mu, iy = s * std::sin(phi);
            // The half vector serves only the Fresnel term here, since this lobe is sampled about
            // the mirror direction. Its length is tested because wi can oppose o.
            const double hx = so + ix, hy = iy, hz = mu + iz;
            const double len = std::sqrt(hx * hx + hy * hy + hz * hz);
            const double oh = len > 0.0 ? (so * hx + mu * hz) / len : 0.0;
            // Matches evaluate, where the value is the pdf over max(wo.z, wi.z): times wi.z and
            // divided by the pdf, only this ratio remains.
            add(w * iz / std::max(mu, iz), std::max(oh, 0.0));
            continue;
          }
          const double oh = so * s * cp + mu * c, iz = 2.0 * oh * c - mu;
          if (oh <= 0.0 || iz <= 0.0) continue;
          // For type 2, f = D / (4 (o.h)^2). Writing that as a shadowing of mu wi.z / (o.h)^2 lets
          // all the half-vector types share the weight below.
          const double g = lobe.type == 2 ? mu * iz / (oh * oh) : g1o * lobe.g1(iz);
          // f wi.z / pdf with pdf = D c / (4 o.h): D and the 4 cancel, leaving G o.h / (mu c).
          add(w * g * oh / (mu * c), oh);
        }
      }
    }
  }
}

// int <w.h> D(h) dh = mu (1 + Lambda(mu)), over the lobe's polar variable
// u: the mean of the azimuthal average of <w.h> over cos theta_h. u = v^2
// (Blinn) or 1 - v^2 takes out the singularity at grazing half vectors.
double projectedArea(const NodeLobe& lobe, double mu) {
  if (mu >= 1.0) return 1.0;
  static const GaussLegendre gl;
  constexpr int kPanels = 64, kNodes = GaussLegendre::kNodes;
  const double so = std::sqrt(std::max(0.0, 1.0 - mu * mu));
  double sum = 0.0;
  for (int p = 0; p < kPanels; ++p) {
    for (int i = 0; i < kNodes; ++i) {
      const double v = (p + gl.x[size_t(i)]) / kPanels, w = 2.0 * v * gl.w[size_t(i)] / kPanels;
      // Type 1 meets the horizon at u = 0 and the others at u = 1, so this puts v = 0 at the
      // horizon for every type, where the factor 2 v damps the division by c.
      const double t = lobe.type == 1 ? std::sqrt(std::max(0.0, 1.0 - v * v)) : v;
      double c2, s2;
      lobe.polar(t, c2, s2);
      const double c = std::sqrt(c2);
      if (c <= 0.0) continue;
      const double a = so * std::sqrt(s2), b = mu * c;
      // The mean over phi of max(b + a cos phi, 0). If a <= b it never goes negative and the mean
      // is b; with b = 0 and a = 1 it is 1 / pi.
      const double average = a <= b ? b : (b * std::acos(-b / a) + std::sqrt(a * a - b * b)) / kPiD;
      // Samples are distributed as D cos theta_h, so dividing by c leaves D alone.
      sum += w * average / c;
    }
  }
  // The visible microfacet area cannot be less than that of the flat surface; the floor absorbs
  // quadrature error and keeps mu / area at or below 1.
  return std::max(sum, mu);
}

// Unpolarised dielectric reflectance at cosine c, for relative index eta. For eta = 1.5 and c = 1,
// rs = -0.2 and rp = 0.2, which gives 0.04.
double exactFresnel(double c, double eta) {
  const double s2 = (1.0 - c * c) / (eta * eta);
  if (s2 >= 1.0) return 1.0;
  const double ct = std::sqrt(1.0 - s2);
  const double rs = (c - eta * ct) / (c + eta * ct), rp = (eta * c - ct) / (eta * c + ct);
  return 0.5 * (rs * rs + rp * rp);
}

double muAt(int i) {
  const double x = double(i) / (kMu - 1);
  // The square crowds nodes towards grazing angles. The floor is needed because integrate divides
  // by mu; muRow still treats row 0 as mu = 0.
  return std::max(x * x, 1e-4);
}
// Squared spacing puts more nodes at low roughness. cornersOf inverts this formula, so the two
// must change together.
double roughnessAt(int j) {
  const double y = double(j) / (kRough - 1);
  return kMinRoughness + (1.0 - kMinRoughness) * y * y;
}

// Models: types 0..3, then GTR at each exponent node.
constexpr int kModels = 4 + kGammas;

// Leaves projected null, because the projected-area columns are themselves built from this lobe;
// going through nodeLobe there would re-enter the same call_once.
NodeLobe bareNodeLobe(int model, int j) {
  const double r = roughnessAt(j), a = std::clamp(r * r, 1e-3, 1.0);
  NodeLobe l{model < 4 ? model : 4, a, 2.0, exponentOf(a)};
  if (model >= 4) l.gamma = kGammaMin + kGammaStep * (model - 4);
  return l;
}

// Model 4 + 5 has exponent 1 + 0.2 x 5 = 2, which is GGX and has a closed form. Types 0 and 2 use
// no Smith term and type 3 has the Beckmann formula.
bool needsProjected(int model) { return model == 1 || (model >= 4 && model != 4 + 5); }

struct ProjectedColumn {
  float p[kP];
  void build(int model, int j) {
    const NodeLobe lobe = bareNodeLobe(model, j);
    for (int i = 0; i < kP; ++i) p[i] = float(projectedArea(lobe, double(i) / (kP - 1)));
  }
};

// The returned column has static storage and is not changed once built, so callers may keep the
// pointer. Concurrent first callers wait for the one that builds it.
const float* projectedColumn(int model, int j) {
  static struct {
    std::once_flag once[kModels * kRough];
    ProjectedColumn columns[kModels * kRough];
  } table;
  const int index = model * kRough + j;
  std::call_once(table.once[index], [&] { table.columns[index].build(model, j); });
  return table.columns[index].p;
}

NodeLobe nodeLobe(int model, int j) {
  NodeLobe l = bareNodeLobe(model, j);
  if (needsProjected(model)) l.projected = projectedColumn(model, j);
  return l;
}

// 2 int E mu dmu with E linear in x = sqrt(mu) between nodes.
double averageOf(const float* e) {
  double sum = 0.0;
  const double h = 1.0 / (kMu - 1);
  for (int i = 0; i + 1 < kMu; ++i) {
    const double a = i * h, b = (i + 1) * h;
    // With mu = x^2 the integral becomes 4 int E x^3 dx. Each interval integrates x^3 times the
    // two linear hat functions exactly, so E = 1 everywhere averages to 1.
    const double a4 = a * a * a * a, b4 = b * b * b * b, d5 = (b4 * b - a4 * a) / 5.0;
    sum += (b * (b4 - a4) / 4.0 - d5) / h * e[i] + (d5 - a * (b4 - a4) / 4.0) / h * e[i + 1];
  }
  return 4.0 * sum;
}

// k = 0: Schlick (e0, e1); k = 1 + s node: the dielectric E in e1.
struct LobeColumn {
  // For k = 0, e0 is the albedo with F = (1 - o.h)^5 and e1 with F = 1, so Schlick reflectance F0
  // gives e0 + F0 (e1 - e0). With e0 = 0.1, e1 = 0.9 and F0 = 0.04 that is 0.132.
  float e0[kMu] = {}, e1[kMu] = {};
  float average0 = 0.0f, average1 = 0.0f;

  void build(int model, int j, int k) {
    const NodeLobe lobe = nodeLobe(model, j);
    // Inverts s = (eta - 1) / (eta + 1): k = 31 has s = 30/31 and eta = 61. The last node would be
    // infinite, so it stops at s = 0.999, eta = 1999. For k = 0 the result is unused.
    const double s = std::min(double(k - 1) / (kS - 1), 0.999), eta = (1.0 + s) / (1.0 - s);
    for (int i = 0; i < kMu; ++i) {
      double a = 0.0, b = 0.0;
      if (k == 0) {
        integrate(lobe, muAt(i), [&](double w, double oh) {
          const double m = 1.0 - oh;
          b += w;
          a += w * m * m * m * m * m;
        });
      } else if (k > 1) {
        integrate(lobe, muAt(i), [&](double w, double oh) { b += w * exactFresnel(oh, eta); });
      }
      // Quadrature error could push a lossless lobe slightly above 1.
      e0[i] = float(std::min(a, 1.0));
      e1[i] = float(std::min(b, 1.0));
    }
    average0 = float(averageOf(e0));
    average1 = float(averageOf(e1));
  }
};

const LobeColumn& lobeColumn(int model, int j, int k) {
  static struct {
    std::once_flag once[kModels * kRough * (kS + 1)];
    // Held by pointer so that memory is taken only for the columns in use; a built column never
    // moves, which keeps the returned reference valid.
    std::unique_ptr<LobeColumn> columns[kModels * kRough * (kS + 1)];
  } table;
  const int index = (model * kRough + j) * (kS + 1) + k;
  std::call_once(table.once[index], [&] {
    table.columns[index] = std::make_unique<LobeColumn>();
    table.columns[index]->build(model, j, k);
  });
  return *table.columns[index];
}

// The two models and two roughness nodes around the lobe, with their weights.
struct Corners {
  int model[2] = {};
  float modelW[2] = {1.0f, 0.0f};
  // The lower roughness node; it weighs 1 - tr and node j + 1 weighs tr.
  int j = 0;
  float tr = 0.0f;
};

Corners cornersOf(const ReflectionLobe& lobe) {
  Corners c;
  const float r0 = float(kMinRoughness);
  const float r = std::clamp(lobe.roughness(), r0, 1.0f);
  const float fj = std::sqrt((r - r0) / (1.0f - r0)) * float(kRough - 1);
  // Leaves room for node j + 1: roughness 1 lands on the last node as a step of 1 from the one
  // before.
  c.j = std::min(int(fj), kRough - 2);
  c.tr = fj - float(c.j);
  if (lobe.type() < 4) {
    // These types have no exponent to blend, so the second model repeats the first with weight 0.
    c.model[0] = c.model[1] = lobe.type();
  } else {
    const float fg = (lobe.gamma() - kGammaMin) / kGammaStep;
    // Gamma 2.5 gives fg = 7.5, so models 11 and 12 share equally. Gamma 4 gives 15, capped to g =
    // 14 with tg = 1, which is the last model.
    const int g = std::clamp(int(fg), 0, kGammas - 2);
    const float tg = std::clamp(fg - float(g), 0.0f, 1.0f);
    c.model[0] = 4 + g;
    c.model[1] = 5 + g;
    c.modelW[0] = 1.0f - tg;
    c.modelW[1] = tg;
  }
  return c;
}

// Where mu falls between the tables' cosines: row i and the step ti towards row i + 1.
struct MuRow {
  int i = 0;
  float ti = 0.0f;
};
MuRow muRow(float mu) {
  // The inverse of the squared spacing in muAt; the tables are linear in sqrt(mu) between rows, as
  // averageOf also assumes.
  const float fi = std::sqrt(std::clamp(mu, 0.0f, 1.0f)) * float(kMu - 1);
  const int i = std::min(int(fi), kMu - 2);
  return {i, fi - float(i)};
}

float interpolate(const float* const* columns, const float* w, int count, MuRow row) {
  const int i = row.i;
  float v = 0.0f;
  for (int q = 0; q < count; ++q)
    if (w[q] != 0.0f) v += w[q] * (columns[q][i] + (columns[q][i + 1] - columns[q][i]) * row.ti);
  return v;
}

float smithGgx(float mu, float a2) {
  const float c = std::fabs(mu);
  return 2.0f * c / (c + std::sqrt(a2 + (1.0f - a2) * c * c));
}

}  // namespace

// An unknown type becomes 4, a non-finite roughness 1, and a gamma that is non-finite or belongs
// to another type 2. Type, roughness and gamma must be set before cornersOf reads them back from
// this object.
ReflectionLobe::ReflectionLobe(int type, float roughness, float gamma) {
  m_type = type >= 0 && type < kReflectionTypes ? type : 4;
  m_roughness = std::isfinite(roughness) ? std::clamp(roughness, 0.0f, 1.0f) : 1.0f;
  m_alpha = ggxAlpha(m_roughness);
  m_gamma = m_type == 4 && std::isfinite(gamma) ? std::clamp(gamma, kGammaMin, 4.0f) : 2.0f;
  m_exponent = float(exponentOf(m_alpha));
  m_gtrNorm = float(gtrNorm(m_alpha, m_gamma));
  if (m_type == 1 || (m_type == 4 && !isGGX())) {
    const Corners c = cornersOf(*this);
    // q / 2 picks the model and q % 2 the roughness node, so q = 3 is the second model at node j +
    // 1 with weight modelW[1] x tr. The four weights sum to 1.
    for (int q = 0; q < 4; ++q) {
      m_projected[q] = projectedColumn(c.model[q / 2], c.j + q % 2);
      m_projectedW[q] = c.modelW[q / 2] * (q % 2 ? c.tr : 1.0f - c.tr);
    }
  }
}

// Expects a unit h in the local frame with the normal along z. Type 0 has no half-vector
// distribution, and evaluate returns before reaching this for it.
float ReflectionLobe::distribution(PtVec3 h) const {
  const float c2 = h.z * h.z, s2 = h.x * h.x + h.y * h.y;
  if (h.z <= 0.0f) return 0.0f;
  const float a2 = m_alpha * m_alpha;
  switch (m_type) {
    case 1:
      return (m_exponent + 2.0f) * (0.5f * kInvPi) * std::exp(m_exponent * std::log(h.z));
    case 2:
    case 3:
      return std::exp(-s2 / (c2 * a2)) / (kPi * a2 * c2 * c2);
    default: {
      const float x = a2 * c2 + s2;
      if (m_gamma == 2.0f) return a2 / (kPi * x * x);
      return m_gtrNorm / std::pow(x, m_gamma);
    }
  }
}

float ReflectionLobe::shadowing(float mu) const {
  mu = std::min(std::fabs(mu), 1.0f);
  // The first pointer tells whether the constructor attached tables; it sets all four or none.
  if (m_projected[0]) {
    float p = 0.0f;
    for (int q = 0; q < 4; ++q)
      if (m_projectedW[q] != 0.0f) p += m_projectedW[q] * float(interpolateProjected(m_projected[q], mu));
    // Blending and rounding can bring the area down to mu or below, and shadowing must not exceed
    // 1.
    return p > mu ? mu / p : 1.0f;
  }
  if (m_type == 4) return smithGgx(mu, m_alpha * m_alpha);
  return float(beckmannG1(std::min(double(std::fabs(mu)), 1.0), m_alpha));
}

ReflectionLobe::Value ReflectionLobe::evaluate(PtVec3 wo, PtVec3 wi) const {
  Value v;
  // Directions on or below the surface yield the default Value. The value returned elsewhere
  // leaves out the cosine factor.
  if (wo.z <= 0.0f || wi.z <= 0.0f) return v;
  if (m_type == 0) {
    const PtVec3 r{-wo.x, -wo.y, wo.z};
    const float c = dot(r, wi);
    if (!(c > 0.0f)) return v;
    v.pdf = (m_exponent + 1.0f) * (0.5f * kInvPi) * std::exp(m_exponent * std::log(c));
    // Dividing by the larger cosine keeps the value the same when wo and wi are swapped.
    v.value = v.pdf / std::max(wo.z, wi.z);
    return v;
  }
  const PtVec3 h = normalize(wo + wi);
  const float d = distribution(h);
  const float oh = dot(wo, h);
  if (m_type == 2)
    v.value = oh > 0.0f ? d / (4.0f * oh * oh) : 0.0f;
  else
    v.value = d * shadowing(wo.z) * shadowing(wi.z) / (4.0f * wo.z * wi.z);
  // D cos theta_h is the density of h; 1 / (4 o.h) converts it to a density of the reflected
  // direction.
  v.pdf = oh > 0.0f ? d * h.z / (4.0f * oh) : 0.0f;
  return v;
}

float ReflectionLobe::value(PtVec3 wo, PtVec3 wi) const { return evaluate(wo, wi).value; }

float ReflectionLobe::pdf(PtVec3 wo, PtVec3 wi) const { return evaluate(wo, wi).pdf; }

PtVec3 ReflectionLobe::sample(PtVec3 wo, float u1, float u2) const {
  if (m_type == 4 && m_gamma == 2.0f) {
    const GGXDirection d = ggxSampleDirection(wo, m_alpha, u1, u2);
    return d.pdf > 0.0f ? d.wi : PtVec3{};
  }
  // Only polar is called on this lobe, so its shadowing tables can stay null.
  NodeLobe lobe{m_type, m_alpha, m_gamma, m_exponent};
  double c2, s2;
  // Passing t = sqrt(1 - u1) makes polar's u equal to u1.
  lobe.polar(std::sqrt(std::clamp(1.0 - double(u1), 0.0, 1.0)), c2, s2);
  const float c = float(std::sqrt(c2)), s = float(std::sqrt(s2));
  const float phi = 2.0f * kPi * u2, cp = std::cos(phi), sp = std::sin(phi);
  if (m_type == 0) {
    // Close to the normal the cross product with the z axis vanishes, so the x axis takes its
    // place. The result may point below the surface, where evaluate returns the default Value.
    const PtVec3 r{-wo.x, -wo.y, wo.z};
    // A frame about r.
    const PtVec3 a = std::fabs(r.z) < 0.999f ? normalize(cross(PtVec3{0, 0, 1}, r)) : PtVec3{1, 0, 0};
    const PtVec3 b = cross(r, a);
    return normalize(r * c + a * (s * cp) + b * (s * sp));
  }
  const PtVec3 h{s * cp, s * sp, c};
  const float oh = dot(wo, h);
  // A half vector facing away from wo cannot reflect it, so the sample is reported as an empty
  // vector.
  if (oh <= 0.0f) return {};
  return h * (2.0f * oh) - wo;
}

ReflectionAlbedoLookup::ReflectionAlbedoLookup(const ReflectionLobe& lobe) {
  if (lobe.isGGX()) {
    m_ggxTable = GGXAlbedoLookup(lobe.roughness());
    m_average = m_ggxTable.average();
    return;
  }
  m_ggx = false;
  const Corners c = cornersOf(lobe);
  for (int q = 0; q < 4; ++q) {
    // Column 0 holds the Schlick pair. The first lobe to touch a corner pays for its integration
    // here, not in at.
    const LobeColumn& col = lobeColumn(c.model[q / 2], c.j + q % 2, 0);
    m_e0[q] = col.e0;
    m_e1[q] = col.e1;
    m_w[q] = c.modelW[q / 2] * (q % 2 ? c.tr : 1.0f - c.tr);
    m_average.e0 += m_w[q] * col.average0;
    m_average.e1 += m_w[q] * col.average1;
  }
}

GGXAlbedo ReflectionAlbedoLookup::at(float mu) const {
  if (m_ggx) return m_ggxTable.at(mu);
  const MuRow row = muRow(mu);
  return {interpolate(m_e0, m_w, 4, row), interpolate(m_e1, m_w, 4, row)};
}

ReflectionDielectricAlbedoLookup::ReflectionDielectricAlbedoLookup(const ReflectionLobe& lobe, float ior) {
  if (lobe.isGGX()) {
    m_ggxTable = GGXDielectricAlbedoLookup(lobe.roughness(), ior);
    m_average = m_ggxTable.average();
    return;
  }
  // Returns before m_ggx is cleared, so at does not read the unfilled corner pointers.
  if (!(ior > 0.0f) || !std::isfinite(ior)) return;
  m_ggx = false;
  // An index below 1 is replaced by its reciprocal, so 1 / 1.5 and 1.5 share the same columns.
  const float eta = ior < 1.0f ? 1.0f / ior : ior;
  // For eta = 1.5, s = 0.2 and fk = 6.2, so k = 6 and ts = 0.2. The columns are 7 and 8, because
  // column 0 is the Schlick pair.
  const float fk = std::clamp((eta - 1.0f) / (eta + 1.0f), 0.0f, 1.0f) * float(kS - 1);
  const int k = std::min(int(fk), kS - 2);
  const float ts = fk - float(k);
  const Corners c = cornersOf(lobe);
  for (int q = 0; q < 8; ++q) {
    // The bits of q select model, roughness node and refraction node in turn: q = 5 is the second
    // model, node j and refraction node k + 1.
    const int m = q / 4, dj = (q / 2) % 2, dk = q % 2;
    const LobeColumn& col = lobeColumn(c.model[m], c.j + dj, 1 + k + dk);
    m_e[q] = col.e1;
    m_w[q] = c.modelW[m] * (dj ? c.tr : 1.0f - c.tr) * (dk ? ts : 1.0f - ts);
    m_average += m_w[q] * col.average1;
  }
}

float ReflectionDielectricAlbedoLookup::at(float mu) const {
  if (m_ggx) return m_ggxTable.at(mu);
  return interpolate(m_e, m_w, 8, muRow(mu));
}

namespace {
NodeLobe exactLobe(const ReflectionLobe& lobe) {
  const double r = std::clamp(double(lobe.roughness()), kMinRoughness, 1.0);
  const double a = std::clamp(r * r, 1e-3, 1.0);
  NodeLobe l{lobe.type(), a, double(lobe.gamma()), exponentOf(a)};
  // Makes the integral use the same blended shadowing as evaluate, so the result can be compared
  // with the lobe as rendered.
  l.runtime = &lobe;
  return l;
}
}  // namespace

// The integrand of the Schlick columns at the lobe's own roughness and exponent, without blending
// between nodes or capping at 1.
GGXAlbedo reflectionAlbedoQuadrature(const ReflectionLobe& lobe, float mu) {
  double a = 0.0, b = 0.0;
  integrate(exactLobe(lobe), std::clamp(double(mu), 1e-4, 1.0), [&](double w, double oh) {
    const double m = 1.0 - oh;
    b += w;
    a += w * m * m * m * m * m;
  });
  return {float(a), float(b)};
}

float reflectionDielectricAlbedoQuadrature(const ReflectionLobe& lobe, float mu, float ior) {
  // Unlike the lookup, this does not screen ior, so callers must pass a finite, positive value.
  const double eta = ior < 1.0f ? 1.0 / ior : ior;
  double e = 0.0;
  integrate(exactLobe(lobe), std::clamp(double(mu), 1e-4, 1.0),
            [&](double w, double oh) { e += w * exactFresnel(oh, eta); });
  return float(e);
}

}  // namespace zvdx::kernels
