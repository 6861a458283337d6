// The displacement passes run through the scene: uploads into the scene's
// device buffers, the eight views at the heap's displacement slots under the
// scene's own global root signature, and the ray dispatch on the software
// device.
#include "zvdx/scene/scene_displacement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/kernels/displacement_kernels.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/kernels/records/displacement_constants.h"
#include "zvdx/scene/displacement_grid_fixture.h"
#include "zvdx/scene/scene.h"

namespace zvdx {
namespace {

class SceneDisplacementTest : public testing::DisplacementGridTest {
 protected:
  void SetUp() override {
    DisplacementGridTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(createDisplacementScene());
    addFlatGrid();
    blas->ensureDisplacement().setDisplacement(flatGridDisplacement(), nullptr);
  }

  template <class T>
  std::vector<T> gpuWords(ID3D12Resource* r, size_t count) {
    return readBackAs<T>(r, count);
  }
};

TEST_F(SceneDisplacementTest, FlatGridIsDisplacedToTheExpectedHeightThroughTheScene) {
  SceneDisplacement devices(*scene);
  DisplacementPasses passes(devices);
  uint64_t baseTriangles = 0, producedTriangles = 0;
  passes.displaceMesh(*blas->displacement, baseTriangles, producedTriangles);
  direct->waitForIdle();
  EXPECT_EQ(baseTriangles, T);
  EXPECT_EQ(producedTriangles, 16u * T);  // four segments per edge

  // h = amount x 1 + shift along +z, the constant texture being 1.
  ASSERT_NO_FATAL_FAILURE(expectDisplacedFlatGrid());

  // What the passes read came through the scene's buffers.
  const SceneDeviceBuffers& b = scene->deviceData[0].buffers;
  const DisplacementConstants constants = gpuWords<DisplacementConstants>(b.displaceParams.gpu.get(), 1)[0];
  EXPECT_EQ(constants.threadCount, device->threadCount);
  EXPECT_EQ(constants.baseTriangles, int32_t(T));
  EXPECT_EQ(constants.segments, 4);
  const std::vector<float> block = gpuWords<float>(b.perFrameData.gpu.get(), 64);
  for (int i = 0; i < 64; ++i) {
    const bool one = i == 0 || i == 5 || i == 10 || i == 16 || i == 17 || i == 18;
    EXPECT_EQ(block[size_t(i)], one ? 1.0f : 0.0f) << i;
  }
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(SceneDisplacementTest, DescriptorsAreRefusedWithoutAPlacedHeapOrGeometry) {
  SceneDisplacement devices(*scene);
  D& displacement = *blas->displacement;
  ASSERT_TRUE(displacement.allocateSubdivisionBuffers());
  EXPECT_TRUE(devices.writeDisplacementDescriptors(0, displacement, 0, false));
  EXPECT_FALSE(devices.writeDisplacementDescriptors(1, displacement, 0, false));  // no such device
  EXPECT_FALSE(devices.writeDisplacementDescriptors(0, displacement, 1, false));  // no such geometry
  scene->descriptorHeaps.displacementDescriptorStart = 0;                         // the heap was never filled
  EXPECT_FALSE(devices.writeDisplacementDescriptors(0, displacement, 0, false));
  scene->descriptorHeaps.displacementDescriptorStart = kDisplacementSlots;
  scene->deviceData[0].sceneDescriptorHeap.reset();
  EXPECT_FALSE(devices.writeDisplacementDescriptors(0, displacement, 0, false));

  // The counters move before the views are written; then the mesh stops
  // without a dispatch.
  DisplacementPasses passes(devices);
  uint64_t baseTriangles = 0, producedTriangles = 0;
  passes.displaceMesh(displacement, baseTriangles, producedTriangles);
  EXPECT_EQ(baseTriangles, T);
  EXPECT_EQ(producedTriangles, 16u * T);
}

TEST_F(SceneDisplacementTest, PerFrameUploadLeavesThePreviousCameraAsTheStoredCamera) {
  SceneDisplacement devices(*scene);
  PerFrameData& data = scene->perFrameData;
  std::memset(data.previousCamera, 0x5a, sizeof data.previousCamera);
  devices.uploadPerFrameData();
  direct->execute();
  EXPECT_EQ(std::memcmp(data.camera, data.previousCamera, sizeof data.camera), 0);
  EXPECT_EQ(data.noiseSeed, 0.0f);

  ControlData control = devices.defaultControlData();
  control.sampleIndex = 41;
  devices.uploadControlData(0, control);
  const ControlData seen = gpuWords<ControlData>(scene->deviceData[0].buffers.controlDataGpu.get(), 1)[0];
  EXPECT_EQ(seen.sampleIndex, 41);
  EXPECT_EQ(seen.shadingGraphCount, 0);  // no shading-graph manager
}

}  // namespace
}  // namespace zvdx
