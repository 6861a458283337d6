#include "zvdx/kernels/light_resampling_kernels.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/resource_view.h"
#include "zvdx/kernels/light_resampling_grid.h"
#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/records/hlsl_light_data.h"
#include "zvdx/kernels/records/hlsl_triangle_light_data.h"
#include "zvdx/kernels/records/light_presampling_entry.h"
#include "zvdx/kernels/records/light_resampling_params.h"
#include "zvdx/kernels/records/per_frame_data.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/kernels/records/rtxdi_settings.h"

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
constexpr uint32_t kRenderConstants = 5, kPerFrameData = 6, kLights = 16, kTriangleLights = 43, kRtxdiFrameData = 73, kPresampling = 76,
                   kLightPdf = 78;
}  // namespace reg

constexpr auto kPresampleLightsBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kPresampleLightsKernelName);

// The weights are drawn by row, then along the row; the row sums live in
// the state, so the texture may have at most this many rows.
constexpr uint32_t kMaxPdfRows = 4096;

// Level 0 of the light PDF texture (t78) over the frame's lights: light
// records first, then the emissive triangles.
struct LightPdfTable {
  const std::byte* pdf;  // null: no weights
  uint32_t width, pitch, texels, rows;
  double total;
  double rowEnd[kMaxPdfRows];  // running sums of the rows' weights

  float weight(uint32_t i) const {
    float w;
    std::memcpy(&w, pdf + size_t(i / width) * pitch + size_t(i % width) * 4, 4);
    return std::isfinite(w) && w > 0.0f ? w : 0.0f;
  }

  void init(const BindingContext& b) {
    pdf = nullptr;
    total = 0.0;
    const d3d12::engine::ConstantData perFrame = b.constants(reg::kPerFrameData, 0);
    const int64_t n = int64_t(std::max(perFrame.load<int32_t>(offsetof(PerFrameData, lightCount)), 0)) +
                      std::max(perFrame.load<int32_t>(offsetof(PerFrameData, emissiveTriangleCount)), 0);
    const ResourceView view = b.shaderResource(reg::kLightPdf, 0);
    if (n <= 0 || !view.bound() || view.kind != ViewKind::Texture2D || !view.data ||
        view.format != d3d12::engine::Format::R32Float)
      return;
    const d3d12::engine::Subresource* level = d3d12::engine::viewSubresource(view, 0, 0);
    if (!level || level->width == 0 || level->rowPitch < level->width * 4 ||
        uint64_t(n) > uint64_t(level->width) * level->height)
      return;
    width = level->width;
    pitch = level->rowPitch;
    texels = uint32_t(n);
    rows = (texels + width - 1) / width;
    if (rows > kMaxPdfRows) return;
    pdf = view.data + level->offset;
    double run = 0.0;
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t i = r * width; i < std::min(texels, (r + 1) * width); ++i) run += weight(i);
      rowEnd[r] = run;
    }
    total = run;
  }

  // A texel in proportion to its weight by the uniform number u: a row by
  // its share of the total, then a texel of the row by its share of the row.
  bool draw(double u, uint32_t& texel) const {
    if (!pdf || !(total > 0.0)) return false;
    const double target = u * total;
    const uint32_t row =
        uint32_t(std::min<ptrdiff_t>(std::upper_bound(rowEnd, rowEnd + rows, target) - rowEnd, rows - 1));
    double run = row > 0 ? rowEnd[row - 1] : 0.0;
    const uint32_t begin = row * width, end = std::min(texels, begin + width);
    texel = end;
    for (uint32_t i = begin; i < end; ++i) {
      const float w = weight(i);
      if (w > 0.0f) texel = i;  // the last with weight, should rounding pass the row's end
      run += w;
      if (w > 0.0f && target < run) break;
    }
    return texel < end;
  }
};

struct PresampleState {
  LightPresamplingEntry* entries;  // null: nothing to fill
  uint32_t tileSize, tileCount, frameIndex;
  LightPdfTable pdf;
};
static_assert(std::is_trivially_destructible_v<PresampleState>);

void presampleSetup(const BindingContext& b, void* memory) {
  auto* s = new (memory) PresampleState{};
  const d3d12::engine::ConstantData record = b.constants(reg::kRtxdiFrameData, 0);
  if (record.size < sizeof(RtxdiSettings)) return;
  const int32_t tileSize = record.load<int32_t>(offsetof(LightResamplingRuntimeParams, tileSize));
  const int32_t tileCount = record.load<int32_t>(offsetof(LightResamplingRuntimeParams, tileCount));
  if (tileSize <= 0 || tileCount <= 0) return;
  const ResourceView out = b.unorderedAccess(reg::kPresampling, 0);
  const uint64_t needed = uint64_t(tileSize) * uint64_t(tileCount);
  if (!out.bound() || out.kind != ViewKind::Buffer || !out.data || out.stride != sizeof(LightPresamplingEntry) ||
      out.numElements < needed)
    return;
  s->entries = reinterpret_cast<LightPresamplingEntry*>(out.data);
  s->tileSize = uint32_t(tileSize);
  s->tileCount = uint32_t(tileCount);
  s->frameIndex = record.load<uint32_t>(offsetof(LightResamplingRuntimeParams, frameIndex));
  s->pdf.init(b);
}

// A uniform number in [0, 1) for the entry and the frame.
double entryNumber(uint32_t frame, uint32_t entry, uint32_t use) {
  const uint32_t h = mixBits32(mixBits32(mixBits32(frame ^ 0x9E3779B9u) ^ entry) + use * 0x85EBCA6Bu);
  return double(h >> 8) * (1.0 / 16777216.0);
}

// One thread per entry.
void presampleGroup(const ComputeGroup& group, const KernelContext& context) {
  const PresampleState& s = context.stateAs<PresampleState>();
  if (!s.entries || group.groupId.y >= s.tileCount) return;
  const uint32_t first = group.groupId.x * kPresampleEntriesPerGroup;
  for (uint32_t e = first; e < std::min(s.tileSize, first + kPresampleEntriesPerGroup); ++e) {
    const uint32_t index = group.groupId.y * s.tileSize + e;
    LightPresamplingEntry& out = s.entries[index];
    out = LightPresamplingEntry{0u, 0.0f};
    uint32_t texel;
    if (!s.pdf.draw(entryNumber(s.frameIndex, index, 0), texel)) continue;
    out.texel = texel;
    out.probability = float(double(s.pdf.weight(texel)) / s.pdf.total);
  }
}

// The grid pass: one thread per cell fills the cell's light slots, which
// follow the local and environment tiles in the presampling buffer.
// Every slot draws several lights: with few enough texels, by an alias
// table (one number, one look-up) instead of the rows' sums.
constexpr uint32_t kMaxAliasTexels = 16384;

struct RegirState {
  LightPresamplingEntry* slots;  // null: nothing to fill
  uint32_t aliasCount;           // 0: draw by the rows
  float aliasChance[kMaxAliasTexels];
  uint32_t alias[kMaxAliasTexels];
  int32_t cells, buildSamples;
  uint32_t frameIndex;
  const HLSLLightData* lights;
  uint32_t lightCount, distantCount;
  const HLSLTriangleLightData* triangles;
  uint32_t triangleCount;
  LightResamplingRuntimeParams params;
  LightPdfTable pdf;
};
static_assert(std::is_trivially_destructible_v<RegirState>);

// Vose's alias table over the texels' weights: texel i keeps its own column
// with chance aliasChance[i] and gives the rest to alias[i].
void buildAliasTable(RegirState& s) {
  const uint32_t n = s.pdf.texels;
  if (n == 0 || n > kMaxAliasTexels || !(s.pdf.total > 0.0)) return;
  std::vector<double> scaled(n);
  std::vector<uint32_t> small, large;
  for (uint32_t i = 0; i < n; ++i) {
    scaled[i] = double(s.pdf.weight(i)) * n / s.pdf.total;
    (scaled[i] < 1.0 ? small : large).push_back(i);
  }
  while (!small.empty() && !large.empty()) {
    const uint32_t a = small.back(), g = large.back();
    small.pop_back();
    s.aliasChance[a] = float(scaled[a]);
    s.alias[a] = g;
    scaled[g] -= 1.0 - scaled[a];
    if (scaled[g] < 1.0) {
      large.pop_back();
      small.push_back(g);
    }
  }
  // What rounding leaves over keeps its own column.
  for (const uint32_t i : large) s.aliasChance[i] = 1.0f, s.alias[i] = i;
  for (const uint32_t i : small) {
    s.aliasChance[i] = s.pdf.weight(i) > 0.0f ? 1.0f : 0.0f;
    s.alias[i] = i;
  }
  s.aliasCount = n;
}

void regirSetup(const BindingContext& b, void* memory) {
  auto* s = new (memory) RegirState{};
  const d3d12::engine::ConstantData record = b.constants(reg::kRtxdiFrameData, 0);
  if (record.size < sizeof(RtxdiSettings)) return;
  std::memcpy(&s->params, record.data, sizeof(LightResamplingRuntimeParams));
  // The slots stand for the light PDF texture's weights, which the tree replaces.
  if (s->params.regirEnabled == 0 ||
      b.constants(reg::kRenderConstants, 0).load<uint32_t>(offsetof(RenderConstants, enableLightTree)) != 0)
    return;
  s->cells = regirCellCount(s->params);
  const uint64_t first = regirFirstSlot(s->params);
  const uint64_t slots = uint64_t(s->cells) * uint64_t(std::max(s->params.regirLightsPerCell, 0));
  const ResourceView out = b.unorderedAccess(reg::kPresampling, 0);
  if (slots == 0 || !out.bound() || out.kind != ViewKind::Buffer || !out.data ||
      out.stride != sizeof(LightPresamplingEntry) || out.numElements < first + slots)
    return;
  s->pdf.init(b);
  if (!s->pdf.pdf) return;
  const d3d12::engine::ConstantData perFrame = b.constants(reg::kPerFrameData, 0);
  const ResourceView lights = b.shaderResource(reg::kLights, 0);
  const ResourceView triangles = b.shaderResource(reg::kTriangleLights, 0);
  const uint32_t lightCount = uint32_t(std::max(perFrame.load<int32_t>(offsetof(PerFrameData, lightCount)), 0));
  const uint32_t triangleCount = s->pdf.texels - std::min(s->pdf.texels, lightCount);
  // Every drawn light needs its place.
  if (lightCount > 0 && (!lights.bound() || !lights.data || lights.size < uint64_t(lightCount) * sizeof(HLSLLightData)))
    return;
  if (triangleCount > 0 &&
      (!triangles.bound() || !triangles.data || triangles.size < uint64_t(triangleCount) * sizeof(HLSLTriangleLightData)))
    return;
  s->lights = reinterpret_cast<const HLSLLightData*>(lights.data);
  s->lightCount = lightCount;
  s->distantCount = uint32_t(std::clamp(perFrame.load<int32_t>(offsetof(PerFrameData, distantLightCount)), 0,
                                        int32_t(lightCount)));
  s->triangles = reinterpret_cast<const HLSLTriangleLightData*>(triangles.data);
  s->triangleCount = triangleCount;
  s->buildSamples = std::clamp(record.load<int32_t>(offsetof(RtxdiSettings, regirBuildSamples)), 1, 32);
  s->frameIndex = uint32_t(s->params.frameIndex);
  s->slots = reinterpret_cast<LightPresamplingEntry*>(out.data) + first;
  buildAliasTable(*s);
}

class StateLights final : public RegirLightSource {
 public:
  explicit StateLights(const RegirState& s) : m_s(s) {}
  uint32_t count() const override { return m_s.pdf.texels; }
  float weight(uint32_t light) const override { return m_s.pdf.weight(light); }
  double totalWeight() const override { return m_s.pdf.total; }
  bool draw(double u, uint32_t& light) const override {
    if (m_s.aliasCount == 0) return m_s.pdf.draw(u, light);
    const double x = u * m_s.aliasCount;
    const uint32_t i = std::min(uint32_t(x), m_s.aliasCount - 1);
    // Neither choice of a column is a texel without weight.
    light = x - double(i) < double(m_s.aliasChance[i]) ? i : m_s.alias[i];
    return true;
  }
  bool position(uint32_t light, PtVec3& out) const override {
    if (light < m_s.lightCount) {
      if (light < m_s.distantCount) return false;
      const float* p = m_s.lights[light].pos;
      out = {p[0], p[1], p[2]};
      return true;
    }
    const uint32_t t = light - m_s.lightCount;
    if (t >= m_s.triangleCount) return false;
    const HLSLTriangleLightData& tri = m_s.triangles[t];
    out = (PtVec3{tri.v0[0], tri.v0[1], tri.v0[2]} + PtVec3{tri.v1[0], tri.v1[1], tri.v1[2]} +
           PtVec3{tri.v2[0], tri.v2[1], tri.v2[2]}) *
          (1.0f / 3.0f);
    return true;
  }

 private:
  const RegirState& m_s;
};

void regirGroup(const ComputeGroup& group, const KernelContext& context) {
  const RegirState& s = context.stateAs<RegirState>();
  if (!s.slots) return;
  const StateLights source(s);
  const uint32_t perCell = uint32_t(s.params.regirLightsPerCell);
  const uint32_t first = group.groupId.x * kRegirCellsPerGroup;
  for (uint32_t cell = first; cell < std::min(uint32_t(s.cells), first + kRegirCellsPerGroup); ++cell) {
    const std::span<LightPresamplingEntry> slots(s.slots + size_t(cell) * perCell, perCell);
    RegirCellPlace place;
    if (!regirCellPlace(s.params, int32_t(cell), place)) {
      std::fill(slots.begin(), slots.end(), LightPresamplingEntry{0u, 0.0f});
      continue;
    }
    fillRegirCell(source, place, s.buildSamples, s.frameIndex, cell * perCell, slots);
  }
}

// The group sizes tell the dispatch how much work a group holds, so that it
// spreads the groups over its workers: 64 entries; 64 cells of 512 slots
// each, far more than 64 short threads, so the largest size a group may
// have (1024), which hands out four groups at a time.
const ComputeKernel kPresampleLightsKernel{kPresampleLightsKernelName,
                                           {kPresampleEntriesPerGroup, 1, 1},
                                           sizeof(PresampleState),
                                           &presampleSetup,
                                           &presampleGroup};
const ComputeKernel kRegirKernel{
    kRegirKernelName, {kRegirCellsPerGroup, 16, 1}, sizeof(RegirState), &regirSetup, &regirGroup};
constexpr auto kRegirBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kRegirKernelName);

}  // namespace

std::span<const std::byte> presampleLightsShader() { return std::as_bytes(std::span(&kPresampleLightsBlob, 1)); }

std::span<const std::byte> regirShader() { return std::as_bytes(std::span(&kRegirBlob, 1)); }

void registerLightResamplingKernels(d3d12::engine::KernelRegistry& registry) {
  registry.add(kPresampleLightsKernel);
  registry.add(kRegirKernel);
}

}  // namespace zvdx::kernels
