#pragma once
// Host-memory layout of texture resources and the views onto them. A
// resource made with computeTextureLayout can be viewed by any view built
// with textureView; the device keeps the layout with the resource.
#include <cstdint>
#include <vector>

#include "platform/d3d12/engine/resource_view.h"

namespace d3d12::engine {

// D3D12_RESOURCE_DIMENSION values.
enum class ResourceDimension : uint32_t { Buffer = 1, Texture1D = 2, Texture2D = 3, Texture3D = 4 };

struct TextureLayout {
  Format format = Format::Unknown;
  ResourceDimension dimension = ResourceDimension::Texture2D;
  uint32_t mipLevels = 0;
  uint32_t arraySize = 0;                 // 1 for 3D textures
  std::vector<Subresource> subresources;  // mip fastest, then array slice
  uint64_t totalBytes = 0;
};

// The number of levels of a full mip chain down to 1 x 1 x 1.
uint32_t fullMipLevels(uint64_t width, uint32_t height, uint32_t depth);

// Rows are packed tightly and every subresource starts on a 256-byte
// boundary. mipLevels 0 means the full chain. An empty layout (no
// subresources) for formats without a codec, zero sizes, or more levels
// than the chain has.
TextureLayout computeTextureLayout(Format format, ResourceDimension dimension, uint64_t width,
                                   uint32_t height, uint32_t depthOrArraySize, uint32_t mipLevels);

// A view of `mipCount` levels from `mostDetailedMip` and `sliceCount` slices
// from `firstSlice` (~0u: all the rest); the format may differ from the
// layout's when texel sizes agree (a depth resource read as R32_FLOAT). The
// layout must outlive the view. An unbound view when the ranges fall outside.
ResourceView textureView(std::byte* base, const TextureLayout& layout, ViewKind kind, Format format,
                         uint32_t mostDetailedMip = 0, uint32_t mipCount = ~0u, uint32_t firstSlice = 0,
                         uint32_t sliceCount = ~0u);

// A typed (format given), structured (stride given) or raw buffer view over
// [data, data + size).
ResourceView bufferView(std::byte* data, uint64_t size, uint32_t stride, Format format = Format::Unknown,
                        bool raw = false, uint64_t gpuAddress = 0);

}  // namespace d3d12::engine
