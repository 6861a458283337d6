/*
 * Decides which pixels still need samples, and resets or updates the light-cache tables. The
 * prepare kernel rewrites the frame-state header and notes whether the previous stop decisions
 * still hold; the tile kernel must follow it, writing two words of pixel bits per tile and adding
 * to the header's counts. Both use frameWorkSetup, which leaves frameState null when the inputs do
 * not fit, so that their groups do nothing. The two light-cache kernels likewise share a setup and
 * walk both tables in parallel, a fixed block of entries per group.
 */
#include "zvdx/kernels/frame_work_kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/resource_view.h"
#include "zvdx/kernels/composite_kernels.h"
#include "zvdx/kernels/path_accumulation.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_light_cache.h"
#include "zvdx/kernels/records/display_tone.h"
#include "zvdx/kernels/records/frame_constants.h"
#include "zvdx/kernels/records/frame_state.h"
#include "zvdx/kernels/records/light_cache_entry.h"
#include "zvdx/kernels/records/per_frame_data.h"
#include "zvdx/kernels/records/render_constants.h"

namespace zvdx::kernels {
namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::ComputeGroup;
using d3d12::engine::ComputeKernel;
using d3d12::engine::KernelContext;
using d3d12::engine::KernelKind;
using d3d12::engine::ResourceView;
using d3d12::engine::ViewKind;

namespace reg {
constexpr uint32_t kImageOptions = 4, kPerFrameData = 6;
constexpr uint32_t kScratchA = 3, kScratchB = 66, kCounterA = 67, kFloatBuffer = 69, kFrameState = 34;
constexpr uint32_t kRenderConstants = 5, kLightCacheA = 36, kLightCacheB = 37, kLightCacheCounter = 38;
}  // namespace reg

constexpr auto kPrepareFrameBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kPrepareFrameKernelName);
constexpr auto kAdaptiveTilesBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kAdaptiveTilesKernelName);
constexpr auto kResetLightCacheBlob =
    d3d12::engine::kernelBlob(KernelKind::Compute, kResetLightCacheKernelName);
constexpr auto kUpdateLightCacheBlob =
    d3d12::engine::kernelBlob(KernelKind::Compute, kUpdateLightCacheKernelName);

// Typed pointer to a buffer view, or null unless the stride matches exactly and at least needed
// elements fit by both element count and byte size. Callers take null as not bound.
template <class T>
T* words(const ResourceView& v, uint32_t stride, uint64_t needed) {
  if (!v.bound() || v.kind != ViewKind::Buffer || !v.data || v.stride != stride || v.numElements < needed ||
      v.size < needed * stride)
    return nullptr;
  return reinterpret_cast<T*>(v.data);
}

struct FrameWorkState {
  uint32_t* frameState;  // null when the view does not fit the render size
  AdaptiveTileInputs sums;
  DisplayTone tone;
  uint32_t tilesX, tilesY;
  float threshold;
};
static_assert(std::is_trivially_destructible_v<FrameWorkState>);

void frameWorkSetup(const BindingContext& b, void* memory) {
  // Zeroed first, so an early return leaves frameState null and both group functions stop at once.
  auto* s = new (memory) FrameWorkState{};
  const d3d12::engine::ConstantData perFrame = b.constants(reg::kPerFrameData, 0);
  if (perFrame.size < sizeof(PerFrameData)) return;
  const PathCamera camera = PathCamera::fromRecord(reinterpret_cast<const uint8_t*>(perFrame.data) +
                                                   offsetof(PerFrameData, camera));
  if (camera.width <= 0 || camera.height <= 0) return;
  s->sums.width = uint32_t(camera.width);
  s->sums.height = uint32_t(camera.height);
  s->tilesX = adaptiveTileCount(camera.width);
  s->tilesY = adaptiveTileCount(camera.height);
  const d3d12::engine::ConstantData options = b.constants(reg::kImageOptions, 0);
  s->threshold = options.load<float>(offsetof(FrameConstants, noiseThreshold));
  // Without the tone (a record of the frame constants alone) the display is sRGB of the radiance.
  s->tone = {{1.0f, 1.0f, 1.0f, 1.0f}, 1.0f};
  // The tone is copied only from a buffer long enough to hold the whole record; a shorter one
  // keeps the default above.
  if (options.size >= sizeof(ImageOptionsRecord))
    std::memcpy(&s->tone,
                reinterpret_cast<const std::byte*>(options.data) + offsetof(ImageOptionsRecord, tone),
                sizeof s->tone);
  const uint64_t pixels = uint64_t(camera.width) * uint64_t(camera.height);
  s->frameState = words<uint32_t>(b.unorderedAccess(reg::kFrameState, 0), 4,
                                  frameStateWords(camera.width, camera.height));
  s->sums.sumA = words<const float>(b.unorderedAccess(reg::kScratchA, 0), 16, pixels);
  s->sums.sumB = words<const float>(b.unorderedAccess(reg::kScratchB, 0), 16, pixels);
  s->sums.counts = words<const uint32_t>(b.unorderedAccess(reg::kCounterA, 0), 4, pixels);
  // Optional: without it depths count as 0 and neighbours pool regardless of surface.
  s->sums.depth = words<const float>(b.unorderedAccess(reg::kFloatBuffer, 0), 4, pixels);
}

// Must run as one group before the tile pass. A second group would compare against the header the
// first had just written and take the old stop decisions as valid.
void prepareFrameGroup(const ComputeGroup&, const KernelContext& context) {
  const FrameWorkState& s = context.stateAs<FrameWorkState>();
  if (!s.frameState) return;
  FrameStateHeader last;
  std::memcpy(&last, s.frameState, sizeof last);
  FrameStateHeader header{};
  header.tilesX = s.tilesX;
  header.tilesY = s.tilesY;
  header.wordsThreshold = s.threshold;
  // Stopped pixels carry over only under the same threshold and tile grid; going from 0.02 to 0.01
  // makes the tile pass judge them anew.
  header.keepStopped =
      s.threshold > 0.0f && last.wordsThreshold == s.threshold && last.tilesX == s.tilesX && last.tilesY == s.tilesY;
  // Replaces the whole header, so the active counts start over for the tile pass to add to; the
  // tile words after it stay.
  std::memcpy(s.frameState, &header, sizeof header);
}

// One group per tile.
void adaptiveTilesGroup(const ComputeGroup& group, const KernelContext& context) {
  const FrameWorkState& s = context.stateAs<FrameWorkState>();
  if (!s.frameState || group.groupId.x >= s.tilesX || group.groupId.y >= s.tilesY) return;
  const uint32_t tile = group.groupId.y * s.tilesX + group.groupId.x;
  uint32_t* out = s.frameState + kFrameStateHeaderWords + kFrameStateWordsPerTile * tile;
  auto* header = reinterpret_cast<FrameStateHeader*>(s.frameState);
  // Written by the prepare pass before this one; the tile's own words are read before they are replaced.
  const bool keep = std::atomic_ref<uint32_t>(header->keepStopped).load(std::memory_order_relaxed) != 0;
  const uint32_t last[2] = {out[0], out[1]};
  uint32_t words[2];
  adaptiveTilePixels(s.sums, s.tone, group.groupId.x, group.groupId.y, s.threshold, words, keep ? &last : nullptr);
  out[0] = words[0];
  out[1] = words[1];
  const uint32_t pixels = uint32_t(std::popcount(words[0]) + std::popcount(words[1]));
  if (pixels > 0) {
    // Groups may run concurrently and share these counters, hence the atomics; relaxed order is
    // enough because only the totals matter.
    std::atomic_ref<uint32_t>(header->activeTiles).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(header->activePixels).fetch_add(pixels, std::memory_order_relaxed);
  }
  // Set even when the tile has no active pixel, so a fully stopped image still differs from one
  // whose tile pass did not run.
  std::atomic_ref<uint32_t>(header->tilesValid).store(1, std::memory_order_relaxed);
}

// Both light-cache tables of the same length and the counter; empty when
// the buffers are not bound (the light cache was not asked for).
struct LightCacheState {
  LightCacheEntry* cache;
  LightCacheSums* fresh;
  LightCacheCounter* counter;
  uint64_t entries;
  uint32_t sampleLimit;
};
static_assert(std::is_trivially_destructible_v<LightCacheState>);

void lightCacheSetup(const BindingContext& b, void* memory) {
  auto* s = new (memory) LightCacheState{};
  const ResourceView a = b.unorderedAccess(reg::kLightCacheA, 0), f = b.unorderedAccess(reg::kLightCacheB, 0);
  const uint64_t entries = std::min(a.numElements, f.numElements);
  s->cache = words<LightCacheEntry>(a, sizeof(LightCacheEntry), entries);
  s->fresh = words<LightCacheSums>(f, sizeof(LightCacheSums), entries);
  s->counter = words<LightCacheCounter>(b.unorderedAccess(reg::kLightCacheCounter, 0), 4, 2);
  // One table without the other is of no use to the group functions, so both are dropped and
  // entries becomes 0, which empties their loops.
  if (!s->cache || !s->fresh) s->cache = nullptr, s->fresh = nullptr;
  s->entries = s->cache ? entries : 0;
  const int32_t limit =
      b.constants(reg::kRenderConstants, 0).load<int32_t>(offsetof(RenderConstants, lcSampleLimit));
  // Clamped while still signed: -5 becomes 1 instead of a huge unsigned limit.
  s->sampleLimit = uint32_t(std::max(limit, 1));
}

// The entries of group g: 64 of them, as the core's group count assumes.
template <class Work>
void forGroupEntries(const ComputeGroup& group, const LightCacheState& s, Work work) {
  const uint64_t first = uint64_t(group.groupId.x) * kLightCacheEntriesPerGroup;
  // With 100 entries, group 1 gets 64 to 99 and group 2 none. Groups with different x share no
  // entry, so they need no locking.
  for (uint64_t i = first; i < std::min(s.entries, first + kLightCacheEntriesPerGroup); ++i) work(i);
}

void resetLightCacheGroup(const ComputeGroup& group, const KernelContext& context) {
  const LightCacheState& s = context.stateAs<LightCacheState>();
  forGroupEntries(group, s, [&](uint64_t i) { resetLightCacheEntry(s.cache[i], s.fresh[i]); });
  if (group.groupId.x == 0 && s.counter) *s.counter = LightCacheCounter{};
}

void updateLightCacheGroup(const ComputeGroup& group, const KernelContext& context) {
  const LightCacheState& s = context.stateAs<LightCacheState>();
  forGroupEntries(group, s, [&](uint64_t i) { mergeLightCacheEntry(s.cache[i], s.fresh[i], s.sampleLimit); });
}

const ComputeKernel kResetLightCacheKernel{
    kResetLightCacheKernelName, {1, 1, 1}, sizeof(LightCacheState), &lightCacheSetup, &resetLightCacheGroup};
const ComputeKernel kUpdateLightCacheKernel{kUpdateLightCacheKernelName,
                                            {1, 1, 1},
                                            sizeof(LightCacheState),
                                            &lightCacheSetup,
                                            &updateLightCacheGroup};

const ComputeKernel kPrepareFrameKernel{
    kPrepareFrameKernelName, {1, 1, 1}, sizeof(FrameWorkState), &frameWorkSetup, &prepareFrameGroup};
const ComputeKernel kAdaptiveTilesKernel{
    kAdaptiveTilesKernelName, {1, 1, 1}, sizeof(FrameWorkState), &frameWorkSetup, &adaptiveTilesGroup};

}  // namespace

float adaptiveDisplayedError(float mean, float standardError, const DisplayTone& tone) {
  if (!(standardError > 0.0f)) return 0.0f;
  return displayedLuminance(mean + standardError, tone) -
         displayedLuminance(std::max(mean - standardError, 0.0f), tone);
}

// How much noisier than its neighbours a pixel's own samples must be to decide alone.
constexpr float kAdaptiveOwnVariance = 4.0f;

// Sets a bit in words for each pixel of the tile that should get more samples; positions beyond
// the image edge keep a 0 bit. stopped holds the tile's previous words, or is null when they no
// longer apply.
void adaptiveTilePixels(const AdaptiveTileInputs& in, const DisplayTone& tone, uint32_t tileX, uint32_t tileY,
                        float threshold, uint32_t (&words)[2], const uint32_t (*stopped)[2]) {
  constexpr uint32_t T = kAdaptiveTileSize;
  words[0] = words[1] = 0;
  const uint32_t x0 = tileX * T, y0 = tileY * T;
  if (x0 >= in.width || y0 >= in.height) return;
  const uint32_t x1 = std::min(x0 + T, in.width), y1 = std::min(y0 + T, in.height);
  // Without a positive threshold or one of these three inputs there is nothing to judge by, and
  // the tile's pixels inside the image all stay on.
  const bool judged = in.counts && in.sumA && in.sumB && threshold > 0.0f;
  const uint32_t minimum = adaptiveMinSamples(threshold);
  // A pixel the last judgement stopped stays stopped while it has the
  // minimum of samples (fewer: the accumulation started again): its sums
  // have not changed, and judging it again costs what tracing it would save.
  const auto keptStopped = [&](uint32_t x, uint32_t y) {
    return judged && stopped && !((*stopped)[(y % T) / 4] & adaptivePixelBit(x, y)) &&
           in.counts[size_t(y) * in.width + x] >= minimum;
  };
  // A tile whose bits were all clear can end here without gathering texels, provided each pixel
  // still has its minimum of samples.
  if (judged && stopped && (*stopped)[0] == 0 && (*stopped)[1] == 0) {
    bool all = true;
    for (uint32_t y = y0; y < y1 && all; ++y)
      for (uint32_t x = x0; x < x1 && all; ++x) all = keptStopped(x, y);
    if (all) return;
  }
  // Each pixel's mean luminance and one sample's variance, over the tile and
  // the ring of pixels around it; a pixel of fewer than two samples has none.
  struct Texel {
    float mean = 0.0f, variance = 0.0f, depth = 0.0f;
    bool valid = false;
  };
  // Texel [1][1] is the tile's first pixel; the ring around the tile makes the 3 x 3 window fit at
  // its border.
  Texel texels[T + 2][T + 2];
  if (judged)
    for (uint32_t j = 0; j < T + 2; ++j) {
      const int64_t y = int64_t(y0) + j - 1;
      if (y < 0 || y >= int64_t(in.height)) continue;
      for (uint32_t i = 0; i < T + 2; ++i) {
        const int64_t x = int64_t(x0) + i - 1;
        if (x < 0 || x >= int64_t(in.width)) continue;
        const size_t p = size_t(y) * in.width + size_t(x);
        const uint32_t n = in.counts[p];
        if (n < 2) continue;
        const float* a = in.sumA + 4 * p;
        Texel& t = texels[j][i];
        t.mean = luminance({a[0], a[1], a[2]}) / float(n);
        // Multiplying by n turns the variance of the mean into that of one sample, which can be
        // pooled across pixels with different counts.
        t.variance = varianceOfMeanLuminance(n, t.mean, in.sumB[4 * p]) * float(n);
        t.depth = in.depth ? in.depth[p] : 0.0f;
        t.valid = std::isfinite(t.mean) && std::isfinite(t.variance);
      }
    }
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) {
      // On unless shown otherwise: too few samples, or a count between the stopping points, leaves
      // it so.
      bool on = true;
      if (keptStopped(x, y)) {
        on = false;
      } else if (judged) {
        const uint32_t n = in.counts[size_t(y) * in.width + x];
        // Between the counts a pixel may stop at it is not judged at all.
        if (n >= minimum && adaptiveStopCount(n)) {
          float mean = 0.0f, variance = 0.0f;
          int pooled = 0;
          const float z = texels[y - y0 + 1][x - x0 + 1].depth;
          for (uint32_t j = y - y0; j < y - y0 + 3; ++j)
            for (uint32_t i = x - x0; i < x - x0 + 3; ++i) {
              const Texel& t = texels[j][i];
              const bool centre = j == y - y0 + 1 && i == x - x0 + 1;
              // Pools neighbours on the same surface: at depth 10 those from 9.5 to 10.5, and at
              // depth 0 those that also have none. The centre is left out so that its own luck
              // does not decide.
              if (!centre && t.valid &&
                  (z > 0.0f ? std::fabs(t.depth - z) <= 0.05f * z : !(t.depth > 0.0f))) {
                mean += t.mean;
                variance += t.variance;
                ++pooled;
              }
            }
          // A pixel with no neighbour on its surface has only its own samples to go by.
          if (pooled == 0) {
            const Texel& t = texels[y - y0 + 1][x - x0 + 1];
            mean = t.mean;
            variance = t.variance;
            pooled = 1;
          }
          if (pooled > 0) {
            variance /= float(pooled);
            // A pixel far noisier than its neighbours (a small highlight on the surface) goes on by its own.
            const float own = texels[y - y0 + 1][x - x0 + 1].variance;
            // With a pooled variance of 0.01, a pixel at 0.05 is above the limit of 0.04 and is
            // judged by 0.05.
            if (own > kAdaptiveOwnVariance * variance) variance = own;
            // Dividing by the pixel's own count gives back the variance of its mean: 0.64 over 64
            // samples is a standard error of 0.1.
            const float error =
                adaptiveDisplayedError(mean / float(pooled), std::sqrt(variance / float(n)), tone);
            // An error that is not a number fails the comparison and keeps the pixel on.
            on = !(error <= threshold);
          }
        }
      }
      // Each word covers four rows of the tile: row 5 sets a bit in words[1].
      if (on) words[(y % T) / 4] |= adaptivePixelBit(x, y);
    }
}

// The blobs have static storage, so the spans returned here and below stay valid for the life of
// the program.
std::span<const std::byte> prepareFrameShader() { return std::as_bytes(std::span(&kPrepareFrameBlob, 1)); }
std::span<const std::byte> adaptiveTilesShader() { return std::as_bytes(std::span(&kAdaptiveTilesBlob, 1)); }
std::span<const std::byte> resetLightCacheShader() {
  return std::as_bytes(std::span(&kResetLightCacheBlob, 1));
}
std::span<const std::byte> updateLightCacheShader() {
  return std::as_bytes(std::span(&kUpdateLightCacheBlob, 1));
}

void registerFrameWorkKernels(d3d12::engine::KernelRegistry& registry) {
  registry.add(kPrepareFrameKernel);
  registry.add(kAdaptiveTilesKernel);
  registry.add(kResetLightCacheKernel);
  registry.add(kUpdateLightCacheKernel);
}

}  // namespace zvdx::kernels
