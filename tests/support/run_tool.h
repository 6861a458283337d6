#pragma once
// Runs an outside tool (iconv, base64, sha256sum, xmllint, python3, ...) as an
// oracle for a test and collects what it prints on standard output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace testsupport {

// Standard output of a shell command; empty when it could not be started.
inline std::string runTool(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, got);
  pclose(p);
  return out;
}

// Standard output of `command` run with `bytes` on its standard input.
inline std::string runToolOnBytes(const std::string& command, std::string_view bytes) {
  char path[] = "/tmp/solvane_tool_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "<mkstemp failed>";
  const bool written = bytes.empty() || write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  close(fd);
  std::string out = written ? runTool(command + " < " + path) : "<write failed>";
  unlink(path);
  return out;
}

}  // namespace testsupport
