#include "zvdx/kernels/post_effect_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "bloom_tent_reference.h"
#include "host_texture.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "zvdx/kernels/post_texels.h"

namespace zvdx::kernels {
namespace {

using namespace d3d12::engine;

// Random finite half texels, subnormals and negatives among them.
void fillWithRandomHalves(HostTexture& t, std::mt19937& random) {
  for (size_t i = 0; i + 1 < t.data.size(); i += 2) {
    uint16_t half = uint16_t(random());
    if ((half & 0x7c00) == 0x7c00) half &= 0xbfff;  // no infinities or NaNs
    std::memcpy(t.data.data() + i, &half, 2);
  }
}

// The bloom's upsample gives, bit for bit, each large texel plus the
// intensity times a 3 x 3 tent of bilinear reads of the small level around
// the pixel's centre, its reads clamped at every edge, for level sizes of
// exactly half, rounded, single texels and uneven ratios.
TEST(PostEffectKernels, TheBloomUpsampleIsATentOfBilinearReadsOfTheSmallLevel) {
  KernelRegistry registry;
  registerPostEffectKernels(registry);
  const PixelKernel* kernel = registry.findPixel("postBloomUpsample");
  ASSERT_TRUE(kernel && kernel->pixel);
  struct Case {
    const char* what;
    Format format;
    uint32_t largeW, largeH, smallW, smallH;
    float intensity;
  };
  const Case cases[] = {
      {"half", Format::R16G16B16A16Float, 64, 36, 32, 18, 0.5f},
      {"odd large, rounded small", Format::R16G16B16A16Float, 63, 35, 32, 18, 1.0f},
      {"single small texel", Format::R16G16B16A16Float, 5, 3, 1, 1, 0.25f},
      {"uneven ratios", Format::R16G16B16A16Float, 211, 7, 13, 2, 2.0f},
      {"wide fractions", Format::R16G16B16A16Float, 1931, 3, 967, 2, 0.75f},
      {"two channels", Format::R16G16Float, 40, 22, 20, 11, 0.5f},
  };
  std::mt19937 random(192);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostTexture large(c.format, c.largeW, c.largeH), small(c.format, c.smallW, c.smallH);
    fillWithRandomHalves(large, random);
    fillWithRandomHalves(small, random);
    FixedBindings b;
    b.setShaderResource(0, 0, large.view);
    b.setShaderResource(1, 0, small.view);
    b.setConstants(0, 0, &c.intensity, sizeof c.intensity);
    const KernelState state(b, kernel->stateSize, kernel->setup);
    const KernelContext context{b, state.get()};
    const post::HalfImage l = post::HalfImage::of(large.view), s = post::HalfImage::of(small.view);
    ASSERT_TRUE(l.bound() && s.bound());

    int wrong = 0;
    for (uint32_t y = 0; y < c.largeH; ++y)
      for (uint32_t x = 0; x < c.largeW; ++x) {
        const Float4 expected = post::bloomTentReference(l, s, c.intensity, x, y);
        PixelOutput out{};
        const PixelInput in{{float(x) + 0.5f, float(y) + 0.5f, 0.0f, 1.0f}, nullptr, 0, 0, true};
        ASSERT_TRUE(kernel->pixel(in, context, out));
        if (std::memcmp(&out.color[0], &expected, sizeof expected) != 0 && ++wrong <= 5)
          ADD_FAILURE() << "(" << x << ", " << y << "): " << out.color[0].x << " " << out.color[0].y << " "
                        << out.color[0].z << " " << out.color[0].w << ", expected " << expected.x << " "
                        << expected.y << " " << expected.z << " " << expected.w;
      }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace zvdx::kernels
