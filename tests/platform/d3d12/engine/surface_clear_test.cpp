/*
 * Clears surfaces held in ordinary memory through clearRenderTarget and clearDepthStencil, then
 * reads raw words and bytes back, so the stored bit pattern is checked and not a converted colour.
 * Colour tests cover rectangles, clipping and integer conversion, and the depth tests show that
 * one plane can be cleared while the other keeps its value. Refused surfaces are judged by the
 * return value alone. The last test also counts resident pages, because a zero clear has to give
 * memory back as well as read as zero.
 */
#include "platform/d3d12/engine/surface_clear.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine_test_support.h"
#include "support/resident_bytes.h"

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
      // Blue is the lowest byte of the word and alpha the highest. Red 1 gives ff, green 0.5
      // rounds up to 80 and blue 0 gives 00, hence 0xffff8000.
      ASSERT_EQ(s.word(x, y), inside ? 0xffff8000u : 0u) << x << ", " << y;
    }
  }
  // Without a rectangle list the whole surface is cleared, so a texel outside both earlier
  // rectangles changes too.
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
  // Stencil is the top byte and depth the low 24 bits. The 0x34 passed here is ignored because its
  // flag is false, just as the next call ignores depth 1.0.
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
  // Half of 65535 is 32767.5, which has to round up to 0x8000; byte 1 is the high half of the
  // little-endian value.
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

// A zero clear of whole unpadded rows gives their pages back: an offline
// compose clears both antialiasing slots and draws into one, and the other
// must not stay resident. Padding and the rows outside are kept.
TEST(SurfaceClear, SurfaceClear_AZeroClearOfWholeRowsLeavesTheirPagesUnused) {
  const uint32_t width = 512, height = 256, texel = 8;
  struct Case {
    const char* name;
    uint64_t padding;       // bytes after each row
    ScissorRect rect;       // empty: the whole surface
    Float4 colour;
    long long maxResident;  // pages of the block resident after the clear
  };
  // With 4096-byte pages a padded row takes 4352 bytes, so 256 rows fill 272 pages; 2 more allow
  // for the unaligned ends.
  const long long all = (long long)((width * texel + 256) * height / testsupport::pageBytes()) + 2;
  const Case cases[] = {
      {"the whole surface", 0, {}, {0, 0, 0, 0}, 2},
      {"rows 64 to 192", 0, {0, 64, int32_t(width), 192}, {0, 0, 0, 0}, all / 2 + 2},
      {"padded rows", 256, {}, {0, 0, 0, 0}, all},
      {"part of each row", 0, {8, 0, int32_t(width), int32_t(height)}, {0, 0, 0, 0}, all},
      {"a colour", 0, {}, {1, 0, 0, 1}, all},
  };
  for (const Case& c : cases) {
    const uint64_t pitch = width * texel + c.padding;
    testsupport::FreshPages block(pitch * height + 128);
    ASSERT_NE(block.data(), nullptr);
    // Writing the block first makes its pages resident, so a low count afterwards can only come
    // from the clear. The same pattern marks the bytes that must survive.
    std::memset(block.data(), 0x5a, block.size());
    // Rows that do not start on a page, as a placed resource's may not.
    const TargetSurface target{block.data() + 64, Format::R16G16B16A16Float, width, height, pitch};
    const bool whole = c.rect.right == 0;
    ASSERT_TRUE(clearRenderTarget(pooled(), target, c.colour, whole ? nullptr : &c.rect, whole ? 0 : 1)) << c.name;
    EXPECT_LE(block.writtenPages(), c.maxResident) << c.name;
    const uint16_t red = c.colour.x == 0.0f ? 0 : 0x3c00;
    uint64_t wrong = 0;
    for (uint32_t y = 0; y < height; ++y) {
      const std::byte* row = target.data + y * pitch;
      for (uint32_t x = 0; x < width; ++x) {
        uint16_t v[4];
        std::memcpy(v, row + x * texel, 8);
        const bool inside = whole || (int32_t(x) >= c.rect.left && int32_t(x) < c.rect.right &&
                                      int32_t(y) >= c.rect.top && int32_t(y) < c.rect.bottom);
        const bool cleared = v[0] == red && v[1] == 0 && v[2] == 0 && v[3] == (red ? 0x3c00 : 0);
        // Texels outside the rectangle are tested by their first channel. Mismatches are summed
        // and checked once per case, so a broken clear gives one message and not thousands.
        wrong += inside ? !cleared : v[0] != 0x5a5a;
      }
      for (uint64_t b = width * texel; b < pitch; ++b) wrong += row[b] != std::byte{0x5a};
    }
    EXPECT_EQ(wrong, 0u) << c.name;
    EXPECT_EQ(block.data()[0], std::byte{0x5a}) << c.name;
    EXPECT_EQ(block.data()[block.size() - 1], std::byte{0x5a}) << c.name;
  }
}

}  // namespace
