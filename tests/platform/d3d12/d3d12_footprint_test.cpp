/*
 * Compares GetCopyableFootprints with layouts worked out by hand for textures, a block-compressed
 * format, arrays, a volume and a buffer. Each table row names a resource, a range of subresources
 * and a base offset, and one loop runs them all and checks every output. The second test asks for
 * a subresource that does not exist and expects all-ones answers and one message.
 */
#include "platform/d3d12/d3d12_footprint.h"

#include <gtest/gtest.h>

#include "platform/d3d12/device_fixture.h"

namespace d3d12::testing {
namespace {

class FootprintTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    makeDevice(device, adapter);
  }
  void released() override {
    device.reset();
    adapter.reset();
  }
  ID3D12DevicePtr device;
  IDXGIAdapter3Ptr adapter;
};

// One subresource as it lies in a copy buffer: rowPitch is the padded distance between rows,
// rowSize the bytes a row really holds, and rows counts block rows for compressed formats.
struct Expected {
  UINT64 offset;
  UINT width, height, depth, rowPitch, rows;
  UINT64 rowSize;
};

struct FootprintCase {
  const char* name;
  D3D12_RESOURCE_DESC desc;
  UINT first, count;
  UINT64 baseOffset;
  std::vector<Expected> expected;
  UINT64 total;
};

// Builds a single-sample description. depthOrArray is a depth for 3D textures and an array size
// for 2D ones.
D3D12_RESOURCE_DESC texture(D3D12_RESOURCE_DIMENSION dimension, UINT64 w, UINT h, UINT16 depthOrArray,
                            UINT16 mips, DXGI_FORMAT format) {
  return {dimension,
          0,
          w,
          h,
          depthOrArray,
          mips,
          format,
          {1, 0},
          D3D12_TEXTURE_LAYOUT_UNKNOWN,
          D3D12_RESOURCE_FLAG_NONE};
}

TEST_F(FootprintTest, GetCopyableFootprints_AlignsRowsTo256AndSubresourcesTo512) {
  // The last row is not padded, so rgba8 4x4 ends at 3 * 256 + 16 = 784. In the rgba32f case a row
  // is 1600 bytes, padded to 1792; mip 0 ends at 2 * 1792 + 1600 = 5184, and the next multiple of
  // 512 is 5632. BC1 rounds 10 texels up to 12, which is three blocks of 8 bytes. The array case
  // starts at 1024 but its total, 771, leaves that base out. The volume has 3 slices of 4 rows, so
  // 11 full pitches precede its last row.
  const FootprintCase cases[] = {
      {"rgba8 4x4",
       texture(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM),
       0,
       1,
       0,
       {{0, 4, 4, 1, 256, 4, 16}},
       256 * 3 + 16},
      {"rgba32f 100x3, 2 mips",
       texture(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 100, 3, 1, 2, DXGI_FORMAT_R32G32B32A32_FLOAT),
       0,
       2,
       0,
       {{0, 100, 3, 1, 1792, 3, 1600}, {5632, 50, 1, 1, 1024, 1, 800}},
       5632 + 800},
      {"bc1 10x10 covers whole blocks",
       texture(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 10, 10, 1, 1, DXGI_FORMAT_BC1_UNORM),
       0,
       1,
       0,
       {{0, 12, 12, 1, 256, 3, 24}},
       256 * 2 + 24},
      {"r8 3x2 array of 2 from 1024",
       texture(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 3, 2, 2, 1, DXGI_FORMAT_R8_UNORM),
       0,
       2,
       1024,
       {{1024, 3, 2, 1, 256, 2, 3}, {1536, 3, 2, 1, 256, 2, 3}},
       512 + 256 + 3},
      {"second mip only",
       texture(D3D12_RESOURCE_DIMENSION_TEXTURE2D, 64, 64, 1, 3, DXGI_FORMAT_R8G8B8A8_UNORM),
       1,
       1,
       0,
       {{0, 32, 32, 1, 256, 32, 128}},
       256 * 31 + 128},
      {"3d 8x4x3",
       texture(D3D12_RESOURCE_DIMENSION_TEXTURE3D, 8, 4, 3, 1, DXGI_FORMAT_R16G16B16A16_FLOAT),
       0,
       1,
       0,
       {{0, 8, 4, 3, 256, 4, 64}},
       256 * 11 + 64},
      {"buffer", bufferDesc(1000), 0, 1, 0, {{0, 1000, 1, 1, 1024, 1, 1000}}, 1000},
  };
  for (const FootprintCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs are indexed from the first subresource asked for, not from subresource 0: in the
    // "second mip only" case entry 0 describes mip 1.
    std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> layouts(c.count);
    std::vector<UINT> rows(c.count);
    std::vector<UINT64> rowSizes(c.count);
    UINT64 total = 0;
    device->GetCopyableFootprints(&c.desc, c.first, c.count, c.baseOffset, layouts.data(), rows.data(),
                                  rowSizes.data(), &total);
    for (UINT i = 0; i < c.count; ++i) {
      const Expected& e = c.expected[i];
      EXPECT_EQ(layouts[i].Offset, e.offset) << i;
      EXPECT_EQ(layouts[i].Footprint.Format, c.desc.Format) << i;
      EXPECT_EQ(layouts[i].Footprint.Width, e.width) << i;
      EXPECT_EQ(layouts[i].Footprint.Height, e.height) << i;
      EXPECT_EQ(layouts[i].Footprint.Depth, e.depth) << i;
      EXPECT_EQ(layouts[i].Footprint.RowPitch, e.rowPitch) << i;
      EXPECT_EQ(rows[i], e.rows) << i;
      EXPECT_EQ(rowSizes[i], e.rowSize) << i;
    }
    EXPECT_EQ(total, c.total);
    // Every output is optional.
    device->GetCopyableFootprints(&c.desc, c.first, c.count, c.baseOffset, nullptr, nullptr, nullptr,
                                  nullptr);
  }
  EXPECT_EQ(messages(device), 0u);
}

TEST_F(FootprintTest, GetCopyableFootprints_OutsideTheResourceAnswersAllOnes) {
  const D3D12_RESOURCE_DESC desc = texture2DDesc(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, 2);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT layouts[2];
  UINT64 total = 0;
  // Two mips make subresources 0 and 1, and this asks for 1 and 2. One missing subresource spoils
  // the total as well as its own entry.
  device->GetCopyableFootprints(&desc, 1, 2, 0, layouts, nullptr, nullptr, &total);
  EXPECT_EQ(total, UINT64_MAX);
  EXPECT_EQ(layouts[1].Offset, UINT64_MAX);
  EXPECT_EQ(messages(device), 1u);
}

}  // namespace
}  // namespace d3d12::testing
