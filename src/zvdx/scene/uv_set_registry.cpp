/*
 * Hands out dense indices in order of first request; an index stays fixed until clear(), after
 * which numbering starts again from 0.
 */
#include "zvdx/scene/uv_set_registry.h"

namespace zvdx {

int32_t UVSetRegistry::getIndex(const char* name) {
  if (!name || !name[0]) return -1;
  ZUtils::ScopedCriticalSection guard(m_lock);
  auto [it, added] = m_indices.try_emplace(name, int32_t(m_indices.size()));
  return it->second;
}

int32_t UVSetRegistry::count() {
  ZUtils::ScopedCriticalSection guard(m_lock);
  return int32_t(m_indices.size());
}

void UVSetRegistry::clear() {
  ZUtils::ScopedCriticalSection guard(m_lock);
  m_indices.clear();
}

}  // namespace zvdx
