#pragma once
// A live-link host in a child process: tests/zvdx/scene/live_link_host.py,
// which speaks only what docs/livelink.md says, run with the steps a test
// gives, its output lines in a file of the test's folder.
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace testsupport {

inline std::string liveLinkHostScript() {
  return std::string(SOLVANE_TEST_DATA_DIR) + "/../zvdx/scene/live_link_host.py";
}

class LiveLinkHost {
 public:
  LiveLinkHost(int port, const std::vector<std::string>& steps, const std::string& outputPath)
      : LiveLinkHost(std::to_string(port), steps, outputPath) {}
  // `target` is "address:port" or a port on 127.0.0.1.
  LiveLinkHost(const std::string& target, const std::vector<std::string>& steps, const std::string& outputPath)
      : m_output(outputPath), m_process("/usr/bin/python3", options(target, steps, outputPath)) {}
  bool started() const { return m_process.started(); }
  int wait(double seconds) { return m_process.wait(seconds); }
  // What the host printed so far.
  std::string output() const { return readWholeFile(m_output); }
  bool printed(const std::string& line) const { return output().find(line + "\n") != std::string::npos; }

 private:
  static ChildProcess::Options options(const std::string& target, const std::vector<std::string>& steps,
                                       const std::string& out) {
    ChildProcess::Options o;
    o.args = {liveLinkHostScript(), target};
    o.args.insert(o.args.end(), steps.begin(), steps.end());
    o.stdoutPath = out;
    o.stderrPath = out + ".err";
    return o;
  }
  std::string m_output;
  ChildProcess m_process;
};

// Writes `bytes` to `path`, for a host's send step or a gate it waits for.
inline void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace testsupport
