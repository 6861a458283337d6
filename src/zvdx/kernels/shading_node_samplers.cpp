#include "zvdx/kernels/shading_node_samplers.h"

#include <algorithm>
#include <cmath>

#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_record.h"

namespace zvdx::kernels {

namespace {

using noderec::Record;
using noderec::Rgba;
using noderec::Vec3;

Vec3 viewOf(const PayloadShadingNode& p) { return noderec::normalised({p.viewDir[0], p.viewDir[1], p.viewDir[2]}); }
Vec3 normalOf(const PayloadShadingNode& p) { return noderec::normalised({p.normal[0], p.normal[1], p.normal[2]}); }

Rgba lerp(const Rgba& a, const Rgba& b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// The write of a record whose selected output is 1 or `wide` floats.
void writeSized(const Record& n, const float* v, bool single, uint32_t wide) { n.write(v, single ? 1 : wide); }

}  // namespace

// Reflectance of unpolarised light arriving at cosine `c` on a dielectric of
// relative index `eta`; 1 under total internal reflection.
float dielectricFresnel(float eta, float c) {
  c = std::clamp(std::fabs(c), 0.0f, 1.0f);
  if (!(eta > 0.0f) || !std::isfinite(eta)) return 0.0f;
  const float sint2 = (1.0f - c * c) / (eta * eta);
  if (sint2 >= 1.0f) return 1.0f;
  const float cost = std::sqrt(1.0f - sint2);
  const float rs = (c - eta * cost) / (c + eta * cost);
  const float rp = (eta * c - cost) / (eta * c + cost);
  const float f = 0.5f * (rs * rs + rp * rp);
  return std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 1.0f;
}

namespace {

// Of a conductor with index n + ik.
float conductorFresnel(float eta, float k, float c) {
  c = std::clamp(std::fabs(c), 0.0f, 1.0f);
  const float c2 = c * c, nk = eta * eta + k * k;
  const float rs = (nk - 2 * eta * c + c2) / (nk + 2 * eta * c + c2);
  const float rp = (nk * c2 - 2 * eta * c + 1) / (nk * c2 + 2 * eta * c + 1);
  const float f = 0.5f * (rs + rp);
  return std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.0f;
}

// Reflectance of a film of thickness `d` nm, index n2, between n1 and n3, at
// wavelength `lambda` nm, the mean of s and p (Airy's sum of the two interfaces).
float filmReflectance(float n1, float n2, float n3, float d, float lambda, float c1) {
  const float s1 = std::sqrt(std::max(0.0f, 1.0f - c1 * c1));
  const float s2 = n1 / n2 * s1, s3 = n1 / n3 * s1;
  if (s2 >= 1.0f || s3 >= 1.0f) return 1.0f;
  const float c2 = std::sqrt(1.0f - s2 * s2), c3 = std::sqrt(1.0f - s3 * s3);
  const float phase = 4.0f * 3.14159265f * n2 * d * c2 / lambda;
  const float cp = std::cos(phase);
  const auto airy = [&](float r12, float r23) {
    return (r12 * r12 + r23 * r23 + 2 * r12 * r23 * cp) / (1 + r12 * r12 * r23 * r23 + 2 * r12 * r23 * cp);
  };
  const float s = airy((n1 * c1 - n2 * c2) / (n1 * c1 + n2 * c2), (n2 * c2 - n3 * c3) / (n2 * c2 + n3 * c3));
  const float p = airy((n2 * c1 - n1 * c2) / (n2 * c1 + n1 * c2), (n3 * c2 - n2 * c3) / (n3 * c2 + n2 * c3));
  const float r = 0.5f * (s + p);
  return std::isfinite(r) ? std::clamp(r, 0.0f, 1.0f) : 0.0f;
}

// An on-demand texture of a list at `listAt` (count, data, mask), element `i`.
void runListElement(const Record& n, d3d12::rt::ShaderContext& context, uint32_t listAt, uint32_t i, float* out) {
  evaluateOnDemandInput(n.payload(), context, n.listWord(listAt, i), uint32_t(n.word(5)), 4, out);
}

}  // namespace

// 4: t by type, 0 towards/away (1 − cos) / 2, 1 perpendicular/parallel
// 1 − |cos|, 2 Fresnel of fresnel_ior, 3 shadow/light 0 (lit), 4 distance
// from node_ref_offset between dist_near and dist_far (clamped unless
// dist_extrapolate); cos between the normal and the direction of
// direction_type (0 the view, 7 to 9 world x, y, z, 10 explicit_dir; the
// others the view). blend_input replaces t with use_blend_input. color1 + (color2
// − color1) × t; output 1 t.
void texFalloff(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter, true);
  if (!n.holds(31)) return;
  const PayloadShadingNode& p = n.payload();
  const Vec3 nrm = normalOf(p);
  Vec3 d = viewOf(p);
  switch (n.word(15)) {
    case 7:
      d = {1, 0, 0};
      break;
    case 8:
      d = {0, 1, 0};
      break;
    case 9:
      d = {0, 0, 1};
      break;
    case 10:
      d = noderec::normalised(n.vector(28));
      break;
    default:
      break;
  }
  const float c = std::clamp(noderec::dot3(nrm, d), -1.0f, 1.0f);
  float t = 0.0f;
  switch (n.word(14)) {
    case 0:
      t = (1.0f - c) * 0.5f;
      break;
    case 1:
      t = 1.0f - std::fabs(c);
      break;
    case 2:
      t = dielectricFresnel(n.number(19), c);
      break;
    case 4: {
      const Vec3 o = n.vector(16);
      const float dx = p.position[0] - o.x, dy = p.position[1] - o.y, dz = p.position[2] - o.z;
      const float dist = std::sqrt(dx * dx + dy * dy + dz * dz), near = n.number(21), far = n.number(22);
      t = far != near ? (dist - near) / (far - near) : (dist >= far ? 1.0f : 0.0f);
      if (!n.word(20)) t = std::clamp(t, 0.0f, 1.0f);
      break;
    }
    default:
      break;
  }
  if (n.word(26) && (n.flag(5, 0x8) || n.flag(5, 0x10))) t = n.floatInput(27, 5, 0x8);
  if (n.output() == 1) {
    n.write(t);
    return;
  }
  n.write(lerp(n.colorInput(6, 5, 0x2), n.colorInput(10, 5, 0x4), t));
}

// 64: black_color + (white_color − black_color) × F, F the dielectric
// Fresnel of fresnel_ior seen from the front, of 1 / refract_ior from the back.
void texFresnel(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(16)) return;
  const PayloadShadingNode& p = n.payload();
  const float c = noderec::dot3(normalOf(p), viewOf(p));
  const float front = n.flag(3, 0x8) || n.flag(3, 0x4) ? n.floatInput(14, 3, 0x4) : n.number(4);
  const float back = n.flag(3, 0x20) || n.flag(3, 0x10) ? n.floatInput(15, 3, 0x10) : n.number(5);
  const float f = c >= 0.0f ? dielectricFresnel(front, c) : dielectricFresnel(back > 0.0f ? 1.0f / back : 0.0f, c);
  n.write(lerp(n.colorInput(10, 3, 0x2), n.colorInput(6, 3, 0x1), f));
}

// 50: per channel the conductor Fresnel of (n, k) at the view, to the power
// 1 / gamma; alpha 1 (hue and sat are not applied).
void texComplexFresnel(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(13)) return;
  const PayloadShadingNode& p = n.payload();
  const float c = noderec::dot3(normalOf(p), viewOf(p));
  const float g = n.number(10) > 0.0f ? 1.0f / n.number(10) : 1.0f;
  float rgb[3];
  for (uint32_t k = 0; k < 3; ++k) rgb[k] = std::pow(conductorFresnel(n.number(4 + k), n.number(7 + k), c), g);
  n.write(Rgba{rgb[0], rgb[1], rgb[2], 1.0f});
}

// 97: the film's reflectance at 650, 532 and 450 nm, thickness
// thickness_min + (thickness_max − thickness_min) × the map's intensity (nm),
// to the power 1 / gamma; alpha 1.
void texThinFilm(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(16)) return;
  const PayloadShadingNode& p = n.payload();
  const float c = std::fabs(noderec::dot3(normalOf(p), viewOf(p)));
  const Rgba m = n.colorInput(4, 3, 0x2);
  const float d = n.number(8) + (n.number(9) - n.number(8)) * std::clamp((m.r + m.g + m.b) / 3.0f, 0.0f, 1.0f);
  const float n1 = n.number(10) > 0.0f ? n.number(10) : 1.0f, n2 = n.number(11) > 0.0f ? n.number(11) : 1.0f,
              n3 = n.number(12) > 0.0f ? n.number(12) : 1.0f;
  const float g = n.number(13) > 0.0f ? 1.0f / n.number(13) : 1.0f;
  const float lambda[3] = {650.0f, 532.0f, 450.0f};
  float rgb[3];
  for (int k = 0; k < 3; ++k) rgb[k] = std::pow(filmReflectance(n1, n2, n3, std::max(d, 0.0f), lambda[k], c), g);
  n.write(Rgba{rgb[0], rgb[1], rgb[2], 1.0f});
}

// 54: the hit carries no mesh edges: the background texture.
void texEdges(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (n.holds(16)) n.write(n.colorInput(8, 3, 0x2));
}

// 91: what the hit carries, in world space for every space variant: the
// point, the normal, the view direction, reflection and refraction
// (refraction_ior), times, facing ratio, UV channel 0 (plain, clamped,
// tiled), the ray direction and the barycentrics; every other output 0.
void texSampler(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter, true);
  if (!n.holds(18)) return;
  const PayloadShadingNode& p = n.payload();
  const int32_t o = n.output();
  const bool single = o == 0 || (o >= 25 && o <= 31) || (o >= 41 && o <= 43) || (o >= 45 && o <= 49);
  const Vec3 nrm = normalOf(p), view = viewOf(p);
  const float c = noderec::dot3(nrm, view);
  float v[3] = {0, 0, 0};
  const auto set = [&](const Vec3& x) { v[0] = x.x, v[1] = x.y, v[2] = x.z; };
  if (o >= 1 && o <= 5) {
    set({p.position[0], p.position[1], p.position[2]});
  } else if ((o >= 6 && o <= 10) || (o >= 19 && o <= 23)) {
    set(nrm);
  } else if (o >= 11 && o <= 14) {
    set({2 * c * nrm.x - view.x, 2 * c * nrm.y - view.y, 2 * c * nrm.z - view.z});
  } else if (o >= 15 && o <= 18) {
    const float ior = n.number(5) > 0.0f ? n.number(5) : 1.0f;
    const float eta = c >= 0.0f ? 1.0f / ior : ior;
    const Vec3 m = c >= 0.0f ? nrm : Vec3{-nrm.x, -nrm.y, -nrm.z};
    const float ci = std::fabs(c), k = 1.0f - eta * eta * (1.0f - ci * ci);
    if (k >= 0.0f) {
      const float s = eta * ci - std::sqrt(k);
      set({-eta * view.x + s * m.x, -eta * view.y + s * m.y, -eta * view.z + s * m.z});
    }
  } else if (o == 24) {
    set(view);
  } else if (o == 25 || o == 26) {
    v[0] = p.time;
  } else if (o == 28) {
    v[0] = std::fabs(c);
  } else if (o == 29) {
    v[0] = c < 0.0f ? 1.0f : 0.0f;
  } else if (o >= 32 && o <= 34) {
    for (int k = 0; k < 3; ++k) {
      v[k] = p.uvw[0][k];
      if (o == 33) v[k] = std::clamp(v[k], 0.0f, 1.0f);
      if (o == 34) v[k] -= std::floor(v[k]);
    }
  } else if (o == 35) {
    set({-view.x, -view.y, -view.z});
  } else if (o == 51) {
    set({1.0f - p.barycentrics[0] - p.barycentrics[1], p.barycentrics[0], p.barycentrics[1]});
  }
  writeSized(n, v, single, 3);
}

// 79: a channel index that channel's (u, v, w) as a colour with alpha 1;
// -1 (the material's default channel, which the channel list leaves out)
// the hit triangle's vertex colours at its barycentrics where it carries
// them, else the default channel's (u, v, w), as the coordinate generators
// read -1.
void texMeshVertexColorChannel(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(5)) return;
  const PayloadShadingNode& p = n.payload();
  const int32_t channel = n.word(4);
  if (channel >= 0 || !(p.hitFlags & kShadingHitVertexColors)) {
    const uint32_t c = channel >= 0 && uint32_t(channel) < kShadingUVChannels ? uint32_t(channel) : 0;
    n.write(Rgba{p.uvw[c][0], p.uvw[c][1], p.uvw[c][2], 1.0f});
    return;
  }
  const float b1 = p.barycentrics[0], b2 = p.barycentrics[1], b0 = 1.0f - b1 - b2;
  float c[4];
  for (int k = 0; k < 4; ++k) c[k] = b0 * p.vertexColors[0][k] + b1 * p.vertexColors[1][k] + b2 * p.vertexColors[2][k];
  n.write(c, 4);
}

// 98: the hit carries no user attributes: default_color, on both outputs.
void texUserColor(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (n.holds(10)) n.write(n.colorInput(5, 4, 0x1));
}

namespace {

// The strand values of the hair samplers: along 0 root to 1 tip, the
// absolute distance from the root (up to `maxDistance` when positive),
// across, a value per strand in [0, 1). Off hair: 0, 0, 0.5, 0.
struct Strand {
  float along = 0.0f, absolute = 0.0f, across = 0.5f, random = 0.0f;
};
Strand strandOf(const PayloadShadingNode& p, float maxDistance) {
  Strand s;
  if (!(p.hitFlags & kShadingHitHair)) return s;
  s.along = std::clamp(p.hairV, 0.0f, 1.0f);
  s.absolute = s.along * std::max(p.hairLength, 0.0f);
  if (maxDistance > 0.0f) s.absolute = std::min(s.absolute, maxDistance);
  s.across = std::clamp(p.hairU, 0.0f, 1.0f);
  s.random = noderec::unitOf(noderec::mixWords(p.strandId, 0x68616972u));
  return s;
}

}  // namespace

// 67: the strand values; hair_color the strand's colour, incandescence and
// transparency black. Off hair hair_color is white.
void texHairSampler(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter, true);
  if (!n.holds(7)) return;
  const PayloadShadingNode& p = n.payload();
  const Strand s = strandOf(p, n.floatInput(6, 5, 0x1));
  switch (n.output()) {
    case 1:
      n.write(s.absolute);
      break;
    case 2:
      n.write(s.across);
      break;
    case 3:
      n.write((p.hitFlags & kShadingHitHair) ? Rgba{p.hairColor[0], p.hairColor[1], p.hairColor[2], p.hairColor[3]}
                                              : Rgba{1, 1, 1, 1});
      break;
    case 4:
    case 5:
      n.write(Rgba{0, 0, 0, 1});
      break;
    case 6:
      n.write(s.random);
      break;
    default:
      n.write(s.along);
      break;
  }
}

// 104: the strand values of the fur sampler.
void texZorvFurSampler(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(6)) return;
  const Strand s = strandOf(n.payload(), n.floatInput(5, 4, 0x1));
  const float values[4] = {s.along, s.absolute, s.across, s.random};
  n.write(values[std::clamp(n.output(), 0, 3)]);
}

// 76: color_a + (color_b − color_a) × x biased (x^(log bias / log 0.5)), x by
// output: 0 along the strand, 1 across, 2 per strand (seed_offset), 3 the
// absolute distance over max_distance.
void texMaxHairInfo(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(16)) return;
  const PayloadShadingNode& p = n.payload();
  const float maxDistance = n.floatInput(15, 3, 0x8);
  const Strand s = strandOf(p, 0.0f);
  float x = s.along;
  switch (n.word(4)) {
    case 1:
      x = s.across;
      break;
    case 2:
      x = (p.hitFlags & kShadingHitHair)
              ? noderec::unitOf(noderec::mixWords(p.strandId, uint32_t(n.word(5))))
              : 0.0f;
      break;
    case 3:
      x = maxDistance > 0.0f ? std::clamp(s.absolute / maxDistance, 0.0f, 1.0f) : 0.0f;
      break;
    default:
      break;
  }
  const float bias = n.floatInput(14, 3, 0x4);
  if (bias > 0.0f && bias < 1.0f && bias != 0.5f) x = std::pow(x, std::log(bias) / std::log(0.5f));
  n.write(lerp(n.colorInput(6, 3, 0x1), n.colorInput(10, 3, 0x2), x));
}

// 80: the texture paired with the hit's id in the sorted ids_list (mode 0
// the face's material id, 1 the object id, 12 a random pick by seed and the
// object id, or the face id with random_mode bit 0x80; any other mode the
// rounded id_gen_tex); loop_textures takes an unlisted id modulo the count;
// else default_texture.
void texMulti(void* parameter, d3d12::rt::ShaderContext& context) {
  const Record n(parameter);
  if (!n.holds(22)) return;
  const PayloadShadingNode& p = n.payload();
  const uint32_t count = std::min(n.listCount(7), n.listCount(18));
  int64_t index = -1;
  const int32_t mode = n.word(9);
  if (mode == 12) {
    const uint32_t key = (uint32_t(n.word(17)) & 0x80) ? p.faceId : p.objectId;
    if (count) index = noderec::mixWords(uint32_t(n.word(13)), key) % count;
  } else {
    int64_t id = mode == 0 ? int64_t(p.materialId) : mode == 1 ? int64_t(p.objectId) : 0;
    if (mode != 0 && mode != 1) {
      const float g = std::floor(n.floatInput(10, 6, 0x1) + 0.5f);
      id = std::isfinite(g) && std::fabs(g) < 2e9f ? int64_t(g) : 0;
    }
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (n.listWord(7, mid) < id) lo = mid + 1;
      else hi = mid;
    }
    if (lo < count && n.listWord(7, lo) == id) index = lo;
    else if (n.word(12) && count) index = ((id % count) + count) % count;
  }
  float out[4];
  if (index >= 0) runListElement(n, context, 18, uint32_t(index), out);
  else evaluateOnDemandInput(n.payload(), context, n.word(21), uint32_t(n.word(5)), 4, out);
  n.write(out, 4);
}

// 81: a texture of textures_list picked through texProbList by rnd_seed and
// the id of rnd_by (0 the face's material id, 1 the object id, else the face
// id); def_color without one.
void texMultiX(void* parameter, d3d12::rt::ShaderContext& context) {
  const Record n(parameter);
  if (!n.holds(32)) return;
  const PayloadShadingNode& p = n.payload();
  const uint32_t textures = n.listCount(6), picks = n.listCount(26);
  const int32_t by = n.word(11);
  const uint32_t key = by == 0 ? p.materialId : by == 1 ? p.objectId : p.faceId;
  if (picks) {
    const int32_t t = n.listWord(26, noderec::mixWords(uint32_t(n.word(12)), key) % picks);
    if (t >= 0 && uint32_t(t) < textures) {
      float out[4];
      runListElement(n, context, 6, uint32_t(t), out);
      n.write(out, 4);
      return;
    }
  }
  const Vec3 d = n.vector(23);
  n.write(Rgba{d.x, d.y, d.z, 1.0f});
}

// 63: a map of maps_list picked by a value in [0, 1) of the object id
// (map_id_mode 1: the face id) against cdf, through g where it names a map;
// default_color without one (the tint is not applied).
void texOstrelColor(void* parameter, d3d12::rt::ShaderContext& context) {
  const Record n(parameter);
  if (!n.holds(33)) return;
  const PayloadShadingNode& p = n.payload();
  const uint32_t maps = n.listCount(7), bins = n.listCount(29);
  const float r = noderec::unitOf(noderec::mixWords(n.word(13) == 1 ? p.faceId : p.objectId, 0x6F737472u));
  float out[4];
  for (uint32_t i = 0; i < bins; ++i) {
    if (!(r < n.listNumber(29, i)) && i + 1 < bins) continue;
    const int32_t g = i < n.listCount(31) ? n.listWord(31, i) : int32_t(i);
    const uint32_t map = g >= 0 && uint32_t(g) < maps ? uint32_t(g) : i;
    if (map < maps) {
      runListElement(n, context, 7, map, out);
      n.write(out, 4);
      return;
    }
    break;
  }
  evaluateOnDemandInput(n.payload(), context, n.word(12), uint32_t(n.word(5)), 4, out);
  n.write(out, 4);
}

}  // namespace zvdx::kernels
