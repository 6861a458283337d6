#pragma once
// Optional timing sink of the renderer: named intervals per worker thread.
// Buffers borrow it; they never own one.

namespace ZUtils {

class TimeTracker {
 public:
  static constexpr int kBegin = 0;
  static constexpr int kEnd = 1;

  virtual ~TimeTracker() = default;
  // phase kBegin starts and kEnd ends the interval `name` of one thread.
  virtual void track(const char* name, int phase, int threadIndex) = 0;
};

// Ends an interval when the scope is left, also by an exception; the caller
// has begun it. With a null tracker it does nothing.
class TimeTrackerScope {
 public:
  TimeTrackerScope(TimeTracker* tracker, const char* name, int threadIndex)
      : m_tracker(tracker), m_name(name), m_threadIndex(threadIndex) {}
  TimeTrackerScope(const TimeTrackerScope&) = delete;
  TimeTrackerScope& operator=(const TimeTrackerScope&) = delete;
  ~TimeTrackerScope() {
    if (m_tracker) m_tracker->track(m_name, TimeTracker::kEnd, m_threadIndex);
  }

 private:
  TimeTracker* m_tracker;
  const char* m_name;
  int m_threadIndex;
};

}  // namespace ZUtils
