/*
 * Clears colour and depth-stencil surfaces in memory, whole or by rectangle. Both entry points
 * check the format first, then clip the rectangles to the surface and turn the clear value into
 * the bytes of one texel. When the whole texel is replaced, fillTexels either zeroes full rows as
 * one run of bytes or copies a prepared row into each target row. Combined depth-stencil texels
 * are instead edited one by one, so that the part not being cleared survives. The row work is
 * split over the executor, while the zeroing path runs on the calling thread.
 */
#include "platform/d3d12/engine/surface_clear.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d12/engine/host_pages.h"

namespace d3d12::engine {

namespace {

// Target amount of memory per parallel range, so that small clears are not cut into many tiny
// tasks.
constexpr uint64_t kBytesPerRange = 64 * 1024;

// The rectangles clipped to the surface; the whole surface when none given.
std::vector<ScissorRect> clippedRects(const TargetSurface& t, const ScissorRect* rects, uint32_t count) {
  std::vector<ScissorRect> out;
  // The cap at 2^30 keeps the unsigned extents inside int32_t, the type of the rectangle edges.
  const ScissorRect all{0, 0, int32_t(std::min<uint32_t>(t.width, 1u << 30)),
                        int32_t(std::min<uint32_t>(t.height, 1u << 30))};
  if (!rects || count == 0) {
    if (all.right > 0 && all.bottom > 0) out.push_back(all);
    return out;
  }
  // A rectangle that is empty or outside the surface is dropped. If all are dropped the list is
  // empty and nothing is cleared, unlike the case of no rectangles given, which clears everything.
  for (uint32_t i = 0; i < count; ++i) {
    const ScissorRect r{std::max(rects[i].left, 0), std::max(rects[i].top, 0),
                        std::min(rects[i].right, all.right), std::min(rects[i].bottom, all.bottom)};
    if (r.left < r.right && r.top < r.bottom) out.push_back(r);
  }
  return out;
}

// Calls rowFn(row pointer, pixel count) for every row of every rectangle.
template <class RowFn>
void forEachRow(const Executor& executor, const TargetSurface& t, uint32_t bytes,
                const std::vector<ScissorRect>& rects, RowFn&& rowFn) {
  for (const ScissorRect& r : rects) {
    const uint64_t rowBytes = uint64_t(r.right - r.left) * bytes;
    // Rows per range: a rectangle 256 pixels wide at 4 bytes has 1024-byte rows, giving 64 rows.
    // Rows longer than 64 KiB would give 0, hence the minimum of 1.
    const uint64_t grain = std::max<uint64_t>(1, kBytesPerRange / std::max<uint64_t>(rowBytes, 1));
    // The lambda refers to locals of this function and its callers, so parallelFor must not return
    // before every range is done.
    executor.parallelFor(uint64_t(r.bottom - r.top), grain, [&](uint64_t begin, uint64_t end, int) {
      for (uint64_t y = begin; y < end; ++y)
        rowFn(t.data + (r.top + y) * t.rowPitch + uint64_t(r.left) * bytes, uint32_t(r.right - r.left));
    });
  }
}

// Truncates towards zero and saturates: -1.7 gives -1 signed and 0 unsigned, and NaN gives 0. The
// upper limits are the largest floats below 2^31 and 2^32; the next float up would overflow the
// cast, which is undefined.
uint32_t toIntegerBits(float v, bool isSigned) {
  if (!(v == v)) return 0;
  if (isSigned) return uint32_t(int32_t(std::clamp(std::trunc(v), -2147483648.0f, 2147483520.0f)));
  return uint32_t(std::clamp(std::trunc(v), 0.0f, 4294967040.0f));
}

// Zeroes the bytes. The whole pages among them go back to the kernel, which
// reads them as zeros: a cleared target costs no memory until drawn into
// (an offline compose clears both antialiasing slots and draws into one).
void zeroBytes(std::byte* p, uint64_t n) {
  const PageRange pages = wholePages(p, n);
  // For fewer than 16 whole pages a plain memset is used instead of a call to the kernel.
  if (pages.pages() < 16) {
    std::memset(p, 0, n);
    return;
  }
  std::byte* first = reinterpret_cast<std::byte*>(pages.begin);
  std::byte* last = reinterpret_cast<std::byte*>(pages.end);
  // The partial pages at both ends may share memory with other data, so they are cleared by hand
  // and only the whole pages between are released.
  std::memset(p, 0, uint64_t(first - p));
  std::memset(last, 0, uint64_t(p + n - last));
  if (!releasePages(pages)) std::memset(first, 0, uint64_t(last - first));
}

// Every texel of the rectangles set to `texel` (`bytes` long): one row of
// them is made once and copied into each row.
void fillTexels(const Executor& executor, const TargetSurface& target, const std::byte* texel, uint32_t bytes,
                const std::vector<ScissorRect>& list) {
  const bool zero = std::all_of(texel, texel + bytes, [](std::byte b) { return b == std::byte{0}; });
  // With row padding, or with rectangles narrower than the surface, a single run would also
  // overwrite bytes outside the rectangles.
  if (zero && target.rowPitch == uint64_t(target.width) * bytes &&
      std::all_of(list.begin(), list.end(),
                  [&](const ScissorRect& r) { return r.left == 0 && uint32_t(r.right) == target.width; })) {
    // Whole rows of a surface without padding are one run of bytes.
    for (const ScissorRect& r : list)
      zeroBytes(target.data + uint64_t(r.top) * target.rowPitch, uint64_t(r.bottom - r.top) * target.rowPitch);
    return;
  }
  // One row as wide as the widest rectangle serves them all; narrower ones copy only its start.
  uint32_t widest = 0;
  for (const ScissorRect& r : list) widest = std::max(widest, uint32_t(r.right - r.left));
  std::vector<std::byte> row(uint64_t(widest) * bytes);
  for (uint32_t x = 0; x < widest; ++x) std::memcpy(row.data() + uint64_t(x) * bytes, texel, bytes);
  forEachRow(executor, target, bytes, list,
             [&](std::byte* p, uint32_t pixels) { std::memcpy(p, row.data(), uint64_t(pixels) * bytes); });
}

}  // namespace

bool clearRenderTarget(const Executor& executor, const TargetSurface& target, const Float4& color,
                       const ScissorRect* rects, uint32_t rectCount) {
  const FormatInfo& info = formatInfo(target.format);
  const TexelEncoder encode = texelEncoder(target.format);
  if (!encode || info.depth || !target.data) return false;
  Float4 value = color;
  // Integer encoders expect integer bits carried in the floats, not numeric values, and saturate
  // them to the channel width: 300.0 becomes the integer 300, then 255 in an 8-bit unsigned
  // channel.
  if (info.integer()) {
    const bool isSigned = info.numeric == Numeric::Sint;
    value = bitsToFloat4({toIntegerBits(color.x, isSigned), toIntegerBits(color.y, isSigned),
                          toIntegerBits(color.z, isSigned), toIntegerBits(color.w, isSigned)});
  }
  // Sixteen bytes hold the largest texel, four 32-bit channels.
  std::byte texel[16];
  encode(value, texel);
  fillTexels(executor, target, texel, info.bytes, clippedRects(target, rects, rectCount));
  return true;
}

bool clearDepthStencil(const Executor& executor, const TargetSurface& target, bool clearDepth, float depth,
                       bool clearStencil, uint8_t stencil, const ScissorRect* rects, uint32_t rectCount) {
  const FormatInfo& info = formatInfo(target.format);
  if (!info.depth || !target.data) return false;
  if (!clearDepth && !clearStencil) return true;
  // Written so that NaN fails the first comparison and becomes 0.
  depth = depth > 0.0f ? (depth < 1.0f ? depth : 1.0f) : 0.0f;
  const std::vector<ScissorRect> list = clippedRects(target, rects, rectCount);
  switch (target.format) {
    case Format::D32Float:
      if (clearDepth) fillTexels(executor, target, reinterpret_cast<const std::byte*>(&depth), 4, list);
      return true;
    case Format::D16Unorm: {
      if (!clearDepth) return true;
      const uint16_t v = uint16_t(floatToUnorm(depth, 16));
      fillTexels(executor, target, reinterpret_cast<const std::byte*>(&v), 2, list);
      return true;
    }
    case Format::D24UnormS8Uint: {
      // Depth is the low 24 bits and stencil the high 8. Clearing only stencil to 5 gives keep
      // 0x00ffffff and set 0x05000000, so the depth bits pass through unchanged.
      const uint32_t keep = (clearDepth ? 0u : 0xffffffu) | (clearStencil ? 0u : 0xff000000u);
      const uint32_t set =
          (clearDepth ? floatToUnorm(depth, 24) : 0u) | (clearStencil ? uint32_t(stencil) << 24 : 0u);
      forEachRow(executor, target, 4, list, [&](std::byte* p, uint32_t n) {
        for (uint32_t x = 0; x < n; ++x) {
          uint32_t v;
          std::memcpy(&v, p + 4 * x, 4);
          v = (v & keep) | set;
          std::memcpy(p + 4 * x, &v, 4);
        }
      });
      return true;
    }
    case Format::D32FloatS8X24Uint:
      // Depth fills bytes 0 to 3 and stencil byte 4, so each can be written without reading the
      // other; bytes 5 to 7 stay untouched.
      forEachRow(executor, target, 8, list, [&](std::byte* p, uint32_t n) {
        for (uint32_t x = 0; x < n; ++x) {
          if (clearDepth) std::memcpy(p + 8 * x, &depth, 4);
          if (clearStencil) p[8 * x + 4] = std::byte(stencil);
        }
      });
      return true;
    default:
      return false;
  }
}

}  // namespace d3d12::engine
