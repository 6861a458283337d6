#include "zvdx/kernels/mip_kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/texel_codec.h"
#include "zvdx/kernels/records/mip_constants.h"

namespace zvdx::kernels {
namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::ComputeGroup;
using d3d12::engine::ComputeKernel;
using d3d12::engine::Float4;
using d3d12::engine::KernelContext;
using d3d12::engine::KernelKind;
using d3d12::engine::ResourceView;
using d3d12::engine::ViewKind;

constexpr int kMaxLevels = 12;
constexpr uint32_t kTileLevelSide = kMipTileSize / 2;  // level-1 texels of one tile per side

constexpr auto kGenerateMipsBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kGenerateMipsKernelName);

// The colour transfer texels are averaged through: colour channels are
// decoded to linear before the average and encoded after it; alpha is
// averaged as stored.
struct Transfer {
  int mode = 0;  // 0 and 3: as stored; 1: power; 2: sRGB
  float exponent = 1.0f;
  float invExponent = 1.0f;
};

// Odd extensions, so that negative values of float textures survive.
inline float signedPow(float v, float e) { return v < 0.0f ? -std::pow(-v, e) : std::pow(v, e); }
inline float signedSrgbToLinear(float v) {
  return v < 0.0f ? -d3d12::engine::srgbToLinear(-v) : d3d12::engine::srgbToLinear(v);
}
inline float signedLinearToSrgb(float v) {
  return v < 0.0f ? -d3d12::engine::linearToSrgb(-v) : d3d12::engine::linearToSrgb(v);
}

inline Float4 toLinear(Float4 v, const Transfer& t) {
  if (t.mode == 1) {
    for (int c = 0; c < 3; ++c) v[c] = signedPow(v[c], t.exponent);
  } else if (t.mode == 2) {
    for (int c = 0; c < 3; ++c) v[c] = signedSrgbToLinear(v[c]);
  }
  return v;
}

inline Float4 fromLinear(Float4 v, const Transfer& t) {
  if (t.mode == 1) {
    for (int c = 0; c < 3; ++c) v[c] = signedPow(v[c], t.invExponent);
  } else if (t.mode == 2) {
    for (int c = 0; c < 3; ++c) v[c] = signedLinearToSrgb(v[c]);
  }
  return v;
}

// One mip level of a texture view, addressed directly: the loops below
// touch millions of texels and cannot afford a bounds-checked call each.
struct Plane {
  std::byte* base = nullptr;  // texel (0, 0)
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rowPitch = 0;
  uint32_t bytes = 0;
  d3d12::engine::TexelDecoder decode = nullptr;
  d3d12::engine::TexelEncoder encode = nullptr;

  bool rgba8 = false;  // four 8-bit UNORM channels, alpha last: decoded by table

  bool valid() const { return base != nullptr; }
  std::byte* at(uint32_t x, uint32_t y) const { return base + size_t(y) * rowPitch + size_t(x) * bytes; }

  Float4 load(uint32_t x, uint32_t y, const Transfer& t) const {
    if (rgba8 && t.mode != 1) return load8(at(x, y), t.mode == 2);
    return toLinear(decode(at(x, y)), t);
  }
  // Stores the value and answers what the level now holds, so that the next
  // level is made from the stored texels whichever path made this one.
  Float4 store(uint32_t x, uint32_t y, Float4 linear, const Transfer& t) const {
    std::byte* texel = at(x, y);
    if (rgba8 && t.mode != 1) {
      // The common texture case without a pow per channel: table decode and
      // the nearest-code sRGB encode.
      auto* b = reinterpret_cast<uint8_t*>(texel);
      for (int c = 0; c < 3; ++c)
        b[c] = t.mode == 2 ? d3d12::engine::texel::linearToSrgb8(linear[c])
                           : uint8_t(d3d12::engine::texel::floatToUnorm8(linear[c]));
      b[3] = uint8_t(d3d12::engine::texel::floatToUnorm8(linear[3]));
      return load8(texel, t.mode == 2);
    }
    encode(fromLinear(linear, t), texel);
    return toLinear(decode(texel), t);
  }

  static Float4 load8(const std::byte* texel, bool srgb) {
    const auto* b = reinterpret_cast<const uint8_t*>(texel);
    Float4 v;
    for (int c = 0; c < 3; ++c)
      v[c] = srgb ? d3d12::engine::texel::srgb8ToLinear(b[c]) : d3d12::engine::texel::kUnorm8[b[c]];
    v[3] = d3d12::engine::texel::kUnorm8[b[3]];
    return v;
  }
};

// Integer formats have no meaningful average and are left alone.
Plane planeOf(const ResourceView& view, uint32_t mip) {
  Plane p;
  if (!view.bound() || (view.kind != ViewKind::Texture2D && view.kind != ViewKind::Texture2DArray)) return p;
  const d3d12::engine::Subresource* s = d3d12::engine::viewSubresource(view, mip, 0);
  const d3d12::engine::FormatInfo& info = d3d12::engine::formatInfo(view.format);
  if (!s || s->width == 0 || s->height == 0 || !info.supported() || info.integer() || info.depth) return p;
  p.decode = d3d12::engine::texelDecoder(view.format);
  p.encode = d3d12::engine::texelEncoder(view.format);
  if (!p.decode || !p.encode) return p;
  p.base = view.data + s->offset;
  p.width = s->width;
  p.height = s->height;
  p.rowPitch = s->rowPitch;
  p.bytes = info.bytes;
  p.rgba8 = view.format == d3d12::engine::Format::R8G8B8A8Unorm ||
            view.format == d3d12::engine::Format::B8G8R8A8Unorm;
  return p;
}

struct MipState {
  MipConstants constants;
  Transfer transfer;
  uint32_t* counter;             // null when unbound
  Plane source;                  // level 0
  Plane level6;                  // u2: level 6 as the last group of the all-levels dispatch reads it
  Plane levels[kMaxLevels + 1];  // [k]: level k, from 1
  uint32_t levelCount;           // levels that will be made: the constant, within 12 and the bound views
};

void mipSetup(const BindingContext& bindings, void* out) {
  auto* s = new (out) MipState{};
  s->constants = bindings.constants(0, 10).load<MipConstants>(0);
  const MipConstants& c = s->constants;
  s->transfer.mode = c.mode;
  if (c.mode == 1) {
    const bool usable = std::isfinite(c.exponent) && c.exponent > 0.0f && std::isfinite(c.invExponent) &&
                        c.invExponent > 0.0f;
    if (usable) {
      s->transfer.exponent = c.exponent;
      s->transfer.invExponent = c.invExponent;
    } else {
      s->transfer.mode = 0;  // a power of zero or infinity would flatten every level
    }
  }
  const ResourceView counter = bindings.unorderedAccess(0, 0);
  s->counter = reinterpret_cast<uint32_t*>(d3d12::engine::bufferElement(counter, 0));
  ResourceView source = bindings.shaderResource(1, 0);
  if (source.format == d3d12::engine::Format::Unknown) {
    // A view that leaves its format to the resource: the level views of the
    // same resource carry that format.
    const ResourceView level1 = bindings.unorderedAccess(3, 0);
    if (level1.data == source.data) source.format = level1.format;
  }
  s->source = planeOf(source, 0);
  s->level6 = planeOf(bindings.unorderedAccess(2, 0), 0);
  const uint32_t wanted = std::min<uint32_t>(c.levels, kMaxLevels);
  s->levelCount = 0;
  for (uint32_t k = 1; k <= wanted; ++k) {
    s->levels[k] = planeOf(bindings.unorderedAccess(2 + k, 0), 0);
    if (!s->levels[k].valid()) break;
    s->levelCount = k;
  }
  if (!s->source.valid()) s->levelCount = 0;
}

struct Region {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // [x0, x1) x [y0, y1)
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  uint32_t width() const { return x1 - x0; }
};

// Makes `region` of `dst` from the level above it: from `prev`, the values
// of `prevRegion` of that level, or from `srcPlane` when there is no `prev`.
// Each texel averages the 2 x 2 block at twice its coordinates, clamped to
// the level above (so an odd last row or column is dropped and a level of
// height 1 averages pairs). The stored values go to `cur` when given.
void reduce(const MipState& s, const Plane& srcPlane, const Float4* prev, Region prevRegion, const Plane& dst,
            Region region, Float4* cur) {
  const Transfer& t = s.transfer;
  const uint32_t maxX = srcPlane.width - 1, maxY = srcPlane.height - 1;
  auto fetch = [&](uint32_t x, uint32_t y) {
    x = std::min(x, maxX);
    y = std::min(y, maxY);
    if (!prev) return srcPlane.load(x, y, t);
    x = std::clamp(x, prevRegion.x0, prevRegion.x1 - 1);
    y = std::clamp(y, prevRegion.y0, prevRegion.y1 - 1);
    return prev[size_t(y - prevRegion.y0) * prevRegion.width() + (x - prevRegion.x0)];
  };
  for (uint32_t y = region.y0; y < region.y1; ++y) {
    for (uint32_t x = region.x0; x < region.x1; ++x) {
      const Float4 a = fetch(2 * x, 2 * y), b = fetch(2 * x + 1, 2 * y);
      const Float4 c = fetch(2 * x, 2 * y + 1), d = fetch(2 * x + 1, 2 * y + 1);
      Float4 v;
      for (int i = 0; i < 4; ++i) v[i] = ((a[i] + b[i]) + (c[i] + d[i])) * 0.25f;
      const Float4 stored = dst.store(x, y, v, t);
      if (cur) cur[size_t(y - region.y0) * region.width() + (x - region.x0)] = stored;
    }
  }
}

// Level j + 1 texel (x, y) from level j: the per-level dispatch.
void reduceOne(const MipState& s, uint32_t j, uint32_t x, uint32_t y) {
  const uint32_t k = j + 1;
  if (k > s.levelCount) return;
  const Plane& dst = s.levels[k];
  if (x >= dst.width || y >= dst.height) return;
  const Plane& src = j == 0 ? s.source : s.levels[j];
  reduce(s, src, nullptr, {}, dst, {x, y, x + 1, y + 1}, nullptr);
}

// Levels 7 and beyond from level 6, by the group that finished last.
void reduceTail(const MipState& s) {
  const Plane& level6 = s.level6.valid() ? s.level6 : s.levels[kMipLevelsPerTile];
  std::vector<Float4> prev, cur;
  Region prevRegion;
  for (uint32_t k = kMipLevelsPerTile + 1; k <= s.levelCount; ++k) {
    const Plane& dst = s.levels[k];
    const Region region{0, 0, dst.width, dst.height};
    cur.resize(size_t(dst.width) * dst.height);
    const bool first = k == kMipLevelsPerTile + 1;
    reduce(s, first ? level6 : s.levels[k - 1], first ? nullptr : prev.data(), prevRegion, dst, region,
           cur.data());
    prev.swap(cur);
    prevRegion = region;
  }
}

// Levels 1 to 6 of one 64 x 64 source tile, kept in the group's own memory
// from level to level; then the work-group counter elects the last group to
// finish, which makes the remaining levels and leaves the counter at 0 for
// the next run.
void reduceTile(const MipState& s, const ComputeGroup& group) {
  Float4 bufferA[kTileLevelSide * kTileLevelSide];
  Float4 bufferB[kTileLevelSide * kTileLevelSide];
  Float4* cur = bufferA;
  Float4* prev = nullptr;
  Region prevRegion;
  const uint32_t tileLevels = std::min(s.levelCount, kMipLevelsPerTile);
  const uint32_t tx = group.groupId.x * kMipTileSize, ty = group.groupId.y * kMipTileSize;
  for (uint32_t k = 1; k <= tileLevels; ++k) {
    const Plane& dst = s.levels[k];
    const Region region{tx >> k, ty >> k, std::min((tx + kMipTileSize) >> k, dst.width),
                        std::min((ty + kMipTileSize) >> k, dst.height)};
    if (region.empty()) break;  // a group beyond the texture still counts itself below
    reduce(s, k == 1 ? s.source : s.levels[k - 1], prev, prevRegion, dst, region, cur);
    prev = cur;
    cur = cur == bufferA ? bufferB : bufferA;
    prevRegion = region;
  }
  if (s.levelCount <= kMipLevelsPerTile || !s.counter) return;
  std::atomic_ref<uint32_t> counter(*s.counter);
  // The dispatch's own group count rather than the constant: a mismatch
  // would otherwise leave the counter stuck for every later run.
  const uint64_t groups = uint64_t(group.groupCount.x) * group.groupCount.y * group.groupCount.z;
  // acq_rel: the last group sees every other group's level-6 texels.
  if (counter.fetch_add(1, std::memory_order_acq_rel) + 1 < groups) return;
  counter.store(0, std::memory_order_relaxed);
  reduceTail(s);
}

void mipGroup(const ComputeGroup& group, const KernelContext& context) {
  const MipState& s = context.stateAs<MipState>();
  if (s.levelCount == 0) return;
  if (s.constants.levelIndex >= 0)
    reduceOne(s, uint32_t(s.constants.levelIndex), group.groupId.x, group.groupId.y);
  else
    reduceTile(s, group);
}

static_assert(std::is_trivially_destructible_v<MipState>);

// 256 threads as on a GPU (4 x 4 source texels each in the all-levels run);
// the group function does the group's work itself.
const ComputeKernel kGenerateMips{
    kGenerateMipsKernelName, {256, 1, 1}, sizeof(MipState), &mipSetup, &mipGroup};

}  // namespace

std::span<const std::byte> generateMipsShader() { return std::as_bytes(std::span(&kGenerateMipsBlob, 1)); }

void registerMipKernels(d3d12::engine::KernelRegistry& registry) { registry.add(kGenerateMips); }

}  // namespace zvdx::kernels
