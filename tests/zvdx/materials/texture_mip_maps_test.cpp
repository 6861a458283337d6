// Mip levels of decoded textures built on the software device, and the
// dynamic residency that uploads ranges of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d12/engine/format.h"
#include "platform/d3d12/failure_injection.h"
#include "support/image_oracles.h"
#include "zvdx/device/wrapped_device_fixture.h"
#include "zvdx/materials/texture_handle.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/materials/texture_manager_threads.h"

namespace zvdx {
namespace {

// A square image of 2048, a power of two, so each level is exactly half the one before.
const std::string kMipTruck = testsupport::assimpModel("glTF/CesiumMilkTruck/CesiumMilkTruck.png");
// An image 400 wide, whose halves become odd at 25 and have to be rounded down.
const std::string kMipCracked = testsupport::assimpModel("IRRMesh/crackedground_1-6.jpg");

// The tests reach the builder in two ways: with texture data made by hand and passed to
// buildMipMaps directly, or with a file that a manager without a pool decodes during the wait.
class TextureMipMaps : public testing::WrappedGpuTest {
 protected:
  ZUtils::Table<Device*, 100> deviceTable() {
    ZUtils::Table<Device*, 100> t;
    t.append(device.get());
    return t;
  }

  // A decoded texture as the load workers hand it to the builder: RGBA8
  // texels of one value, or `channels` floats of one value.
  TextureData decoded8(uint32_t width, uint32_t height) {
    TextureData d;
    d.reset(1);
    d.dxgiFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.mipWidth[0] = width;
    d.mipHeight[0] = height;
    // The low bits hold channels less one, so 3 goes with four channels.
    d.flags = 3;
    d.channels = 4;
    d.bitsPerChannel = 8;
    // Rows are rounded up to 256 bytes, the pitch Direct3D 12 needs for texture copies: 100 texels
    // take 400 bytes and get 512.
    d.rowPitch[0] = int32_t((width * 4 + 255) / 256 * 256);
    d.pixels8 = ZUtils::PtrArray<uint8_t>(d.rowPitch[0] * int32_t(height));
    // Fills the row padding as well, so the value 200 also stands where no texel is.
    std::memset(d.pixels8.data(), 200, size_t(d.pixels8.count()));
    return d;
  }
  TextureData decodedRgb32(uint32_t width, uint32_t height) {
    TextureData d;
    d.reset(1);
    d.dxgiFormat = DXGI_FORMAT_R32G32B32_FLOAT;
    d.mipWidth[0] = width;
    d.mipHeight[0] = height;
    d.flags = 2;
    d.channels = 3;
    d.bitsPerChannel = 32;
    // Twelve bytes per texel, so a width of 48 takes 576 bytes and gets a pitch of 768.
    d.rowPitch[0] = int32_t((width * 12 + 255) / 256 * 256);
    // The array counts floats, not bytes, so the pitch is divided by 4, as it is in the index
    // below.
    d.pixelsFloat = ZUtils::PtrArray<float>(d.rowPitch[0] / 4 * int32_t(height));
    // The channels hold 1, 2 and 3, so a texel read at a wrong offset shows up as a wrong value.
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) d.pixelsFloat[int32_t(y) * (d.rowPitch[0] / 4) + int32_t(x) * 3 + c] = 1.0f + c;
    return d;
  }

  // Decodes a file through the manager and returns its slot's data.
  TextureData loadFile(TextureManager& manager, const std::string& path, TextureHandle& h,
                       const TextureLoadOptions& options) {
    // The handle goes to the caller, who keeps the slot alive for as long as the test needs it.
    h = manager.getTextureFromFile(path.c_str(), nullptr, options);
    manager.waitForTextureLoads(false, nullptr, nullptr);
    TextureData data;
    EXPECT_TRUE(manager.getTextureData(h.index, data));
    return data;
  }
};

TEST_F(TextureMipMaps, PowerOfTwoFileGetsSrgbCorrectLevels) {
  if (!testsupport::fileThere(kMipTruck)) GTEST_SKIP() << "no " << kMipTruck;
  TextureManager manager(deviceTable(), nullptr);
  // The mip passes must have been created, as the levels are built with them.
  ASSERT_FALSE(manager.mipPassInstances.empty());
  TextureHandle h;
  const TextureData data = loadFile(manager, kMipTruck, h, {false, 2, 1.0f});
  ASSERT_EQ(data.mipWidth[0], 2048u);
  // 2048 is 2 to the 11th, so halving down to 1 gives 12 levels. The low-resolution level is the
  // first no wider than 64, here level 5.
  EXPECT_EQ(data.mipCount, 12);
  EXPECT_EQ(data.lowResMip, 5);
  EXPECT_EQ(data.mipWidth[11], 1u);
  EXPECT_EQ(data.mipWidth[5], 64u);
  EXPECT_FALSE(data.flags & kTextureGpuResident) << "the build's level-0 copy is gone";
  for (const ID3D12ResourcePtr& t : data.gpuTextures) EXPECT_FALSE(t);
  ASSERT_EQ(data.dxgiFormat, DXGI_FORMAT_R8G8B8A8_UNORM);

  const std::string rgba = testsupport::pillowPixels(kMipTruck, "RGBA");
  ASSERT_EQ(rgba.size(), size_t(2048) * 2048 * 4);
  // Reads Pillow's pixels, which are stored with the top row first.
  const auto pillow = [&](uint32_t x, uint32_t yTop, int c) {
    return uint8_t(rgba[(size_t(yTop) * 2048 + x) * 4 + size_t(c)]);
  };
  int worst = 0;
  // Rebuilds level 1 from the reference image. Row 0 averages image rows 2047 and 2046, and row
  // 1023 averages rows 1 and 0.
  for (uint32_t y = 0; y < 1024; ++y) {
    // GPU rows run bottom-up.
    const uint32_t top = 2047 - 2 * y;
    const uint8_t* row = data.mipChain.data() + data.mipOffset[1] + int64_t(y) * data.rowPitch[1];
    for (uint32_t x = 0; x < 1024; ++x)
      for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (uint32_t dy = 0; dy < 2; ++dy)
          for (uint32_t dx = 0; dx < 2; ++dx) {
            const float v = float(pillow(2 * x + dx, top - dy, c)) / 255.0f;
            // Colours are averaged in linear light and encoded again afterwards; alpha has no
            // transfer curve and is averaged as it is.
            sum += c < 3 ? d3d12::engine::srgbToLinear(v) : v;
          }
        const float mean = sum * 0.25f;
        const float expected = (c < 3 ? d3d12::engine::linearToSrgb(mean) : mean) * 255.0f;
        // Adding 0.49 before rounding makes nearly any fraction count as a whole step: a
        // difference of 0.02 gives 1 and one of 1.02 gives 2, so the limit of 1 allows just over
        // one step.
        worst = std::max(worst, int(std::lround(std::fabs(float(row[x * 4 + c]) - expected) + 0.49f)));
      }
  }
  EXPECT_LE(worst, 1);
}

TEST_F(TextureMipMaps, OtherSizesTakeThePerLevelPath) {
  if (!testsupport::fileThere(kMipCracked)) GTEST_SKIP() << "no " << kMipCracked;
  TextureManager manager(deviceTable(), nullptr);
  TextureHandle h;
  const TextureData data = loadFile(manager, kMipCracked, h, {});
  ASSERT_EQ(data.mipWidth[0], 400u);
  EXPECT_EQ(data.mipCount, 9);
  // Level 2 is 100 wide and level 3 is 50, the first within 64.
  EXPECT_EQ(data.lowResMip, 3);
  // Each width is half the last, rounded down: 25 gives 12 and 3 gives 1.
  const uint32_t widths[] = {400, 200, 100, 50, 25, 12, 6, 3, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(data.mipWidth[i], widths[i]) << "level " << i;
  for (int i = 1; i < 9; ++i) EXPECT_EQ(data.rowPitch[i] % 256, 0) << "level " << i;
}

TEST_F(TextureMipMaps, LevelCountsAndLowResLevelFollowTheWidth) {
  TextureManager manager(deviceTable(), nullptr);
  // The load thread object serves as a plain builder here; the test calls it on its own thread.
  TextureManagerLoadThread builder(&manager);
  // The level count follows the longer side, the low-resolution level only the width. 40 x 2048
  // has 12 levels from its height, but its width is already within 64, so that level is 0. The
  // shorter side stops at 1 while the longer one goes on halving.
  const struct {
    uint32_t width, height;
    int32_t mipCount, lowResMip;
    uint32_t lastWidth, lastHeight;
  } cases[] = {{1024, 16, 11, 4, 1, 1}, {40, 2048, 12, 0, 1, 1}, {100, 3, 7, 1, 1, 1}, {1, 1, 1, 0, 1, 1}};
  for (const auto& c : cases) {
    TextureData d = decoded8(c.width, c.height);
    ASSERT_TRUE(builder.buildMipMaps(d, 0, {})) << c.width << " x " << c.height;
    EXPECT_EQ(d.mipCount, c.mipCount) << c.width << " x " << c.height;
    EXPECT_EQ(d.lowResMip, c.lowResMip) << c.width << " x " << c.height;
    EXPECT_EQ(d.mipWidth[c.mipCount - 1], c.lastWidth) << c.width << " x " << c.height;
    EXPECT_EQ(d.mipHeight[c.mipCount - 1], c.lastHeight) << c.width << " x " << c.height;
    if (c.mipCount > 1) {
      // The average of equal texels is the same value, so the last level must still start with
      // 200.
      EXPECT_EQ(d.mipChain.data()[d.mipOffset[c.mipCount - 1]], 200) << "a flat texture stays flat";
    } else {
      EXPECT_EQ(d.mipChain.count(), 0) << "a 1 x 1 texture needs no levels";
    }
  }
}

TEST_F(TextureMipMaps, ThreeFloatTexturesEndWithTwelveByteTexels) {
  TextureManager manager(deviceTable(), nullptr);
  TextureManagerLoadThread builder(&manager);
  // The widths are 48, 24, 12, 6, 3, 1 and the heights 20, 10, 5, 2, 1, 1.
  TextureData d = decodedRgb32(48, 20);
  ASSERT_TRUE(builder.buildMipMaps(d, 0, {}));
  ASSERT_EQ(d.mipCount, 6);
  int64_t offset = 0;
  for (int i = 1; i < d.mipCount; ++i) {
    // Level 1 needs 24 * 12 = 288 bytes a row and gets 512. With ten rows it fills 5120 bytes,
    // which is where level 2 starts.
    EXPECT_EQ(d.rowPitch[i], int32_t((12 * d.mipWidth[i] + 255) / 256 * 256)) << "level " << i;
    EXPECT_EQ(d.mipOffset[i], offset) << "levels follow each other";
    offset += int64_t(d.rowPitch[i]) * d.mipHeight[i];
    const float* texels = reinterpret_cast<const float*>(d.mipChain.data() + d.mipOffset[i]);
    // The last texel shows the spacing best. On level 1 it starts at float 69; in a row of
    // four-float texels that would be a second channel, 2 instead of 1.
    const uint32_t last = d.mipWidth[i] - 1;
    EXPECT_EQ(texels[last * 3 + 0], 1.0f) << "level " << i;
    EXPECT_EQ(texels[last * 3 + 2], 3.0f) << "level " << i;
  }
  // The chain ends with the last level, and level 0 is not part of it.
  EXPECT_EQ(d.mipChain.count(), offset);
}

TEST_F(TextureMipMaps, NoMipMapsTouchesNothing) {
  TextureManager manager(deviceTable(), nullptr);
  TextureManagerLoadThread builder(&manager);
  TextureData d = decoded8(256, 256);
  // The armed failure is a probe: the first allocation would use it up, so finding it still armed
  // afterwards proves that there was none.
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY);
  // The leading true turns mip maps off, and the call still reports success.
  EXPECT_TRUE(builder.buildMipMaps(d, 0, {true, 0, 1.0f}));
  EXPECT_EQ(d3d12::takeInjectedFailure(d3d12::Call::CreateCommittedResource), E_OUTOFMEMORY)
      << "nothing was allocated";
  d3d12::clearInjectedFailures();
  EXPECT_EQ(d.mipCount, 1);
  EXPECT_EQ(d.mipChain.count(), 0);
}

TEST_F(TextureMipMaps, FailedStepsKeepLevelZeroOnly) {
  TextureManager manager(deviceTable(), nullptr);
  TextureManagerLoadThread builder(&manager);
  // Allocations in order: the level-0 copy, its staging buffer, the output
  // texture, the read-back buffer; then the read-back map after the
  // staging buffer's fill.
  const struct {
    // skip is the number of calls that succeed before the failing one, so 2 lets the level-0 copy
    // and its staging buffer through and fails the output texture.
    d3d12::Call call;
    int skip;
    const char* what;
  } cases[] = {{d3d12::Call::CreateCommittedResource, 0, "level-0 copy"},
               {d3d12::Call::CreateCommittedResource, 2, "output texture"},
               {d3d12::Call::CreateCommittedResource, 3, "read-back buffer"},
               {d3d12::Call::Map, 1, "read-back map"}};
  for (const auto& c : cases) {
    // Each case starts from a fresh texture, while the builder is kept, so what one failure leaves
    // in it could upset the next case.
    TextureData d = decoded8(128, 128);
    d3d12::injectFailure(c.call, E_OUTOFMEMORY, 1, c.skip);
    EXPECT_FALSE(builder.buildMipMaps(d, 0, {})) << c.what;
    d3d12::clearInjectedFailures();
    // A low-resolution level of 0 points at the only level there is, and its decoded pixels are
    // kept, so the texture can still be used.
    EXPECT_EQ(d.lowResMip, 0) << c.what;
    EXPECT_EQ(d.mipChain.count(), 0) << c.what;
    EXPECT_FALSE(d.flags & kTextureGpuResident) << c.what;
    for (const ID3D12ResourcePtr& t : d.gpuTextures) EXPECT_FALSE(t) << c.what;
    EXPECT_TRUE(d.hasLevelZero()) << c.what;
  }
  TextureData d = decoded8(128, 128);
  EXPECT_TRUE(builder.buildMipMaps(d, 0, {})) << "the builder recovers";
  // The full build takes 128 to 64 in one step, so level 1 is the low-resolution level.
  EXPECT_EQ(d.lowResMip, 1);
}

TEST_F(TextureMipMaps, DynamicModeUploadsTheWantedRange) {
  if (!testsupport::fileThere(kMipCracked)) GTEST_SKIP() << "no " << kMipCracked;
  TextureManager manager(deviceTable(), nullptr);
  TextureHandle h;
  const TextureData data = loadFile(manager, kMipCracked, h, {});
  ASSERT_EQ(data.lowResMip, 3);
  EXPECT_FALSE(manager.getTextureResource(h.index, 0)) << "loads do not upload";
  // Starts as true, so the check below proves that the call writes false.
  bool modeChanged = true;
  ASSERT_TRUE(manager.uploadTexturesToGPU(false, false, modeChanged));
  EXPECT_FALSE(modeChanged);
  EXPECT_EQ(manager.getTextureResource(h.index, 0)->GetDesc().MipLevels, 1) << "mode off: level 0 only";
  EXPECT_EQ(manager.getTextureResource(h.index, 0)->GetDesc().Width, 400u);

  // The passes run in order and build on each other. With 256 no buffer is merged and only the
  // low-resolution level 3 is resident; 1 widens the range to levels 1 to 3; the same wish again
  // changes nothing; -1 releases the texture.
  const struct {
    int32_t minMip;
    bool expectChanged;
    int32_t first, last;  // -1: released
  } passes[] = {{256, true, 3, 3}, {1, true, 1, 3}, {1, false, 1, 3}, {-1, true, -1, -1}};
  for (const auto& p : passes) {
    manager.mergeMinMip(true, 5, {}, 1);
    if (p.minMip != 256) {
      // The buffer is a single 32-bit integer, enough for the one slot in this manager.
      ID3D12ResourcePtr b = committedBuffer(D3D12_HEAP_TYPE_READBACK, 4);
      fillBuffer(b, &p.minMip, 4);
      manager.mergeMinMip(false, 5, b, 1);
    }
    EXPECT_EQ(manager.uploadTexturesToGPU(true, true, modeChanged), p.expectChanged) << "MinMip " << p.minMip;
    // Only the first pass switches, as the upload before the loop ran with the mode off. p is a
    // reference into the array, so comparing addresses finds that pass.
    EXPECT_EQ(modeChanged, &p == &passes[0]) << "MinMip " << p.minMip;
    TextureData now;
    ASSERT_TRUE(manager.getTextureData(h.index, now));
    EXPECT_EQ(now.firstResidentMip, p.first) << "MinMip " << p.minMip;
    EXPECT_EQ(now.lastResidentMip, p.last) << "MinMip " << p.minMip;
    const ID3D12ResourcePtr t = manager.getTextureResource(h.index, 0);
    ASSERT_EQ(bool(t), p.first >= 0) << "MinMip " << p.minMip;
    if (!t) continue;
    // Level 0 of the resource is the first resident level: for the range 1 to 3 it has three
    // levels and is 200 wide.
    EXPECT_EQ(t->GetDesc().MipLevels, p.last - p.first + 1) << "MinMip " << p.minMip;
    EXPECT_EQ(t->GetDesc().Width, data.mipWidth[p.first]) << "MinMip " << p.minMip;
  }
}

}  // namespace
}  // namespace zvdx
