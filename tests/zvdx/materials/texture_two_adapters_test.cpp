// The texture manager on two adapters: one texture-info table per device
// with the same records, and each device its own copy of every texture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/device_fixture.h"
#include "platform/d3d12/dxgi_factory.h"
#include "support/image_oracles.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/two_device_fixture.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager.h"

namespace zvdx {
namespace {

// Adds a read-back to the two-device fixture, so that a test can compare byte for byte what each
// adapter holds in its own memory.
class TextureTwoAdapters : public testing::TwoDeviceTest {
 protected:
  // The bytes of a buffer or of a texture's first subresource, copied out on
  // the node's own wrapper.
  std::vector<uint8_t> readBack(Node& n, ID3D12Resource* resource) {
    const D3D12_RESOURCE_DESC desc = resource->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
    UINT rows = 0;
    UINT64 rowSize = 0, total = 0;
    // One call serves both kinds of resource. For a buffer total is its size in bytes; for a
    // texture it covers mip 0 laid out in rows at the aligned pitch, which is the layout the copy
    // below has to use.
    n.d3dDevice->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rows, &rowSize, &total);
    ID3D12ResourcePtr readback =
        committed(n.d3dDevice.get(), D3D12_HEAP_TYPE_READBACK, bufferDesc(total), D3D12_RESOURCE_STATE_COPY_DEST);
    // A buffer is copied as plain bytes. A texture's layout in video memory is opaque, so it goes
    // through a placed footprint that spreads its rows out in the read-back buffer.
    if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
      n.direct->commandList->CopyBufferRegion(readback, 0, resource, 0, total);
    } else {
      D3D12_TEXTURE_COPY_LOCATION dst{};
      dst.pResource = readback.get();
      dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
      dst.PlacedFootprint = footprint;
      D3D12_TEXTURE_COPY_LOCATION src{};
      src.pResource = resource;
      src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
      n.direct->commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    }
    n.direct->execute();
    // The copy is only recorded until execute, and the GPU fills the buffer later. Without the
    // wait the bytes read below could be old, and the read-back buffer could be released while
    // still in use.
    n.direct->waitForIdle();
    std::vector<uint8_t> out(total);
    readBuffer(out.data(), readback, total);
    return out;
  }

};

TEST_F(TextureTwoAdapters, EveryDeviceHoldsTheTableAndItsOwnCopies) {
  const std::string path = testsupport::assimpModel("IRRMesh/crackedground_1-6.jpg");
  if (!testsupport::fileThere(path)) GTEST_SKIP() << "no " << path;
  TextureManager manager(devices(), nullptr);
  TextureHandle decoded = manager.getTextureFromFile(path.c_str(), nullptr, {});
  // Receives one resource per device from createTexture, hence the expected count of 2 with two
  // different pointers.
  ZUtils::Table<ID3D12ResourcePtr, 100> created;
  TextureHandle made = manager.createTexture(16, 16, 4, 8, true, &created, true, false);
  ASSERT_EQ(created.count, 2);
  EXPECT_NE(created[0].get(), created[1].get());
  // The order matters: the decoded image must be there before its mips can be uploaded, and the
  // info table is refreshed after the upload so that its records tell which mips are resident.
  manager.waitForTextureLoads(false, nullptr, nullptr);
  manager.mergeMinMip(true, 1, {}, 2);
  bool modeChanged;
  ASSERT_TRUE(manager.uploadTexturesToGPU(true, false, modeChanged));
  ASSERT_TRUE(manager.updateTextureInfo());
  ASSERT_EQ(manager.infoBuffers.size(), 2u);

  const ID3D12ResourcePtr copies[2] = {manager.getTextureResource(decoded.index, 0),
                                       manager.getTextureResource(decoded.index, 1)};
  ASSERT_TRUE(copies[0] && copies[1]);
  EXPECT_NE(copies[0].get(), copies[1].get());
  EXPECT_EQ(copies[0]->GetDesc().Width, 50u) << "lowResMip 3 of 400 texels";
  EXPECT_EQ(copies[1]->GetDesc().Width, 50u);
  std::vector<uint8_t> texels[2], tables[2];
  for (int d = 0; d < 2; ++d) {
    texels[d] = readBack(nodes[d], copies[d].get());
    tables[d] = readBack(nodes[d], manager.infoBuffers[size_t(d)].infoGPU.get());
  }
  EXPECT_EQ(texels[0], texels[1]);
  // One record for the decoded texture and one for the made one. The size is asserted first
  // because a whole record is copied out of the bytes below.
  ASSERT_EQ(tables[0].size(), 2u * sizeof(TextureManager::HLSLTextureInfo));
  EXPECT_EQ(tables[0], tables[1]);
  TextureManager::HLSLTextureInfo record;
  // The second device's table is decoded; the first was just found equal to it, so the checks
  // below hold for both.
  std::memcpy(&record, tables[1].data(), sizeof record);
  EXPECT_EQ(record.width, 400u);
  // The record keeps the full width and names the first mip on the GPU: 400 >> 3 = 50, the width
  // of the copies above.
  EXPECT_EQ(record.firstResidentMip, 3);
  EXPECT_TRUE(record.flags & kTextureGpuResident);
}

}  // namespace
}  // namespace zvdx
