/*
 * Keeps a hash set of ordered 64-bit pairs for one callback: mark inserts a pair and tells whether
 * it was new, unmark removes it, and isUnmarked only looks.
 */
#include "utils/core/progress_callback_once.h"

#include "utils/core/progress_callback.h"

namespace ZUtils {

namespace {
constexpr uint32_t kExpected = 10;
constexpr float kMaxLoad = 0.8f;
constexpr float kMinLoad = 0.25f;
}  // namespace

DefaultProgressCallbackOnce::DefaultProgressCallbackOnce(ProgressCallback* owner)
    : m_owner(owner), m_pairs(kExpected, kMaxLoad, kMinLoad) {}

PluginBase* DefaultProgressCallbackOnce::getOwner() { return m_owner; }

void DefaultProgressCallbackOnce::clear() { m_pairs.clear(); }

bool DefaultProgressCallbackOnce::unmark(uint64_t a, uint64_t b) { return m_pairs.erase(Pair{a, b}); }

bool DefaultProgressCallbackOnce::isUnmarked(uint64_t a, uint64_t b) {
  ScopedCriticalSection lock(m_lock);
  return !m_pairs.contains(Pair{a, b});
}

bool DefaultProgressCallbackOnce::mark(uint64_t a, uint64_t b) {
  // One lock spans lookup and insert, so of two threads marking the same pair only one gets true.
  ScopedCriticalSection lock(m_lock);
  const Pair pair{a, b};
  if (m_pairs.contains(pair)) return false;
  m_pairs.insert(pair);
  return true;
}

}  // namespace ZUtils
