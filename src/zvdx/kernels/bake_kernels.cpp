/*
 * Fills a float RGBA texture on the CPU, texel by texel, from a shading graph node or from a
 * light's texture record. A setup function checks the bindings once and leaves a state that the
 * launch functions only read. Each launched thread then claims square tiles through a shared
 * atomic counter, turns texel centres into texture coordinates, evaluates the colour and stores
 * it. The counters live in a bound buffer and carry over between launches, so the clear kernel
 * must run before each bake.
 */
#include "zvdx/kernels/bake_kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/engine/resource_view.h"
#include "platform/d3d12/raytracing/ray_tracing_kernels.h"
#include "zvdx/kernels/material_inputs_at.h"
#include "zvdx/kernels/records/hlsl_brdf_data.h"
#include "zvdx/kernels/records/payload_shading_node.h"
#include "zvdx/kernels/shading_graph_eval.h"
#include "zvdx/kernels/texture_fetch.h"

namespace zvdx::kernels {

namespace {

// Words 0 to 51, the last being the slot count read by BakeParams.
constexpr uint32_t kControlWords = 52;

}  // namespace

// The braces fill the members in declaration order, so reordering BakeParams would silently mix up
// the words. The region is copied bytewise because its words hold float bit patterns, not integers
// to convert.
BakeParams BakeParams::fromControlWords(const uint32_t* w) {
  BakeParams p{w[40], w[41], w[42], w[43], {}, int32_t(w[48]), w[49], w[50], w[51]};
  std::memcpy(p.region, w + 44, sizeof(p.region));
  return p;
}

uint32_t BakeParams::tileCount() const {
  if (width == 0 || height == 0) return 0;
  // A tile size of 0 counts as 1 to avoid dividing by zero. 64-bit arithmetic keeps the rounding
  // up and the product from overflowing: 100 x 50 texels with side 16 give 7 * 4 = 28 tiles,
  // before the limit applies.
  const uint64_t side = std::max(1u, tileSize);
  const uint64_t tiles = ((width + side - 1) / side) * ((height + side - 1) / side);
  return uint32_t(std::min<uint64_t>(tiles, tileLimit));
}

void BakeParams::texelUV(uint32_t x, uint32_t y, float& u, float& v) const {
  const float fx = (float(x) + 0.5f) / float(width), fy = (float(y) + 0.5f) / float(height);
  u = region[0] + fx * (region[2] - region[0]);
  v = region[1] + fy * (region[3] - region[1]);
}

LightTextureBakeRequest LightTextureBakeRequest::fromControlWords(const uint32_t* w) {
  LightTextureBakeRequest r;
  // Copies words 29 to 39 straight over the struct, so its members must keep the order and the
  // 32-bit size of the control words.
  std::memcpy(&r, w + kFirstWord, sizeof(r));
  return r;
}

BakeParams LightTextureBakeRequest::params() const {
  BakeParams p{};
  p.tileLimit = 2147483647u;
  p.tileSize = 16;
  // A negative resolution becomes 0, for which tileCount returns 0 and nothing is baked.
  p.width = uint32_t(std::max(outResX, 0));
  p.height = uint32_t(std::max(outResY, 0));
  // The request stores both u bounds before the v bounds, while the region wants the two corners,
  // so the order changes here.
  p.region[0] = uMin;
  p.region[1] = vMin;
  p.region[2] = uMax;
  p.region[3] = vMax;
  p.graphStart = -1;
  return p;
}

bool insideBakeDisc(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  // Maps the texel centre to [-1, 1] on both axes. In a 4 x 4 bake texel (0, 0) lies at (-0.75,
  // -0.75), squared length 1.125, and is outside; (1, 0) gives 0.625 and is inside. Unequal sides
  // make the disc an ellipse in texels.
  const double dx = (double(x) + 0.5) / double(width) * 2.0 - 1.0, dy = (double(y) + 0.5) / double(height) * 2.0 - 1.0;
  return dx * dx + dy * dy <= 1.0;
}

BakeColor evaluateBakeNode(const int32_t* words, uint64_t count, const BakeParams& params, float u, float v,
                           float* localResults, const int32_t* noiseTable, d3d12::rt::ShaderContext& context) {
  const BakeColor none{0, 0, 0, 0};
  if (!words || params.graphStart < 0 || !localResults) return none;
  PayloadShadingNode payload{};
  payload.nodes = words;
  payload.nodeWordCount = uint32_t(std::min<uint64_t>(count, UINT32_MAX));
  payload.localResults = localResults;
  payload.localResultCount = params.slots;
  payload.noiseTable = noiseTable;
  // All UV channels get the same coordinates, so the baked result does not depend on which channel
  // a node reads.
  for (uint32_t c = 0; c < kShadingUVChannels; ++c) {
    payload.uvw[c][0] = u;
    payload.uvw[c][1] = v;
  }
  const uint32_t width = std::clamp(params.resultWidth, 1u, 4u);
  float* result = shadingSlot(payload, params.resultSlot, width);
  if (!result) return none;
  // The slots are reused from texel to texel. Clearing the result first means a graph that never
  // writes it yields black instead of the previous texel's colour.
  std::fill_n(result, width, 0.0f);
  evaluateShadingGraph(payload, context, params.graphStart);
  if (width == 1) return {result[0], result[0], result[0], 1.0f};
  return {result[0], result[1], result[2], width >= 4 ? result[3] : 1.0f};
}

namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::Format;
using d3d12::engine::ResourceView;
using d3d12::engine::ViewKind;

constexpr uint32_t kControlDataRegister = 7;
constexpr uint32_t kNodeDataRegister = 24;  // t24
constexpr uint32_t kBRDFRegister = 23;      // t23, the light bake's texture-only records
constexpr uint32_t kTargetRegister = 70;    // u70
constexpr uint32_t kCountersRegister = 65;  // u65

// Built once per launch by setupBake and shared read-only by the threads; only the memory behind
// target and counters is written.
struct BakeState {
  BakeParams params;
  bool usable;
  ResourceView target;
  uint32_t* counters;
  const int32_t* nodeWords;
  uint64_t nodeWordCount;
  const int32_t* noiseTable;  // null: the noises answer their mean
  // A light-texture bake: its request and record (null with the no-texture
  // key: white; null otherwise: black).
  bool light;
  LightTextureBakeRequest request;
  const HLSLBRDFData* record;
};
// setupBake constructs the state in memory handed to it and nothing here destroys it, so a member
// that owns memory would leak.
static_assert(std::is_trivially_destructible_v<BakeState>);

// Returns null unless the buffer holds all five words (20 bytes) and is aligned for the atomic
// access made to them.
uint32_t* resolveCounters(const BindingContext& b) {
  const ResourceView v = b.unorderedAccess(kCountersRegister, 0);
  if (!v.bound() || v.kind != ViewKind::Buffer || v.size < 4 * kBakeCounterWords ||
      reinterpret_cast<uintptr_t>(v.data) % alignof(uint32_t) != 0)
    return nullptr;
  return reinterpret_cast<uint32_t*>(v.data);
}

void setupBake(const BindingContext& b, void* memory) {
  // The state starts zeroed, with usable false. Each early return below therefore leaves a state
  // for which the launch functions do nothing.
  auto* s = new (memory) BakeState();
  const d3d12::engine::ConstantData control = b.constants(kControlDataRegister, 0);
  if (!control.bound()) return;
  uint32_t words[kControlWords] = {};
  for (uint32_t i = 0; i < kControlWords; ++i) words[i] = control.load<uint32_t>(i * 4);
  s->params = BakeParams::fromControlWords(words);
  s->request = LightTextureBakeRequest::fromControlWords(words);
  // A light request replaces the parameters just read from words 40 to 51 with its own tiling.
  if (s->request.requested()) {
    s->light = true;
    s->params = s->request.params();
    const ResourceView brdfs = b.shaderResource(kBRDFRegister, 0);
    // The id must fit both the view's element count and the bytes really present. Any id that
    // fails leaves record null, which LightTexel turns into white for kNoTexture and black
    // otherwise.
    const int32_t id = s->request.brdfID;
    if (id >= 0 && id != LightTextureBakeRequest::kNoTexture && brdfs.bound() && brdfs.kind == ViewKind::Buffer &&
        brdfs.stride == sizeof(HLSLBRDFData) &&
        uint64_t(id) < std::min<uint64_t>(brdfs.numElements, brdfs.size / sizeof(HLSLBRDFData)))
      s->record = reinterpret_cast<const HLSLBRDFData*>(brdfs.data) + id;
  }
  s->counters = resolveCounters(b);
  const ResourceView target = b.unorderedAccess(kTargetRegister, 0);
  const d3d12::engine::Uint3 size = d3d12::engine::textureSize(target);
  // The texel loop stores without comparing against the target's size, so a target smaller than
  // the bake is refused here.
  if (!s->counters || !target.bound() || target.kind != ViewKind::Texture2D ||
      target.format != Format::R32G32B32A32Float || size.x < s->params.width || size.y < s->params.height)
    return;
  s->target = target;
  // Missing node data leaves every node black rather than stopping the bake.
  const ResourceView nodes = b.shaderResource(kNodeDataRegister, 0);
  if (nodes.bound() && nodes.kind == ViewKind::Buffer && nodes.stride == 4 &&
      reinterpret_cast<uintptr_t>(nodes.data) % alignof(uint32_t) == 0) {
    s->nodeWords = reinterpret_cast<const int32_t*>(nodes.data);
    // Takes the smaller of the declared and the actual length: 100 elements over 200 bytes count
    // as 50 words.
    s->nodeWordCount = std::min<uint64_t>(nodes.numElements, nodes.size / 4);
  }
  s->noiseTable = boundNoiseTable(b);
  // Set last, once the counters and the target have passed their checks.
  s->usable = true;
}

// A light texture at (u, v): the record's texture (input 0) evaluated as
// material inputs are, opaque; outside the disc of a disc use, nothing.
class LightTexel {
 public:
  LightTexel(const BakeState& s, d3d12::rt::ShaderContext& context)
      : m_state(s), m_fetch(context.bindings()), m_inputs(context, s.nodeWords, uint32_t(std::min<uint64_t>(s.nodeWordCount, UINT32_MAX)), &m_fetch) {}

  BakeColor at(uint32_t x, uint32_t y, float u, float v) {
    const BakeParams& p = m_state.params;
    if ((m_state.request.flags & LightTextureBakeRequest::kFlagDisc) && !insideBakeDisc(x, y, p.width, p.height))
      return {0, 0, 0, 0};
    if (!m_state.record)
      return m_state.request.brdfID == LightTextureBakeRequest::kNoTexture ? BakeColor{1, 1, 1, 1} : BakeColor{0, 0, 0, 0};
    // A made-up surface point stands at (u, v, 0) facing +z with a single UV set, so the material
    // input code can be used without a real hit.
    SurfaceHit point;
    point.position = {u, v, 0.0f};
    point.normal = {0.0f, 0.0f, 1.0f};
    point.uvSets = 1;
    point.uv[0][0] = u;
    point.uv[0][1] = v;
    const PtVec3 c = m_inputs.input(point, *m_state.record, 0);
    // NaN and infinity become 0 and negative values are raised to 0, so one bad texel cannot
    // spread through later filtering or sums.
    const auto clean = [](float f) { return std::isfinite(f) ? std::max(f, 0.0f) : 0.0f; };
    return {clean(c.x), clean(c.y), clean(c.z), 1.0f};
  }

 private:
  const BakeState& m_state;
  // Must stay declared before m_inputs, whose constructor receives its address; members are
  // initialised in declaration order.
  TextureFetcher m_fetch;
  MaterialInputsAt m_inputs;
};

// A persistent thread: claims tiles until none are left.
void bakeThread(const BakeState& s, d3d12::rt::ShaderContext& context) {
  // The result vector below has at least one element, because evaluateBakeNode takes a null
  // pointer as missing results and an empty vector may return one.
  const BakeParams& p = s.params;
  // The thread's local results, one set for all its texels.
  std::vector<float> localResults(s.light ? 1 : std::max<size_t>(p.slots, 1));
  std::optional<LightTexel> light;
  if (s.light) light.emplace(s, context);
  const uint32_t tiles = p.tileCount();
  const uint32_t side = std::max(1u, p.tileSize);
  // Is 0 for a width of 0, but then there are no tiles and the division by it in the loop is not
  // reached.
  const uint32_t tilesPerRow = (p.width + side - 1) / side;
  // Relaxed order is enough: fetch_add alone gives each tile to one thread, and no other data is
  // passed through the counters.
  std::atomic_ref<uint32_t> next(s.counters[kBakeNextTileCounter]);
  std::atomic_ref<uint32_t> written(s.counters[kBakeTexelsWrittenCounter]);
  // Each thread stops on a claim past the end, which still raises the counter: 28 tiles and 4
  // threads leave it at 32. A counter not reset to 0 would make the next bake skip tiles.
  for (uint32_t tile = next.fetch_add(1, std::memory_order_relaxed); tile < tiles;
       tile = next.fetch_add(1, std::memory_order_relaxed)) {
    // With 7 tiles per row and side 16, tile 9 is column 2 of row 1 and starts at (32, 16).
    const uint32_t x0 = (tile % tilesPerRow) * side, y0 = (tile / tilesPerRow) * side;
    // Clips the tiles at the right and bottom edges: at width 100 the tile starting at 96 is only
    // 4 texels wide.
    const uint32_t x1 = std::min(p.width, x0 + side), y1 = std::min(p.height, y0 + side);
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) {
        float u, v;
        p.texelUV(x, y, u, v);
        const BakeColor c = light ? light->at(x, y, u, v)
                                  : evaluateBakeNode(s.nodeWords, s.nodeWordCount, p, u, v, localResults.data(),
                                                     s.noiseTable, context);
        d3d12::engine::storeTexel(s.target, x, y, 0, {c.r, c.g, c.b, c.a});
      }
    // Added once per tile to keep contention low. Texels masked out by the disc count too, since
    // they are stored as zeros.
    written.fetch_add((x1 - x0) * (y1 - y0), std::memory_order_relaxed);
  }
}

void bakeRange(const d3d12::rt::LaunchRange& range, d3d12::rt::ShaderContext& c) {
  const auto& s = c.stateAs<BakeState>();
  if (!s.usable) return;
  // Each launch index acts as one thread. If the first one drains all the tiles, the others make
  // one failed claim and return.
  for (uint64_t i = range.begin; i < range.end; ++i) bakeThread(s, c);
}

void bakeLaunch(d3d12::rt::ShaderContext& c) {
  const auto& s = c.stateAs<BakeState>();
  if (s.usable) bakeThread(s, c);
}

struct ClearState {
  uint32_t* counters;
};

void setupClear(const BindingContext& b, void* memory) { new (memory) ClearState{resolveCounters(b)}; }

void clearLaunch(d3d12::rt::ShaderContext& c) {
  const auto& s = c.stateAs<ClearState>();
  const d3d12::engine::Uint3 index = c.launchIndex();
  // Only launch index (0, 0) clears, so a larger launch does not repeat the work.
  if (!s.counters || index.x != 0 || index.y != 0) return;
  for (uint32_t i = 0; i < kBakeCounterWords; ++i)
    std::atomic_ref<uint32_t>(s.counters[i]).store(0, std::memory_order_relaxed);
}

// The size given here is that of the memory in which the setup function constructs its state, so
// the two types must match.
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
