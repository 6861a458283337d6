/*
 * Builds a top-level structure on a real device and reads the instance records back from GPU
 * memory. A small quad is built first, because instances need a finished bottom-level structure to
 * enter the build. The tests then go through a full build followed by the per-frame update, which
 * handles pending changes and empties the dirty map. Another case has an instance whose structure
 * was not built. Work is recorded on the fixture's device, so the wrapper and the temporary
 * resources must go before the device does.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "wrapped_device_fixture.h"
#include "zvdx/blas_tmp_resources.h"
#include "zvdx/resource_creation.h"
#include "zvdx/tlas_wrapper.h"
#include "zvdx/tlas_wrapper_instance_data.h"

namespace zvdx {
namespace {

class TLASBuildTest : public testing::WrappedGpuTest {
 protected:
  void SetUp() override {
    WrappedGpuTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is tested here
    // before the device is used.
    if (HasFatalFailure()) return;
    ZUtils::Table<Device*, 100> devices;
    devices.append(device.get());
    tlas = std::make_unique<TLASWrapper>(devices, "Main TLAS", nullptr, nullptr, nullptr);
  }
  // Released from the outside in: the wrapper first, then the temporary build resources, and the
  // base class last.
  void released() override {
    tlas.reset();
    tmp.clear();
    WrappedGpuTest::released();
  }

  // A quad structure built on the device.
  BLASWrapper* builtQuad() {
    BLASWrapper* blas = tlas->createBLAS("quad");
    const float vertices[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    auto* g = new BLASGeometry;
    g->vertexCount = 4;
    g->triangleCount = 2;
    // Vertices and indices share one buffer: 4 vertices of 12 bytes fill bytes 0 to 47, and 2
    // triangles of 12 bytes start at 48, 72 bytes in all.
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
    EXPECT_TRUE(blas->scheduleBuildBLAS(BLASWrapper::kFullBuild, nullptr, tmp, times, false));
    return blas;
  }

  HLSLInstanceData gpuRecord(int32_t id) {
    // Reads from the start of the buffer to the end of the wanted record. For id 7 that is 212 * 8
    // = 1696 bytes, with the record itself starting at 1484.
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
  // Leaves ids 0 and 7. Ids do not move down, so the build has 2 instance descriptions but needs
  // data for 8 records, gaps included: 8 * 212 = 1696 bytes.
  for (int i = 1; i < 7; ++i) tlas->removeInstance(i);
  ASSERT_TRUE(tlas->scheduleBuildTLAS());
  EXPECT_EQ(tlas->instanceDescCount, 2);
  EXPECT_EQ(tlas->instanceDataCount, 8);
  EXPECT_EQ(tlas->deviceResources[0].instanceDataUpload.size(), 1696u);
  EXPECT_FALSE(tlas->needsRebuild);
  EXPECT_EQ(gpuRecord(7).handle, 7);

  // Nothing pending: the per-frame path does nothing.
  EXPECT_FALSE(tlas->scheduleUpdateTLASAndInstanceData());
  tlas->setInstanceMaterial(7, 0x4000002);
  EXPECT_TRUE(tlas->scheduleUpdateTLASAndInstanceData());
  // Read from the GPU buffer, so this shows that the new material reached the device and not just
  // the CPU copy.
  EXPECT_EQ(gpuRecord(7).materialWord, 0x4000002u);
  EXPECT_EQ(tlas->dirtyMap().count(), 0u);

  // The overlay class alone is updated in place.
  tlas->modifyInstanceFlags(0, 0x80, 2);
  EXPECT_FALSE(tlas->scheduleUpdateTLASAndInstanceData());
  tlas->modifyInstanceFlags(0, 0, 0);
  EXPECT_TRUE(tlas->scheduleUpdateTLASAndInstanceData());
  // Runs what is still recorded and waits for it, so that validation messages it raises are in the
  // count below.
  direct->execute();
  direct->waitForIdle();
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(TLASBuildTest, NoBuiltStructureReleasesTheBuffers) {
  BLASWrapper* blas = tlas->createBLAS("never built");
  tlas->addInstance(blas, nullptr, 0);
  EXPECT_TRUE(tlas->scheduleBuildTLAS());
  // The instance exists, but its structure was not built, so it gets no description. The call
  // still returns true and leaves no buffers behind.
  EXPECT_EQ(tlas->instanceDescCount, 0);
  EXPECT_FALSE(tlas->deviceResources[0].tlas);
  EXPECT_FALSE(tlas->deviceResources[0].instanceDataGpu);
}

}  // namespace
}  // namespace zvdx
