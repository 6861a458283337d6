// Render jobs from the command line of the real program under its console
// wrapper: what an invalid option prints and returns, a headless still and a
// sequence into files, and jobs that cannot write ending with exit code 1.
// Each run gets its own folder T for application data and output.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app_test_paths.h"
#include "support/child_process.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "test_data_dir.h"

namespace {

using testsupport::ChildProcess;
using testsupport::readWholeFile;

const std::string kJobBin = SOLVANE_TEST_BIN_DIR;
const std::string kJobRoom = std::string(SOLVANE_TEST_DATA_DIR) + "/../../data/samples/room/room.zvscene";
constexpr double kJobSeconds = 120;  // generous: the machine may be busy building

class RenderJobProcess : public ::testing::Test {
 protected:
  RenderJobProcess() { std::filesystem::create_directories(T / "o"); }

  // Runs the wrapper with `args` to its end; its exit code, -1 on a timeout.
  int run(const std::vector<std::string>& args, const std::string& name = "run") {
    ChildProcess::Options o;
    o.args = args;
    o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    o.set = {{"XDG_DATA_HOME", T.path()}, {"TMPDIR", T.path()}};
    o.stdoutPath = T / (name + ".out");
    o.stderrPath = T / (name + ".err");
    ChildProcess wrapper(kJobBin + "/solvane_console", o);
    return wrapper.wait(kJobSeconds);
  }
  std::string out(const std::string& name = "run") const { return readWholeFile(T / (name + ".out")); }
  std::string log() const { return readWholeFile(T / "Morva Group/Solvane/debug_log.txt"); }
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
                             ".mp4 or .mkv records a video; .exr also carries", "the render elements"})
    EXPECT_NE(help.find(listed), std::string::npos) << listed;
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
    std::string line;  // the console line, "" for none
    const char* logged;
  } cases[] = {
      {"empty", write("empty.zvscene", ""), 1,
       "ERROR: Failed to load scene file \"" + (T / "empty.zvscene") + "\"! " + (T / "empty.zvscene") +
           " is empty: it declares no plug-ins",
       nullptr},
      {"comments only", write("comments.zvscene", "# nothing here\n\n"), 1,
       "ERROR: Failed to load scene file \"" + (T / "comments.zvscene") + "\"! " + (T / "comments.zvscene") +
           " is empty: it declares no plug-ins",
       nullptr},
      {"truncated", write("truncated.zvscene", roomWith("", "").substr(0, roomWith("", "").find("  fov = float"))), 1,
       "ERROR: Failed to load scene file \"" + (T / "truncated.zvscene") + "\"! " + (T / "truncated.zvscene") +
           ":20: expected '}' before the end of the file",
       nullptr},
      {"flipped", write("flipped.zvscene", roomWith("fov = float", "fov float =")), 1,
       "ERROR: Failed to load scene file \"" + (T / "flipped.zvscene") + "\"! " + (T / "flipped.zvscene") +
           ":20: expected '='",
       nullptr},
      {"directory", T / "dir.zvscene", 1,
       "ERROR: Failed to load scene file \"" + (T / "dir.zvscene") + "\"! " + (T / "dir.zvscene") +
           ":0: not a regular file",
       nullptr},
      {"PNG renamed", write("png.zvscene", png), 1,
       "ERROR: Failed to load scene file \"" + (T / "png.zvscene") + "\"! " + (T / "png.zvscene") +
           ":1: expected a name",
       nullptr},
      {"index too large", badIndex("2000000000"), 0, "",
       "GeomStaticMesh 'mesh_crate' has the face index 2000000000 outside its 24 vertices, skipping it!"},
      {"negative index", badIndex("-7"), 0, "",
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

// A one-frame range renders that frame; the reversed range writes nothing.
TEST_F(RenderJobProcess, OneFrameRangeRendersAndAReversedOneIsRefused) {
  const std::string still = T / "o/one.png";
  ASSERT_EQ(run({"-s", kJobRoom, "-o", still, "-ow", "128", "-oh", "128", "-samples", "1", "-frames", "3-3"},
                "one"),
            0)
      << out("one");
  EXPECT_EQ(QImage(QString::fromStdString(still)).size(), QSize(128, 128));
  EXPECT_EQ(run({"-s", kJobRoom, "-o", T / "o/rev.png", "-ow", "128", "-oh", "128", "-frames", "5-2"}, "rev"), 2);
  EXPECT_EQ(out("rev"), "ERROR: Invalid value for '--frames': the start frame 5 is after the end frame 2\n");
  for (const auto& entry : std::filesystem::directory_iterator(T / "o"))
    EXPECT_EQ(entry.path().filename().string().rfind("rev", 0), std::string::npos) << entry.path();
}

TEST_F(RenderJobProcess, HeadlessStillAndSequenceWriteTheirFilesAndExitWithZero) {
  const std::string still = T / "o/out.png";
  ASSERT_EQ(run({"-outputFile", still, "-ow", "160", "-oh", "128", "-samples", "4"}, "still"), 0) << out("still");
  EXPECT_NE(log().find("] Auto-closing..."), std::string::npos);
  const QImage image(QString::fromStdString(still));
  EXPECT_EQ(image.size(), QSize(160, 128));

  // The sample room through its own camera, as a three-frame sequence.
  const std::string frames = T / "o/room.png";
  ASSERT_EQ(run({"-s", kJobRoom, "-o", frames, "-ow", "128", "-oh", "128", "-samples", "2",
                 "-frames", "0-2", "-headless"},
                "sequence"),
            0)
      << out("sequence");
  for (const char* name : {"o/room.00000.png", "o/room.00001.png", "o/room.00002.png"}) {
    const QImage frame(QString::fromStdString(T / name));
    EXPECT_EQ(frame.size(), QSize(128, 128)) << name;
    EXPECT_GT(colours(frame), 50) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(T / "o/room.00003.png"));
  EXPECT_FALSE(std::filesystem::exists(frames));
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
}

TEST_F(RenderJobProcess, JobsThatCannotWriteEndWithOne) {
  // A still with only a video path has nothing to write.
  EXPECT_EQ(run({"-outputFile", T / "o/x.mp4"}, "video"), 1);
  EXPECT_NE(out("video").find("ERROR: Render job has nothing to write (a still needs an image path)"),
            std::string::npos)
      << out("video");
  // A still whose file cannot be made (a folder of that name is in the way).
  std::filesystem::create_directories(T / "o/taken.png");
  EXPECT_EQ(run({"-o", T / "o/taken.png", "-ow", "128", "-oh", "128", "-samples", "1"}, "taken"), 1);
  EXPECT_NE(log().find("Failed to save output to file " + (T / "o/taken.png")), std::string::npos);
  // A failed scene load drops the job behind it.
  const std::string broken = T / "broken.zvscene";
  { std::FILE* f = std::fopen(broken.c_str(), "w"); std::fputs("not a scene", f); std::fclose(f); }
  EXPECT_EQ(run({"-s", broken, "-o", T / "o/never.png"}, "load"), 1);
  EXPECT_NE(out("load").find("ERROR: Failed to load scene file \"" + broken + "\"!"), std::string::npos)
      << out("load");
  EXPECT_FALSE(std::filesystem::exists(T / "o/never.png"));
}

}  // namespace
