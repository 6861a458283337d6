// Keyed scenes rendered by the real program under its console wrapper: a
// sphere that translates between two keys and a camera that tracks past a
// static sphere, each frame's silhouette (Object Mask) and screen motion
// (Velocity) against the closed-form projection, in one job and in chunks of
// the range; the motion blur and the depth of field of the written images
// against the spread their closed forms give; and the frames and rate of the
// videos of ranged jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <QImage>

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
  // The largest distance from 1 of a normal's length (those of the
  // background are 0), and how many pixels have one.
  double normalLengthError = 0;
  int normals = 0;
};

using Channels = std::map<std::string, std::vector<float>>;

// The sphere's share of each pixel from its Object Mask colour mixed with
// the wall's; empty without the mask.
std::vector<double> sphereCoverage(Channels& ch) {
  const auto sphere = zvdx::kernels::idMaskColour(kSphereId), wall = zvdx::kernels::idMaskColour(kWallId);
  const float s[3] = {sphere.x, sphere.y, sphere.z}, w[3] = {wall.x, wall.y, wall.z};
  int c = 0;
  for (int k = 1; k < 3; ++k)
    if (std::fabs(s[k] - w[k]) > std::fabs(s[c] - w[c])) c = k;
  const char* maskNames[3] = {"Object Mask.R", "Object Mask.G", "Object Mask.B"};
  const std::vector<float>& mask = ch[maskNames[c]];
  if (mask.size() != size_t(kSize) * kSize) return {};
  std::vector<double> coverage(mask.size());
  for (size_t p = 0; p < mask.size(); ++p)
    coverage[p] = std::clamp((mask[p] - w[c]) / double(s[c] - w[c]), 0.0, 1.0);
  return coverage;
}

FrameMeasure measure(const std::string& exr) {
  int width = 0, height = 0;
  auto ch = apptest::readExrChannels(exr, width, height);
  FrameMeasure m;
  const std::vector<double> coverage = sphereCoverage(ch);
  const std::vector<float>& vx = ch["Velocity.X"];
  const std::vector<float>& vy = ch["Velocity.Y"];
  const std::vector<float>& distance = ch["Z"];  // along the ray
  if (coverage.empty() || vx.size() != coverage.size() || distance.size() != coverage.size() ||
      ch["Bumped Normals.X"].size() != coverage.size())
    return m;
  const double f = focalPixels();
  int whole = 0, wallWhole = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const size_t p = size_t(y) * kSize + size_t(x);
      const double dx = (x + 0.5 - kSize / 2.0) / f, dy = (y + 0.5 - kSize / 2.0) / f;
      const double pixelsPerUnit = f * std::sqrt(dx * dx + dy * dy + 1.0) / distance[p];
      const double a = coverage[p];
      const double nx = ch["Bumped Normals.X"][p], ny = ch["Bumped Normals.Y"][p],
                   nz = ch["Bumped Normals.Z"][p];
      if (const double length = std::sqrt(nx * nx + ny * ny + nz * nz); length > 0) {
        m.normalLengthError = std::max(m.normalLengthError, std::fabs(length - 1.0));
        ++m.normals;
      }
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
  // Renders `frames` of `sceneText` into EXR files named `output` (`name`
  // without one) and the frame number; their base name.
  std::string renderFrames(const std::string& name, const std::string& sceneText,
                           const std::string& frames = "0-6", const std::string& output = "") {
    const std::string path = write(name + ".zvscene", sceneText);
    const std::string base = T / ("o/" + (output.empty() ? name : output));
    const int code =
        run({"-s", path, "-o", base + ".exr", "-ow", std::to_string(kSize), "-oh", std::to_string(kSize),
             "-samples", "4", "-denoiser", "false", "-frames", frames, "-headless"},
            name);
    EXPECT_EQ(code, 0) << out(name);
    return base;
  }

  testsupport::TempFolder T;
};

// The keyed sphere and the keyed camera, and what each frame of theirs
// shows: the outline where the keys put it and every point's screen motion
// from the frame before. The first frame has no frame before it: the keys
// hold before their first.
constexpr double kSphereFrom = -0.6, kSphereTo = 0.6;
constexpr double kCameraFrom = 0.0, kCameraTo = 0.8;

std::string sphereScene() {
  return scene(translation(0, 0, 0), keyedX(kSphereFrom, kSphereTo, -kSphereDepth), 6);
}
std::string dollyScene() {
  return scene(keyedX(kCameraFrom, kCameraTo, 0.0), translation(0, 0, -kSphereDepth), 6);
}

// The sphere's offset of the outline's centroid from its projected centre
// stays far below the tolerance at this size and depth.
void expectSphereFrame(const FrameMeasure& m, int frame) {
  constexpr double x0 = kSphereFrom, x1 = kSphereTo;
  ASSERT_GT(m.coverage, 20.0);
  EXPECT_NEAR(m.centroidX, pixelX(keyedAt(x0, x1, frame), kSphereDepth), 1.0);
  EXPECT_NEAR(m.centroidY, kSize / 2.0, 1.0);
  // Each point of the sphere moves by the keys' step over its own depth.
  const double step = keyedAt(x0, x1, frame) - keyedAt(x0, x1, frame - 1);
  const double motion = step * m.spherePixelsPerUnit;
  if (frame > 0 && frame <= kLastKey) EXPECT_NEAR(step * focalPixels() / kSphereDepth, motion, 0.05 * motion);
  EXPECT_NEAR(m.sphereVelocityX, motion, std::max(0.1, 0.02 * std::fabs(motion)));
  EXPECT_NEAR(m.sphereVelocityY, 0.0, 0.1);
  EXPECT_NEAR(m.wallVelocityX, 0.0, 1e-3);
  EXPECT_NEAR(m.wallVelocityY, 0.0, 1e-3);
  // The wall fills the view: every pixel has a normal, the sphere's
  // silhouette the unit mean of the two surfaces'.
  EXPECT_EQ(m.normals, kSize * kSize);
  EXPECT_LT(m.normalLengthError, 0.002);
}

void expectDollyFrame(const FrameMeasure& m, int frame) {
  constexpr double c0 = kCameraFrom, c1 = kCameraTo;
  ASSERT_GT(m.coverage, 20.0);
  const double camera = keyedAt(c0, c1, frame), before = keyedAt(c0, c1, frame - 1);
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

TEST_F(AnimatedSceneProcess, AKeyedSphereMovesAlongItsKeysAndItsVelocityIsTheLastFramesMotion) {
  const std::string base = renderFrames("sphere", sphereScene());
  for (int frame = 0; frame <= 6; ++frame) {
    SCOPED_TRACE(frame);
    expectSphereFrame(measure(frameFile(base, frame, ".exr")), frame);
  }
}

TEST_F(AnimatedSceneProcess, AKeyedCameraTracksPastAStaticSphereAndTheWallMovesWithIt) {
  const std::string base = renderFrames("dolly", dollyScene());
  for (int frame = 0; frame <= 6; ++frame) {
    SCOPED_TRACE(frame);
    expectDollyFrame(measure(frameFile(base, frame, ".exr")), frame);
  }
}

// A range split into chunks, as a sequence shared among jobs or machines
// is: the first frame of every chunk moves from the frame before it, as it
// does in one job of the whole range.
TEST_F(AnimatedSceneProcess, EveryChunkOfASplitRangeHasTheVelocityOfTheWholeRange) {
  const struct {
    const char* name;
    std::string text;
    void (*expect)(const FrameMeasure&, int);
  } cases[] = {{"sphere", sphereScene(), expectSphereFrame}, {"dolly", dollyScene(), expectDollyFrame}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = renderFrames(std::string(c.name) + "-whole", c.text);
    std::string chunks;
    for (const char* range : {"0-2", "3-4", "5-6"})
      chunks =
          renderFrames(std::string(c.name) + "-" + range, c.text, range, std::string(c.name) + "-chunks");
    for (int frame = 0; frame <= 6; ++frame) {
      SCOPED_TRACE(frame);
      const FrameMeasure one = measure(frameFile(whole, frame, ".exr"));
      const FrameMeasure split = measure(frameFile(chunks, frame, ".exr"));
      c.expect(split, frame);
      EXPECT_NEAR(split.sphereVelocityX, one.sphereVelocityX, 0.05 + 0.005 * std::fabs(one.sphereVelocityX));
      EXPECT_NEAR(split.wallVelocityX, one.wallVelocityX, 0.05 + 0.005 * std::fabs(one.wallVelocityX));
    }
  }
}

// The red channel of a written image as linear light: an EXR's as it is,
// an 8-bit file's decoded from sRGB.
std::vector<double> linearRed(const std::string& file) {
  std::vector<double> red;
  if (file.size() > 4 && file.compare(file.size() - 4, 4, ".exr") == 0) {
    int width = 0, height = 0;
    auto channels = apptest::readExrChannels(file, width, height);
    red.assign(channels["R"].begin(), channels["R"].end());
    return red;
  }
  const QImage image = QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB888);
  if (image.width() != kSize || image.height() != kSize) return red;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const double v = qRed(image.pixel(x, y)) / 255.0;
      red.push_back(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
  return red;
}

// The wall's red behind every pixel: along each row, linear between the
// pixels the wall covers whole.
std::vector<double> wallBehind(const std::vector<double>& red, const std::vector<double>& coverage) {
  std::vector<double> wall(red.size(), 0.0);
  for (int y = 0; y < kSize; ++y) {
    const size_t row = size_t(y) * kSize;
    std::vector<int> open;  // the row's pixels of the wall alone
    for (int x = 0; x < kSize; ++x)
      if (coverage[row + size_t(x)] < 0.001) open.push_back(x);
    if (open.empty()) continue;
    for (int x = 0; x < kSize; ++x) {
      const auto right = std::lower_bound(open.begin(), open.end(), x);
      const int b = right == open.end() ? open.back() : *right;
      const int a = right == open.begin() ? b : *(right - 1);
      const double ra = red[row + size_t(a)], rb = red[row + size_t(b)];
      wall[row + size_t(x)] = a == b ? ra : ra + (rb - ra) * (x - a) / double(b - a);
    }
  }
  return wall;
}

// How the glowing sphere's light lies along X: its share of each pixel
// (red 1 over the wall's red behind it), summed over the rows about it; the
// profile's mass and variance.
struct Spread {
  double mass = 0, variance = 0;
};

Spread spreadOf(const std::vector<double>& red, const std::vector<double>& wall, double cx, double cy) {
  Spread s;
  if (red.size() != wall.size() || red.empty()) return s;
  double moment = 0, square = 0;
  const int x0 = std::max(0, int(cx) - 24), x1 = std::min(kSize, int(cx) + 24);
  for (int y = std::max(0, int(cy) - 16); y < std::min(kSize, int(cy) + 16); ++y)
    for (int x = x0; x < x1; ++x) {
      const size_t p = size_t(y) * kSize + size_t(x);
      const double share = std::clamp((red[p] - wall[p]) / (1.0 - wall[p]), 0.0, 1.0);
      s.mass += share;
      moment += share * (x + 0.5);
      square += share * (x + 0.5) * (x + 0.5);
    }
  if (s.mass <= 0) return s;
  const double mean = moment / s.mass;
  s.variance = square / s.mass - mean * mean;
  return s;
}

// Motion blur smears each point evenly over its motion while the shutter is
// open: the Velocity's length times the shutter's share of a frame (0.02 s
// at 24 frames a second), a box whose variance L * L / 12 adds to that of
// the sharp image, the light kept. Keys before the range move the sphere
// into the range's first frame too.
TEST_F(AnimatedSceneProcess, MotionBlurSpreadsTheSphereOverItsMotionInEveryFileOfEveryFrame) {
  constexpr double kShutter = 0.02 * 24, kFrom = -2.4, kTo = 2.4;
  const std::string path =
      write("fast.zvscene", scene(translation(0, 0, 0), keyedX(kFrom, kTo, -kSphereDepth, -kLastKey), 6));
  const auto job = [&](const char* blur, const char* extension) {
    const std::string name = std::string("fast-") + blur + "-" + (extension + 1);
    EXPECT_EQ(
        run({"-s", path, "-o", T / ("o/" + name + extension), "-ow", std::to_string(kSize), "-oh",
             std::to_string(kSize), "-samples", "16", "-motionBlur", blur, "-frames", "0-1", "-headless"},
            name),
        0)
        << out(name);
    return std::string(T / ("o/" + name));
  };
  const char* extensions[] = {".exr", ".png"};
  std::map<std::string, std::pair<std::string, std::string>> bases;  // sharp, blurred
  for (const char* e : extensions) bases[e] = {job("false", e), job("true", e)};
  for (int frame = 0; frame <= 1; ++frame) {
    SCOPED_TRACE(frame);
    const std::string sharpExr = frameFile(bases[".exr"].first, frame, ".exr");
    const FrameMeasure m = measure(sharpExr);
    ASSERT_GT(m.coverage, 20.0);
    const double motion = (kTo - kFrom) / (2 * kLastKey) * m.spherePixelsPerUnit;
    EXPECT_NEAR(m.sphereVelocityX, motion, 0.02 * motion);
    EXPECT_NEAR(measure(frameFile(bases[".exr"].second, frame, ".exr")).sphereVelocityX, m.sphereVelocityX,
                0.05);
    int width = 0, height = 0;
    auto channels = apptest::readExrChannels(sharpExr, width, height);
    const std::vector<double> coverage = sphereCoverage(channels);
    const double length = std::fabs(m.sphereVelocityX) * kShutter;
    for (const char* e : extensions) {
      SCOPED_TRACE(e);
      const std::vector<double> sharpRed = linearRed(frameFile(bases[e].first, frame, e));
      const std::vector<double> wall = wallBehind(sharpRed, coverage);
      const Spread sharp = spreadOf(sharpRed, wall, m.centroidX, m.centroidY);
      const Spread blurred =
          spreadOf(linearRed(frameFile(bases[e].second, frame, e)), wall, m.centroidX, m.centroidY);
      ASSERT_GT(sharp.mass, 20.0);
      EXPECT_NEAR(blurred.mass, sharp.mass, 0.03 * sharp.mass);
      EXPECT_NEAR(std::sqrt(std::max(12.0 * (blurred.variance - sharp.variance), 0.0)), length, 0.1 * length);
    }
  }
}

// The scene file's depth of field reaches a job's image: through an
// aperture of diameter A focused at d, a point at depth z spreads over a
// disc of radius A / 2 * |z - d| / z on the plane in focus, f / d pixels a
// unit there; a disc of radius r adds r * r / 4 to the variance of its
// light along X.
TEST_F(AnimatedSceneProcess, TheScenesDepthOfFieldSpreadsTheSphereOverItsCircleOfConfusion) {
  constexpr double kAperture = 0.3, kFocus = 1.0;
  const std::string sharpScene = scene(translation(0, 0, 0), translation(0, 0, -kSphereDepth), 0);
  const std::string dof = "SettingsCameraDof \"dof\" {\n  on = bool 1;\n  aperture = float " +
                          std::to_string(kAperture) + ";\n  focal_dist = float " + std::to_string(kFocus) +
                          ";\n}\n";
  std::string files[2];
  for (int i = 0; i < 2; ++i) {
    const std::string name = i ? "dof" : "pinhole";
    const std::string path = write(name + ".zvscene", sharpScene + (i ? dof : ""));
    files[i] = T / ("o/" + name + ".exr");
    ASSERT_EQ(run({"-s", path, "-o", files[i], "-ow", std::to_string(kSize), "-oh", std::to_string(kSize),
                   "-samples", "64", "-headless"},
                  name),
              0)
        << out(name);
  }
  const FrameMeasure m = measure(files[0]);
  ASSERT_GT(m.coverage, 20.0);
  int width = 0, height = 0;
  auto channels = apptest::readExrChannels(files[0], width, height);
  const std::vector<double> sharpRed = linearRed(files[0]);
  const std::vector<double> wall = wallBehind(sharpRed, sphereCoverage(channels));
  const Spread sharp = spreadOf(sharpRed, wall, m.centroidX, m.centroidY);
  const Spread blurred = spreadOf(linearRed(files[1]), wall, m.centroidX, m.centroidY);
  const double radius = kAperture / 2 * (kSphereDepth - kFocus) / kSphereDepth * focalPixels() / kFocus;
  ASSERT_GT(sharp.mass, 20.0);
  EXPECT_NEAR(blurred.mass, sharp.mass, 0.05 * sharp.mass);
  EXPECT_NEAR(2.0 * std::sqrt(std::max(blurred.variance - sharp.variance, 0.0)), radius, 0.1 * radius);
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
