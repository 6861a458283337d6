#pragma once
// A resolved shader view: what a kernel gets for a t or u register. It points
// straight at host memory, so loads and stores cost no call into the device.
// Out-of-range reads give zeros and out-of-range writes are dropped, as with
// GPU views; an unbound register is a view of kind None and behaves the same.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/engine/vector_types.h"

namespace d3d12::engine {

enum class ViewKind : uint8_t {
  None,
  Buffer,
  Texture1D,
  Texture1DArray,
  Texture2D,
  Texture2DArray,
  Texture3D,
  TextureCube,
  TextureCubeArray,
  AccelerationStructure,
};

// One mip level of one array slice of a texture in host memory. Subresource
// i of a resource is mip (i % mipLevels) of slice (i / mipLevels).
struct Subresource {
  uint64_t offset = 0;  // from the resource's first byte
  uint32_t width = 0, height = 0, depth = 0;
  uint32_t rowPitch = 0;    // bytes from one row to the next
  uint64_t slicePitch = 0;  // bytes from one depth slice to the next (3D)
};

struct ResourceView {
  ViewKind kind = ViewKind::None;
  Format format = Format::Unknown;  // typed buffers and textures; Unknown for structured and raw buffers
  bool raw = false;                 // a byte-address buffer
  std::byte* data = nullptr;        // buffers: the view's first element; textures: the resource's first byte
  uint64_t gpuAddress = 0;          // GPU virtual address of `data` (buffers, acceleration structures)

  // Buffers.
  uint64_t size = 0;  // bytes from `data` to the end of the view
  uint64_t numElements = 0;
  uint32_t stride = 0;  // bytes per element: the structure size, the texel size of a typed view, 4 for raw

  // Textures.
  const Subresource* subresources = nullptr;  // the view's most detailed mip of its first slice
  uint32_t mipLevels = 0;                     // in the view
  uint32_t arraySize = 0;                     // slices in the view (1 for non-array views, 6 per cube)
  uint32_t sliceStride = 0;                   // subresource entries from one slice to the next
  float minLodClamp = 0.0f;

  bool bound() const { return kind != ViewKind::None && data != nullptr; }
  bool isTexture() const { return kind >= ViewKind::Texture1D && kind <= ViewKind::TextureCubeArray; }
};

// --- buffers ---

// The element's first byte, or null when the element lies outside the view.
inline std::byte* bufferElement(const ResourceView& view, uint64_t index) {
  if (!view.data || index >= view.numElements) return nullptr;
  const uint64_t offset = index * view.stride;
  return offset + view.stride <= view.size ? view.data + offset : nullptr;
}

// Structured buffers: T is the kernel's structure, `stride` bytes or fewer.
template <class T>
T loadStructured(const ResourceView& view, uint64_t index) {
  T value{};
  if (const std::byte* p = bufferElement(view, index))
    std::memcpy(&value, p, sizeof(T) < view.stride ? sizeof(T) : view.stride);
  return value;
}

template <class T>
void storeStructured(const ResourceView& view, uint64_t index, const T& value) {
  if (std::byte* p = bufferElement(view, index))
    std::memcpy(p, &value, sizeof(T) < view.stride ? sizeof(T) : view.stride);
}

// Byte-address buffers: the 32-bit word at a byte offset (a multiple of 4).
inline uint32_t loadRaw32(const ResourceView& view, uint64_t byteOffset) {
  uint32_t v = 0;
  if (view.data && byteOffset + 4 <= view.size) std::memcpy(&v, view.data + byteOffset, 4);
  return v;
}

inline void storeRaw32(const ResourceView& view, uint64_t byteOffset, uint32_t value) {
  if (view.data && byteOffset + 4 <= view.size) std::memcpy(view.data + byteOffset, &value, 4);
}

// Typed buffers through the view's format.
Float4 loadTyped(const ResourceView& view, uint64_t index);
void storeTyped(const ResourceView& view, uint64_t index, const Float4& value);

// --- textures ---

// Mip `mip` (relative to the view) of slice `slice` (relative to the view);
// null when either lies outside the view.
const Subresource* viewSubresource(const ResourceView& view, uint32_t mip, uint32_t slice);

// The texel's first byte, or null outside the view. `z` is the depth for
// 3D views and the array slice for array views (0 otherwise).
std::byte* texelAddress(const ResourceView& view, uint32_t x, uint32_t y, uint32_t z, uint32_t mip);

// Texture Load: the texel at integer coordinates of mip `mip` of the view.
Float4 loadTexel(const ResourceView& view, uint32_t x, uint32_t y, uint32_t z = 0, uint32_t mip = 0);
// Unordered-access store into the view's mip (its most detailed level).
void storeTexel(const ResourceView& view, uint32_t x, uint32_t y, uint32_t z, const Float4& value);

// Width, height and depth (or slices) of mip `mip` of the view; zeros outside it.
Uint3 textureSize(const ResourceView& view, uint32_t mip = 0);

}  // namespace d3d12::engine
