/*
 * Turns a resource description into a host memory layout. Checks come first and leave with
 * E_INVALIDARG and a reason; buffers finish in their own branch, while textures get defaults
 * filled in and one entry per mip of each array slice. The subresource list is cleared at the
 * start, but the other output fields are written only just before S_OK, so after a failure they
 * hold their former values.
 */
#include "platform/d3d12/resource_layout.h"

#include <algorithm>

namespace d3d12 {
namespace {

constexpr UINT64 kMaxBufferBytes = UINT64(1) << 40;

// Divides instead of masking, so `a` need not be a power of two, but it must not be zero. With a =
// 256, 72 becomes 256 and 0 stays 0.
UINT64 alignUp(UINT64 v, UINT64 a) { return (v + a - 1) / a * a; }

// Counts the levels while halving the largest extent down to 1: 256 × 64 × 1 gives 9.
UINT fullMipCount(UINT64 w, UINT h, UINT d) {
  UINT64 m = std::max<UINT64>({w, h, d});
  UINT n = 1;
  while (m > 1) {
    m >>= 1;
    ++n;
  }
  return n;
}

// Stores the pointer, not the text, so a reason must outlive the call, as string literals do.
HRESULT invalid(const char** why, const char* reason) {
  if (why) *why = reason;
  return E_INVALIDARG;
}

}  // namespace

HRESULT computeResourceLayout(const D3D12_RESOURCE_DESC& in, ResourceLayout& out, const char** why) {
  D3D12_RESOURCE_DESC d = in;
  out.subresources.clear();
  if (d.Alignment != 0 && d.Alignment != D3D12_SMALL_RESOURCE_PLACEMENT_ALIGNMENT &&
      d.Alignment != D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT &&
      d.Alignment != D3D12_DEFAULT_MSAA_RESOURCE_PLACEMENT_ALIGNMENT)
    return invalid(why, "unsupported alignment");

  if (d.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    if (d.Width == 0 || d.Width > kMaxBufferBytes) return invalid(why, "buffer width out of range");
    if (d.Height != 1 || d.DepthOrArraySize != 1 || d.MipLevels != 1)
      return invalid(why, "a buffer has height, depth and mip count 1");
    if (d.Format != DXGI_FORMAT_UNKNOWN) return invalid(why, "a buffer has format UNKNOWN");
    if (d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0) return invalid(why, "a buffer has one sample");
    if (d.Layout != D3D12_TEXTURE_LAYOUT_ROW_MAJOR) return invalid(why, "a buffer is row-major");
    if (d.Alignment != 0 && d.Alignment != D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT)
      return invalid(why, "a buffer is aligned to 64 KiB");
    d.Alignment = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
    out.desc = d;
    out.alignment = d.Alignment;
    out.dataSize = d.Width;
    out.allocationSize = alignUp(d.Width, d.Alignment);
    return S_OK;
  }

  if (d.Dimension < D3D12_RESOURCE_DIMENSION_TEXTURE1D || d.Dimension > D3D12_RESOURCE_DIMENSION_TEXTURE3D)
    return invalid(why, "unknown dimension");
  const FormatInfo f = formatInfo(d.Format);
  if (f.bytesPerBlock == 0) return invalid(why, "format not supported");
  if (d.Width == 0 || d.Height == 0 || d.DepthOrArraySize == 0) return invalid(why, "empty texture");
  if (d.Layout != D3D12_TEXTURE_LAYOUT_UNKNOWN && d.Layout != D3D12_TEXTURE_LAYOUT_ROW_MAJOR)
    return invalid(why, "unsupported texture layout");
  const bool is3d = d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
  const UINT64 maxExtent = is3d ? 2048 : 16384;
  if (d.Width > maxExtent || d.Height > maxExtent || (is3d && d.DepthOrArraySize > 2048) ||
      (!is3d && d.DepthOrArraySize > 2048))
    return invalid(why, "texture too large");
  if (d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE1D && d.Height != 1)
    return invalid(why, "a 1D texture has height 1");
  const UINT samples = d.SampleDesc.Count;
  if (samples == 0 || samples > 32) return invalid(why, "sample count out of range");
  if (samples > 1 && (d.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE2D || d.MipLevels > 1))
    return invalid(why, "only single-mip 2D textures have several samples");
  // DepthOrArraySize is the depth for 3D and the slice count otherwise; only the depth shrinks
  // with the mips and counts towards their number.
  const UINT depth = is3d ? d.DepthOrArraySize : 1;
  const UINT arraySize = is3d ? 1 : d.DepthOrArraySize;
  const UINT maxMips = fullMipCount(d.Width, d.Height, depth);
  // Zero asks for the full chain, and out.desc reports the number filled in.
  if (d.MipLevels == 0) d.MipLevels = UINT16(maxMips);
  if (d.MipLevels > maxMips) return invalid(why, "more mips than the extent allows");
  if (d.Alignment == 0)
    d.Alignment = samples > 1 ? D3D12_DEFAULT_MSAA_RESOURCE_PLACEMENT_ALIGNMENT
                              : D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;

  UINT64 offset = 0;
  for (UINT slice = 0; slice < arraySize; ++slice) {
    for (UINT mip = 0; mip < d.MipLevels; ++mip) {
      SubresourceLayout s;
      s.width = std::max<UINT>(1, UINT(d.Width >> mip));
      s.height = std::max<UINT>(1, d.Height >> mip);
      s.depth = std::max<UINT>(1, depth >> mip);
      // Partial blocks round up: with 4 × 4 blocks of 8 bytes and one sample, a 10 × 10 mip has 3
      // blocks per row and 3 rows, so rowPitch is 24 and slicePitch 72.
      const UINT blocksWide = (s.width + f.blockWidth - 1) / f.blockWidth;
      s.rowCount = (s.height + f.blockHeight - 1) / f.blockHeight;
      s.rowPitch = blocksWide * f.bytesPerBlock * samples;
      s.slicePitch = UINT64(s.rowPitch) * s.rowCount;
      s.offset = offset;
      // The next subresource starts at a multiple of 256, so those 72 bytes move the offset from 0
      // to 256. The padding after the last one stays in dataSize.
      offset = alignUp(offset + s.slicePitch * s.depth, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT);
      out.subresources.push_back(s);
    }
  }
  out.desc = d;
  out.alignment = d.Alignment;
  out.dataSize = offset;
  out.allocationSize = alignUp(offset, d.Alignment);
  return S_OK;
}

}  // namespace d3d12
