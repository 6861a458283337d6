/*
 * Computes where a range of subresources lies in a linear buffer by walking it with a running
 * offset, aligned for each subresource. Buffers take a short path as one row of bytes. Row counts
 * and row sizes describe the data itself, while the footprints carry the padded pitch.
 */
#include "platform/d3d12/d3d12_footprint.h"

namespace d3d12 {
namespace {

// Divides instead of masking, so `a` need not be a power of two, only non-zero. alignUp(300, 256)
// is 555 / 256 * 256 = 512.
constexpr UINT64 alignUp(UINT64 v, UINT64 a) { return (v + a - 1) / a * a; }

}  // namespace

bool copyableFootprints(const ResourceLayout& layout, UINT first, UINT count, UINT64 baseOffset,
                        D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* rowCounts, UINT64* rowSizes,
                        UINT64* totalBytes) {
  const D3D12_RESOURCE_DESC& d = layout.desc;
  if (isBuffer(d)) {
    if (first != 0 || count != 1) return false;
    if (layouts)
      layouts[0] = {baseOffset,
                    {DXGI_FORMAT_UNKNOWN, UINT(d.Width), 1, 1,
                     UINT(alignUp(d.Width, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT))}};
    if (rowCounts) rowCounts[0] = 1;
    if (rowSizes) rowSizes[0] = d.Width;
    if (totalBytes) *totalBytes = d.Width;
    return true;
  }
  const size_t n = layout.subresources.size();
  // Comparing with n - first avoids first + count, which could wrap around in 32 bits.
  if (first > n || count > n - first) return false;
  const FormatInfo f = formatInfo(d.Format);
  UINT64 offset = baseOffset, end = baseOffset;
  for (UINT i = 0; i < count; ++i) {
    const SubresourceLayout& s = layout.subresources[first + i];
    offset = alignUp(offset, D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
    const UINT rowPitch = UINT(alignUp(s.rowPitch, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT));
    if (layouts) {
      // Block-compressed footprints cover whole blocks.
      const UINT width = UINT(alignUp(s.width, f.blockWidth));
      const UINT height = UINT(alignUp(s.height, f.blockHeight));
      layouts[i] = {offset, {d.Format, width, height, s.depth, rowPitch}};
    }
    if (rowCounts) rowCounts[i] = s.rowCount;
    if (rowSizes) rowSizes[i] = s.rowPitch;
    // The last row of the last slice needs only its own bytes.
    end = offset + UINT64(rowPitch) * (UINT64(s.rowCount) * s.depth - 1) + s.rowPitch;
    // The next subresource starts after full rows. With 4 rows of 100 bytes, depth 1 and offset 0,
    // the pitch is 256, `end` is 3 * 256 + 100 = 868 and `offset` becomes 1024.
    offset += UINT64(rowPitch) * s.rowCount * s.depth;
  }
  // The total counts from baseOffset, so it includes the gap before the first subresource when
  // baseOffset is not aligned itself.
  if (totalBytes) *totalBytes = count ? end - baseOffset : 0;
  return true;
}

}  // namespace d3d12
