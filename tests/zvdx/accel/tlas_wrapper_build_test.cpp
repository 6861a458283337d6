/*
 * Builds top-level structures through TLASWrapper on a real device and checks the buffers, counts
 * and instance records that come out. The fixture owns one wrapper and one table of temporary
 * resources; its helper records a two-triangle bottom-level structure, and the tests then place
 * instances of it, schedule the top-level build and read the instance data back. Structures have
 * to be scheduled before the top-level build, because one that was never built gets no instance
 * descriptor. The last test repeats the path with two devices and a thread pool.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "utils/core/win_thread_manager.h"
#include "zvdx/accel/blas_tmp_resources.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/resource_memory_usage.h"
#include "zvdx/device/wrapped_device_fixture.h"
#include "zvdx/kernels/records/instance_data.h"

namespace zvdx {
namespace {

class TLASBuildTest : public testing::WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before device is used.
    if (HasFatalFailure()) return;
    ZUtils::Table<Device*, 100> devices;
    devices.append(device.get());
    tlas = std::make_unique<TLASWrapper>(devices, "Main TLAS", nullptr, nullptr, nullptr);
  }
  void released() override {
    // The wrapper goes first, then the temporaries its builds used, and the base class releases
    // the device side last.
    tlas.reset();
    tmp.clear();
    WrappedGpuTest::released();
  }

  // A quad structure built on the device.
  BLASWrapper* builtQuad() {
    BLASWrapper* blas = tlas->createBLAS("quad");
    // Four corners of three floats take 48 bytes and six 32-bit indices take 24, which gives the
    // 72-byte buffer. The channels below hold offset, count and stride, so the triangles start at
    // byte 48, two of them at 12 bytes each.
    const float vertices[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    auto* g = new BLASGeometry;
    g->vertexCount = 4;
    g->triangleCount = 2;
    g->channels[BLASGeometry::kVertices] = {0, 4, 12};
    g->channels[BLASGeometry::kTriangles] = {48, 2, 12};
    blas->buildOrder.append(g);
    ID3D12ResourcePtr buffer = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 72);
    uint8_t bytes[72];
    std::memcpy(bytes, vertices, 48);
    std::memcpy(bytes + 48, indices, 24);
    fillBuffer(buffer, bytes, 72);
    blas->perDevice[0].categoryBuffers[BLASWrapper::kVerticesAndTriangles] = buffer;
    BLASWrapper::ScheduleTimes times;
    // This is EXPECT rather than ASSERT because a fatal assertion cannot be used in a function
    // that returns a value. The temporaries go to the fixture's table, so they outlive this call.
    EXPECT_TRUE(blas->scheduleBuildBLAS(BLASWrapper::kFullBuild, nullptr, tmp, times, false));
    return blas;
  }

  // Reads the buffer from its start through the wanted record and copies out the last 212 bytes.
  // For id 7 that is 1696 bytes read and a copy from offset 1484.
  HLSLInstanceData gpuRecord(int32_t id) {
    const std::vector<uint8_t> bytes =
        readBack(tlas->deviceResources[0].instanceDataGpu.resource(), 212 * uint64_t(id + 1));
    HLSLInstanceData out;
    std::memcpy(&out, bytes.data() + 212 * id, 212);
    return out;
  }

  std::unique_ptr<TLASWrapper> tlas;
  TableOfTmpResources tmp;
};

TEST_F(TLASBuildTest, BuildWritesInstanceDataUpToTheHighestIdAndUpdatesApplyDirtyRecords) {
  BLASWrapper* blas = builtQuad();
  for (int i = 0; i < 8; ++i) tlas->addInstance(blas, nullptr, 0x4000001);
  // Ids 0 and 7 stay. Descriptors are counted per remaining instance, so there are 2, but the data
  // is indexed by id and must reach the highest one: 8 records of 212 bytes, 1696 in all.
  for (int i = 1; i < 7; ++i) tlas->removeInstance(i);
  ASSERT_TRUE(tlas->scheduleBuildTLAS());
  EXPECT_EQ(tlas->instanceDescCount, 2);
  EXPECT_EQ(tlas->instanceDataCount, 8);
  EXPECT_EQ(tlas->deviceResources[0].instanceDataUpload.size(), 1696u);
  EXPECT_FALSE(tlas->needsRebuild);
  EXPECT_EQ(gpuRecord(7).handle, 7);

  // Nothing pending: the per-frame path does nothing.
  EXPECT_FALSE(tlas->scheduleUpdateTLASAndInstanceData());
  // The setter alone leaves the record dirty. The update copies it to the GPU buffer and empties
  // the dirty map, so a second update would not send it again.
  tlas->setInstanceMaterial(7, 0x4000002);
  EXPECT_TRUE(tlas->scheduleUpdateTLASAndInstanceData());
  EXPECT_EQ(gpuRecord(7).materialWord, 0x4000002u);
  EXPECT_EQ(tlas->dirtyMap().count(), 0u);

  // The overlay class alone is updated in place.
  tlas->modifyInstanceFlags(0, 0x80, 2);
  EXPECT_FALSE(tlas->scheduleUpdateTLASAndInstanceData());
  // Unlike the change before it, this one cannot be left to the in-place write: the next update
  // has work to do and returns true.
  tlas->modifyInstanceFlags(0, 0, 0);
  EXPECT_TRUE(tlas->scheduleUpdateTLASAndInstanceData());
  // Runs what the last update recorded, so that validation messages raised by it are counted
  // below.
  direct->execute();
  direct->waitForIdle();
  EXPECT_EQ(validationMessages(), 0u);
}

// A scene with instances but no built structure is not an error: the build returns true, with zero
// descriptors and with neither a structure nor an instance data buffer.
TEST_F(TLASBuildTest, NoBuiltStructureReleasesTheBuffers) {
  BLASWrapper* blas = tlas->createBLAS("never built");
  tlas->addInstance(blas, nullptr, 0);
  EXPECT_TRUE(tlas->scheduleBuildTLAS());
  EXPECT_EQ(tlas->instanceDescCount, 0);
  EXPECT_FALSE(tlas->deviceResources[0].tlas);
  EXPECT_FALSE(tlas->deviceResources[0].instanceDataGpu);
}

TEST_F(TLASBuildTest, MemoryUsageAddsTheBuffersOfEachFlag) {
  BLASWrapper* blas = builtQuad();
  tlas->addInstance(blas, nullptr, 0);
  ASSERT_TRUE(tlas->scheduleBuildTLAS());
  // Sums the four figures over the listed resources, which gives the expected value independently
  // of the wrapper's own addition.
  auto usage = [&](std::initializer_list<ID3D12Resource*> resources) {
    ResourceMemoryUsage total{};
    for (ID3D12Resource* r : resources) {
      const ResourceMemoryUsage u = getResourceMemoryUsage(d3dDevice, r);
      total.deviceAllocated += u.deviceAllocated;
      total.deviceData += u.deviceData;
      total.hostAllocated += u.hostAllocated;
      total.hostData += u.hostData;
    }
    return total;
  };
  auto same = [](const ResourceMemoryUsage& a, const ResourceMemoryUsage& b) {
    return a.deviceAllocated == b.deviceAllocated && a.deviceData == b.deviceData &&
           a.hostAllocated == b.hostAllocated && a.hostData == b.hostData;
  };
  const TLASWrapper::DeviceResources& r = tlas->deviceResources[0];
  ID3D12Resource* packed = blas->perDevice[0].categoryBuffers[BLASWrapper::kVerticesAndTriangles];
  ID3D12Resource* structure = blas->perDevice[0].structure.resource();
  // The flags are bits that add up: 15 is 1 + 2 + 4 + 8, and its seven resources are those of the
  // four single-bit rows together.
  const struct {
    int flags;
    ResourceMemoryUsage expected;
  } cases[] = {
      {0, {}},
      {1, usage({packed})},
      {2, usage({r.instanceDataGpu.resource(), r.instanceDataUpload.resource()})},
      {4, usage({structure})},
      {8, usage({r.instanceDescs.resource(), r.scratch.resource(), r.tlas.resource()})},
      {15, usage({packed, structure, r.instanceDataGpu.resource(), r.instanceDataUpload.resource(),
                  r.instanceDescs.resource(), r.scratch.resource(), r.tlas.resource()})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_TRUE(same(tlas->getGPUMemoryUsage(c.flags), c.expected));
  }
  // The comparisons above would also pass if both sides were zero, so these two pin real sizes.
  // The packed quad lives in an upload heap, hence at least 72 bytes of host data.
  EXPECT_GT(tlas->getGPUMemoryUsage(4).deviceAllocated, 0u);
  EXPECT_GE(tlas->getGPUMemoryUsage(1).hostData, 72u);
}

// Two devices on one adapter, each with its own direct list: the build runs
// one pool work item per device.
TEST_F(TLASBuildTest, TwoDevicesAreBuiltOnThePool) {
  auto secondDirect =
      std::make_unique<CommandWrapper>(d3dDevice, 1, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
  DeviceInfo info;
  info.name = "Solvane CPU Device";
  info.computeUnits = 4;
  // Wraps the same D3D12 device as the fixture's, which is why a single upload buffer can serve as
  // geometry input for both entries of perDevice below. It keeps a raw pointer to secondDirect.
  auto second = std::make_unique<Device>(d3dDevice, 1, adapter, secondDirect.get(), nullptr, info);
  std::unique_ptr<ZUtils::WinThreadManager> pool{ZUtils::newDefaultThreadManager()};
  {
    // The scope ends the wrapper's life before the pool and the second device it was given are
    // taken down.
    ZUtils::Table<Device*, 100> devices;
    devices.append(device.get());
    devices.append(second.get());
    TLASWrapper two(devices, "Main TLAS", pool.get(), nullptr, nullptr);
    BLASWrapper* blas = two.createBLAS("quad");
    auto* g = new BLASGeometry;
    g->vertexCount = 4;
    g->triangleCount = 2;
    g->channels[BLASGeometry::kVertices] = {0, 4, 12};
    g->channels[BLASGeometry::kTriangles] = {48, 2, 12};
    blas->buildOrder.append(g);
    const float vertices[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    uint8_t bytes[72];
    std::memcpy(bytes, vertices, 48);
    std::memcpy(bytes + 48, indices, 24);
    ID3D12ResourcePtr buffer = committedBuffer(D3D12_HEAP_TYPE_UPLOAD, 72);
    fillBuffer(buffer, bytes, 72);
    for (int d = 0; d < 2; ++d)
      blas->perDevice[d].categoryBuffers[BLASWrapper::kVerticesAndTriangles] = buffer;
    BLASWrapper::ScheduleTimes times;
    ASSERT_TRUE(blas->scheduleBuildBLAS(BLASWrapper::kFullBuild, nullptr, tmp, times, false));
    for (int i = 0; i < 3; ++i) two.addInstance(blas, nullptr, 0x4000000 | uint32_t(i));
    ASSERT_TRUE(two.scheduleBuildTLAS());
    EXPECT_EQ(two.instanceDataCount, 3);
    for (int d = 0; d < 2; ++d) {
      SCOPED_TRACE(d);
      ASSERT_TRUE(two.deviceResources[d].tlas);
      EXPECT_EQ(two.deviceResources[d].instanceDataUpload.size(), 3u * 212u);
    }
    direct->execute();
    direct->waitForIdle();
    secondDirect->execute();
    secondDirect->waitForIdle();
    // Both copies of the instance data agree.
    const std::vector<uint8_t> first = readBack(two.deviceResources[0].instanceDataGpu.resource(), 3 * 212);
    const std::vector<uint8_t> other = readBack(two.deviceResources[1].instanceDataGpu.resource(), 3 * 212);
    EXPECT_EQ(first, other);
    HLSLInstanceData record;
    // The third record, at byte 424, belongs to id 2, whose material word was 0x4000000 | 2. It is
    // taken from the second device's copy.
    std::memcpy(&record, other.data() + 2 * 212, 212);
    EXPECT_EQ(record.materialWord, 0x4000002u);
  }
  // Both lists are idle by now, so the temporaries can go. The device is reset before the command
  // wrapper it points to, and all of it happens before the message count, so teardown is covered
  // too.
  tmp.clear();
  pool->terminateAllThreads(false);
  second.reset();
  secondDirect.reset();
  EXPECT_EQ(validationMessages(), 0u);
}

}  // namespace
}  // namespace zvdx
