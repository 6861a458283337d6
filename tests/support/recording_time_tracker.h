#pragma once
// A time tracker that records every track call, for tests of timed work.
#include <mutex>
#include <string>
#include <vector>

#include "utils/core/time_tracker.h"

namespace testsupport {

class RecordingTimeTracker : public ZUtils::TimeTracker {
 public:
  struct Event {
    std::string name;
    int phase;
    int threadIndex;
    bool operator==(const Event&) const = default;
  };

  void track(const char* name, int phase, int threadIndex) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back({name ? name : "", phase, threadIndex});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
};

}  // namespace testsupport
