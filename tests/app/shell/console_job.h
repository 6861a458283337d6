#pragma once
// The real program run as a console job for a test: solvane_console with
// application data and temporary files in the test's folder, its output
// kept beside them; and the channels of the EXR files such jobs write.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>

#include <Imath/ImathBox.h>

#include <map>
#include <string>
#include <vector>

#include "app_test_paths.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace apptest {

// `program` with `args` to its end, without a display, its standard output
// and error in `name`.out and `name`.err of the folder; its exit code, -1
// when it outlived `seconds`.
inline int runConsoleJob(const testsupport::TempFolder& folder, const std::vector<std::string>& args,
                         const std::string& name, double seconds,
                         const std::string& program = std::string(SOLVANE_TEST_BIN_DIR) + "/solvane_console") {
  testsupport::ChildProcess::Options o;
  o.args = args;
  o.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  o.set = {{"XDG_DATA_HOME", folder.path()}, {"TMPDIR", folder.path()}};
  o.stdoutPath = folder / (name + ".out");
  o.stderrPath = folder / (name + ".err");
  testsupport::ChildProcess child(program, o);
  return child.wait(seconds);
}

// The channels of an EXR file as floats, by name, row by row.
inline std::map<std::string, std::vector<float>> readExrChannels(const std::string& path, int& width, int& height) {
  Imf::InputFile in(path.c_str());
  const Imath::Box2i window = in.header().dataWindow();
  width = window.max.x - window.min.x + 1;
  height = window.max.y - window.min.y + 1;
  std::map<std::string, std::vector<float>> channels;
  Imf::FrameBuffer buffer;
  for (auto it = in.header().channels().begin(); it != in.header().channels().end(); ++it) {
    std::vector<float>& pixels = channels[it.name()];
    pixels.resize(size_t(width) * size_t(height));
    buffer.insert(it.name(), Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(pixels.data()), sizeof(float),
                                        sizeof(float) * size_t(width)));
  }
  in.setFrameBuffer(buffer);
  in.readPixels(window.min.y, window.max.y);
  return channels;
}

}  // namespace apptest
