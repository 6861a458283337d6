// The core's environment on the software device: the texture each mode
// selects, the error texts the user interface shows, and the importance map
// built from a real Radiance file written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "test_data_dir.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/core/tovira_core_frame_hooks.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/hub_pipelines.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/records/render_constants.h"
#include "zvdx/kernels/sky_bake_kernels.h"
#include "zvdx/materials/hdr_file_writer.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/sun_light_state.h"

namespace zvdx::testing {
namespace {

// Puts a texture manager behind the core that the base fixture leaves out, so that environment
// images really load, upload and bind. The tests set options the way an application would, call
// frameSteps() or perFrameUpdate(), and then read the outcome from the core's render constants and
// from the error properties. One core lives through a whole test, so each step starts from the
// state the step before it left.
class CoreEnvironment : public PipelineSlotCoreTest {
 protected:
  // The base SetUp() would otherwise end by making the core, before hub.textureManager is set.
  // SetUp() below calls makeCore() itself once the manager is in the hub.
  bool createCoreInSetUp() override { return false; }

  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    // A failed ASSERT in the base only returns from the base's function, so without this check the
    // code below would go on with a half-built hub or pool.
    if (HasFatalFailure()) return;
    kernels::ensureRegistered();
    // Takes the hub's device table and the thread pool, both of which exist only after the base
    // SetUp() has run.
    textures = std::make_unique<TextureManager>(hub.devices, pool.get());
    hub.textureManager = textures.get();
    makeCore();
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    ASSERT_NO_FATAL_FAILURE(createScenePipeline());
    // Comes after the resolution change and the scene pipeline; the tests rely on all three before
    // their first frame step.
    core->refreshShaderTables();
    dir = testsupport::makeTempFolder("solvane-env-");
    std::filesystem::create_directories(dir);
  }
  // Tears down in the reverse order of SetUp(): the core first, then the manager it reaches
  // through the hub, and last the base's devices and pool, which the manager was built on. The
  // base resets the core again, which does nothing on an empty pointer.
  void released() override {
    core.reset();
    hub.textureManager = nullptr;
    textures.reset();
    PipelineSlotCoreTest::released();
    std::filesystem::remove_all(dir);
  }

  RendererOptionsImpl& options() { return *core->rendererOptions; }
  // A property without a string gives a null pointer, which is read as the empty text, so "no
  // error" compares equal to "" either way.
  std::string text(Property* p) const {
    const char* s = p->value.stringValue().ptr();
    return s ? s : "";
  }
  void setMode(int32_t mode) { options().env_use_texture->setValue(Variant(mode)); }
  void setPath(const std::string& path) {
    options().env_image_path->setValue(Variant(ZUtils::CharString(path.c_str())));
  }

  // A w x h sky, brighter towards the top, as a run-length file.
  std::string writeSky(const char* name, int w, int h) {
    // Red falls from row to row and blue follows the column. With h = 8 the top row has 100 + 8 *
    // 100 / 8 = 200 and the bottom row 100 + 1 * 100 / 8 = 112. The modulo keeps blue below 200
    // however wide the image is, so the 3000-wide case does not wrap the byte.
    std::vector<std::array<uint8_t, 4>> pixels;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        pixels.push_back({uint8_t(100 + (h - y) * 100 / h), 128, uint8_t(x % 200), 129});
    const std::string path = (dir / name).string();
    writeHdrFile(path, w, h, pixels);
    return path;
  }

  // One frame's environment steps.
  // The frame's order: the loads' upload pass runs between the two.
  void frameSteps() {
    // May start a load and mark the importance map as pending; the last step acts on that mark.
    core->updateEnvironment();
    bool modeChanged;
    textures->uploadTexturesToGPU(true, false, modeChanged);
    core->updateEnvironmentImportanceMap();
  }

  const RenderConstants& rc() const { return core->renderConstants; }

  // Device 0's texels of a one-channel float texture resting in GENERIC_READ.
  std::vector<float> readMap(int32_t slot) {
    // No pitch is asked for, so the row padding stays in the result. A map 32 texels wide needs
    // 128 bytes a row, but rows in the copy start at multiples of 256 bytes, so the vector is
    // longer than 32 * 32.
    return readTextureFloats(textures->getTextureResource(slot, 0).get(), 0,
                             D3D12_RESOURCE_STATE_GENERIC_READ);
  }

  std::unique_ptr<TextureManager> textures;
  std::filesystem::path dir;
};

// Walks one core through a missing file, a good file, the same file again, a solid colour, the sky
// and an empty path. The order matters: each step must also clear what the previous one left in
// the constants and in the error text.
TEST_F(CoreEnvironment, ModesSelectTheTextureAndReportAMissingImage) {
  const std::string sky = writeSky("sky.hdr", 16, 8);

  setMode(1);
  // The folder exists but this name was never written, so the load fails, both indices stay at -1
  // and the error text is set.
  setPath((dir / "missing.hdr").string());
  frameSteps();
  EXPECT_EQ(rc().envTextureIndex, -1);
  EXPECT_EQ(text(options().env_image_path_error), "Error loading env. image !");
  EXPECT_EQ(rc().envImportanceMapIndex, -1);

  // A good path after the failed one must also take the old error text away.
  setPath(sky);
  frameSteps();
  ASSERT_FALSE(core->envTexture.empty());
  EXPECT_EQ(rc().envTextureIndex, core->envTexture.index);
  EXPECT_EQ(text(options().env_image_path_error), "");
  int32_t w = 0, h = 0;
  ASSERT_TRUE(textures->textureSize(core->envTexture.index, w, h));
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  // The map is square with the longer side of the image, so a 16 x 8 sky gives 16 x 16.
  EXPECT_EQ(rc().envImportanceMapWidth, 16);
  EXPECT_EQ(rc().envImportanceMapHeight, 16);
  EXPECT_GE(rc().envImportanceMapIndex, 0);

  // The same file again is the same texture: nothing is rebuilt.
  const int32_t map = rc().envImportanceMapIndex;
  // Raised by hand because no option changes here; the core looks at the environment again and has
  // to find the image it already holds.
  core->environmentChanged = 1;
  frameSteps();
  EXPECT_EQ(rc().envImportanceMapIndex, map);
  EXPECT_FALSE(core->pendingEnvImportanceMap);

  // A solid colour drops both textures and the error; a stale error goes too.
  options().env_image_path_error->setValue(Variant(ZUtils::CharString("stale")));
  // The path still names the good image, so it is the mode alone that drops the textures.
  setMode(0);
  frameSteps();
  EXPECT_TRUE(core->envTexture.empty());
  EXPECT_TRUE(core->envImportanceMap.empty());
  EXPECT_EQ(rc().envTextureIndex, -1);
  EXPECT_EQ(rc().envImportanceMapIndex, -1);
  EXPECT_EQ(rc().envImportanceMapWidth, 0);
  EXPECT_EQ(text(options().env_image_path_error), "");

  // The sky mode shows the sun-and-sky texture, none while the sun is off.
  setMode(2);
  // The scene has no sun in this test, so the sky mode has no texture to show and the index stays
  // at -1.
  frameSteps();
  EXPECT_EQ(rc().envTextureIndex, -1);
  EXPECT_TRUE(core->envTexture.empty());

  // Mode 1 with an empty path is the solid colour too.
  setMode(1);
  setPath("");
  frameSteps();
  EXPECT_EQ(rc().envTextureIndex, -1);
  EXPECT_EQ(text(options().env_image_path_error), "");
}

// Checks the size rule max(w, h), limited to 2048: 3000 x 4 gives 2048 and 40 x 20 gives 40. The
// second case replaces the image and the map of the first in the same core.
TEST_F(CoreEnvironment, ImportanceMapIsSquareOfTheLongerSideCappedAt2048) {
  const struct { int w, h, size; } cases[] = {{3000, 4, 2048}, {40, 20, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    setMode(1);
    setPath(writeSky(("sky" + std::to_string(c.w) + ".hdr").c_str(), c.w, c.h));
    // Taken before the update, so that both increments expected below fall after it.
    const int64_t counter = textures->version.load();
    // The two steps are called directly instead of through frameSteps(), so the pending mark can
    // be seen between them: the first step sets it and the second clears it.
    core->updateEnvironment();
    ASSERT_TRUE(core->pendingEnvImportanceMap);
    core->updateEnvironmentImportanceMap();
    EXPECT_FALSE(core->pendingEnvImportanceMap);
    ASSERT_GE(rc().envImportanceMapIndex, 0);
    EXPECT_EQ(rc().envImportanceMapIndex, core->envImportanceMap.index);
    EXPECT_EQ(rc().envImportanceMapWidth, c.size);
    EXPECT_EQ(rc().envImportanceMapHeight, c.size);
    // The map's own slot and the core's increment both move the counter.
    EXPECT_GE(textures->version.load(), counter + 2);
    EXPECT_FALSE(logged(kLogError, "Building environment importance map failed !"));
  }
}

// Builds the map from two images that differ only in which end is bright. Both maps have the same
// size and row layout, so a difference between them can come only from the texels.
TEST_F(CoreEnvironment, ImportanceMapIsBuiltFromTheImageItself) {
  // Two skies of one size, bright at the top and bright at the bottom.
  std::vector<float> maps[2];
  // Unflipped, red runs from 20 + 12 * 15 = 200 in the top row to 20 in the bottom row; flipped,
  // it runs from 20 to 200. Both stay within a byte.
  for (int flip = 0; flip < 2; ++flip) {
    std::vector<std::array<uint8_t, 4>> pixels;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x) pixels.push_back({uint8_t(20 + 12 * (flip ? y : 15 - y)), 100, 100, 130});
    const std::string path = (dir / ("sky" + std::to_string(flip) + ".hdr")).string();
    writeHdrFile(path, 32, 16, pixels);
    setMode(1);
    setPath(path);
    frameSteps();
    ASSERT_GE(rc().envImportanceMapIndex, 0);
    // Copied out within the loop, because the next image replaces the core's map.
    maps[flip] = readMap(core->envImportanceMap.index);
    EXPECT_TRUE(std::all_of(maps[flip].begin(), maps[flip].end(), [](float v) { return std::isfinite(v); }));
  }
  EXPECT_NE(maps[0], maps[1]);
}

TEST_F(CoreEnvironment, WithoutImportanceSamplingOrWithABrokenSceneThereIsNoMap) {
  setMode(1);
  setPath(writeSky("sky.hdr", 32, 16));
  // Set before the first frame step, so the image is loaded but no map is made for it at any
  // point.
  options().env_use_importance_sampling->setValue(Variant(false));
  frameSteps();
  EXPECT_FALSE(core->envTexture.empty());
  EXPECT_EQ(rc().envImportanceMapIndex, -1);
  EXPECT_EQ(rc().envImportanceMapWidth, 0);

  // Turning it on asks for the map; a scene that cannot build one logs why.
  options().env_use_importance_sampling->setValue(Variant(true));
  // Changing the option marks the map as pending at once, before any frame step has run.
  ASSERT_TRUE(core->pendingEnvImportanceMap);
  // A nonzero load state makes the build fail. It is put back straight after the one call, so the
  // rest of the test and the teardown see an ordinary scene. The failure has to leave no half-made
  // map behind: index -1, width 0 and an empty handle.
  core->scene->loadState = 1;
  core->updateEnvironmentImportanceMap();
  core->scene->loadState = 0;
  EXPECT_TRUE(logged(kLogError, "Building environment importance map failed !"));
  EXPECT_EQ(rc().envImportanceMapIndex, -1);
  EXPECT_EQ(rc().envImportanceMapWidth, 0);
  EXPECT_TRUE(core->envImportanceMap.empty());
}

// Calls only perFrameUpdate(), to show that the frame runs the environment steps by itself. The 20
// x 10 sky gives a map 20 wide.
TEST_F(CoreEnvironment, FrameUpdateAppliesTheEnvironment) {
  setMode(1);
  setPath(writeSky("sky.hdr", 20, 10));
  core->perFrameUpdate();
  EXPECT_EQ(rc().envTextureIndex, core->envTexture.index);
  EXPECT_GE(rc().envTextureIndex, 0);
  EXPECT_EQ(rc().envImportanceMapWidth, 20);
}

TEST_F(CoreEnvironment, EnvironmentModeSwitchesTheLightsSkyProperties) {
  Scene::createLightPropertyDescs(descriptions);
  LightEx* sun = core->scene->allocateLight();
  sun->Light::type->setValue(Variant(int32_t(kLightSun)));
  // Starts and ends with the sky mode, so the properties are seen going off and coming back on. No
  // frame step runs in between: setting the option must reach the light at once.
  for (int32_t mode : {2, 0, 1, 2}) {
    setMode(mode);
    EXPECT_EQ(sun->sky_model->isEnabled(), mode == 2) << mode;
    EXPECT_EQ(sun->ground_albedo->isEnabled(), mode == 2) << mode;
  }
}

// Follows one texture from pixels held by the manager to a resource on the device, first with
// dynamic textures off and then on. The option has to show up in the manager's uploadMode after
// the next frame.
TEST_F(CoreEnvironment, FrameUpdateUploadsUsedTexturesInTheOptionsMode) {
  TextureHandle h = textures->createTexture(64, 2, 1, 32, true, nullptr, false, false);
  ZUtils::PtrArray<float> pixels(64 * 2);
  for (int i = 0; i < 128; ++i) pixels[i] = float(i);
  // The row pitch is in bytes: 64 texels of one 32-bit float make 256. The two rows together are
  // the 128 floats filled above.
  textures->setTexturePixels(h, pixels, 256);
  // Setting the pixels alone creates no resource on the device; that is left to the frame, which
  // the next check depends on.
  ASSERT_FALSE(textures->getTextureResource(h.index, 0));
  options().enable_dynamic_textures->setValue(Variant(false));
  core->perFrameUpdate();
  EXPECT_TRUE(textures->getTextureResource(h.index, 0)) << "the frame made the used texture resident";
  EXPECT_FALSE(textures->uploadMode);
  options().enable_dynamic_textures->setValue(Variant(true));
  core->samplesDone = 1;
  core->perFrameUpdate();
  EXPECT_TRUE(textures->uploadMode);
  ASSERT_GT(core->scene->textureSlotCount, 0);
  // The table has one entry for each texture slot of the scene, so its size shows that the usage
  // was handed over for this scene.
  EXPECT_EQ(textures->minMipTable(uint32_t(core->scene->sceneId)).size(),
            size_t(core->scene->textureSlotCount))
      << "the first pass hands the scene's texture usage over";
  EXPECT_TRUE(textures->getTextureResource(h.index, 0));
}

// Runs the three steps of the texture usage by hand: clear the device's buffer, copy it to the
// read-back buffer, hand the values to the manager. A level written between the first two stands
// in for a shader's fetch. Slot b must come out with that level and slot a with the cleared value.
TEST_F(CoreEnvironment, FirstPassTextureUsageIsClearedReadBackAndMerged) {
  TextureHandle a = textures->createTexture(64, 2, 1, 32, true, nullptr, false, false);
  TextureHandle b = textures->createTexture(64, 2, 1, 32, true, nullptr, false, false);
  // One full frame first, so that the scene has its slots and its usage buffers before they are
  // used below.
  core->perFrameUpdate();
  Scene& scene = *core->scene;
  ASSERT_GE(scene.textureSlotCount, 2);
  const Scene::DeviceData& data = scene.deviceData[0];
  ASSERT_TRUE(data.minMipGpu && data.minMipReadback);
  CommandWrapper& w = *scene.devices[0]->directWrapper;
  // One 32-bit integer for each texture slot, so slot i lies at byte 4 * i.
  const uint64_t bytes = 4 * uint64_t(scene.textureSlotCount);
  // Reads the usage buffer through a read-back buffer of its own, leaving the core's
  // minMipReadback untouched. The buffer must rest in UNORDERED_ACCESS and is returned to that
  // state. Executing the wrapper also submits whatever was recorded on it before, such as the
  // clear.
  const auto words = [&](ID3D12Resource* buffer) {
    std::vector<int32_t> out(size_t(scene.textureSlotCount));
    const ID3D12ResourcePtr readback = createBuffer(*scene.devices[0], bytes, D3D12_RESOURCE_FLAG_NONE,
                                                    D3D12_RESOURCE_STATE_COPY_DEST,
                                                    Device::heapProperties(D3D12_HEAP_TYPE_READBACK,
                                                                           D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                                                           D3D12_MEMORY_POOL_UNKNOWN, 1));
    w.transition(buffer, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
    w.commandList->CopyBufferRegion(readback.get(), 0, buffer, 0, bytes);
    w.transition(buffer, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    w.execute();
    // The copy has to be finished before the read-back buffer is read and then released at the end
    // of the lambda.
    w.waitForIdle();
    readBuffer(out.data(), readback, bytes);
    return out;
  };

  coreFrameDeviceWork(*core, 0, DeviceFrameWork::kClearTextureUsage);
  // 256 lies above any mip level a texture can have, so an untouched slot cannot be mistaken for a
  // fetched one and a real level is always smaller.
  for (int32_t v : words(data.minMipGpu.get())) EXPECT_EQ(v, 256) << "cleared before the first pass";
  // What a fetch of slot b at level 3 leaves behind.
  const int32_t level = 3;
  const ID3D12ResourcePtr upload = createBuffer(*scene.devices[0], 4, D3D12_RESOURCE_FLAG_NONE,
                                                D3D12_RESOURCE_STATE_GENERIC_READ,
                                                Device::heapProperties(D3D12_HEAP_TYPE_UPLOAD,
                                                                       D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                                                       D3D12_MEMORY_POOL_UNKNOWN, 1));
  fillBuffer(upload, &level, 4);
  w.transition(data.minMipGpu.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_DEST);
  // Overwrites only the four bytes of slot b; the others keep 256 from the clear. The upload
  // buffer stays alive to the end of the test, since this line only records the copy.
  w.commandList->CopyBufferRegion(data.minMipGpu.get(), 4 * uint64_t(b.index), upload.get(), 0, 4);
  w.transition(data.minMipGpu.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  // The copy must come before the hand-over, which passes on what the read-back buffer holds.
  coreFrameDeviceWork(*core, 0, DeviceFrameWork::kCopyTextureUsage);
  coreFrameHandTextureUsage(*core);
  const TextureManager::MinMip table = textures->minMipTable(uint32_t(scene.sceneId));
  ASSERT_EQ(table.size(), size_t(scene.textureSlotCount));
  EXPECT_EQ(table[size_t(a.index)], 256);
  EXPECT_EQ(table[size_t(b.index)], 3);
}

// Unlike the Radiance files of the other tests, this image has 8 bits per channel. It must still
// be loaded without mip maps, with colour space 0 and gamma 1, and must get an importance map.
TEST_F(CoreEnvironment, EnvironmentPngLoadsThroughTheQueueWithoutMipMaps) {
  const std::string png = (dir / "env.png").string();
  // This overload throws if the source is missing or the target exists, which ends the test before
  // any option is set.
  std::filesystem::copy_file("/usr/share/assimp/models/glTF2/textureTransform/UV.png", png);
  setMode(1);
  setPath(png);
  frameSteps();
  ASSERT_FALSE(core->envTexture.empty());
  EXPECT_EQ(text(options().env_image_path_error), "");
  TextureData data;
  ASSERT_TRUE(textures->getTextureData(core->envTexture.index, data));
  EXPECT_EQ(data.bitsPerChannel, 8);
  EXPECT_GT(data.mipWidth[0], 1u);
  EXPECT_TRUE(textures->getTextureResource(core->envTexture.index, 0));
  TextureLoadOptions loaded;
  ASSERT_TRUE(textures->getLoadOptions(core->envTexture.index, loaded));
  EXPECT_TRUE(loaded.noMipMaps);
  EXPECT_EQ(loaded.colorSpace, 0);
  EXPECT_EQ(loaded.gamma, 1.0f);
  EXPECT_GE(rc().envImportanceMapIndex, 0);
}

// No frame step runs here: setting the path alone has to load the image and write the background's
// constants. The upper-case extension shows that HDR is recognised in either case.
TEST_F(CoreEnvironment, BackgroundHdrLoadsLinearThroughTheTextureManager) {
  options().bg_image_path->setValue(Variant(ZUtils::CharString(writeSky("back.HDR", 8, 8).c_str())));
  EXPECT_FALSE(core->backgroundTexture.empty());
  TextureLoadOptions loaded;
  ASSERT_TRUE(textures->getLoadOptions(core->backgroundTexture.index, loaded));
  EXPECT_TRUE(loaded.noMipMaps);
  EXPECT_EQ(loaded.colorSpace, 0);
  EXPECT_EQ(rc().bgTextureIndex, core->backgroundTexture.index);
  EXPECT_EQ(rc().bgNeedsGamma, 0u);
  EXPECT_EQ(text(options().bg_image_path_error), "");
}

}  // namespace
}  // namespace zvdx::testing

namespace zvdx::testing {
namespace {

TEST_F(CoreEnvironment, SkyModeRefreshesTheScenesSunAndAnotherModeInvalidatesIt) {
  Scene& scene = *core->scene;
  // Sky mode needs a sun in the scene, and the tests that use one create it and enable it
  // themselves.
  scene.createDefaultSun(false);
  scene.sunEnabled = true;
  setMode(2);
  frameSteps();
  // The same state object is watched through all the mode changes below.
  SunLightState* state = scene.sunLight->sunState;
  ASSERT_TRUE(state && state->sky);
  // A cleared flag means the sky has been brought up to date. Leaving the sky mode raises it
  // again, so returning refreshes the sky even though the sun itself did not change.
  EXPECT_FALSE(state->skyChanged);
  EXPECT_EQ(scene.skyBakeBlock.width, uint32_t(scene.skyBakeSize));

  setMode(1);
  frameSteps();
  EXPECT_TRUE(state->skyChanged);  // waits for the sky mode
  setMode(2);
  frameSteps();
  EXPECT_FALSE(state->skyChanged);
}

// The sky mode shows the baked sky, a texture of the texture manager with one
// resource per device, and the importance map built over it.
TEST_F(CoreEnvironment, SkyModeShowsTheBakedSkyTextureAndItsMap) {
  const std::span<const std::byte> shader = kernels::skyBakeShader();
  // The bake runs from compute pass 9, which is filled by hand here because this test reads back
  // texels and therefore needs the bake to run on the device.
  devices[0]->computePasses[9].init(direct[0].get(), createSkyBakeRootSig(d3dDevice), shader.data(), shader.size());
  ASSERT_TRUE(devices[0]->computePasses[9].pipelineState);
  Scene& scene = *core->scene;
  scene.createDefaultSun(false);
  scene.sunEnabled = true;
  scene.sunLight->sky_model->setValue(Variant(int32_t(0)));  // an analytic model: no tables needed
  setMode(2);
  frameSteps();
  ASSERT_FALSE(scene.skyBakeTexture.empty());
  EXPECT_EQ(scene.skyBakeTexture.manager, textures.get());
  // One resource because the fixture has a single device.
  EXPECT_EQ(textures->deviceResourceCount(scene.skyBakeTexture.index), 1);
  EXPECT_EQ(scene.deviceData[0].frameResources.skyBake.texture,
            textures->getTextureResource(scene.skyBakeTexture.index, 0));
  ASSERT_FALSE(scene.skyImportanceMap.empty());
  EXPECT_EQ(rc().envTextureIndex, scene.skyBakeTexture.index);
  EXPECT_EQ(rc().envImportanceMapIndex, scene.skyImportanceMap.index);
  EXPECT_EQ(rc().envImportanceMapWidth, scene.skyImportanceMapSize);
  EXPECT_EQ(rc().envImportanceMapHeight, scene.skyImportanceMapSize);
  // The constant is the inverse of the scene's flag: 1 when the scene is not Y-up.
  EXPECT_EQ(rc().envZUp, scene.mainSceneYUp ? 0u : 1u);

  // The bake wrote the manager's texture: texels as the bake computes them.
  direct[0]->execute();
  // Waits for the recorded bake to finish before its texels are copied out.
  direct[0]->waitForIdle();
  uint32_t pitch = 0;
  const std::vector<float> sky = readTextureFloats(
      textures->getTextureResource(scene.skyBakeTexture.index, 0).get(), 0, D3D12_RESOURCE_STATE_GENERIC_READ, &pitch);
  const uint32_t size = uint32_t(scene.skyBakeSize);
  // Compares the first row, one a third of the way down and the last, so an error in the vertical
  // mapping would show at one of them.
  for (const uint32_t y : {0u, size / 3, size - 1}) {
    const d3d12::engine::Float4 expected = kernels::skyBakeTexel(scene.skyBakeBlock, 5, y, size);
    // The pitch counts floats and each texel has four, so texel 5 of a row starts at float 5 * 4 =
    // 20. The tolerance is relative for bright texels, with a small absolute part for values near
    // zero.
    EXPECT_NEAR(sky[size_t(y) * pitch + 20], expected.x, 1e-3f * expected.x + 1e-6f) << y;
  }
  EXPECT_GT(sky[0], 0.0f);

  // Without importance sampling the sky is drawn uniformly.
  options().env_use_importance_sampling->setValue(Variant(false));
  frameSteps();
  EXPECT_EQ(rc().envTextureIndex, scene.skyBakeTexture.index);
  EXPECT_EQ(rc().envImportanceMapIndex, -1);
}

// The cloud and atmosphere textures are read from their source by the first
// frame of the sun and sky, once; another environment reads none.
TEST_F(CoreEnvironment, CloudTexturesAreReadOnlyByTheSunAndSkyAndOnce) {
  Scene& scene = *core->scene;
  std::ifstream in(std::string(SOLVANE_TEST_DATA_DIR) + "/../../res/cloud_textures/cloudShape.raw", std::ios::binary);
  const std::vector<uint8_t> noise{std::istreambuf_iterator<char>(in), {}};
  // 128 * 128 * 128 is 2097152 bytes. An unopened file gives an empty vector, so this also catches
  // a missing file.
  ASSERT_EQ(noise.size(), size_t(128) * 128 * 128);
  int reads = 0;
  // The source passes the resources to a callback instead of returning them, so they need to last
  // only for that call. The counter shows how often the scene asked for them.
  scene.cloudManager.setResourceSource([&](const std::function<void(const CloudResources&)>& use) {
    ++reads;
    CloudResources resources;
    resources.texHighResNoise = {noise.data(), noise.size()};
    use(resources);
  });
  // The expected count is a running total: modes 0 and 1 leave it at 0, the first sky frame makes
  // it 1, and repeating, leaving and re-entering the sky mode keep it at 1.
  const struct {
    int32_t mode;
    int reads;
  } steps[] = {{0, 0}, {1, 0}, {2, 1}, {2, 1}, {0, 1}, {2, 1}};
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message() << "mode " << step.mode << ", read " << step.reads);
    setMode(step.mode);
    scene.writeCloudConstants(core->renderConstants);
    frameSteps();
    EXPECT_EQ(reads, step.reads);
    EXPECT_EQ(scene.cloudManager.loaded(), step.reads > 0);
    EXPECT_EQ(scene.cloudManager.texture(CloudManager::kNoise).empty(), step.reads == 0);
    // Only the noise is supplied by the source, yet the scattering texture has to exist after the
    // same load.
    EXPECT_EQ(scene.cloudManager.texture(CloudManager::kScattering).empty(), step.reads == 0);
  }
}

TEST_F(CoreEnvironment, CloudConstantsFollowTheScenesSun) {
  Scene& scene = *core->scene;
  // The committed cloud-shape noise, loaded as the start-up loads it.
  std::ifstream in(std::string(SOLVANE_TEST_DATA_DIR) + "/../../res/cloud_textures/cloudShape.raw", std::ios::binary);
  const std::vector<uint8_t> noise{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(noise.size(), size_t(128) * 128 * 128);
  CloudResources resources;
  resources.texHighResNoise = {noise.data(), noise.size()};
  scene.cloudManager.loadResources(&scene, resources);
  ASSERT_FALSE(scene.cloudManager.texture(CloudManager::kNoise).empty());
  setMode(2);
  options().env_cloud_enable->setValue(Variant(true));
  options().env_cloud_start->setValue(Variant(1500.0f));
  options().env_cloud_density->setValue(Variant(0.75f));

  // Looks at every byte from cloudOffset to the end of RenderConstants, so whatever field follows
  // cloudOffset in the struct counts as a cloud constant that must be cleared.
  const auto cloudBytesZero = [&] {
    const uint8_t* first = reinterpret_cast<const uint8_t*>(&core->renderConstants.cloudOffset);
    const size_t n = sizeof(RenderConstants) - offsetof(RenderConstants, cloudOffset);
    return std::all_of(first, first + n, [](uint8_t b) { return b == 0; });
  };
  // Makes the block nonzero first; otherwise zeros left from the start would pass for a clear.
  core->renderConstants.cloudStart = 1.0f;
  scene.writeCloudConstants(core->renderConstants);
  EXPECT_TRUE(cloudBytesZero()) << "no sun";

  scene.createDefaultSun(false);
  LightEx* sun = scene.sunLight;
  // 15:30 is expected as the decimal hour 15 + 30 / 60 = 15.5.
  sun->time->setValue(Variant(Variant::TimeValue{15, 30, 0}));
  scene.sunEnabled = false;
  scene.writeCloudConstants(core->renderConstants);
  EXPECT_TRUE(cloudBytesZero()) << "disabled sun";

  scene.sunEnabled = true;
  // Brings the sun's state up to date with the new time before the constants copy its direction.
  scene.updateSunSky();
  scene.writeCloudConstants(core->renderConstants);
  const RenderConstants& c = core->renderConstants;
  EXPECT_EQ(c.cloudEnable, 1u);
  EXPECT_FLOAT_EQ(c.cloudStart, 1500.0f);
  EXPECT_FLOAT_EQ(c.cloudDensity, 0.75f);
  EXPECT_FLOAT_EQ(c.sunTimeOfDay, 15.5f);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(c.sunDirection[i], sun->sunState->direction[i]) << i;
  // At 45 degrees the upward component is sin 45 = 0.707, well above the bound.
  EXPECT_GT(c.sunDirection[2], 0.5f);  // the default sun stands 45 degrees high
  EXPECT_FLOAT_EQ(c.sunDirection[3], 1.0f);

  // The light is addressed by its slot, and sun must not be used after this line. The constants
  // hold live cloud values at this point, so the zeros below prove a clear.
  scene.deleteLight(sun->slotIndex);
  scene.writeCloudConstants(core->renderConstants);
  EXPECT_TRUE(cloudBytesZero()) << "deleted sun";
}

}  // namespace
}  // namespace zvdx::testing
