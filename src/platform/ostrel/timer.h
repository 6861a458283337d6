#pragma once
// Scope timing: Timer counts elapsed time in units of 1/unitsPerSecond
// seconds (Timer(1000): milliseconds); TraceElapsedTime logs, at developer
// level, its label and the time its scope took when it ends.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace Ostrel {

class Timer {
 public:
  explicit Timer(int64_t unitsPerSecond, unsigned flags = 0);
  void restart();
  // Elapsed units since construction or the last restart.
  int64_t elapsed() const;
  int64_t unitsPerSecond() const { return m_unitsPerSecond; }

 private:
  int64_t m_unitsPerSecond;
  std::chrono::steady_clock::time_point m_start;
};

namespace Detail {

class TraceElapsedTime {
 public:
  TraceElapsedTime(const Timer& timer, const char* source, const char* function, const char* text = nullptr);
  ~TraceElapsedTime();
  TraceElapsedTime(const TraceElapsedTime&) = delete;
  TraceElapsedTime& operator=(const TraceElapsedTime&) = delete;
  const std::string& label() const { return m_label; }

 private:
  const Timer& m_timer;
  std::string m_label;
};

// Where trace lines go: the developer output (ZUtils::debugPrintf) unless a
// test installed a sink; an empty function restores the default.
void setTraceSink(std::function<void(const std::string&)> sink);

}  // namespace Detail
}  // namespace Ostrel
