#include "zvdx/kernels/output_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_texture.h"
#include "platform/d3d12/engine/fixed_bindings.h"
#include "platform/d3d12/engine/kernel.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "platform/d3d12/engine/texel_codec.h"
#include "utils/image/half_float.h"
#include "zvdx/kernels/records/output_constants.h"

namespace zvdx::kernels {
namespace {

using namespace d3d12::engine;

using OutputTexture = HostTexture;

std::string bytes(const uint8_t* p) {
  return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " + std::to_string(p[3]);
}

// The pass's samplers: linear for the image, maximum for the gizmos.
void bindSamplers(FixedBindings& b) {
  SamplerState linear, maximum;
  linear.filter = 0x14;    // MIN_MAG_LINEAR_MIP_POINT
  maximum.filter = 0x190;  // MAXIMUM_MIN_LINEAR_MAG_MIP_POINT
  b.setSampler(0, 0, linear);
  b.setSampler(1, 0, maximum);
}

// The pixel path's bytes at the centre of pixel (x, y).
bool pixelBytes(const PixelKernel* kernel, const KernelContext& context, uint32_t x, uint32_t y, uint8_t out[4]) {
  PixelOutput o{};
  const PixelInput in{{float(x) + 0.5f, float(y) + 0.5f, 0.0f, 1.0f}, nullptr, 0, 0, true};
  if (!kernel->pixel(in, context, o)) return false;
  texel::encodeUnorm8x4(o.color[0], out);
  return true;
}

// The output pass straight into RGBA8 rows gives the bytes of its span
// path, and both those of its pixel path: the fast paths take the pixels
// whose image shows unchanged, and every other one through the blends.
TEST(OutputKernels, SpansAndTexelRowsGiveThePixelPathsBytes) {
  KernelRegistry registry;
  registerOutputKernels(registry);
  const PixelKernel* kernel = registry.findPixel("postOutput");
  ASSERT_TRUE(kernel && kernel->span && kernel->spanTexels);

  constexpr uint32_t W = 300, H = 9;  // rows of several spans
  struct Case {
    const char* what;
    bool halfImage, overlay;
    uint32_t border, lineWidth;
    bool sparse = false;  // no gizmo texels but the guide column and one pixel
  };
  const Case cases[] = {
      {"bare", false, false, 0, 0},
      {"half-float image", true, false, 0, 0},
      {"overlay blended", false, true, 0, 0},
      {"border", false, false, 2, 0},
      {"guides widened", false, false, 0, 3},
      {"guides widened over empty texels", false, false, 0, 3, true},
      {"wide guides over empty texels", true, false, 0, 6, true},
      {"everything", true, true, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputTexture image(c.halfImage ? Format::R16G16B16A16Float : Format::R8G8B8A8Unorm, W, H);
    OutputTexture overlay(Format::R8G8B8A8Unorm, W, H), gizmos(Format::R8G8B8A8Unorm, W, H);
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        // Every byte value in every channel; gizmo texels of alpha 0, partial
        // and 1 in runs, some with colour under zero alpha; a guide column.
        const uint8_t v[4] = {uint8_t(x + y), uint8_t(3 * x + 7), uint8_t(255 - x), uint8_t(x * 5 + y)};
        if (c.halfImage) {
          uint16_t h[4];
          for (int i = 0; i < 4; ++i) h[i] = ZUtils::floatToHalf(float(v[i]) / 200.0f);
          std::memcpy(image.at(x, y), h, 8);
        } else {
          std::memcpy(image.at(x, y), v, 4);
        }
        const uint32_t run = (x / 7 + y) % 5;
        const uint8_t alpha = c.sparse ? (x == 40 && y == 4 ? 255 : 0) : run == 0 ? 255 : run == 1 ? 90 : 0;
        const uint8_t g[4] = {uint8_t(x), uint8_t(run * 40), 200, alpha};
        std::memcpy(gizmos.at(x, y), g, 4);
        if (x == 150) {
          const uint8_t guide[4] = {0, 255, 0, 255};
          std::memcpy(gizmos.at(x, y), guide, 4);
        }
        const uint8_t o[4] = {10, 20, 30, uint8_t((x % 3) * 100)};
        std::memcpy(overlay.at(x, y), o, 4);
      }
    OutputConstants k{};
    k.blendOverlay = c.overlay;
    k.rasterBorderWidth = c.border;
    k.gridLineWidth = c.lineWidth;
    k.gridColor[1] = 1.0f;
    const uint32_t size[2] = {W, H};
    FixedBindings b;
    b.setConstants(0, 0, size, sizeof size);
    b.setConstants(0, 1, &k, sizeof k);
    b.setShaderResource(kOutputImage, 0, image.view);
    b.setShaderResource(kOutputOverlay, 0, overlay.view);
    b.setShaderResource(kOutputRasterGizmos, 0, gizmos.view);
    bindSamplers(b);
    const KernelState state(b, kernel->stateSize, kernel->setup);
    const KernelContext context{b, state.get()};

    int wrong = 0;
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x0 = 0; x0 < W; x0 += kMaxPixelSpan) {
        const uint32_t x1 = std::min(W, x0 + kMaxPixelSpan);
        const PixelSpan span{int32_t(x0), int32_t(x1), int32_t(y), 0, 0, true};
        PixelOutput spanOut[kMaxPixelSpan] = {};
        bool keep[kMaxPixelSpan];
        std::fill(std::begin(keep), std::end(keep), true);
        kernel->span(span, context, spanOut, keep);
        uint8_t row[4 * kMaxPixelSpan];
        ASSERT_TRUE(kernel->spanTexels(span, context, Format::R8G8B8A8Unorm, reinterpret_cast<std::byte*>(row)));
        for (uint32_t x = x0; x < x1; ++x) {
          uint8_t expected[4], fromSpan[4];
          ASSERT_TRUE(pixelBytes(kernel, context, x, y, expected));
          texel::encodeUnorm8x4(spanOut[x - x0].color[0], fromSpan);
          // Half-float images go through the bilinear sampler's weights at
          // the texel centre, which rounding leaves a hair off 1 and 0.
          bool same = std::memcmp(fromSpan, row + 4 * (x - x0), 4) == 0 && keep[x - x0];
          for (int i = 0; i < 4; ++i) same = same && std::abs(expected[i] - fromSpan[i]) <= (c.halfImage ? 1 : 0);
          if (!same && ++wrong <= 5)
            ADD_FAILURE() << "(" << x << ", " << y << "): pixel " << bytes(expected) << ", span " << bytes(fromSpan)
                          << ", row " << bytes(row + 4 * (x - x0));
        }
      }
    EXPECT_EQ(wrong, 0);
    // The formats the rows are not written in go to the span.
    std::byte unused[8 * kMaxPixelSpan];
    EXPECT_FALSE(kernel->spanTexels(PixelSpan{0, 8, 0, 0, 0, true}, context, Format::R16G16B16A16Float, unused));
  }
}

// A target of another size than its images (the viewport stretching the
// render, larger or smaller, whole or letterboxed) takes the pixel path's
// bytes from the span path, which finds each column's texels once.
TEST(OutputKernels, ScaledSpansGiveThePixelPathsBytes) {
  KernelRegistry registry;
  registerOutputKernels(registry);
  const PixelKernel* kernel = registry.findPixel("postOutput");
  ASSERT_TRUE(kernel && kernel->span);

  struct Case {
    const char* what;
    uint32_t imageW, imageH, targetW, targetH, originX, originY;
    bool halfImage, overlay, gizmos;
    uint32_t border;
    bool sparse = false;  // the overlay and the gizmos clear but for a few texels, as a selection's outline
  };
  const Case cases[] = {
      {"stretched up", 190, 7, 211, 9, 0, 0, false, true, true, 0},
      {"a few covered texels", 190, 7, 211, 9, 0, 0, false, true, true, 0, true},
      {"shrunk", 260, 12, 197, 9, 0, 0, false, true, true, 0},
      {"half-float image, no overlay", 190, 7, 211, 9, 0, 0, true, false, true, 0},
      {"no gizmos, with a border", 150, 5, 211, 9, 0, 0, false, true, false, 2},
      {"letterboxed", 190, 7, 180, 7, 15, 1, false, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputTexture image(c.halfImage ? Format::R16G16B16A16Float : Format::R8G8B8A8Unorm, c.imageW, c.imageH);
    // The overlay and the gizmos at the image's size and at another one.
    OutputTexture overlay(Format::R8G8B8A8Unorm, c.imageW, c.imageH);
    OutputTexture gizmos(Format::R8G8B8A8Unorm, c.imageW + 13, c.imageH + 2);
    for (uint32_t y = 0; y < c.imageH + 2; ++y)
      for (uint32_t x = 0; x < c.imageW + 13; ++x) {
        const uint8_t v[4] = {uint8_t(x * 7 + y * 3), uint8_t(3 * x + 7), uint8_t(255 - x),
                              uint8_t(x * 5 + y)};
        if (x < c.imageW && y < c.imageH) {
          if (c.halfImage) {
            uint16_t h[4];
            for (int i = 0; i < 4; ++i) h[i] = ZUtils::floatToHalf(float(v[i]) / 200.0f);
            std::memcpy(image.at(x, y), h, 8);
          } else {
            std::memcpy(image.at(x, y), v, 4);
          }
          const bool covered = (x == 40 && y == 3) || (x == 140 && y == 5);
          const uint8_t o[4] = {10, uint8_t(x), 30, uint8_t(!c.sparse ? (x % 3) * 100 : covered ? 140 : 0)};
          std::memcpy(overlay.at(x, y), o, 4);
        }
        const uint32_t run = (x / 5 + y) % 4;
        const bool lit = !c.sparse || (x == 100 && y == 1) || (x == 101 && y == 1);
        const uint8_t g[4] = {uint8_t(x), uint8_t(run * 60), 200,
                              uint8_t(!lit       ? 0
                                      : run == 0 ? 255
                                      : run == 1 ? 90
                                                 : 0)};
        std::memcpy(gizmos.at(x, y), g, 4);
      }
    OutputConstants k{};
    k.blendOverlay = c.overlay;
    k.rasterBorderWidth = c.border;
    const uint32_t rect[4] = {c.targetW, c.targetH, c.originX, c.originY};
    FixedBindings b;
    b.setConstants(0, 0, rect, sizeof rect);
    b.setConstants(0, 1, &k, sizeof k);
    b.setShaderResource(kOutputImage, 0, image.view);
    b.setShaderResource(kOutputOverlay, 0, overlay.view);
    if (c.gizmos) b.setShaderResource(kOutputRasterGizmos, 0, gizmos.view);
    bindSamplers(b);
    const KernelState state(b, kernel->stateSize, kernel->setup);
    const KernelContext context{b, state.get()};

    int wrong = 0;
    for (uint32_t y = c.originY; y < c.originY + c.targetH; ++y)
      for (uint32_t x0 = c.originX; x0 < c.originX + c.targetW; x0 += kMaxPixelSpan) {
        const uint32_t x1 = std::min(c.originX + c.targetW, x0 + kMaxPixelSpan);
        const PixelSpan span{int32_t(x0), int32_t(x1), int32_t(y), 0, 0, true};
        PixelOutput spanOut[kMaxPixelSpan] = {};
        bool keep[kMaxPixelSpan];
        std::fill(std::begin(keep), std::end(keep), false);
        kernel->span(span, context, spanOut, keep);
        // An 8-bit target takes the same bytes straight from the row.
        std::byte row[4 * kMaxPixelSpan] = {};
        ASSERT_TRUE(kernel->spanTexels && kernel->spanTexels(span, context, Format::R8G8B8A8Unorm, row));
        for (uint32_t x = x0; x < x1; ++x) {
          uint8_t expected[4], fromSpan[4], fromRow[4];
          ASSERT_TRUE(pixelBytes(kernel, context, x, y, expected));
          texel::encodeUnorm8x4(spanOut[x - x0].color[0], fromSpan);
          std::memcpy(fromRow, row + 4 * (x - x0), 4);
          if ((std::memcmp(expected, fromSpan, 4) != 0 || std::memcmp(expected, fromRow, 4) != 0 ||
               !keep[x - x0]) &&
              ++wrong <= 5)
            ADD_FAILURE() << "(" << x << ", " << y << "): pixel " << bytes(expected) << ", span "
                          << bytes(fromSpan) << ", row " << bytes(fromRow);
        }
      }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace zvdx::kernels
