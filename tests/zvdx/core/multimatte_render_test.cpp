// A multimatte through the whole frame: a scene file whose multimatte lists
// two of three quads for its red channel, loaded by the core with the
// multimatte element on and rendered; the multimatte's buffer holds, per
// pixel and channel, as many matching samples as the count buffer counted,
// and the saved EXR carries the matte (read back with oiiotool).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/path_camera.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/multimatte_data.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

class MultimatteRender : public PipelineSlotCoreTest {
 protected:
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    kernels::ensureRegistered();
    dir = testsupport::makeTempFolder("solvane-multimatte-");
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    PipelineSlotCoreTest::TearDown();
  }
  std::filesystem::path dir;
};

// Quads a, b and c side by side in the plane y = 0, seen from -y.
std::string quadNode(const char* name, float x) {
  return "Node \"" + std::string(name) +
         "\" { geometry = ref \"quad\"; transform = transform(1 0 0 0 1 0 0 0 1 ; " + std::to_string(x) +
         " 0 0); }\n";
}

TEST_F(MultimatteRender, RedSetOfTwoObjectsShowsRedOneOnTheirPixels) {
  const std::string path = (dir / "mattes.zvscene").string();
  std::ofstream(path)
      << "GeomStaticMesh \"quad\" { vertices = vectors [ -0.9 0 -0.9 0.9 0 -0.9 0.9 0 0.9 -0.9 0 0.9 ];"
         " faces = ints [ 0 1 2 0 2 3 ]; }\n" +
             quadNode("a", -2) + quadNode("b", 0) + quadNode("c", 2) +
             "RenderChannelMultiMatte \"mm\" { name = string \"Matte\";"
             " exclude_list_red = refs [\"a\" \"c\"]; exclude_list_green_as_inclusive_set = bool 0; }\n";
  Scene::LoadParams params;
  Scene::LoadResult result;
  ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
  Scene& s = *core->scene;
  MultiMatteEx* matte = nullptr;
  for (MovableUID id = 0; id < s.objects.recordCount(); ++id)
    if (MovableObject* o = s.objects.getMovableObject(id); o && o->kind == kObjectMultiMatte)
      matte = static_cast<MultiMatteEx*>(o);
  ASSERT_TRUE(matte);
  // Red, inclusive as the plug-in's definition has it: the listed objects, whatever their ids.
  ASSERT_TRUE(matte->inclusive(MultiMatteEx::kRed));

  ResolutionRequest r;
  r.outputWidth = r.renderWidth = core->outputWidth;
  r.outputHeight = r.renderHeight = core->outputHeight;
  r.denoiserMode = core->denoiserMode();
  r.elementFlags = kOutputFlagsMultimatte;
  ASSERT_TRUE(core->setResolution(r));
  ASSERT_EQ(core->multimatteElements.count, 1);
  ASSERT_EQ(s.multimatteRecords().size(), 4u);
  EXPECT_EQ(s.multimatteRecords()[0].setWord & 0xC0000000u, 0x40000000u);  // an include bit, inclusive
  ASSERT_NO_FATAL_FAILURE(createScenePipeline());
  core->refreshShaderTables();

  CameraParams& camera = *s.currentCameraParams();
  camera.transform.offset = ZUtils::Vector(0.0f, -7.0f, 0.0f);
  camera.lookAt(ZUtils::Vector(0.0f, 0.0f, 0.0f));
  camera.fov = 60.0f;
  camera.updateFov();
  const int frames = 3;
  for (int i = 0; i < frames; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;

  const int W = core->renderWidth, H = core->renderHeight;
  ASSERT_EQ(core->multimatteBuffers.count, 1);
  const std::vector<uint8_t> matteBytes = readBytes(core->multimatteBuffers[0].get());
  const std::vector<uint8_t> counts = readBytes(s.deviceData[0].buffers.perPixelBytes.resource.get());
  ASSERT_GE(matteBytes.size(), 4 * size_t(W) * size_t(H));
  ASSERT_GE(counts.size(), size_t(W) * size_t(H));

  // Red 1 (all counted samples) at the centres of a and c, 0 at b's and
  // beside the quads. The other channels have neither an id nor a list; an
  // empty exclusion (green: the plug-in clears its include mode) leaves every
  // surface in it, an empty inclusive set (blue and alpha) none.
  const kernels::PathCamera traced = kernels::PathCamera::fromRecord(s.perFrameData.camera);
  const struct {
    kernels::PtVec3 point;
    bool red;
    bool surface;
  } probes[] = {{{-2, 0, 0}, true, true},
                {{2, 0, 0}, true, true},
                {{0, 0, 0}, false, true},
                {{-2, 0, 1.5f}, false, false}};
  for (const auto& probe : probes) {
    float x = 0, y = 0;
    ASSERT_TRUE(traced.project(probe.point, x, y));
    ASSERT_TRUE(x >= 0 && y >= 0 && x < float(W) && y < float(H));
    const size_t p = size_t(y) * size_t(W) + size_t(x);
    SCOPED_TRACE(::testing::Message() << "pixel " << int(x) << "," << int(y));
    ASSERT_GT(counts[p], 0u);
    const float red = std::min(1.0f, float(matteBytes[4 * p]) / float(counts[p]));
    EXPECT_EQ(red, probe.red ? 1.0f : 0.0f);
    EXPECT_EQ(matteBytes[4 * p + 1], probe.surface ? counts[p] : 0u) << "green";
    for (int c = 2; c < 4; ++c) EXPECT_EQ(matteBytes[4 * p + c], 0u) << "channel " << c;
  }

  // The same pixels in the saved EXR's matte channel.
  const std::string exr = (dir / "mattes.exr").string();
  ASSERT_TRUE(core->saveImage(exr.c_str(), SaveImageOptions()));
  const std::string header = testsupport::runTool("exrheader '" + exr + "'");
  ASSERT_NE(header.find("Matte.R"), std::string::npos) << header;
  const std::string cut = (dir / "pixel.exr").string();
  for (const auto& probe : probes) {
    float x = 0, y = 0;
    ASSERT_TRUE(traced.project(probe.point, x, y));
    const int px = int(x), py = int(y);
    testsupport::runTool("oiiotool '" + exr + "' --ch Matte.R --cut 1x1+" + std::to_string(px) + "+" +
                         std::to_string(py) + " -o '" + cut + "'");
    const std::string dump = testsupport::runTool("oiiotool --dumpdata '" + cut + "'");
    const size_t at = dump.find("Pixel (0, 0):");
    ASSERT_NE(at, std::string::npos) << dump;
    float red = -1.0f;
    ASSERT_EQ(std::sscanf(dump.c_str() + at, "Pixel (0, 0): %f", &red), 1) << dump;
    EXPECT_EQ(red, probe.red ? 1.0f : 0.0f) << "pixel " << px << "," << py;
  }
}

}  // namespace
}  // namespace zvdx::testing
