// Per-tile rasterisation: coverage, depth test, pixel kernel, blending and
// target writes. One worker owns a tile, so pixels need no synchronisation.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "platform/d3d12/engine/rasterizer_internal.h"
#include "platform/d3d12/engine/texel_codec.h"

namespace d3d12::engine::raster {

namespace {

// Triangles are walked in blocks of 8 x 8 pixels, which can be skipped or accepted as a whole.
constexpr int kBlockShift = 3;
constexpr int kBlock = 1 << kBlockShift;

// A NaN fails the first comparison and becomes 0.
inline float saturate(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
inline Float4 saturate(const Float4& v) {
  return {saturate(v.x), saturate(v.y), saturate(v.z), saturate(v.w)};
}
inline Float4 splat(float f) { return {f, f, f, f}; }
inline Float4 oneMinus(const Float4& v) { return {1.0f - v.x, 1.0f - v.y, 1.0f - v.z, 1.0f - v.w}; }

// Returns a factor for all four channels. writeTarget uses x, y and z of the colour factors and
// only w of the alpha ones, so a colour mode used for alpha yields the alpha value.
Float4 blendFactor(Blend b, const Float4& src, const Float4& dst, const Float4& constant) {
  switch (b) {
    case Blend::Zero:
      return splat(0.0f);
    case Blend::One:
      return splat(1.0f);
    case Blend::SrcColor:
      return src;
    case Blend::InvSrcColor:
      return oneMinus(src);
    case Blend::SrcAlpha:
      return splat(src.w);
    case Blend::InvSrcAlpha:
      return splat(1.0f - src.w);
    case Blend::DestAlpha:
      return splat(dst.w);
    case Blend::InvDestAlpha:
      return splat(1.0f - dst.w);
    case Blend::DestColor:
      return dst;
    case Blend::InvDestColor:
      return oneMinus(dst);
    // Source alpha 0.75 over destination alpha 0.5 gives 0.5 for the colours; the alpha factor is
    // fixed at 1.
    case Blend::SrcAlphaSat: {
      const float f = std::min(src.w, 1.0f - dst.w);
      return {f, f, f, 1.0f};
    }
    case Blend::BlendFactor:
      return constant;
    case Blend::InvBlendFactor:
      return oneMinus(constant);
  }
  return splat(0.0f);
}

inline float blendOp(BlendOp op, float src, float srcFactor, float dst, float dstFactor) {
  switch (op) {
    case BlendOp::Add:
      return src * srcFactor + dst * dstFactor;
    case BlendOp::Subtract:
      return src * srcFactor - dst * dstFactor;
    case BlendOp::RevSubtract:
      return dst * dstFactor - src * srcFactor;
    // Min and Max compare the plain values; the factors play no part.
    case BlendOp::Min:
      return std::min(src, dst);
    case BlendOp::Max:
      return std::max(src, dst);
  }
  return src;
}

// Encodes into a scratch texel and merges it bit by bit, so bits outside the mask keep what the
// target held. With a mask byte of 0x0f, the upper four bits of that byte survive.
inline void maskedStore(const TargetOutput& t, std::byte* p, Float4 value) {
  alignas(16) std::byte texel[16];
  t.encode(value, texel);
  for (uint32_t i = 0; i < t.bytes; ++i) {
    const auto m = std::byte(t.byteMask[i]);
    p[i] = (p[i] & ~m) | (texel[i] & m);
  }
}

// ZUtils::floatToHalf on four floats at once, bit for bit: rounding half
// away from zero, magnitudes below 2^-14 to a signed zero, NaNs kept.
inline __m128i floatToHalf4(__m128 value) {
  const __m128i bits = _mm_castps_si128(value);
  const __m128i sign = _mm_and_si128(_mm_srli_epi32(bits, 16), _mm_set1_epi32(0x8000));
  __m128i mag = _mm_and_si128(bits, _mm_set1_epi32(0x7fffffff));
  // Rounding, unless it would carry into the sign.
  const __m128i rounded = _mm_add_epi32(_mm_and_si128(mag, _mm_set1_epi32(~0xfff)), _mm_set1_epi32(0x1000));
  // Bit 12 is the highest of the 13 mantissa bits that get dropped. Where it is set, the rounded
  // value carries into bit 13, the lowest one kept.
  const __m128i round =
      _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(mag, _mm_set1_epi32(0x1000)), _mm_set1_epi32(0x1000)),
                    _mm_cmpgt_epi32(rounded, _mm_setzero_si128()));
  mag = _mm_or_si128(_mm_and_si128(round, rounded), _mm_andnot_si128(round, mag));
  const __m128i e = _mm_srli_epi32(mag, 23);
  const __m128i mantissa = _mm_and_si128(_mm_srli_epi32(mag, 13), _mm_set1_epi32(0x3ff));
  // The exponent bias goes from 127 to 15, a difference of 112: 1.0 has e = 127 and becomes 15 <<
  // 10 = 0x3c00.
  const __m128i normal = _mm_or_si128(_mm_slli_epi32(_mm_sub_epi32(e, _mm_set1_epi32(112)), 10), mantissa);
  const __m128i infinite = _mm_set1_epi32(0x7c00);
  // A NaN whose set bits are all among the dropped ones would turn into infinity; this puts a 1 in
  // the lowest bit.
  const __m128i sticky = _mm_andnot_si128(
      _mm_cmpeq_epi32(_mm_and_si128(mag, _mm_set1_epi32(0x1fff)), _mm_setzero_si128()), _mm_set1_epi32(1));
  const __m128i nan = _mm_or_si128(_mm_or_si128(infinite, mantissa), sticky);
  const __m128i isZero = _mm_cmplt_epi32(e, _mm_set1_epi32(113));
  // Exponents 113 to 142 fit a half. 65520 rounds up to exponent 143 and so becomes infinity.
  const __m128i isNormal = _mm_andnot_si128(isZero, _mm_cmplt_epi32(e, _mm_set1_epi32(143)));
  // Infinity itself also lands here, but its mantissa and sticky bit are zero, so it comes out as
  // 0x7c00.
  const __m128i isNan = _mm_cmpgt_epi32(e, _mm_set1_epi32(254));
  const __m128i isInfinite =
      _mm_andnot_si128(_mm_or_si128(_mm_or_si128(isZero, isNormal), isNan), _mm_set1_epi32(-1));
  // The masks exclude one another, and a lane in none of them stays 0 and receives just its sign.
  __m128i r = _mm_and_si128(isNormal, normal);
  r = _mm_or_si128(r, _mm_and_si128(isInfinite, infinite));
  r = _mm_or_si128(r, _mm_and_si128(isNan, nan));
  return _mm_or_si128(r, sign);
}

inline void storeHalves(std::byte* p, const Float4& v, int channels) {
  __m128i h = floatToHalf4(_mm_loadu_ps(&v.x));
  // The pack saturates as signed 16 bits, so 0xbc00 (-1.0) would become 0x7fff. Less 0x8000 it is
  // 0x3c00, which passes, and the addition below restores it.
  h = _mm_packs_epi32(_mm_sub_epi32(h, _mm_set1_epi32(0x8000)), h);  // 16 bits each, kept through the bias
  h = _mm_add_epi16(h, _mm_set1_epi16(int16_t(0x8000)));
  // Fixed sizes: a copy of a variable length would cost more than the texel.
  if (channels == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), h);
  } else if (channels == 2) {
    const uint32_t two = uint32_t(_mm_cvtsi128_si32(h));
    std::memcpy(p, &two, 4);
  } else {
    const uint16_t one = uint16_t(_mm_cvtsi128_si32(h));
    std::memcpy(p, &one, 2);
  }
}

// Writes one texel: directly for the two common formats, otherwise through saturation, blending
// and the write mask as the target asks.
inline void writeTarget(const TargetOutput& t, std::byte* p, Float4 src) {
  // Only a plain overwrite may take the shortcuts, because they never read the old texel.
  if (t.halfChannels && !t.blend && t.fullMask) {
    storeHalves(p, src, t.halfChannels);
    return;
  }
  // The codec's own clamp is the saturate below: the same bytes, NaNs included.
  if (t.unorm8x4 && !t.blend && t.fullMask) {
    texel::encodeUnorm8x4(src, reinterpret_cast<uint8_t*>(p));
    return;
  }
  // Integer targets skip both the clamp and blending, even if blending is set.
  if (!t.integer) {
    if (t.normalized) src = saturate(src);
    if (t.blend) {
      const BlendTargetState& s = t.state;
      // Reads what earlier primitives left here, so the result depends on primitives arriving in
      // order.
      const Float4 dst = t.decode(p);
      const Float4 fs = blendFactor(s.srcBlend, src, dst, t.blendFactor);
      const Float4 fd = blendFactor(s.destBlend, src, dst, t.blendFactor);
      const float fsa = blendFactor(s.srcBlendAlpha, src, dst, t.blendFactor).w;
      const float fda = blendFactor(s.destBlendAlpha, src, dst, t.blendFactor).w;
      // `src` is replaced only now, after all factors have been taken from the unblended colour.
      src = Float4{blendOp(s.blendOp, src.x, fs.x, dst.x, fd.x), blendOp(s.blendOp, src.y, fs.y, dst.y, fd.y),
                   blendOp(s.blendOp, src.z, fs.z, dst.z, fd.z),
                   blendOp(s.blendOpAlpha, src.w, fsa, dst.w, fda)};
    }
  }
  if (t.fullMask)
    t.encode(src, p);
  else
    maskedStore(t, p, src);
}

// Depth test in the buffer's own precision; `encoded` keeps the value to write.
inline bool depthPasses(const DrawConstants& d, const std::byte* p, float z, uint32_t& encoded) {
  switch (d.depthMode) {
    case DepthMode::D32: {
      float stored;
      std::memcpy(&stored, p, 4);
      return compare(d.depthFunc, z, stored);
    }
    case DepthMode::D24S8: {
      // The depth sits in the low 24 bits; the upper 8 are masked off for the comparison.
      uint32_t stored;
      std::memcpy(&stored, p, 4);
      // Done in double because a float has too few bits to add the half near the top of the range.
      // z = 0.5 gives 8388608.
      encoded = uint32_t(double(z) * 16777215.0 + 0.5);
      return compare(d.depthFunc, encoded, stored & 0xffffffu);
    }
    case DepthMode::D16: {
      uint16_t stored;
      std::memcpy(&stored, p, 2);
      encoded = uint32_t(z * 65535.0f + 0.5f);
      return compare(d.depthFunc, encoded, uint32_t(stored));
    }
    case DepthMode::None:
      break;
  }
  return true;
}

// Must follow a passing depthPasses for the same pixel, since `encoded` comes from there. D32
// leaves it alone and stores z.
inline void depthStore(const DrawConstants& d, std::byte* p, float z, uint32_t encoded) {
  switch (d.depthMode) {
    case DepthMode::D32:
      std::memcpy(p, &z, 4);
      break;
    case DepthMode::D24S8: {
      uint32_t stored;
      std::memcpy(&stored, p, 4);
      // Replaces the depth and keeps the upper 8 bits of the stored word.
      stored = (stored & 0xff000000u) | encoded;
      std::memcpy(p, &stored, 4);
      break;
    }
    case DepthMode::D16: {
      const uint16_t v = uint16_t(encoded);
      std::memcpy(p, &v, 2);
      break;
    }
    case DepthMode::None:
      break;
  }
}

// `linear(i)` is plane i at the pixel: value / w for perspective varyings,
// the value itself for depth, 1/w and flat varyings.
template <class Linear>
inline void shadePixel(const DrawConstants& d, const PrimitiveRecord& r, int32_t x, int32_t y,
                       Linear&& linear) {
  float z = linear(0);
  // The clamp comes before the test, so the encodings stay in range for limits within 0 to 1. A
  // NaN ends up as minDepth.
  z = z > d.minDepth ? (z < d.maxDepth ? z : d.maxDepth) : d.minDepth;
  std::byte* depth = nullptr;
  uint32_t encodedDepth = 0;
  if (d.depthMode != DepthMode::None) {
    depth = d.depthBase + uint64_t(y) * d.depthPitch + uint64_t(x) * d.depthBytes;
    if (!depthPasses(d, depth, z, encodedDepth)) return;
  }
  if (d.pixelKernel) {
    // Plane 1 holds 1 / w, which is linear on the screen where w is not. With 1 / w = 0.25 and a
    // stored value / w of 0.5, the varying is 0.5 * 4 = 2.
    const float w = 1.0f / linear(1);
    float varyings[kMaxVaryings];
    for (uint32_t i = 0; i < d.varyingCount; ++i) {
      const float v = linear(2 + int(i));
      varyings[i] = (d.flatMask >> i & 1u) ? v : v * w;
    }
    PixelOutput out;  // zeros: a target the kernel leaves alone gets 0
    const PixelInput in{
        {float(x) + 0.5f, float(y) + 0.5f, z, w}, varyings, r.primitiveId, r.instanceId, r.frontFacing};
    // A discarded pixel leaves here before both the depth and the colour writes.
    if (!d.pixelKernel->pixel(in, *d.pixelContext, out)) return;
    if (depth && d.depthWrite) depthStore(d, depth, z, encodedDepth);
    for (uint32_t t = 0; t < d.targetCount; ++t) {
      const TargetOutput& target = d.targets[t];
      // An unbound slot is skipped, but the others keep their index into the kernel's colours.
      if (target.base)
        writeTarget(target, target.base + uint64_t(y) * target.pitch + uint64_t(x) * target.bytes,
                    out.color[t]);
    }
  } else if (depth && d.depthWrite) {
    // Without a pixel kernel the draw only updates depth.
    depthStore(d, depth, z, encodedDepth);
  }
}

}  // namespace

// The covered pixels of each row of one triangle, through the kernel's span
// function: the same pixels as the block walk below, row by row.
void shadeTriangleSpans(const DrawConstants& d, const PrimitiveRecord& r, const PixelRect& rect) {
  constexpr int64_t kStep = kSubpixel;
  // Change of each edge value from one pixel to the next on the right, a step of 256 positions.
  const int64_t a0 = r.edgeA[0] * kStep, a1 = r.edgeA[1] * kStep, a2 = r.edgeA[2] * kStep;
  PixelOutput out[kMaxPixelSpan];
  bool keep[kMaxPixelSpan];
  for (int32_t y = rect.y0; y < rect.y1; ++y) {
    const int64_t py = int64_t(y) * kSubpixel + kSubpixel / 2,
                  px = int64_t(rect.x0) * kSubpixel + kSubpixel / 2;
    // A triangle covers one run of each row: the steps k from rect.x0 at
    // which every edge e + a k is >= 0.
    int64_t lo = 0, hi = rect.x1 - rect.x0;
    const int64_t steps[3] = {a0, a1, a2};
    for (int i = 0; i < 3; ++i) {
      const int64_t e = r.edgeA[i] * px + r.edgeB[i] * py + r.edgeC[i], a = steps[i];
      if (a > 0) {
        // The edge is entered on the way right, so round up: e = -5 and a = 2 give step 3, where
        // the value is 1; at step 2 it is still -1.
        if (e < 0) lo = std::max(lo, (-e + a - 1) / a);
      } else if (e < 0) {
        // Negative at the start and not rising, the edge excludes the whole row.
        hi = 0;
      } else if (a < 0) {
        // The edge is left on the way right: e = 5 and a = -2 allow steps 0 to 2, with values 5, 3
        // and 1, so the exclusive end is 3. A flat edge with e >= 0 sets no limit.
        hi = std::min(hi, e / -a + 1);
      }
    }
    if (lo >= hi) continue;
    const int32_t first = rect.x0 + int32_t(lo), x = rect.x0 + int32_t(hi);
    // Long runs are cut into pieces that fit `out` and `keep`.
    for (int32_t x0 = first; x0 < x; x0 += kMaxPixelSpan) {
      const int32_t x1 = std::min(x, x0 + kMaxPixelSpan);
      const int n = x1 - x0;
      const PixelSpan span{x0, x1, y, r.primitiveId, r.instanceId, r.frontFacing};
      if (d.directSpans) {
        const TargetOutput& target = d.targets[0];
        std::byte* texels = target.base + uint64_t(y) * target.pitch + uint64_t(x0) * target.bytes;
        // When the kernel answers false, the same piece goes through the general path below.
        if (d.pixelKernel->spanTexels(span, *d.pixelContext, d.directFormat, texels)) continue;
      }
      for (int i = 0; i < n; ++i) {
        // The arrays are reused between pieces, so colours are cleared and pixels marked as kept
        // before each call, just as shadePixel starts with a zeroed output.
        for (uint32_t t = 0; t < d.targetCount; ++t) out[i].color[t] = Float4{};
        keep[i] = true;
      }
      d.pixelKernel->span(span, *d.pixelContext, out, keep);
      for (uint32_t t = 0; t < d.targetCount; ++t) {
        const TargetOutput& target = d.targets[t];
        if (!target.base) continue;
        std::byte* row = target.base + uint64_t(y) * target.pitch;
        // The same choices as in writeTarget, made once per piece instead of once per pixel.
        if (target.halfChannels && !target.blend && target.fullMask) {
          for (int i = 0; i < n; ++i)
            if (keep[i]) storeHalves(row + uint64_t(x0 + i) * target.bytes, out[i].color[t], target.halfChannels);
          continue;
        }
        if (target.unorm8x4 && !target.blend && target.fullMask) {
          auto* texels = reinterpret_cast<uint8_t*>(row) + 4 * int64_t(x0);
          for (int i = 0; i < n; ++i)
            if (keep[i]) texel::encodeUnorm8x4(out[i].color[t], texels + 4 * i);
          continue;
        }
        for (int i = 0; i < n; ++i)
          if (keep[i]) writeTarget(target, row + uint64_t(x0 + i) * target.bytes, out[i].color[t]);
      }
    }
  }
}

// Takes each record in turn and finishes it within the tile before the next, which is what keeps
// blending and depth ties in primitive order.
void rasterizeTriangles(const DrawConstants& d, const PixelRect& tile, const PrimitiveRecord* const* records,
                        size_t count) {
  // The span path has no depth test or depth write, so it serves only draws without a depth
  // buffer.
  if (d.pixelKernel && d.pixelKernel->span && d.depthMode == DepthMode::None) {
    for (size_t n = 0; n < count; ++n) {
      const PixelRect rect = intersect(records[n]->rect, tile);
      if (!rect.empty()) shadeTriangleSpans(d, *records[n], rect);
    }
    return;
  }
  constexpr int64_t kStep = kSubpixel;
  // Distance from the first to the last centre of a block: 7 * 256 = 1792.
  constexpr int64_t kSpan = int64_t(kBlock - 1) * kSubpixel;
  for (size_t n = 0; n < count; ++n) {
    const PrimitiveRecord& r = *records[n];
    const PixelRect rect = intersect(r.rect, tile);
    if (rect.empty()) continue;
    const Plane* planes = r.planes();
    // Widened to 64 bits here, because the products with positions below exceed 32.
    const int64_t a0 = r.edgeA[0], a1 = r.edgeA[1], a2 = r.edgeA[2];
    const int64_t b0 = r.edgeB[0], b1 = r.edgeB[1], b2 = r.edgeB[2];
    // Offsets from a block's first centre to its smallest and largest edge values.
    const int64_t lo0 = std::min<int64_t>(a0, 0) * kSpan + std::min<int64_t>(b0, 0) * kSpan;
    // An edge is linear, so its extremes lie at corner centres and follow from the signs of its
    // coefficients. For a = b = -1024 the smallest offset is 2 * -1024 * 1792 = -3670016 and the
    // largest is 0.
    const int64_t lo1 = std::min<int64_t>(a1, 0) * kSpan + std::min<int64_t>(b1, 0) * kSpan;
    const int64_t lo2 = std::min<int64_t>(a2, 0) * kSpan + std::min<int64_t>(b2, 0) * kSpan;
    const int64_t hi0 = std::max<int64_t>(a0, 0) * kSpan + std::max<int64_t>(b0, 0) * kSpan;
    const int64_t hi1 = std::max<int64_t>(a1, 0) * kSpan + std::max<int64_t>(b1, 0) * kSpan;
    const int64_t hi2 = std::max<int64_t>(a2, 0) * kSpan + std::max<int64_t>(b2, 0) * kSpan;

    // Blocks start on multiples of 8, so x0 = 13 begins at 8; the loops inside are cut back to the
    // rectangle.
    for (int32_t by = rect.y0 & ~(kBlock - 1); by < rect.y1; by += kBlock) {
      const int64_t py = int64_t(by) * kSubpixel + kSubpixel / 2;
      for (int32_t bx = rect.x0 & ~(kBlock - 1); bx < rect.x1; bx += kBlock) {
        const int64_t px = int64_t(bx) * kSubpixel + kSubpixel / 2;
        const int64_t e0 = a0 * px + b0 * py + r.edgeC[0];
        const int64_t e1 = a1 * px + b1 * py + r.edgeC[1];
        const int64_t e2 = a2 * px + b2 * py + r.edgeC[2];
        // If even the largest value of one edge is negative, no centre in the block is inside.
        if (e0 + hi0 < 0 || e1 + hi1 < 0 || e2 + hi2 < 0) continue;
        // If the smallest values are all >= 0, every centre is inside and the test per pixel can
        // be skipped.
        const bool full = e0 + lo0 >= 0 && e1 + lo1 >= 0 && e2 + lo2 >= 0;
        const int32_t x0 = std::max(bx, rect.x0), x1 = std::min(bx + kBlock, rect.x1);
        const int32_t y0 = std::max(by, rect.y0), y1 = std::min(by + kBlock, rect.y1);
        for (int32_t y = y0; y < y1; ++y) {
          const int64_t dy = int64_t(y - by) * kStep, dx = int64_t(x0 - bx) * kStep;
          // Moves from the block's first centre to the first pixel of this row; the loop then only
          // adds a step per pixel.
          int64_t r0 = e0 + b0 * dy + a0 * dx, r1 = e1 + b1 * dy + a1 * dx, r2 = e2 + b2 * dy + a2 * dx;
          const float fy = float(y) + 0.5f - r.refY;
          for (int32_t x = x0; x < x1; ++x, r0 += a0 * kStep, r1 += a1 * kStep, r2 += a2 * kStep) {
            // The OR is negative exactly when at least one of the three values is.
            if (!full && (r0 | r1 | r2) < 0) continue;
            // Planes are anchored at the first vertex, so they take distances from it. Each is
            // evaluated afresh, so no error builds up along the row.
            const float fx = float(x) + 0.5f - r.refX;
            shadePixel(d, r, x, y,
                       [&](int i) { return planes[i].c + planes[i].dx * fx + planes[i].dy * fy; });
          }
        }
      }
    }
  }
}

// Steps pixel by pixel along the major axis, computing the minor coordinate and t from the line's
// own start, so a line crossing several tiles joins up without a seam.
void rasterizeLines(const DrawConstants& d, const PixelRect& tile, const PrimitiveRecord* const* records,
                    size_t count) {
  for (size_t n = 0; n < count; ++n) {
    const PrimitiveRecord& r = *records[n];
    const PixelRect rect = intersect(r.rect, tile);
    if (rect.empty()) continue;
    const Plane* planes = r.planes();
    const int32_t majorLo = std::max(r.first, r.xMajor ? rect.x0 : rect.y0);
    const int32_t majorHi = std::min(r.last, r.xMajor ? rect.x1 : rect.y1);
    const int32_t minorLo = r.xMajor ? rect.y0 : rect.x0, minorHi = r.xMajor ? rect.y1 : rect.x1;
    for (int32_t i = majorLo; i < majorHi; ++i) {
      const float centre = float(i) + 0.5f;
      const int32_t m = int32_t(std::floor(r.minorStart + r.minorSlope * (centre - r.majorStart)));
      // A pixel outside the minor range is left out rather than clamped: it belongs to another
      // tile or lies beyond the clip rectangle.
      if (m < minorLo || m >= minorHi) continue;
      float t = (centre - r.majorStart) * r.invMajorLength;
      // Rounding could push t slightly past an end, which would extrapolate the attributes.
      t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
      const int32_t x = r.xMajor ? i : m, y = r.xMajor ? m : i;
      // For lines dx is the whole change from start to end, so it is scaled by t alone and dy is
      // not read.
      shadePixel(d, r, x, y, [&](int k) { return planes[k].c + planes[k].dx * t; });
    }
  }
}

}  // namespace d3d12::engine::raster
