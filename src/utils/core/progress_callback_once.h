#pragma once
// Report-once registry of a progress callback: lets workers make sure that a
// message about one pair of objects goes out only once.
#include <cstdint>

#include "utils/core/critical_section.h"
#include "utils/core/hash_set.h"
#include "utils/core/plugin_interface.h"
#include "utils/core/plugin_interface_ids.h"

namespace ZUtils {

class ProgressCallback;

class ProgressCallbackOnce : public PluginInterface {
 public:
  PLUGIN_INTERFACE_ID(EXT_PROGRESS_CALLBACK_ONCE)
  // Forgets every pair.
  virtual void clear() = 0;
  // Forgets one pair; true when it was known.
  virtual bool unmark(uint64_t a, uint64_t b) = 0;
  virtual bool isUnmarked(uint64_t a, uint64_t b) = 0;
  // True when the pair was not known and is now.
  virtual bool mark(uint64_t a, uint64_t b) = 0;
};

class DefaultProgressCallbackOnce : public ProgressCallbackOnce {
 public:
  explicit DefaultProgressCallbackOnce(ProgressCallback* owner);

  PluginBase* getOwner() override;
  // The registry owns itself.
  void release() override { delete this; }

  // clear and unmark are not locked: the owner calls them before or after the work.
  void clear() override;
  bool unmark(uint64_t a, uint64_t b) override;
  bool isUnmarked(uint64_t a, uint64_t b) override;
  bool mark(uint64_t a, uint64_t b) override;

  struct Pair {
    uint64_t a;
    uint64_t b;
    bool operator==(const Pair&) const = default;
  };
  static_assert(sizeof(Pair) == 16);

 private:
  ProgressCallback* m_owner;
  CriticalSection m_lock;
  HashSet<Pair> m_pairs;
};

}  // namespace ZUtils
