#include "zvdx/kernels/wind_kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/d3d12/engine/kernel_blob.h"
#include "platform/d3d12/engine/sampler_state.h"
#include "zvdx/kernels/records/wind_constants.h"

namespace zvdx::kernels {
namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::ComputeGroup;
using d3d12::engine::ComputeKernel;
using d3d12::engine::Format;
using d3d12::engine::KernelContext;
using d3d12::engine::KernelKind;
using d3d12::engine::ResourceView;
using d3d12::engine::SamplerState;
using W = WindGeometryWords;

constexpr int kUVSets = 8;
constexpr uint32_t kUVStride = 3;  // floats per vertex of a UV set
constexpr float kTwoPi = 6.28318530717958647692f;
// Shares of the sway: the object's gust, the local turbulence around its
// mean and the flutter.
constexpr float kTurbulence = 0.25f;
constexpr float kFlutter = 0.1f;

constexpr auto kWindAnimateBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kWindAnimateKernelName);

// A float buffer as the kernel reads it: host floats and their count.
struct Floats {
  std::byte* data = nullptr;
  uint64_t count = 0;

  float get(uint64_t i) const {
    float v = 0.0f;
    if (i < count) std::memcpy(&v, data + i * 4, 4);
    return v;
  }
};

// Only 32-bit typed views are read; anything else reads as empty.
Floats floatsOf(const ResourceView& view, Format format) {
  Floats f;
  if (!view.bound() || view.kind != d3d12::engine::ViewKind::Buffer || view.stride != 4 ||
      view.format != format)
    return f;
  f.data = view.data;
  f.count = std::min<uint64_t>(view.numElements, view.size / 4);
  return f;
}

struct WindState {
  WindConstants c;
  bool enabled;
  uint32_t stride;  // floats per vertex
  float boundsMin[3];
  float height;   // of the bounding box, at least a tiny positive value
  float extent;   // horizontal, normalises the small-scale noise coordinates
  float gust;     // the object's large-scale noise sample, one per dispatch
  int weightSet;  // -1: none
  int phaseSet;
  uint64_t vertexCount;
  uint64_t triangleCount;
  ResourceView windTexture;
  SamplerState mirror;
  Floats out;
  Floats triangles;  // uint32 bits
  Floats orig;
  Floats uv[kUVSets];
};

static_assert(std::is_trivially_destructible_v<WindState>);

inline float saturate(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

int uvSetOf(const d3d12::engine::ConstantData& record, uint32_t word, const Floats* sets) {
  const int32_t set = record.load<int32_t>(word * 4);
  return set >= 0 && set < kUVSets && sets[set].count ? set : -1;
}

void windSetup(const BindingContext& bindings, void* out) {
  auto* s = new (out) WindState{};
  s->c = bindings.constants(0, 10).load<WindConstants>(0);
  const d3d12::engine::ConstantData record = bindings.constants(1, 0);
  s->out = floatsOf(bindings.unorderedAccess(2, 0), Format::R32Float);
  s->triangles = floatsOf(bindings.shaderResource(3, 0), Format::R32Uint);
  s->orig = floatsOf(bindings.shaderResource(4, 0), Format::R32Float);
  for (int i = 0; i < kUVSets; ++i) s->uv[i] = floatsOf(bindings.shaderResource(5 + i, 0), Format::R32Float);
  s->windTexture = bindings.shaderResource(0, 0);
  const SamplerState wrap = bindings.sampler(0, 0);
  s->mirror = bindings.sampler(1, 0);

  s->enabled = record.bound() && record.load<int32_t>(W::kDeformationCount * 4) > 0 && s->out.count &&
               s->orig.count && s->triangles.count;
  s->stride = std::max<uint32_t>(record.load<uint32_t>(W::kVertexStride * 4), 3);
  float boundsMax[3];
  for (int i = 0; i < 3; ++i) {
    s->boundsMin[i] = record.load<float>((W::kBoundsMin + i) * 4);
    boundsMax[i] = record.load<float>((W::kBoundsMax + i) * 4);
  }
  const float height = boundsMax[1] - s->boundsMin[1];
  const float extent = std::max(boundsMax[0] - s->boundsMin[0], boundsMax[2] - s->boundsMin[2]);
  s->height = height > 1e-6f ? height : 1e-6f;
  s->extent = extent > 1e-6f ? extent : s->height;
  s->weightSet = uvSetOf(record, W::kWeightUVSet, s->uv);
  s->phaseSet = uvSetOf(record, W::kPhaseUVSet, s->uv);
  s->vertexCount = std::min(s->out.count, s->orig.count) / s->stride;
  s->triangleCount = s->triangles.count / 3;
  s->gust =
      d3d12::engine::sampleLevel(s->windTexture, wrap, s->c.largeOffset[0], s->c.largeOffset[1], 0.0f).x;
}

// Stores of one vertex race with those of the other triangles that share
// it; all write the same values, so relaxed atomic stores suffice.
inline void storeFloat(const Floats& f, uint64_t i, float v) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(f.data + i * 4))
      .store(std::bit_cast<uint32_t>(v), std::memory_order_relaxed);
}

void deformVertex(const WindState& s, uint64_t v) {
  const uint64_t base = v * s.stride;
  const float px = s.orig.get(base), py = s.orig.get(base + 1), pz = s.orig.get(base + 2);
  const float rise = std::max(py - s.boundsMin[1], 0.0f);  // height above the object's floor
  const float h = saturate(rise / s.height);
  float weight = (s.c.flags & kWindHeightWeighted) ? h * h : 1.0f;
  if (s.weightSet >= 0) weight *= saturate(s.uv[s.weightSet].get(v * kUVStride));

  const float nu = s.c.smallOffset[0] + s.c.smallTiling * (px - s.boundsMin[0]) / s.extent;
  const float nv = s.c.smallOffset[1] + s.c.smallTiling * (pz - s.boundsMin[2]) / s.extent;
  const float turbulence = d3d12::engine::sampleLevel(s.windTexture, s.mirror, nu, nv, 0.0f).y;
  float phase = turbulence;
  if (s.phaseSet >= 0) phase += s.uv[s.phaseSet].get(v * kUVStride);
  const float flutter = std::sin(kTwoPi * (s.c.time + phase));
  const float sway =
      s.c.wind[3] * s.c.amplitude * (s.gust + kTurbulence * (2.0f * turbulence - 1.0f) + kFlutter * flutter);
  const float m = sway * s.height * weight;

  // Rooted at the floor: the horizontal move is at most the height above
  // it, and the vertex drops so that its distance to the floor point below
  // its rest position is kept.
  float dx = m * s.c.wind[0], dz = m * s.c.wind[2];
  const float moved = std::sqrt(dx * dx + dz * dz);
  float drop = 0.0f;
  if (moved > 0.0f) {
    if (moved > rise) {
      const float k = rise / moved;
      dx *= k;
      dz *= k;
    }
    const float mh = std::min(moved, rise);
    drop = rise - std::sqrt(std::max(rise * rise - mh * mh, 0.0f));
  }
  storeFloat(s.out, base, px + dx);
  storeFloat(s.out, base + 1, py - drop + m * s.c.wind[1]);
  storeFloat(s.out, base + 2, pz + dz);
}

void windGroup(const ComputeGroup& group, const KernelContext& context) {
  const WindState& s = context.stateAs<WindState>();
  if (!s.enabled) return;
  const uint64_t first = uint64_t(group.groupId.x) * group.groupSize.x;
  const uint64_t end = std::min<uint64_t>(first + group.groupSize.x, s.triangleCount);
  for (uint64_t t = first; t < end; ++t) {
    for (int corner = 0; corner < 3; ++corner) {
      const uint64_t v = std::bit_cast<uint32_t>(s.triangles.get(t * 3 + corner));
      if (v < s.vertexCount) deformVertex(s, v);
    }
  }
}

const ComputeKernel kWindAnimate{
    kWindAnimateKernelName, {kWindGroupSize, 1, 1}, sizeof(WindState), &windSetup, &windGroup};

}  // namespace

std::span<const std::byte> windAnimateShader() { return std::as_bytes(std::span(&kWindAnimateBlob, 1)); }

void registerWindKernels(d3d12::engine::KernelRegistry& registry) { registry.add(kWindAnimate); }

}  // namespace zvdx::kernels
