// Which render-element buffers a frame binds and updates: an interactive
// frame and a PNG job (no elements) have none to bind, and a job that writes
// an EXR with elements has exactly the buffers of those elements, every pixel
// of which the frames overwrite; the saved channels are the buffers' sums
// divided by each pixel's sample count.
#include <Imath/half.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "support/resident_bytes.h"
#include "support/temp_folder.h"
#include "utils/renderimage/render_region_data.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/core/raw_output_elements.h"
#include "zvdx/core/tovira_core_scene_link.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/output_buffer_kind.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// A lit floor under a uniform environment, filling the lower part of the view.
const char kFloorScene[] =
    "GeomStaticMesh \"plane\" { vertices = vectors [ -400 -400 0 400 -400 0 400 400 0 -400 400 0 ];"
    " faces = ints [ 0 1 2 0 2 3 ]; }\n"
    "Node \"floor\" { geometry = ref \"plane\"; objectID = int 7;"
    " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n";

// The element kinds the path tracer sums into, with the element bit that asks for each.
const struct {
  int kind;
  uint32_t bit;
} kElementKinds[] = {
    {kOutputLighting, kElementLighting},     {kOutputGi, kElementGI},
    {kOutputReflection, kElementReflection}, {kOutputSpecular, kElementSpecular},
    {kOutputRefraction, kElementRefraction}, {kOutputAtmosphere, kElementAtmosphere},
    {kOutputDiffuseFilter, kElementDiffuseFilter}, {kOutputObjectMask, kElementObjectMask},
    {kOutputMaterialMask, kElementMaterialMask},
};

class RenderElementOutputs : public PipelineSlotCoreTest {
 protected:
  int coreWidth() override { return 24; }
  int coreHeight() override { return 16; }
  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    kernels::ensureRegistered();
    dir = testsupport::makeTempFolder("solvane-element-outputs-");
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    if (core) core->scene->clear(0);
    core.reset();
    std::filesystem::remove_all(dir);
    PipelineSlotCoreTest::TearDown();
  }

  // Loads the floor and sets the outputs up as a job with `elements` would.
  void prepare(uint32_t elements, bool offline, bool denoiserApplied = true) {
    const std::string path = (dir / "floor.zvscene").string();
    std::ofstream(path) << kFloorScene;
    Scene::LoadParams params;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
    ResolutionRequest r;
    r.outputWidth = r.renderWidth = core->outputWidth;
    r.outputHeight = r.renderHeight = core->outputHeight;
    r.denoiserMode = core->denoiserMode();
    r.elementFlags = elements;
    r.offline = offline ? 1 : 0;
    r.noDenoiseBlend = denoiserApplied ? 0 : 1;
    ASSERT_TRUE(core->setResolution(r));
    ASSERT_NO_FATAL_FAILURE(createScenePipeline());
    core->refreshShaderTables();
    initLightPasses();
    RendererOptionsImpl& ro = *core->rendererOptions;
    ro.env_use_texture->setValue(Variant(int32_t(0)));
    ro.env_color->setValue(Variant(ZUtils::Color(1.0f, 1.0f, 1.0f)));
    CameraParams& camera = *core->scene->currentCameraParams();
    camera.transform.offset = ZUtils::Vector(0.0f, -30.0f, 25.0f);
    camera.lookAt(ZUtils::Vector(0.0f, 10.0f, 0.0f));
    camera.fov = 60.0f;
    camera.updateFov();
    camera.changed = 1;
  }

  // Every byte of a device-0 buffer set to `value`.
  void fill(ID3D12Resource* buffer, uint8_t value) {
    const size_t size = size_t(buffer->GetDesc().Width);
    ID3D12ResourcePtr staging = committed(d3dDevice.get(), D3D12_HEAP_TYPE_UPLOAD, bufferDesc(size),
                                          D3D12_RESOURCE_STATE_GENERIC_READ);
    void* mapped = nullptr;
    ASSERT_EQ(staging->Map(0, nullptr, &mapped), S_OK);
    std::memset(mapped, value, size);
    staging->Unmap(0, nullptr);
    CommandWrapper& w = *direct[0];
    w.transition(buffer, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_DEST);
    w.commandList->CopyBufferRegion(buffer, 0, staging.get(), 0, size);
    w.transition(buffer, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    w.execute();
    w.waitForIdle();
  }

  std::vector<float> floats(ID3D12Resource* buffer) {
    const std::vector<uint8_t> bytes = readBytes(buffer);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }

  std::filesystem::path dir;
};

TEST_F(RenderElementOutputs, AJobBindsAndUpdatesExactlyTheElementsItWrites) {
  const struct {
    const char* name;
    uint32_t elements;
    bool offline;
    bool coverage;  // "Additional" keeps the coverage in w
  } cases[] = {
      {"interactive frame", 0, false, true},
      {"PNG job", 0, true, false},
      {"EXR job with lighting and the object mask", kElementLighting | kElementObjectMask, true, false},
      {"EXR job with lighting, the object mask and the background",
       kElementLighting | kElementObjectMask | kElementBackground, true, true},
      {"EXR job with every element", 0x7FFF, true, true},
      {"EXR job with every element and the sample counts", 0x7FFF | kElementSampleCount, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(prepare(c.elements, c.offline));
    const int pixels = core->renderWidth * core->renderHeight;
    // What the outputs hold before the frames: NaN everywhere, so that a
    // pixel the frames left alone shows.
    for (const auto& e : kElementKinds)
      for (int slot = 0; slot < 2; ++slot) {
        ID3D12Resource* buffer = core->outputBuffer(0, slot, e.kind);
        EXPECT_EQ(buffer != nullptr, (c.elements & e.bit) != 0) << outputBufferName(e.kind) << " slot " << slot;
        if (buffer) ASSERT_NO_FATAL_FAILURE(fill(buffer, 0xFF));
      }
    const int frames = 3;
    for (int i = 0; i < frames; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;

    const std::vector<float> countWords = floats(coreScenePixelSampleCounts(*core, 0));
    std::vector<uint32_t> counts(static_cast<size_t>(pixels));
    std::memcpy(counts.data(), countWords.data(), counts.size() * 4);
    for (uint32_t n : counts) ASSERT_EQ(n, uint32_t(frames));
    // The floor covers the pixels: only a reader of the coverage has it
    // written (the floor shows no emission, so a job's denoiser reads zeros).
    EXPECT_EQ(core->renderConstants.additionalCoverage, c.coverage ? 1u : 0u);
    if (ID3D12Resource* buffer = core->outputBuffer(0, core->frameSlot, kOutputAdditional)) {
      const std::vector<float> additional = floats(buffer);
      ASSERT_GE(additional.size(), size_t(pixels) * 4);
      float coverage = 0.0f;
      for (int p = 0; p < pixels; ++p) coverage = std::max(coverage, additional[size_t(p) * 4 + 3]);
      EXPECT_EQ(coverage > 0.0f, c.coverage) << coverage;
    }
    if (c.elements == 0) continue;

    ZUtils::RenderRegionData region;
    ASSERT_TRUE(core->saveRawOutputElements(region, false, false));
    for (const auto& e : kElementKinds) {
      ID3D12Resource* buffer = core->outputBuffer(0, core->frameSlot, e.kind);
      if (!buffer) continue;
      SCOPED_TRACE(outputBufferName(e.kind));
      const std::vector<float> sums = floats(buffer);
      ASSERT_GE(sums.size(), size_t(pixels) * 3);
      const int channel = region.findChannelByName(findRawElement(e.bit)->name);
      ASSERT_GE(channel, 0);
      for (int p = 0; p < pixels; ++p)
        for (int k = 0; k < 3; ++k) {
          const float sum = sums[size_t(p) * 3 + k];
          ASSERT_TRUE(std::isfinite(sum)) << "pixel " << p << " was not updated";
          const float saved = static_cast<const float*>(region.pixel(channel, p))[k];
          EXPECT_FLOAT_EQ(saved, sum / float(frames)) << "pixel " << p;
        }
    }
    // The sample counts as they are, one float a pixel.
    const int samples = region.findChannelByName("Sample Count");
    EXPECT_EQ(samples >= 0, (c.elements & kElementSampleCount) != 0);
    if (samples >= 0)
      for (int p = 0; p < pixels; ++p)
        ASSERT_EQ(*static_cast<const float*>(region.pixel(samples, p)), float(counts[size_t(p)]))
            << "pixel " << p;
    // The floor lights "Lighting" and shows its object's colour in the mask.
    const std::vector<float> lighting = floats(core->outputBuffer(0, core->frameSlot, kOutputLighting));
    const std::vector<float> mask = floats(core->outputBuffer(0, core->frameSlot, kOutputObjectMask));
    double lit = 0.0, masked = 0.0;
    for (int p = 0; p < pixels * 3; ++p) {
      lit += lighting[size_t(p)];
      masked += mask[size_t(p)];
    }
    EXPECT_GT(lit, 0.0);
    EXPECT_GT(masked, 0.0);
    core->scene->clear(0);
  }
}

// A job that never applies the denoiser makes none of its inputs (only the
// buffers an element or motion blur reads) and none of its resources.
TEST_F(RenderElementOutputs, AJobWithoutTheDenoiserMakesOnlyTheBuffersItReads) {
  const int kDenoiserInputs[] = {kOutputNormalDepth,   kOutputSvgfId,          kOutputVelocity,
                                 kOutputAlbedo,        kOutputAdditional,      kOutputCheckerNormalDepth,
                                 kOutputCheckerSvgfId, kOutputCheckerVelocity, kOutputCheckerRgb,
                                 kOutputCheckerReflectedAlbedo, kOutputNoiseLevel};
  const auto bitOf = [](int kind) { return 1u << kind; };
  // Only a view traces the checkerboard signal.
  const uint32_t checker = bitOf(kOutputCheckerNormalDepth) | bitOf(kOutputCheckerSvgfId) |
                           bitOf(kOutputCheckerVelocity) | bitOf(kOutputCheckerRgb) |
                           bitOf(kOutputCheckerReflectedAlbedo);
  const struct {
    const char* name;
    uint32_t elements;
    bool denoiser, motionBlur;
    uint32_t expected;  // the bits of the kinds above that exist
  } cases[] = {
      // The denoiser's histories start afresh every compose of a job: nothing
      // it reprojects through the velocity counts.
      {"PNG job with the denoiser", 0, true, false, ~(bitOf(kOutputVelocity) | checker)},
      {"PNG job with the denoiser and motion blur", 0, true, true, ~checker},
      {"EXR job with the denoiser and the velocity", kElementVelocity, true, false, ~checker},
      {"PNG job without it", 0, false, false, 0},
      {"EXR job with Z", kElementZ, false, false, bitOf(kOutputNormalDepth)},
      {"EXR job with the emission", kElementSelfIllumination, false, false, bitOf(kOutputAdditional)},
      {"PNG job with motion blur", 0, false, true, bitOf(kOutputNormalDepth) | bitOf(kOutputVelocity)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core->postProcessSettings.motion_blur_on = c.motionBlur ? 1 : 0;
    ASSERT_NO_FATAL_FAILURE(prepare(c.elements, true, c.denoiser));
    for (const int kind : kDenoiserInputs)
      for (int slot = 0; slot < 2; ++slot)
        EXPECT_EQ(core->outputBuffer(0, slot, kind) != nullptr, (c.expected & bitOf(kind)) != 0)
            << outputBufferName(kind) << " slot " << slot;
    // Only a view's denoiser reads the previous frame's normals: in a job
    // both slots are one buffer.
    if (core->outputBuffer(0, 0, kOutputNormalDepth))
      EXPECT_EQ(core->outputBuffer(0, 1, kOutputNormalDepth), core->outputBuffer(0, 0, kOutputNormalDepth));
    // The memory check counts what the job makes: none of the denoiser's inputs.
    ResolutionRequest r;
    r.outputWidth = r.renderWidth = core->outputWidth;
    r.outputHeight = r.renderHeight = core->outputHeight;
    r.offline = 1;
    r.noDenoiseBlend = c.denoiser ? 0 : 1;
    r.denoiserMode = core->denoiserMode();
    r.elementFlags = c.elements;
    const uint64_t pixels = uint64_t(core->renderWidth) * uint64_t(core->renderHeight);
    uint64_t made = 0;
    for (int kind = 0; kind < kOutputKindCount; ++kind)
      if (core->outputBuffer(0, 0, kind)) made += pixels * uint64_t(outputBufferBytesPerPixel(kind));
    const MemoryEstimate estimate = core->estimateMemoryUsage(r);
    EXPECT_GE(estimate.total, made);
    // Nor does post-processing make the denoiser's own resources.
    EXPECT_EQ(core->postProcess->noDenoiser, !c.denoiser);
    EXPECT_EQ(estimate.postProcess[0] == 0, !c.denoiser) << estimate.postProcess[0];
    for (int i = 0; i < 2; ++i) ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0) << "frame " << i;
    if (c.elements & kElementZ) {
      // "Z" reads the depth that the denoiser's normal buffer holds.
      ZUtils::RenderRegionData region;
      ASSERT_TRUE(core->saveRawOutputElements(region, false, false));
      const int channel = region.findChannelByName("Z");
      ASSERT_GE(channel, 0);
      double depth = 0.0;
      for (int p = 0; p < core->renderWidth * core->renderHeight; ++p)
        depth += *static_cast<const float*>(region.pixel(channel, p));
      EXPECT_GT(depth, 0.0);
    }
    core->scene->clear(0);
  }
  core->postProcessSettings.motion_blur_on = 0;
}

// Large enough that every buffer spans many pages.
class RenderElementPages : public RenderElementOutputs {
 protected:
  int coreWidth() override { return 256; }
  int coreHeight() override { return 128; }
  // Pages written of a buffer.
  static long long written(ID3D12Resource* r) {
    return r ? testsupport::writtenPages(d3d12::Resource::from(r)->host(), size_t(r->GetDesc().Width)) : -1;
  }
  // Pages written of a target of four halves.
  static long long written(const Texture& t) {
    return testsupport::writtenPages(d3d12::Resource::from(t.resource.get())->host(),
                                     size_t(t.width) * size_t(t.height) * 8);
  }
};

// A still EXR job of a diffuse floor makes resident only what it writes: the
// elements the floor never lights, its motion, the antialiasing slot the last compose
// did not draw into and the resolve's temporary stay fresh zero pages,
// through the save too, whose channels of them are zeros.
TEST_F(RenderElementPages, AStillEXRJobWritesNoPageOfWhatItNeverLights) {
  ASSERT_NO_FATAL_FAILURE(prepare(0x7FFF, true, false));
  core->composeIntervalMs = 1 << 30;  // an offline job: the last frame alone is composed
  core->postProcessSettings.denoiser_duration = 0.0f;  // the job's "-denoiser false"
  const int frames = 3;
  for (int i = 0; i < frames; ++i) {
    if (i == frames - 1) core->composeNextFrame();
    const int answer = core->renderFrame(0, nullptr, nullptr);
    ASSERT_TRUE(answer == 0 || answer == 5) << "frame " << i << " answered " << answer;
  }
  ZUtils::RenderRegionData region;
  ASSERT_TRUE(core->saveRawOutputElements(region, false, false));
  const int pixels = core->renderWidth * core->renderHeight;
  for (const auto& e : kElementKinds) {
    SCOPED_TRACE(outputBufferName(e.kind));
    ID3D12Resource* buffer = core->outputBuffer(0, core->frameSlot, e.kind);
    ASSERT_NE(buffer, nullptr);
    const bool unlit = e.kind == kOutputReflection || e.kind == kOutputSpecular || e.kind == kOutputRefraction ||
                       e.kind == kOutputAtmosphere;
    if (unlit) {
      EXPECT_EQ(written(buffer), 0);
      const int channel = region.findChannelByName(findRawElement(e.bit)->name);
      ASSERT_GE(channel, 0);
      double sum = 0.0;
      for (int p = 0; p < pixels; ++p)
        for (int k = 0; k < 3; ++k) sum += std::fabs(static_cast<const float*>(region.pixel(channel, p))[k]);
      EXPECT_EQ(sum, 0.0);
    } else if (e.kind == kOutputLighting || e.kind == kOutputDiffuseFilter) {
      EXPECT_GT(written(buffer), 0);
    }
  }
  // Nothing moves in a still: its "Velocity" is zeros, written nowhere.
  EXPECT_EQ(written(core->outputBuffer(0, core->frameSlot, kOutputVelocity)), 0);
  PostProcess& post = *core->postProcess;
  EXPECT_EQ(written(post.texPostTemp), 0);
  const long long taa[2] = {written(post.texTAAOutput[0]), written(post.texTAAOutput[1])};
  EXPECT_EQ(std::min(taa[0], taa[1]), 0) << taa[0] << " and " << taa[1];
  EXPECT_GT(std::max(taa[0], taa[1]), 0);
  core->scene->clear(0);
}

// A still EXR job resolves its colour elements in the frame that composes
// its last pass: once that frame's samples are in, the sums give their pages
// back for the halves the file holds (runs where they repeat), the element
// save reads exactly the halves the sums gave, and a restart goes back to
// sums. The memory check counts the halves.
TEST_F(RenderElementPages, TheLastComposeResolvesTheElementsAndGivesTheSumsBack) {
  ASSERT_NO_FATAL_FAILURE(prepare(0x7FFF, true, true));
  core->composeIntervalMs = 1 << 30;
  const int frames = 3;
  const auto renderJob = [&](bool resolve) {
    for (int i = 0; i < frames; ++i) {
      if (i == frames - 1) {
        core->composeNextFrame();
        core->resolveElementsBeforeCompose = resolve ? 1 : 0;
      }
      const int answer = core->renderFrame(0, nullptr, nullptr);
      ASSERT_TRUE(answer == 0 || answer == 5) << "frame " << i << " answered " << answer;
      // Only the frame that composes the last pass resolves.
      EXPECT_EQ(core->resolvedElementSums != nullptr, resolve && i == frames - 1) << "frame " << i;
    }
  };
  const auto elementHalves = [&] {
    ZUtils::RenderRegionData region;
    EXPECT_TRUE(core->saveRawOutputElements(region, false, false));
    std::vector<std::vector<uint16_t>> out;
    for (const auto& e : kElementKinds) {
      const int channel = region.findChannelByName(findRawElement(e.bit)->name);
      EXPECT_GE(channel, 0);
      std::vector<uint16_t>& h = out.emplace_back();
      for (int p = 0; channel >= 0 && p < core->renderWidth * core->renderHeight; ++p)
        for (int k = 0; k < 3; ++k) h.push_back(half(static_cast<const float*>(region.pixel(channel, p))[k]).bits());
    }
    return out;
  };
  ASSERT_TRUE(core->elementSumsResolvable());

  ASSERT_NO_FATAL_FAILURE(renderJob(false));
  const std::vector<std::vector<uint16_t>> fromSums = elementHalves();
  uint64_t sumBytes = 0;
  for (const auto& e : kElementKinds) sumBytes += core->outputBuffer(0, core->frameSlot, e.kind)->GetDesc().Width;

  core->restartRendering(0, false, false);
  ASSERT_NO_FATAL_FAILURE(renderJob(true));
  ASSERT_NE(core->resolvedElementSums, nullptr);
  for (const auto& e : kElementKinds) {
    SCOPED_TRACE(outputBufferName(e.kind));
    EXPECT_EQ(written(core->outputBuffer(0, core->frameSlot, e.kind)), 0);
    EXPECT_FALSE(core->resolvedElementSums->bands[e.kind].empty());
  }
  // The floor repeats its masks and filter, and lights some elements not at all.
  EXPECT_LT(core->resolvedElementSums->bytes(), sumBytes / 4);
  const std::vector<std::vector<uint16_t>> fromHalves = elementHalves();
  for (size_t i = 0; i < fromSums.size(); ++i) {
    SCOPED_TRACE(outputBufferName(kElementKinds[i].kind));
    EXPECT_EQ(fromHalves[i], fromSums[i]);
  }

  core->restartRendering(0, false, false);
  EXPECT_EQ(core->resolvedElementSums, nullptr);
  ASSERT_NO_FATAL_FAILURE(renderJob(false));
  EXPECT_EQ(elementHalves(), fromSums);

  ResolutionRequest r;
  r.outputWidth = r.renderWidth = core->outputWidth;
  r.outputHeight = r.renderHeight = core->outputHeight;
  r.offline = 1;
  r.denoiserMode = core->denoiserMode();
  r.elementFlags = 0x7FFF;
  const uint64_t sums = core->estimateMemoryUsage(r).total;
  r.resolvedElements = 1;
  const uint64_t pixels = uint64_t(core->renderWidth) * uint64_t(core->renderHeight);
  EXPECT_EQ(sums - core->estimateMemoryUsage(r).total, pixels * 6 * std::size(kElementKinds));
  core->scene->clear(0);
}

}  // namespace
}  // namespace zvdx::testing
