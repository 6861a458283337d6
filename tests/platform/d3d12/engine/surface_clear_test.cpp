#include "platform/d3d12/engine/surface_clear.h"

#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace {

using namespace enginetest;

TEST(SurfaceClear, SurfaceClear_FillsTheRectanglesInTheTargetFormat) {
  Surface s(Format::B8G8R8A8Unorm, 300, 200);  // large enough to be split over the pool
  s.fill({0, 0, 0, 0});
  const ScissorRect rects[2] = {{10, 20, 30, 25}, {290, 190, 400, 400}};  // the second is clipped
  ASSERT_TRUE(clearRenderTarget(pooled(), s.target(), {1, 0.5f, 0, 1}, rects, 2));
  for (uint32_t y = 0; y < 200; ++y) {
    for (uint32_t x = 0; x < 300; ++x) {
      const bool inside = (x >= 10 && x < 30 && y >= 20 && y < 25) || (x >= 290 && y >= 190);
      ASSERT_EQ(s.word(x, y), inside ? 0xffff8000u : 0u) << x << ", " << y;
    }
  }
  ASSERT_TRUE(clearRenderTarget(pooled(), s.target(), {0, 0, 1, 1}));
  EXPECT_EQ(s.word(150, 100), 0xff0000ffu);
}

TEST(SurfaceClear, SurfaceClear_IntegerTargetsTakeConvertedValues) {
  Surface ids(Format::R32Sint, 4, 4);
  ASSERT_TRUE(clearRenderTarget(inlineOnly(), ids.target(), {-1, 0, 0, 0}));
  EXPECT_EQ(ids.word(3, 3), 0xffffffffu);
  Surface counts(Format::R16G16Uint, 4, 4);
  ASSERT_TRUE(clearRenderTarget(inlineOnly(), counts.target(), {3.7f, 1e9f, 0, 0}));
  EXPECT_EQ(counts.word(0, 0), 0xffff0003u);  // 3.7 truncates, 1e9 saturates
}

TEST(SurfaceClear, SurfaceClear_DepthAndStencilClearSeparately) {
  Surface ds(Format::D24UnormS8Uint, 4, 4);
  ASSERT_TRUE(clearDepthStencil(inlineOnly(), ds.target(), true, 1.0f, true, 0x12));
  EXPECT_EQ(ds.word(1, 1), 0x12ffffffu);
  ASSERT_TRUE(clearDepthStencil(inlineOnly(), ds.target(), true, 0.0f, false, 0x34));
  EXPECT_EQ(ds.word(1, 1), 0x12000000u);
  ASSERT_TRUE(clearDepthStencil(inlineOnly(), ds.target(), false, 1.0f, true, 0x34));
  EXPECT_EQ(ds.word(1, 1), 0x34000000u);

  Surface wide(Format::D32FloatS8X24Uint, 2, 2);
  ASSERT_TRUE(clearDepthStencil(inlineOnly(), wide.target(), true, 2.0f, true, 9));  // depth clamps to 1
  EXPECT_EQ(wide.red(1, 1), 1.0f);
  EXPECT_EQ(wide.at(1, 1)[4], std::byte{9});

  Surface d16(Format::D16Unorm, 2, 2);
  ASSERT_TRUE(clearDepthStencil(inlineOnly(), d16.target(), true, 0.5f, false, 0));
  EXPECT_EQ(uint8_t(d16.at(0, 0)[1]), 0x80);
}

TEST(SurfaceClear, SurfaceClear_RefusesTheWrongKindOfSurface) {
  Surface color(Format::R8G8B8A8Unorm, 2, 2);
  Surface depth(Format::D32Float, 2, 2);
  EXPECT_FALSE(clearRenderTarget(inlineOnly(), depth.target(), {1, 1, 1, 1}));
  EXPECT_FALSE(clearDepthStencil(inlineOnly(), color.target(), true, 1, false, 0));
  TargetSurface typeless = color.target();
  typeless.format = Format::R32Typeless;
  EXPECT_FALSE(clearRenderTarget(inlineOnly(), typeless, {1, 1, 1, 1}));
}

}  // namespace
