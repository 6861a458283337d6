#include "zvdx/kernels/light_resampling_kernels.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "platform/d3d12/engine/binding_context.h"
#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/resource_view.h"
#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/records/light_presampling_entry.h"
#include "zvdx/kernels/records/light_resampling_params.h"
#include "zvdx/kernels/records/per_frame_data.h"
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
constexpr uint32_t kPerFrameData = 6, kRtxdiFrameData = 73, kPresampling = 76, kLightPdf = 78;
}  // namespace reg

constexpr auto kPresampleLightsBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kPresampleLightsKernelName);

// The weights are drawn by row, then along the row; the row sums live in
// the state, so the texture may have at most this many rows.
constexpr uint32_t kMaxPdfRows = 4096;

struct PresampleState {
  LightPresamplingEntry* entries;  // null: nothing to fill
  uint32_t tileSize, tileCount, frameIndex;
  const std::byte* pdf;  // level 0 of the light PDF texture
  uint32_t pdfWidth, pdfPitch, texels, rows;
  double total;
  double rowEnd[kMaxPdfRows];  // running sums of the rows' weights
};
static_assert(std::is_trivially_destructible_v<PresampleState>);

float texelWeight(const PresampleState& s, uint32_t i) {
  float w;
  std::memcpy(&w, s.pdf + size_t(i / s.pdfWidth) * s.pdfPitch + size_t(i % s.pdfWidth) * 4, 4);
  return std::isfinite(w) && w > 0.0f ? w : 0.0f;
}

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

  const d3d12::engine::ConstantData perFrame = b.constants(reg::kPerFrameData, 0);
  const int64_t texels = int64_t(std::max(perFrame.load<int32_t>(offsetof(PerFrameData, lightCount)), 0)) +
                         std::max(perFrame.load<int32_t>(offsetof(PerFrameData, emissiveTriangleCount)), 0);
  const ResourceView pdf = b.shaderResource(reg::kLightPdf, 0);
  if (texels <= 0 || !pdf.bound() || pdf.kind != ViewKind::Texture2D || !pdf.data ||
      pdf.format != d3d12::engine::Format::R32Float)
    return;
  const d3d12::engine::Subresource* level = d3d12::engine::viewSubresource(pdf, 0, 0);
  if (!level || level->width == 0 || level->rowPitch < level->width * 4 ||
      uint64_t(texels) > uint64_t(level->width) * level->height)
    return;
  s->pdf = pdf.data + level->offset;
  s->pdfWidth = level->width;
  s->pdfPitch = level->rowPitch;
  s->texels = uint32_t(texels);
  s->rows = (s->texels + s->pdfWidth - 1) / s->pdfWidth;
  if (s->rows > kMaxPdfRows) {
    s->pdf = nullptr;
    return;
  }
  double run = 0.0;
  for (uint32_t r = 0; r < s->rows; ++r) {
    for (uint32_t i = r * s->pdfWidth; i < std::min(s->texels, (r + 1) * s->pdfWidth); ++i) run += texelWeight(*s, i);
    s->rowEnd[r] = run;
  }
  s->total = run;
}

// A uniform number in [0, 1) for the entry and the frame.
double entryNumber(uint32_t frame, uint32_t entry, uint32_t use) {
  const uint32_t h = mixBits32(mixBits32(mixBits32(frame ^ 0x9E3779B9u) ^ entry) + use * 0x85EBCA6Bu);
  return double(h >> 8) * (1.0 / 16777216.0);
}

// One thread per entry: a row by its share of the total, then a texel of
// the row by its share of the row.
void presampleGroup(const ComputeGroup& group, const KernelContext& context) {
  const PresampleState& s = context.stateAs<PresampleState>();
  if (!s.entries || group.groupId.y >= s.tileCount) return;
  const uint32_t first = group.groupId.x * kPresampleEntriesPerGroup;
  for (uint32_t e = first; e < std::min(s.tileSize, first + kPresampleEntriesPerGroup); ++e) {
    const uint32_t index = group.groupId.y * s.tileSize + e;
    LightPresamplingEntry& out = s.entries[index];
    out = LightPresamplingEntry{0u, 0.0f};
    if (!s.pdf || !(s.total > 0.0)) continue;
    const double target = entryNumber(s.frameIndex, index, 0) * s.total;
    const uint32_t row =
        uint32_t(std::min<ptrdiff_t>(std::upper_bound(s.rowEnd, s.rowEnd + s.rows, target) - s.rowEnd, s.rows - 1));
    const double rowStart = row > 0 ? s.rowEnd[row - 1] : 0.0;
    double run = rowStart, inRow = target;
    const uint32_t begin = row * s.pdfWidth, end = std::min(s.texels, begin + s.pdfWidth);
    uint32_t texel = end;
    for (uint32_t i = begin; i < end; ++i) {
      const float w = texelWeight(s, i);
      if (w > 0.0f) texel = i;  // the last with weight, should rounding pass the row's end
      run += w;
      if (w > 0.0f && inRow < run) break;
    }
    if (texel >= end) continue;
    out.texel = texel;
    out.probability = float(double(texelWeight(s, texel)) / s.total);
  }
}

const ComputeKernel kPresampleLightsKernel{
    kPresampleLightsKernelName, {1, 1, 1}, sizeof(PresampleState), &presampleSetup, &presampleGroup};

}  // namespace

std::span<const std::byte> presampleLightsShader() { return std::as_bytes(std::span(&kPresampleLightsBlob, 1)); }

void registerLightResamplingKernels(d3d12::engine::KernelRegistry& registry) { registry.add(kPresampleLightsKernel); }

}  // namespace zvdx::kernels
