/*
 * Exercises reads and writes through resource views laid over plain byte vectors, first as buffers
 * and then as textures. The views write straight into the vector's storage, so it must stay alive
 * and unresized while a view is in use. Out-of-range loads are expected to give zero, and
 * out-of-range stores to change nothing.
 */
#include "platform/d3d12/engine/resource_view.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/d3d12/engine/texture_layout.h"

namespace {

using namespace d3d12::engine;

TEST(ResourceView, ResourceView_BufferAccessStaysInsideTheView) {
  struct Item {
    float a;
    uint32_t b;
  };
  std::vector<std::byte> memory(40);
  const ResourceView structured = bufferView(memory.data(), 20, 8);  // 2 whole items and 4 spare bytes
  storeStructured(structured, 1, Item{2.5f, 7});
  storeStructured(structured, 2, Item{9, 9});  // past the last element: dropped
  EXPECT_EQ(loadStructured<Item>(structured, 1).b, 7u);
  EXPECT_EQ(loadStructured<Item>(structured, 2).b, 0u);
  // Item 2 would cover bytes 16 to 23 of a 20-byte view; byte 16 staying zero rules out a partial
  // write.
  EXPECT_EQ(memory[16], std::byte{0});

  const ResourceView typed = bufferView(memory.data(), 40, 0, Format::R16G16B16A16Float);
  // At 8 bytes per element, index 4 fills bytes 32 to 39, the last that fit.
  storeTyped(typed, 4, {1, 2, 3, 4});
  EXPECT_EQ(loadTyped(typed, 4), (Float4{1, 2, 3, 4}));
  EXPECT_EQ(loadTyped(typed, 5), Float4{});

  const ResourceView raw = bufferView(memory.data(), 40, 0, Format::Unknown, true);
  storeRaw32(raw, 36, 0xcafef00du);
  storeRaw32(raw, 37, 1);  // would run past the end
  // The rejected store at 37 overlaps this word, so an unchanged value shows nothing was written.
  EXPECT_EQ(loadRaw32(raw, 36), 0xcafef00du);
  EXPECT_EQ(loadRaw32(raw, 40), 0u);

  const ResourceView unbound;
  EXPECT_EQ(loadTyped(unbound, 0), Float4{});
  EXPECT_EQ(loadRaw32(unbound, 0), 0u);
  // Passes simply by not crashing.
  storeTyped(unbound, 0, {1, 1, 1, 1});
}

TEST(ResourceView, ResourceView_TexelsByLevelSliceAndDepth) {
  const TextureLayout l = computeTextureLayout(Format::R32Float, ResourceDimension::Texture2D, 4, 2, 3, 2);
  std::vector<std::byte> memory(l.totalBytes);
  const ResourceView array = textureView(memory.data(), l, ViewKind::Texture2DArray, Format::R32Float);
  storeTexel(array, 3, 1, 2, {5, 0, 0, 0});
  EXPECT_EQ(loadTexel(array, 3, 1, 2).x, 5.0f);
  EXPECT_EQ(loadTexel(array, 3, 1, 1).x, 0.0f);
  EXPECT_EQ(texelAddress(array, 4, 0, 0, 0), nullptr);
  EXPECT_EQ(texelAddress(array, 0, 0, 3, 0), nullptr);
  EXPECT_NE(texelAddress(array, 1, 0, 0, 1), nullptr);
  EXPECT_EQ(texelAddress(array, 2, 0, 0, 1), nullptr);  // level 1 is 2 x 1
  EXPECT_EQ(loadTexel(array, 3, 5, 0).x, 0.0f);

  const TextureLayout v =
      computeTextureLayout(Format::R8G8B8A8Unorm, ResourceDimension::Texture3D, 2, 2, 4, 1);
  std::vector<std::byte> volumeMemory(v.totalBytes);
  const ResourceView volume = textureView(volumeMemory.data(), v, ViewKind::Texture3D, Format::R8G8B8A8Unorm);
  storeTexel(volume, 1, 1, 3, {1, 0, 0, 1});
  // Rows take 2 * 4 = 8 bytes and depth slices 2 * 8 = 16, giving offset 60.
  EXPECT_EQ(volumeMemory[3 * 16 + 1 * 8 + 1 * 4], std::byte{0xff});
  EXPECT_EQ(textureSize(volume), (Uint3{2, 2, 4}));
}

}  // namespace
