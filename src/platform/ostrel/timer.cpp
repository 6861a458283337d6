/*
 * Measures elapsed time on a steady clock, and writes one labelled line when a traced scope ends,
 * to an installed sink or else to the debug output.
 */
#include "platform/ostrel/timer.h"

#include <mutex>
#include <utility>

#include "utils/core/debug_output.h"

namespace Ostrel {

// A rate of zero or less falls back to 1000; the second argument is ignored.
Timer::Timer(int64_t unitsPerSecond, unsigned) : m_unitsPerSecond(unitsPerSecond > 0 ? unitsPerSecond : 1000) {
  restart();
}
void Timer::restart() { m_start = std::chrono::steady_clock::now(); }
int64_t Timer::elapsed() const {
  const auto d = std::chrono::steady_clock::now() - m_start;
  // The fraction is cut off: 0.0125 s at 1000 units per second gives 12.
  return int64_t(std::chrono::duration<double>(d).count() * double(m_unitsPerSecond));
}

namespace Detail {

namespace {
std::mutex g_sinkMutex;
std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}
}  // namespace

void setTraceSink(std::function<void(const std::string&)> s) {
  std::lock_guard lock(g_sinkMutex);
  sink() = std::move(s);
}

TraceElapsedTime::TraceElapsedTime(const Timer& timer, const char* source, const char* function, const char* text)
    : m_timer(timer) {
  m_label = std::string(source ? source : "") + ": " + (function ? function : "");
  if (text && *text) m_label += std::string(" (") + text + ")";
}

TraceElapsedTime::~TraceElapsedTime() {
  const std::string line = m_label + ": " + std::to_string(m_timer.elapsed()) + " of 1/" +
                           std::to_string(m_timer.unitsPerSecond()) + " s\n";
  // The lock is held while the sink runs, so a sink must not call setTraceSink or end another
  // trace on this thread.
  std::lock_guard lock(g_sinkMutex);
  if (sink())
    sink()(line);
  else
    ZUtils::debugPrintf("%s", line.c_str());
}

}  // namespace Detail
}  // namespace Ostrel
