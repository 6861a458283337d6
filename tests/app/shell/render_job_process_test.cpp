// Render jobs from the command line of the real program under its console
// wrapper: what an invalid option prints and returns, a headless still and a
// sequence into files, and jobs that cannot write ending with exit code 1.
// Each run gets its own folder T for application data and output.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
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
    return runProgram(kJobBin + "/solvane_console", args, name);
  }
  int runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& name) {
    ChildProcess::Options o;
    o.args = args;
    o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    o.set = {{"XDG_DATA_HOME", T.path()}, {"TMPDIR", T.path()}};
    o.stdoutPath = T / (name + ".out");
    o.stderrPath = T / (name + ".err");
    ChildProcess child(program, o);
    return child.wait(kJobSeconds);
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
  // The format oiiotool reads in the file ("png", "tiff", "openexr", ...), empty when it reads none.
  static std::string formatOf(const std::string& path) {
    const std::string info = testsupport::runTool("oiiotool --info '" + path + "' 2>/dev/null");
    const size_t space = info.find_last_of(' ');
    return space == std::string::npos ? std::string() : info.substr(space + 1, info.find('\n') - space - 1);
  }
  // One channel of an image as oiiotool reads it, row by row.
  std::vector<float> channelValues(const std::string& path, const std::string& channel) {
    const std::string one = T / "channel.exr";
    const std::string dump = testsupport::runTool("oiiotool '" + path + "' --ch " + channel + " -d float -o '" + one +
                                                  "' && oiiotool --dumpdata '" + one + "'");
    std::vector<float> values;
    size_t at = 0;
    while ((at = dump.find("): ", at)) != std::string::npos) values.push_back(std::strtof(dump.c_str() + (at += 3), nullptr));
    return values;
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
      {{"-frames", "5-5"}, "ERROR: Invalid value for '--frames'", 2},
      {{"-frames", "1-x"}, "ERROR: Invalid value for '--frames'", 2},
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
    for (int frame = 0; frame <= 3; ++frame) {
      char file[64];
      std::snprintf(file, sizeof file, c.first, frame);
      expected.insert(file);
      EXPECT_EQ(formatOf(folder + "/" + file), c.format) << file;
    }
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
    EXPECT_EQ(formatOf(path), c.format) << path;
    const std::string limit = std::to_string(c.maxError + 1e-6);
    const std::string diff =
        testsupport::runTool("oiiotool --fail " + limit + " --warn " + limit + " --diff '" + rgb + "' '" + path + "'");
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
           "/room.exr: Error writing render region to raw image file.: Error creating OpenExr file",
       "write protected"},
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

}  // namespace
