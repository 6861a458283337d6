#include "zvdx/kernels/bake_kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/engine/resource_view.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"

namespace zvdx::kernels {

namespace {

constexpr uint32_t kControlWords = 52;
constexpr uint32_t kNodeRecordWords = 5;  // kind, four parameters
constexpr uint32_t kKindConstantColor = 1;
constexpr uint32_t kKindUVGradient = 2;

uint32_t wordAt(const uint32_t* words, uint64_t count, uint64_t index) {
  return index < count ? words[index] : 0;
}

}  // namespace

BakeParams BakeParams::fromControlWords(const uint32_t* w) {
  BakeParams p{w[40], w[41], w[42], w[43], {}, w[48], w[49]};
  std::memcpy(p.region, w + 44, sizeof(p.region));
  return p;
}

uint32_t BakeParams::tileCount() const {
  if (width == 0 || height == 0) return 0;
  const uint64_t side = std::max(1u, tileSize);
  const uint64_t tiles = ((width + side - 1) / side) * ((height + side - 1) / side);
  return uint32_t(std::min<uint64_t>(tiles, tileLimit));
}

void BakeParams::texelUV(uint32_t x, uint32_t y, float& u, float& v) const {
  const float fx = (float(x) + 0.5f) / float(width), fy = (float(y) + 0.5f) / float(height);
  u = region[0] + fx * (region[2] - region[0]);
  v = region[1] + fy * (region[3] - region[1]);
}

BakeColor evaluateBakeNode(const uint32_t* words, uint64_t count, uint32_t graph, uint32_t output, float u,
                           float v) {
  const BakeColor none{0, 0, 0, 0};
  if (!words || graph >= wordAt(words, count, 0)) return none;
  const uint64_t table = wordAt(words, count, 1 + uint64_t(graph));
  if (table == 0 || output >= wordAt(words, count, table)) return none;
  const uint64_t record = wordAt(words, count, table + 1 + output);
  if (record == 0 || record + kNodeRecordWords > count) return none;
  const auto param = [&](int i) { return std::bit_cast<float>(words[record + 1 + uint64_t(i)]); };
  switch (words[record]) {
    case kKindConstantColor:
      return {param(0), param(1), param(2), param(3)};
    case kKindUVGradient:
      return {u, v, 0.0f, 1.0f};
    default:
      return none;
  }
}

namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::Format;
using d3d12::engine::ResourceView;
using d3d12::engine::ViewKind;

constexpr uint32_t kControlDataRegister = 7;
constexpr uint32_t kNodeDataRegister = 24;  // t24
constexpr uint32_t kTargetRegister = 70;    // u70
constexpr uint32_t kCountersRegister = 65;  // u65

struct BakeState {
  BakeParams params;
  bool usable;
  ResourceView target;
  uint32_t* counters;
  const uint32_t* nodeWords;
  uint64_t nodeWordCount;
};
static_assert(std::is_trivially_destructible_v<BakeState>);

uint32_t* resolveCounters(const BindingContext& b) {
  const ResourceView v = b.unorderedAccess(kCountersRegister, 0);
  if (!v.bound() || v.kind != ViewKind::Buffer || v.size < 4 * kBakeCounterWords ||
      reinterpret_cast<uintptr_t>(v.data) % alignof(uint32_t) != 0)
    return nullptr;
  return reinterpret_cast<uint32_t*>(v.data);
}

void setupBake(const BindingContext& b, void* memory) {
  auto* s = new (memory) BakeState();
  const d3d12::engine::ConstantData control = b.constants(kControlDataRegister, 0);
  if (!control.bound()) return;
  uint32_t words[kControlWords] = {};
  for (uint32_t i = 0; i < kControlWords; ++i) words[i] = control.load<uint32_t>(i * 4);
  s->params = BakeParams::fromControlWords(words);
  s->counters = resolveCounters(b);
  const ResourceView target = b.unorderedAccess(kTargetRegister, 0);
  const d3d12::engine::Uint3 size = d3d12::engine::textureSize(target);
  if (!s->counters || !target.bound() || target.kind != ViewKind::Texture2D ||
      target.format != Format::R32G32B32A32Float || size.x < s->params.width || size.y < s->params.height)
    return;
  s->target = target;
  // Missing node data leaves every node black rather than stopping the bake.
  const ResourceView nodes = b.shaderResource(kNodeDataRegister, 0);
  if (nodes.bound() && nodes.kind == ViewKind::Buffer && nodes.stride == 4 &&
      reinterpret_cast<uintptr_t>(nodes.data) % alignof(uint32_t) == 0) {
    s->nodeWords = reinterpret_cast<const uint32_t*>(nodes.data);
    s->nodeWordCount = std::min<uint64_t>(nodes.numElements, nodes.size / 4);
  }
  s->usable = true;
}

// A persistent thread: claims tiles until none are left.
void bakeThread(const BakeState& s) {
  const BakeParams& p = s.params;
  const uint32_t tiles = p.tileCount();
  const uint32_t side = std::max(1u, p.tileSize);
  const uint32_t tilesPerRow = (p.width + side - 1) / side;
  std::atomic_ref<uint32_t> next(s.counters[kBakeNextTileCounter]);
  std::atomic_ref<uint32_t> written(s.counters[kBakeTexelsWrittenCounter]);
  for (uint32_t tile = next.fetch_add(1, std::memory_order_relaxed); tile < tiles;
       tile = next.fetch_add(1, std::memory_order_relaxed)) {
    const uint32_t x0 = (tile % tilesPerRow) * side, y0 = (tile / tilesPerRow) * side;
    const uint32_t x1 = std::min(p.width, x0 + side), y1 = std::min(p.height, y0 + side);
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) {
        float u, v;
        p.texelUV(x, y, u, v);
        const BakeColor c = evaluateBakeNode(s.nodeWords, s.nodeWordCount, p.graph, p.output, u, v);
        d3d12::engine::storeTexel(s.target, x, y, 0, {c.r, c.g, c.b, c.a});
      }
    written.fetch_add((x1 - x0) * (y1 - y0), std::memory_order_relaxed);
  }
}

void bakeRange(const d3d12::rt::LaunchRange& range, d3d12::rt::ShaderContext& c) {
  const auto& s = c.stateAs<BakeState>();
  if (!s.usable) return;
  for (uint64_t i = range.begin; i < range.end; ++i) bakeThread(s);
}

void bakeLaunch(d3d12::rt::ShaderContext& c) {
  const auto& s = c.stateAs<BakeState>();
  if (s.usable) bakeThread(s);
}

struct ClearState {
  uint32_t* counters;
};

void setupClear(const BindingContext& b, void* memory) { new (memory) ClearState{resolveCounters(b)}; }

void clearLaunch(d3d12::rt::ShaderContext& c) {
  const auto& s = c.stateAs<ClearState>();
  const d3d12::engine::Uint3 index = c.launchIndex();
  if (!s.counters || index.x != 0 || index.y != 0) return;
  for (uint32_t i = 0; i < kBakeCounterWords; ++i)
    std::atomic_ref<uint32_t>(s.counters[i]).store(0, std::memory_order_relaxed);
}

const d3d12::rt::RayGenerationKernel kBakeRayGen{kBakeTextureRayGenName, sizeof(BakeState), &setupBake,
                                                 &bakeLaunch, &bakeRange};
const d3d12::rt::RayGenerationKernel kClearRayGen{kBakeClearCountersRayGenName, sizeof(ClearState),
                                                  &setupClear, &clearLaunch, nullptr};

}  // namespace

void registerBakeKernels(d3d12::engine::KernelRegistry& registry) {
  d3d12::rt::registerRayTracingKernel(registry, kBakeRayGen);
  d3d12::rt::registerRayTracingKernel(registry, kClearRayGen);
}

}  // namespace zvdx::kernels
