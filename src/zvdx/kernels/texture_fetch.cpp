/*
 * Samples one texture slot at a time on the CPU. Public calls first go through resolve, which
 * caches the slot's record and level table until another slot is asked for. A fetch then derives
 * the level, records the wish in the MinMip word, fixes the transfer for the request and blends
 * bilinear samples of one or two levels. The texel reader takes the transfer from members, so
 * fetch must set them before it samples. Only the MinMip words are shared between fetchers, and
 * they are updated atomically.
 */
#include "zvdx/kernels/texture_fetch.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/d3d12/engine/resource_view.h"
#include "platform/d3d12/engine/texel_codec.h"

namespace zvdx::kernels {

using d3d12::engine::Float4;
using d3d12::engine::ResourceView;

namespace {

// The low two flag bits hold the channel code, so the single-bit flags start at 4.
constexpr uint32_t kResidentBit = 4;
constexpr uint32_t kSrgbBit = 8;

// Negative values are mirrored, which keeps their sign and avoids the NaN of a fractional power:
// -0.25 with exponent 2 gives -0.0625. The automatic mode must be settled before the call, as it
// would pass through as linear.
inline float applyTransfer(float c, int mode, float exponent) {
  if (mode == kTransferPower) return c < 0.0f ? -std::pow(-c, exponent) : std::pow(c, exponent);
  if (mode == kTransferSrgb) return c < 0.0f ? -d3d12::engine::srgbToLinear(-c) : d3d12::engine::srgbToLinear(c);
  return c;
}

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }
inline Float4 lerp(const Float4& a, const Float4& b, float t) {
  return {lerp(a.x, b.x, t), lerp(a.y, b.y, t), lerp(a.z, b.z, t), lerp(a.w, b.w, t)};
}

// Wrap addressing of an integer coordinate; a division only for the rare
// coordinate more than one texel outside.
inline uint32_t wrap(int64_t i, uint32_t size) {
  if (i >= 0 && i < int64_t(size)) return uint32_t(i);
  if (i == -1) return size - 1;
  if (i == int64_t(size)) return 0;
  // The remainder keeps the sign of i: -6 with size 4 gives -2, which becomes 2.
  const int64_t m = i % int64_t(size);
  return uint32_t(m < 0 ? m + size : m);
}

}  // namespace

// Keeps a reference, so the bindings must outlive the fetcher. Without a bound view of stride 4,
// m_minMip stays null and no wishes are recorded.
TextureFetcher::TextureFetcher(const d3d12::engine::BindingContext& bindings) : m_bindings(bindings) {
  m_info = bindings.shaderResource(kTextureInfoRegister, 0);
  const ResourceView minMip = bindings.unorderedAccess(kMinMipRegister, 0);
  if (minMip.bound() && minMip.stride == 4) {
    m_minMip = reinterpret_cast<int32_t*>(minMip.data);
    m_minMipCount = uint32_t(std::min<uint64_t>(minMip.numElements, minMip.size / 4));
  }
}

// The footprint in texels of the smaller side, as a power of two: 1/128 of 1024 texels is 8, so
// level 3. One texel or less, NaN and infinity give level 0.
float TextureFetcher::levelOf(const TextureInfoRecord& info, float footprint) {
  const float texels = footprint * float(info.minSize);
  return texels > 1.0f && std::isfinite(texels) ? std::log2(texels) : 0.0f;
}

// Failures are cached too, as a level count of 0. The record is kept when its levels are unusable,
// so callers can tell a missing image (width 0) from one that is not resident.
bool TextureFetcher::resolve(int32_t slot) {
  if (slot == m_slot) return m_levelCount > 0;
  m_slot = slot;
  m_levelCount = 0;
  m_record = TextureInfoRecord{0, 0, 0, 0, -1};
  if (slot < 0) return false;
  m_record = d3d12::engine::loadStructured<TextureInfoRecord>(m_info, uint64_t(slot));
  if (!(m_record.flags & kResidentBit) || m_record.firstResidentMip < 0) return false;
  const ResourceView view = m_bindings.shaderResource(kTextureViewRegister + uint32_t(slot), 0);
  if (!view.bound() || view.kind != d3d12::engine::ViewKind::Texture2D) return false;
  const d3d12::engine::FormatInfo& format = d3d12::engine::formatInfo(view.format);
  m_decode = d3d12::engine::texelDecoder(view.format);
  if (!format.supported() || format.integer() || !m_decode) return false;
  m_format = view.format;
  m_rgba8 = view.format == d3d12::engine::Format::R8G8B8A8Unorm;
  m_twoChannels = format.channels == 2;
  // Capped at the length of m_levels.
  const uint32_t levels = std::min<uint32_t>(view.mipLevels, 15);
  for (uint32_t k = 0; k < levels; ++k) {
    const d3d12::engine::Subresource* s = d3d12::engine::viewSubresource(view, k, 0);
    // Stops at the first unusable level, so that the cached ones run from 0 without gaps.
    if (!s || s->width == 0 || s->height == 0) break;
    m_levels[k] = {view.data + s->offset, s->width, s->height, s->rowPitch, format.bytes};
    m_levelCount = int32_t(k) + 1;
  }
  return m_levelCount > 0;
}

inline Float4 TextureFetcher::texel(const Level& level, uint32_t x, uint32_t y) const {
  const std::byte* p = level.base + size_t(y) * level.rowPitch + size_t(x) * level.bytes;
  Float4 t;
  const bool srgb8 = m_rgba8 && m_transferMode == kTransferSrgb;
  if (srgb8) {
    // The common case without a pow per channel.
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    t = {d3d12::engine::texel::srgb8ToLinear(b[0]), d3d12::engine::texel::srgb8ToLinear(b[1]),
         d3d12::engine::texel::srgb8ToLinear(b[2]), d3d12::engine::texel::kUnorm8[b[3]]};
  } else {
    t = m_decode(p);
  }
  const uint32_t code = m_record.flags & 3u;
  if (code == 2 && m_twoChannels) {
    // A tangent-space normal map keeps x and y; z is rebuilt.
    const float nx = 2.0f * t.x - 1.0f, ny = 2.0f * t.y - 1.0f;
    // Stored (0.8, 0.5) gives x = 0.6, y = 0 and z = 0.8. The clamp keeps the root real when x and
    // y exceed unit length; no transfer applies, as these are not colours.
    return {nx, ny, std::sqrt(std::max(0.0f, 1.0f - nx * nx - ny * ny)), 1.0f};
  }
  // Codes 0 and 1 take colour from t.x alone, and code 1 reads t.y as alpha, so this loop stops
  // after one channel for them.
  if (!srgb8)
    for (int c = 0; c < (code <= 1 ? 1 : 3); ++c) t[c] = applyTransfer(t[c], m_transferMode, m_exponent);
  switch (code) {
    case 0: return {t.x, t.x, t.x, 1.0f};
    case 1: return {t.x, t.x, t.x, t.y};
    case 2: return {t.x, t.y, t.z, 1.0f};  // every alpha was full
    default: return t;
  }
}

inline Float4 TextureFetcher::bilinear(const Level& level, float u, float v) const {
  // Texel centres lie at half coordinates: u = 0 at width 4 gives fx = -0.5, an equal mix of
  // texels 3 and 0 after wrapping.
  const float fx = u * float(level.width) - 0.5f, fy = v * float(level.height) - 0.5f;
  const float x0f = std::floor(fx), y0f = std::floor(fy);
  const float tx = fx - x0f, ty = fy - y0f;
  const int64_t x0 = int64_t(x0f), y0 = int64_t(y0f);
  const uint32_t xa = wrap(x0, level.width), xb = wrap(x0 + 1, level.width);
  const uint32_t ya = wrap(y0, level.height), yb = wrap(y0 + 1, level.height);
  const Float4 top = lerp(texel(level, xa, ya), texel(level, xb, ya), tx);
  const Float4 bottom = lerp(texel(level, xa, yb), texel(level, xb, yb), tx);
  return lerp(top, bottom, ty);
}

void TextureFetcher::lowerMinMip(int32_t slot, int32_t level) const {
  if (!m_minMip || slot < 0 || uint32_t(slot) >= m_minMipCount) return;
  std::atomic_ref<int32_t> word(m_minMip[slot]);
  // A plain read first: most fetches want no lower level than is recorded.
  int32_t seen = word.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once the word is at or below level; the word
  // never rises.
  while (level < seen && !word.compare_exchange_weak(seen, level, std::memory_order_relaxed)) {
  }
}

Float4 TextureFetcher::fetch(const TextureFetchRequest& request) {
  const bool usable = resolve(request.slot);
  if (request.slot < 0 || m_record.width == 0) return {};
  const float lod = levelOf(m_record, request.footprint);
  // Comes before the usable test, so that images without resident levels are asked for. The floor
  // names the finer of the two blended levels: 3.7 records 3.
  lowerMinMip(request.slot, std::clamp(int32_t(std::floor(lod)), 0, 255));
  if (!usable || !std::isfinite(request.u) || !std::isfinite(request.v)) return {};
  m_transferMode = request.transfer == kTransferAuto ? ((m_record.flags & kSrgbBit) ? kTransferSrgb : kTransferLinear)
                                                     : request.transfer;
  m_exponent = request.exponent;
  // A power needs a finite, positive exponent; otherwise the values stay linear.
  if (m_transferMode == kTransferPower && !(std::isfinite(m_exponent) && m_exponent > 0.0f))
    m_transferMode = kTransferLinear;
  // GPU level 0 is slot level firstResidentMip.
  const float gpuLod = std::clamp(lod - float(m_record.firstResidentMip), 0.0f, float(m_levelCount - 1));
  // With lod 3.7, first resident level 2 and four levels, gpuLod is 1.7: levels 1 and 2 blend with
  // t = 0.7.
  const int32_t fine = int32_t(gpuLod);
  const float t = gpuLod - float(fine);
  const Float4 a = bilinear(m_levels[fine], request.u, request.v);
  if (t <= 0.0f || fine + 1 >= m_levelCount) return a;
  return lerp(a, bilinear(m_levels[fine + 1], request.u, request.v), t);
}

// The result of resolve is ignored because a non-resident image still fills in the width.
bool TextureFetcher::hasImage(int32_t slot) {
  resolve(slot);
  return slot >= 0 && m_record.width != 0;
}

bool TextureFetcher::finestLevel(int32_t slot, StoredLevel& out) {
  const bool usable = resolve(slot);
  if (slot < 0 || m_record.width == 0) return false;
  lowerMinMip(slot, 0);
  if (!usable) return false;
  // Level 0 of the view is the finest resident one, not always the image's own level 0. The
  // returned base points into the view's memory.
  const Level& l = m_levels[0];
  out = {l.base, l.width, l.height, l.rowPitch, m_format};
  return true;
}

}  // namespace zvdx::kernels
