/*
 * Bakes an analytic sky into a square latitude-longitude texture through a compute kernel.
 * skyBakeSetup fills the state from the bindings, and skyBakeGroup then only reads it. Each thread
 * calls skyBakeTexel, which turns the texel into a direction and passes it to skyBakeRadiance.
 * That function picks the sky model, applies the scales and blends in the ground near the horizon.
 */
#include "zvdx/kernels/sky_bake_kernels.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "platform/d3d12/engine/kernel_blob.h"
#include "utils/core/color.h"
#include "utils/core/color_space.h"
#include "zvdx/kernels/hosek_radiance.h"
#include "zvdx/kernels/records/sky_bake_constants.h"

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
  SkyBakeConstants params;
  ResourceView target;
  unsigned size;  // the target's width; the bake covers a square
  bool enabled;
};
// Nothing here runs a destructor on the state that skyBakeSetup builds in raw memory, so its
// members must not need one.
static_assert(std::is_trivially_destructible_v<SkyBakeState>);

void skyBakeSetup(const BindingContext& bindings, void* state) {
  auto* s = new (state) SkyBakeState{};
  s->target = bindings.unorderedAccess(0, 0);
  const d3d12::engine::ConstantData constants = bindings.constants(0, 1);
  // Copies whole 32-bit words, so the size of SkyBakeConstants must stay a multiple of 4 or its
  // tail would be left at zero.
  for (uint32_t i = 0; i < sizeof(SkyBakeConstants) / 4; ++i)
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
    // Whole groups can reach past the edge: with groups 8 wide, 100 texels take 13 groups, and
    // threads 100 to 103 stop here.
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

// The span points at static data, so it stays valid for the life of the program.
std::span<const std::byte> skyBakeShader() { return std::as_bytes(std::span(&kSkyBakeBlob, 1)); }

namespace {

constexpr float kHosekScale[3] = {799.16156f, 798.5647f, 792.44354f};

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Divides the distribution at the given angles by its value at the zenith, where cosTheta is 1 and
// gamma equals sunZenith, so the zenith itself yields zenithValue. cosTheta is a divisor and must
// not be 0; skyBakeRadiance keeps it at 0.001 or more.
float perez(const float (&abcd)[4], float e, float cosTheta, float gamma, float sunZenith, float zenithValue) {
  const double cg = std::cos(double(gamma)), cs = std::cos(double(sunZenith));
  const double f =
      (1.0 + abcd[0] * std::exp(abcd[1] / double(cosTheta))) * (1.0 + abcd[2] * std::exp(abcd[3] * double(gamma)) + e * cg * cg);
  const double f0 = (1.0 + abcd[0] * std::exp(double(abcd[1]))) *
                    (1.0 + abcd[2] * std::exp(abcd[3] * double(sunZenith)) + e * cs * cs);
  return f0 == 0.0 ? 0.0f : float(double(zenithValue) * f / f0);
}

// Scales the colour so that the mean of its channels, not its Y, equals the luminance: (1.2, 1.0,
// 0.8) at luminance 5 becomes (6, 5, 4). A zero or NaN y gives black.
ZUtils::Color chromaticity(float x, float y, float luminance, int space) {
  if (!(std::fabs(y) > 0.0f)) return {};
  const ZUtils::Color rgb = ZUtils::xyzToRgb({x / y, 1.0f, (1.0f - x - y) / y}, space);
  const float m = (rgb.r + rgb.g + rgb.b) / 3.0f;
  return m < 1.0e-6f ? ZUtils::Color() : rgb * (luminance / m);
}


}  // namespace

Float4 skyBakeRadiance(const SkyBakeConstants& k, const float (&direction)[3], int flags) {
  const float* up = k.upDirection;
  const int model = k.skyModel;
  const int space = k.colorSpace >= 0 && k.colorSpace <= 2 ? k.colorSpace : 1;
  float d[3] = {direction[0], direction[1], direction[2]};
  // Rounding can push the dot product just past 1, where acos would return NaN.
  float c = std::clamp(dot3(d, up), -1.0f, 1.0f);
  float zenith = std::acos(c);
  if (k.horizonOffset != 0.0f) {
    // A positive offset lowers the horizon: with 0.1 pi, a direction 100 degrees from the zenith
    // is treated as one at 90.
    zenith = float(double(zenith) * (kPi - k.horizonOffset) / kPi);
    const float cz = std::cos(zenith);
    // Swaps only the part along up, which changes the length, so d is normalised again below. c is
    // then taken from the scaled angle, not from the new d.
    for (int i = 0; i < 3; ++i) d[i] = d[i] - c * up[i] + cz * up[i];
    const float length = std::sqrt(dot3(d, d));
    const float largest = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
    // Also false for a zero vector, so the division by length is skipped there.
    if (largest < 1.0e18f * length)
      for (float& v : d) v *= 1.0f / length;
    c = cz;
  }
  const ZUtils::Color ground(k.groundColor[0], k.groundColor[1], k.groundColor[2]);
  const bool blendGround = (flags & 2) != 0;
  // Returns before any sky model is evaluated. Model 4 blends on both sides of the horizon, so it
  // turns to pure ground only at -blend.
  if (blendGround && ((model != 4 && c <= 0.001f) || c <= -k.blend)) return {ground.r, ground.g, ground.b, 1.0f};
  const float blendCosine = c;
  // Without the ground flag, directions below the horizon reuse the sky's horizon value.
  // blendCosine keeps the unclamped cosine for the blend.
  if (c < 0.001f) c = 0.001f;
  const float cosTheta = std::clamp(c, 0.001f, 1.0f);
  const float cosGamma = std::clamp(dot3(d, k.sunDirection), -1.0f, 1.0f);
  const float gamma = std::acos(cosGamma);

  ZUtils::Color sky;
  switch (model) {
    case 0:
      sky = chromaticity(perez(k.perezX, k.perezXE, cosTheta, gamma, k.sunZenith, k.zenithX),
                         perez(k.perezY, k.perezYE, cosTheta, gamma, k.sunZenith, k.zenithY),
                         perez(k.perezLuminance, k.perezLuminanceE, cosTheta, gamma, k.sunZenith, k.zenithLuminance),
                         space);
      break;
    case 1: {
      const float luminance = float((1.0 - std::exp(-0.32 / double(cosTheta))) *
                                    (1.0 + 10.98 * std::exp(-3.0 * double(gamma)) + 0.4945 * double(cosGamma) * cosGamma));
      sky = chromaticity(perez(k.perezX, k.perezXE, cosTheta, gamma, k.sunZenith, k.zenithX),
                         perez(k.perezY, k.perezYE, cosTheta, gamma, k.sunZenith, k.zenithY), luminance * k.cieScale,
                         space);
      break;
    }
    case 2:
      // One fixed chromaticity, with a zenith about three times as bright as the horizon.
      sky = chromaticity(0.31f, 0.33f, (1.0f + 2.0f * cosTheta) * k.cieScale, space);
      break;
    case 3: {
      const ZUtils::Color xyz(hosekRadiance(k.hosek[0].config, k.hosekRadiances[0], cosTheta, gamma),
                              hosekRadiance(k.hosek[1].config, k.hosekRadiances[1], cosTheta, gamma),
                              hosekRadiance(k.hosek[2].config, k.hosekRadiances[2], cosTheta, gamma));
      sky = ZUtils::xyzToRgb(xyz, space) * ZUtils::Color(kHosekScale[0], kHosekScale[1], kHosekScale[2]);
      break;
    }
    default:
      // The PRG model's coefficients in the sky-model table are zero (its
      // dataset is not shipped), so its radiance is 0.
      break;
  }
  float scale = k.unitsScale * k.fade;
  // Models 1 and 2 already carry cieScale, so intensity does not affect them.
  if (model == 0 || model == 3 || model == 4) scale *= k.intensity;
  sky = sky * scale;

  if (blendGround) {
    // A negative s means the direction lies outside the band and the sky stays unmixed. Take blend
    // 0.1 and blendInverse 10: for model 4 a cosine of -0.05 gives s = 0.25 and a sky weight of
    // 0.15625, while for the others 0.05 gives 0.5 and 0.5.
    float s = -1.0f;
    if (model != 4) {
      if (blendCosine < k.blend) s = blendCosine * k.blendInverse;
    } else if (blendCosine > -k.blend && blendCosine < k.blend) {
      s = std::clamp(0.5f * blendCosine * k.blendInverse + 0.5f, 0.0f, 1.0f);
    }
    if (s >= 0.0f) {
      const float w = (3.0f - 2.0f * s) * s * s;
      sky = ground * (1.0f - w) + sky * w;
    }
  }
  Float4 out{sky.r, sky.g, sky.b, 1.0f};
  // The negated test turns NaN as well as negative channels into 0.
  for (int i = 0; i < 3; ++i)
    if (!(out[i] > 0.0f)) out[i] = 0.0f;
  return out;
}

// Samples texel centres, with the top row nearest the zenith. At size 4, texel (0, 0) has azimuth
// 45 and elevation 67.5 degrees, and row 3 has elevation -67.5. yUp must agree with upDirection,
// against which skyBakeRadiance measures the zenith angle.
void skyBakeDirection(unsigned x, unsigned y, unsigned size, bool yUp, float (&direction)[3]) {
  const double n = double(size);
  const double azimuth = 2.0 * kPi * (double(x) + 0.5) / n;
  const double elevation = 0.5 * kPi - kPi * (double(y) + 0.5) / n;
  const double ce = std::cos(elevation);
  const float d[3] = {float(ce * std::cos(azimuth)), float(ce * std::sin(azimuth)), float(std::sin(elevation))};
  // A Y-up scene turns the z-up frame a quarter turn about x: (x, y, z) -> (x, z, -y).
  direction[0] = d[0];
  direction[1] = yUp ? d[2] : d[1];
  direction[2] = yUp ? -d[1] : d[2];
}

Float4 skyBakeTexel(const SkyBakeConstants& constants, unsigned x, unsigned y, unsigned size) {
  float direction[3];
  skyBakeDirection(x, y, size, constants.yUp != 0, direction);
  // Flag 2 turns on the ground blend, so a baked texture has the ground in its lower half.
  return skyBakeRadiance(constants, direction, 2);
}

void registerSkyKernels(d3d12::engine::KernelRegistry& registry) { registry.add(kSkyBakeKernel); }

}  // namespace zvdx::kernels
