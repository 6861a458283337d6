/*
 * Turns element indices and texel coordinates into addresses in host memory and moves one value
 * through the view format's codec. Texture access goes through viewSubresource, which checks mip
 * and slice, then texelAddress, which checks x, y and depth. A failed check travels up as a null
 * pointer, which loads turn into zeros and stores into no write.
 */
#include "platform/d3d12/engine/resource_view.h"

namespace d3d12::engine {

namespace {

// Cube kinds count as arrays because z picks the face there.
bool isArrayView(ViewKind kind) {
  return kind == ViewKind::Texture1DArray || kind == ViewKind::Texture2DArray ||
         kind == ViewKind::TextureCube || kind == ViewKind::TextureCubeArray;
}

}  // namespace

Float4 loadTyped(const ResourceView& view, uint64_t index) {
  const std::byte* p = bufferElement(view, index);
  return p ? decodeTexel(view.format, p) : Float4{};
}

void storeTyped(const ResourceView& view, uint64_t index, const Float4& value) {
  if (std::byte* p = bufferElement(view, index)) encodeTexel(view.format, value, p);
}

const Subresource* viewSubresource(const ResourceView& view, uint32_t mip, uint32_t slice) {
  if (!view.isTexture() || !view.subresources || !view.data) return nullptr;
  if (mip >= view.mipLevels || slice >= (view.arraySize ? view.arraySize : 1)) return nullptr;
  // Mips of one slice lie next to each other: with a sliceStride of 5, mip 1 of slice 2 is entry
  // 11.
  return view.subresources + size_t(slice) * view.sliceStride + mip;
}

std::byte* texelAddress(const ResourceView& view, uint32_t x, uint32_t y, uint32_t z, uint32_t mip) {
  const bool array = isArrayView(view.kind);
  const Subresource* s = viewSubresource(view, mip, array ? z : 0);
  if (!s) return nullptr;
  // For array views z has already selected the slice, so the depth offset must stay 0 or z would
  // be applied twice.
  const uint32_t depth = view.kind == ViewKind::Texture3D ? z : 0;
  if (x >= s->width || y >= s->height || depth >= (s->depth ? s->depth : 1)) return nullptr;
  const uint32_t bytes = formatInfo(view.format).bytes;
  return view.data + s->offset + depth * s->slicePitch + uint64_t(y) * s->rowPitch + uint64_t(x) * bytes;
}

Float4 loadTexel(const ResourceView& view, uint32_t x, uint32_t y, uint32_t z, uint32_t mip) {
  const std::byte* p = texelAddress(view, x, y, z, mip);
  return p ? decodeTexel(view.format, p) : Float4{};
}

void storeTexel(const ResourceView& view, uint32_t x, uint32_t y, uint32_t z, const Float4& value) {
  if (std::byte* p = texelAddress(view, x, y, z, 0)) encodeTexel(view.format, value, p);
}

Uint3 textureSize(const ResourceView& view, uint32_t mip) {
  const Subresource* s = viewSubresource(view, mip, 0);
  if (!s) return {};
  const uint32_t third = view.kind == ViewKind::Texture3D ? s->depth : (view.arraySize ? view.arraySize : 1);
  return {s->width, s->height, third};
}

}  // namespace d3d12::engine
