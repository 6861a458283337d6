#include "zvdx/kernels/output_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/sampler_state.h"
#include "platform/d3d12/engine/texel_codec.h"
#include "zvdx/kernels/post_texels.h"
#include "zvdx/kernels/records/output_constants.h"

namespace zvdx::kernels {

namespace {

using namespace d3d12::engine;

struct OutputState {
  ResourceView views[kOutputSlotCount];
  SamplerState imageSampler, overlaySampler;
  OutputConstants k;
  uint32_t width, height;  // of the image's rectangle in the target
  uint32_t originX, originY;  // its top left corner: a letterboxed image sits inside the target
  float gizmoLod;          // above 0, so that the maximum sampler minifies
  float guide[3];          // the guide colour as the 8-bit overlay holds it
  int32_t windowLow;       // guide-widening offsets windowLow .. windowLow + width - 1
  // Rows read directly: every bound image at the target's size in a plain format.
  bool directRows;
  // Otherwise every bound image in a plain format, at level 0 under the
  // samplers the pass binds, and no guide to widen: scaledSpan gives each
  // pixel what outputPixel would, with each column's texels found once a span.
  bool scaledRows;
  bool imageHalves;  // with directRows: the image is half-float, else 8-bit
  // Neither the transparency nor the active-pixel display is on.
  bool noDisplays;
};

enum class RowFormat { None, Rgba8, Half4 };

RowFormat rowFormat(const ResourceView& v, uint32_t width, uint32_t height) {
  if (!v.bound() || !v.isTexture() || !v.subresources) return RowFormat::None;
  const Uint3 size = textureSize(v);
  if (size.x != width || size.y != height) return RowFormat::None;
  if (v.format == Format::R8G8B8A8Unorm) return RowFormat::Rgba8;
  if (v.format == Format::R16G16B16A16Float) return RowFormat::Half4;
  return RowFormat::None;
}

inline Float4 rowTexel(const ResourceView& v, uint32_t x, uint32_t y) {
  const Subresource& sub = v.subresources[0];
  const std::byte* p = v.data + sub.offset + size_t(y) * sub.rowPitch;
  if (v.format == Format::R8G8B8A8Unorm) return texel::decodeUnorm8x4(reinterpret_cast<const uint8_t*>(p) + 4 * x);
  return post::halves4(p + 8 * size_t(x));
}

void outputSetup(const BindingContext& b, void* state) {
  auto& s = *static_cast<OutputState*>(state);
  for (int i = 0; i < kOutputSlotCount; ++i) s.views[i] = b.shaderResource(uint32_t(i), 0);
  s.imageSampler = b.sampler(0, 0);
  s.overlaySampler = b.sampler(1, 0);
  const ConstantData cb = b.constants(0, 1);
  s.k = {};
  if (cb.bound()) std::memcpy(&s.k, cb.data, std::min<size_t>(cb.size, sizeof s.k));
  // The target's size, per draw; the image's stands in when none is given.
  const ConstantData rc = b.constants(0, 0);
  const Uint3 imageSize = textureSize(s.views[kOutputImage]);
  s.width = rc.load<uint32_t>(0) ? rc.load<uint32_t>(0) : imageSize.x;
  s.height = rc.load<uint32_t>(4) ? rc.load<uint32_t>(4) : imageSize.y;
  s.originX = rc.load<uint32_t>(8);
  s.originY = rc.load<uint32_t>(12);
  s.gizmoLod = 0.001f;
  for (int c = 0; c < 3; ++c) s.guide[c] = float(texel::floatToUnorm8(s.k.gridColor[c])) / 255.0f;
  s.windowLow = -int32_t((std::max(s.k.gridLineWidth, 1u) - 1) / 2);
  const ResourceView& image = s.views[kOutputImage];
  const ResourceView& gizmos = s.views[kOutputRasterGizmos];
  const ResourceView& overlay = s.views[kOutputOverlay];
  s.directRows = rowFormat(image, s.width, s.height) != RowFormat::None &&
                 (!gizmos.bound() || rowFormat(gizmos, s.width, s.height) == RowFormat::Rgba8) &&
                 (!s.k.blendOverlay || !overlay.bound() || rowFormat(overlay, s.width, s.height) != RowFormat::None) &&
                 s.k.gridLineWidth <= 32 && s.originX == 0 && s.originY == 0;
  s.imageHalves = rowFormat(image, s.width, s.height) == RowFormat::Half4;
  const auto plain = [](const ResourceView& v) {
    if (!v.bound()) return true;
    const Uint3 size = textureSize(v);
    return rowFormat(v, size.x, size.y) != RowFormat::None && v.kind == ViewKind::Texture2D &&
           v.mipLevels >= 1 && v.minLodClamp <= 0.0f && size.x > 0 && size.y > 0;
  };
  const auto clamped = [](const SamplerState& t) {
    return t.addressU == AddressMode::Clamp && t.addressV == AddressMode::Clamp && t.mipLodBias == 0.0f &&
           t.minLod <= 0.0f && t.maxLod >= 1.0f;
  };
  // Bilinear images (MIN_MAG_LINEAR_MIP_POINT) and the gizmos' maximum of
  // the linear footprint (MAXIMUM_MIN_LINEAR_MAG_MIP_POINT, minifying).
  s.scaledRows = !s.directRows && image.bound() && plain(image) && plain(gizmos) &&
                 (!s.k.blendOverlay || plain(overlay)) && s.k.gridLineWidth <= 1 && clamped(s.imageSampler) &&
                 clamped(s.overlaySampler) && s.imageSampler.filter == 0x14u &&
                 s.overlaySampler.filter == 0x190u;
  s.noDisplays = !s.k.highlightTransparentPixels && !(s.k.displayActivePixels && s.k.noiseThreshold > 0.0f);
}

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Whether a tap of the maximum sampler holds nothing but guide texels and
// empty ones: the maximum of the two is exactly the guide's colour.
inline bool isGuide(const OutputState& s, const Float4& t) {
  constexpr float kTolerance = 0.75f / 255.0f;
  return t.w > 1.0f - kTolerance && std::fabs(t.x - s.guide[0]) <= kTolerance &&
         std::fabs(t.y - s.guide[1]) <= kTolerance && std::fabs(t.z - s.guide[2]) <= kTolerance;
}

// The guides widened to gridLineWidth: a pixel within the line width of a
// guide texel shows the guide. Each tap of the maximum-reduction sampler
// covers up to 2 x 2 texels, so w x w texels take ceil(w / 2)^2 taps.
bool nearGuide(const OutputState& s, const ResourceView& gizmos, float gx, float gy, uint32_t gw, uint32_t gh) {
  const int32_t w = int32_t(s.k.gridLineWidth), lo = s.windowLow, hi = lo + w - 1;
  const float cx = std::floor(gx), cy = std::floor(gy);
  for (int32_t j = lo; j <= hi; j += 2) {
    const float ty = j + 1 <= hi ? cy + float(j) + 1.0f : cy + float(j) + 0.5f;
    for (int32_t i = lo; i <= hi; i += 2) {
      const float tx = i + 1 <= hi ? cx + float(i) + 1.0f : cx + float(i) + 0.5f;
      if (isGuide(s, sampleLevel(gizmos, s.overlaySampler, tx / float(gw), ty / float(gh), s.gizmoLod))) return true;
    }
  }
  return false;
}

uint64_t renderIndex(const OutputState& s, uint32_t x, uint32_t y) {
  const uint32_t rw = s.k.renderWidth, rh = s.k.renderHeight;
  if (!rw || !rh || !s.width || !s.height) return ~uint64_t(0);
  const uint32_t rx = std::min(uint32_t(uint64_t(x) * rw / s.width), rw - 1);
  const uint32_t ry = std::min(uint32_t(uint64_t(y) * rh / s.height), rh - 1);
  return uint64_t(ry) * rw + rx;
}

// Straight alpha: c (1 - a) + o a for red, green and blue; c's alpha stays.
inline Float4 blend(Float4 c, const Float4& o) {
  const float a = std::clamp(o.w, 0.0f, 1.0f), keep = c.w;
  const __m128 vc = toVector(c);
  c = fromVector(_mm_add_ps(vc, _mm_mul_ps(_mm_sub_ps(toVector(o), vc), _mm_set1_ps(a))));
  c.w = keep;
  return c;
}

// Everything after the three reads: the displays, the blends and the border.
inline Float4 shade(const OutputState& s, uint32_t x, uint32_t y, Float4 c, const Float4* overlay, Float4 g,
                    bool guide) {
  const OutputConstants& k = s.k;
  const bool displays = !s.noDisplays;
  const uint64_t p = displays ? renderIndex(s, x, y) : ~uint64_t(0);
  if (k.highlightTransparentPixels && p != ~uint64_t(0)) {
    // Coverage from "Checker RGB" when bound, else the background (id -1) counts as empty.
    float alpha = c.w;
    if (k.checkeredAlpha)
      alpha = post::loadHalf4(s.views[kOutputCheckerRgb], p).w;
    else if (s.views[kOutputSvgfId].bound() && post::loadId(s.views[kOutputSvgfId], p) < 0)
      alpha = 0.0f;
    alpha = std::clamp(alpha, 0.0f, 1.0f);
    if (alpha < 1.0f) {
      const float checker = ((x / 8 + y / 8) & 1) ? 0.6f : 0.4f;
      for (int i = 0; i < 3; ++i) c[i] = lerp(checker, c[i], alpha);
    }
  }
  if (k.displayActivePixels && k.noiseThreshold > 0.0f && p != ~uint64_t(0)) {
    const float variance = post::loadElement<float>(s.views[kOutputNoiseLevel], p);
    if (std::sqrt(std::max(variance, 0.0f)) > k.noiseThreshold) {
      c.x = lerp(c.x, 1.0f, 0.5f);
      c.y *= 0.5f;
      c.z *= 0.5f;
    }
  }
  if (overlay) c = blend(c, *overlay);
  if (guide) g = {s.guide[0], s.guide[1], s.guide[2], 1.0f};
  if (g.w > 0.0f) c = blend(c, g);
  const uint32_t b = k.rasterBorderWidth;
  if (b && (x < b || y < b || x + b >= s.width || y + b >= s.height))
    for (int i = 0; i < 3; ++i) c[i] = kRasterBorderColour[i];
  return c;
}

bool outputPixel(const PixelInput& in, const KernelContext& context, PixelOutput& out) {
  const auto& s = context.stateAs<OutputState>();
  const uint32_t x = post::pixelX(in) - s.originX, y = post::pixelY(in) - s.originY;
  const float u = (in.position.x - float(s.originX)) / float(std::max(s.width, 1u)),
              v = (in.position.y - float(s.originY)) / float(std::max(s.height, 1u));
  const Float4 c = sampleLevel(s.views[kOutputImage], s.imageSampler, u, v, 0.0f);
  Float4 o;
  if (s.k.blendOverlay) o = sampleLevel(s.views[kOutputOverlay], s.imageSampler, u, v, 0.0f);
  const ResourceView& gizmos = s.views[kOutputRasterGizmos];
  Float4 g{};
  bool guide = false;
  if (gizmos.bound()) {
    const Uint3 size = textureSize(gizmos);
    g = sampleLevel(gizmos, s.overlaySampler, u, v, s.gizmoLod);
    guide = s.k.gridLineWidth > 1 && g.w < 1.0f && size.x && size.y &&
            nearGuide(s, gizmos, u * float(size.x), v * float(size.y), size.x, size.y);
  }
  out.color[0] = shade(s, x, y, c, s.k.blendOverlay ? &o : nullptr, g, guide);
  return true;
}

inline bool isGuide(const OutputState& s, __m128 t) { return isGuide(s, fromVector(t)); }

// One row of a span with every image at the target's size: the texels are
// read directly, and the guide taps share their column maxima. The taps and
// their maxima are those of the maximum sampler at the texel centres, with
// the sampler's clamping at the edges, so the results are outputPixel's.
// Runs of pixels that show the image texel as it is (no gizmo texel, no
// overlay, display, guide or border: shade would return it unchanged) go to
// sink.unchanged(i, x, count), the others to sink.shaded(i, colour).
template <class Sink>
void outputRow(const PixelSpan& span, const OutputState& s, Sink&& sink) {
  const ResourceView& image = s.views[kOutputImage];
  const ResourceView& overlay = s.views[kOutputOverlay];
  const ResourceView& gizmos = s.views[kOutputRasterGizmos];
  const bool withOverlay = s.k.blendOverlay != 0, overlayBound = withOverlay && overlay.bound();
  const uint32_t y = uint32_t(span.y);
  const int32_t n = span.x1 - span.x0;
  const int32_t w = int32_t(s.k.gridLineWidth), lo = s.windowLow, hi = lo + w - 1;
  bool widen = gizmos.bound() && w > 1;
  // colMax[j][k]: the maximum over row block j of column x0 + lo + k.
  constexpr int kMaxBlocks = 16, kMaxColumns = kMaxPixelSpan + 32;
  alignas(16) __m128 colMax[kMaxBlocks][kMaxColumns];
  int blocks = 0;
  const int32_t maxX = int32_t(s.width) - 1, maxY = int32_t(s.height) - 1;
  const int32_t columns = n + w - 1;
  if (widen) {
    // A window of texels that all have alpha 0 holds no guide: the taps'
    // maxima there have alpha 0 too, and the span widens nothing.
    const Subresource& sub = gizmos.subresources[0];
    const auto* base = reinterpret_cast<const uint8_t*>(gizmos.data + sub.offset);
    uint8_t any = 0;
    for (int32_t j = lo; j <= hi && !any; ++j) {
      const uint8_t* row = base + size_t(std::clamp(int32_t(y) + j, 0, maxY)) * sub.rowPitch;
      for (int32_t k = 0; k < columns; ++k) any |= row[4 * size_t(std::clamp(span.x0 + lo + k, 0, maxX)) + 3];
    }
    widen = any != 0;
  }
  if (widen) {
    for (int32_t j = lo; j <= hi; j += 2, ++blocks) {
      const uint32_t r0 = uint32_t(std::clamp(int32_t(y) + j, 0, maxY));
      const uint32_t r1 = uint32_t(std::clamp(int32_t(y) + std::min(j + 1, hi), 0, maxY));
      for (int32_t k = 0; k < columns; ++k) {
        const uint32_t cx = uint32_t(std::clamp(span.x0 + lo + k, 0, maxX));
        colMax[blocks][k] = _mm_max_ps(toVector(rowTexel(gizmos, cx, r0)), toVector(rowTexel(gizmos, cx, r1)));
      }
    }
  }
  const auto guideAt = [&](int32_t i) {
    for (int j = 0; j < blocks; ++j)
      for (int32_t m = 0; m < w; m += 2) {
        const __m128 a = colMax[j][i + m], b = colMax[j][i + std::min(m + 1, w - 1)];
        if (isGuide(s, _mm_max_ps(a, b))) return true;
      }
    return false;
  };
  const uint8_t* gizmoRow = nullptr;
  if (gizmos.bound())
    gizmoRow = reinterpret_cast<const uint8_t*>(gizmos.data + gizmos.subresources[0].offset +
                                                size_t(y) * gizmos.subresources[0].rowPitch);
  const uint32_t b = s.k.rasterBorderWidth;
  const bool bareRow = s.noDisplays && !(b && (y < b || y + b >= s.height));
  // An overlay texel of alpha zero blends nothing in (the selection display
  // covers a few pixels of the view).
  const std::byte* overlayRow = nullptr;
  const bool overlayBytes = overlayBound && overlay.format == Format::R8G8B8A8Unorm;
  if (overlayBound)
    overlayRow = overlay.data + overlay.subresources[0].offset + size_t(y) * overlay.subresources[0].rowPitch;
  const auto overlayClear = [&](uint32_t x) {
    if (!overlayRow) return true;
    if (overlayBytes) return overlayRow[4 * size_t(x) + 3] == std::byte{0};
    uint16_t alpha;
    std::memcpy(&alpha, overlayRow + 8 * size_t(x) + 6, sizeof alpha);
    return (alpha & 0x7FFFu) == 0;
  };
  const auto bare = [&](int32_t i) {
    const uint32_t x = uint32_t(span.x0 + i);
    return (!gizmoRow || gizmoRow[4 * x + 3] == 0) && !(b && (x < b || x + b >= s.width)) && overlayClear(x) &&
           !(widen && guideAt(i));
  };
  // Without a border, guide widening or an overlay, only the gizmo texels'
  // alpha ends such a run: four texels are tested at once.
  const bool alphaOnly = bareRow && !b && !widen && !overlayRow;
  const auto firstCovered = [&](int32_t i) {
    if (!gizmoRow) return n;
    const uint8_t* p = gizmoRow + 4 * size_t(span.x0);
    for (; i + 4 <= n; i += 4) {
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i));
      if ((_mm_movemask_epi8(_mm_cmpeq_epi8(t, _mm_setzero_si128())) & 0x8888) != 0x8888) break;
    }
    while (i < n && p[4 * i + 3] == 0) ++i;
    return i;
  };
  for (int32_t i = 0; i < n;) {
    const uint32_t x = uint32_t(span.x0 + i);
    if (alphaOnly || (bareRow && bare(i))) {
      int32_t end = i;
      if (alphaOnly) {
        end = firstCovered(i);
      } else {
        ++end;
        while (end < n && bare(end)) ++end;
      }
      if (end > i) {
        sink.unchanged(i, x, end - i);
        i = end;
        continue;
      }
    }
    const Float4 c = rowTexel(image, x, y);
    Float4 o{};
    if (overlayBound) o = rowTexel(overlay, x, y);
    Float4 g{};
    bool guide = false;
    if (gizmoRow) {
      g = texel::decodeUnorm8x4(gizmoRow + 4 * x);
      guide = widen && g.w < 1.0f && guideAt(i);
    }
    sink.shaded(i, shade(s, x, y, c, withOverlay ? &o : nullptr, g, guide));
    ++i;
  }
}

// A column's or row's two texels and the weight of the second, as the
// sampler's linear filter finds them under the clamp address mode.
struct Tap {
  uint32_t i0, i1;
  float a;
};

inline Tap linearTap(float normalized, uint32_t size) {
  float t = normalized * float(size) - 0.5f;
  if (!(t == t)) t = 0.0f;
  t = std::clamp(t, -1099511627776.0f, 1099511627776.0f);
  int64_t i = int64_t(t);
  i -= float(i) > t ? 1 : 0;
  const int64_t last = int64_t(size) - 1;
  return {uint32_t(std::clamp<int64_t>(i, 0, last)), uint32_t(std::clamp<int64_t>(i + 1, 0, last)),
          t - float(i)};
}

inline Float4 lerp4(const Float4& a, const Float4& b, float t) {
  const __m128 va = toVector(a);
  return fromVector(_mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(toVector(b), va), _mm_set1_ps(t))));
}

inline Float4 bilinear(const ResourceView& v, const Tap& x, const Tap& y) {
  const Float4 top = lerp4(rowTexel(v, x.i0, y.i0), rowTexel(v, x.i1, y.i0), x.a);
  const Float4 bottom = lerp4(rowTexel(v, x.i0, y.i1), rowTexel(v, x.i1, y.i1), x.a);
  return lerp4(top, bottom, y.a);
}

// The maximum filter's footprint: the texels of weight above 1/512.
inline Float4 footprintMaximum(const ResourceView& v, const Tap& x, const Tap& y) {
  constexpr float kLeast = 1.0f / 512.0f;
  __m128 r = toVector(rowTexel(v, x.a < 1.0f - kLeast ? x.i0 : x.i1, y.a < 1.0f - kLeast ? y.i0 : y.i1));
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      const float wx = i ? x.a : 1.0f - x.a, wy = j ? y.a : 1.0f - y.a;
      if (wx <= kLeast || wy <= kLeast) continue;
      r = _mm_max_ps(r, toVector(rowTexel(v, i ? x.i1 : x.i0, j ? y.i1 : y.i0)));
    }
  return fromVector(r);
}

// Whether every texel that a bilinear tap reads has alpha zero: the tap's
// alpha is then zero too, and it blends nothing in.
inline bool clearAlpha(const ResourceView& v, uint32_t x, uint32_t y) {
  const Subresource& sub = v.subresources[0];
  const std::byte* p = v.data + sub.offset + size_t(y) * sub.rowPitch;
  if (v.format == Format::R8G8B8A8Unorm) return p[4 * size_t(x) + 3] == std::byte{0};
  uint16_t alpha;
  std::memcpy(&alpha, p + 8 * size_t(x) + 6, sizeof alpha);
  return (alpha & 0x7FFFu) == 0;
}

inline bool clearTaps(const ResourceView& v, const Tap& x, const Tap& y) {
  return clearAlpha(v, x.i0, y.i0) && clearAlpha(v, x.i1, y.i0) && clearAlpha(v, x.i0, y.i1) &&
         clearAlpha(v, x.i1, y.i1);
}

// Whether the two rows of `row` are clear over the columns that the taps
// from u0 to u1 read (the taps move right with u): no pixel between them
// needs its own test.
bool clearColumns(const ResourceView& v, uint32_t width, const Tap& row, float u0, float u1) {
  const uint32_t c0 = linearTap(u0, width).i0, c1 = linearTap(u1, width).i1;
  for (uint32_t r : {row.i0, row.i1})
    for (uint32_t x = c0; x <= c1; ++x)
      if (!clearAlpha(v, x, r)) return false;
  return true;
}

// A span of a target that is not the images' size (the viewport stretching
// the render): outputPixel's three reads, with the taps of each column and
// of the row found once. Where the overlay's or the gizmos' texels under a
// tap are all clear their reads are skipped: they would blend nothing in.
template <class Sink>
void scaledSpan(const PixelSpan& span, const OutputState& s, Sink&& sink) {
  const ResourceView& image = s.views[kOutputImage];
  const ResourceView& overlay = s.views[kOutputOverlay];
  const ResourceView& gizmos = s.views[kOutputRasterGizmos];
  const bool withOverlay = s.k.blendOverlay && overlay.bound(), withGizmos = gizmos.bound();
  const Uint3 imageSize = textureSize(image);
  const Uint3 overlaySize = withOverlay ? textureSize(overlay) : Uint3{};
  const Uint3 gizmoSize = withGizmos ? textureSize(gizmos) : Uint3{};
  const float v = (float(span.y) + 0.5f - float(s.originY)) / float(std::max(s.height, 1u));
  const Tap imageRow = linearTap(v, imageSize.y);
  const Tap overlayRow = withOverlay ? linearTap(v, overlaySize.y) : Tap{};
  const Tap gizmoRow = withGizmos ? linearTap(v, gizmoSize.y) : Tap{};
  const uint32_t y = uint32_t(span.y) - s.originY;
  const auto columnU = [&](int32_t px) {
    return (float(px) + 0.5f - float(s.originX)) / float(std::max(s.width, 1u));
  };
  const float firstU = columnU(span.x0), lastU = columnU(span.x1 - 1);
  const bool overlayRead = withOverlay && !clearColumns(overlay, overlaySize.x, overlayRow, firstU, lastU);
  const bool gizmosRead = withGizmos && !clearColumns(gizmos, gizmoSize.x, gizmoRow, firstU, lastU);
  // Nothing to blend in or display, outside the border: shade would give
  // the image's value as it is.
  const uint32_t b = s.k.rasterBorderWidth;
  const bool bare = s.noDisplays && !overlayRead && !gizmosRead && !(b && (y < b || y + b >= s.height));
  static const Float4 kClear{};
  for (int32_t px = span.x0; px < span.x1; ++px) {
    const float u = columnU(px);
    const Float4 c = bilinear(image, linearTap(u, imageSize.x), imageRow);
    const uint32_t x = uint32_t(px) - s.originX;
    if (bare && !(b && (x < b || x + b >= s.width))) {
      sink.shaded(px - span.x0, c);
      continue;
    }
    const Float4* o = s.k.blendOverlay ? &kClear : nullptr;
    Float4 overlayTexel;
    if (overlayRead) {
      const Tap column = linearTap(u, overlaySize.x);
      if (!clearTaps(overlay, column, overlayRow)) {
        overlayTexel = bilinear(overlay, column, overlayRow);
        o = &overlayTexel;
      }
    }
    Float4 g{};
    if (gizmosRead) {
      const Tap column = linearTap(u, gizmoSize.x);
      if (!clearTaps(gizmos, column, gizmoRow)) g = footprintMaximum(gizmos, column, gizmoRow);
    }
    sink.shaded(px - span.x0, shade(s, x, y, c, o, g, false));
  }
}

void outputSpan(const PixelSpan& span, const KernelContext& context, PixelOutput* out, bool* keep) {
  const auto& s = context.stateAs<OutputState>();
  if (!s.directRows) {
    if (s.scaledRows) {
      struct Sink {
        PixelOutput* out;
        void shaded(int32_t i, const Float4& c) const { out[i].color[0] = c; }
      };
      scaledSpan(span, s, Sink{out});
      std::fill_n(keep, span.x1 - span.x0, true);
      return;
    }
    post::eachPixelOfSpan<&outputPixel>(span, context, out, keep);
    return;
  }
  struct Sink {
    const ResourceView& image;
    uint32_t y;
    PixelOutput* out;
    void unchanged(int32_t i, uint32_t x, int32_t count) const {
      for (int32_t k = 0; k < count; ++k) out[i + k].color[0] = rowTexel(image, x + uint32_t(k), y);
    }
    void shaded(int32_t i, const Float4& c) const { out[i].color[0] = c; }
  };
  outputRow(span, s, Sink{s.views[kOutputImage], uint32_t(span.y), out});
}

// RGBA8 targets: a run that shows an 8-bit image as it is takes its bytes,
// since every byte decodes and encodes to itself.
bool outputSpanTexels(const PixelSpan& span, const KernelContext& context, Format format, std::byte* texels) {
  const auto& s = context.stateAs<OutputState>();
  if (format != Format::R8G8B8A8Unorm) return false;
  if (!s.directRows) {
    if (!s.scaledRows) return false;
    struct Sink {
      uint8_t* out;
      void shaded(int32_t i, const Float4& c) const { texel::encodeUnorm8x4(c, out + 4 * i); }
    };
    scaledSpan(span, s, Sink{reinterpret_cast<uint8_t*>(texels)});
    return true;
  }
  struct Sink {
    const ResourceView& image;
    uint32_t y;
    bool halves;
    uint8_t* out;
    void unchanged(int32_t i, uint32_t x, int32_t count) const {
      const Subresource& sub = image.subresources[0];
      const std::byte* row = image.data + sub.offset + size_t(y) * sub.rowPitch;
      if (!halves) {
        std::memcpy(out + 4 * i, row + 4 * size_t(x), 4 * size_t(count));
        return;
      }
      for (int32_t k = 0; k < count; ++k)
        texel::encodeUnorm8x4(post::halves4(row + 8 * size_t(x + uint32_t(k))), out + 4 * (i + k));
    }
    void shaded(int32_t i, const Float4& c) const { texel::encodeUnorm8x4(c, out + 4 * i); }
  };
  outputRow(span, s, Sink{s.views[kOutputImage], uint32_t(span.y), s.imageHalves, reinterpret_cast<uint8_t*>(texels)});
  return true;
}

const PixelKernel kOutput{"postOutput", sizeof(OutputState), &outputSetup, &outputPixel, &outputSpan,
                          &outputSpanTexels};

}  // namespace

void registerOutputKernels(d3d12::engine::KernelRegistry& registry) { registry.add(kOutput); }

}  // namespace zvdx::kernels
