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
    Sink& sink = theSink();
    {
      const std::lock_guard<std::mutex> lock(sink.mutex);
      m_outer = sink.target;
      sink.target = this;
    }
    zvdx::logHandler = {&Sink::forward, nullptr};
  }
  // A worker may still be inside the handler: the shared sink lets go of this
  // capture under its lock, so that a late line finds no capture rather than
  // a freed one.
  ~LogCapture() {
    Sink& sink = theSink();
    {
      const std::lock_guard<std::mutex> lock(sink.mutex);
      sink.target = m_outer;
    }
    zvdx::logHandler = m_saved;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool has(const std::string& text) const {
    const std::lock_guard<std::mutex> lock(theSink().mutex);
    for (const auto& line : lines)
      if (line.second.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<std::pair<int, std::string>> snapshot() const {
    const std::lock_guard<std::mutex> lock(theSink().mutex);
    return lines;
  }

  std::vector<std::pair<int, std::string>> lines;

 private:
  // Outlives every capture and every worker: the handler only ever points here.
  struct Sink {
    std::mutex mutex;
    LogCapture* target = nullptr;
    static void forward(void*, const char* text, int level, int) {
      Sink& sink = theSink();
      const std::lock_guard<std::mutex> lock(sink.mutex);
      if (sink.target) sink.target->lines.emplace_back(level, text);
    }
  };
  static Sink& theSink() {
    static Sink* sink = new Sink;  // never destroyed: workers may log during exit
    return *sink;
  }

  zvdx::LogHandler m_saved;
  LogCapture* m_outer = nullptr;
};

}  // namespace testsupport
