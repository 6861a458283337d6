// The screen motion of a camera moving at constant speed does not jump when
// the image size changes: the first frame at the new size has the velocity
// of the frame after it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/core/raw_output_elements.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// The camera at height 40 sits between the floor at 0 and the panel at 60. With a 50 degree field
// of view it sees roughly 19 units to each side of its axis, and the floor reaches 400, so the
// whole image shows one flat surface at one distance.
const char kVelocityFloor[] =
    "LightRectangle \"panel\" { u_size = float 800; v_size = float 800; intensity = float 2;"
    " doubleSided = bool 1; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 60); }\n"
    "GeomStaticMesh \"plane\" { vertices = vectors [ -400 -400 0 400 -400 0 400 400 0 -400 400 0 ];"
    " faces = ints [ 0 1 2 0 2 3 ]; }\n"
    "Node \"floor\" { geometry = ref \"plane\"; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n";

class VelocityAfterResize : public PipelineSlotCoreTest {
 protected:
  int coreWidth() override { return 40; }
  int coreHeight() override { return 24; }
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // before `core` is used.
    if (HasFatalFailure()) return;
    kernels::ensureRegistered();
    dir = testsupport::makeTempFolder("solvane-velocity-resize-");
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "floor.zvscene").string();
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before loadScene opens the file.
    std::ofstream(path) << kVelocityFloor;
    Scene::LoadParams params;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
    core->updateOutputFlags(0x7FFF, false);
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    ASSERT_NO_FATAL_FAILURE(createScenePipeline());
    core->refreshShaderTables();
    initLightPasses();
  }
  // The core goes before the folder its scene was loaded from and before the base class tears
  // down. It is tested for null because SetUp can stop early.
  void TearDown() override {
    if (core) core->scene->clear(0);
    core.reset();
    std::filesystem::remove_all(dir);
    PipelineSlotCoreTest::TearDown();
  }

  // One frame with the camera `step` further along x, looking straight down.
  void frameAt(int step) {
    CameraParams& camera = *core->scene->currentCameraParams();
    camera.transform = ZUtils::Transform();
    // Equal steps of 0.5 at a fixed height give equal motion on screen: step 3 is at x = 1.5 and
    // step 4 at x = 2.
    camera.transform.offset = ZUtils::Vector(0.5f * float(step), 0.0f, 40.0f);
    camera.fov = 50.0f;
    camera.updateFov();
    camera.changed = 1;
    // As a camera edit does: the image starts again.
    core->restartRendering(0x20, true, true);
    // The assertion leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // as well.
    ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << step;
  }
  // Mean horizontal screen motion of the frame just traced, in render pixels.
  double meanVelocityX() {
    // The traced frame lies in the other of the two slots: the XOR turns 0 into 1 and 1 into 0.
    ID3D12Resource* buffer = core->outputBuffer(0, core->frameSlot ^ 1, kOutputVelocity);
    EXPECT_NE(buffer, nullptr);
    if (!buffer) return 0.0;
    const std::vector<uint8_t> bytes = readBytes(buffer);
    const size_t pixels = size_t(core->renderWidth) * size_t(core->renderHeight);
    EXPECT_GE(bytes.size(), pixels * 8);
    double sum = 0.0;
    // A pixel takes 8 bytes, two floats with the horizontal part first. The size check above does
    // not stop the function, so the loop also ends where the buffer does.
    for (size_t p = 0; p < pixels && 8 * p + 8 <= bytes.size(); ++p) {
      float v[2];
      std::memcpy(v, bytes.data() + 8 * p, sizeof v);
      sum += v[0];
    }
    return sum / double(pixels);
  }

  std::filesystem::path dir;
};

TEST_F(VelocityAfterResize, TheFirstFrameAtANewSizeMovesAsTheNextOne) {
  for (int step = 0; step < 3; ++step) ASSERT_NO_FATAL_FAILURE(frameAt(step));
  // Without this check, two images with no motion at all would agree and the test would pass.
  ASSERT_GT(std::fabs(meanVelocityX()), 0.1) << "the camera moves on screen";

  ASSERT_TRUE(core->changeResolution(64, 48));
  ASSERT_EQ(core->renderWidth, 64);
  ASSERT_NO_FATAL_FAILURE(frameAt(3));
  const double first = meanVelocityX();
  ASSERT_NO_FATAL_FAILURE(frameAt(4));
  // Both compared frames have the new size, because motion counted in pixels changes with the
  // image width.
  const double next = meanVelocityX();
  ASSERT_GT(std::fabs(next), 0.1);
  EXPECT_NEAR(first, next, 0.01 * std::fabs(next)) << "first " << first << ", next " << next;
}

}  // namespace
}  // namespace zvdx::testing
