#pragma once
// A log sink that keeps every line with its level, and the abort requests
// made through it; safe to log into from many threads.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/quiet_progress.h"

namespace testsupport {

class RecordingLog : public QuietProgress {
 public:
  void vlog(int level, const char* format, va_list args) override {
    char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard guard(m_mutex);
    m_lines.emplace_back(level, text);
  }
  void setAbort(int value) override {
    std::lock_guard guard(m_mutex);
    m_lines.emplace_back(-1, "abort " + std::to_string(value));
  }
  int getAbort() override { return abortAnswer; }

  std::vector<std::pair<int, std::string>> lines() const {
    std::lock_guard guard(m_mutex);
    return m_lines;
  }
  // The lines whose text contains `part`.
  std::vector<std::pair<int, std::string>> matching(const std::string& part) const {
    std::vector<std::pair<int, std::string>> found;
    for (const auto& line : lines())
      if (line.second.find(part) != std::string::npos) found.push_back(line);
    return found;
  }
  void clear() {
    std::lock_guard guard(m_mutex);
    m_lines.clear();
  }

  int abortAnswer = 0;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<int, std::string>> m_lines;
};

}  // namespace testsupport
