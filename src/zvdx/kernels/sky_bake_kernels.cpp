#include "zvdx/kernels/sky_bake_kernels.h"

#include <cmath>
#include <new>
#include <type_traits>

#include "platform/d3d12/engine/kernel_blob.h"
#include "zvdx/kernels/records/sky_bake_params.h"

namespace zvdx::kernels {
namespace {

using d3d12::engine::BindingContext;
using d3d12::engine::ComputeGroup;
using d3d12::engine::ComputeKernel;
using d3d12::engine::Float4;
using d3d12::engine::KernelContext;
using d3d12::engine::KernelKind;
using d3d12::engine::ResourceView;

constexpr double kPi = 3.14159265358979323846;
constexpr auto kSkyBakeBlob = d3d12::engine::kernelBlob(KernelKind::Compute, kSkyBakeKernelName);

struct SkyBakeState {
  SkyBakeParams params;
  ResourceView target;
  unsigned size;  // the target's width; the bake covers a square
  bool enabled;
};
static_assert(std::is_trivially_destructible_v<SkyBakeState>);

void skyBakeSetup(const BindingContext& bindings, void* state) {
  auto* s = new (state) SkyBakeState{};
  s->target = bindings.unorderedAccess(0, 0);
  const d3d12::engine::ConstantData constants = bindings.constants(0, 1);
  for (uint32_t i = 0; i < sizeof(SkyBakeParams) / 4; ++i)
    reinterpret_cast<uint32_t*>(&s->params)[i] = constants.load<uint32_t>(i * 4);
  const d3d12::engine::Uint3 extent = d3d12::engine::textureSize(s->target, 0);
  s->size = extent.x;
  s->enabled = s->target.bound() && s->target.isTexture() && extent.x > 0;
}

void skyBakeGroup(const ComputeGroup& group, const KernelContext& context) {
  const SkyBakeState& s = context.stateAs<SkyBakeState>();
  if (!s.enabled) return;
  group.forEachThread([&](const d3d12::engine::ComputeThread& t) {
    const unsigned x = t.dispatchThreadId.x, y = t.dispatchThreadId.y;
    if (x >= s.size || y >= s.size) return;
    d3d12::engine::storeTexel(s.target, x, y, 0, skyBakeTexel(s.params, x, y, s.size));
  });
}

const ComputeKernel kSkyBakeKernel{kSkyBakeKernelName,
                                   {kSkyBakeGroupWidth, kSkyBakeGroupWidth, 1},
                                   sizeof(SkyBakeState),
                                   &skyBakeSetup,
                                   &skyBakeGroup};

}  // namespace

std::span<const std::byte> skyBakeShader() { return std::as_bytes(std::span(&kSkyBakeBlob, 1)); }

Float4 skyBakeTexel(const SkyBakeParams& p, unsigned x, unsigned y, unsigned size) {
  const double n = double(size);
  const double azimuth = 2.0 * kPi * (double(x) + 0.5) / n;
  const double elevation = 0.5 * kPi - kPi * (double(y) + 0.5) / n;
  const double ce = std::cos(elevation), se = std::sin(elevation);
  const double dir[3] = {ce * std::cos(azimuth), ce * std::sin(azimuth), se};

  Float4 c;
  if (se < 0.0) {
    c = {p.groundColor[0], p.groundColor[1], p.groundColor[2], 1.0f};
  } else {
    const float t = float(se);
    for (int i = 0; i < 3; ++i) c[i] = p.horizonColor[i] + (p.zenithColor[i] - p.horizonColor[i]) * t;
    c.w = 1.0f;
    // The disc: directions within the angular radius of the sun's direction.
    const double sun[3] = {p.sunDirection[0], p.sunDirection[1], p.sunDirection[2]};
    const double len = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    const double cosine = len > 0.0 ? (dir[0] * sun[0] + dir[1] * sun[1] + dir[2] * sun[2]) / len : -2.0;
    if (p.sunDirection[3] > 0.0f && cosine >= std::cos(double(p.sunDirection[3])))
      for (int i = 0; i < 3; ++i) c[i] += p.sunColor[i];
  }
  return c;
}

void registerSkyKernels(d3d12::engine::KernelRegistry& registry) { registry.add(kSkyBakeKernel); }

}  // namespace zvdx::kernels
