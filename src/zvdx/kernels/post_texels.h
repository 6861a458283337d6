#pragma once
// Reads and small maths shared by the post-processing pixel kernels: half
// texels of the chain's textures, the core's per-pixel buffer records,
// bilinear reads with clamping, luminance and the pixel a kernel shades.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/resource_view.h"
#include "platform/d3d12/engine/texel_codec.h"

namespace zvdx::kernels::post {

using d3d12::engine::Float4;
using d3d12::engine::ResourceView;

using d3d12::engine::texel::halfToFloat;

// Four halves at p, decoded exactly (subnormals kept, as halfToFloat) in
// one go: the kernels read most texels through here.
[[gnu::always_inline]] inline Float4 halves4(const void* p) {
  const __m128i h = _mm_unpacklo_epi16(_mm_loadl_epi64(static_cast<const __m128i*>(p)), _mm_setzero_si128());
  const __m128i exponent = _mm_and_si128(h, _mm_set1_epi32(0x7c00));
  const __m128i mantissa = _mm_and_si128(h, _mm_set1_epi32(0x3ff));
  __m128i bits =
      _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7fff)), 13), _mm_set1_epi32(112 << 23));
  // Infinities and NaNs get the all-ones exponent.
  bits = _mm_add_epi32(
      bits, _mm_and_si128(_mm_cmpeq_epi32(exponent, _mm_set1_epi32(0x7c00)), _mm_set1_epi32(112 << 23)));
  // Zeros and subnormals are m * 2^-24, a normal float (no denormal arithmetic).
  const __m128i small = _mm_cmpeq_epi32(exponent, _mm_setzero_si128());
  const __m128i subnormal =
      _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(mantissa), _mm_set1_ps(1.0f / 16777216.0f)));
  bits = _mm_or_si128(_mm_and_si128(small, subnormal), _mm_andnot_si128(small, bits));
  bits = _mm_or_si128(bits, _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16));
  Float4 r;
  _mm_storeu_ps(&r.x, _mm_castsi128_ps(bits));
  return r;
}

// A texture's level 0 as a row-pitched array of half texels.
struct HalfImage {
  const std::byte* data = nullptr;
  uint32_t width = 0, height = 0, rowPitch = 0, channels = 0;

  static HalfImage of(const ResourceView& v) {
    HalfImage h;
    if (!v.bound() || !v.isTexture() || !v.subresources) return h;
    const d3d12::engine::FormatInfo& f = d3d12::engine::formatInfo(v.format);
    const uint32_t bytes = f.bytes;
    if (f.numeric != d3d12::engine::Numeric::Float || (bytes != 2 && bytes != 4 && bytes != 8)) return h;
    const d3d12::engine::Subresource& s = v.subresources[0];
    h.data = v.data + s.offset;
    h.width = s.width;
    h.height = s.height;
    h.rowPitch = s.rowPitch;
    h.channels = bytes / 2;
    return h;
  }
  bool bound() const { return data != nullptr; }
  // Zeros outside the image; missing channels are 0.
  [[gnu::always_inline]] Float4 load(int x, int y) const {
    if (!data || x < 0 || y < 0 || uint32_t(x) >= width || uint32_t(y) >= height) return {};
    return texel(uint32_t(x), uint32_t(y));
  }
  // (x, y) inside the image.
  [[gnu::always_inline]] Float4 texel(uint32_t x, uint32_t y) const {
    const std::byte* p = data + size_t(y) * rowPitch + size_t(x) * channels * 2;
    switch (channels) {
      case 4:
        return halves4(p);
      case 2: {
        uint16_t h[2];
        std::memcpy(h, p, 4);
        return {halfToFloat(h[0]), halfToFloat(h[1]), 0.0f, 0.0f};
      }
      default: {
        uint16_t h;
        std::memcpy(&h, p, 2);
        return {halfToFloat(h), 0.0f, 0.0f, 0.0f};
      }
    }
  }
  [[gnu::always_inline]] Float4 loadClamped(int x, int y) const {
    if (!data) return {};
    return load(std::clamp(x, 0, int(width) - 1), std::clamp(y, 0, int(height) - 1));
  }
  // Bilinear at (u, v) in texels (texel centres at +0.5), clamped to the edge.
  [[gnu::always_inline]] Float4 bilinear(float u, float v) const {
    const float fx = u - 0.5f, fy = v - 0.5f;
    const float x0 = std::floor(fx), y0 = std::floor(fy);
    const float ax = fx - x0, ay = fy - y0;
    const int ix = int(x0), iy = int(y0);
    return blend(loadClamped(ix, iy), loadClamped(ix + 1, iy), loadClamped(ix, iy + 1),
                 loadClamped(ix + 1, iy + 1), ax, ay);
  }
  // The bilinear weighting of four texels (a b above c d) at fractions ax, ay.
  [[gnu::always_inline]] static Float4 blend(const Float4& a, const Float4& b, const Float4& c, const Float4& d,
                                             float ax, float ay) {
    Float4 r;
    for (int i = 0; i < 4; ++i)
      r[i] = (a[i] * (1.0f - ax) + b[i] * ax) * (1.0f - ay) + (c[i] * (1.0f - ax) + d[i] * ax) * ay;
    return r;
  }
};

// Structured elements of the core's buffers. The common case, an element at
// least as large as what is read, is one fixed-size load; a smaller stride
// reads what the element holds, as loadStructured does.
template <class T>
[[gnu::always_inline]] inline T loadElement(const ResourceView& view, uint64_t index) {
  if (view.stride >= sizeof(T)) {
    T value;
    if (index < view.numElements && (index + 1) * view.stride <= view.size) {
      std::memcpy(&value, view.data + index * view.stride, sizeof(T));
      return value;
    }
    return T{};
  }
  return d3d12::engine::loadStructured<T>(view, index);
}

[[gnu::always_inline]] inline Float4 loadHalf4(const ResourceView& view, uint64_t index) {
  if (view.stride >= 8 && index < view.numElements && (index + 1) * view.stride <= view.size)
    return halves4(view.data + index * view.stride);
  const auto h = loadElement<std::array<uint16_t, 4>>(view, index);
  return {halfToFloat(h[0]), halfToFloat(h[1]), halfToFloat(h[2]), halfToFloat(h[3])};
}
inline Float4 loadFloat4(const ResourceView& view, uint64_t index) {
  const auto f = loadElement<std::array<float, 4>>(view, index);
  return {f[0], f[1], f[2], f[3]};
}
// "Velocity" and "Checker Velocity": float2 per pixel.
inline std::array<float, 2> loadVelocity(const ResourceView& view, uint64_t index) {
  return loadElement<std::array<float, 2>>(view, index);
}
// "SVGF ID": int32 per pixel, -1 on the background; -1 where unbound.
inline int32_t loadId(const ResourceView& view, uint64_t index) {
  if (!d3d12::engine::bufferElement(view, index)) return -1;
  return loadElement<int32_t>(view, index);
}

inline float luminance(const Float4& c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

// Asks for the cache lines of elements [first, first + count) of a buffer,
// or of a texture row, ahead of their use: a span reads only a short run of
// each row, too short for the hardware to see the stream.
inline void prefetchElements(const ResourceView& view, uint64_t first, uint64_t count) {
  if (!view.data || first >= view.numElements) return;
  const uint64_t end = std::min(view.size, std::min(first + count, view.numElements) * view.stride);
  for (uint64_t at = first * view.stride; at < end; at += 64)
    _mm_prefetch(reinterpret_cast<const char*>(view.data + at), _MM_HINT_T0);
}
inline void prefetchRow(const HalfImage& image, uint32_t y, uint32_t x0, uint32_t count) {
  if (!image.data || y >= image.height || x0 >= image.width) return;
  const std::byte* row = image.data + size_t(y) * image.rowPitch;
  const size_t end = size_t(std::min(image.width, x0 + count)) * image.channels * 2;
  for (size_t at = size_t(x0) * image.channels * 2; at < end; at += 64)
    _mm_prefetch(reinterpret_cast<const char*>(row + at), _MM_HINT_T0);
}

// The span function of a kernel that shades each pixel by itself: the pixel
// function called in a loop the compiler can see through.
template <bool (*Pixel)(const d3d12::engine::PixelInput&, const d3d12::engine::KernelContext&,
                        d3d12::engine::PixelOutput&)>
void eachPixelOfSpan(const d3d12::engine::PixelSpan& span, const d3d12::engine::KernelContext& context,
                     d3d12::engine::PixelOutput* out, bool* keep) {
  d3d12::engine::PixelInput in{};
  in.primitiveId = span.primitiveId;
  in.instanceId = span.instanceId;
  in.frontFacing = span.frontFacing;
  for (int32_t x = span.x0; x < span.x1; ++x) {
    in.position = {float(x) + 0.5f, float(span.y) + 0.5f, 0.0f, 1.0f};
    keep[x - span.x0] = Pixel(in, context, out[x - span.x0]);
  }
}

inline uint32_t pixelX(const d3d12::engine::PixelInput& in) { return uint32_t(in.position.x); }
inline uint32_t pixelY(const d3d12::engine::PixelInput& in) { return uint32_t(in.position.y); }

// Half targets overflow to infinity past 65504.
inline float halfRange(float v) { return std::clamp(v, -65504.0f, 65504.0f); }

}  // namespace zvdx::kernels::post
