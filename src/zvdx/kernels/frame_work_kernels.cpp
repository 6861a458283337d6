#include "zvdx/kernels/frame_work_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/resource_view.h"
#include "zvdx/kernels/path_accumulation.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_light_cache.h"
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
constexpr uint32_t kScratchA = 3, kScratchB = 66, kCounterA = 67, kFrameState = 34;
constexpr uint32_t kRenderConstants = 5, kLightCacheA = 36, kLightCacheB = 37, kLightCacheCounter = 38;
}  // namespace reg

constexpr auto kPrepareFrameBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kPrepareFrameKernelName);
constexpr auto kAdaptiveTilesBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kAdaptiveTilesKernelName);
constexpr auto kResetLightCacheBlob =
    d3d12::engine::kernelBlob(KernelKind::Compute, kResetLightCacheKernelName);
constexpr auto kUpdateLightCacheBlob =
    d3d12::engine::kernelBlob(KernelKind::Compute, kUpdateLightCacheKernelName);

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
  uint32_t tilesX, tilesY;
  float threshold;
};
static_assert(std::is_trivially_destructible_v<FrameWorkState>);

void frameWorkSetup(const BindingContext& b, void* memory) {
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
  s->threshold = b.constants(reg::kImageOptions, 0).load<float>(offsetof(FrameConstants, noiseThreshold));
  const uint64_t pixels = uint64_t(camera.width) * uint64_t(camera.height);
  s->frameState = words<uint32_t>(b.unorderedAccess(reg::kFrameState, 0), 4,
                                  frameStateWords(camera.width, camera.height));
  s->sums.sumA = words<const float>(b.unorderedAccess(reg::kScratchA, 0), 16, pixels);
  s->sums.sumB = words<const float>(b.unorderedAccess(reg::kScratchB, 0), 16, pixels);
  s->sums.counts = words<const uint32_t>(b.unorderedAccess(reg::kCounterA, 0), 4, pixels);
}

void prepareFrameGroup(const ComputeGroup&, const KernelContext& context) {
  const FrameWorkState& s = context.stateAs<FrameWorkState>();
  if (!s.frameState) return;
  FrameStateHeader header{};
  header.tilesX = s.tilesX;
  header.tilesY = s.tilesY;
  std::memcpy(s.frameState, &header, sizeof header);
}

// One group per tile.
void adaptiveTilesGroup(const ComputeGroup& group, const KernelContext& context) {
  const FrameWorkState& s = context.stateAs<FrameWorkState>();
  if (!s.frameState || group.groupId.x >= s.tilesX || group.groupId.y >= s.tilesY) return;
  const bool active = adaptiveTileGoesOn(s.sums, group.groupId.x, group.groupId.y, s.threshold);
  const uint32_t tile = group.groupId.y * s.tilesX + group.groupId.x;
  s.frameState[kFrameStateHeaderWords + tile] = active ? kTileActive : kTileStopped;
  auto* header = reinterpret_cast<FrameStateHeader*>(s.frameState);
  if (active) std::atomic_ref<uint32_t>(header->activeTiles).fetch_add(1, std::memory_order_relaxed);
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
  if (!s->cache || !s->fresh) s->cache = nullptr, s->fresh = nullptr;
  s->entries = s->cache ? entries : 0;
  const int32_t limit =
      b.constants(reg::kRenderConstants, 0).load<int32_t>(offsetof(RenderConstants, lcSampleLimit));
  s->sampleLimit = uint32_t(std::max(limit, 1));
}

// The entries of group g: 64 of them, as the core's group count assumes.
template <class Work>
void forGroupEntries(const ComputeGroup& group, const LightCacheState& s, Work work) {
  const uint64_t first = uint64_t(group.groupId.x) * kLightCacheEntriesPerGroup;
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

// The tile goes on while one of its pixels has too few samples or an error
// above the threshold. Judged by its worst pixel: an average over the tile
// let the noisy pixels at a silhouette stop with the flat ones around them.
bool adaptiveTileGoesOn(const AdaptiveTileInputs& in, uint32_t tileX, uint32_t tileY, float threshold) {
  if (!in.counts || !in.sumA || !in.sumB || !(threshold > 0.0f)) return true;
  const uint32_t x0 = tileX * kAdaptiveTileSize, y0 = tileY * kAdaptiveTileSize;
  const uint32_t x1 = std::min<uint32_t>(x0 + kAdaptiveTileSize, in.width);
  const uint32_t y1 = std::min<uint32_t>(y0 + kAdaptiveTileSize, in.height);
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) {
      const size_t p = size_t(y) * in.width + x;
      const uint32_t n = in.counts[p];
      if (n < kAdaptiveMinSamples) return true;
      const float* a = in.sumA + 4 * p;
      const float mean = luminance({a[0], a[1], a[2]}) / float(n);
      if (!(adaptivePixelError(mean, varianceOfMeanLuminance(n, mean, in.sumB[4 * p])) <= threshold)) return true;
    }
  return false;
}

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
