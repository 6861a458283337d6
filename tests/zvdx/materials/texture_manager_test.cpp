#include "zvdx/materials/texture_manager.h"

#include <gtest/gtest.h>

#include <memory>

#include "utils/win_thread_manager.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/materials/texture_handle.h"

namespace zvdx {
namespace {

TEST(TextureManager, ThreadsRunOnThePoolUntilTheManagerGoes) {
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  ZUtils::Table<Device*, 100> devices;
  for (int round = 0; round < 3; ++round) {
    TextureManager manager(devices, pool.get());
    EXPECT_TRUE(manager.threadsRunning());
    EXPECT_GE(manager.workerCount, 1);
  }  // each destructor returns only once both threads have finished
  pool->terminateAllThreads(true);
}

TEST(TextureManager, WithoutAPoolNothingWaitsForThreads) {
  ZUtils::Table<Device*, 100> devices;
  TextureManager manager(devices, nullptr);
  EXPECT_FALSE(manager.threadsRunning());
}

TEST(TextureHandle, EmptyHandlesAndCopies) {
  TextureHandle empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.index, -1);
  EXPECT_TRUE(empty.used);
  ZUtils::Table<Device*, 100> devices;
  TextureManager manager(devices, nullptr);
  TextureHandle a(&manager, 3, true);
  TextureHandle b = a;
  EXPECT_EQ(b.index, 3);
  b = empty;
  EXPECT_TRUE(b.empty());
  a.release();
  EXPECT_TRUE(a.empty());
}

class TextureManagerGpu : public testing::GpuTest {
 protected:
  ZUtils::Table<Device*, 100> devices() {
    ZUtils::Table<Device*, 100> t;
    t.append(device.get());
    return t;
  }
};

TEST_F(TextureManagerGpu, CreateTexture_FormatsFromChannelsAndBits) {
  TextureManager manager(devices(), nullptr);
  const struct {
    int channels, bits;
    DXGI_FORMAT format;
  } cases[] = {{1, 32, DXGI_FORMAT_R32_FLOAT},
               {4, 32, DXGI_FORMAT_R32G32B32A32_FLOAT},
               {4, 16, DXGI_FORMAT_R16G16B16A16_FLOAT},
               {4, 8, DXGI_FORMAT_R8G8B8A8_UNORM},
               {2, 16, DXGI_FORMAT_R16G16_FLOAT},
               {3, 32, DXGI_FORMAT_UNKNOWN},
               {1, 24, DXGI_FORMAT_UNKNOWN}};
  for (const auto& c : cases) {
    TextureHandle h;
    ZUtils::Table<ID3D12ResourcePtr, 100> resources;
    manager.createTexture(h, 40, 12, c.channels, c.bits, false, u"t", &resources);
    if (c.format == DXGI_FORMAT_UNKNOWN) {
      EXPECT_EQ(h.index, -1) << c.channels << "x" << c.bits;
      EXPECT_EQ(resources.count, 0);
      continue;
    }
    ASSERT_FALSE(h.empty()) << c.channels << "x" << c.bits;
    ASSERT_EQ(resources.count, 1);
    const D3D12_RESOURCE_DESC desc = resources[0]->GetDesc();
    EXPECT_EQ(desc.Format, c.format);
    EXPECT_EQ(desc.Width, 40u);
    EXPECT_EQ(desc.Height, 12u);
    EXPECT_TRUE(desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    EXPECT_EQ(manager.getTextureResource(h.index, 0).get(), resources[0].get());
    EXPECT_FALSE(manager.getTextureResource(h.index, 1));
  }
  TextureHandle none;
  manager.createTexture(none, 0, 12, 1, 32, false, nullptr, nullptr);
  EXPECT_TRUE(none.empty());
}

TEST_F(TextureManagerGpu, LastReferenceFreesTheSlotForTheNextTexture) {
  TextureManager manager(devices(), nullptr);
  const int64_t before = manager.version.load();
  TextureHandle a;
  manager.createTexture(a, 8, 8, 1, 32, true, nullptr, nullptr);
  ASSERT_EQ(a.index, 0);
  EXPECT_EQ(manager.deviceResourceCount(0), 1);
  EXPECT_GT(manager.version.load(), before);
  {
    TextureHandle copy = a;
    EXPECT_EQ(manager.referenceCount(0), 2);
  }
  EXPECT_EQ(manager.referenceCount(0), 1);
  a.release();
  EXPECT_EQ(manager.referenceCount(0), 0);
  EXPECT_FALSE(manager.getTextureResource(0, 0));
  manager.releaseTexture(0, true);  // a stray release of a free slot changes nothing
  EXPECT_EQ(manager.referenceCount(0), 0);

  TextureHandle b;
  manager.createTexture(b, 4, 4, 4, 8, false, nullptr, nullptr);
  EXPECT_EQ(b.index, 0) << "the freed slot is reused";
  EXPECT_EQ(manager.slotCount(), 1);
}

}  // namespace
}  // namespace zvdx
