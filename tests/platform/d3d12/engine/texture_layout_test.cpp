/*
 * Computes texture layouts and compares offsets, pitches and sizes with values worked out by hand,
 * then places views over such layouts and over plain buffers. A layout that cannot be made comes
 * back with no subresources, and a view that does not fit comes back unbound, so callers have to
 * test for those results. No texel is read or written here.
 */
#include "platform/d3d12/engine/texture_layout.h"

#include <gtest/gtest.h>

namespace {

using namespace d3d12::engine;

TEST(TextureLayout, TextureLayout_PacksMipsAndSlicesInSubresourceOrder) {
  const TextureLayout l =
      computeTextureLayout(Format::R8G8B8A8Unorm, ResourceDimension::Texture2D, 5, 3, 2, 0);
  ASSERT_EQ(l.mipLevels, 3u);  // 5x3, 2x1, 1x1
  ASSERT_EQ(l.arraySize, 2u);
  ASSERT_EQ(l.subresources.size(), 6u);
  const uint32_t widths[3] = {5, 2, 1}, heights[3] = {3, 1, 1};
  for (uint32_t s = 0; s < 2; ++s) {
    for (uint32_t m = 0; m < 3; ++m) {
      const Subresource& sub = l.subresources[s * 3 + m];
      EXPECT_EQ(sub.width, widths[m]);
      EXPECT_EQ(sub.height, heights[m]);
      EXPECT_EQ(sub.depth, 1u);
      EXPECT_EQ(sub.rowPitch, widths[m] * 4);
      EXPECT_EQ(sub.offset % 256, 0u);
    }
  }
  // Level 0 needs only 20 x 3 = 60 bytes, but offsets are multiples of 256, so each of these small
  // levels takes 256 bytes and six of them make 1536.
  EXPECT_EQ(l.subresources[1].offset, 256u);
  EXPECT_EQ(l.subresources[3].offset, 768u);  // slice 1 after slice 0's three levels
  EXPECT_EQ(l.totalBytes, 1536u);
}

TEST(TextureLayout, TextureLayout_VolumesHalveTheirDepth) {
  const TextureLayout l =
      computeTextureLayout(Format::R16G16B16A16Float, ResourceDimension::Texture3D, 4, 4, 8, 0);
  // The longest side decides the count: depth 8 halves to 1 in three steps, giving four levels.
  // Width 4 reaches 1 a level earlier and stays there.
  ASSERT_EQ(l.mipLevels, 4u);
  EXPECT_EQ(l.arraySize, 1u);
  EXPECT_EQ(l.subresources[0].slicePitch, 4u * 4 * 8);
  EXPECT_EQ(l.subresources[1].depth, 4u);
  EXPECT_EQ(l.subresources[3].width, 1u);
  EXPECT_EQ(l.subresources[3].depth, 1u);
  EXPECT_EQ(fullMipLevels(4096, 4096, 1), 13u);
  EXPECT_EQ(fullMipLevels(1, 1, 1), 1u);
}

TEST(TextureLayout, TextureLayout_RefusesLayoutsItCannotMake) {
  EXPECT_TRUE(
      computeTextureLayout(Format::Unknown, ResourceDimension::Texture2D, 4, 4, 1, 1).subresources.empty());
  EXPECT_TRUE(
      computeTextureLayout(Format::R32Float, ResourceDimension::Texture2D, 0, 4, 1, 1).subresources.empty());
  EXPECT_TRUE(
      computeTextureLayout(Format::R32Float, ResourceDimension::Texture2D, 4, 4, 0, 1).subresources.empty());
  // A 4 x 4 texture has at most three levels (4, 2, 1), so a request for four is refused.
  EXPECT_TRUE(
      computeTextureLayout(Format::R32Float, ResourceDimension::Texture2D, 4, 4, 1, 4).subresources.empty());
  EXPECT_TRUE(
      computeTextureLayout(Format::R32Float, ResourceDimension::Buffer, 4, 1, 1, 1).subresources.empty());
}

TEST(TextureLayout, TextureLayout_ViewsSelectLevelsAndSlices) {
  const TextureLayout l = computeTextureLayout(Format::D32Float, ResourceDimension::Texture2D, 8, 8, 4, 0);
  std::byte memory[1];
  // Takes two levels from level 1 and starts at slice 2. No slice count is given, so the remaining
  // two of the four slices are used.
  const ResourceView v = textureView(memory, l, ViewKind::Texture2DArray, Format::R32Float, 1, 2, 2);
  ASSERT_TRUE(v.bound());
  EXPECT_EQ(v.mipLevels, 2u);
  EXPECT_EQ(v.arraySize, 2u);
  EXPECT_EQ(v.subresources, &l.subresources[2 * 4 + 1]);
  // The stride counts the four levels of the texture, not the two of the view; otherwise the next
  // slice would be looked up at the wrong subresource.
  EXPECT_EQ(v.sliceStride, 4u);
  EXPECT_EQ(textureSize(v, 0), (Uint3{4, 4, 2}));
  EXPECT_EQ(textureSize(v, 1), (Uint3{2, 2, 2}));
  EXPECT_EQ(textureSize(v, 2), (Uint3{}));
  // Out of range, or a format of another texel size: unbound.
  EXPECT_FALSE(textureView(memory, l, ViewKind::Texture2D, Format::R32Float, 4).bound());
  EXPECT_FALSE(textureView(memory, l, ViewKind::Texture2D, Format::R32Float, 0, 5).bound());
  EXPECT_FALSE(textureView(memory, l, ViewKind::Texture2DArray, Format::R32Float, 0, ~0u, 3, 2).bound());
  EXPECT_FALSE(textureView(memory, l, ViewKind::Texture2D, Format::R16Float).bound());
}

TEST(TextureLayout, TextureLayout_BufferViewsCountTheirElements) {
  std::byte memory[100];
  EXPECT_EQ(bufferView(memory, 100, 12).numElements, 8u);
  EXPECT_EQ(bufferView(memory, 100, 0, Format::R16G16Float).stride, 4u);
  EXPECT_EQ(bufferView(memory, 100, 0, Format::R16G16Float).numElements, 25u);
  // A raw view works in 4-byte words whatever stride is passed, so the 7 is ignored.
  EXPECT_EQ(bufferView(memory, 100, 7, Format::Unknown, true).stride, 4u);
  EXPECT_EQ(bufferView(memory, 100, 0).numElements, 0u);
}

}  // namespace
