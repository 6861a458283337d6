/*
 * Runs the moving-instance motion pass on a real D3D12 device and reads its output buffer back.
 * The fixture uploads one recognisable record per instance and puts its view in a shader-visible
 * heap; each test then asks for slots by instance id and calls update(). With heaps bound, the
 * pass must copy the records of the requested instances into the previous-frame buffer in slot
 * order. Without them, update() must still succeed but create no pipeline.
 */
#include "zvdx/accel/moving_instance_ids.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/device/wrapped_device_fixture.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx {
namespace {

constexpr uint32_t kRecord = MovingInstanceIds::kPrevFrameRecordSize;

// The motion pass through the scene heap as the scene binds it: the
// instance data at slot 63 (t18), the two id buffers at 64 and 65 (u19, t20).
class MovingInstanceIdsTest : public testing::WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // code below would go on with a device that may not exist.
    if (HasFatalFailure()) return;
    device->heldObjects[0] = IUnknownPtr(createSceneGRS(d3dDevice).get());
    ASSERT_TRUE(device->heldObjects[0]);
    const D3D12_DESCRIPTOR_HEAP_DESC rh{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 400,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    const D3D12_DESCRIPTOR_HEAP_DESC sh{D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 8,
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&rh, IID_PPV_ARGS(heap.put())), S_OK);
    ASSERT_EQ(d3dDevice->CreateDescriptorHeap(&sh, IID_PPV_ARGS(samplers.put())), S_OK);
    increment = d3dDevice->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);

    // Instance i's record is filled with byte i + 1.
    std::vector<uint8_t> bytes(size_t(kInstances) * kRecord);
    // Bytes start at 1, so a zeroed, never written record can't pass for instance 0.
    for (int i = 0; i < kInstances; ++i) std::memset(&bytes[size_t(i) * kRecord], i + 1, kRecord);
    instanceData = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, bytes.size());
    fillBuffer(instanceData, bytes.data(), bytes.size());
    D3D12_CPU_DESCRIPTOR_HANDLE h = slot(63);
    createStructuredBufferSRV(d3dDevice, h, increment, instanceData.get(), kInstances, kRecord, 0);
  }
  void released() override {
    heap.reset();
    samplers.reset();
    instanceData.reset();
    WrappedGpuTest::released();
  }
  // Handles are byte addresses, so the index is scaled by the device's descriptor increment:
  // slot(64) lies 64 increments past the heap start.
  D3D12_CPU_DESCRIPTOR_HANDLE slot(int i) {
    D3D12_CPU_DESCRIPTOR_HANDLE h = heap->GetCPUDescriptorHandleForHeapStart();
    h.ptr += uint64_t(i) * increment;
    return h;
  }

  static constexpr int kInstances = 9;
  ID3D12DescriptorHeapPtr heap, samplers;
  ID3D12ResourcePtr instanceData;
  uint32_t increment = 0;
};

TEST_F(MovingInstanceIdsTest, MotionPassKeepsEachMovingInstancesRecord) {
  ZUtils::Table<Device*, 100> devices;
  devices.append(device.get());
  MovingInstanceIds ids(devices);
  // Slots are handed out in order of first request, and a repeated id gets its old slot back: 5
  // takes 0, 2 takes 1, then 5 gives 0 again.
  EXPECT_EQ(ids.getSlot(5), 0);
  EXPECT_EQ(ids.getSlot(2), 1);
  EXPECT_EQ(ids.getSlot(5), 0);
  ids.bindDescriptors(0, IUnknownPtr(heap.get()), IUnknownPtr(samplers.get()), slot(64));
  ASSERT_TRUE(ids.update());
  EXPECT_EQ(ids.dispatchGroups, 1);
  ASSERT_TRUE(device->movingInstancesPass.pipelineState);

  const std::vector<uint8_t> prev = readBack(ids.deviceRecords[0].prevFrameBuffer.get(), 2 * kRecord);
  // Samples every 53rd byte across the whole record, so a copy that stops early shows up.
  for (uint32_t k = 0; k < kRecord; k += 53) {
    EXPECT_EQ(prev[k], 6) << k;            // slot 0: instance 5
    EXPECT_EQ(prev[kRecord + k], 3) << k;  // slot 1: instance 2
  }

  // A new instance grows the buffers; the pass then covers it too.
  EXPECT_EQ(ids.getSlot(8), 2);
  ASSERT_TRUE(ids.update());
  const std::vector<uint8_t> grown = readBack(ids.deviceRecords[0].prevFrameBuffer.get(), 3 * kRecord);
  // Instance 8, the last of the nine, was filled with byte 9; slot 0 must still hold instance 5's
  // 6 after the growth.
  EXPECT_EQ(grown[2 * kRecord], 9);
  EXPECT_EQ(grown[0], 6);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(MovingInstanceIdsTest, WithoutBoundHeapsNoPassRuns) {
  ZUtils::Table<Device*, 100> devices;
  devices.append(device.get());
  MovingInstanceIds ids(devices);
  ids.getSlot(1);
  ASSERT_TRUE(ids.update());
  EXPECT_FALSE(device->movingInstancesPass.pipelineState);
}

}  // namespace
}  // namespace zvdx
