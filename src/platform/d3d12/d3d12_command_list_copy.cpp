// CopyTextureRegion: copies boxes of blocks between texture subresources
// and placed footprints in buffers.
#include <algorithm>
#include <cstring>

#include "platform/d3d12/d3d12_command_list.h"
#include "platform/d3d12/d3d12_device.h"

namespace d3d12 {
namespace {

// One side of a copy, in blocks of its format.
struct Surface {
  // Compared while recording to refuse a copy within one buffer, and used again at execution to
  // check the resource's state.
  Resource* resource;
  uint8_t* base;  // block (0, 0, 0)
  // Bytes from one row of blocks to the next; with 4x4 blocks one step covers four rows of texels.
  UINT64 rowPitch;
  UINT64 slicePitch;
  UINT width, height, depth;  // in texels
  FormatInfo format;
};

// The surface a location names, or a reason it names none.
const char* describe(const D3D12_TEXTURE_COPY_LOCATION* location, Surface& out) {
  // On failure out may be partly filled, so a caller must not use it once a reason is returned.
  if (!location || !location->pResource) return "a location has no resource";
  Resource* r = Resource::from(location->pResource);
  const ResourceLayout& layout = r->layout();
  out.resource = r;
  if (location->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT) {
    if (!r->isBuffer()) return "a placed footprint must lie in a buffer";
    const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& p = location->PlacedFootprint;
    const D3D12_SUBRESOURCE_FOOTPRINT& f = p.Footprint;
    out.format = formatInfo(f.Format);
    // Zero bytes per block marks a format that cannot be copied, and it is refused before the
    // block arithmetic below.
    if (out.format.bytesPerBlock == 0) return "the footprint's format is not a texture format";
    if (p.Offset % D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT || f.RowPitch % D3D12_TEXTURE_DATA_PITCH_ALIGNMENT)
      return "the footprint's offset or row pitch is not aligned";
    // Has to come before the end is computed: with a depth of 0, rows * depth - 1 would wrap
    // around.
    if (!f.Width || !f.Height || !f.Depth) return "the footprint is empty";
    // Partial blocks round up: 10 texels in a format with 4x4 blocks of 8 bytes make (10 + 3) / 4
    // = 3 blocks, or 24 bytes.
    const UINT64 rowBytes =
        UINT64((f.Width + out.format.blockWidth - 1) / out.format.blockWidth) * out.format.bytesPerBlock;
    const UINT rows = (f.Height + out.format.blockHeight - 1) / out.format.blockHeight;
    if (rowBytes > f.RowPitch) return "the footprint's rows are wider than its row pitch";
    // The last row counts only its used bytes, not its full pitch. Offset 512, pitch 256, 4 rows,
    // depth 1 and 40 bytes a row end at 512 + 256 * 3 + 40 = 1320, not 1536.
    const UINT64 end = p.Offset + UINT64(f.RowPitch) * (UINT64(rows) * f.Depth - 1) + rowBytes;
    if (end > layout.desc.Width) return "the footprint runs past the buffer";
    out.base = r->host() + p.Offset;
    out.rowPitch = f.RowPitch;
    // A footprint carries no slice pitch of its own, so its slices follow one another without a
    // gap.
    out.slicePitch = UINT64(f.RowPitch) * rows;
    out.width = f.Width;
    out.height = f.Height;
    out.depth = f.Depth;
    return nullptr;
  }
  if (location->Type != D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX) return "unknown location type";
  if (r->isBuffer()) return "a buffer is copied through a placed footprint";
  if (location->SubresourceIndex >= layout.subresources.size()) return "the subresource does not exist";
  const SubresourceLayout& s = layout.subresources[location->SubresourceIndex];
  out.format = formatInfo(layout.desc.Format);
  out.base = r->host() + s.offset;
  out.rowPitch = s.rowPitch;
  out.slicePitch = s.slicePitch;
  out.width = s.width;
  out.height = s.height;
  out.depth = s.depth;
  return nullptr;
}

// Runs at execution, when the state left by earlier commands is known. A state that does not fit
// is reported and the copy goes on.
void use(ExecutionContext& context, Resource* r, D3D12_RESOURCE_STATES state) {
  if (!r->promote(state))
    context.device->reportValidation("CopyTextureRegion: the resource is in state 0x%X, not usable as 0x%X",
                                     unsigned(r->state()), unsigned(state));
}

}  // namespace

// Checks and resolves both sides to raw pointers and pitches while recording, so the command
// itself only checks states and moves bytes.
void CommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* destination, UINT x, UINT y, UINT z,
                                    const D3D12_TEXTURE_COPY_LOCATION* source, const D3D12_BOX* sourceBox) {
  static constexpr const char* kCall = "CopyTextureRegion";
  if (!checkOpen(kCall)) return;
  Surface dst{}, src{};
  if (const char* why = describe(destination, dst)) return invalid("%s: %s", kCall, why);
  if (const char* why = describe(source, src)) return invalid("%s: %s", kCall, why);
  // One texture may be both sides, for example to copy from one mip to another.
  if (dst.resource == src.resource && dst.resource->isBuffer())
    return invalid("%s: one buffer cannot be both sides", kCall);
  // Bytes move without conversion, so blocks of equal size and shape are all that is asked:
  // R32_FLOAT can go to R8G8B8A8_UNORM, both being 4 bytes a texel.
  if (dst.format.bytesPerBlock != src.format.bytesPerBlock ||
      dst.format.blockWidth != src.format.blockWidth || dst.format.blockHeight != src.format.blockHeight)
    return invalid("%s: the formats are not copy-compatible", kCall);
  const D3D12_BOX box = sourceBox ? *sourceBox : D3D12_BOX{0, 0, 0, src.width, src.height, src.depth};
  if (box.left >= box.right || box.top >= box.bottom || box.front >= box.back || box.right > src.width ||
      box.bottom > src.height || box.back > src.depth)
    return invalid("%s: the source box is empty or outside the source", kCall);
  const UINT bw = src.format.blockWidth, bh = src.format.blockHeight;
  const UINT w = box.right - box.left, h = box.bottom - box.top, d = box.back - box.front;
  // The divisions below would round an unaligned start down: with 4x4 blocks x = 8 is block 2, but
  // x = 6 would silently become block 1.
  if (box.left % bw || box.top % bh || x % bw || y % bh)
    return invalid("%s: the box does not start on a block", kCall);
  // Testing x first keeps dst.width - x from wrapping, and subtracting avoids x + w, which could
  // overflow and seem to fit. At x = 200 in a width of 256, up to 56 texels fit.
  if (x > dst.width || w > dst.width - x || y > dst.height || h > dst.height - y || z > dst.depth ||
      d > dst.depth - z)
    return invalid("%s: the box does not fit the destination at (%u, %u, %u)", kCall, x, y, z);

  const UINT64 rowBytes = UINT64((w + bw - 1) / bw) * src.format.bytesPerBlock;
  const UINT rows = (h + bh - 1) / bh;
  // Left and top are turned from texels into blocks; front is not divided, as a block is one slice
  // deep. With 4x4 blocks of 8 bytes, left 8 and top 4 give one row pitch plus 16 bytes.
  const uint8_t* from = src.base + UINT64(box.front) * src.slicePitch + UINT64(box.top / bh) * src.rowPitch +
                        UINT64(box.left / bw) * src.format.bytesPerBlock;
  uint8_t* to = dst.base + UINT64(z) * dst.slicePitch + UINT64(y / bh) * dst.rowPitch +
                UINT64(x / bw) * dst.format.bytesPerBlock;
  touch(dst.resource);
  touch(src.resource);
  recordPredicated([=, srcPitch = src.rowPitch, srcSlice = src.slicePitch, dstPitch = dst.rowPitch,
                    dstSlice = dst.slicePitch, srcResource = src.resource,
                    dstResource = dst.resource](ExecutionContext& c) {
    use(c, srcResource, D3D12_RESOURCE_STATE_COPY_SOURCE);
    use(c, dstResource, D3D12_RESOURCE_STATE_COPY_DEST);
    // Rows go one by one because the two pitches may differ and bytes past rowBytes must stay
    // untouched. With one texture on both sides a row may overlap its destination, which memmove
    // allows and memcpy does not.
    for (UINT slice = 0; slice < d; ++slice)
      for (UINT row = 0; row < rows; ++row)
        std::memmove(to + slice * dstSlice + row * dstPitch, from + slice * srcSlice + row * srcPitch,
                     rowBytes);
  });
}

}  // namespace d3d12
