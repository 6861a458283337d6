#include "zvdx/kernels/shading_node_coords.h"

#include <algorithm>
#include <cmath>

#include "zvdx/kernels/material_resolve.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/shading_node_record.h"
#include "zvdx/kernels/texture_fetch.h"

namespace zvdx::kernels {

namespace {

using noderec::Record;
using noderec::Rgba;
using noderec::Vec3;

// A generator's result: (u, v, w) and the footprint in texture units; a
// negative footprint marks a point without coordinates (cropped away).
struct Uvw {
  float u, v, w, footprint;
};
constexpr float kNoUvw = -1.0f;

// The channel a row selects: -1 and channels past the hit's the default one.
uint32_t channelOf(int32_t index) { return index >= 0 && uint32_t(index) < kShadingUVChannels ? uint32_t(index) : 0; }

Vec3 channelUvw(const PayloadShadingNode& p, uint32_t c) { return {p.uvw[c][0], p.uvw[c][1], p.uvw[c][2]}; }

float channelFootprint(const PayloadShadingNode& p, uint32_t c) {
  const float* dx = p.dUVWdx[c];
  const float* dy = p.dUVWdy[c];
  return std::max(std::hypot(dx[0], dx[1]), std::hypot(dy[0], dy[1]));
}

// The affine rows of a record: 9 matrix words row by row, then (for a
// transform) 3 offset words.
Vec3 applyMatrix(const Record& n, uint32_t at, const Vec3& x) {
  float r[3];
  for (uint32_t k = 0; k < 3; ++k)
    r[k] = n.number(at + 3 * k) * x.x + n.number(at + 3 * k + 1) * x.y + n.number(at + 3 * k + 2) * x.z;
  return {r[0], r[1], r[2]};
}
Vec3 applyTransform(const Record& n, uint32_t at, const Vec3& x) {
  const Vec3 m = applyMatrix(n, at, x);
  return {m.x + n.number(at + 9), m.y + n.number(at + 10), m.z + n.number(at + 11)};
}

// 0: none, 1: tile, 2: mirrored tile.
float wrapped(float x, int32_t mode) {
  if (mode == 1) return x - std::floor(x);
  if (mode == 2) {
    const float t = x - 2.0f * std::floor(x * 0.5f);  // [0, 2)
    return t <= 1.0f ? t : 2.0f - t;
  }
  return x;
}
bool inUnit(float x) { return x >= 0.0f && x <= 1.0f; }

// The U and V offset evaluations of a bump move the lookup by the sampling offset.
Vec3 bumpShifted(Vec3 x, int32_t flags, float offset) {
  if ((flags & 3) == 1) x.x += offset;
  if ((flags & 3) == 2) x.y += offset;
  return x;
}

void writeUvw(const Record& n, const Uvw& c) {
  const float values[4] = {c.u, c.v, c.w, c.footprint};
  n.write(values, 4);
}

// A texture's coordinates from its uvwgen row (4 floats at `at`); without a
// feeding node, the default channel of the hit.
Uvw uvwInput(const Record& n, uint32_t at, uint32_t flagWord, uint32_t bit) {
  if (n.flag(flagWord, bit)) {
    Uvw c;
    n.input(at, flagWord, bit, 4, &c.u);
    return c;
  }
  const PayloadShadingNode& p = n.payload();
  return {p.uvw[0][0], p.uvw[0][1], p.uvw[0][2], channelFootprint(p, 0)};
}

}  // namespace

// 0: the channel's (u, v, w), through uvw_transform, then tex_transform,
// over coverage; crop, then wrap, per axis.
void uvwGenChannel(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter, true);
  if (!n.holds(62)) return;
  const PayloadShadingNode& p = n.payload();
  const uint32_t c = channelOf(n.word(61));
  Vec3 x = n.word(40) ? Vec3{p.position[0], p.position[1], p.position[2]} : channelUvw(p, c);
  x = bumpShifted(x, n.word(49), n.number(50));
  const float scale = n.number(60);
  const float footprint = channelFootprint(p, c) * (scale > 0.0f ? scale : 1.0f);
  if (n.word(48) && n.word(41) && n.output() != 1) {
    // Graph building found a scale and offset in u and v, tiling in both, no
    // crop, no coverage and no texture transform: the common bitmap placement.
    const Vec3 mult = n.vector(42), offs = n.vector(45);
    writeUvw(n, {wrapped(x.x * mult.x + offs.x, 1), wrapped(x.y * mult.y + offs.y, 1), x.z, footprint});
    return;
  }
  x = applyTransform(n, 18, applyTransform(n, 6, x));
  const Vec3 coverage = n.vector(36);
  float axes[3] = {x.x, x.y, x.z};
  const float cover[3] = {coverage.x, coverage.y, coverage.z};
  bool inside = true;
  for (uint32_t k = 0; k < 3; ++k) {
    if (cover[k] != 0.0f) axes[k] /= cover[k];
    if (n.word(33 + k) && !inUnit(axes[k])) inside = false;
    axes[k] = wrapped(axes[k], n.word(30 + k));
  }
  if (n.output() == 1) {
    n.write(Vec3{axes[0], axes[1], axes[2]});
    return;
  }
  writeUvw(n, {axes[0], axes[1], axes[2], inside ? footprint : kNoUvw});
}

// 10: the input's coordinates moved, turned and scaled per object by the
// seed: offsets in [min, max] (mode bit 0x1 u, 0x2 v), rotation in degrees
// (0x4), scale in percent (0x8 u, 0x10 v; v follows u unless unlocked),
// each in steps where a step size is set; then wrap_u, wrap_v.
void uvwGenRandomizer(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(44)) return;
  const PayloadShadingNode& p = n.payload();
  Uvw c = uvwInput(n, 4, 3, 0x1);
  const uint32_t mode = uint32_t(n.word(8));
  const uint32_t seed = noderec::mixWords(uint32_t(n.word(9)), p.objectId);
  const auto pick = [&](uint32_t k, uint32_t minWord) {
    const float lo = n.number(minWord), hi = n.number(minWord + 1);
    float t = lo + (hi - lo) * noderec::unitOf(noderec::mixWords(seed, k));
    const float size = n.number(32 + 2 * k);
    if (size > 0.0f) t = lo + std::floor((t - lo) / size + 0.5f) * size;
    return t;
  };
  float u = c.u, v = c.v;
  if (mode & 0x1) u += pick(0, 10);
  if (mode & 0x2) v += pick(1, 13);
  if (mode & 0x4) {
    const float a = pick(2, 16) * 0.017453292f, s = std::sin(a), co = std::cos(a);
    const float du = u - 0.5f, dv = v - 0.5f;
    u = 0.5f + du * co - dv * s;
    v = 0.5f + du * s + dv * co;
  }
  if (mode & 0x18) {
    const float su = (mode & 0x8) ? pick(3, 19) / 100.0f : 1.0f;
    const float sv = n.word(25) && (mode & 0x10) ? pick(4, 22) / 100.0f : su;
    if (su != 0.0f) u = 0.5f + (u - 0.5f) / su;
    if (sv != 0.0f) v = 0.5f + (v - 0.5f) / sv;
  }
  c.u = wrapped(u, n.word(27));
  c.v = wrapped(v, n.word(28));
  writeUvw(n, c);
}

// 17: the point in object space (the world, for the hit carries no object
// transform), through uvw_transform when apply_uvw_tm.
void uvwGenObject(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(17)) return;
  const PayloadShadingNode& p = n.payload();
  Vec3 x{p.position[0], p.position[1], p.position[2]};
  if (n.word(15)) x = applyTransform(n, 3, x);
  writeUvw(n, {x.x, x.y, x.z, 0.0f});
}

// 105: map 0 and 1 a UV channel, 2 and 3 the point; novariance_m times it
// plus novariance_offs; tile_x, tile_y, tile_z tile.
void uvwGenTenvor(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(63)) return;
  const PayloadShadingNode& p = n.payload();
  const uint32_t c = channelOf(n.word(62));
  Vec3 x = n.word(29) >= 2 ? Vec3{p.position[0], p.position[1], p.position[2]} : channelUvw(p, c);
  x = bumpShifted(x, n.word(50), n.number(51));
  x = applyMatrix(n, 38, x);
  const Vec3 o = n.vector(47);
  const float scale = n.number(61);
  writeUvw(n, {wrapped(x.x + o.x, n.word(12) ? 1 : 0), wrapped(x.y + o.y, n.word(13) ? 1 : 0),
               wrapped(x.z + o.z, n.word(14) ? 1 : 0), channelFootprint(p, c) * (scale > 0.0f ? scale : 1.0f)});
}

// 106: the frame translated and over its coverage (outside [0, 1] without
// wrap there is no coordinate), then repeated, offset and turned about the
// centre by rotate_uv; mirror_u and mirror_v mirror every other tile.
void uvwGenMayaPlace2dTexture(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(51)) return;
  const PayloadShadingNode& p = n.payload();
  const uint32_t c = channelOf(n.word(50));
  const auto row = [&](uint32_t at, uint32_t tex, uint32_t bit) {
    return n.flag(3, bit) ? n.floatInput(tex, 3, bit) : n.number(at);
  };
  float u = p.uvw[c][0], v = p.uvw[c][1];
  u -= row(8, 9, 0x20);
  v -= row(10, 11, 0x80);
  const float cu = row(4, 5, 0x2), cv = row(6, 7, 0x8);
  if (cu != 0.0f) u /= cu;
  if (cv != 0.0f) v /= cv;
  bool inside = true;
  if (!n.word(16) && !inUnit(u)) inside = false;
  if (!n.word(17) && !inUnit(v)) inside = false;
  u = u * row(21, 22, 0x800) + row(25, 26, 0x8000);
  v = v * row(23, 24, 0x2000) + row(27, 28, 0x20000);
  const float s = n.number(38), co = n.word(39) || s != 0.0f ? n.number(39) : 1.0f;
  const float du = u - 0.5f, dv = v - 0.5f;
  u = 0.5f + du * co - dv * s;
  v = 0.5f + du * s + dv * co;
  if (n.word(14)) u = wrapped(u, 2);
  if (n.word(15)) v = wrapped(v, 2);
  writeUvw(n, {u, v, p.uvw[c][2], inside ? channelFootprint(p, c) : kNoUvw});
}

// 107: the generator the shading UVW-select material lists for uvwgen_id
// (its normal-map variant in normal-map graphs), else the uvwgen row, else
// the default channel; then through uvw_transform.
void uvwGenSelect(void* parameter, d3d12::rt::ShaderContext& context) {
  const Record n(parameter);
  if (!n.holds(23)) return;
  PayloadShadingNode& p = n.payload();
  int32_t start = -1;
  const int32_t table = p.uvwSelectTables[(n.word(21) & 4) ? 1 : 0];
  if (p.uvwSelectWords && table >= 0)
    start = extraTableLookup({p.uvwSelectWords, p.uvwSelectWordCount}, table, n.word(20), -1);
  if (start < 0 && n.flag(6, 0x1)) start = n.word(19);
  Uvw c{p.uvw[0][0], p.uvw[0][1], p.uvw[0][2], channelFootprint(p, 0)};
  if (start >= 0) evaluateOnDemandInput(p, context, start, uint32_t(n.word(5)), 4, &c.u);
  const Vec3 x = applyTransform(n, 7, {c.u, c.v, c.w});
  const float scale = n.number(22);
  writeUvw(n, {x.x, x.y, x.z, c.footprint < 0.0f ? kNoUvw : c.footprint * (scale > 0.0f ? scale : 1.0f)});
}

// 32: the generator's coordinates; placement_type 1 crops to the (u, v, w, h)
// rectangle (outside it, no coordinate) and maps it onto the unit square.
void mappedTexture(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(26)) return;
  Uvw c = uvwInput(n, 4, 3, 0x1);
  if (n.word(10) == 1) {
    const float cu = n.number(11), cv = n.number(12), cw = n.number(13), ch = n.number(14);
    if (cw > 0.0f && ch > 0.0f) {
      c.u = (c.u - cu) / cw;
      c.v = (c.v - cv) / ch;
      if (!inUnit(c.u) || !inUnit(c.v)) c.footprint = kNoUvw;
    }
  }
  if (n.word(9)) {
    c.u = wrapped(c.u, 1);
    c.v = wrapped(c.v, 1);
  }
  writeUvw(n, c);
}

// 99: component 0 (u, v, w), 1 to 3 one of them as grey; alpha 1.
void texUVW(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(9)) return;
  const Uvw c = uvwInput(n, 4, 3, 0x1);
  const int32_t component = n.word(8);
  if (component >= 1 && component <= 3) {
    const float g = component == 1 ? c.u : component == 2 ? c.v : c.w;
    n.write(Rgba{g, g, g, 1.0f});
  } else {
    n.write(Rgba{c.u, c.v, c.w, 1.0f});
  }
}

// 100: the generator's (u, v, w) as a colour with alpha 1.
void texUVWGenToTexture(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(8)) return;
  const Uvw c = uvwInput(n, 4, 3, 0x1);
  n.write(Rgba{c.u, c.v, c.w, 1.0f});
}

// 1: the texture fetch at the generator's (u, v) and footprint with the
// bitmap's transfer (bitmap_color_space, power 1 / bitmap_inv_gamma);
// "nouvw_color" without coordinates, without a generator node or without
// bound textures.
void texBitmap(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(18)) return;
  const PayloadShadingNode& p = n.payload();
  const Rgba none = n.colorInput(4, 3, 0x1);
  if (!n.flag(3, 0x4) || !p.textures) {
    n.write(none);
    return;
  }
  Uvw c;
  n.input(8, 3, 0x4, 4, &c.u);
  if (!(c.footprint >= 0.0f)) {
    n.write(none);
    return;
  }
  TextureFetchRequest r;
  r.slot = n.word(12);
  r.u = c.u;
  r.v = c.v;
  r.footprint = c.footprint;
  r.transfer = std::clamp(n.word(13), 0, 3);
  const float invGamma = n.number(14);
  r.exponent = invGamma > 0.0f ? 1.0f / invGamma : 1.0f;
  const d3d12::engine::Float4 t = p.textures->fetch(r);
  Rgba out{t.x, t.y, t.z, n.word(16) ? 1.0f : t.w};
  if (!n.word(17)) {
    out.r = std::max(out.r, 0.0f);
    out.g = std::max(out.g, 0.0f);
    out.b = std::max(out.b, 0.0f);
  }
  n.write(out);
}

// 9: the three axis textures (on-demand sub-graphs) at the point projected
// along x, y and z, (y, z), (x, z), (x, y), less frame_offset, times scale
// over size; weighted by the normal's components above (1 − blend) times the
// largest one. Output 1 the intensity.
void texTriPlanar(void* parameter, d3d12::rt::ShaderContext& context) {
  const Record n(parameter, true);
  if (!n.holds(57)) return;
  PayloadShadingNode& p = n.payload();
  const Vec3 nrm = noderec::normalised({p.normal[0], p.normal[1], p.normal[2]});
  const float a[3] = {std::fabs(nrm.x), std::fabs(nrm.y), std::fabs(nrm.z)};
  const float largest = std::max({a[0], a[1], a[2]});
  const float cut = largest * (1.0f - std::clamp(n.number(13), 0.0f, 1.0f));
  float w[3], total = 0.0f;
  for (int k = 0; k < 3; ++k) {
    w[k] = a[k] >= largest ? std::max(a[k] - cut, 1e-6f) : std::max(a[k] - cut, 0.0f);
    total += w[k];
  }
  const float size = n.flag(6, 0x10) || n.flag(6, 0x8) ? n.floatInput(11, 6, 0x8) : 1.0f;
  const float scale = n.flag(6, 0x40) || n.flag(6, 0x20) ? n.floatInput(12, 6, 0x20) : 1.0f;
  const float k = (size != 0.0f ? 1.0f / size : 1.0f) * scale;
  Vec3 offset{0, 0, 0};
  n.input(14, 6, 0x80, 3, &offset.x);
  const Vec3 x{(p.position[0] - offset.x) * k, (p.position[1] - offset.y) * k, (p.position[2] - offset.z) * k};
  const float planes[3][2] = {{x.y, x.z}, {x.x, x.z}, {x.x, x.y}};
  Rgba sum{0, 0, 0, 0};
  for (int axis = 0; axis < 3; ++axis) {
    if (w[axis] <= 0.0f) continue;
    PayloadShadingNode projected = p;
    for (uint32_t c = 0; c < kShadingUVChannels; ++c) {
      projected.uvw[c][0] = planes[axis][0];
      projected.uvw[c][1] = planes[axis][1];
      projected.uvw[c][2] = 0.0f;
    }
    float t[4];
    evaluateOnDemandInput(projected, context, n.word(8 + uint32_t(axis)), uint32_t(n.word(5)), 4, t);
    const float f = w[axis] / total;
    sum = {sum.r + t[0] * f, sum.g + t[1] * f, sum.b + t[2] * f, sum.a + t[3] * f};
  }
  if (n.output() == 1)
    n.write((sum.r + sum.g + sum.b) / 3.0f);
  else
    n.write(sum);
}

// 38: a grid of tiles tile_width × tile_height (over tile_size when set) in
// the generator's (u, v) with mortar edge_width × edge_height: tiles
// noise_color1, mortar noise_color2; without coordinates "nouvw_color".
void texTenvorTile(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(86)) return;
  const Uvw c = uvwInput(n, 11, 6, 0x2);
  if (!(c.footprint >= 0.0f)) {
    n.write(n.colorInput(7, 6, 0x1));
    return;
  }
  const float ts = n.number(28) > 0.0f ? n.number(28) : 1.0f;
  const float tw = n.number(30) > 0.0f ? n.number(30) / ts : 1.0f, th = n.number(31) > 0.0f ? n.number(31) / ts : 1.0f;
  const float fu = c.u / tw - std::floor(c.u / tw), fv = c.v / th - std::floor(c.v / th);
  const float eu = std::clamp(n.number(32) / ts / tw, 0.0f, 1.0f), ev = std::clamp(n.number(33) / ts / th, 0.0f, 1.0f);
  const bool mortar = fu < eu * 0.5f || fu > 1.0f - eu * 0.5f || fv < ev * 0.5f || fv > 1.0f - ev * 0.5f;
  const Vec3 col = n.vector(mortar ? 18 : 15);
  n.write(Rgba{col.x, col.y, col.z, 1.0f});
}

// 83: the input with red and green swapped (swap_redgreen), then flipped
// (1 − x) by flip_red and flip_green.
void texNormalMapFlip(void* parameter, d3d12::rt::ShaderContext&) {
  const Record n(parameter);
  if (!n.holds(11)) return;
  Rgba c = n.colorInput(4, 3, 0x2);
  if (n.word(10)) std::swap(c.r, c.g);
  if (n.word(8)) c.r = 1.0f - c.r;
  if (n.word(9)) c.g = 1.0f - c.g;
  n.write(c);
}

}  // namespace zvdx::kernels
