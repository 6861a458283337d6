/*
 * Maps each name to an integer id and counts the references to it. Interning looks the text up
 * first, then either raises the count of the entry found or picks an id, a freed one before a
 * fresh one, and fills the entry at that index. Dropping the last reference takes the name out of
 * the map and offers its id for reuse.
 */
#include "utils/core/interned_string_table.h"

#include <algorithm>

namespace ZUtils {

InternedString InternedStringTable::intern(const char* name) {
  auto found = m_ids.find(name);
  if (found.index() != m_ids.capacity()) {
    const int32_t id = found.value();
    m_entries.items[id].references.fetch_add(1, std::memory_order_relaxed);
    return InternedString(this, id);
  }
  int32_t id;
  if (m_freeIds.count > 0) {
    id = m_freeIds.items[m_freeIds.count - 1];
    // The free-id table keeps the slot; lowering the count is enough.
    m_freeIds.removeLast();
  } else {
    id = m_nextId++;
  }
  ++m_liveCount;
  m_highestId = std::max(m_highestId, id);
  m_ids.findOrInsert(name, id);
  // Ids index the entries directly, so a fresh id 5 needs a count of 6; a reused id already has
  // its entry.
  if (m_entries.count <= id) m_entries.setCount(id + 1);
  Entry& entry = m_entries.items[id];
  entry.name = CharString(name);
  entry.references.store(1, std::memory_order_relaxed);
  return InternedString(this, id);
}

InternedString InternedStringTable::find(const char* name) {
  auto found = m_ids.find(name ? name : "");
  if (found.index() == m_ids.capacity()) return InternedString();
  const int32_t id = found.value();
  m_entries.items[id].references.fetch_add(1, std::memory_order_relaxed);
  return InternedString(this, id);
}

void InternedStringTable::clear() {
  m_ids.clear();
  m_entries.freeMem();
  m_freeIds.freeMem();
  m_liveCount = 0;
  m_nextId = 0;
  m_highestId = -1;
}

const CharString& InternedStringTable::name(int32_t id) const {
  static const CharString none;
  if (id < 0 || id >= m_entries.count) return none;
  return m_entries.items[id].name;
}

int32_t InternedStringTable::references(int32_t id) const {
  if (id < 0 || id >= m_entries.count) return 0;
  return m_entries.items[id].references.load(std::memory_order_relaxed);
}

void InternedStringTable::addReference(int32_t id) noexcept {
  m_entries.items[id].references.fetch_add(1, std::memory_order_relaxed);
}

void InternedStringTable::release(int32_t id) noexcept {
  Entry& entry = m_entries.items[id];
  // fetch_sub answers the count before the drop: 1 means the last reference is gone, 2 means one
  // remains.
  if (entry.references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Both steps may need memory: the erase is complete when the shrinking
  // rehash fails, and a failed append only loses the id for reuse.
  try {
    // The entry's own text is the key to erase, so the name is reset only afterwards.
    m_ids.erase(entry.name.ptr());
  } catch (...) {
  }
  try {
    m_freeIds.append(id);
  } catch (...) {
  }
  --m_liveCount;
  entry.name.reset();
}

}  // namespace ZUtils
