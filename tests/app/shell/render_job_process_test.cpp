// Render jobs from the command line of the real program under its console
// wrapper: what an invalid option prints and returns, a headless still and a
// sequence into files, jobs that cannot write ending with exit code 1, and a
// bitmap-textured plane rendered into an EXR file.
// Each run gets its own folder T for application data and output.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <gtest/gtest.h>

#include <Imath/ImathBox.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <QColor>
#include <QImage>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alembic_world_box.h"
#include "app/shell/console_job.h"
#include "app_test_paths.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "test_data_dir.h"
#include "zvdx/kernels/path_accumulation.h"

namespace {

using testsupport::readWholeFile;

// The sample room with a timeline of frames 0 to 4 (at its 24 fps): a
// sequence's frames are checked against the timeline's, and the shipped
// room has no animation range. A copy beside copies of its parts.
std::string rangedSampleRoom() {
  static const testsupport::TempFolder folder;
  const std::filesystem::path shipped =
      std::filesystem::path(SOLVANE_TEST_DATA_DIR) / "../../data/samples/room/room.zvscene";
  for (const char* part : {"room_geometry.zvscene", "room_materials.zvscene"})
    std::filesystem::copy_file(shipped.parent_path() / part, std::filesystem::path(folder.path()) / part,
                               std::filesystem::copy_options::skip_existing);
  std::string text = readWholeFile(shipped.string());
  // On the rate's line: the tests count the room's lines.
  const std::string rate = "frames_per_second = float 24;";
  const size_t at = text.find(rate);
  if (at != std::string::npos) text.insert(at + rate.size(), " anim_start = float 0; anim_end = float 4;");
  const std::string path = folder.path() + "/room.zvscene";
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return path;
}

const std::string kJobBin = SOLVANE_TEST_BIN_DIR;
const std::string kJobRoom = rangedSampleRoom();
constexpr double kJobSeconds = 120;  // generous: the machine may be busy building

class RenderJobProcess : public ::testing::Test {
 protected:
  RenderJobProcess() { std::filesystem::create_directories(T / "o"); }

  // Runs the wrapper with `args` to its end; its exit code, -1 on a timeout.
  int run(const std::vector<std::string>& args, const std::string& name = "run") {
    return runProgram(kJobBin + "/solvane_console", args, name);
  }
  int runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& name) {
    return apptest::runConsoleJob(T, args, name, kJobSeconds, program);
  }
  // The line of the run's standard output that starts with `start`; empty when none does.
  std::string line(const std::string& name, const std::string& start) const {
    const std::string text = "\n" + out(name);
    const size_t at = text.find("\n" + start);
    return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  }
  static void writeFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  // The format oiiotool's "--info" names for `path` ("png", "tiff", "openexr", ...) in `info`, empty when
  // it read none there.
  static std::string formatIn(const std::string& info, const std::string& path) {
    const std::string text = "\n" + info;
    const size_t at = text.find("\n" + path + " ");
    if (at == std::string::npos) return std::string();
    const std::string row = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    return row.find(" : ") == std::string::npos ? std::string() : row.substr(row.find_last_of(' ') + 1);
  }
  // The format oiiotool reads in each file, from one run of it: a run costs
  // a third of a second in its loader.
  static std::vector<std::string> formatsOf(const std::vector<std::string>& paths) {
    std::string command = "oiiotool --info";
    for (const std::string& path : paths) command += " '" + path + "'";
    const std::string info = testsupport::runTool(command + " 2>/dev/null");
    std::vector<std::string> formats;
    for (const std::string& path : paths) formats.push_back(formatIn(info, path));
    return formats;
  }
  static std::string formatOf(const std::string& path) { return formatsOf({path}).front(); }
  // One channel of an image as oiiotool reads it, row by row; an EXR is read
  // here with the same library.
  std::vector<float> channelValues(const std::string& path, const std::string& channel) {
    std::string exr = path;
    if (!path.ends_with(".exr")) {
      exr = T / "channel.exr";
      std::filesystem::remove(exr);  // no earlier channel stands in for one oiiotool did not write
      testsupport::runTool("oiiotool '" + path + "' --ch " + channel + " -d float -o '" + exr + "'");
    }
    try {
      int width = 0, height = 0;
      std::map<std::string, std::vector<float>> channels = apptest::readExrChannels(exr, width, height);
      return channels[channel];
    } catch (const std::exception&) {
      return {};
    }
  }
  std::string out(const std::string& name = "run") const { return readWholeFile(T / (name + ".out")); }
  // Frames 0 and 1 of `scene` as a square EXR of `size` pixels, with
  // `options`: the second frame's channels (it has a frame before it to
  // measure motion from); empty when the job or the image fails.
  std::map<std::string, std::vector<float>> secondFrame(const std::string& scene, const std::string& name, int size,
                                                        const std::vector<std::string>& options) {
    std::vector<std::string> args = {"-s", scene, "-o", T / ("o/" + name + ".exr"), "-ow", std::to_string(size),
                                     "-oh", std::to_string(size), "-denoiser", "false", "-frames", "0-1"};
    args.insert(args.end(), options.begin(), options.end());
    const int rc = run(args, name);
    EXPECT_EQ(rc, 0) << out(name);
    if (rc != 0) return {};
    int w = 0, h = 0;
    auto channels = apptest::readExrChannels(T / ("o/" + name + ".00001.exr"), w, h);
    EXPECT_EQ(w, size);
    EXPECT_EQ(h, size);
    return w == size && h == size ? channels : std::map<std::string, std::vector<float>>{};
  }
  std::string log() const { return readWholeFile(T / "Morva Group/Solvane/debug_log.txt"); }
  // The sample room copied into T as `name` with its CameraPhysical block
  // replaced by `physical` (empty: no physical camera).
  std::string roomWith(const std::string& name, const std::string& physical) {
    const std::filesystem::path room(kJobRoom);
    for (const char* include : {"room_geometry.zvscene", "room_materials.zvscene"})
      std::filesystem::copy_file(room.parent_path() / include, T / include,
                                 std::filesystem::copy_options::skip_existing);
    std::string text = readWholeFile(kJobRoom);
    const size_t begin = text.find("CameraPhysical ");
    const size_t end = text.find("}\n", begin);
    EXPECT_NE(end, std::string::npos);
    text.replace(begin, end + 2 - begin, physical);
    const std::string path = T / name;
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return path;
  }
  // Mean R, G, B of an EXR's beauty; empty without the three channels.
  static std::vector<double> exrMean(const std::string& exr) {
    std::map<std::string, std::vector<float>> channels;
    try {
      int width = 0, height = 0;
      channels = apptest::readExrChannels(exr, width, height);
    } catch (const std::exception&) {
      return {};
    }
    std::vector<double> mean;
    for (const char* name : {"R", "G", "B"}) {
      const auto it = channels.find(name);
      if (it == channels.end() || it->second.empty()) return {};
      double sum = 0;
      for (const float v : it->second) sum += double(v);
      mean.push_back(sum / double(it->second.size()));
    }
    return mean;
  }
  // Share of the PNG's pixels more than 4 levels away from the EXR beauty
  // through the sRGB curve. Bloom brightens the PNG next to the lights only.
  double pngOffExr(const std::string& png, const std::string& exr) {
    const std::string srgb = exr + ".srgb.png";
    testsupport::runTool("oiiotool '" + exr + "' --ch R,G,B --clamp:min=0:max=1 --colorconvert linear sRGB -d uint8 -o '" +
                         srgb + "'");
    const QImage a(QString::fromStdString(png)), b(QString::fromStdString(srgb));
    if (a.isNull() || a.size() != b.size()) return 1.0;
    int off = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
        const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        if (d > 4) ++off;
      }
    return double(off) / (a.width() * a.height());
  }
  static int colours(const QImage& image) {
    std::set<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) seen.insert(image.pixel(x, y));
    return int(seen.size());
  }

  testsupport::TempFolder T;
};

TEST_F(RenderJobProcess, InvalidOptionsPrintTheirErrorAndEndWithTwo) {
  const std::string usage = "Usage: solvane_console <scenefile> OR solvane_console [arguments...]\n";
  const struct {
    std::vector<std::string> args;
    std::string firstLine;
    int code;
  } cases[] = {
      {{"-lp", "0"}, "ERROR: Invalid value for '--linkPort'", 2},
      {{"-s", T / "none.zvscene"}, "ERROR: File does not exist: '" + (T / "none.zvscene") + "'", 2},
      {{"-camera="}, "ERROR: No camera name given for '--camera'", 2},
      {{"-ssName="}, "ERROR: No scene state name given for '--sceneStateName'", 2},
      {{"-SceneFile", "x"}, "Unknown option 'SceneFile'.", 2},
      {{"-o", T / "missing/x.png"}, "ERROR: Output path does not exist: '" + (T / "missing/x.png") + "'", 2},
      {{"-ow", "100"}, "ERROR: Invalid value for '--outputWidth', expected 128 to 16384", 2},
      {{"-oh", "16385"}, "ERROR: Invalid value for '--outputHeight', expected 128 to 16384", 2},
      {{"-frames", "5-2"}, "ERROR: Invalid value for '--frames': the start frame 5 is after the end frame 2", 2},
      {{"-frames", "1-x"}, "ERROR: Invalid value for '--frames', expected startFrame-endFrame (e.g. 0-100)", 2},
      {{"-samples", "0"}, "ERROR: Invalid value for '--samples', expected 1 to 100000", 2},
      {{"-nt", "1.5"}, "ERROR: Invalid value for '--noiseThreshold'", 2},
      {{"-denoiser", "maybe"}, "ERROR: Invalid value for '--denoiser'", 2},
      {{"-o", T / "o/x.png", "-ow", "128", "-oh", "128"},
       "ERROR: A render job needs a scene: give it with '--sceneFile' (or a project with '--configFile')",
       2},
      {{"-h", "-v"}, usage.substr(0, usage.size() - 1), 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "case" + std::to_string(n++);
    EXPECT_EQ(run(c.args, name), c.code) << c.firstLine;
    const std::string printed = out(name);
    EXPECT_EQ(printed.substr(0, printed.find('\n')), c.firstLine) << printed;
  }
  // The parser's own error comes with the usage; -h -v prints the usage
  // alone, render-job section included, and no banner.
  EXPECT_NE(out("case4").find("\n" + usage), std::string::npos);
  const std::string help = out("case" + std::to_string(n - 1));
  EXPECT_EQ(help.find("Morva Solvane v"), std::string::npos);
  EXPECT_NE(help.find("  Render job (default values taken from app config if not set):\n"), std::string::npos);
  EXPECT_NE(help.find("    -outputWidth=<integer> (-ow)       Output file width in pixels (128 to 16384)\n"),
            std::string::npos);
  EXPECT_EQ(help.substr(help.size() - 3), ".\n\n") << help;
  for (const char* listed : {"    -headless ", "    -noStartupScene ", "    -featureTestMode ",
                             ".mp4 or .mkv records a video; .exr also carries", "the render elements",
                             "\"Original Camera\"", "objectID", "face_mtlIDs"})
    EXPECT_NE(help.find(listed), std::string::npos) << listed;
}

// Without a display a scene for the window (the usage's first form, or a
// scene without an output) ends at once with 1 and says how to render.
TEST_F(RenderJobProcess, ASceneForTheWindowWithoutADisplayEndsSayingHowToRender) {
  const std::vector<std::string> forms[] = {{kJobRoom}, {"-s", kJobRoom}};
  int n = 0;
  for (const auto& args : forms) {
    const std::string name = "window" + std::to_string(n++);
    EXPECT_EQ(run(args, name), 1) << out(name);
    EXPECT_EQ(line(name, "ERROR:"),
              "ERROR: There is no display for the window (DISPLAY is not set). Render without one with -sceneFile "
              "<scene> -outputFile <image> -headless, or see -h.")
        << out(name);
  }
}

// Scenes that cannot be rendered end with 1 and say why on the console line;
// an image already at the output path stays as it was.
TEST_F(RenderJobProcess, BadScenesEndWithOneAndTheReasonAndKeepTheOldOutput) {
  const std::string room = readWholeFile(kJobRoom);
  const std::string folder = std::filesystem::path(kJobRoom).parent_path();
  auto write = [&](const std::string& name, const std::string& text) {
    const std::string path = T / name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
  };
  // The room with its files named in full, so that copies elsewhere find them.
  auto roomWith = [&](const std::string& from, const std::string& to) {
    std::string text = room;
    for (const char* include : {"room_geometry.zvscene", "room_materials.zvscene"}) {
      const size_t at = text.find(std::string("\"") + include + "\"");
      text.replace(at + 1, std::string(include).size(), folder + "/" + include);
    }
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const std::string geometry = readWholeFile(folder + "/room_geometry.zvscene");
  auto badIndex = [&](const std::string& index) {
    std::string text = geometry;
    const size_t crate = text.find("GeomStaticMesh \"mesh_crate\"");
    const size_t faces = text.find("faces = ints [ 0", crate);
    text.replace(faces, std::string("faces = ints [ 0").size(), "faces = ints [ " + index);
    const std::string mesh = write("bad" + index + "_geometry.zvscene", text);
    std::string scene = roomWith("", "");
    const std::string full = folder + "/room_geometry.zvscene";
    scene.replace(scene.find(full), full.size(), mesh);
    return write("bad" + index + ".zvscene", scene);
  };
  std::filesystem::create_directories(T / "dir.zvscene");
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(T / "image.png"), "PNG"));
  const std::string png = readWholeFile(T / "image.png");

  const struct {
    const char* what;
    std::string scene;
    int code;
    std::string line;  // the console output, "" for none
    const char* logged;
  } cases[] = {
      {"empty", write("empty.zvscene", ""), 1,
       "ERROR: Failed to load scene file \"" + (T / "empty.zvscene") + "\"! Reason: Scene file " + (T / "empty.zvscene") +
           " is empty: it declares no plug-ins.",
       nullptr},
      {"comments only", write("comments.zvscene", "# nothing here\n\n"), 1,
       "ERROR: Failed to load scene file \"" + (T / "comments.zvscene") + "\"! Reason: Scene file " + (T / "comments.zvscene") +
           " is empty: it declares no plug-ins.",
       nullptr},
      {"truncated", write("truncated.zvscene", roomWith("", "").substr(0, roomWith("", "").find("  fov = float"))), 1,
       "ERROR: Failed to load scene file \"" + (T / "truncated.zvscene") + "\"! Reason: Parser error at " + (T / "truncated.zvscene") +
           ":20: expected '}' before the end of the file",
       nullptr},
      {"flipped", write("flipped.zvscene", roomWith("fov = float", "fov float =")), 1,
       "ERROR: Failed to load scene file \"" + (T / "flipped.zvscene") + "\"! Reason: Parser error at " + (T / "flipped.zvscene") +
           ":20: expected '='",
       nullptr},
      {"directory", T / "dir.zvscene", 1,
       "ERROR: Failed to load scene file \"" + (T / "dir.zvscene") + "\"! Reason: Parser error at " + (T / "dir.zvscene") +
           ":0: not a regular file",
       nullptr},
      {"PNG renamed", write("png.zvscene", png), 1,
       "ERROR: Failed to load scene file \"" + (T / "png.zvscene") + "\"! Reason: Parser error at " + (T / "png.zvscene") +
           ":0: not a scene file",
       nullptr},
      // A scene that loads renders, and its one sample is the whole job; the
      // skipped crate is named on the console too.
      {"index too large", badIndex("2000000000"), 0,
       "WARNING: GeomStaticMesh 'mesh_crate' has the face index 2000000000 outside its 24 vertices, skipping it!\n"
       "Job 100.00% done...",
       "GeomStaticMesh 'mesh_crate' has the face index 2000000000 outside its 24 vertices, skipping it!"},
      {"negative index", badIndex("-7"), 0,
       "WARNING: GeomStaticMesh 'mesh_crate' has the face index -7 outside its 24 vertices, skipping it!\n"
       "Job 100.00% done...",
       "GeomStaticMesh 'mesh_crate' has the face index -7 outside its 24 vertices, skipping it!"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "bad" + std::to_string(n++);
    const std::string output = T / ("o/" + name + ".png");
    write("o/" + name + ".png", "old image");
    EXPECT_EQ(run({"-s", c.scene, "-o", output, "-ow", "128", "-oh", "128", "-samples", "1"}, name), c.code);
    std::string printed = out(name);
    const std::string warning = "WARNING: Falling back to NVIDIA OptiX AI denoiser.\n";
    if (printed.find(warning) != std::string::npos) printed.erase(printed.find(warning), warning.size());
    EXPECT_EQ(printed, c.line.empty() ? "" : c.line + "\n");
    if (c.logged) EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    if (c.code != 0) EXPECT_EQ(readWholeFile(output), "old image");
  }
}

// A one-frame range renders that frame, numbered as every frame of a range
// is; the reversed range writes nothing.
TEST_F(RenderJobProcess, OneFrameRangeRendersAndAReversedOneIsRefused) {
  const std::string still = T / "o/one.png";
  ASSERT_EQ(run({"-s", kJobRoom, "-o", still, "-ow", "128", "-oh", "128", "-samples", "1", "-frames", "3-3"},
                "one"),
            0)
      << out("one");
  EXPECT_EQ(QImage(QString::fromStdString(T / "o/one.00003.png")).size(), QSize(128, 128));
  EXPECT_FALSE(std::filesystem::exists(still));
  EXPECT_EQ(run({"-s", kJobRoom, "-o", T / "o/rev.png", "-ow", "128", "-oh", "128", "-frames", "5-2"}, "rev"), 2);
  EXPECT_EQ(out("rev"), "ERROR: Invalid value for '--frames': the start frame 5 is after the end frame 2\n");
  for (const auto& entry : std::filesystem::directory_iterator(T / "o"))
    EXPECT_EQ(entry.path().filename().string().rfind("rev", 0), std::string::npos) << entry.path();
}

TEST_F(RenderJobProcess, ASceneStateOfTheLoadedSceneOrNoneRendersAndAnUnknownOneEndsTheJob) {
  const struct {
    const char* state;
    int code;
    const char* printed;
  } cases[] = {
      {"ORIGINAL SCENE", 0, ""},
      // What a job sends for a camera without a state: it applies none.
      {"NONE", 0, ""},
      {"Evening", 1, "ERROR: Specified scene state \"Evening\" not found!\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const std::string name = "state" + std::to_string(n++);
    const std::string png = T / ("o/" + name + ".png");
    EXPECT_EQ(run({"-s", kJobRoom, "-ssName", c.state, "-o", png, "-ow", "128", "-oh", "128", "-samples", "1"}, name),
              c.code)
        << out(name);
    EXPECT_NE(out(name).find(c.printed), std::string::npos) << out(name);
    if (c.code == 0) EXPECT_EQ(out(name).find("scene state"), std::string::npos) << out(name);
    EXPECT_EQ(std::filesystem::exists(png), c.code == 0);
  }
}

TEST_F(RenderJobProcess, HeadlessStillAndSequenceWriteTheirFilesAndExitWithZero) {
  const std::string still = T / "o/out.png";
  ASSERT_EQ(run({"-s", kJobRoom, "-outputFile", still, "-ow", "160", "-oh", "128", "-samples", "4"}, "still"), 0)
      << out("still");
  EXPECT_NE(log().find("] Auto-closing..."), std::string::npos);
  const QImage image(QString::fromStdString(still));
  EXPECT_EQ(image.size(), QSize(160, 128));

  // The sample room through its own camera, as a three-frame sequence, by
  // the program itself: a headless job ends it without the wrapper.
  const std::string frames = T / "o/room.png";
  ASSERT_EQ(runProgram(kJobBin + "/solvane",
                       {"-s", kJobRoom, "-o", frames, "-ow", "128", "-oh", "128", "-samples", "2", "-frames", "0-2",
                        "-headless"},
                       "sequence"),
            0)
      << out("sequence");
  // Qt's notes about the offscreen platform are no errors of the job's.
  for (const char* run : {"still", "sequence"}) EXPECT_EQ(readWholeFile(T / (std::string(run) + ".err")), "") << run;
  for (const char* name : {"o/room.00000.png", "o/room.00001.png", "o/room.00002.png"}) {
    const QImage frame(QString::fromStdString(T / name));
    EXPECT_EQ(frame.size(), QSize(128, 128)) << name;
    EXPECT_GT(colours(frame), 50) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(T / "o/room.00003.png"));
  EXPECT_FALSE(std::filesystem::exists(frames));
}

// One side of the output given: the other keeps the shape of the scene's
// size (the room's 1280 x 720), or the job is refused when that side falls
// outside what a job may have.
TEST_F(RenderJobProcess, OneSideOfTheOutputKeepsTheShapeOfTheScenesSize) {
  const struct {
    std::vector<std::string> side;
    int code;
    QSize size;
    const char* line;
  } cases[] = {
      {{"-ow", "320"}, 0, QSize(320, 180), ""},
      {{"-oh", "200"}, 0, QSize(356, 200), ""},
      {{"-ow", "130"}, 1, QSize(0, 0), "ERROR: A width of 130 gives the scene's 1280x720 a height of 73, outside 128 to 16384"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "side" + std::to_string(n++), png = T / ("o/" + name + ".png");
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"-s", kJobRoom, "-o", png, "-samples", "1", "-headless"};
    args.insert(args.end(), c.side.begin(), c.side.end());
    EXPECT_EQ(run(args, name), c.code) << out(name);
    EXPECT_EQ(line(name, "ERROR:") + line(name, "WARNING:"), c.line) << out(name);
    EXPECT_EQ(QImage(QString::fromStdString(png)).size(), c.size);
  }
}

// The calls of the program's processes that make a server, as strace saw
// them: every listen, and every bind of an IP socket to a port of its own.
// (The asset-library client's library binds [::1] to port 0 once to learn
// whether IPv6 loopback works, and closes that socket unused.)
std::vector<std::string> serverCalls(const std::string& trace) {
  std::vector<std::string> calls;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const bool bind = line.find("bind(") != std::string::npos && line.find("AF_INET") != std::string::npos &&
                      line.find("_port=htons(0)") == std::string::npos;
    const bool listen = line.find("listen(") != std::string::npos;
    if (bind || listen) calls.push_back(line);
  }
  return calls;
}

// A headless job answers no script and serves no host: it listens on
// nothing, unless its command line names the live-link port.
TEST_F(RenderJobProcess, AHeadlessJobListensOnNothingUnlessALinkPortIsGiven) {
  const std::string strace = "/usr/bin/strace";
  ASSERT_TRUE(std::filesystem::exists(strace));
  const int port = testsupport::freeLoopbackPort(1);
  ASSERT_NE(port, 0);
  const struct {
    const char* name;
    std::vector<std::string> extra;
    bool binds;
  } cases[] = {{"plain", {}, false}, {"linked", {"-linkPort", std::to_string(port)}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trace = T / (std::string(c.name) + ".trace");
    std::vector<std::string> args = {"-f", "-qq", "-e", "trace=bind,listen", "-o", trace, kJobBin + "/solvane_console",
                                     "-s", kJobRoom, "-outputFile", T / "o/listen.png", "-ow", "128", "-oh", "128",
                                     "-samples", "1", "-headless"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(runProgram(strace, args, c.name), 0) << out(c.name);
    const std::vector<std::string> calls = serverCalls(testsupport::readWholeFile(trace));
    if (!c.binds) {
      for (const std::string& call : calls) ADD_FAILURE() << call;
    } else {
      bool linkServer = false;
      for (const std::string& call : calls) linkServer = linkServer || call.find("htons(" + std::to_string(port) + ")") != std::string::npos;
      EXPECT_TRUE(linkServer) << "the trace sees the live-link server's bind";
    }
  }
}

// The percentages of the "Job ...% done..." lines of a run's output, in order.
std::vector<double> jobPercents(const std::string& text) {
  std::vector<double> percents;
  static const std::regex job(R"(Job (\d+\.\d\d)% done\.\.\.\n)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), job); it != std::sregex_iterator(); ++it)
    percents.push_back(std::stod((*it)[1]));
  return percents;
}

TEST_F(RenderJobProcess, TheConsoleFollowsAJobInWholePercentsToOneLastLineUnlessQuiet) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    size_t fewest;  // lines at least; 0: none at all
    double first;   // the first line's percentage
  } cases[] = {
      // Eight samples: every pass is an eighth of the job.
      {"still", {"-s", kJobRoom, "-outputFile", T / "o/o.png", "-ow", "160", "-oh", "128", "-samples", "8"}, 8, 12.5},
      {"quiet still",
       {"-s", kJobRoom, "-outputFile", T / "o/q.png", "-ow", "160", "-oh", "128", "-samples", "8", "-quiet"},
       0,
       0},
      // Three frames of four samples: a frame is a third of the job.
      {"sequence",
       {"-s", kJobRoom, "-o", T / "o/seq.png", "-ow", "128", "-oh", "128", "-samples", "4", "-frames", "0-2",
        "-headless"},
       12,
       8.33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(run(c.args, c.what), 0) << out(c.what);
    const std::vector<double> percents = jobPercents(out(c.what));
    if (c.fewest == 0) {
      EXPECT_EQ(out(c.what).find("% done"), std::string::npos) << out(c.what);
      continue;
    }
    ASSERT_GE(percents.size(), c.fewest) << out(c.what);
    EXPECT_DOUBLE_EQ(percents.front(), c.first);
    for (size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i] - percents[i - 1], 1.0) << percents[i];
    EXPECT_DOUBLE_EQ(percents.back(), 100.0);
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100.0), 1);
    // The end line comes after every line of the job.
    const std::string text = out(c.what);
    EXPECT_EQ(text.rfind("% done"), text.find("Job 100.00% done...") + 10);
  }
}

TEST_F(RenderJobProcess, SequenceIntoAVideoRecordsOnePacketPerFrame) {
  const std::string video = T / "o/room.mkv";
  ASSERT_EQ(run({"-s", kJobRoom, "-o", video, "-ow", "128", "-oh", "128", "-samples", "1", "-frames", "0-2",
                 "-headless"},
                "video"),
            0)
      << out("video") << log();
  // The sequence's own rate (24 fps by default), AV1 as the settings ask, no sound.
  const std::string streams = testsupport::runTool("ffprobe -v error -show_streams '" + video + "'");
  EXPECT_NE(streams.find("\ncodec_name=av1\n"), std::string::npos) << streams;
  EXPECT_NE(streams.find("\nwidth=128\nheight=128\n"), std::string::npos) << streams;
  EXPECT_EQ(streams.find("codec_type=audio"), std::string::npos) << streams;
  EXPECT_EQ(testsupport::runTool("ffprobe -v error -show_entries packet=pts -of csv=p=0 '" + video + "'"),
            "0\n41\n83\n");
  // The AV1 encoder's banner is no message of the job's.
  EXPECT_EQ(readWholeFile(T / "video.err"), "");
}

TEST_F(RenderJobProcess, PhysicalCameraExposureScalesTheExrAndThePngFollowsIt) {
  // The room's lens: 35 mm focused at 10 m; the scene's luminance scale 0.001.
  const auto factor = [](double n, double t, double e) {
    const double f = 0.035, d = 10.0, q = (d - f) / f;
    const double v = (q + 1.0) / q * n;
    return (1.0 / 120.0) / (v * v) / 0.001 / t * e;
  };
  const double k = factor(8, 300, 200);  // 0.0862
  const double k2 = factor(8, 300, 25.0 * std::exp2(std::log2(64.0 * 300.0) - 12.0 + 2.0));
  // The view's own field of view, so that only the exposure differs from the plain room.
  const std::string lens = "CameraPhysical \"camera_physical\" {\n  scene_name = string \"Camera\";\n"
                           "  specify_fov = bool 1;\n  fov = float 1.15;\n";
  const struct {
    const char* name;
    std::string block;
    double factor[3];
  } cases[] = {
      {"off", lens + "  f_number = float 8;\n  shutter_speed = float 300;\n  ISO = float 200;\n  exposure = int 0;\n}\n",
       {1, 1, 1}},
      {"iso", lens + "  f_number = float 8;\n  shutter_speed = float 300;\n  ISO = float 200;\n  exposure = int 1;\n}\n",
       {k, k, k}},
      {"ev", lens + "  f_number = float 8;\n  shutter_speed = float 300;\n  ISO = float 3200;\n  exposure = int 2;\n"
                    "  exposure_value = float 12;\n}\n",
       {k2, k2, k2}},
      // White (1, 1, 0.5): the inverse (1, 1, 2) over its mean 4/3.
      {"balance", lens + "  exposure = int 1;\n  white_balance = color(1 1 0.5);\n}\n", {0.75 * k, 0.75 * k, 1.5 * k}},
  };
  const auto render = [&](const std::string& scene, const std::string& name) {
    for (const char* ext : {".exr", ".png"})
      EXPECT_EQ(run({"-s", scene, "-o", T / ("o/" + name + ext), "-ow", "128", "-oh", "128", "-samples", "2",
                     "-headless"},
                    name + ext),
                0)
          << out(name + ext);
  };
  render(roomWith("plain.zvscene", ""), "plain");
  const std::vector<double> plain = exrMean(T / "o/plain.exr");
  ASSERT_EQ(plain.size(), 3u);
  ASSERT_GT(plain[0], 0.05);
  for (const auto& c : cases) {
    render(roomWith(std::string(c.name) + ".zvscene", c.block), c.name);
    const std::vector<double> mean = exrMean(T / ("o/" + std::string(c.name) + ".exr"));
    ASSERT_EQ(mean.size(), 3u) << c.name;
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(mean[i] / plain[i], c.factor[i], c.factor[i] * 0.005) << c.name << " channel " << i;
    const std::string png = T / ("o/" + std::string(c.name) + ".png");
    EXPECT_LT(pngOffExr(png, T / ("o/" + std::string(c.name) + ".exr")), 0.1) << c.name;
  }
}

TEST_F(RenderJobProcess, FewSampleJobsWriteTheImageTheirSamplesMake) {
  // One sample is a valid, noisy image; neither it nor the second may lose
  // the first pass.
  const auto beauty = [&](int samples) {
    const std::string name = "s" + std::to_string(samples);
    for (const char* ext : {".exr", ".png"})
      EXPECT_EQ(run({"-s", kJobRoom, "-o", T / ("o/" + name + ext), "-ow", "128", "-oh", "128", "-samples",
                     std::to_string(samples), "-headless"},
                    name + ext),
                0)
          << out(name + ext);
    return exrMean(T / ("o/" + name + ".exr"));
  };
  const std::vector<double> converged = beauty(16);
  ASSERT_EQ(converged.size(), 3u);
  ASSERT_GT(converged[0], 0.05);
  for (const int samples : {1, 2}) {
    const std::vector<double> mean = beauty(samples);
    ASSERT_EQ(mean.size(), 3u) << samples;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(mean[i], converged[i], converged[i] * 0.05) << samples << " " << i;
    const std::string name = T / ("o/s" + std::to_string(samples));
    EXPECT_GT(colours(QImage(QString::fromStdString(name + ".png"))), 50) << samples;
    EXPECT_LT(pngOffExr(name + ".png", name + ".exr"), 0.1) << samples;
  }
}

TEST_F(RenderJobProcess, JobsThatCannotWriteEndWithOne) {
  // A still whose file cannot be made (a folder of that name is in the way).
  std::filesystem::create_directories(T / "o/taken.png");
  EXPECT_EQ(run({"-s", kJobRoom, "-o", T / "o/taken.png", "-ow", "128", "-oh", "128", "-samples", "1"}, "taken"), 1);
  EXPECT_NE(log().find("Failed to save output to file " + (T / "o/taken.png")), std::string::npos);
  // A failed scene load drops the job behind it.
  const std::string broken = T / "broken.zvscene";
  { std::FILE* f = std::fopen(broken.c_str(), "w"); std::fputs("not a scene", f); std::fclose(f); }
  EXPECT_EQ(run({"-s", broken, "-o", T / "o/never.png"}, "load"), 1);
  EXPECT_NE(out("load").find("ERROR: Failed to load scene file \"" + broken + "\"!"), std::string::npos)
      << out("load");
  EXPECT_FALSE(std::filesystem::exists(T / "o/never.png"));
}

// A square plane of 3 x 3 units, 4 units in front of the camera on its axis,
// lit from behind the camera; object id 7, face material id 5.
constexpr const char* kPlaneScene = R"(
SettingsUnitsInfo "units" {
  meters_scale = float 1;
  scene_upDir = vector(0 0 1);
}
RenderView "view" {
  transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0);
  fov = float 1.2;
}
LightRectangle "light" {
  transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1);
  color = color(1 1 1);
  intensity = float 20;
  u_size = float 1;
  v_size = float 1;
  enabled = bool 1;
}
GeomStaticMesh "mesh_plane" {
  vertices = vectors [ -1.5 -1.5 0 1.5 -1.5 0 1.5 1.5 0 -1.5 1.5 0 ];
  normals = vectors [ 0 0 1 0 0 1 0 0 1 0 0 1 ];
  faces = ints [ 0 1 2 0 2 3 ];
  faceNormals = ints [ 0 1 2 0 2 3 ];
  face_mtlIDs = ints [ 5 5 ];
}
BRDFZorvMtl "brdf_plane" {
  diffuse = acolor(0.5 0.5 0.5 1);
  reflect = acolor(0.3 0.3 0.3 1);
  reflect_glossiness = float 0.7;
}
MtlSingleBRDF "mtl_plane" {
  brdf = ref "brdf_plane";
}
Node "node_plane" {
  transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 -4);
  geometry = ref "mesh_plane";
  material = ref "mtl_plane";
  objectID = int 7;
  visible = bool 1;
}
)";

// At a noise threshold that every pixel soon meets, the job ends once none
// is left (the passes after it would trace nothing), and its EXR file says
// where the samples went.
TEST_F(RenderJobProcess, AnAdaptiveJobEndsWhenNoPixelIsLeftAndItsFileHoldsTheSampleCounts) {
  const std::string exr = T / "o/adaptive.exr";
  ASSERT_EQ(run({"-s", kJobRoom, "-o", exr, "-ow", "128", "-oh", "128", "-samples", "1000", "-noiseThreshold",
                 "0.5", "-denoiser", "false"},
                "adaptive"),
            0)
      << out("adaptive") << log();
  const std::vector<double> percents = jobPercents(out("adaptive"));
  ASSERT_FALSE(percents.empty()) << out("adaptive");
  EXPECT_DOUBLE_EQ(percents.back(), 100.0);
  EXPECT_LT(percents.size(), 50u) << "the job went on after every pixel had stopped";
  int w = 0, h = 0;
  auto ch = apptest::readExrChannels(exr, w, h);
  ASSERT_EQ(w, 128);
  ASSERT_TRUE(ch.count("Sample Count"));
  float most = 0.0f;
  for (const float n : ch["Sample Count"]) {
    ASSERT_GE(n, 4.0f);
    most = std::max(most, n);
  }
  EXPECT_LT(most, 500.0f);
}

TEST_F(RenderJobProcess, ExrElementsOfAPlaneHoldItsGeometryMasksLightAndCamera) {
  const std::string scene = T / "plane.zvscene";
  std::ofstream(scene) << kPlaneScene;
  const std::string exr = T / "o/plane.exr";
  // An even sample count: the last pass is not the slot of the restart.
  ASSERT_EQ(run({"-s", scene, "-o", exr, "-ow", "128", "-oh", "128", "-samples", "4", "-denoiser", "false"},
                "plane"),
            0)
      << out("plane") << log();
  int w = 0, h = 0;
  auto ch = apptest::readExrChannels(exr, w, h);
  ASSERT_EQ(w, 128);
  ASSERT_EQ(h, 128);
  for (const char* name : {"Z", "Bumped Normals.X", "Bumped Normals.Y", "Bumped Normals.Z", "Velocity.X", "Velocity.Y",
                           "Object Mask.R", "Material Mask.R", "Lighting.R", "Self-Illumination.R"})
    ASSERT_TRUE(ch.count(name)) << name;

  // Z is the distance along the ray: 4 on the axis, more towards the plane's corners.
  const size_t centre = size_t(h / 2) * size_t(w) + size_t(w / 2);
  EXPECT_NEAR(ch["Z"][centre], 4.0f, 4e-3f);
  const auto id7 = zvdx::kernels::idMaskColour(7), id5 = zvdx::kernels::idMaskColour(5);
  int plane = 0, background = 0, edge = 0;
  double beauty = 0, elements = 0, lit = 0;
  for (size_t p = 0; p < size_t(w) * size_t(h); ++p) {
    const float nx = ch["Bumped Normals.X"][p], ny = ch["Bumped Normals.Y"][p], nz = ch["Bumped Normals.Z"][p];
    const float mask[3] = {ch["Object Mask.R"][p], ch["Object Mask.G"][p], ch["Object Mask.B"][p]};
    const float material[3] = {ch["Material Mask.R"][p], ch["Material Mask.G"][p], ch["Material Mask.B"][p]};
    EXPECT_EQ(ch["Velocity.X"][p], 0.0f);  // nothing moves
    EXPECT_EQ(ch["Velocity.Y"][p], 0.0f);
    if (ch["A"][p] == 1.0f) {
      ++plane;
      EXPECT_NEAR(std::sqrt(nx * nx + ny * ny + nz * nz), 1.0f, 1e-3f) << p;
      EXPECT_NEAR(nz, 1.0f, 1e-3f) << p;  // towards the camera
      EXPECT_GE(ch["Z"][p], 4.0f - 4e-3f);
      EXPECT_NEAR(mask[0], id7.x, 2e-3f) << p;
      EXPECT_NEAR(mask[1], id7.y, 2e-3f) << p;
      EXPECT_NEAR(mask[2], id7.z, 2e-3f) << p;
      EXPECT_NEAR(material[0], id5.x, 2e-3f) << p;
      EXPECT_NEAR(material[1], id5.y, 2e-3f) << p;
      EXPECT_NEAR(material[2], id5.z, 2e-3f) << p;
    } else if (ch["A"][p] == 0.0f) {
      ++background;
      EXPECT_EQ(ch["Z"][p], 0.0f);
      EXPECT_EQ(nx * nx + ny * ny + nz * nz, 0.0f);
      EXPECT_EQ(mask[0] + mask[1] + mask[2] + material[0] + material[1] + material[2], 0.0f);
    } else {
      // The plane's edge over the background: its normal, not its share of it.
      ++edge;
      EXPECT_NEAR(std::sqrt(nx * nx + ny * ny + nz * nz), 1.0f, 2e-3f) << p;
    }
    for (const char* c : {"R", "G", "B"}) {
      beauty += ch[c][p];
      for (const char* e : {"Lighting", "GI", "Reflection", "Specular", "Refraction", "Atmosphere",
                            "Self-Illumination", "Background"})
        elements += ch[std::string(e) + "." + c][p];
      lit += ch[std::string("Lighting.") + c][p] + ch[std::string("Specular.") + c][p];
    }
  }
  EXPECT_GT(plane, 2000);
  EXPECT_GT(background, 2000);
  EXPECT_GT(edge, 40);
  // The light elements partition the (not denoised) beauty.
  EXPECT_GT(lit, 0.5 * beauty);
  EXPECT_NEAR(elements / beauty, 1.0, 2e-3);

  // The render camera: at the origin looking down -Z, 1.2 rad across, the
  // 36 mm film's lens for that field of view focused at 10 units.
  Imf::InputFile in(exr.c_str());
  const Imf::Header& header = in.header();
  const auto* fov = header.findTypedAttribute<Imf::FloatAttribute>("cameraFov");
  const auto* focal = header.findTypedAttribute<Imf::FloatAttribute>("cameraFocalLength");
  const auto* transform = header.findTypedAttribute<Imf::M44fAttribute>("cameraTransform");
  ASSERT_TRUE(fov && focal && transform);
  EXPECT_NEAR(fov->value(), 1.2f * 57.29578f, 1e-3f);
  const double image = 18.0 / std::tan(0.6), lens = 1.0 / (1.0 / image + 1.0 / 10000.0);
  // Within the bisection's last step, 500 / 2^24 units (0.03 mm here).
  EXPECT_NEAR(focal->value(), lens, 0.03);
  EXPECT_EQ(transform->value(), Imath::M44f());
}

// Nothing sets the simple fog from a scene file or the command line: a job at
// the default options leaves "Atmosphere" black and the beauty as it was.
// Hair standing on a floor seen from above it: the floor's node has object
// id 3, the fur's 9; a multimatte takes the fur into red and the floor into
// green.
constexpr const char* kFurScene = R"(
SettingsUnitsInfo "units" {
  meters_scale = float 1;
  scene_upDir = vector(0 1 0);
}
RenderView "view" {
  transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0);
  fov = float 1.2;
}
LightRectangle "light" {
  transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1);
  intensity = float 20;
  u_size = float 1;
  v_size = float 1;
  enabled = bool 1;
}
GeomStaticMesh "floor" {
  vertices = vectors [ -1 -0.5 -2 1 -0.5 -2 1 -0.5 -4 -1 -0.5 -4 ];
  faces = ints [ 0 1 2 0 2 3 ];
}
GeomHair "hair" {
  mesh = ref "floor";
  length_base = float 0.5;
  thickness_base = float 0.03;
  gravity_base = float 0;
  distribution = int 0;
  perFace = int 150;
}
BRDFZorvMtl "brdf" {
  diffuse = acolor(0.6 0.6 0.6 1);
}
MtlSingleBRDF "mtl" {
  brdf = ref "brdf";
}
Node "node_floor" {
  geometry = ref "floor";
  material = ref "mtl";
  objectID = int 3;
}
Node "node_fur" {
  geometry = ref "hair";
  material = ref "mtl";
  objectID = int 9;
}
RenderChannelMultiMatte "matte" {
  name = string "Matte";
  red_id = int 9;
  green_id = int 3;
}
)";

// Fur is selected by the object id of its node like any other object: its
// hair has that id's Object Mask colour and fills the multimatte's channel
// of that id, and only that one.
TEST_F(RenderJobProcess, FurCarriesItsNodesObjectIdIntoTheObjectMaskAndAMultimatte) {
  const std::string scene = T / "fur.zvscene";
  std::ofstream(scene) << kFurScene;
  const std::string exr = T / "o/fur.exr";
  ASSERT_EQ(run({"-s", scene, "-o", exr, "-ow", "128", "-oh", "128", "-samples", "4"}, "fur"), 0)
      << out("fur") << log();
  int w = 0, h = 0;
  auto ch = apptest::readExrChannels(exr, w, h);
  for (const char* name :
       {"Object Mask.R", "Object Mask.G", "Object Mask.B", "Matte.R", "Matte.G", "Matte.B"})
    ASSERT_TRUE(ch.count(name)) << name;
  const auto is = [&](size_t p, int id) {
    const auto c = zvdx::kernels::idMaskColour(id);
    return std::fabs(ch["Object Mask.R"][p] - c.x) < 2e-3f &&
           std::fabs(ch["Object Mask.G"][p] - c.y) < 2e-3f && std::fabs(ch["Object Mask.B"][p] - c.z) < 2e-3f;
  };
  int hair = 0, floor = 0;
  for (size_t p = 0; p < size_t(w) * size_t(h); ++p) {
    const float red = ch["Matte.R"][p], green = ch["Matte.G"][p], blue = ch["Matte.B"][p];
    if (is(p, 9)) {
      ++hair;
      EXPECT_NEAR(red, 1.0f, 1e-3f) << p;
      EXPECT_EQ(green, 0.0f) << p;
    } else if (is(p, 3)) {
      ++floor;
      EXPECT_EQ(red, 0.0f) << p;
      EXPECT_NEAR(green, 1.0f, 1e-3f) << p;
    } else if (ch["A"][p] == 0.0f) {
      EXPECT_EQ(red + green, 0.0f) << p;
    }
    EXPECT_EQ(blue, 0.0f) << p;
  }
  EXPECT_GT(hair, 300);
  EXPECT_GT(floor, 50);
}

TEST_F(RenderJobProcess, AJobAtTheDefaultOptionsWritesABlackAtmosphere) {
  const std::string scene = T / "floor.zvscene";
  {
    std::FILE* f = std::fopen(scene.c_str(), "w");
    std::fputs(
        "SettingsUnitsInfo \"units\" { meters_scale = float 0.01; }\n"
        "GeomStaticMesh \"plane\" { vertices = vectors [ -400 -400 0 400 -400 0 400 400 0 -400 400 0 ];"
        " faces = ints [ 0 1 2 0 2 3 ]; }\n"
        "Node \"floor\" { geometry = ref \"plane\"; transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 0); }\n"
        "LightRectangle \"lamp\" { intensity = float 10; u_size = float 100; v_size = float 100;"
        " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 200); }\n"
        "RenderView \"view\" { transform = transform(1 0 0 0 0.6 0.8 0 -0.8 0.6 ; 0 -300 250); fov = float 1; }\n",
        f);
    std::fclose(f);
  }
  const std::string exr = T / "o/floor.exr";
  ASSERT_EQ(run({"-s", scene, "-o", exr, "-ow", "128", "-oh", "128", "-samples", "2", "-headless"}, "fog"), 0)
      << out("fog") << log();
  const auto stats = [&](const std::string& channels) {
    return testsupport::runTool("oiiotool '" + exr + "' --ch " + channels + " --printstats");
  };
  const std::string atmosphere = stats("Atmosphere.R,Atmosphere.G,Atmosphere.B");
  EXPECT_NE(atmosphere.find("Stats Max: 0.000000 0.000000 0.000000"), std::string::npos) << atmosphere;
  const std::string beauty = stats("R,G,B");
  EXPECT_EQ(beauty.find("Constant: Yes"), std::string::npos) << beauty;
}

// A 256 x 256 checker of 32-texel squares, its light squares tinted by
// quadrant (red, green / blue, yellow as the file is viewed), so that a
// flip or a transposition of the texture shows.
QImage tintedChecker() {
  QImage image(256, 256, QImage::Format_RGB888);
  const QColor tints[4] = {QColor(200, 40, 40), QColor(40, 200, 40), QColor(40, 40, 200), QColor(220, 220, 60)};
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      image.setPixelColor(x, y, (x / 32 + y / 32) % 2 ? QColor(30, 30, 30) : tints[(y / 128) * 2 + x / 128]);
  return image;
}

// A plane of 2 x 2 filling an orthographic view from above, under an
// environment of 1; material "mtl" over BRDF "brdf", UV generator "uvw".
const char kTexturedPlane[] =
    "SettingsEnvironment \"env\" { bg_color = color(1 1 1); gi_color = color(1 1 1); }\n"
    "RenderView \"view\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 5);"
    " fov = float 0.39479112; }\n"
    "GeomStaticMesh \"plane\" { vertices = vectors [ -1 -1 0 1 -1 0 1 1 0 -1 1 0 ];"
    " normals = vectors [ 0 0 1 0 0 1 0 0 1 0 0 1 ]; faces = ints [ 0 1 2 0 2 3 ]; faceNormals = ints [ 0 1 2 0 2 3 ];"
    " map_channels = list [ list [ int 1 vectors [ 0 0 0 1 0 0 1 1 0 0 1 0 ] ints [ 0 1 2 0 2 3 ] ] ]; }\n"
    "UVWGenChannel \"uvw\" { uvw_channel = int 1; }\n"
    "MtlSingleBRDF \"mtl\" { brdf = ref \"brdf\"; }\n"
    "Node \"node\" { geometry = ref \"plane\"; material = ref \"mtl\"; }\n";

// The R, G, B channels of an EXR file, row by row; empty unless 256 x 256.
std::vector<float> readRgb(const std::string& path) {
  Imf::InputFile file(path.c_str());
  const Imath::Box2i window = file.header().dataWindow();
  if (window.max.x - window.min.x + 1 != 256 || window.max.y - window.min.y + 1 != 256) return {};
  std::vector<float> rgb(3 * 256 * 256);
  Imf::FrameBuffer frame;
  const char* names[3] = {"R", "G", "B"};
  // Slices address pixel (x, y) of the data window at base + 12 * (256 y + x).
  char* base = reinterpret_cast<char*>(rgb.data()) - 12 * (256 * size_t(window.min.y) + size_t(window.min.x));
  for (int k = 0; k < 3; ++k) frame.insert(names[k], Imf::Slice(Imf::FLOAT, base + 4 * k, 12, 12 * 256));
  file.setFrameBuffer(frame);
  file.readPixels(window.min.y, window.max.y);
  return rgb;
}

float srgbToLinear(int c) {
  const float v = float(c) / 255.0f;
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

TEST_F(RenderJobProcess, BitmapTexturedPlaneShowsItsTexelsTheRightWayUp) {
  // The plane spans the view exactly (a job renders with a perspective camera
  // unless it is given another type), one pixel per texel, under
  // an environment of 1: a Lambert surface shows its albedo, so each pixel is
  // its texel's linear colour. UV (0, 0) is the plane's corner at the lower
  // left of the image, where the file's last row begins.
  const struct {
    const char* file;
    const char* uvwgen;
    const char* brdf;
  } cases[] = {
      {"checker.png", "uvwgen = ref \"uvw\";", "BRDFDiffuse \"brdf\" { color_tex = ref \"tex\"; }"},
      {"checker.jpg", "", "BRDFZorvMtl \"brdf\" { diffuse = ref \"tex\"; reflect = acolor(0 0 0 1); }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // A JPEG is compared with its own decoded texels.
    ASSERT_TRUE(tintedChecker().save(QString::fromStdString(T / c.file), nullptr, 95));
    const QImage texels = QImage(QString::fromStdString(T / c.file)).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(texels.size(), QSize(256, 256));
    const std::string scene = T / "plane.zvscene";
    std::ofstream(scene) << kTexturedPlane << "BitmapBuffer \"buf\" { file = string \"" << (T / c.file) << "\"; }\n"
                         << "TexBitmap \"tex\" { bitmap = ref \"buf\"; " << c.uvwgen << " }\n"
                         << c.brdf << "\n";
    const std::string exr = T / "o/plane.exr";
    ASSERT_EQ(run({"-s", scene, "-o", exr, "-ow", "256", "-oh", "256", "-samples", "4", "-denoiser", "false",
                   "-autoExposure", "false"},
                  "plane"),
              0)
        << out("plane");

    const std::vector<float> rgb = readRgb(exr);
    ASSERT_EQ(rgb.size(), size_t(3 * 256 * 256));

    // Pixels two texels or more inside a square: the filters' reach across
    // the squares' edges stays out.
    int compared = 0, wrong = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        if (x % 32 < 2 || x % 32 > 29 || y % 32 < 2 || y % 32 > 29) continue;
        ++compared;
        const QColor t = texels.pixelColor(x, y);
        const float want[3] = {srgbToLinear(t.red()), srgbToLinear(t.green()), srgbToLinear(t.blue())};
        bool same = true;
        for (int k = 0; k < 3; ++k) same &= std::fabs(rgb[3 * (256 * y + x) + k] - want[k]) <= 1.0f / 255.0f;
        if (!same && wrong++ < 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << rgb[3 * (256 * y + x)] << " "
                        << rgb[3 * (256 * y + x) + 1] << " " << rgb[3 * (256 * y + x) + 2] << ", its texel "
                        << want[0] << " " << want[1] << " " << want[2];
      }
    EXPECT_EQ(compared, 50176);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(RenderJobProcess, BitmapRefractionColourTintsTransparentShadowsAsItsColourDoes) {
  // A pane lit from straight above over a white floor: its refraction colour
  // tints both the view through it and its shadow. A one-colour bitmap and
  // that colour as a constant give the same image.
  QImage flat(8, 8, QImage::Format_RGB888);
  flat.fill(QColor(200, 100, 50));
  ASSERT_TRUE(flat.save(QString::fromStdString(T / "flat.png")));
  const std::string scene =
      "SettingsEnvironment \"env\" { bg_color = color(0 0 0); gi_color = color(0 0 0); }\n"
      "RenderView \"view\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 5);"
      " orthographic = bool 1; orthographicWidth = float 4; }\n"
      "LightDirect \"sun\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 3); }\n"
      "GeomStaticMesh \"floor\" { vertices = vectors [ -2 -2 0 2 -2 0 2 2 0 -2 2 0 ];"
      " faces = ints [ 0 1 2 0 2 3 ]; }\n"
      "GeomStaticMesh \"pane\" { vertices = vectors [ -1 -1 0 1 -1 0 1 1 0 -1 1 0 ]; faces = ints [ 0 1 2 0 2 3 ];"
      " map_channels = list [ list [ int 1 vectors [ 0 0 0 1 0 0 1 1 0 0 1 0 ] ints [ 0 1 2 0 2 3 ] ] ]; }\n"
      "BRDFDiffuse \"white\" { color = color(0.8 0.8 0.8); }\nMtlSingleBRDF \"floorMtl\" { brdf = ref \"white\"; }\n"
      "BitmapBuffer \"buf\" { file = string \"" + (T / "flat.png") + "\"; }\n"
      "TexBitmap \"tex\" { bitmap = ref \"buf\"; }\n"
      "MtlSingleBRDF \"paneMtl\" { brdf = ref \"glass\"; }\n"
      "Node \"floorNode\" { geometry = ref \"floor\"; material = ref \"floorMtl\"; }\n"
      "Node \"paneNode\" { geometry = ref \"pane\"; material = ref \"paneMtl\";"
      " transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 1); }\n";
  const std::string glass =
      "BRDFZorvMtl \"glass\" { diffuse = acolor(0 0 0 1); reflect = acolor(0 0 0 1); refract_ior = float 1;"
      " refract_affect_shadows = bool 1; refract = ";
  const float linear[3] = {srgbToLinear(200), srgbToLinear(100), srgbToLinear(50)};
  std::vector<float> images[2];
  for (int k = 0; k < 2; ++k) {
    const std::string refract = k == 0 ? std::string("ref \"tex\"")
                                       : "acolor(" + std::to_string(linear[0]) + " " + std::to_string(linear[1]) +
                                             " " + std::to_string(linear[2]) + " 1)";
    std::ofstream(T / "pane.zvscene") << scene << glass << refract << "; }\n";
    const std::string exr = T / ("o/pane" + std::to_string(k) + ".exr");
    ASSERT_EQ(run({"-s", T / "pane.zvscene", "-o", exr, "-ow", "256", "-oh", "256", "-samples", "4", "-denoiser",
                   "false", "-autoExposure", "false"},
                  "pane"),
              0)
        << out("pane");
    images[k] = readRgb(exr);
    ASSERT_EQ(images[k].size(), size_t(3 * 256 * 256));
  }
  // The floor under the pane's middle: lit through the pane's tint twice.
  const size_t middle = 3 * (256 * 128 + 128);
  EXPECT_GT(images[1][middle], 0.01f);
  int wrong = 0;
  for (size_t i = 0; i < images[0].size(); ++i) wrong += std::fabs(images[0][i] - images[1][i]) > 1.0f / 255.0f;
  EXPECT_EQ(wrong, 0) << "the bitmap's middle reads " << images[0][middle] << " " << images[0][middle + 1] << " "
                      << images[0][middle + 2] << ", the colour's " << images[1][middle] << " "
                      << images[1][middle + 1] << " " << images[1][middle + 2];
}

// A texture whose file is missing leaves the surface its material's own
// colour, as the same material without a texture renders it, not black: a
// quad of an OBJ model whose material names a map that is not there.
TEST_F(RenderJobProcess, AMissingTextureLeavesTheMaterialsOwnColour) {
  std::vector<double> means[2];
  for (int k = 0; k < 2; ++k) {
    const std::string name = "quad" + std::to_string(k);
    std::ofstream(T / (name + ".mtl")) << "newmtl paint\nKd 0.2 0.5 0.8\n"
                                       << (k == 0 ? "map_Kd " + (T / "none/missing.png") + "\n" : "");
    std::ofstream(T / (name + ".obj")) << "mtllib " << name << ".mtl\n"
                                       << "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
                                       << "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nusemtl paint\n"
                                       << "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n";
    const std::string exr = T / ("o/" + name + ".exr");
    ASSERT_EQ(run({"-s", T / (name + ".obj"), "-o", exr, "-ow", "128", "-oh", "128", "-samples", "4", "-denoiser",
                   "false", "-autoExposure", "false"},
                  name),
              0)
        << out(name);
    if (k == 0) EXPECT_NE(line(name, "WARNING: Failed to load texture file").find("missing.png"), std::string::npos);
    means[k] = exrMean(exr);
    ASSERT_EQ(means[k].size(), 3u);
  }
  EXPECT_GT(means[1][2], 1.5 * means[1][0]);  // the quad's blue, lit
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(means[0][c], means[1][c], 0.02 * means[1][2]) << "channel " << c;
}

TEST_F(RenderJobProcess, SequenceFramesAreNumberedBeforeTheRealExtensionOrAtTheEnd) {
  const struct {
    const char* path;
    const char* first;  // frame 0's name; frames 1 to 3 follow the same pattern
    const char* format;
  } cases[] = {
      {"room.exr", "room.%05d.exr", "openexr"},
      {"room.png", "room.%05d.png", "png"},
      {"room.tiff", "room.%05d.tiff", "tiff"},
      {"roomframe", "roomframe.%05d", "png"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string folder = T / ("seq" + std::to_string(n));
    std::filesystem::create_directories(folder);
    const std::string name = "seq" + std::to_string(n++);
    ASSERT_EQ(run({"-s", kJobRoom, "-o", folder + "/" + c.path, "-ow", "128", "-oh", "128", "-samples", "1",
                   "-frames", "0-3", "-headless"},
                  name),
              0)
        << c.path << out(name);
    std::set<std::string> expected, written;
    std::vector<std::string> frames;
    for (int frame = 0; frame <= 3; ++frame) {
      char file[64];
      std::snprintf(file, sizeof file, c.first, frame);
      expected.insert(file);
      frames.push_back(folder + "/" + file);
    }
    const std::vector<std::string> formats = formatsOf(frames);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(formats[i], c.format) << frames[i];
    for (const auto& e : std::filesystem::directory_iterator(folder)) written.insert(e.path().filename());
    EXPECT_EQ(written, expected) << c.path;
  }
}

TEST_F(RenderJobProcess, AStillIsWrittenByTheWriterItsExtensionNames) {
  ASSERT_EQ(run({"-s", kJobRoom, "-o", T / "o/room.png", "-ow", "128", "-oh", "128", "-samples", "2"}, "png"), 0)
      << out("png");
  // A picture, so that equal files mean equal pixels.
  EXPECT_GT(colours(QImage(QString::fromStdString(T / "o/room.png"))), 50);
  const std::string rgb = T / "o/rgb.png";
  testsupport::runTool("oiiotool '" + (T / "o/room.png") + "' --ch R,G,B -o '" + rgb + "'");
  const struct {
    const char* extension;
    const char* format;
    double maxError;  // against the PNG's values of 0 to 1
  } cases[] = {
      {"tif", "tiff", 0.0}, {"bmp", "bmp", 0.0}, {"tga", "targa", 0.0},
      {"sgi", "sgi", 0.0},  {"rgb", "sgi", 0.0},
      // Radiance: an 8-bit mantissa under a shared exponent, 2 / 256 for values up to 1.
      {"hdr", "hdr", 2.0 / 256},
  };
  for (const auto& c : cases) {
    const std::string path = T / (std::string("o/room.") + c.extension);
    ASSERT_EQ(run({"-s", kJobRoom, "-o", path, "-ow", "128", "-oh", "128", "-samples", "2"}, c.extension), 0)
        << out(c.extension);
    const std::string limit = std::to_string(c.maxError + 1e-6);
    const std::string diff = testsupport::runTool("oiiotool --info --fail " + limit + " --warn " + limit + " '" + rgb +
                                                  "' '" + path + "' --diff");
    EXPECT_EQ(formatIn(diff, path), c.format) << path;
    std::smatch m;
    const bool differs = std::regex_search(diff, m, std::regex("Max error  = ([0-9.e-]+)"));
    const double error = differs ? std::strtod(m[1].str().c_str(), nullptr) : 0.0;
    EXPECT_LE(error, c.maxError + 1e-6) << c.extension << "\n" << diff;
    EXPECT_NE(diff.find("PASS"), std::string::npos) << diff;
  }
}

TEST_F(RenderJobProcess, PngAlphaIsTheExrAlphaOfTheSameRender) {
  // The sample room without its walls: the sky shows above the floor.
  std::ifstream in(kJobRoom);
  std::string scene((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string folder = kJobRoom.substr(0, kJobRoom.rfind('/') + 1);
  for (const char* include : {"room_geometry.zvscene", "room_materials.zvscene"})
    scene.replace(scene.find(std::string("\"") + include), 1, "\"" + folder);
  scene = std::regex_replace(scene, std::regex("Node \"node_room\" \\{[^}]*\\}"), "");
  const std::string open = T / "open.zvscene";
  writeFile(open, scene);
  const std::vector<std::string> job = {"-s", open, "-ow", "128", "-oh", "128", "-samples", "2"};
  std::vector<std::string> png = job, exr = job;
  png.insert(png.end(), {"-o", T / "o/open.png", "-pngAlpha", "true"});
  exr.insert(exr.end(), {"-o", T / "o/open.exr"});
  ASSERT_EQ(run(png, "png"), 0) << out("png");
  ASSERT_EQ(run(exr, "exr"), 0) << out("exr");
  const std::vector<float> pngAlpha = channelValues(T / "o/open.png", "A");
  const std::vector<float> exrAlpha = channelValues(T / "o/open.exr", "A");
  ASSERT_EQ(pngAlpha.size(), 128u * 128u);
  ASSERT_EQ(exrAlpha.size(), pngAlpha.size());
  int sky = 0, opaque = 0, unequal = 0;
  for (size_t i = 0; i < pngAlpha.size(); ++i) {
    const long byte = std::lround(pngAlpha[i] * 255.0f);
    if (byte != std::lround(exrAlpha[i] * 255.0f)) ++unequal;
    sky += exrAlpha[i] == 0.0f && byte == 0;
    opaque += exrAlpha[i] == 1.0f && byte == 255;
  }
  EXPECT_EQ(unequal, 0);
  EXPECT_GT(sky, 1000);
  EXPECT_GT(opaque, 1000);
}

TEST_F(RenderJobProcess, FailuresPrintTheirReasonAndLeaveOldFilesAlone) {
  const std::string flipped = T / "flipped.zvscene";
  writeFile(flipped, "RenderView \"view\" {\n  fov float 1;\n}\n");
  const struct {
    std::vector<std::string> args;
    const char* file;      // an old file of the output's name
    std::string console;   // the start of the console's error line
  } cases[] = {
      {{"-s", flipped, "-o", T / "o/flipped.png"}, "o/flipped.png",
       "ERROR: Failed to load scene file \"" + flipped + "\"! Reason: Parser error at " + flipped + ":2: expected '='"},
      {{"-s", kJobRoom, "-o", T / "o/x.xyz", "-ow", "128", "-oh", "128", "-samples", "1"}, "o/x.xyz",
       "ERROR: No image writer for the extension \".xyz\" of '" + (T / "o/x.xyz") + "' (known: png, jpg"},
      {{"-s", kJobRoom, "-o", T / "o/x.psd", "-ow", "128", "-oh", "128", "-samples", "1", "-frames", "0-1"},
       "o/x.psd", "ERROR: No image writer for the extension \".psd\""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "fail" + std::to_string(n++);
    writeFile(T / c.file, "old");
    EXPECT_EQ(run(c.args, name), 1) << out(name);
    EXPECT_EQ(line(name, "ERROR:").substr(0, c.console.size()), c.console) << out(name);
    EXPECT_EQ(readWholeFile(T / c.file), "old") << c.file;
  }
  // Nothing else was written for the refused extensions.
  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(T / "o")) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"flipped.png", "x.xyz", "x.psd"}));
}

// Inputs that used to fail without a word: a scene named after options, an
// Alembic archive as the scene or as a proxy, textures that cannot be read.

// The Alembic samples seen from above through an orthographic view: each
// object's pixels (its object id's mask) lie where the archive's points and
// transforms put them (the test's own walk of them), to within 2 pixels, at
// frames 0, 5 and 9 of the animated ones. Particles and strands reach half
// their stored widths about their points, or the radius the case gives where
// they store none (the reader's default radius scale, 1); strands are tubes
// about their segments. A mesh file's frames loop over the frames its archive
// spans, and a frame without points draws nothing.
struct SilhouetteCase {
  const char* archive;
  int frame;       // -1: a still render
  float radius;    // of particles or strands that store no widths
  int frames = 0;  // the whole frames the archive's times span, where the cases loop over them
};

const SilhouetteCase kSilhouettes[] = {
    {"cube", -1, 0},          {"velocityCube", -1, 0},  {"sphereWithShadingGroups", -1, 0},
    {"creases", -1, 0},       {"coloredMesh", -1, 0},   {"subdPlane", -1, 0},
    {"bool", -1, 0},          {"noTopLevelStoredBounds", -1, 0},
    {"animatedCube", 0, 0},   {"animatedCube", 5, 0},   {"animatedCube", 9, 0},
    {"rotatingCube", 0, 0},   {"rotatingCube", 5, 0},   {"rotatingCube", 9, 0},
    {"widthTest", -1, 0},     {"varyingPoints", -1, 1}, {"curves", -1, 1},
    // 10 samples 1/30 s apart: 0.3 s, 7.2 frames.
    {"points", 0, 1, 8},      {"points", 1, 1, 8},      {"points", 2, 1, 8},      {"points", 5, 1, 8},
};

// One job per case, so that CTest runs them side by side.
class AlembicSamples : public RenderJobProcess, public ::testing::WithParamInterface<SilhouetteCase> {};

std::string silhouetteName(const ::testing::TestParamInfo<SilhouetteCase>& info) {
  const SilhouetteCase& c = info.param;
  return std::string(c.archive) + (c.frame < 0 ? std::string() : "_frame" + std::to_string(c.frame));
}

TEST_P(AlembicSamples, RenderWhereTheirPointsAndTransformsPutThem) {
  constexpr int kSize = 256, kObjectId = 3;
  const SilhouetteCase& c = GetParam();
  const std::string data = std::string(SOLVANE_TEST_DATA_DIR) + "/alembic/";
  const zvdx::kernels::PtVec3 id = zvdx::kernels::idMaskColour(kObjectId);
  // Pixels of the object: its id's colour in the object mask.
  struct Mask {
    std::vector<bool> on;
    bool at(int x, int y) const { return on[size_t(y) * kSize + size_t(x)]; }
  };
  struct Still {
    Mask mask;
    double perUnit;
  } strands;
  {
    const std::string path = data + c.archive + ".abc";
    // Frame 0 is the archive's first stored time; frames follow at 24 per second.
    double start = 1e30;
    {
      Alembic::AbcCoreFactory::IFactory factory;
      const Alembic::Abc::IArchive archive = factory.getArchive(path);
      for (size_t i = 1; i < archive.getNumTimeSamplings(); ++i)
        start = std::min(start, archive.getTimeSampling(i)->getSampleTime(0));
    }
    if (start == 1e30) start = 0;
    const int frames = c.frames > 0 ? c.frames : 1 << 20;
    const int frame = std::max(c.frame, 0) % frames;
    const alembictest::WorldBox box = alembictest::archiveWorldBox(path, start + frame / 24.0, c.radius);
    // The camera frames the archive's box at its first frame with points.
    alembictest::WorldBox frameBox = box;
    for (int f = 0; frameBox.empty() && f < frames; ++f)
      frameBox = alembictest::archiveWorldBox(path, start + f / 24.0, c.radius);
    ASSERT_FALSE(frameBox.empty());
    double reach = 0;
    for (int k : {0, 2}) reach = std::max({reach, std::fabs(frameBox.lo[k]), std::fabs(frameBox.hi[k])});
    const double width = 2.6 * reach, top = frameBox.hi[1] + 10;
    const std::string name = "abc";
    const std::string scene = T / (name + ".zvscene");
    std::ofstream(scene) << "SettingsOutput \"out\" { anim_start = float 0; anim_end = float 10; }\n"
                         << "RenderView \"view\" { transform = transform(1 0 0 0 0 -1 0 1 0 ; 0 " << top
                         << " 0); orthographic = bool 1; orthographicWidth = float " << width << "; }\n"
                         << "GeomMeshFile \"cache\" { file = string \"" << path << "\"; }\n"
                         << "Node \"node\" { geometry = ref \"cache\"; objectID = int " << kObjectId << "; }\n";
    std::vector<std::string> args = {"-s", scene, "-o", T / ("o/" + name + ".exr"), "-ow", std::to_string(kSize),
                                     "-oh", std::to_string(kSize), "-samples", "1", "-denoiser", "false"};
    std::string image = T / ("o/" + name + ".exr");
    if (c.frame >= 0) {
      args.insert(args.end(), {"-frames", std::to_string(c.frame) + "-" + std::to_string(c.frame)});
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%05d.exr", c.frame);
      image = T / ("o/" + name + suffix);
    }
    ASSERT_EQ(run(args, name), 0) << out(name);
    EXPECT_EQ(line(name, "WARNING:"), "") << out(name);
    ASSERT_TRUE(std::filesystem::exists(image)) << out(name);
    int w = 0, h = 0;
    auto ch = apptest::readExrChannels(image, w, h);
    ASSERT_EQ(w, kSize);
    ASSERT_EQ(h, kSize);
    ASSERT_TRUE(ch.count("Object Mask.R"));
    Mask mask;
    mask.on.resize(size_t(kSize) * kSize);
    int x0 = kSize, x1 = -1, y0 = kSize, y1 = -1;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const size_t p = size_t(y) * kSize + size_t(x);
        if (std::fabs(ch["Object Mask.R"][p] - id.x) > 2e-3f || std::fabs(ch["Object Mask.G"][p] - id.y) > 2e-3f ||
            std::fabs(ch["Object Mask.B"][p] - id.z) > 2e-3f)
          continue;
        mask.on[p] = true;
        x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
      }
    if (box.empty()) {
      EXPECT_EQ(x1, -1) << "a frame without points draws nothing";
      return;
    }
    // Columns by x, rows by z (the image's up is -z).
    const double perUnit = kSize / width;
    EXPECT_NEAR(x0, kSize / 2.0 + box.lo[0] * perUnit, 2.0);
    EXPECT_NEAR(x1, kSize / 2.0 + box.hi[0] * perUnit, 2.0);
    EXPECT_NEAR(y0, kSize / 2.0 + box.lo[2] * perUnit, 2.0);
    EXPECT_NEAR(y1, kSize / 2.0 + box.hi[2] * perUnit, 2.0);
    strands = {std::move(mask), perUnit};
  }
  if (std::string(c.archive) != "widthTest") return;

  // widthTest's strands run (0,0,0), (1,0,0), (1,0,1), (0,0,1) with widths
  // 0.2, 0.15, 0.1 and 0.05 at those points: across the middle of each
  // segment the tube is as thick as the mean of its ends' widths.
  const auto pixel = [&](double v) { return int(std::floor(kSize / 2.0 + v * strands.perUnit)); };
  const struct {
    double x, z;      // the segment's middle
    bool alongX;      // the segment runs along x: its thickness is measured along z
    double thickness;
  } middles[] = {{0.5, 0, true, 0.175}, {1, 0.5, false, 0.125}, {0.5, 1, true, 0.075}};
  for (const auto& m : middles) {
    SCOPED_TRACE(std::to_string(m.x) + ", " + std::to_string(m.z));
    int covered = 0;
    for (int k = -20; k <= 20; ++k)
      covered += m.alongX ? strands.mask.at(pixel(m.x), pixel(m.z) + k) : strands.mask.at(pixel(m.x) + k, pixel(m.z));
    EXPECT_NEAR(covered, m.thickness * strands.perUnit, 2.0);
  }
}

// A mesh's stored velocities are its Velocity: velocityCube's points move by
// (1, 0, 0) per second in its object's space, 2 units per second once its
// group's scale places it, so each covered pixel of a top view moves that far
// over a frame. A mesh without velocities that stays still has none.
TEST_F(RenderJobProcess, AlembicVelocitiesAreTheVelocityOfTheirPixels) {
  constexpr int kSize = 128;
  constexpr double kWidth = 8, kFps = 24;  // the view's units across; the job's frames per second
  const struct {
    const char* archive;
    double worldSpeedX;  // units per second
  } cases[] = {{"velocityCube", 2.0}, {"cube", 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const std::string name = std::string("vel_") + c.archive;
    const std::string scene = T / (name + ".zvscene");
    std::ofstream(scene) << "SettingsOutput \"out\" { anim_start = float 0; anim_end = float 1; }\n"
                         << "RenderView \"view\" { transform = transform(1 0 0 0 0 -1 0 1 0 ; 0 10 0); "
                         << "orthographic = bool 1; orthographicWidth = float " << kWidth << "; }\n"
                         << "GeomMeshFile \"cache\" { file = string \"" << SOLVANE_TEST_DATA_DIR << "/alembic/"
                         << c.archive << ".abc\"; }\n"
                         << "Node \"node\" { geometry = ref \"cache\"; }\n";
    auto ch = secondFrame(scene, name, kSize, {"-samples", "2"});
    ASSERT_TRUE(ch.count("Velocity.X") && ch.count("Velocity.Y") && ch.count("A"));
    const int w = kSize, h = kSize;
    const double expected = c.worldSpeedX / kFps * kSize / kWidth;  // pixels per frame, columns by x
    int covered = 0;
    double sum = 0;
    for (size_t p = 0; p < size_t(w) * size_t(h); ++p) {
      if (ch["A"][p] <= 0.0f) EXPECT_EQ(ch["Velocity.X"][p], 0.0f) << p;  // the background
      if (ch["A"][p] < 1.0f) continue;
      ++covered;
      sum += ch["Velocity.X"][p];
      EXPECT_NEAR(ch["Velocity.X"][p], expected, 0.02 * std::fabs(expected) + 1e-4) << p;
      EXPECT_NEAR(ch["Velocity.Y"][p], 0.0, 1e-3) << p;
    }
    // The box -2 ... 2 covers half the view each way.
    EXPECT_GT(covered, kSize * kSize / 5);
    if (covered) EXPECT_NEAR(sum / covered, expected, 0.02 * std::fabs(expected) + 1e-4);
  }
}

// Motion blur smears each pixel over its velocity times the shutter's
// exposure time, centred on it: velocityCube's +x edge, 2 units per second
// at 256 pixels a unit and the default exposure of 0.02 s, ramps from the
// cube to the background over 10.24 pixels about where it stands still; its
// rows keep their edge without motion blur.
TEST_F(RenderJobProcess, MotionBlurSpreadsAnAlembicMeshsEdgeByItsStoredVelocity) {
  constexpr int kSize = 256;
  constexpr double kPerUnit = kSize / 1.0, kSpeed = 2.0, kExposure = 0.02;
  const struct {
    const char* motionBlur;
    double ramp;  // pixels from the cube's plateau to the background's
  } cases[] = {{"true", kSpeed * kExposure * kPerUnit}, {"false", 0.0}};
  const std::string scene = T / "blur.zvscene";
  // The view, 1 unit wide, is centred on the cube's +x face at x = 2.
  std::ofstream(scene) << "SettingsOutput \"out\" { anim_start = float 0; anim_end = float 1; }\n"
                       << "SettingsEnvironment \"env\" { bg_color = color(0 0 0); gi_color = color(1 1 1); }\n"
                       << "RenderView \"view\" { transform = transform(1 0 0 0 0 -1 0 1 0 ; 2 10 0); "
                       << "orthographic = bool 1; orthographicWidth = float 1; }\n"
                       << "GeomMeshFile \"cache\" { file = string \"" << SOLVANE_TEST_DATA_DIR
                       << "/alembic/velocityCube.abc\"; }\n"
                       << "Node \"node\" { geometry = ref \"cache\"; }\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("motion blur ") + c.motionBlur);
    const std::string name = std::string("blur_") + c.motionBlur;
    auto ch = secondFrame(scene, name, kSize, {"-samples", "4", "-autoExposure", "false", "-mb", c.motionBlur});
    ASSERT_TRUE(ch.count("R"));
    const auto at = [&](int x, int y) { return double(ch["R"][size_t(y) * kSize + size_t(x)]); };
    // Per row: t from 0 on the cube to 1 on the background; a ramp of width
    // L holds 4 * sum(min(t, 1 - t)) = L, and t passes 0.5 at its middle.
    double width = 0, middle = 0;
    for (int y = 0; y < kSize; ++y) {
      double cube = 0, background = 0;
      for (int x = 0; x < 64; ++x) cube += at(x, y) / 64, background += at(kSize - 1 - x, y) / 64;
      ASSERT_GT(std::fabs(background - cube), 0.1) << "row " << y;
      double sum = 0;
      int half = -1;
      for (int x = 64; x < kSize - 64; ++x) {
        const double t = std::clamp((at(x, y) - cube) / (background - cube), 0.0, 1.0);
        sum += std::min(t, 1 - t);
        if (half < 0 && t >= 0.5) half = x;
      }
      width += 4 * sum / kSize;
      middle += double(half) / kSize;
    }
    EXPECT_NEAR(width, c.ramp, std::max(0.15 * c.ramp, 1.0));
    EXPECT_NEAR(middle, kSize / 2.0, 1.5);
  }
}

INSTANTIATE_TEST_SUITE_P(RenderJobProcess, AlembicSamples, ::testing::ValuesIn(kSilhouettes), silhouetteName);

// coloredMesh's colour set is map channel 1 (after its UV set): a material
// reading that channel, through a coordinate generator or the mesh's vertex
// colour channel, shows the stored colours at the quad's corners, their
// third component (blue) included.
TEST_F(RenderJobProcess, AnAlembicColourSetReachesAMaterialThroughItsMapChannel) {
  const std::string path = std::string(SOLVANE_TEST_DATA_DIR) + "/alembic/coloredMesh.abc";
  const struct {
    const char* name;
    const char* texture;  // the plug-ins of "tex"
  } cases[] = {
      {"uvw", "UVWGenChannel \"uvw\" { uvw_channel = int 1; }\nTexUVW \"tex\" { uvwgen = ref \"uvw\"; }\n"},
      {"vertexColor", "TexMeshVertexColorChannel \"tex\" { channelIndex = int 1; }\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("colours_") + c.name;
    const std::string scene = T / (name + ".zvscene");
    std::ofstream(scene) << "SettingsEnvironment \"env\" { bg_color = color(0 0 0); gi_color = color(1 1 1); }\n"
                         << "RenderView \"view\" { transform = transform(1 0 0 0 0 -1 0 1 0 ; 0 10 0);"
                         << " orthographic = bool 1; orthographicWidth = float 1.2; }\n"
                         << "GeomMeshFile \"cache\" { file = string \"" << path << "\"; }\n"
                         << c.texture << "BRDFDiffuse \"brdf\" { color_tex = ref \"tex\"; }\n"
                         << "MtlSingleBRDF \"mtl\" { brdf = ref \"brdf\"; }\n"
                         << "Node \"node\" { geometry = ref \"cache\"; material = ref \"mtl\"; }\n";
    const std::string exr = T / ("o/" + name + ".exr");
    ASSERT_EQ(run({"-s", scene, "-o", exr, "-ow", "256", "-oh", "256", "-samples", "4", "-denoiser", "false",
                   "-autoExposure", "false"},
                  name),
              0)
        << out(name);
    int w = 0, h = 0;
    auto ch = apptest::readExrChannels(exr, w, h);
    ASSERT_EQ(w, 256);
    ASSERT_TRUE(ch.count("R") && ch.count("G") && ch.count("B") && ch.count("A"));
    // The quad's corners: the covered pixels nearest the image's corners.
    int x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (ch["A"][size_t(y) * w + x] > 0.99f)
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    ASSERT_GT(x1 - x0, 40) << out(name);
    ASSERT_GT(y1 - y0, 40);
    const int inset = (x1 - x0) / 16;
    std::multiset<std::string> corners;
    for (const int y : {y0 + inset, y1 - inset})
      for (const int x : {x0 + inset, x1 - inset}) {
        const size_t p = size_t(y) * w + x;
        const float rgb[3] = {ch["R"][p], ch["G"][p], ch["B"][p]};
        // The one bright component names the corner; none bright is the black one.
        const char* names[3] = {"red", "green", "blue"};
        std::string corner = "dark";
        for (int k = 0; k < 3; ++k) {
          if (rgb[k] < 0.15f) continue;
          const bool alone = rgb[k] > 0.6f && rgb[(k + 1) % 3] < 0.25f && rgb[(k + 2) % 3] < 0.25f;
          corner = corner == "dark" && alone ? names[k] : "mixed";
        }
        corners.insert(corner);
      }
    EXPECT_EQ(corners, (std::multiset<std::string>{"blue", "dark", "green", "red"}));
  }
}

// An orthographic view draws an object as large at any distance: its width
// in scene units spans the image, whatever the camera's height.
TEST_F(RenderJobProcess, AnOrthographicRenderViewDrawsObjectsAtOneSizeAtEveryDistance) {
  const std::string cube = std::string(SOLVANE_TEST_DATA_DIR) + "/alembic/cube.abc";
  for (const int height : {5, 40}) {
    SCOPED_TRACE(height);
    const std::string name = "ortho" + std::to_string(height);
    const std::string scene = T / (name + ".zvscene");
    std::ofstream(scene) << "RenderView \"view\" { transform = transform(1 0 0 0 0 -1 0 1 0 ; 0 " << height
                         << " 0); orthographic = bool 1; orthographicWidth = float 8; }\n"
                         << "GeomMeshFile \"cache\" { file = string \"" << cube << "\"; }\n"
                         << "Node \"node\" { geometry = ref \"cache\"; }\n";
    ASSERT_EQ(run({"-s", scene, "-o", T / (name + ".png"), "-ow", "128", "-oh", "128", "-samples", "1",
                   "-pngAlpha", "true"},
                  name),
              0)
        << out(name);
    const QImage picture(QString::fromStdString(T / (name + ".png")));
    ASSERT_FALSE(picture.isNull()) << out(name);
    int x0 = 128, x1 = -1;
    for (int x = 0; x < 128; ++x)
      if (qAlpha(picture.pixel(x, 64)) > 127) x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
    // The cube's box is -2 … 2: 4 of the view's 8 units, 16 pixels each.
    EXPECT_NEAR(x0, 32, 1.0);
    EXPECT_NEAR(x1, 96, 1.0);
  }
}

struct AnimatedCase {
  const char* archive;
  const char* clamped;  // what a range past the archive's end is clamped to
  bool moves;           // whether each sample changes the silhouette
};

const AnimatedCase kAnimated[] = {
    // 10 samples at 24 per second, each moving the cube and lifting a corner.
    {"animatedCube", "WARNING: Frame range clamped to 0-9.", true},
    // 24 samples, each a quarter turn more about x: the cube turns onto itself.
    {"rotatingCube", "WARNING: Frame range clamped to 0-23.", false},
};

class AnimatedArchive : public RenderJobProcess, public ::testing::WithParamInterface<AnimatedCase> {};

std::string animatedName(const ::testing::TestParamInfo<AnimatedCase>& info) { return info.param.archive; }

// An animated archive opened as the scene: its time sampling gives the
// scene's range and rate, and each frame shows its own sample.
TEST_P(AnimatedArchive, OpenedAsTheSceneRendersEachSampleAsAFrame) {
  const std::string data = std::string(SOLVANE_TEST_DATA_DIR) + "/alembic/";
  const AnimatedCase& c = GetParam();
  {
    const std::string name = std::string("direct_") + c.archive;
    ASSERT_EQ(run({"-s", data + c.archive + ".abc", "-o", T / ("o/" + name + ".png"), "-ow", "128", "-oh", "128",
                   "-samples", "1", "-pngAlpha", "true", "-frames", "0-9"},
                  name),
              0)
        << out(name);
    EXPECT_EQ(line(name, "WARNING: Frame range clamped"), "") << out(name);
    std::vector<std::vector<bool>> masks;
    for (int frame = 0; frame < 10; ++frame) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%05d.png", frame);
      const QImage picture(QString::fromStdString(T / ("o/" + name + suffix)));
      ASSERT_FALSE(picture.isNull()) << frame << "\n" << out(name);
      std::vector<bool> mask;
      for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) mask.push_back(qAlpha(picture.pixel(x, y)) > 127);
      masks.push_back(std::move(mask));
    }
    for (size_t frame = 1; frame < masks.size(); ++frame) {
      size_t changed = 0;
      for (size_t i = 0; i < masks[frame].size(); ++i) changed += masks[frame][i] != masks[frame - 1][i];
      if (c.moves)
        EXPECT_GT(changed, masks[frame].size() / 200) << "frame " << frame;
      else
        EXPECT_LE(changed, masks[frame].size() / 200) << "frame " << frame;
    }
    const std::string past = name + "_past";
    ASSERT_EQ(run({"-s", data + c.archive + ".abc", "-o", T / ("o/" + past + ".png"), "-ow", "128", "-oh", "128",
                   "-samples", "1", "-frames", "0-30"},
                  past),
              0)
        << out(past);
    EXPECT_EQ(line(past, "WARNING: Frame range clamped"), c.clamped) << out(past);
  }
}

INSTANTIATE_TEST_SUITE_P(RenderJobProcess, AnimatedArchive, ::testing::ValuesIn(kAnimated), animatedName);

struct DamagedCase {
  const char* archive;
  const char* word;  // a word its reason holds
};

const DamagedCase kDamaged[] = {
    {"abc-fuzzer_issue26643", "child header"},
    {"abcgeom-fuzzer_issue25695", ".xform/.ops"},
    {"abcgeom-malformed_xform", ".xform/.vals"},
    {"abcmaterial-fuzzer_issue26823", "impossible child count"},
    {"bad_strings_ogawa", ".shaderNames"},
    {"badver", "container version"},
    {"fuzzer_ReadDimensions", ".animChans"},
    {"fuzzer_Taotao_Gu_3513", "impossible child count"},
    {"fuzzer_Taotao_Gu_3699", "lies beyond the end of the file"},
    {"fuzzer_issue24598", "claims"},
    {"fuzzer_issue24846", "lies beyond the end of the file"},
    {"fuzzer_issue24853", "lies beyond the end of the file"},
    {"fuzzer_issue25051", "lies beyond the end of the file"},
    {"fuzzer_issue25081", "reaches itself"},
    {"fuzzer_issue25166", "lies beyond the end of the file"},
    {"fuzzer_issue25175", "lies beyond the end of the file"},
    {"fuzzer_issue25185", "lies beyond the end of the file"},
    {"fuzzer_issue25192", "lies beyond the end of the file"},
    {"fuzzer_issue25204", "lies beyond the end of the file"},
    {"fuzzer_issue25236", "lies beyond the end of the file"},
    {"fuzzer_issue25351", "lies beyond the end of the file"},
    {"fuzzer_issue25502", "claims"},
    {"fuzzer_issue25695", ".xform/.ops"},
    {"fuzzer_issue26125", "not finite"},
    {"fuzzer_issue33685", "child header"},
    {"fuzzer_issue49213", "lies beyond the end of the file"},
    {"fuzzer_issue52703", "lies beyond the end of the file"},
    {"fuzzer_issue52939", "impossible child count"},
    {"fuzzer_issue53205", "impossible child count"},
    {"fuzzer_issue53406", "impossible child count"},
    {"issue253", "impossible child count"},
    {"issue254", "a property header has no name"},
    {"issue255", ".xform/.ops"},
    {"issue256", "claims"},
    {"issue257", "child header"},
    {"issue258", "indexed metadata entry"},
    {"issue269", "child header"},
    {"issue270", "a property header has no name"},
    {"issue271", "claims"},
    {"issue272", "child header"},
    {"issue282", ".xform/.vals"},
    {"issue283", "root group is empty"},
    {"zdi-23700-poc0", "meshtype"},
    {"zdi-23700-poc1", ".childBnds"},
};

const std::string kDamagedFolder = std::string(SOLVANE_TEST_DATA_DIR) + "/alembic/damaged/";

// Every damaged sample of the folder has its row below.
TEST(DamagedArchives, EveryFileOfTheFolderIsListed) {
  std::set<std::string> files, listed;
  for (const auto& entry : std::filesystem::directory_iterator(kDamagedFolder))
    if (entry.path().extension() == ".abc") files.insert(entry.path().stem().string());
  for (const DamagedCase& c : kDamaged) listed.insert(c.archive);
  EXPECT_EQ(files, listed);
}

// One job per damaged sample, so that CTest runs them side by side.
class DamagedArchive : public RenderJobProcess, public ::testing::WithParamInterface<DamagedCase> {};

std::string damagedName(const ::testing::TestParamInfo<DamagedCase>& info) {
  std::string name = info.param.archive;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// A damaged sample archive opened as the scene is refused, and its console
// line says what is wrong and where, not only which file.
TEST_P(DamagedArchive, IsRefusedWithWhatIsWrongInIt) {
  const DamagedCase& c = GetParam();
  const std::string name = "damaged";
  const std::string archive = kDamagedFolder + c.archive + ".abc";
  ASSERT_EQ(run({"-s", archive, "-o", T / ("o/" + name + ".png"), "-ow", "128", "-oh", "128", "-samples", "1"},
                name),
            1)
      << out(name);
  const std::string error = line(name, "ERROR:");
  const std::string lead = "Cannot read Alembic file \"" + archive + "\": " + c.archive + ".abc: ";
  const size_t at = error.find(lead);
  ASSERT_NE(at, std::string::npos) << error;
  EXPECT_NE(error.find(c.word, at + lead.size()), std::string::npos) << error;
  // "empty" is for a file without objects only.
  EXPECT_EQ(error.find("\" is empty!"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(RenderJobProcess, DamagedArchive, ::testing::ValuesIn(kDamaged), damagedName);

// Each now ends with its code and says so on the console (or in the log).
TEST_F(RenderJobProcess, InputsThatCannotBeUsedSaySoAndEndWithTheirCode) {
  const std::string abc = T / "damaged.abc";
  writeFile(abc, "Ogawa is not what this is");
  // The reader's failure, with the reason the archive reader gave.
  const std::string reader =
      "Cannot read Alembic file \"" + abc + "\": damaged.abc: the container version is 26995, not 1";
  const std::string broken = T / "broken.png", missing = T / "none/missing.png";
  writeFile(broken, "not a PNG");
  std::filesystem::create_directories(T / "elsewhere");
  const std::string outside = T / "elsewhere/checker.png";
  ASSERT_TRUE(tintedChecker().save(QString::fromStdString(outside)));
  // Named where the scene was made; found in the scene folder's "textures".
  std::filesystem::create_directories(T / "scenes/textures");
  const std::string moved = T / "scenes/textures/moved.png";
  ASSERT_TRUE(tintedChecker().save(QString::fromStdString(moved)));
  std::filesystem::create_directories(T / "scenes");
  auto textured = [&](const std::string& name, const std::string& texture) {
    const std::string scene = T / ("scenes/" + name + ".zvscene");
    std::ofstream(scene) << kTexturedPlane << "BitmapBuffer \"buf\" { file = string \"" << texture << "\"; }\n"
                         << "TexBitmap \"tex\" { bitmap = ref \"buf\"; uvwgen = ref \"uvw\"; }\n"
                         << "BRDFDiffuse \"brdf\" { color_tex = ref \"tex\"; }\n";
    return scene;
  };
  const std::string proxy = T / "scenes/proxy.zvscene";
  std::ofstream(proxy) << "GeomMeshFile \"cache\" { file = string \"" << abc << "\"; }\n"
                       << "Node \"node\" { geometry = ref \"cache\"; }\n";
  // A readable archive of one mesh, as the scene and as a proxy.
  const std::string cube = std::filesystem::path(SOLVANE_TEST_DATA_DIR) / "alembic/cube.abc";
  const std::string cubeLoaded = "Loaded '" + cube + "' | 8 Unique vertices | 12 Unique faces";
  const std::string cubeProxy = T / "scenes/cube_proxy.zvscene";
  std::ofstream(cubeProxy) << "GeomMeshFile \"cache\" { file = string \"" << cube << "\"; }\n"
                           << "Node \"node\" { geometry = ref \"cache\"; }\n";
  // A scene of one camera: it loads, and renders nothing but the background.
  const std::string cameraOnly = T / "scenes/camera.zvscene";
  std::ofstream(cameraOnly) << "RenderView \"view\" { transform = transform(1 0 0 0 1 0 0 0 1 ; 0 0 5); }\n";
  const std::vector<std::string> job = {"-ow", "128", "-oh", "128", "-samples", "1"};
  const struct {
    const char* what;
    std::vector<std::string> args;  // after -o <output> and the job's size and samples
    int code;
    std::string line;    // the start of the console line, "" for no ERROR or WARNING line
    std::string logged;  // in the log, "" for nothing asked
    bool colourful;      // the image shows the scene: more than one colour
  } cases[] = {
      {"scene after the options", {kJobRoom}, 0, "", "Parsing scene \"" + kJobRoom + "\"", true},
      {"scene after --", {"--", kJobRoom}, 0, "", "Parsing scene \"" + kJobRoom + "\"", true},
      {"two scenes", {kJobRoom, proxy}, 2,
       "ERROR: Unexpected argument '" + proxy + "': give one scene file, alone or with -sceneFile", "", false},
      {"a scene and -sceneFile", {"-s", kJobRoom, proxy}, 2,
       "ERROR: Unexpected argument '" + proxy + "': give one scene file, alone or with -sceneFile", "", false},
      {"Alembic archive as the scene", {"-s", abc}, 1,
       "ERROR: Failed to load scene file \"" + abc + "\"! Reason: Failed to read proxy file " + abc + ": " + reader,
       "Failed to read proxy file " + abc, false},
      {"Alembic archive as a proxy", {"-s", proxy}, 0,
       "WARNING: Node 'node' is missing its geometry or it cannot be loaded, skipping it!",
       "Failed to read proxy file " + abc + ": " + reader, false},
      // Framed and lit like a model.
      {"Alembic archive as the scene", {"-s", cube}, 0, "", cubeLoaded, true},
      {"Alembic archive of a proxy", {"-s", cubeProxy}, 0, "", cubeLoaded, false},
      {"damaged texture", {"-s", textured("broken", broken)}, 0,
       "WARNING: Failed to load texture file '" + broken + "'! Reason: error in file format", "", false},
      {"missing texture", {"-s", textured("missing", missing)}, 0,
       "WARNING: Failed to load texture file '" + missing + "'! Reason: cannot open file", "", false},
      {"texture outside the scene folder", {"-s", textured("outside", outside)}, 0, "",
       "Read texture file '" + outside + "'", true},
      {"texture named on another machine", {"-s", textured("moved", "D:\\\\work\\\\maps\\\\moved.png")}, 0, "",
       "Read texture file '" + moved + "'", true},
      {"a scene of one camera", {"-s", cameraOnly}, 0,
       "WARNING: Scene '" + cameraOnly + "' has no geometry to render!", "", false},
  };
  // The largest job -h allows needs some 40 GB; a machine that cannot give
  // it refuses the job before rendering.
  std::vector<std::decay_t<decltype(cases[0])>> rows(std::begin(cases), std::end(cases));
  const std::string meminfo = readWholeFile("/proc/meminfo");
  const size_t available = meminfo.find("MemAvailable:");
  if (available != std::string::npos && std::strtoull(meminfo.c_str() + available + 13, nullptr, 10) < (30ull << 20))
    rows.push_back({"a job too large for the machine",
                    {"-s", kJobRoom, "-ow", "16384", "-oh", "9216"},
                    1,
                    "ERROR: The render job at 16384x9216 needs about ",
                    "",
                    false});
  int n = 0;
  for (const auto& c : rows) {
    SCOPED_TRACE(c.what);
    const std::string name = "silent" + std::to_string(n++);
    const std::string output = T / ("o/" + name + ".png");
    writeFile(output, "old");
    std::vector<std::string> args = {"-o", output};
    args.insert(args.end(), job.begin(), job.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(args, name), c.code) << out(name);
    const std::string printed = line(name, "ERROR:") + line(name, "WARNING:");
    if (c.line.empty()) {
      EXPECT_EQ(printed, "") << out(name);
    } else {
      EXPECT_EQ(printed.substr(0, c.line.size()), c.line) << out(name);
    }
    if (!c.logged.empty()) EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    if (c.code != 0) EXPECT_EQ(readWholeFile(output), "old");
    if (c.colourful) EXPECT_GT(colours(QImage(QString::fromStdString(output))), 1);
  }
}

TEST_F(RenderJobProcess, AReadOnlyFileSystemFailsTheJobWithItsReasonAndKeepsTheOldFiles) {
  // A private mount namespace with a read-only tmpfs that holds the old files.
  if (runProgram("/usr/bin/unshare", {"--mount", "true"}, "probe") != 0) GTEST_SKIP() << "no mount namespace here";
  const std::string ro = T / "ro";
  std::filesystem::create_directories(ro);
  const struct {
    const char* name;
    std::string args;
    std::string console;
    const char* words;  // the system's reason at the line's end
  } cases[] = {
      {"still", "-o '" + ro + "/room.png'",
       "ERROR: Failed to save output to file \"" + ro + "/room.png\"! Reason: Failed to write file " + ro +
           "/room.png: Failed to open file: 30 (",
       "Read-only file system"},
      {"sequence", "-o '" + ro + "/room.png' -frames 0-1",
       "ERROR: Failed to save 2 output file(s)! Reason: Failed to write file asynchronously: " + ro + "/room.0000",
       "Read-only file system"},
      {"exr", "-o '" + ro + "/room.exr'",
       "ERROR: Failed to save output to file \"" + ro + "/room.exr\"! Reason: Failed to write file " + ro +
           "/room.exr: Error creating image file \"" + ro + "/room.exr\".",
       "Read-only file system"},
  };
  for (const auto& c : cases) {
    const std::string script = "mount -t tmpfs -o size=1m tmpfs '" + ro + "' && echo old > '" + ro +
                               "/room.png' && echo old > '" + ro + "/room.00000.png' && mount -o remount,ro '" + ro +
                               "' || exit 9; '" + kJobBin + "/solvane_console' -s '" + kJobRoom + "' " + c.args +
                               " -ow 128 -oh 128 -samples 1" +
                               "; code=$?; cat '" + ro + "/room.png' '" + ro + "/room.00000.png'; exit $code";
    ASSERT_EQ(runProgram("/usr/bin/unshare", {"--mount", "sh", "-c", script}, c.name), 1) << out(c.name);
    const std::string error = line(c.name, "ERROR:");
    EXPECT_EQ(error.substr(0, c.console.size()), c.console) << out(c.name);
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    // Both old files, read back inside the namespace after the run.
    EXPECT_NE(out(c.name).find("\nold\nold\n"), std::string::npos) << out(c.name);
  }
}

// A video onto a full file system fails as an image does: its reason on
// the console, exit code 1, the old video as it was and no temporary left.
TEST_F(RenderJobProcess, AVideoOntoAFullFileSystemFailsAloudAndKeepsTheOldVideo) {
  if (runProgram("/usr/bin/unshare", {"--mount", "true"}, "probe") != 0) GTEST_SKIP() << "no mount namespace here";
  const std::string full = T / "full";
  std::filesystem::create_directories(full);
  const struct {
    const char* name;
    const char* extension;
    const char* fillerBlocks;  // of 4 KiB on a disk of 256: "" fills it whole
  } cases[] = {
      // No room for the file's header, then room for the header alone.
      {"full", "mp4", ""}, {"full", "mkv", ""}, {"fills up", "mp4", "250"}, {"fills up", "mkv", "250"},
  };
  for (const auto& c : cases) {
    const char* extension = c.extension;
    const std::string name = std::string(c.name) + "-" + extension, video = full + "/room." + extension;
    SCOPED_TRACE(name);
    const std::string count = *c.fillerBlocks ? std::string(" count=") + c.fillerBlocks : std::string();
    const std::string script = "mount -t tmpfs -o size=1m tmpfs '" + full + "' && echo old > '" + video +
                               "' && { dd if=/dev/zero of='" + full + "/filler' bs=4k" + count +
                               " 2>/dev/null; true; } || exit 9; '" + kJobBin + "/solvane_console' -s '" + kJobRoom +
                               "' -o '" + video + "' -frames 0-2 -ow 512 -oh 512 -samples 1 -headless; code=$?; cat '" +
                               video + "'; ls -A '" + full + "'; umount '" + full + "'; exit $code";
    ASSERT_EQ(runProgram("/usr/bin/unshare", {"--mount", "sh", "-c", script}, name), 1) << out(name);
    const std::string error = line(name, "ERROR:");
    const std::string start = "ERROR: Failed to save the video \"" + video + "\"! Reason: ";
    EXPECT_EQ(error.substr(0, start.size()), start) << out(name);
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    // The old video, then the folder: the filler and the video alone.
    const std::string text = out(name);
    EXPECT_NE(text.find("\nold\nfiller\nroom." + std::string(extension) + "\n"), std::string::npos) << text;
  }
}

}  // namespace
