#include "platform/d3d12/engine/sampler_state.h"

#include <cmath>

namespace d3d12::engine {

namespace {

constexpr float kCoordinateLimit = 1099511627776.0f;  // 2^40: far beyond any texture, safe to floor into int64

// Texel index i of a level n texels wide under an address mode; -1 = border.
inline int64_t resolveIndex(AddressMode mode, int64_t i, int64_t n) {
  switch (mode) {
    case AddressMode::Wrap: {
      const int64_t m = i % n;
      return m < 0 ? m + n : m;
    }
    case AddressMode::Mirror: {
      const int64_t period = 2 * n;
      int64_t m = i % period;
      if (m < 0) m += period;
      return m < n ? m : period - 1 - m;
    }
    case AddressMode::MirrorOnce: {
      const int64_t j = i < 0 ? -1 - i : i;
      return j >= n ? n - 1 : j;
    }
    case AddressMode::Border: return (i < 0 || i >= n) ? -1 : i;
    case AddressMode::Clamp:
    default: return i < 0 ? 0 : (i >= n ? n - 1 : i);
  }
}

inline float texelCoordinate(float normalized, uint32_t size, bool linear) {
  float t = normalized * float(size) - (linear ? 0.5f : 0.0f);
  if (!(t == t)) t = 0.0f;  // NaN
  return t < -kCoordinateLimit ? -kCoordinateLimit : (t > kCoordinateLimit ? kCoordinateLimit : t);
}

inline Float4 lerp(const Float4& a, const Float4& b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

struct Level {
  const std::byte* base;
  const Subresource* sub;
  TexelDecoder decode;
  uint32_t bytes;
};

inline Float4 fetch(const Level& l, const SamplerState& s, int64_t x, int64_t y, int64_t z) {
  const int64_t rx = resolveIndex(s.addressU, x, l.sub->width);
  const int64_t ry = resolveIndex(s.addressV, y, l.sub->height);
  const int64_t rz = resolveIndex(s.addressW, z, l.sub->depth ? l.sub->depth : 1);
  if (rx < 0 || ry < 0 || rz < 0) return s.borderColor;
  return l.decode(l.base + l.sub->offset + uint64_t(rz) * l.sub->slicePitch + uint64_t(ry) * l.sub->rowPitch +
                  uint64_t(rx) * l.bytes);
}

Float4 sampleOneLevel(const Level& l, const SamplerState& s, float u, float v, float w, bool linear, bool volume) {
  const uint32_t depth = volume && l.sub->depth ? l.sub->depth : 1;
  const float tx = texelCoordinate(u, l.sub->width, linear);
  const float ty = texelCoordinate(v, l.sub->height, linear);
  const float tz = volume ? texelCoordinate(w, depth, linear) : 0.0f;
  const float fx0 = std::floor(tx), fy0 = std::floor(ty), fz0 = std::floor(tz);
  const int64_t x0 = int64_t(fx0), y0 = int64_t(fy0), z0 = volume ? int64_t(fz0) : 0;
  if (!linear) return fetch(l, s, x0, y0, z0);
  const float ax = tx - fx0, ay = ty - fy0;
  const Float4 top = lerp(fetch(l, s, x0, y0, z0), fetch(l, s, x0 + 1, y0, z0), ax);
  const Float4 bottom = lerp(fetch(l, s, x0, y0 + 1, z0), fetch(l, s, x0 + 1, y0 + 1, z0), ax);
  const Float4 plane = lerp(top, bottom, ay);
  if (!volume) return plane;
  const float az = tz - fz0;
  const Float4 top1 = lerp(fetch(l, s, x0, y0, z0 + 1), fetch(l, s, x0 + 1, y0, z0 + 1), ax);
  const Float4 bottom1 = lerp(fetch(l, s, x0, y0 + 1, z0 + 1), fetch(l, s, x0 + 1, y0 + 1, z0 + 1), ax);
  return lerp(plane, lerp(top1, bottom1, ay), az);
}

Float4 sample(const ResourceView& view, const SamplerState& s, float u, float v, float w, float lod,
              uint32_t slice, bool volume) {
  if (!view.bound() || !view.isTexture() || view.mipLevels == 0) return {};
  const TexelDecoder decode = texelDecoder(view.format);
  if (!decode) return {};
  if (view.kind == ViewKind::Texture1D || view.kind == ViewKind::Texture1DArray) v = 0.5f;

  float level = lod + s.mipLodBias;
  if (!(level == level)) level = 0.0f;
  const bool magnify = level <= 0.0f;
  const float lowest = s.minLod > view.minLodClamp ? s.minLod : view.minLodClamp;
  level = level < lowest ? lowest : (level > s.maxLod ? s.maxLod : level);
  const float last = float(view.mipLevels - 1);
  level = level < 0.0f ? 0.0f : (level > last ? last : level);

  const bool anisotropic = (s.filter & 0x40u) != 0;
  const bool linear = anisotropic || ((s.filter & (magnify ? 0x4u : 0x10u)) != 0);
  const bool mipLinear = anisotropic || (s.filter & 0x1u) != 0;
  const uint32_t bytes = formatInfo(view.format).bytes;

  auto levelAt = [&](uint32_t mip) -> Level {
    return {view.data, viewSubresource(view, mip, slice), decode, bytes};
  };
  if (!viewSubresource(view, 0, slice)) return {};

  if (!mipLinear) {
    const Level l = levelAt(uint32_t(level + 0.5f));
    return sampleOneLevel(l, s, u, v, w, linear, volume);
  }
  const uint32_t m0 = uint32_t(level);
  const float t = level - float(m0);
  const Float4 a = sampleOneLevel(levelAt(m0), s, u, v, w, linear, volume);
  if (t <= 0.0f || m0 + 1 >= view.mipLevels) return a;
  return lerp(a, sampleOneLevel(levelAt(m0 + 1), s, u, v, w, linear, volume), t);
}

}  // namespace

Float4 sampleLevel(const ResourceView& texture, const SamplerState& sampler, float u, float v, float lod,
                   uint32_t slice) {
  return sample(texture, sampler, u, v, 0.0f, lod, slice, false);
}

Float4 sampleLevel3D(const ResourceView& texture, const SamplerState& sampler, float u, float v, float w,
                     float lod) {
  return sample(texture, sampler, u, v, w, lod, 0, texture.kind == ViewKind::Texture3D);
}

}  // namespace d3d12::engine
