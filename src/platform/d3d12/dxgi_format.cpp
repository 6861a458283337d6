/*
 * Gives the storage size of a format as bytes per block, block width, block height and a depth
 * flag. The engine's own table is asked first, and the switch covers formats the engine does not
 * encode.
 */
#include "platform/d3d12/dxgi_format.h"

#include "platform/d3d12/engine/format.h"

namespace d3d12 {

// The engine's codec table is the one source for the formats it encodes;
// this table adds what is only stored (typeless, block-compressed, packed
// and exotic formats).
FormatInfo formatInfo(DXGI_FORMAT format) {
  // The cast relies on the engine's format numbers being equal to the DXGI ones.
  const engine::FormatInfo& coded = engine::formatInfo(engine::Format(uint32_t(format)));
  // Formats the engine encodes are stored texel by texel, hence the 1 by 1 block.
  if (coded.supported()) return {coded.bytes, 1, 1, coded.depth};
  switch (format) {
    case DXGI_FORMAT_R32G32B32A32_TYPELESS:
      return {16, 1, 1, false};
    case DXGI_FORMAT_R32G32B32_TYPELESS:
      return {12, 1, 1, false};
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R32G32_TYPELESS:
    case DXGI_FORMAT_R32G8X24_TYPELESS:
    // Sized as the whole 64-bit texel, not just the stencil part that the view reads.
    case DXGI_FORMAT_X32_TYPELESS_G8X24_UINT:
      return {8, 1, 1, false};
    case DXGI_FORMAT_R10G10B10A2_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R16G16_TYPELESS:
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_X24_TYPELESS_G8_UINT:
    case DXGI_FORMAT_R9G9B9E5_SHAREDEXP:
    case DXGI_FORMAT_R10G10B10_XR_BIAS_A2_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
      return {4, 1, 1, false};
    case DXGI_FORMAT_R8G8_TYPELESS:
    case DXGI_FORMAT_R16_TYPELESS:
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_B5G5R5A1_UNORM:
    case DXGI_FORMAT_B4G4R4A4_UNORM:
      return {2, 1, 1, false};
    case DXGI_FORMAT_R8_TYPELESS:
      return {1, 1, 1, false};
    case DXGI_FORMAT_R8G8_B8G8_UNORM:
    case DXGI_FORMAT_G8R8_G8B8_UNORM:
      // Two neighbouring pixels share one 4-byte block, so a row of 10 pixels takes 5 blocks, or
      // 20 bytes.
      return {4, 2, 1, false};
    case DXGI_FORMAT_BC1_TYPELESS:
    case DXGI_FORMAT_BC1_UNORM:
    case DXGI_FORMAT_BC1_UNORM_SRGB:
    case DXGI_FORMAT_BC4_TYPELESS:
    case DXGI_FORMAT_BC4_UNORM:
    case DXGI_FORMAT_BC4_SNORM:
      // Half a byte per pixel: a 256 by 256 image is 64 by 64 blocks of 8 bytes, 32768 in all.
      return {8, 4, 4, false};
    case DXGI_FORMAT_BC2_TYPELESS:
    case DXGI_FORMAT_BC2_UNORM:
    case DXGI_FORMAT_BC2_UNORM_SRGB:
    case DXGI_FORMAT_BC3_TYPELESS:
    case DXGI_FORMAT_BC3_UNORM:
    case DXGI_FORMAT_BC3_UNORM_SRGB:
    case DXGI_FORMAT_BC5_TYPELESS:
    case DXGI_FORMAT_BC5_UNORM:
    case DXGI_FORMAT_BC5_SNORM:
    case DXGI_FORMAT_BC6H_TYPELESS:
    case DXGI_FORMAT_BC6H_UF16:
    case DXGI_FORMAT_BC6H_SF16:
    case DXGI_FORMAT_BC7_TYPELESS:
    case DXGI_FORMAT_BC7_UNORM:
    case DXGI_FORMAT_BC7_UNORM_SRGB:
      // Twice the size of the 8-byte blocks above: the same 256 by 256 image takes 65536 bytes.
      return {16, 4, 4, false};
    default:
      // Zero bytes tells callers that the size is not known; the block sides stay 1, so dividing
      // by them still works.
      return {0, 1, 1, false};  // unknown, R1_UNORM
  }
}

}  // namespace d3d12
