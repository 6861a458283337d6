// The scene's GPU paths on the software device: the gizmo id read-back, the
// "MultiMatte data" upload and the moving-instance buffers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/moving_instance_ids.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/wrapped_device_fixture.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/extension_descriptions.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_raster_gizmos_manager.h"

namespace zvdx::testing {
namespace {

class SceneGpu : public WrappedGpuTest {
 protected:
  static constexpr int kW = 40, kH = 30;

  // A render-target id image whose pixel (x, y) holds y * 100 + x.
  ID3D12ResourcePtr makeIdTexture() {
    ID3D12ResourcePtr texture =
        committed(d3dDevice, D3D12_HEAP_TYPE_DEFAULT,
                  texture2DDesc(kW, kH, DXGI_FORMAT_R32_SINT, 1, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
                  D3D12_RESOURCE_STATE_COPY_DEST);
    recordIds(texture.get(), 0);
    direct->transition(texture.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET);
    direct->execute();
    direct->waitForIdle();
    uploads.clear();
    return texture;
  }
  // Records the upload of y * 100 + x + base into the texture, which is in COPY_DEST.
  void recordIds(ID3D12Resource* texture, int32_t base) {
    const uint32_t pitch = (kW * 4 + 255) & ~255u;
    ID3D12ResourcePtr upload = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, uint64_t(pitch) * kH);
    std::vector<uint8_t> pixels(size_t(pitch) * kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int32_t v = y * 100 + x + base;
        std::memcpy(&pixels[size_t(y) * pitch + size_t(x) * 4], &v, 4);
      }
    fillBuffer(upload, pixels.data(), pixels.size());
    D3D12_TEXTURE_COPY_LOCATION dst{};
    dst.pResource = texture;
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    D3D12_TEXTURE_COPY_LOCATION src{};
    src.pResource = upload.get();
    src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    src.PlacedFootprint.Footprint = {DXGI_FORMAT_R32_SINT, kW, kH, 1, pitch};
    direct->commandList->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    uploads.push_back(upload);
  }
  std::vector<ID3D12ResourcePtr> uploads;  // alive until the copies ran
};

TEST_F(SceneGpu, PointPickReadsBackOnlyTheClampedWindowAroundIt) {
  ZUtils::Table<Device*, 100> devices;
  devices.append(device.get());
  SceneRasterGizmosManager gizmos(nullptr, devices, kW, kH);
  gizmos.setIdSize(kW, kH);
  ASSERT_TRUE(gizmos.readbackBuffer);
  for (int32_t& v : gizmos.ids) v = -1;
  gizmos.setIdTexture(makeIdTexture());

  gizmos.readRasterGizmoIdsTexture(0, 0, 0, 0);  // the corner: columns and rows 0 to 10
  EXPECT_EQ(gizmos.ids[0], 0);
  EXPECT_EQ(gizmos.ids[10 * kW + 10], 1010);
  EXPECT_EQ(gizmos.ids[11], -1);
  EXPECT_EQ(gizmos.ids[11 * kW], -1);

  gizmos.readRasterGizmoIdsTexture(5, 8, 20, 22);  // a rectangle: exactly its pixels
  EXPECT_EQ(gizmos.ids[20 * kW + 5], 2005);
  EXPECT_EQ(gizmos.ids[22 * kW + 8], 2208);
  EXPECT_EQ(gizmos.ids[22 * kW + 9], -1);

  std::vector<int32_t> pick(size_t(kW * kH), -1);
  gizmos.mergeGizmoIds(pick.data(), 5, 8, 20, 22);
  EXPECT_EQ(pick[size_t(21 * kW + 6)], 2106);
  EXPECT_EQ(log->at(kLogError), std::vector<std::string>{});
}

// Each frame that draws the id image queues a copy of it; a pick reads the
// newest copy the device has finished, so a frame held on the device holds
// no pick, which reads the frame before it.
TEST_F(SceneGpu, APickReadsTheNewestFinishedIdCopyWithoutWaitingForTheDevice) {
  ZUtils::Table<Device*, 100> devices;
  devices.append(device.get());
  SceneRasterGizmosManager gizmos(nullptr, devices, kW, kH);
  gizmos.setIdSize(kW, kH);
  for (int32_t& v : gizmos.ids) v = -1;
  ID3D12ResourcePtr texture = makeIdTexture();
  gizmos.setIdTexture(texture);
  gizmos.queueIdsCopy();
  direct->execute();
  direct->waitForIdle();

  // The next frame draws other ids and is held on the device.
  ID3D12FencePtr hold;
  ASSERT_EQ(d3dDevice->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(hold.put())), S_OK);
  direct->queue->Wait(hold.get(), 1);
  direct->transition(texture.get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_DEST);
  recordIds(texture.get(), 10000);
  direct->transition(texture.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_RENDER_TARGET);
  gizmos.queueIdsCopy();
  direct->execute();
  // A read that waited would hang: the frame is released by a deadline then.
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread releaser([&] {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
    hold->Signal(1);
  });
  gizmos.readRasterGizmoIdsTexture(5, 8, 20, 22);
  EXPECT_EQ(hold->GetCompletedValue(), 0u) << "the read waited for the held frame";
  EXPECT_EQ(gizmos.ids[20 * kW + 5], 2005) << "the finished copy";
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  wake.notify_all();
  releaser.join();
  direct->waitForIdle();
  uploads.clear();
  gizmos.readRasterGizmoIdsTexture(5, 8, 20, 22);
  EXPECT_EQ(gizmos.ids[20 * kW + 5], 12005) << "the held frame's copy, once it is done";
  EXPECT_EQ(log->at(kLogError), std::vector<std::string>{});
}

TEST_F(SceneGpu, ReplacingTheIdTextureInvalidatesTheIds) {
  ZUtils::Table<Device*, 100> devices;
  devices.append(device.get());
  SceneRasterGizmosManager gizmos(nullptr, devices, kW, kH);
  ID3D12ResourcePtr texture = makeIdTexture();
  gizmos.setIdTexture(texture);
  gizmos.idsValid = true;
  gizmos.setIdTexture(texture);
  EXPECT_TRUE(gizmos.idsValid);
  gizmos.setIdTexture(makeIdTexture());
  EXPECT_FALSE(gizmos.idsValid);
}

TEST_F(SceneGpu, MultiMatteRecordsReachEveryDevice) {
  HubContext hub;
  hub.devices.append(device.get());
  hub.propertyDescriptions = &extensionDescriptions();
  auto scene = std::make_unique<Scene>(&hub);
  auto* matte = static_cast<MultiMatteEx*>(
      static_cast<MovableObject*>(scene->createExtensionObject(kObjectMultiMatte, "M", {})));
  matte->block.red_id->setValue(Variant(int32_t(9)));
  ZUtils::Table<ZUtils::CharString, 100> names;
  scene->updateMultiMattes(true, names);
  const GpuBuffer& data = scene->deviceData[0].multimatteData;
  ASSERT_EQ(data.count, 4);
  EXPECT_EQ(data.stride, 8);
  direct->execute();
  direct->waitForIdle();
  const std::vector<uint32_t> words = readBackAs<uint32_t>(data.allocation.resource(), 8);
  EXPECT_EQ(words[0], 9u);
  EXPECT_EQ(words[1], 0xCFFFFFFFu);  // no set, inclusive (the default)
  scene.reset();
  EXPECT_EQ(log->at(kLogError), std::vector<std::string>{});
}

TEST_F(SceneGpu, MovingInstanceBuffersHoldTheIdsBySlot) {
  ZUtils::Table<Device*, 100> devices;
  devices.append(device.get());
  MovingInstanceIds ids(devices);
  ids.getSlot(17);
  ids.getSlot(3);
  ASSERT_TRUE(ids.update());
  ASSERT_TRUE(ids.deviceRecords[0].idsBuffer);
  ASSERT_TRUE(ids.deviceRecords[0].prevFrameBuffer);
  EXPECT_EQ(ids.deviceRecords[0].prevFrameBuffer->GetDesc().Width, 2u * 212u);
  EXPECT_EQ(readBackAs<int32_t>(ids.deviceRecords[0].idsBuffer.get(), 2), (std::vector<int32_t>{17, 3}));
  ID3D12Resource* before = ids.deviceRecords[0].idsBuffer.get();
  ASSERT_TRUE(ids.update());  // no new slot: the buffers stay
  EXPECT_EQ(ids.deviceRecords[0].idsBuffer.get(), before);
}

}  // namespace
}  // namespace zvdx::testing
