#pragma once
// Reads and small maths shared by the post-processing pixel kernels: half
// texels of the chain's textures, the core's per-pixel buffer records,
// bilinear reads with clamping, luminance and the pixel a kernel shades.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/resource_view.h"

namespace zvdx::kernels::post {

using d3d12::engine::Float4;
using d3d12::engine::ResourceView;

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
  Float4 load(int x, int y) const {
    Float4 r;
    if (!data || x < 0 || y < 0 || uint32_t(x) >= width || uint32_t(y) >= height) return r;
    uint16_t h[4] = {};
    std::memcpy(h, data + size_t(y) * rowPitch + size_t(x) * channels * 2, channels * 2);
    for (uint32_t i = 0; i < channels; ++i) r[int(i)] = d3d12::engine::halfToFloat(h[i]);
    return r;
  }
  Float4 loadClamped(int x, int y) const {
    if (!data) return {};
    return load(std::clamp(x, 0, int(width) - 1), std::clamp(y, 0, int(height) - 1));
  }
  // Bilinear at (u, v) in texels (texel centres at +0.5), clamped to the edge.
  Float4 bilinear(float u, float v) const {
    const float fx = u - 0.5f, fy = v - 0.5f;
    const float x0 = std::floor(fx), y0 = std::floor(fy);
    const float ax = fx - x0, ay = fy - y0;
    const int ix = int(x0), iy = int(y0);
    const Float4 a = loadClamped(ix, iy), b = loadClamped(ix + 1, iy);
    const Float4 c = loadClamped(ix, iy + 1), d = loadClamped(ix + 1, iy + 1);
    Float4 r;
    for (int i = 0; i < 4; ++i)
      r[i] = (a[i] * (1.0f - ax) + b[i] * ax) * (1.0f - ay) + (c[i] * (1.0f - ax) + d[i] * ax) * ay;
    return r;
  }
};

inline Float4 loadHalf4(const ResourceView& view, uint64_t index) {
  const auto h = d3d12::engine::loadStructured<std::array<uint16_t, 4>>(view, index);
  return {d3d12::engine::halfToFloat(h[0]), d3d12::engine::halfToFloat(h[1]), d3d12::engine::halfToFloat(h[2]),
          d3d12::engine::halfToFloat(h[3])};
}
inline Float4 loadFloat4(const ResourceView& view, uint64_t index) {
  const auto f = d3d12::engine::loadStructured<std::array<float, 4>>(view, index);
  return {f[0], f[1], f[2], f[3]};
}
// "Velocity" and "Checker Velocity": float2 per pixel.
inline std::array<float, 2> loadVelocity(const ResourceView& view, uint64_t index) {
  return d3d12::engine::loadStructured<std::array<float, 2>>(view, index);
}
// "SVGF ID": int32 per pixel, -1 on the background; -1 where unbound.
inline int32_t loadId(const ResourceView& view, uint64_t index) {
  if (!d3d12::engine::bufferElement(view, index)) return -1;
  return d3d12::engine::loadStructured<int32_t>(view, index);
}

inline float luminance(const Float4& c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }

inline uint32_t pixelX(const d3d12::engine::PixelInput& in) { return uint32_t(in.position.x); }
inline uint32_t pixelY(const d3d12::engine::PixelInput& in) { return uint32_t(in.position.y); }

// Half targets overflow to infinity past 65504.
inline float halfRange(float v) { return std::clamp(v, -65504.0f, 65504.0f); }

}  // namespace zvdx::kernels::post
