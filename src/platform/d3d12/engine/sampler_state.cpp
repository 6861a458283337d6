/*
 * Samples a texture at normalized coordinates on the CPU. The entry points check the view and pick
 * a decoder for its format; then the level of detail is biased and clamped, one or two mips are
 * filtered, and the results are blended. Within a mip each axis is first resolved to texel indices
 * and a weight, so address modes are settled before a texel is read. An index of -1 carries the
 * border case down to the fetch.
 */
#include "platform/d3d12/engine/sampler_state.h"

#include <cmath>

#include "platform/d3d12/engine/texel_codec.h"

namespace d3d12::engine {

namespace {

constexpr float kCoordinateLimit =
    1099511627776.0f;  // 2^40: far beyond any texture, safe to floor into int64

// Texel index i of a level n texels wide under an address mode; -1 = border.
[[gnu::always_inline]] inline int64_t resolveIndex(AddressMode mode, int64_t i, int64_t n) {
  // n must not be zero, since Wrap and Mirror divide by it.
  switch (mode) {
    case AddressMode::Wrap: {
      // The remainder takes the sign of i, so negatives need n added: with n = 4, i = -1 gives -1,
      // then 3.
      const int64_t m = i % n;
      return m < 0 ? m + n : m;
    }
    case AddressMode::Mirror: {
      // One period is the texture followed by its mirror image. With n = 4, i = 4 gives 8 - 1 - 4
      // = 3, and i = -1 becomes 7 and then 0, so edge texels repeat once at each seam.
      const int64_t period = 2 * n;
      int64_t m = i % period;
      if (m < 0) m += period;
      return m < n ? m : period - 1 - m;
    }
    case AddressMode::MirrorOnce: {
      // Reflects about the left edge and then clamps: with n = 4, i = -1 gives 0 and i = -6 gives
      // 5, held at 3.
      const int64_t j = i < 0 ? -1 - i : i;
      return j >= n ? n - 1 : j;
    }
    case AddressMode::Border:
      return (i < 0 || i >= n) ? -1 : i;
    case AddressMode::Clamp:
    default:
      return i < 0 ? 0 : (i >= n ? n - 1 : i);
  }
}

// Linear filtering shifts by half a texel so that whole numbers fall on texel centres. At 0.5 on a
// size of 4, point sampling gets 2.0 (texel 2), while linear gets 1.5, halfway between texels 1
// and 2. NaN and huge values are replaced here because converting them to int64 would be
// undefined.
[[gnu::always_inline]] inline float texelCoordinate(float normalized, uint32_t size, bool linear) {
  float t = normalized * float(size) - (linear ? 0.5f : 0.0f);
  if (!(t == t)) t = 0.0f;  // NaN
  return t < -kCoordinateLimit ? -kCoordinateLimit : (t > kCoordinateLimit ? kCoordinateLimit : t);
}

inline Float4 lerp(Float4 a, Float4 b, float t) {
  const __m128 va = toVector(a);
  return fromVector(_mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(toVector(b), va), _mm_set1_ps(t))));
}

// `base` is the resource's first byte, not the mip's, because the offset in `sub` counts from
// there.
struct Level {
  const std::byte* base;
  const Subresource* sub;
  uint32_t bytes;
};

// The generic decoder, through the format's codec pointer.
struct AnyFormat {
  TexelDecoder decode;
  Float4 operator()(const void* p) const { return decode(p); }
};

// A decoder the compiler inlines, for the formats textures mostly have.
template <Format F>
struct OneFormat {
  Float4 operator()(const void* p) const { return texel::decode<F>(p); }
};

// Texel rows and columns are resolved once per sample, not per fetch.
struct Axis {
  int64_t i0, i1;  // resolved indices, -1 = border
  float a;         // weight of i1
};

[[gnu::always_inline]] inline Axis axis(AddressMode mode, float normalized, uint32_t size, bool linear) {
  const float t = texelCoordinate(normalized, size, linear);
  // floor without a library call; |t| <= 2^40 here.
  int64_t i = int64_t(t);
  // The cast truncates toward zero, so a negative fraction lands one too high: -0.5 becomes 0 and
  // is stepped down to -1, which leaves a weight of 0.5.
  i -= float(i) > t ? 1 : 0;
  // Here the -1 in i1 means unused rather than border; point sampling reads i0 alone.
  if (!linear) return {resolveIndex(mode, i, size), -1, 0.0f};
  return {resolveIndex(mode, i, size), resolveIndex(mode, i + 1, size), t - float(i)};
}

template <class Decode>
[[gnu::always_inline]] inline Float4 fetch(const Level& l, const SamplerState& s, const Decode& decode,
                                           int64_t x, int64_t y, int64_t z) {
  // Must come before the address is formed, since -1 cast to unsigned would point far outside the
  // texture.
  if (x < 0 || y < 0 || z < 0) return s.borderColor;
  return decode(l.base + l.sub->offset + uint64_t(z) * l.sub->slicePitch + uint64_t(y) * l.sub->rowPitch +
                uint64_t(x) * l.bytes);
}

// Minimum and maximum filters: the component-wise extreme of the texels the
// linear footprint weighs (one plane of a volume). Weights are taken at the
// 8 bits of sub-texel precision filtering hardware has, so rounding in the
// coordinate does not pull in a neighbour of a texel centre.
constexpr float kLeastWeight = 1.0f / 512.0f;

template <class Decode>
Float4 reduceFootprint(const Level& l, const SamplerState& s, const Decode& decode, const Axis& ax, const Axis& ay,
                       int64_t z, bool maximum) {
  // The starting value has to be a texel that counts, as a zero would win most minimums. On each
  // axis i0 is taken unless nearly all the weight is on i1.
  __m128 r = toVector(fetch(l, s, decode, ax.a < 1.0f - kLeastWeight ? ax.i0 : ax.i1,
                            ay.a < 1.0f - kLeastWeight ? ay.i0 : ay.i1, z));
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const float wx = i ? ax.a : 1.0f - ax.a, wy = j ? ay.a : 1.0f - ay.a;
      // A weight of 1/512 or less drops the texel: at ax.a = 0.001 column i1 is ignored, though a
      // plain blend would still mix it in.
      if (wx <= kLeastWeight || wy <= kLeastWeight) continue;
      const __m128 t = toVector(fetch(l, s, decode, i ? ax.i1 : ax.i0, j ? ay.i1 : ay.i0, z));
      r = maximum ? _mm_max_ps(r, t) : _mm_min_ps(r, t);
    }
  return fromVector(r);
}

template <class Decode>
Float4 sampleOneLevel(const Level& l, const SamplerState& s, const Decode& decode, float u, float v, float w,
                      bool linear, bool volume) {
  const Axis ax = axis(s.addressU, u, l.sub->width, linear);
  const Axis ay = axis(s.addressV, v, l.sub->height, linear);
  // Without a volume the z index stays 0; an array slice is already chosen through the
  // subresource's offset.
  const Axis az = volume ? axis(s.addressW, w, l.sub->depth ? l.sub->depth : 1, linear) : Axis{0, 0, 0.0f};
  if (!linear) return fetch(l, s, decode, ax.i0, ay.i0, az.i0);
  const uint32_t reduction = (s.filter >> 7) & 3u;  // 2 minimum, 3 maximum
  // Values 0 and 1 fall through to the weighted blend. Point sampling has returned by now, so it
  // ignores the reduction bits.
  if (reduction >= 2) return reduceFootprint(l, s, decode, ax, ay, az.i0, reduction == 3);
  const Float4 top =
      lerp(fetch(l, s, decode, ax.i0, ay.i0, az.i0), fetch(l, s, decode, ax.i1, ay.i0, az.i0), ax.a);
  const Float4 bottom =
      lerp(fetch(l, s, decode, ax.i0, ay.i1, az.i0), fetch(l, s, decode, ax.i1, ay.i1, az.i0), ax.a);
  const Float4 plane = lerp(top, bottom, ay.a);
  // The second depth plane costs four more fetches, so flat textures stop here.
  if (!volume) return plane;
  const Float4 top1 =
      lerp(fetch(l, s, decode, ax.i0, ay.i0, az.i1), fetch(l, s, decode, ax.i1, ay.i0, az.i1), ax.a);
  const Float4 bottom1 =
      lerp(fetch(l, s, decode, ax.i0, ay.i1, az.i1), fetch(l, s, decode, ax.i1, ay.i1, az.i1), ax.a);
  return lerp(plane, lerp(top1, bottom1, ay.a), az.a);
}

// Expects a view that sampleAny has checked: at least one mip, and a slice inside the view.
template <class Decode>
Float4 sample(const ResourceView& view, const SamplerState& s, const Decode& decode, float u, float v,
              float w, float lod, uint32_t slice, bool volume) {
  // With a height of 1 this gives row 0 in both modes: 0.5 truncates to 0, and the linear shift
  // gives exactly 0 with no weight on the next row.
  if (view.kind == ViewKind::Texture1D || view.kind == ViewKind::Texture1DArray) v = 0.5f;

  float level = lod + s.mipLodBias;
  if (!(level == level)) level = 0.0f;
  // Decided after the bias but before the clamps, so a level of 0 raised to 2 by minLod still uses
  // the magnification filter.
  const bool magnify = level <= 0.0f;
  const float lowest = s.minLod > view.minLodClamp ? s.minLod : view.minLodClamp;
  level = level < lowest ? lowest : (level > s.maxLod ? s.maxLod : level);
  const float last = float(view.mipLevels - 1);
  // Keeps the mip index inside the view even when the sampler's own range reaches past it.
  level = level < 0.0f ? 0.0f : (level > last ? last : level);

  // The anisotropic bit selects linear filtering within and between mips, whatever the other
  // filter bits say.
  const bool anisotropic = (s.filter & 0x40u) != 0;
  const bool linear = anisotropic || ((s.filter & (magnify ? 0x4u : 0x10u)) != 0);
  const bool mipLinear = anisotropic || (s.filter & 0x1u) != 0;
  const uint32_t bytes = formatInfo(view.format).bytes;
  // The caller checked the slice; the level is clamped to the view's.
  const Subresource* first = view.subresources + size_t(slice) * view.sliceStride;
  auto levelAt = [&](uint32_t mip) -> Level { return {view.data, first + mip, bytes}; };

  // Rounds to the nearest mip: 1.4 picks mip 1 and 1.5 picks mip 2. The last level plus 0.5 still
  // truncates to the last mip.
  if (!mipLinear) return sampleOneLevel(levelAt(uint32_t(level + 0.5f)), s, decode, u, v, w, linear, volume);
  const uint32_t m0 = uint32_t(level);
  const float t = level - float(m0);
  const Float4 a = sampleOneLevel(levelAt(m0), s, decode, u, v, w, linear, volume);
  // A whole level needs no second mip. Otherwise 2.25 blends mips 2 and 3, with a weight of 0.25
  // on mip 3.
  if (t <= 0.0f || m0 + 1 >= view.mipLevels) return a;
  return lerp(a, sampleOneLevel(levelAt(m0 + 1), s, decode, u, v, w, linear, volume), t);
}

Float4 sampleAny(const ResourceView& view, const SamplerState& s, float u, float v, float w, float lod,
                 uint32_t slice, bool volume) {
  // The mip count is tested because `sample` subtracts 1 from it unsigned, and zero would wrap to
  // a huge last level. A view that fails reads as zeros, not as the border colour.
  if (!view.bound() || !view.isTexture() || view.mipLevels == 0 || !viewSubresource(view, 0, slice))
    return {};
  // Each listed format gets its own copy of the sampling code with the decoder built in; the rest
  // pay for an indirect call per texel.
  switch (view.format) {
    case Format::R8G8B8A8Unorm:
      return sample(view, s, OneFormat<Format::R8G8B8A8Unorm>{}, u, v, w, lod, slice, volume);
    case Format::R8G8B8A8UnormSrgb:
      return sample(view, s, OneFormat<Format::R8G8B8A8UnormSrgb>{}, u, v, w, lod, slice, volume);
    case Format::B8G8R8A8Unorm:
      return sample(view, s, OneFormat<Format::B8G8R8A8Unorm>{}, u, v, w, lod, slice, volume);
    case Format::R16G16B16A16Float:
      return sample(view, s, OneFormat<Format::R16G16B16A16Float>{}, u, v, w, lod, slice, volume);
    case Format::R32G32B32A32Float:
      return sample(view, s, OneFormat<Format::R32G32B32A32Float>{}, u, v, w, lod, slice, volume);
    case Format::R32Float:
      return sample(view, s, OneFormat<Format::R32Float>{}, u, v, w, lod, slice, volume);
    default: {
      // A format with no decoder samples as zeros.
      const TexelDecoder decode = texelDecoder(view.format);
      return decode ? sample(view, s, AnyFormat{decode}, u, v, w, lod, slice, volume) : Float4{};
    }
  }
}

}  // namespace

Float4 sampleLevel(const ResourceView& texture, const SamplerState& sampler, float u, float v, float lod,
                   uint32_t slice) {
  // Passing false for the volume flag means a 3D view sampled this way reads depth plane 0.
  return sampleAny(texture, sampler, u, v, 0.0f, lod, slice, false);
}

Float4 sampleLevel3D(const ResourceView& texture, const SamplerState& sampler, float u, float v, float w,
                     float lod) {
  // For a view that is not 3D, w is ignored and slice 0 is sampled as a flat texture.
  return sampleAny(texture, sampler, u, v, w, lod, 0, texture.kind == ViewKind::Texture3D);
}

}  // namespace d3d12::engine
