#pragma once
// The shared-name table: each distinct name gets a reference-counted id;
// ids of released names are reused last-freed first. Reference counts are
// atomic so that handles of a live name may be copied and dropped on any
// thread; interning, and the release that frees a name, change the table and
// are serialised by its owner.
#include <atomic>
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/interned_string.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"

namespace ZUtils {

class InternedStringTable {
 public:
  struct Entry {
    CharString name;
    std::atomic<int32_t> references{0};

    Entry() = default;
    Entry(const Entry& o) : name(o.name), references(o.references.load(std::memory_order_relaxed)) {}
    Entry& operator=(const Entry& o) {
      name = o.name;
      references.store(o.references.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
    Entry& operator=(Entry&& o) noexcept {
      name = std::move(o.name);
      references.store(o.references.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
  };

  InternedStringTable() = default;
  InternedStringTable(const InternedStringTable&) = delete;
  InternedStringTable& operator=(const InternedStringTable&) = delete;

  // A handle holding one reference to the name's entry, made when the name
  // is new. A null name is the empty name.
  InternedString intern(const char* name);
  // A handle holding one reference to the name's entry, or an empty handle
  // (id -1) when the table has no such name; never adds one.
  InternedString find(const char* name);

  // The name of a live id (the null string for ids without a name).
  const CharString& name(int32_t id) const;
  int32_t references(int32_t id) const;
  int32_t liveCount() const { return m_liveCount; }
  int32_t nextId() const { return m_nextId; }
  int32_t highestId() const { return m_highestId; }

  // Forgets every name, so that ids start again at 0. Only for a table that
  // no handle refers to any more (liveCount() == 0).
  void clear();

 private:
  friend class InternedString;
  void addReference(int32_t id) noexcept;
  void release(int32_t id) noexcept;

  StringHashMap<int> m_ids;  // name to id
  Table<Entry, -1> m_entries;
  Table<int32_t, -1> m_freeIds;
  int32_t m_liveCount = 0;
  int32_t m_nextId = 0;
  int32_t m_highestId = -1;
};

}  // namespace ZUtils
