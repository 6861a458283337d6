/*
 * Works out where each mip level and array slice of a texture sits in one block of host memory,
 * and builds views that select part of it. computeTextureLayout fills a table of subresources
 * whose offsets count from the start of the block; textureView checks a range against that table
 * and points into it, while bufferView needs no table. Input that fails a check ends in an early
 * return with an empty layout or a default view.
 */
#include "platform/d3d12/engine/texture_layout.h"

#include <algorithm>

namespace d3d12::engine {

namespace {

constexpr uint64_t kSubresourceAlignment = 256;

}  // namespace

// The largest extent decides: 300 x 200 x 1 takes eight halvings to reach 1, so it has nine
// levels. The 1 in the list makes all-zero extents give one level.
uint32_t fullMipLevels(uint64_t width, uint32_t height, uint32_t depth) {
  uint64_t largest = std::max<uint64_t>({width, height, depth, 1});
  uint32_t levels = 1;
  while (largest > 1) {
    largest >>= 1;
    ++levels;
  }
  return levels;
}

TextureLayout computeTextureLayout(Format format, ResourceDimension dimension, uint64_t width,
                                   uint32_t height, uint32_t depthOrArraySize, uint32_t mipLevels) {
  TextureLayout layout;
  layout.format = format;
  layout.dimension = dimension;
  const uint32_t bytes = formatInfo(format).bytes;
  if (!bytes || dimension == ResourceDimension::Buffer || width == 0 || width > 0xffffffffu) return layout;
  // The height passed for a 1D texture is ignored, so this has to precede the zero check.
  if (dimension == ResourceDimension::Texture1D) height = 1;
  if (height == 0 || depthOrArraySize == 0) return layout;
  const bool volume = dimension == ResourceDimension::Texture3D;
  const uint32_t depth = volume ? depthOrArraySize : 1;
  const uint32_t slices = volume ? 1 : depthOrArraySize;
  const uint32_t chain = fullMipLevels(width, height, depth);
  if (mipLevels == 0) mipLevels = chain;
  if (mipLevels > chain) return layout;

  layout.mipLevels = mipLevels;
  layout.arraySize = slices;
  layout.subresources.reserve(size_t(mipLevels) * slices);
  uint64_t offset = 0;
  for (uint32_t s = 0; s < slices; ++s) {
    for (uint32_t m = 0; m < mipLevels; ++m) {
      Subresource sub;
      sub.width = std::max<uint32_t>(uint32_t(width >> m), 1);
      sub.height = std::max<uint32_t>(height >> m, 1);
      sub.depth = std::max<uint32_t>(depth >> m, 1);
      sub.rowPitch = sub.width * bytes;
      sub.slicePitch = uint64_t(sub.rowPitch) * sub.height;
      sub.offset = offset;
      // Rounds the end up to a multiple of 256. A 5 x 3 texture with 4-byte texels puts 60 bytes
      // at offset 0, 8 at 256 and 4 at 512, for a total of 768.
      offset =
          (offset + sub.slicePitch * sub.depth + kSubresourceAlignment - 1) & ~(kSubresourceAlignment - 1);
      layout.subresources.push_back(sub);
    }
  }
  layout.totalBytes = offset;
  return layout;
}

ResourceView textureView(std::byte* base, const TextureLayout& layout, ViewKind kind, Format format,
                         uint32_t mostDetailedMip, uint32_t mipCount, uint32_t firstSlice,
                         uint32_t sliceCount) {
  ResourceView view;
  if (layout.subresources.empty() || formatInfo(format).bytes != formatInfo(layout.format).bytes) return view;
  if (mostDetailedMip >= layout.mipLevels || firstSlice >= layout.arraySize) return view;
  if (mipCount == ~0u) mipCount = layout.mipLevels - mostDetailedMip;
  if (sliceCount == ~0u) sliceCount = layout.arraySize - firstSlice;
  // The start was checked above, so this subtraction cannot wrap, whereas start plus count could.
  if (mipCount == 0 || mipCount > layout.mipLevels - mostDetailedMip) return view;
  if (sliceCount == 0 || sliceCount > layout.arraySize - firstSlice) return view;
  view.kind = kind;
  view.format = format;
  view.data = base;
  view.subresources = layout.subresources.data() + size_t(firstSlice) * layout.mipLevels + mostDetailedMip;
  view.mipLevels = mipCount;
  view.arraySize = sliceCount;
  // Stays the layout's full level count even when the view takes fewer levels, since the table
  // holds them all for each slice.
  view.sliceStride = layout.mipLevels;
  return view;
}

ResourceView bufferView(std::byte* data, uint64_t size, uint32_t stride, Format format, bool raw,
                        uint64_t gpuAddress) {
  ResourceView view;
  view.kind = ViewKind::Buffer;
  view.format = format;
  view.raw = raw;
  view.data = data;
  view.gpuAddress = gpuAddress;
  view.size = size;
  if (raw)
    stride = 4;
  else if (format != Format::Unknown)
    stride = formatInfo(format).bytes;
  view.stride = stride;
  view.numElements = stride ? size / stride : 0;
  return view;
}

}  // namespace d3d12::engine
