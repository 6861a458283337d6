#pragma once
// A spatial tree over some geometry, built once and then only read.
#include <cstdint>

namespace ZUtils {

class ProgressCallback;
class ThreadManager;

class GeomTreeBase {
 public:
  virtual ~GeomTreeBase() = default;
  // Frees everything the tree holds.
  virtual void clear() = 0;
  virtual uint64_t getMemoryUsage() = 0;
  // `threads` may be null: the build then runs on the calling thread.
  virtual void build(ProgressCallback* progress, ThreadManager* threads, int flags) = 0;
};

}  // namespace ZUtils
