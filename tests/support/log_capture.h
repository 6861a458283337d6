#pragma once
// Every line logged through zvdx::logHandler while it lives, with its level.
// Worker threads log too (a scene load's texture workers): while they may,
// read the lines through `snapshot` or `has`.
#include <mutex>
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
      auto* capture = static_cast<LogCapture*>(self);
      const std::lock_guard<std::mutex> lock(capture->m_mutex);
      capture->lines.emplace_back(level, text);
    };
  }
  ~LogCapture() { zvdx::logHandler = m_saved; }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool has(const std::string& text) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : lines)
      if (line.second.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<std::pair<int, std::string>> snapshot() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return lines;
  }

  std::vector<std::pair<int, std::string>> lines;

 private:
  zvdx::LogHandler m_saved;
  mutable std::mutex m_mutex;
};

}  // namespace testsupport
