#pragma once
// The triangle octree a mesh voxel may carry. Nothing builds one yet; a voxel
// only reports its memory and deletes it.
#include <cstdint>

#include "utils/core/critical_section.h"

namespace ZUtils {

class DiskExtractOctree {
 public:
  virtual ~DiskExtractOctree() = default;

  int64_t nodeCount() const { return m_nodeCount; }
  // The bytes the octree keeps besides its nodes, read under its lock.
  uint64_t keptBytes() {
    ScopedCriticalSection hold(m_lock);
    return m_keptBytes;
  }

 protected:
  int64_t m_nodeCount = 0;
  uint64_t m_keptBytes = 0;
  CriticalSection m_lock;
};

}  // namespace ZUtils
