// Residency of decoded slots on the GPU, the MinMip tables and the
// texture-info table of the texture manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d12/failure_injection.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/resource_memory_usage.h"
#include "zvdx/device/wrapped_device_fixture.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager.h"

namespace zvdx {
namespace {

// Drives a TextureManager on one real device: floatSlot makes decoded slots, the tests run upload
// passes over them, and the readers copy textures and info records back from the GPU for
// comparison.
class TextureResidency : public testing::WrappedGpuTest {
 protected:
  ZUtils::Table<Device*, 100> deviceTable() {
    ZUtils::Table<Device*, 100> t;
    t.append(device.get());
    return t;
  }

  // A used slot of one-channel floats with level-0 pixels and no GPU copy,
  // as a decoded slot is before its first upload. Texel (x, y) holds
  // `base` + y * width + x.
  TextureHandle floatSlot(TextureManager& manager, int32_t width, int32_t height, float base = 0.0f) {
    ZUtils::Table<ID3D12ResourcePtr, 100> resources;
    // createTexture makes a GPU copy along with the slot. setTexturePixels below drops it again,
    // which leaves the slot waiting for its first upload.
    TextureHandle h = manager.createTexture(width, height, 1, 32, true, &resources, false, false);
    // Rows are padded to a multiple of 256 bytes: width 70 needs 280 bytes and gets 512, while
    // width 64 fits 256 exactly.
    const int32_t pitch = (width * 4 + 255) / 256 * 256;
    // Sized and indexed in floats, not bytes: a pitch of 512 gives 128 floats per row, of which 70
    // hold texels.
    ZUtils::PtrArray<float> pixels(pitch / 4 * height);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) pixels[y * (pitch / 4) + x] = base + float(y * width + x);
    manager.setTexturePixels(h, pixels, pitch);
    return h;
  }

  // Level 0 of a one-channel float texture, row by row.
  std::vector<float> readTexture(ID3D12Resource* texture, uint32_t width, uint32_t height) {
    // D3D12 wants the row pitch of the buffer in a texture copy to be a multiple of 256, so the
    // rows arrive padded.
    const uint32_t pitch = (width * 4 + 255) / 256 * 256;
    ID3D12ResourcePtr readback = committedBuffer(D3D12_HEAP_TYPE_READBACK, uint64_t(pitch) * height);
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = readback.get();
    dst.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    dst.PlacedFootprint = {0, {DXGI_FORMAT_R32_FLOAT, width, height, 1, pitch}};
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = texture;
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    // No barrier is recorded, so the texture must come in a state that a copy can read from. The
    // source's subresource index is zero from its initialiser, which selects level 0.
    direct->commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    direct->execute();
    // The GPU runs the copy on its own time after execute, so the buffer must not be read before
    // this wait ends.
    direct->waitForIdle();
    std::vector<uint8_t> bytes(size_t(pitch) * height);
    readBuffer(bytes.data(), readback, bytes.size());
    std::vector<float> out(size_t(width) * height);
    // Drops the padding row by row; one copy of the whole block would shift the later rows
    // whenever the pitch exceeds width * 4.
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(&out[size_t(y) * width], &bytes[size_t(y) * pitch], width * 4);
    return out;
  }

  // Reads the published table, indexed by slot index, so updateTextureInfo has to be called first.
  // A count of zero returns before the buffer is touched.
  std::vector<TextureManager::HLSLTextureInfo> infoRecords(TextureManager& manager) {
    std::vector<TextureManager::HLSLTextureInfo> out(size_t(manager.textureInfoCount));
    if (out.empty()) return out;
    direct->execute();
    const std::vector<uint8_t> bytes =
        readBack(manager.infoBuffers[0].infoGPU.get(), out.size() * sizeof(TextureManager::HLSLTextureInfo));
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }

  ID3D12ResourcePtr minMipBuffer(const std::vector<int32_t>& values) {
    ID3D12ResourcePtr b = committedBuffer(D3D12_HEAP_TYPE_READBACK, values.size() * 4);
    fillBuffer(b, values.data(), values.size() * 4);
    return b;
  }
};

TEST_F(TextureResidency, ModeOffUploadsLevelZeroOfUsedSlotsAsStored) {
  TextureManager manager(deviceTable(), nullptr);
  // Width 70 gives padded rows, so a mix-up of pitch and width would show in the texel check
  // below.
  TextureHandle h = floatSlot(manager, 70, 5, 10.0f);
  EXPECT_FALSE(manager.getTextureResource(h.index, 0)) << "setting pixels drops the created copy";
  // Preset to the opposite of the expected value, so the check proves that the pass writes it.
  bool modeChanged = true;
  const int64_t before = manager.version.load();
  ASSERT_TRUE(manager.uploadTexturesToGPU(false, false, modeChanged));
  EXPECT_FALSE(modeChanged);
  EXPECT_GT(manager.version.load(), before);
  const ID3D12ResourcePtr texture = manager.getTextureResource(h.index, 0);
  ASSERT_TRUE(texture);
  const D3D12_RESOURCE_DESC desc = texture->GetDesc();
  EXPECT_EQ(desc.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_R32_FLOAT);
  EXPECT_EQ(desc.Width, 70u);
  EXPECT_EQ(desc.Height, 5u);
  EXPECT_EQ(desc.MipLevels, 1);
  const std::vector<float> texels = readTexture(texture.get(), 70, 5);
  for (int i = 0; i < 70 * 5; ++i) ASSERT_EQ(texels[size_t(i)], 10.0f + float(i)) << "texel " << i;
  TextureData data;
  ASSERT_TRUE(manager.getTextureData(h.index, data));
  EXPECT_TRUE(data.flags & kTextureGpuResident);
  EXPECT_EQ(data.firstResidentMip, 0);
  EXPECT_EQ(data.lastResidentMip, 0);

  EXPECT_FALSE(manager.uploadTexturesToGPU(false, false, modeChanged))
      << "nothing changed: the pass does not run";
  EXPECT_FALSE(manager.uploadTexturesToGPU(false, true, modeChanged))
      << "forced, but every range is as wanted";
  EXPECT_EQ(manager.getTextureResource(h.index, 0).get(), texture.get());

  // New pixels drop the copy; the next unforced pass uploads them.
  ZUtils::PtrArray<float> pixels(256 / 4 * 5 * 2);
  // 512 is the pitch for 70 floats, and 256 / 4 * 5 * 2 = 640 floats are five such rows. The
  // values do not matter here, just that new pixels arrived.
  manager.setTexturePixels(h, pixels, 512);
  EXPECT_FALSE(manager.getTextureResource(h.index, 0));
  EXPECT_TRUE(manager.uploadTexturesToGPU(false, false, modeChanged));
  EXPECT_TRUE(manager.getTextureResource(h.index, 0));
}

TEST_F(TextureResidency, ModeSwitchIsReportedOnce) {
  TextureManager manager(deviceTable(), nullptr);
  TextureHandle h = floatSlot(manager, 8, 8);
  // A new manager starts with the mode off, since the first pass with mode off expects no change.
  // Later rows expect a change just where the mode differs from the row before, whether forced or
  // not.
  const struct {
    bool mode, force, expectChanged;
  } passes[] = {{false, false, false},
                {true, false, true},
                {true, false, false},
                {true, true, false},
                {false, false, true}};
  for (size_t i = 0; i < std::size(passes); ++i) {
    bool modeChanged = !passes[i].expectChanged;
    manager.uploadTexturesToGPU(passes[i].mode, passes[i].force, modeChanged);
    EXPECT_EQ(modeChanged, passes[i].expectChanged) << "pass " << i;
    EXPECT_EQ(manager.uploadMode, passes[i].mode) << "pass " << i;
  }
  EXPECT_TRUE(manager.getTextureResource(h.index, 0)) << "level 0 is lowResMip here, so both modes keep it";
}

TEST_F(TextureResidency, UnusedSlotsLoseTheirCopyOnTheNextPass) {
  TextureManager manager(deviceTable(), nullptr);
  TextureHandle a = floatSlot(manager, 64, 4);
  TextureHandle b = floatSlot(manager, 64, 4);
  bool modeChanged;
  ASSERT_TRUE(manager.uploadTexturesToGPU(false, false, modeChanged));
  // The handle still holds the slot and just its use goes away. The slot therefore keeps its index
  // and its info record, while the next pass frees the copy.
  manager.addUse(a.index, -1);
  EXPECT_TRUE(manager.getTextureResource(a.index, 0)) << "freed by the pass, not by the use change";
  // Leaves the log to the second pass, so the single debug line checked below is the one it wrote.
  log->lines.clear();
  EXPECT_TRUE(manager.uploadTexturesToGPU(false, false, modeChanged));
  EXPECT_FALSE(manager.getTextureResource(a.index, 0));
  EXPECT_TRUE(manager.getTextureResource(b.index, 0));
  TextureData data;
  ASSERT_TRUE(manager.getTextureData(a.index, data));
  EXPECT_FALSE(data.flags & kTextureGpuResident);
  EXPECT_EQ(data.firstResidentMip, -1);
  EXPECT_EQ(data.lastResidentMip, -1);
  EXPECT_FALSE(manager.getResidentTexture(a.index, 0, nullptr)) << "the scene writes no view for it";
  ASSERT_TRUE(manager.updateTextureInfo());
  const std::vector<TextureManager::HLSLTextureInfo> records = infoRecords(manager);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[size_t(a.index)].flags & kTextureGpuResident) << "its view is no longer marked valid";
  EXPECT_EQ(records[size_t(a.index)].firstResidentMip, -1);
  EXPECT_TRUE(records[size_t(b.index)].flags & kTextureGpuResident);
  const std::vector<std::string> lines = log->at(kLogDebug);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("Freed "), 0u);
  EXPECT_NE(lines[0].find("uploaded 0.00 K bytes for 0 newly"), std::string::npos) << lines[0];

  manager.addUse(a.index, 1);
  EXPECT_TRUE(manager.uploadTexturesToGPU(false, false, modeChanged));
  EXPECT_TRUE(manager.getTextureResource(a.index, 0)) << "used again, uploaded again";
}

TEST_F(TextureResidency, UploadLineSpellsTheAmounts) {
  TextureManager manager(deviceTable(), nullptr);
  // 384 * 4 = 1536 bytes is already a multiple of 256, so the rows have no padding. 1536 * 1024 =
  // 1572864 is 1.5 * 1048576, which the log spells as 1.50 Mbytes.
  TextureHandle h = floatSlot(manager, 384, 1024);  // 1572864 bytes of R32_FLOAT
  log->lines.clear();
  bool modeChanged;
  ASSERT_TRUE(manager.uploadTexturesToGPU(false, false, modeChanged));
  const std::vector<std::string> lines = log->at(kLogDebug);
  ASSERT_EQ(lines.size(), 1u);
  const std::string expected =
      "Freed 0.00 K bytes of unused textures and uploaded 1.50 Mbytes for 1 newly used texture(s) to GPU "
      "memory in ";
  EXPECT_EQ(lines[0].substr(0, expected.size()), expected);
  EXPECT_NE(lines[0].find(" ms.", expected.size()), std::string::npos) << lines[0];
  const ResourceMemoryUsage usage = manager.getMemoryUsage();
  // 1572864 is 24 * 65536, a whole number of 64 KB units, so rounding of the allocation adds
  // nothing. The test has not called updateTextureInfo, so no table adds to the sum.
  EXPECT_EQ(usage.deviceAllocated, 1572864u);
}

TEST_F(TextureResidency, FailedAllocationIsLoggedAndTriedAgain) {
  TextureManager manager(deviceTable(), nullptr);
  TextureHandle h = floatSlot(manager, 64, 4);
  log->lines.clear();
  // Injected after floatSlot, because createTexture makes a GPU copy too and could otherwise meet
  // the failure first.
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY);
  bool modeChanged;
  manager.uploadTexturesToGPU(false, false, modeChanged);
  // Must come before the second pass, or that one could fail as well.
  d3d12::clearInjectedFailures();
  bool logged = false;
  // rfind with position 0 tests whether a line starts with the text; other error lines may stand
  // beside it.
  for (const std::string& line : log->at(kLogError))
    logged = logged || line.rfind("Failed to allocate GPU memory for 1 textures !", 0) == 0;
  EXPECT_TRUE(logged);
  TextureData data;
  ASSERT_TRUE(manager.getTextureData(h.index, data));
  EXPECT_FALSE(data.flags & kTextureGpuResident);
  EXPECT_EQ(data.firstResidentMip, -1);
  EXPECT_FALSE(manager.getTextureResource(h.index, 0));
  EXPECT_TRUE(manager.uploadTexturesToGPU(false, true, modeChanged));
  EXPECT_TRUE(manager.getTextureResource(h.index, 0)) << "the next pass tries again";
}

TEST_F(TextureResidency, MinMipTablesResetLowerAndGo) {
  TextureManager manager(deviceTable(), nullptr);
  // Without a buffer, a reset fills the four entries with 256, the start value for the merges that
  // follow.
  manager.mergeMinMip(true, 7, {}, 4);
  EXPECT_EQ(manager.minMipTable(7), (std::vector<int32_t>{256, 256, 256, 256}));
  // Each entry becomes the lower of old and new: 3 and -1 replace 256, 300 leaves 256 in place,
  // and 0 replaces it.
  manager.mergeMinMip(false, 7, minMipBuffer({3, -1, 300, 0}), 4);
  EXPECT_EQ(manager.minMipTable(7), (std::vector<int32_t>{3, -1, 256, 0}));
  manager.mergeMinMip(false, 7, minMipBuffer({5, 2, 1, 4}), 4);
  EXPECT_EQ(manager.minMipTable(7), (std::vector<int32_t>{3, -1, 1, 0})) << "merges only lower";
  // The reset forgets the old entries first, so 9 can replace even -1, which a plain merge would
  // keep.
  manager.mergeMinMip(true, 7, minMipBuffer({9, 9, 9, 9}), 4);
  EXPECT_EQ(manager.minMipTable(7), (std::vector<int32_t>{9, 9, 9, 9})) << "a reset starts the merge again";
  EXPECT_TRUE(manager.minMipTable(8).empty());
  manager.removeMinMip(7);
  EXPECT_TRUE(manager.minMipTable(7).empty());
}

TEST_F(TextureResidency, DynamicModeFollowsTheMinMipEntries) {
  TextureManager manager(deviceTable(), nullptr);
  TextureHandle a = floatSlot(manager, 64, 4);
  TextureHandle b = floatSlot(manager, 64, 4);
  manager.mergeMinMip(true, 1, {}, 2);  // nobody samples: lowResMip (level 0 here) stays
  bool modeChanged;
  ASSERT_TRUE(manager.uploadTexturesToGPU(true, false, modeChanged));
  EXPECT_TRUE(manager.getTextureResource(a.index, 0));
  EXPECT_TRUE(manager.getTextureResource(b.index, 0));
  // Entry i belongs to slot i: 256 for a means nobody samples it, and its level 0 stays; -1 for b
  // asks for the copy to go.
  manager.mergeMinMip(false, 1, minMipBuffer({256, -1}), 2);
  EXPECT_TRUE(manager.uploadTexturesToGPU(true, true, modeChanged));
  EXPECT_TRUE(manager.getTextureResource(a.index, 0));
  EXPECT_FALSE(manager.getTextureResource(b.index, 0)) << "-1 drops the texture";
  EXPECT_TRUE(manager.uploadTexturesToGPU(false, false, modeChanged))
      << "with the mode off MinMip does not count";
  EXPECT_TRUE(manager.getTextureResource(b.index, 0));
}

TEST_F(TextureResidency, InfoTableHoldsOneRecordPerSlotIndex) {
  TextureManager manager(deviceTable(), nullptr);
  TextureHandle a = floatSlot(manager, 64, 4);
  TextureHandle gone = floatSlot(manager, 8, 8);
  TextureHandle c = floatSlot(manager, 16, 300);
  // Releasing this handle gives up the slot, while addUse on c just takes its use away. The
  // records tell the two apart: zeros for the released slot, a kept size without the resident flag
  // for the unused one.
  gone.release();
  manager.addUse(c.index, -1);
  bool modeChanged;
  manager.uploadTexturesToGPU(false, false, modeChanged);
  ASSERT_TRUE(manager.updateTextureInfo());
  ASSERT_EQ(manager.textureInfoCount, 3);
  const std::vector<TextureManager::HLSLTextureInfo> records = infoRecords(manager);
  // minSize is the smaller side: 4 for 64 x 4 and 16 for 16 x 300. The first resident level is -1
  // where nothing is on the GPU.
  const struct {
    uint32_t flags, width, height, minSize;
    int32_t first;
  } expected[] = {{kTextureGpuResident, 64, 4, 4, 0}, {0, 0, 0, 0, -1}, {0, 16, 300, 16, -1}};
  for (size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(records[j].flags, expected[j].flags) << "slot " << j;
    EXPECT_EQ(records[j].width, expected[j].width) << "slot " << j;
    EXPECT_EQ(records[j].height, expected[j].height) << "slot " << j;
    EXPECT_EQ(records[j].minSize, expected[j].minSize) << "slot " << j;
    EXPECT_EQ(records[j].firstResidentMip, expected[j].first) << "slot " << j;
  }
  const ResourceMemoryUsage usage = manager.getMemoryUsage();
  const ResourceMemoryUsage table = getResourceMemoryUsage(d3dDevice, manager.infoBuffers[0].infoGPU.get());
  const ResourceMemoryUsage texture =
      getResourceMemoryUsage(d3dDevice, manager.getTextureResource(a.index, 0).get());
  EXPECT_GT(table.deviceAllocated, 0u);
  EXPECT_EQ(usage.deviceAllocated, table.deviceAllocated + texture.deviceAllocated)
      << "one resident texture and the table";
  EXPECT_EQ(usage.deviceData, table.deviceData + texture.deviceData);
  // The second call still reports success, but as no version change lies between the two calls, it
  // must keep the buffer it has.
  const ID3D12Resource* published = manager.infoBuffers[0].infoGPU.get();
  EXPECT_TRUE(manager.updateTextureInfo());
  EXPECT_EQ(manager.infoBuffers[0].infoGPU.get(), published) << "published once per version";
  TextureData data;
  ASSERT_TRUE(manager.getTextureData(a.index, data));
}

}  // namespace
}  // namespace zvdx
