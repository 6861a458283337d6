/*
 * Pushes the tag on construction and pops one on destruction, so guards must end in reverse order.
 */
#include "utils/core/memory_tag_guard.h"

#include "platform/zorv/zorv_alloc.h"

namespace ZUtils {

MemoryTagGuard::MemoryTagGuard(uint64_t tag) : m_tag(tag) { zorv::pushMemoryTag(m_tag); }

MemoryTagGuard::~MemoryTagGuard() { zorv::popMemoryTag(); }

}  // namespace ZUtils
