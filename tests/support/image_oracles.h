#pragma once
// Outside oracles of the image-reader tests: a scratch folder, ImageMagick
// and libtiff's tools to make variants of real files, and Pillow's decoding.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/run_tool.h"

namespace testsupport {

// The real ImageMagick and the Python that has Pillow.
inline const char* kConvert = "/usr/bin/convert";
inline const char* kPython = "/usr/bin/python3";

inline std::string pythonTestImage(const char* name) {
  return std::string("/usr/lib/python3.11/test/imghdrdata/") + name;
}
inline std::string assimpModel(const char* path) { return std::string("/usr/share/assimp/models/") + path; }

inline bool fileThere(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// A folder removed with its files at the end of the scope.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/solvane_img_XXXXXX";
    const char* made = mkdtemp(tmpl);
    m_path = made ? made : "/tmp";
  }
  ~ScratchDir() { runTool("rm -rf '" + m_path + "'"); }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// Runs a command and answers whether it exited 0.
inline bool runOk(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Pillow's Image.open(f).convert(mode) pixels, row by row.
inline std::string pillowPixels(const std::string& path, const char* mode = "RGBA") {
  return runTool(std::string(kPython) +
                 " -c \"import sys; from PIL import Image; "
                 "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(sys.argv[2]).tobytes())\" '" +
                 path + "' " + mode);
}

// Pillow's Image.open(f).size; both 0 where it cannot be read.
inline void pillowSize(const std::string& path, uint32_t& width, uint32_t& height) {
  const std::string size = runTool(std::string(kPython) +
                                   " -c \"import sys; from PIL import Image; "
                                   "print(*Image.open(sys.argv[1]).size)\" '" +
                                   path + "'");
  width = height = 0;
  std::istringstream(size) >> width >> height;
}

}  // namespace testsupport
