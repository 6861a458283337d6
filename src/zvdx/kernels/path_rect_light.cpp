#include "zvdx/kernels/path_rect_light.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "zvdx/kernels/importance_map_kernels.h"
#include "zvdx/kernels/path_lights.h"

namespace zvdx::kernels {
namespace {

struct D3 {
  double x, y, z;
};
D3 d3(PtVec3 v) { return {v.x, v.y, v.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Whether the light sends anything towards the origin: it emits towards
// cross(edgeU, edgeV) unless it is double-sided.
bool facesOrigin(const PathRectLight& l, PtVec3 origin) {
  const float side = kernels::dot(cross(l.edgeU, l.edgeV), origin - l.corner);
  return l.doubleSided ? side != 0.0f : side > 0.0f;
}

// The spherical rectangle the light covers as seen from the origin, in the
// rectangle's own frame (x along edge U, y along edge V, z towards the
// light's plane from the origin), with its solid angle `area`. Double
// precision: the area is a small difference of angles near pi / 2.
struct SphericalRect {
  D3 o, x, y, z;
  double x0, x1, y0, y1, z0;
  double b0, b1, k, area = 0.0;

  SphericalRect(const PathRectLight& l, PtVec3 origin) : o(d3(origin)) {
    const D3 eu = d3(l.edgeU), ev = d3(l.edgeV);
    const double lu = std::sqrt(dot(eu, eu)), lv = std::sqrt(dot(ev, ev));
    if (!(lu > 0.0 && lv > 0.0) || std::fabs(dot(eu, ev)) > 1e-4 * lu * lv) return;  // not a rectangle
    x = eu * (1.0 / lu);
    y = ev * (1.0 / lv);
    z = cross(x, y);
    const D3 d = d3(l.corner) - o;
    z0 = dot(d, z);
    if (z0 > 0.0) {
      z = z * -1.0;
      z0 = -z0;
    }
    x0 = dot(d, x);
    y0 = dot(d, y);
    x1 = x0 + lu;
    y1 = y0 + lv;
    if (!(z0 < -1e-9 * std::max({std::fabs(x0), std::fabs(x1), std::fabs(y0), std::fabs(y1), 1.0}))) return;
    // Normals of the planes through the origin and each edge, and the angles between them.
    auto unit = [](D3 v) { return v * (1.0 / std::sqrt(dot(v, v))); };
    const D3 n0 = unit({0.0, z0, -y0}), n1 = unit({-z0, 0.0, x1});
    const D3 n2 = unit({0.0, -z0, y1}), n3 = unit({z0, 0.0, -x0});
    auto angle = [](D3 a, D3 b) { return std::acos(std::clamp(-dot(a, b), -1.0, 1.0)); };
    const double g0 = angle(n0, n1), g1 = angle(n1, n2), g2 = angle(n2, n3), g3 = angle(n3, n0);
    b0 = n0.z;
    b1 = n2.z;
    k = 2.0 * 3.14159265358979323846 - g2 - g3;
    const double s = g0 + g1 - k;
    if (std::isfinite(s) && s > 1e-12) area = s;
  }

  bool usable() const { return area > 0.0; }

  // The point of parameters (u, v), uniform over the solid angle.
  D3 point(double u, double v) const {
    const double au = u * area + k;
    const double fu = (std::cos(au) * b0 - b1) / std::sin(au);
    const double cu = std::clamp(std::copysign(1.0, fu) / std::sqrt(fu * fu + b0 * b0), -1.0, 1.0);
    const double xu = std::clamp(-(cu * z0) / std::max(std::sqrt(1.0 - cu * cu), 1e-300), x0, x1);
    const double dist = std::sqrt(xu * xu + z0 * z0);
    const double h0 = y0 / std::sqrt(dist * dist + y0 * y0), h1 = y1 / std::sqrt(dist * dist + y1 * y1);
    const double hv = h0 + v * (h1 - h0), hv2 = hv * hv;
    const double yv = hv2 < 1.0 - 1e-12 ? hv * dist / std::sqrt(1.0 - hv2) : y1;
    return {o.x + x.x * xu + y.x * yv + z.x * z0, o.y + x.y * xu + y.y * yv + z.y * z0,
            o.z + x.z * xu + y.z * yv + z.z * z0};
  }
};

float areaPdf(const PathRectLight& l, PtVec3 direction, float distance) {
  const PtVec3 n = cross(l.edgeU, l.edgeV);
  const float area = length(n);
  const float cosL = std::fabs(kernels::dot(n, direction)) / std::max(area, 1e-30f);
  return area > 0.0f && cosL > 0.0f ? distance * distance / (area * cosL) : 0.0f;
}

PtVec3 unitNormal(const PathRectLight& l) {
  const PtVec3 n = cross(l.edgeU, l.edgeV);
  const float len = length(n);
  return len > 0.0f ? n * (1.0f / len) : PtVec3{};
}

bool isBeam(const PathRectLight& l) { return l.directionalExponent >= kPathBeamExponent; }

// The point's coordinates along the two edges, each 0 to 1 over the light.
void edgeCoordinates(const PathRectLight& l, PtVec3 p, float& a, float& b) {
  const PtVec3 d = p - l.corner;
  const float uu = kernels::dot(l.edgeU, l.edgeU), vv = kernels::dot(l.edgeV, l.edgeV),
              uv = kernels::dot(l.edgeU, l.edgeV);
  const float du = kernels::dot(d, l.edgeU), dv = kernels::dot(d, l.edgeV);
  const float det = uu * vv - uv * uv;
  a = det > 0.0f ? (du * vv - dv * uv) / det : 0.0f;
  b = det > 0.0f ? (dv * uu - du * uv) / det : 0.0f;
}

// The record's own (u, v) of a point of the light.
void textureCoordinates(const PathRectLight& l, PtVec3 p, float& u, float& v) {
  float a, b;
  edgeCoordinates(l, p, a, b);
  u = l.swappedEdges ? b : a;
  v = l.swappedEdges ? a : b;
}

// The baked texture and its importance map, when the light has both and they can be read.
bool texturedTables(const PathRectLight& l, PathLightTextures* textures, PathLightTable& texture,
                    ImportanceMapImage& map) {
  if (!textures || l.texture < 0 || l.importanceMap < 0 || l.importanceResolution <= 0) return false;
  PathLightTable m;
  if (!textures->table(l.texture, texture) || !texture.texels || !textures->table(l.importanceMap, m) ||
      !m.texels || m.channels != 1)
    return false;
  const uint32_t r = uint32_t(l.importanceResolution);
  // The map's sums reach column r and row r.
  if (m.width < r + 1 || m.height < r + 1 || m.pitch < m.width) return false;
  map = {const_cast<float*>(m.texels), m.pitch};
  return true;
}

// The share of the radiance the light sends along the unit direction.
float directionalFactor(const PathRectLight& l, PtVec3 towardsViewer) {
  if (!(l.directionalExponent > 0.0f)) return 1.0f;
  float c = kernels::dot(unitNormal(l), towardsViewer);
  if (l.doubleSided) c = std::fabs(c);
  if (!(c > 0.0f) || isBeam(l)) return 0.0f;
  return l.directionalScale * std::pow(c, l.directionalExponent);
}

// The texture's colour at a point (1 without a texture that can be read).
PtVec3 textureFactor(const PathRectLight& l, PtVec3 point, PathLightTextures* textures) {
  PathLightTable texture;
  if (l.texture < 0 || !textures || !textures->table(l.texture, texture) || !texture.texels) return PtVec3{1.0f};
  float u, v;
  textureCoordinates(l, point, u, v);
  return pathLightTableValue(texture, u, v, false);
}

}  // namespace

PathRectLight pathRectLightFromRecord(const HLSLLightData& r) {
  PathRectLight l;
  l.visibleToRays = (r.typeAndFlags & 0x10u) != 0;
  if ((r.typeAndFlags & 0xFu) != 7u) {
    // The mesh of a sphere or mesh light emits its radiance where a ray
    // meets it, from either side; without area it is never sampled, so the
    // hit takes the whole weight.
    if (l.visibleToRays) {
      l.radiance = {r.color[0], r.color[1], r.color[2]};
      l.doubleSided = (r.typeAndFlags & 0xFu) != 11u || (r.typeAndFlags & 0x800u) != 0;
    }
    return l;
  }
  const PtVec3 c0{r.c0[0], r.c0[1], r.c0[2]}, c1{r.c1[0], r.c1[1], r.c1[2]}, c3{r.c3[0], r.c3[1], r.c3[2]};
  const PtVec3 away{r.tmZ[0], r.tmZ[1], r.tmZ[2]};
  l.corner = c0;
  l.edgeU = c1 - c0;
  l.edgeV = c3 - c0;
  // It emits against its frame's z axis.
  if (kernels::dot(cross(l.edgeU, l.edgeV), away) > 0.0f) {
    std::swap(l.edgeU, l.edgeV);
    l.swappedEdges = true;
  }
  l.radiance = {r.color[0], r.color[1], r.color[2]};
  l.doubleSided = (r.typeAndFlags & 0x800u) != 0;
  // Directionality: radiance ~ cos^n towards the normal, n = `distributionCoeff`,
  // scaled by (n + 2) / 2 so that the light keeps the power of a uniform one.
  const float n = r.distributionCoeff;
  if (n >= kPathBeamExponent) {
    l.directionalExponent = kPathBeamExponent;
  } else if (n > 0.0f && std::isfinite(n)) {
    l.directionalExponent = n;
    l.directionalScale = 0.5f * (n + 2.0f);
  }
  if ((r.typeAndFlags & 0x100000u) != 0 && r.texID >= 0 && r.impMapTexID >= 0 && r.impMapResolution > 0) {
    l.texture = r.texID;
    l.importanceMap = r.impMapTexID;
    l.importanceResolution = r.impMapResolution;
  }
  return l;
}

HLSLLightData makeRectLightRecord(PtVec3 corner, PtVec3 edgeU, PtVec3 edgeV, PtVec3 radiance, bool doubleSided,
                                  bool withGeometry) {
  HLSLLightData r{};
  r.typeAndFlags = 7u | (withGeometry ? 0x10u : 0u) | (doubleSided ? 0x800u : 0u);
  r.diffuseContribution = r.specularContribution = 1.0f;
  r.lightTreeNodeIdx = -1;
  r.texID = r.impMapTexID = -1;
  const auto put = [](float* out, PtVec3 v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
  };
  const PtVec3 n = cross(edgeU, edgeV);
  const float len = length(n);
  put(r.tmX, edgeU * (1.0f / std::max(length(edgeU), 1e-30f)));
  put(r.tmY, edgeV * (1.0f / std::max(length(edgeV), 1e-30f)));
  put(r.tmZ, n * (-1.0f / std::max(len, 1e-30f)));
  put(r.pos, corner + (edgeU + edgeV) * 0.5f);
  r.uSize = 0.5f * length(edgeU);
  r.vSize = 0.5f * length(edgeV);
  put(r.c0, corner);
  put(r.c1, corner + edgeU);
  put(r.c2, corner + edgeU + edgeV);
  put(r.c3, corner + edgeV);
  put(r.color, radiance);
  return r;
}

RectLightSampling rectLightSamplingFromOption(int32_t value) {
  return value == 1 || value == 2 ? RectLightSampling::SolidAngle : RectLightSampling::Area;
}

RectLightSample sampleRectLight(const PathRectLight& l, PtVec3 origin, float u, float v,
                                RectLightSampling strategy, PathLightTextures* textures) {
  RectLightSample s;
  if (!facesOrigin(l, origin)) return s;
  if (isBeam(l)) {
    // Light leaves only along the normal: the point straight across, if the light covers it.
    const PtVec3 n = unitNormal(l);
    const float h = kernels::dot(origin - l.corner, n);
    const PtVec3 p = origin - n * h;
    float a, b;
    edgeCoordinates(l, p, a, b);
    if (!(a >= 0.0f && a <= 1.0f && b >= 0.0f && b <= 1.0f) || !(std::fabs(h) > 0.0f)) return s;
    s.direction = h > 0.0f ? -n : n;
    s.distance = std::fabs(h);
    s.pdf = 1.0f;
    s.delta = true;
    s.radiance = l.radiance * textureFactor(l, p, textures) * kPi;
    return s;
  }
  PathLightTable texture;
  ImportanceMapImage map;
  if (texturedTables(l, textures, texture, map)) {
    const uint32_t r = uint32_t(l.importanceResolution);
    const ImportanceSample is = sampleImportanceMap(map, r, r, u, v);
    if (!(is.pdf > 0.0f)) return s;
    const PtVec3 texU = l.swappedEdges ? l.edgeV : l.edgeU, texV = l.swappedEdges ? l.edgeU : l.edgeV;
    const PtVec3 d = l.corner + texU * is.u + texV * is.v - origin;
    const float dist = length(d);
    if (!(dist > 0.0f)) return s;
    s.direction = d * (1.0f / dist);
    s.distance = dist;
    s.pdf = is.pdf * areaPdf(l, s.direction, dist);
    s.radiance = l.radiance * pathLightTableValue(texture, is.u, is.v, false) * directionalFactor(l, -s.direction);
    if (!(s.pdf > 0.0f) || !std::isfinite(s.pdf)) s.pdf = 0.0f;
    return s;
  }
  if (strategy == RectLightSampling::SolidAngle) {
    const SphericalRect r(l, origin);
    if (r.usable()) {
      const D3 d = r.point(u, v) - r.o;
      const double dist = std::sqrt(dot(d, d));
      if (!(dist > 0.0)) return s;
      s.direction = {float(d.x / dist), float(d.y / dist), float(d.z / dist)};
      s.distance = float(dist);
      s.pdf = float(1.0 / r.area);
      s.radiance = rectLightRadiance(l, origin + s.direction * s.distance, -s.direction, textures);
      return s;
    }
  }
  const PtVec3 d = l.corner + l.edgeU * u + l.edgeV * v - origin;
  const float dist = length(d);
  if (!(dist > 0.0f)) return s;
  s.direction = d * (1.0f / dist);
  s.distance = dist;
  s.pdf = areaPdf(l, s.direction, dist);
  s.radiance = rectLightRadiance(l, origin + d, -s.direction, textures);
  return s;
}

float rectLightPdf(const PathRectLight& l, PtVec3 origin, PtVec3 direction, float t,
                   RectLightSampling strategy, PathLightTextures* textures) {
  if (!facesOrigin(l, origin) || isBeam(l)) return 0.0f;
  PathLightTable texture;
  ImportanceMapImage map;
  if (texturedTables(l, textures, texture, map)) {
    float u, v;
    textureCoordinates(l, origin + direction * t, u, v);
    const uint32_t r = uint32_t(l.importanceResolution);
    return importanceMapPdf(map, r, r, std::clamp(u, 0.0f, 1.0f), std::clamp(v, 0.0f, 1.0f)) *
           areaPdf(l, direction, t);
  }
  if (strategy == RectLightSampling::SolidAngle) {
    const SphericalRect r(l, origin);
    if (r.usable()) return float(1.0 / r.area);
  }
  return areaPdf(l, direction, t);
}

PtVec3 rectLightRadiance(const PathRectLight& l, PtVec3 point, PtVec3 towardsViewer, PathLightTextures* textures) {
  const float k = directionalFactor(l, towardsViewer);
  if (!(k > 0.0f)) return {};
  return l.radiance * textureFactor(l, point, textures) * k;
}

}  // namespace zvdx::kernels
