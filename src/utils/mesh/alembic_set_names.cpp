/*
 * Turns the names of two maps into positions in one shared list, then writes each position back as
 * that name's map value. A name is ranked by a match in the user object or by its text, tried from
 * the slot its number gives, and may push entries already there further along. Since a later name
 * can still move earlier ones, positions are written only after both maps have been walked.
 * Entries point at the names they were given, so those must stay alive until then.
 */
#include "utils/mesh/alembic_set_names.h"

#include <algorithm>
#include <cstring>

#include "utils/mesh/mesh_sets_data.h"

namespace ZUtils {

namespace {

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

bool setNameGoesBefore(const SetNameEntry& a, const SetNameEntry& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.prefixLength > 0) {
    const int32_t common = std::min(a.prefixLength, b.prefixLength);
    int32_t d = 0;
    for (int32_t i = 0; i < common; ++i) {
      if (a.name[i] != b.name[i]) {
        d = int32_t(static_cast<unsigned char>(a.name[i])) - int32_t(static_cast<unsigned char>(b.name[i]));
        break;
      }
    }
    d += a.prefixLength - b.prefixLength;
    if (d != 0) return d < 0;
  }
  if (a.number != b.number) return a.number < b.number;
  // Any difference in the names puts the carried entry first, whichever way round they are.
  // Entries that tie on all else therefore depend on insertion order, and this comparison does not
  // suit std::sort.
  return std::strcmp(a.name ? a.name : "", b.name ? b.name : "") != 0;
}

void SetNameList::growTo(int32_t n) {
  const int32_t old = m_entries.count;
  m_entries.setCount(n);
  // Slots past the count keep old values; a grown slot must read as empty.
  for (int32_t i = old; i < n; ++i) m_entries[i] = SetNameEntry{};
}

void SetNameList::insert(SetNameEntry entry, bool parseNumber) {
  if (parseNumber) {
    const int32_t length = int32_t(std::strlen(entry.name));
    int32_t first = length;
    while (first > 0 && entry.name[first - 1] >= '0' && entry.name[first - 1] <= '9') --first;
    if (first < length) {
      int64_t n = 0;
      // Clamping after each digit keeps the 64-bit product from overflowing, however long the
      // digit run is.
      for (int32_t i = first; i < length; ++i)
        n = std::min<int64_t>(n * 10 + (entry.name[i] - '0'), INT32_MAX);
      // Without exact numbers "uv12" gives 11 with prefix length 2, while "uv0" stays 0 and so
      // starts at the same slot as "uv1".
      if (!m_exactNumbers && n >= 1) --n;
      entry.number = int32_t(n);
      entry.prefixLength = first;
    } else {
      entry.kind = 6;
    }
  } else {
    entry.prefixLength = 0;
  }
  int32_t start = entry.number >= 0 ? entry.number : 0;
  if (start > kMaxStartPosition) start = std::max(m_entries.count - 1, 0);

  if (m_entries.count < start + 1) {
    growTo(start + 1);
    m_entries[start] = entry;
    return;
  }
  if (!m_entries[start].name) {
    m_entries[start] = entry;
    return;
  }
  // Whatever the entry displaces is carried on in its place, until a gap takes it or the list
  // grows by one. Slots before the start are not tried, even when empty.
  for (int32_t i = start; i < m_entries.count; ++i) {
    SetNameEntry& stored = m_entries[i];
    if (!stored.name) {
      stored = entry;
      return;
    }
    if (setNameGoesBefore(entry, stored)) std::swap(entry, stored);
  }
  m_entries.append(entry);
}

void SetNameList::add(const char* name, int32_t group, int32_t value) {
  if (!name || !*name || std::strcmp(name, "velocity") == 0) return;
  if (m_userObject) {
    MeshSetRecord record{0, -1, -1, 0};
    if (m_userObject->findByName(group, name, record) && record.index >= 0) {
      insert({name, 0, 0, record.index, group}, false);
      return;
    }
  }
  if (std::strcmp(name, "uv") == 0) {
    growTo(m_entries.count + 1);
    // Copies from the end backwards so that no entry is overwritten before it has moved; all
    // positions given so far rise by one.
    for (int32_t i = m_entries.count - 1; i > 0; --i) m_entries[i] = m_entries[i - 1];
    m_entries[0] = {name, 0, 1, 0, 0};
    return;
  }
  if (startsWith(name, "set:")) {
    insert({name, 0, 6, value, group}, false);
    return;
  }
  int32_t kind = group == 0 ? 4 : 5;
  if (startsWith(name, "uv"))
    kind = 3;
  else if (startsWith(name, "Max Map Channel") || startsWith(name, "Max_Map_Channel"))
    kind = 2;
  insert({name, 0, kind, value, group}, true);
}

void SetNameList::assignPositions(StringHashMap<int32_t>& uvMap,
                                  StringHashMap<int32_t>& mapChannelMap) const {
  for (int32_t i = 0; i < m_entries.count; ++i) {
    const SetNameEntry& entry = m_entries[i];
    if (!entry.name) continue;
    (entry.group == 0 ? uvMap : mapChannelMap)[entry.name] = i;
  }
}

void numberSetNames(StringHashMap<int32_t>& uvMap, StringHashMap<int32_t>& mapChannelMap, bool exactNumbers,
                    const MeshSetsData* userObject) {
  SetNameList list(exactNumbers, userObject);
  for (auto it = uvMap.begin(); it != uvMap.end(); ++it) list.add(it.key(), 0, it.value());
  for (auto it = mapChannelMap.begin(); it != mapChannelMap.end(); ++it) list.add(it.key(), 1, it.value());
  list.assignPositions(uvMap, mapChannelMap);
}

}  // namespace ZUtils
