// Keyed scenes rendered by the real program under its console wrapper: a
// sphere that translates between two keys and a camera that tracks past a
// static sphere, each frame's silhouette (Object Mask) and screen motion
// (Velocity) against the closed-form projection, and the frames and rate of
// the videos of ranged jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/console_job.h"
#include "app_test_paths.h"
#include "test_data_dir.h"
#include "support/child_process.h"
#include "support/keyed_scene.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "zvdx/kernels/path_accumulation.h"

namespace animated_scene_test {

using testsupport::readWholeFile;

using namespace testsupport::keyed;

constexpr int kSize = 128;  // square renders

double pixelX(double x, double depth) { return testsupport::keyed::imageX(x, depth, kSize); }
double focalPixels() { return kSize / 2.0 / std::tan(kFov / 2.0); }

// Means over the pixels the sphere covers whole and those the wall covers
// whole: the screen motion, and the focal length over the hit's depth, by
// which a sideways move of the point or the camera moves it on screen.
struct FrameMeasure {
  double centroidX = 0, centroidY = 0;  // of the sphere's coverage
  double coverage = 0;
  double sphereVelocityX = 0, sphereVelocityY = 0, spherePixelsPerUnit = 0;
  double wallVelocityX = 0, wallVelocityY = 0, wallPixelsPerUnit = 0;
};

// The sphere's share of each pixel from its Object Mask colour mixed with the wall's.
FrameMeasure measure(const std::string& exr) {
  int width = 0, height = 0;
  auto ch = apptest::readExrChannels(exr, width, height);
  FrameMeasure m;
  const auto sphere = zvdx::kernels::idMaskColour(kSphereId), wall = zvdx::kernels::idMaskColour(kWallId);
  const float s[3] = {sphere.x, sphere.y, sphere.z}, w[3] = {wall.x, wall.y, wall.z};
  int c = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(s[k] - w[k]) > std::fabs(s[c] - w[c])) c = k;
  const char* maskNames[3] = {"Object Mask.R", "Object Mask.G", "Object Mask.B"};
  const std::vector<float>& mask = ch[maskNames[c]];
  const std::vector<float>& vx = ch["Velocity.X"];
  const std::vector<float>& vy = ch["Velocity.Y"];
  const std::vector<float>& distance = ch["Z"];  // along the ray
  if (mask.size() != size_t(kSize) * kSize || vx.size() != mask.size() || distance.size() != mask.size()) return m;
  const double f = focalPixels();
  int whole = 0, wallWhole = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const size_t p = size_t(y) * kSize + size_t(x);
      const double dx = (x + 0.5 - kSize / 2.0) / f, dy = (y + 0.5 - kSize / 2.0) / f;
      const double pixelsPerUnit = f * std::sqrt(dx * dx + dy * dy + 1.0) / distance[p];
      const double a = std::clamp((mask[p] - w[c]) / double(s[c] - w[c]), 0.0, 1.0);
      m.coverage += a;
      m.centroidX += a * (x + 0.5);
      m.centroidY += a * (y + 0.5);
      if (a > 0.999) {
        m.sphereVelocityX += vx[p];
        m.sphereVelocityY += vy[p];
        m.spherePixelsPerUnit += pixelsPerUnit;
        ++whole;
      } else if (a < 0.001) {
        m.wallVelocityX += vx[p];
        m.wallVelocityY += vy[p];
        m.wallPixelsPerUnit += pixelsPerUnit;
        ++wallWhole;
      }
    }
  if (m.coverage > 0) {
    m.centroidX /= m.coverage;
    m.centroidY /= m.coverage;
  }
  if (whole > 0) {
    m.sphereVelocityX /= whole;
    m.sphereVelocityY /= whole;
    m.spherePixelsPerUnit /= whole;
  }
  if (wallWhole > 0) {
    m.wallVelocityX /= wallWhole;
    m.wallVelocityY /= wallWhole;
    m.wallPixelsPerUnit /= wallWhole;
  }
  return m;
}

std::string frameFile(const std::string& base, int frame, const char* extension) {
  char number[16];
  std::snprintf(number, sizeof number, ".%05d", frame);
  return base + number + extension;
}

constexpr double kJobSeconds = 300;  // generous: the machine may be busy building

class AnimatedSceneProcess : public ::testing::Test {
 protected:
  AnimatedSceneProcess() { std::filesystem::create_directories(T / "o"); }

  int run(const std::vector<std::string>& args, const std::string& name) {
    return apptest::runConsoleJob(T, args, name, kJobSeconds);
  }
  std::string out(const std::string& name) const { return readWholeFile(T / (name + ".out")); }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = T / name;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
    return path;
  }
  // Renders frames 0 to 6 of `sceneText` into EXR files; their base name.
  std::string renderFrames(const std::string& name, const std::string& sceneText) {
    const std::string path = write(name + ".zvscene", sceneText);
    const std::string base = T / ("o/" + name);
    const int code = run({"-s", path, "-o", base + ".exr", "-ow", std::to_string(kSize), "-oh", std::to_string(kSize),
                          "-samples", "4", "-denoiser", "false", "-frames", "0-6", "-headless"},
                         name);
    EXPECT_EQ(code, 0) << out(name);
    return base;
  }

  testsupport::TempFolder T;
};

// The sphere's offset of the outline's centroid from its projected centre
// stays far below the tolerance at this size and depth.
TEST_F(AnimatedSceneProcess, AKeyedSphereMovesAlongItsKeysAndItsVelocityIsTheLastFramesMotion) {
  constexpr double x0 = -0.6, x1 = 0.6;
  const std::string base = renderFrames("sphere", scene(translation(0, 0, 0), keyedX(x0, x1, -kSphereDepth), 6));
  for (int frame = 0; frame <= 6; ++frame) {
    SCOPED_TRACE(frame);
    const FrameMeasure m = measure(frameFile(base, frame, ".exr"));
    ASSERT_GT(m.coverage, 20.0);
    EXPECT_NEAR(m.centroidX, pixelX(keyedAt(x0, x1, frame), kSphereDepth), 1.0);
    EXPECT_NEAR(m.centroidY, kSize / 2.0, 1.0);
    // The first frame has no frame before it. Each point of the sphere moves
    // by the keys' step over its own depth.
    const double step = frame == 0 ? 0.0 : keyedAt(x0, x1, frame) - keyedAt(x0, x1, frame - 1);
    const double motion = step * m.spherePixelsPerUnit;
    if (frame > 0 && frame <= kLastKey) EXPECT_NEAR(step * focalPixels() / kSphereDepth, motion, 0.05 * motion);
    EXPECT_NEAR(m.sphereVelocityX, motion, std::max(0.1, 0.02 * std::fabs(motion)));
    EXPECT_NEAR(m.sphereVelocityY, 0.0, 0.1);
    EXPECT_NEAR(m.wallVelocityX, 0.0, 1e-3);
    EXPECT_NEAR(m.wallVelocityY, 0.0, 1e-3);
  }
}

TEST_F(AnimatedSceneProcess, AKeyedCameraTracksPastAStaticSphereAndTheWallMovesWithIt) {
  constexpr double c0 = 0.0, c1 = 0.8;
  const std::string base = renderFrames("dolly", scene(keyedX(c0, c1, 0.0), translation(0, 0, -kSphereDepth), 6));
  for (int frame = 0; frame <= 6; ++frame) {
    SCOPED_TRACE(frame);
    const FrameMeasure m = measure(frameFile(base, frame, ".exr"));
    ASSERT_GT(m.coverage, 20.0);
    const double camera = keyedAt(c0, c1, frame), before = frame == 0 ? camera : keyedAt(c0, c1, frame - 1);
    EXPECT_NEAR(m.centroidX, pixelX(-camera, kSphereDepth), 1.0);
    EXPECT_NEAR(m.centroidY, kSize / 2.0, 1.0);
    // A point at depth z moves by -f / z for each unit the camera moves.
    const double sphereMotion = (before - camera) * m.spherePixelsPerUnit;
    const double wallMotion = (before - camera) * m.wallPixelsPerUnit;
    EXPECT_NEAR(m.wallPixelsPerUnit, focalPixels() / kWallDepth, 0.02 * focalPixels() / kWallDepth);
    EXPECT_NEAR(m.sphereVelocityX, sphereMotion, std::max(0.1, 0.02 * std::fabs(sphereMotion)));
    EXPECT_NEAR(m.wallVelocityX, wallMotion, std::max(0.1, 0.02 * std::fabs(wallMotion)));
    EXPECT_NEAR(m.wallVelocityY, 0.0, 0.1);
  }
}

// The mean of each channel over each of 4 x 4 regions of `frames` square
// RGB images of kSize, one after the other in `rgb`.
std::vector<double> regionMeans(const std::string& rgb, int frames) {
  constexpr int kRegions = 4, kSide = kSize / kRegions;
  std::vector<double> means(size_t(frames) * kRegions * kRegions * 3, 0.0);
  if (rgb.size() != size_t(frames) * kSize * kSize * 3) return {};
  for (int f = 0; f < frames; ++f)
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t region = (size_t(f) * kRegions + size_t(y / kSide)) * kRegions + size_t(x / kSide);
          means[region * 3 + size_t(c)] +=
              double(uint8_t(rgb[((size_t(f) * kSize + size_t(y)) * kSize + size_t(x)) * 3 + size_t(c)])) /
              (kSide * kSide);
        }
  return means;
}

std::string decodedRgb(const std::string& file) {
  return testsupport::runTool("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
}

// One rule for ranges: a range partly outside the scene's frames is clamped
// with a warning, one wholly outside is refused, and a video holds exactly
// the frames rendered at the scene's rate, one frame included, each the
// image the same job writes as a still.
TEST_F(AnimatedSceneProcess, RangedVideosHoldTheRenderedFramesAtTheScenesRate) {
  const std::string room = std::string(SOLVANE_TEST_DATA_DIR) + "/../../data/samples/room/room.zvscene";
  const std::string keyedScene =
      write("keyed.zvscene", scene(translation(0, 0, 0), keyedX(-0.6, 0.6, -kSphereDepth), 6));
  const struct {
    const char* name;
    const std::string& scene;
    const char* frames;
    const char* extension;
    int code;
    const char* line;  // the console's first line; empty: none
    int videoFrames;   // 0: no file
    int firstFrame;    // of the frames rendered
  } cases[] = {
      {"room-0-3", room, "0-3", ".mp4", 0, "WARNING: Frame range clamped to 0-0.", 1, 0},
      {"room-3-3", room, "3-3", ".mkv", 1, "ERROR: Invalid frame range! (0-0 is available)", 0, 0},
      {"room-5-8", room, "5-8", ".mp4", 1, "ERROR: Invalid frame range! (0-0 is available)", 0, 0},
      {"keyed-0-3", keyedScene, "0-3", ".mkv", 0, "", 4, 0},
      {"keyed-0-3-mp4", keyedScene, "0-3", ".mp4", 0, "", 4, 0},
      {"keyed-3-3", keyedScene, "3-3", ".mp4", 0, "", 1, 3},
      {"keyed-5-8", keyedScene, "5-8", ".mkv", 0, "WARNING: Frame range clamped to 5-6.", 2, 5},
  };
  const auto job = [&](const std::string& scenePath, const std::string& output, const char* frames,
                       const std::string& name) {
    return run({"-s", scenePath, "-o", output, "-ow", std::to_string(kSize), "-oh", std::to_string(kSize), "-samples",
                "1", "-frames", frames, "-headless"},
               name);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string video = T / ("o/" + std::string(c.name) + c.extension);
    EXPECT_EQ(job(c.scene, video, c.frames, c.name), c.code) << out(c.name);
    std::string first = out(c.name);
    // The denoiser's fallback note is no part of the job's answer.
    if (first.rfind("WARNING: Falling back", 0) == 0) first.erase(0, first.find('\n') + 1);
    first = first.substr(0, first.find('\n'));
    if (*c.line) EXPECT_EQ(first, c.line);
    else EXPECT_EQ(first.find("Frame range"), std::string::npos) << first;
    ASSERT_EQ(std::filesystem::exists(video), c.videoFrames > 0);
    if (c.videoFrames == 0) continue;
    const std::string packets =
        testsupport::runTool("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + video + "'");
    std::istringstream lines(packets);
    std::vector<double> times;
    for (double t; lines >> t;) times.push_back(t);
    ASSERT_EQ(int(times.size()), c.videoFrames) << packets;
    // MP4 stamps whole frames; Matroska counts milliseconds, truncated.
    std::sort(times.begin(), times.end());
    for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 1.0 / 24.0, 1.5e-3) << packets;
    if (times.size() > 1)
      EXPECT_NEAR((times.back() - times.front()) / double(times.size() - 1), 1.0 / 24.0, 1e-3 / (times.size() - 1));
    // Both containers state the scene's rate and the frames decoded.
    EXPECT_EQ(testsupport::runTool("ffprobe -v error -select_streams v -count_frames -show_entries "
                                   "stream=r_frame_rate,avg_frame_rate,nb_read_frames -of csv=p=0 '" +
                                   video + "'"),
              "24/1,24/1," + std::to_string(c.videoFrames) + "\n");

    // Each decoded frame shows what the still of that frame shows, across
    // the whole picture: no bars, no picture of another shape.
    const std::string stills = T / ("o/" + std::string(c.name) + "-still.png");
    ASSERT_EQ(job(c.scene, stills, c.frames, std::string(c.name) + "-still"), 0);
    std::string stillRgb;
    for (int i = 0; i < c.videoFrames; ++i) stillRgb += decodedRgb(frameFile(T / ("o/" + std::string(c.name) + "-still"),
                                                                              c.firstFrame + i, ".png"));
    const std::vector<double> fromVideo = regionMeans(decodedRgb(video), c.videoFrames);
    const std::vector<double> fromStills = regionMeans(stillRgb, c.videoFrames);
    ASSERT_FALSE(fromVideo.empty()) << "every frame decodes at the job's size";
    ASSERT_FALSE(fromStills.empty()) << "every frame's still was written";
    for (size_t i = 0; i < fromVideo.size(); ++i)
      EXPECT_NEAR(fromVideo[i], fromStills[i], 12.0) << "frame " << i / 48 << ", region " << i / 3 % 16
                                                     << ", channel " << i % 3;
  }
}

// A scene whose keys and range count 24 a second but which renders at 12:
// keys at 0 and 24 (a second), the range 0 to 24. Its frames are 0 to 12 at
// 12 a second, the last one at the last key, whether a video records its
// whole range or a PNG sequence asks for more.
TEST_F(AnimatedSceneProcess, TheScenesRangeMapsToFramesAtItsOutputRateForImagesAndVideos) {
  constexpr double x0 = -0.6, x1 = 0.6;
  std::string text = scene(translation(0, 0, 0),
                           "anim [ 0: " + translation(x0, 0, -kSphereDepth) + " 24: " +
                               translation(x1, 0, -kSphereDepth) + " ]",
                           24);
  text.replace(text.find("frames_per_second = float 24;"), 29, "frames_per_second = float 12;");
  text.replace(text.find("meters_scale = float 1;"), 23, "meters_scale = float 1;\n  frames_scale = float 24;");
  const std::string path = write("halfrate.zvscene", text);
  const std::vector<std::string> job = {"-s", path, "-ow", std::to_string(kSize), "-oh", std::to_string(kSize),
                                        "-samples", "1", "-headless"};
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), job.begin(), job.end());
    return args;
  };

  // More frames asked than the scene has: clamped to its 13.
  const std::string base = T / "o/half";
  ASSERT_EQ(run(with({"-o", base + ".png", "-frames", "0-24"}), "png"), 0) << out("png");
  EXPECT_EQ(out("png").substr(0, out("png").find('\n')), "WARNING: Frame range clamped to 0-12.");
  EXPECT_TRUE(std::filesystem::exists(frameFile(base, 12, ".png")));
  EXPECT_FALSE(std::filesystem::exists(frameFile(base, 13, ".png")));
  // The red sphere's centre on the frames: at the first key, halfway, at the last key.
  const auto sphereX = [&](int frame) {
    const std::string rgb = decodedRgb(frameFile(base, frame, ".png"));
    double sum = 0, weight = 0;
    for (size_t p = 0; p + 2 < rgb.size(); p += 3) {
      const int r = uint8_t(rgb[p]), g = uint8_t(rgb[p + 1]), b = uint8_t(rgb[p + 2]);
      if (r > 2 * std::max(g, b) + 40) {
        sum += double((p / 3) % kSize) + 0.5;
        weight += 1;
      }
    }
    return weight > 0 ? sum / weight : -1.0;
  };
  EXPECT_NEAR(sphereX(0), pixelX(x0, kSphereDepth), 1.5);
  EXPECT_NEAR(sphereX(6), pixelX(0.0, kSphereDepth), 1.5);
  EXPECT_NEAR(sphereX(12), pixelX(x1, kSphereDepth), 1.5);

  // A video given no range records the scene's: 13 frames at 12 a second,
  // the last at 1 s and showing what frame 12 shows.
  const std::string video = T / "o/half.mp4";
  ASSERT_EQ(run(with({"-o", video}), "video"), 0) << out("video");
  EXPECT_EQ(out("video").find("WARNING"), std::string::npos) << out("video");
  EXPECT_EQ(testsupport::runTool("ffprobe -v error -select_streams v -count_frames -show_entries "
                                 "stream=r_frame_rate,nb_read_frames -of csv=p=0 '" + video + "'"),
            "12/1,13\n");
  const std::string last =
      testsupport::runTool("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" + video +
                           "' | sort -g | tail -1");
  EXPECT_NEAR(std::stod(last), 1.0, 1e-3) << last;
  const std::vector<double> fromVideo = regionMeans(decodedRgb(video), 13);
  const std::vector<double> fromStill = regionMeans(decodedRgb(frameFile(base, 12, ".png")), 1);
  ASSERT_EQ(fromVideo.size(), 13 * fromStill.size());
  for (size_t i = 0; i < fromStill.size(); ++i)
    EXPECT_NEAR(fromVideo[12 * fromStill.size() + i], fromStill[i], 12.0) << "region " << i / 3;

  // The sample room: a range of five frames, or none (one frame).
  const std::string room = std::string(SOLVANE_TEST_DATA_DIR) + "/../../data/samples/room/room.zvscene";
  std::string ranged = readWholeFile(room);
  const std::string rate = "frames_per_second = float 24;";
  ranged.insert(ranged.find(rate) + rate.size(), " anim_start = float 0; anim_end = float 4;");
  for (const char* part : {"room_geometry.zvscene", "room_materials.zvscene"})
    std::filesystem::copy_file(std::filesystem::path(room).parent_path() / part, T / part);
  const struct {
    const char* name;
    std::string scene;
    int frames;
  } rooms[] = {{"ranged", write("ranged_room.zvscene", ranged), 5}, {"static", room, 1}};
  for (const auto& r : rooms) {
    SCOPED_TRACE(r.name);
    const std::string clip = T / ("o/" + std::string(r.name) + ".mkv");
    ASSERT_EQ(run({"-s", r.scene, "-o", clip, "-ow", "128", "-oh", "128", "-samples", "1", "-headless"}, r.name), 0)
        << out(r.name);
    EXPECT_EQ(testsupport::runTool("ffprobe -v error -select_streams v -count_frames -show_entries "
                                   "stream=nb_read_frames -of csv=p=0 '" + clip + "'"),
              std::to_string(r.frames) + "\n");
  }
}

}  // namespace animated_scene_test
