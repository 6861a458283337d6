/*
 * Exercises texture slots from creation to reuse, along with the handles that keep them alive and
 * the worker threads behind them. The GPU tests call createTexture, which returns a handle and
 * fills a table with the device resource, then read the same slot back through the handle's index.
 * All but the first test pass a null pool, so no worker thread runs. A handle counts as a
 * reference in its manager, so handles that refer to a slot are declared after the manager and let
 * go before it is destroyed.
 */
#include "zvdx/materials/texture_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/d3d12/failure_injection.h"
#include "utils/core/win_thread_manager.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/texture_handle.h"

namespace zvdx {
namespace {

TEST(TextureManager, ThreadsRunOnThePoolUntilTheManagerGoes) {
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  ZUtils::Table<Device*, 100> devices;
  // Three managers in turn use one pool, so each destructor must leave the pool fit for the next
  // constructor.
  for (int round = 0; round < 3; ++round) {
    TextureManager manager(devices, pool.get());
    EXPECT_TRUE(manager.threadsRunning());
    EXPECT_GE(manager.workerCount, 1);
  }  // each destructor returns only once both threads have finished
  // The pool's threads are ended only when no manager is left that could still be running on them.
  pool->terminateAllThreads(true);
}

// The destructor at the end of the test is part of the check: it would hang if it waited for
// threads that were never started.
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
  // The manager has no slots, so index 3 is out of range: copying, assigning and releasing such a
  // handle must pass without touching a count.
  TextureHandle a(&manager, 3, true);
  TextureHandle b = a;
  EXPECT_EQ(b.index, 3);
  // Assigning an empty handle clears the index too, so b no longer names slot 3.
  b = empty;
  EXPECT_TRUE(b.empty());
  a.release();
  EXPECT_TRUE(a.empty());
}

class TextureManagerGpu : public testing::GpuTest {
 protected:
  // The table holds one device, so a successful createTexture leaves exactly one resource in the
  // caller's table.
  ZUtils::Table<Device*, 100> devices() {
    ZUtils::Table<Device*, 100> t;
    t.append(device.get());
    return t;
  }
};

TEST_F(TextureManagerGpu, CreateTexture_FormatsFromChannelsAndBits) {
  TextureManager manager(devices(), nullptr);
  // Channels must be 1 to 4 and the width above 0. Four 16-bit channels are refused here, although
  // dxgiFormatFor has a format for them when signed; 24 bits match no format.
  const struct {
    int channels, bits, width;
    DXGI_FORMAT format;  // UNKNOWN: the empty handle
  } cases[] = {{1, 32, 40, DXGI_FORMAT_R32_FLOAT},
               {3, 32, 40, DXGI_FORMAT_R32G32B32_FLOAT},
               {4, 32, 40, DXGI_FORMAT_R32G32B32A32_FLOAT},
               {4, 8, 40, DXGI_FORMAT_R8G8B8A8_UNORM},
               {2, 8, 40, DXGI_FORMAT_R8G8_UNORM},
               {4, 16, 40, DXGI_FORMAT_UNKNOWN},
               {0, 32, 40, DXGI_FORMAT_UNKNOWN},
               {5, 8, 40, DXGI_FORMAT_UNKNOWN},
               {1, 24, 40, DXGI_FORMAT_UNKNOWN},
               {1, 32, 0, DXGI_FORMAT_UNKNOWN}};
  for (const auto& c : cases) {
    ZUtils::Table<ID3D12ResourcePtr, 100> resources;
    // Taken before the call, so a refused texture can be shown to have used up no slot.
    const int32_t slots = manager.slotCount();
    TextureHandle h = manager.createTexture(c.width, 12, c.channels, c.bits, true, &resources, false, false);
    if (c.format == DXGI_FORMAT_UNKNOWN) {
      EXPECT_TRUE(h.empty()) << c.channels << "x" << c.bits << " width " << c.width;
      EXPECT_EQ(h.index, -1);
      EXPECT_EQ(resources.count, 0);
      EXPECT_EQ(manager.slotCount(), slots) << "invalid arguments leave the manager alone";
      continue;
    }
    ASSERT_FALSE(h.empty()) << c.channels << "x" << c.bits;
    EXPECT_TRUE(h.used);
    EXPECT_EQ(manager.useCount(h.index), 1);
    ASSERT_EQ(resources.count, 1);
    const D3D12_RESOURCE_DESC desc = resources[0]->GetDesc();
    EXPECT_EQ(desc.Format, c.format);
    EXPECT_EQ(desc.Width, 40u);
    EXPECT_EQ(desc.Height, 12u);
    EXPECT_EQ(desc.MipLevels, 1);
    EXPECT_TRUE(desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    // The caller's table and the manager refer to the same resource object. Index 1 lies past the
    // single device and gives null.
    EXPECT_EQ(manager.getTextureResource(h.index, 0).get(), resources[0].get());
    EXPECT_FALSE(manager.getTextureResource(h.index, 1));
    TextureData data;
    ASSERT_TRUE(manager.getTextureData(h.index, data));
    // The low bits of the flags hold the channel count less one, so four channels give 3, joined
    // with the resident bit.
    EXPECT_EQ(data.flags, uint32_t(c.channels - 1) | kTextureGpuResident);
  }
  EXPECT_FALSE(manager.getTextureResource(-1, 0));
}

TEST_F(TextureManagerGpu, CreateTexture_ArgumentsShapeTheResource) {
  TextureManager manager(devices(), nullptr);
  ZUtils::Table<ID3D12ResourcePtr, 100> resources;
  int64_t before = manager.version.load();
  TextureHandle plain = manager.createTexture(16, 8, 1, 8, false, &resources, false, false);
  ASSERT_EQ(resources.count, 1);
  EXPECT_FALSE(resources[0]->GetDesc().Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  EXPECT_EQ(manager.version.load(), before + 1) << "only the slot's own change";

  before = manager.version.load();
  // The table still holds the first texture's resource, yet its count is 1 again afterwards:
  // createTexture replaces the contents and does not append.
  TextureHandle volume = manager.createTexture(16, 8, 4, 8, true, &resources, true, true, 32);
  ASSERT_EQ(resources.count, 1);
  const D3D12_RESOURCE_DESC desc = resources[0]->GetDesc();
  EXPECT_EQ(desc.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE3D);
  // For a 3D texture this field is the depth, here the 32 passed as the last argument.
  EXPECT_EQ(desc.DepthOrArraySize, 32);
  EXPECT_EQ(manager.version.load(), before + 2) << "counted as a change";
  TextureData data;
  ASSERT_TRUE(manager.getTextureData(volume.index, data));
  EXPECT_EQ(data.depth, 32);

  // Without a table nothing is allocated and the slot is not resident.
  TextureHandle bare = manager.createTexture(16, 8, 1, 32, true, nullptr, false, false);
  ASSERT_FALSE(bare.empty());
  EXPECT_EQ(manager.deviceResourceCount(bare.index), 0);
  ASSERT_TRUE(manager.getTextureData(bare.index, data));
  EXPECT_FALSE(data.flags & kTextureGpuResident);
}

TEST_F(TextureManagerGpu, CreateTexture_FailedAllocationHandsTheSlotOutAgain) {
  TextureManager manager(devices(), nullptr);
  ZUtils::Table<ID3D12ResourcePtr, 100> resources;
  // This texture takes slot 0, so the failing one is slot 1, the number its error message must
  // name.
  TextureHandle first = manager.createTexture(8, 8, 1, 32, true, &resources, false, false);
  log->lines.clear();
  // Armed only after the first texture exists, and cleared before the next one is made, so just
  // the middle creation fails.
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY);
  TextureHandle failed = manager.createTexture(8, 8, 1, 32, true, &resources, false, false);
  d3d12::clearInjectedFailures();
  EXPECT_TRUE(failed.empty());
  // The table held the first texture's resource before the call, so the failed creation has
  // emptied it.
  EXPECT_EQ(resources.count, 0);
  bool logged = false;
  // rfind with start position 0 matches only at the beginning of the line.
  for (const std::string& line : log->at(kLogError))
    logged = logged || line.rfind("ERROR: Failed to allocate memory for texture #1 on device #0", 0) == 0;
  EXPECT_TRUE(logged);
  // The slot must have gone back with no reference left behind, or the new handle would find a
  // count of 2 or another index.
  TextureHandle next = manager.createTexture(8, 8, 1, 32, true, &resources, false, false);
  EXPECT_EQ(next.index, 1) << "the failed creation's index comes back";
  EXPECT_EQ(manager.referenceCount(1), 1);
}

TEST_F(TextureManagerGpu, LastReferenceFreesTheSlotForTheNextTexture) {
  TextureManager manager(devices(), nullptr);
  const int64_t before = manager.version.load();
  ZUtils::Table<ID3D12ResourcePtr, 100> resources;
  TextureHandle a = manager.createTexture(8, 8, 1, 32, true, &resources, false, false);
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
  // The device resource goes with the last reference; the slot itself stays in the manager for
  // reuse.
  EXPECT_FALSE(manager.getTextureResource(0, 0));
  manager.releaseTexture(0, true);  // a stray release of a free slot changes nothing
  EXPECT_EQ(manager.referenceCount(0), 0);

  // Size and format differ from the first texture, so reuse does not depend on the old contents.
  TextureHandle b = manager.createTexture(4, 4, 4, 8, true, &resources, false, false);
  EXPECT_EQ(b.index, 0) << "the freed slot is reused";
  EXPECT_EQ(manager.slotCount(), 1);
}

}  // namespace
}  // namespace zvdx
