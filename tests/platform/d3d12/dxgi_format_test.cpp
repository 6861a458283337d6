/*
 * Checks formatInfo against a table of block sizes, block dimensions and depth flags for plain,
 * typeless, packed, block-compressed and unsupported formats.
 */
#include "platform/d3d12/dxgi_format.h"

#include <gtest/gtest.h>

namespace d3d12 {
namespace {

TEST(DxgiFormat, StorageSizes_CoverEncodedAndStoredOnlyFormats) {
  struct Case {
    DXGI_FORMAT format;
    // Bytes are per block, not per texel: BC1 takes 8 bytes for 4 x 4 texels, and R8G8_B8G8 takes
    // 4 bytes for a 2 x 1 pair.
    uint8_t bytes, blockWidth, blockHeight;
    bool depth;
  };
  // Typeless formats report no depth, even those with the layout of a depth format. Formats
  // without a storage size give 0 bytes but keep a 1 x 1 block, so dividing by the block size
  // stays valid.
  const Case cases[] = {
      {DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 1, 1, false},  // encoded by the engine
      {DXGI_FORMAT_R32G32B32_UINT, 12, 1, 1, false},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 1, 1, false},
      {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 8, 1, 1, true},
      {DXGI_FORMAT_R11G11B10_FLOAT, 4, 1, 1, false},
      {DXGI_FORMAT_D24_UNORM_S8_UINT, 4, 1, 1, true},
      {DXGI_FORMAT_D16_UNORM, 2, 1, 1, true},
      {DXGI_FORMAT_A8_UNORM, 1, 1, 1, false},
      {DXGI_FORMAT_B8G8R8X8_UNORM_SRGB, 4, 1, 1, false},
      {DXGI_FORMAT_R32G8X24_TYPELESS, 8, 1, 1, false},  // stored only
      {DXGI_FORMAT_R24G8_TYPELESS, 4, 1, 1, false},
      {DXGI_FORMAT_R16_TYPELESS, 2, 1, 1, false},
      {DXGI_FORMAT_R9G9B9E5_SHAREDEXP, 4, 1, 1, false},
      {DXGI_FORMAT_B5G6R5_UNORM, 2, 1, 1, false},
      {DXGI_FORMAT_R8G8_B8G8_UNORM, 4, 2, 1, false},
      {DXGI_FORMAT_BC1_UNORM, 8, 4, 4, false},
      {DXGI_FORMAT_BC7_UNORM_SRGB, 16, 4, 4, false},
      {DXGI_FORMAT_UNKNOWN, 0, 1, 1, false},
      {DXGI_FORMAT_R1_UNORM, 0, 1, 1, false},
  };
  for (const Case& c : cases) {
    const FormatInfo f = formatInfo(c.format);
    EXPECT_EQ(f.bytesPerBlock, c.bytes) << c.format;
    EXPECT_EQ(f.blockWidth, c.blockWidth) << c.format;
    EXPECT_EQ(f.blockHeight, c.blockHeight) << c.format;
    EXPECT_EQ(f.depth, c.depth) << c.format;
  }
}

}  // namespace
}  // namespace d3d12
