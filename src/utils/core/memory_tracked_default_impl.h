#pragma once
// The worker pool's memory-tag data provider: tables of memory-tag names
// (tag -> name) kept per pool thread and for the pool's attached main
// thread, merged and handed to the renderer runtime's memory tracker.
//
// Tracker operations: 3 register this provider, 4 unregister it, 5 take a
// merged table (argument: the TagTable).
#include <cstdint>

#include "platform/zorv/zorv_alloc.h"
#include "utils/core/char_string.h"
#include "utils/core/critical_section.h"
#include "utils/core/hash_map.h"

namespace ZUtils {

using TagTable = HashMap<uint64_t, CharString>;

inline constexpr int kTrackerRegisterProvider = 3;
inline constexpr int kTrackerUnregisterProvider = 4;
inline constexpr int kTrackerTakeTagTable = 5;

// Copies every entry of `source` into `destination` (inserting missing
// keys, assigning the name) and empties `source` to its first sizing.
void mergeTagTable(TagTable& destination, TagTable& source);

class MainThreadTagDataProvider {
 public:
  // Attaches the calling thread as the main thread; refused when attached
  // already or when the thread has allocator memory data of its own.
  virtual bool attachMainThread() = 0;
  // Only from the attached thread.
  virtual bool detachMainThread() = 0;
  virtual bool isAttached() = 0;
  // Attached, and the calling thread's allocator memory data is this provider.
  virtual bool isCallingThreadAttached() = 0;

 protected:
  ~MainThreadTagDataProvider() = default;
};

class ThreadTagDataProvider : public MainThreadTagDataProvider {
 protected:
  ~ThreadTagDataProvider() = default;
};

class MemoryTrackerTagDataProvider : public ThreadTagDataProvider {
 public:
  // Merges the provider's entries and every live thread's into `out`.
  virtual void collectTags(TagTable& out) = 0;

 protected:
  ~MemoryTrackerTagDataProvider() = default;
};

// Record: a thread record with `recordLock`, `tags` and atomic `state`
// (2 = ended). ThreadList: a SequenceST of Record*.
template <class Record, int Slots, class ThreadList>
class MemoryTrackedDefaultImpl : public MemoryTrackerTagDataProvider {
 public:
  MemoryTrackedDefaultImpl(zorv::MemoryTracker* tracker, ThreadList* threads, CriticalSection* poolLock)
      : m_threads(threads), m_poolLock(poolLock), m_tracker(tracker) {
    if (m_tracker)
      m_tracker->operation(kTrackerRegisterProvider, static_cast<MemoryTrackerTagDataProvider*>(this));
  }
  MemoryTrackedDefaultImpl(const MemoryTrackedDefaultImpl&) = delete;
  MemoryTrackedDefaultImpl& operator=(const MemoryTrackedDefaultImpl&) = delete;
  ~MemoryTrackedDefaultImpl() {
    detachMainThread();
    if (m_tracker)
      m_tracker->operation(kTrackerUnregisterProvider, static_cast<MemoryTrackerTagDataProvider*>(this));
  }

  bool attachMainThread() override {
    if (m_attached || zorv::threadMemoryData()) return false;
    ScopedCriticalSection lock(m_providerLock);
    if (m_tracker) {
      mergeTagTable(m_mergedTags, m_tags);
      m_tracker->operation(kTrackerTakeTagTable, &m_mergedTags);
    }
    m_tags.clear();
    m_mergedTags.clear();
    m_mainThreadTag = zorv::currentMemoryTag();
    zorv::threadInitialize();
    zorv::setThreadMemoryData(static_cast<MemoryTrackerTagDataProvider*>(this), m_mainThreadTag);
    m_attached = true;
    return true;
  }

  bool detachMainThread() override {
    if (!isCallingThreadAttached()) return false;
    zorv::setThreadMemoryData(nullptr, 0);
    zorv::threadTerminate();
    m_attached = false;
    return true;
  }

  bool isAttached() override { return m_attached; }

  bool isCallingThreadAttached() override {
    return m_attached && zorv::threadMemoryData() == static_cast<MemoryTrackerTagDataProvider*>(this);
  }

  void collectTags(TagTable& out) override {
    ScopedCriticalSection poolLock(*m_poolLock);
    {
      ScopedCriticalSection lock(m_providerLock);
      mergeTagTable(out, m_tags);
    }
    m_threads->forEach([&](Record* record) {
      if (record->state.load() == 2) return;
      ScopedCriticalSection recordLock(record->recordLock);
      ScopedCriticalSection lock(m_providerLock);
      mergeTagTable(out, record->tags);
    });
  }

 protected:
  // Before the threads end: every pending entry goes to the tracker.
  void handTagsToTracker() {
    if (!m_tracker) return;
    {
      ScopedCriticalSection lock(m_providerLock);
      mergeTagTable(m_mergedTags, m_tags);
    }
    ScopedCriticalSection poolLock(*m_poolLock);
    m_threads->forEach([&](Record* record) {
      if (record->state.load() == 2) return;
      record->addRef();
      {
        ScopedCriticalSection recordLock(record->recordLock);
        ScopedCriticalSection lock(m_providerLock);
        mergeTagTable(m_mergedTags, record->tags);
      }
      record->release();
    });
    m_tracker->operation(kTrackerTakeTagTable, &m_mergedTags);
  }

  // A thread's table at its end, under the provider lock.
  void mergeThreadTags(TagTable& tags) {
    ScopedCriticalSection lock(m_providerLock);
    mergeTagTable(m_mergedTags, tags);
  }

  CriticalSection m_providerLock;
  TagTable m_tags{10, 0.8f, 0.25f};
  uint64_t m_mainThreadTag = 0;
  TagTable m_mergedTags{10, 0.8f, 0.25f};
  ThreadList* m_threads;
  CriticalSection* m_poolLock;
  zorv::MemoryTracker* m_tracker;
  bool m_attached = false;
};

}  // namespace ZUtils
