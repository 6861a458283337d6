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
  // The handler becomes the shared sink. A worker reads the handler without
  // a lock, so the sink stays installed after the last capture ends, unless a
  // handler of its own (the application's) was there before: it gets its
  // place back, as it must to remove itself when it ends.
  LogCapture() {
    Sink& sink = theSink();
    const std::lock_guard<std::mutex> lock(sink.mutex);
    if (zvdx::logHandler.callback != &Sink::forward) {
      sink.outer = zvdx::logHandler;
      zvdx::logHandler = {&Sink::forward, nullptr};
    }
    m_outer = sink.target;
    sink.target = this;
  }
  // A worker may still be inside the handler: the sink lets go of this
  // capture under its lock, so that a late line finds the capture before it
  // (or the handler before the first) rather than a freed one.
  ~LogCapture() {
    Sink& sink = theSink();
    const std::lock_guard<std::mutex> lock(sink.mutex);
    sink.target = m_outer;
    if (!m_outer && sink.outer.callback && zvdx::logHandler.callback == &Sink::forward) {
      zvdx::logHandler = sink.outer;
      sink.outer = {nullptr, nullptr};
    }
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
  // Outlives every capture and every worker.
  struct Sink {
    std::mutex mutex;
    LogCapture* target = nullptr;
    zvdx::LogHandler outer = {nullptr, nullptr};  // the handler before the first capture
    static void forward(void*, const char* text, int level, int reserved) {
      Sink& sink = theSink();
      zvdx::LogHandler outer;
      {
        const std::lock_guard<std::mutex> lock(sink.mutex);
        if (sink.target) {
          sink.target->lines.emplace_back(level, text);
          return;
        }
        outer = sink.outer;
      }
      if (outer.callback) outer.callback(outer.userData, text, level, reserved);
    }
  };
  static Sink& theSink() {
    static Sink* sink = new Sink;  // never destroyed: workers may log during exit
    return *sink;
  }

  LogCapture* m_outer = nullptr;
};

// How many of the captured lines hold `text`.
inline int countLines(const LogCapture& log, const std::string& text) {
  int n = 0;
  for (const auto& line : log.snapshot()) n += line.second.find(text) != std::string::npos;
  return n;
}

}  // namespace testsupport
