// The own interactive denoiser's quality through the whole core, on the
// default scene's small view: a still view restarted every frame at one
// sample per pixel against its converged reference (tests/data/denoiser,
// made once by bench/render_denoiser_reference), measured with
// scikit-image; and the history counter while the camera pans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/engine/format.h"
#include "support/npy_file.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "test_data_dir.h"
#include "zvdx/core/default_scene_core_fixture.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/options/variant.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

constexpr int kDenoiserW = benchscene::kDenoiserViewWidth, kDenoiserH = benchscene::kDenoiserViewHeight;

// Reads the arrays the test wrote and prints the PSNR of the raw and the
// denoised image against the reference, and their mean squared errors in
// the silhouette band; all in display range, clipped to [0, 1].
constexpr const char* kQualityScript = R"(import sys
import numpy as np
from skimage.metrics import mean_squared_error, peak_signal_noise_ratio
ref, raw, out, band = (np.load(p) for p in sys.argv[1:5])
ref, raw, out = (np.clip(a, 0.0, 1.0).astype(np.float64) for a in (ref, raw, out))
band = band > 0.5
print(peak_signal_noise_ratio(ref, raw, data_range=1.0), peak_signal_noise_ratio(ref, out, data_range=1.0),
      mean_squared_error(ref[band], raw[band]), mean_squared_error(ref[band], out[band]))
)";

class CoreDenoiserQuality : public DefaultSceneCoreTest {
 protected:
  // A new noise pattern every frame, so that the frames' samples differ.
  void SetUp() override { DefaultSceneCoreTest::SetUp(true); }

  // One frame of one sample per pixel (the image restarted first), its work done.
  void restartedFrame() {
    core->restartRendering(1, false, false);
    ASSERT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
    ASSERT_EQ(core->samplesDone, 1);
    idle();
  }

  PostProcess& chain() { return *core->postProcess; }
  // The software device's resources are host memory.
  static const uint8_t* host(const Texture& t) { return d3d12::Resource::from(t.resource.get())->host(); }
  // Channels 0 to 2 of every pixel of a half4 buffer, or of a half texture with `channels` channels.
  static std::vector<float> halves(const Texture& t, int keep, int channels = 4) {
    const uint8_t* base = host(t);
    uint32_t pitch = uint32_t(2 * channels * kDenoiserW);
    if (t.dimension == D3D12_RESOURCE_DIMENSION_TEXTURE2D)
      pitch = d3d12::Resource::from(t.resource.get())->layout().subresources[0].rowPitch;
    std::vector<float> out;
    for (int y = 0; y < kDenoiserH; ++y)
      for (int x = 0; x < kDenoiserW; ++x)
        for (int c = 0; c < keep; ++c) {
          uint16_t h;
          std::memcpy(&h, base + size_t(y) * pitch + size_t(2 * (channels * x + c)), 2);
          out.push_back(d3d12::engine::halfToFloat(h));
        }
    return out;
  }
  std::vector<int32_t> ids() const {
    std::vector<int32_t> out(size_t(kDenoiserW) * kDenoiserH);
    std::memcpy(out.data(), host(core->postProcess->inputs[PostProcess::kSvgfId]), 4 * out.size());
    return out;
  }
};

TEST_F(CoreDenoiserQuality, StillViewAfterEightFramesBeatsTheRawImageAndDoesNotBleedAcrossTheSilhouette) {
  ASSERT_EQ(chain().denoiserMode, SOLVANE);
  // The first pass after a load resets the histories and is not post-processed.
  ASSERT_NO_FATAL_FAILURE(restartedFrame());
  for (int f = 0; f < 8; ++f) ASSERT_NO_FATAL_FAILURE(restartedFrame());

  const std::vector<float> raw = halves(chain().inputs[PostProcess::kBeauty], 3);
  const std::vector<float> denoised = halves(chain().texPostTemp, 3);
  // The 3-pixel band along the sphere's silhouette: pixels with an instance
  // other than a 4-neighbour's, and their 4-neighbours.
  const std::vector<int32_t> id = ids();
  const auto at = [&](int x, int y) { return id[size_t(y) * kDenoiserW + size_t(x)]; };
  std::vector<float> edge(id.size(), 0.0f), band(id.size(), 0.0f);
  for (int y = 1; y + 1 < kDenoiserH; ++y)
    for (int x = 1; x + 1 < kDenoiserW; ++x) {
      const int i = at(x, y);
      if (i != at(x - 1, y) || i != at(x + 1, y) || i != at(x, y - 1) || i != at(x, y + 1))
        edge[size_t(y) * kDenoiserW + size_t(x)] = 1.0f;
    }
  int bandPixels = 0;
  for (int y = 1; y + 1 < kDenoiserH; ++y)
    for (int x = 1; x + 1 < kDenoiserW; ++x) {
      const size_t p = size_t(y) * kDenoiserW + size_t(x);
      if (edge[p] + edge[p - 1] + edge[p + 1] + edge[p - kDenoiserW] + edge[p + kDenoiserW] > 0.0f) {
        band[p] = 1.0f;
        ++bandPixels;
      }
    }
  ASSERT_GT(bandPixels, 100) << "the sphere's outline is in view";

  testsupport::TempFolder temp;
  const std::vector<size_t> shape{size_t(kDenoiserH), size_t(kDenoiserW), 3};
  ASSERT_TRUE(testsupport::writeNpyFloat32(temp / "raw.npy", raw, shape));
  ASSERT_TRUE(testsupport::writeNpyFloat32(temp / "denoised.npy", denoised, shape));
  ASSERT_TRUE(
      testsupport::writeNpyFloat32(temp / "band.npy", band, {size_t(kDenoiserH), size_t(kDenoiserW)}));
  {
    FILE* f = std::fopen((temp / "quality.py").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(kQualityScript, f);
    std::fclose(f);
  }
  const std::string reference =
      std::string(SOLVANE_TEST_DATA_DIR) + "/denoiser/default_scene_128x96_4096spp.npy";
  // Debian's interpreter, where python3-skimage installs.
  const std::string printed = testsupport::runTool(
      "/usr/bin/python3 " + (temp / "quality.py") + " " + reference + " " + (temp / "raw.npy") + " " +
      (temp / "denoised.npy") + " " + (temp / "band.npy") + " 2>&1");
  double rawPsnr = 0, outPsnr = 0, rawBand = 0, outBand = 0;
  ASSERT_EQ(std::sscanf(printed.c_str(), "%lf %lf %lf %lf", &rawPsnr, &outPsnr, &rawBand, &outBand), 4)
      << printed;
  RecordProperty("raw_psnr_db", std::to_string(rawPsnr));
  RecordProperty("denoised_psnr_db", std::to_string(outPsnr));
  RecordProperty("raw_band_mse", std::to_string(rawBand));
  RecordProperty("denoised_band_mse", std::to_string(outBand));
  EXPECT_GE(outPsnr, rawPsnr + 6.0);
  EXPECT_LE(outBand, 0.5 * rawBand);
}

// A field of boxes of many heights on a floor, one diffuse mesh lit by a
// uniform environment of 1 alone, as the engine benchmark's model is: flat
// faces a few pixels wide whose shading changes at every edge and corner,
// all of one instance, so only the guides tell the edges apart.
zvdx::MeshGeometryData boxFieldMesh() {
  using ZUtils::Vector;
  std::vector<Vector> positions;
  std::vector<int> corners, normalCorners;
  const std::vector<Vector> normals = {{0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  const auto quad = [&](Vector a, Vector b, Vector c, Vector d, int normal) {
    const int base = int(positions.size());
    positions.insert(positions.end(), {a, b, c, d});
    corners.insert(corners.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    normalCorners.insert(normalCorners.end(), 6, normal);
  };
  quad({-30, -30, 0}, {30, -30, 0}, {30, 30, 0}, {-30, 30, 0}, 0);
  constexpr int kCells = 12;
  constexpr float kCell = 0.5f, kBox = 0.4f;
  for (int i = 0; i < kCells; ++i)
    for (int j = 0; j < kCells; ++j) {
      uint32_t h = uint32_t(i * kCells + j) * 0x9E3779B1u;
      h ^= h >> 15;
      h *= 0x85EBCA77u;
      h ^= h >> 13;
      const float x0 = (float(i) - 0.5f * kCells) * kCell, y0 = (float(j) - 0.5f * kCells) * kCell;
      const float x1 = x0 + kBox, y1 = y0 + kBox, z = 0.1f + 0.9f * float(h & 0xFF) / 255.0f;
      quad({x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, 0);
      quad({x1, y0, 0}, {x1, y1, 0}, {x1, y1, z}, {x1, y0, z}, 1);
      quad({x0, y1, 0}, {x0, y0, 0}, {x0, y0, z}, {x0, y1, z}, 2);
      quad({x1, y1, 0}, {x0, y1, 0}, {x0, y1, z}, {x1, y1, z}, 3);
      quad({x0, y0, 0}, {x1, y0, 0}, {x1, y0, z}, {x0, y0, z}, 4);
    }
  zvdx::MeshGeometryData m;
  m.name = "box field";
  m.triangleCount = int32_t(corners.size() / 3);
  m.channels.append(benchscene::demoChannel(zvdx::GeometryChannel::kPositions, positions, corners));
  m.channels.append(benchscene::demoChannel(zvdx::GeometryChannel::kNormals, normals, normalCorners));
  return m;
}

bool buildBoxFieldUnderUniformEnvironment(ToviraCore& core) {
  Scene& scene = *core.scene;
  HLSLBRDFData diffuse = benchscene::plainMaterial({0.5f, 0.5f, 0.5f}, 1.5f, 1.0f);
  diffuse.brdfFlags = 0;
  if (!benchscene::addMesh(scene, boxFieldMesh(), 0x2000000u) || !scene.setPathTables(nullptr, 0, &diffuse, 1))
    return false;
  CameraParams& camera = *scene.currentCameraParams();
  camera.transform.offset = ZUtils::Vector(0.6f, -5.0f, 5.0f);
  camera.lookAt(ZUtils::Vector(0.0f, -0.2f, 0.0f));
  camera.fov = 55.0f;
  camera.updateFov();
  RendererOptionsImpl& options = *core.rendererOptions;
  options.env_color->setValue(Variant(ZUtils::Color(1.0f, 1.0f, 1.0f)));
  options.env_intensity->setValue(Variant(1.0f));
  options.num_total_bounces->setInt(2);
  return true;
}

// A still view accumulating samples (no restart between frames): at every
// count the denoised image is at least as close to the converged one as the
// raw accumulation it started from, over the surface pixels. The converged
// image is the accumulation's own long run, so both share its pixel filter.
// On the box field the accumulation converges faster than its samples'
// variance says, and the filter's blur along the edges outgrows the noise
// it removes from 16 samples on unless the resolve sees the real error.
struct AccumulationCase {
  const char* name;
  bool (*build)(ToviraCore&);
  std::vector<int> samples;
};

class CoreDenoiserAccumulation : public CoreDenoiserQuality,
                                 public ::testing::WithParamInterface<AccumulationCase> {};

TEST_P(CoreDenoiserAccumulation, AnAccumulationIsNeverFartherFromTheConvergedImageDenoisedThanRaw) {
  {
    const AccumulationCase& c = GetParam();
    TearDown();
    ASSERT_NO_FATAL_FAILURE(DefaultSceneCoreTest::SetUp(true, c.build));
    ASSERT_EQ(chain().denoiserMode, SOLVANE);
    ASSERT_NO_FATAL_FAILURE(restartedFrame());
    ASSERT_TRUE(chain().inputs[PostProcess::kNoiseLevel].resource) << "the accumulation's noise estimate is bound";
    const std::vector<int32_t> id = ids();
    const auto accumulate = [&](int samples) {
      core->restartRendering(1, false, false);
      for (int s = 0; s < samples; ++s) {
        EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), 0);
        idle();
      }
      EXPECT_EQ(core->samplesDone, samples);
    };
    // The reference is the accumulation alone: its frames are traced
    // without the chain, which composes only the last.
    core->composeIntervalMs = std::numeric_limits<int32_t>::max();
    core->restartRendering(1, false, false);
    constexpr int kConverged = 512;
    for (int s = 1; s <= kConverged; ++s) {
      if (s == kConverged) core->composeNextFrame();
      EXPECT_EQ(core->renderFrame(0, nullptr, nullptr), s == kConverged ? 0 : 5) << s;
      idle();
    }
    EXPECT_EQ(core->samplesDone, kConverged);
    core->composeIntervalMs = 0;
    const std::vector<float> converged = halves(chain().inputs[PostProcess::kBeauty], 3);
    const auto rms = [&](const std::vector<float>& image) {
      double sum = 0.0;
      int n = 0;
      for (size_t p = 0; p < id.size(); ++p)
        if (id[p] >= 0)
          for (int k = 0; k < 3; ++k, ++n) sum += std::pow(double(image[3 * p + k]) - converged[3 * p + k], 2.0);
      return std::sqrt(sum / std::max(n, 1));
    };
    for (const int samples : c.samples) {
      accumulate(samples);
      const double raw = rms(halves(chain().inputs[PostProcess::kBeauty], 3));
      const double denoised = rms(halves(chain().texPostTemp, 3));
      const std::string key = std::string(c.name) + "_" + std::to_string(samples);
      RecordProperty("rms_raw_" + key, std::to_string(raw));
      RecordProperty("rms_denoised_" + key, std::to_string(denoised));
      EXPECT_LE(denoised, raw) << samples << " samples";
    }
  }
}

// One scene per case, so that each stays well inside a test's time limit.
INSTANTIATE_TEST_SUITE_P(Scenes, CoreDenoiserAccumulation,
                         ::testing::Values(AccumulationCase{"default", benchscene::buildDefaultScene, {4, 16, 64}},
                                           AccumulationCase{"box_field", buildBoxFieldUnderUniformEnvironment,
                                                            {16, 64}}),
                         [](const ::testing::TestParamInfo<AccumulationCase>& info) {
                           return std::string(info.param.name);
                         });

// The camera pans sideways a few pixels per frame. On the floor, a pixel
// whose four previous-frame neighbours around its reprojected position (its
// centre minus "Velocity") were floor with one history length carries that
// history one frame further; a pixel that all four were something else
// (the sphere, which moves across the floor by parallax) starts a new one.
TEST_F(CoreDenoiserQuality, PanningCameraGrowsTheHistoryOnStaticSurfacesAndRestartsItOnDisoccludedPixels) {
  ASSERT_NO_FATAL_FAILURE(restartedFrame());
  ASSERT_NO_FATAL_FAILURE(restartedFrame());
  const auto counter = [&] {
    return halves(chain().rgbDenoiser.texHistoryCounter[chain().frameSlot ^ 1], 1, 1);
  };
  std::vector<int32_t> previousIds = ids();
  std::vector<float> previousCount = counter();
  const int32_t floor = previousIds[size_t(kDenoiserH - 1) * kDenoiserW + kDenoiserW / 2];
  int sphere = 0;  // pixels of what is neither the floor nor the background
  for (int32_t id : previousIds) sphere += id != floor && id >= 0;
  ASSERT_GT(sphere, kDenoiserW * kDenoiserH / 20);
  int grown = 0, restarted = 0;
  double firstMotion = 0.0;  // mean horizontal motion on the floor in the first panned frame
  for (int f = 0; f < 5; ++f) {
    CameraParams& camera = *core->scene->currentCameraParams();
    camera.transform.offset = camera.transform.offset + camera.transform.m[0] * 0.4f;
    camera.changed = 1;
    ASSERT_NO_FATAL_FAILURE(restartedFrame());
    const std::vector<int32_t> now = ids();
    const std::vector<float> count = counter();
    std::vector<float> velocity(2 * now.size());
    std::memcpy(velocity.data(), host(chain().inputs[PostProcess::kVelocity]), 4 * velocity.size());
    // The motion is since the previous frame, one step of the pan, not since the first frame.
    double motion = 0.0;
    int floorPixels = 0;
    for (size_t p = 0; p < now.size(); ++p)
      if (now[p] == floor) {
        motion += velocity[2 * p];
        ++floorPixels;
      }
    motion /= std::max(floorPixels, 1);
    if (f == 0) firstMotion = motion;
    EXPECT_LT(std::abs(firstMotion), 8.0) << "a few pixels per frame";
    EXPECT_GT(std::abs(firstMotion), 1.0);
    EXPECT_NEAR(motion, firstMotion, 0.2 * std::abs(firstMotion)) << "frame " << f;
    for (int y = 0; y < kDenoiserH; ++y)
      for (int x = 0; x < kDenoiserW; ++x) {
        const size_t p = size_t(y) * kDenoiserW + size_t(x);
        if (now[p] != floor) continue;
        const float px = float(x) - velocity[2 * p], py = float(y) - velocity[2 * p + 1];
        const int x0 = int(std::floor(px)), y0 = int(std::floor(py));
        if (x0 < 0 || y0 < 0 || x0 + 1 >= kDenoiserW || y0 + 1 >= kDenoiserH) continue;
        int same = 0, other = 0;
        bool oneLength = true;
        for (int k = 0; k < 4; ++k) {
          const size_t q = size_t(y0 + (k >> 1)) * kDenoiserW + size_t(x0 + (k & 1));
          (previousIds[q] == floor ? same : other) += 1;
          oneLength = oneLength && previousCount[q] == previousCount[size_t(y0) * kDenoiserW + size_t(x0)];
        }
        if (same == 4 && oneLength) {
          EXPECT_EQ(count[p], previousCount[size_t(y0) * kDenoiserW + size_t(x0)] + 1.0f) << x << "," << y;
          ++grown;
        } else if (other == 4) {
          EXPECT_EQ(count[p], 1.0f) << x << "," << y;
          ++restarted;
        }
      }
    previousIds = now;
    previousCount = count;
  }
  EXPECT_GT(grown, 5 * kDenoiserW * kDenoiserH / 4);
  EXPECT_GT(restarted, 20);
  RecordProperty("history_grown", grown);
  RecordProperty("history_restarted", restarted);
}

}  // namespace
}  // namespace zvdx::testing
