#pragma once
// Every line logged through zvdx::logHandler while it lives, with its level.
#include <string>
#include <utility>
#include <vector>

#include "zvdx/device/log_handler.h"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() : m_saved(zvdx::logHandler) {
    zvdx::logHandler.userData = this;
    zvdx::logHandler.callback = [](void* self, const char* text, int level, int) {
      static_cast<LogCapture*>(self)->lines.emplace_back(level, text);
    };
  }
  ~LogCapture() { zvdx::logHandler = m_saved; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool has(const std::string& text) const {
    for (const auto& line : lines)
      if (line.second.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<std::pair<int, std::string>> lines;

 private:
  zvdx::LogHandler m_saved;
};

}  // namespace testsupport
