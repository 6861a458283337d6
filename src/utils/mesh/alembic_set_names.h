#pragma once
// Numbering of an Alembic file's UV-set and map-channel names: every name is
// given its map-channel position, ordered by kind, then by the number its
// name ends with.
#include <cstdint>

#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"

namespace ZUtils {

class MeshSetsData;

// A slot of the list; an empty slot has no name.
struct SetNameEntry {
  const char* name = nullptr;  // not owned
  int32_t prefixLength = 0;
  int32_t kind = -1;
  int32_t number = -1;
  int32_t group = 0;  // 0 the UV map, 1 the map-channel map
};

class SetNameList {
 public:
  // Positions beyond this are not taken from a name's digits: a name such as
  // "uv4000000000" would otherwise grow the list by billions of slots.
  static constexpr int32_t kMaxStartPosition = 65535;

  SetNameList(bool exactNumbers, const MeshSetsData* userObject)
      : m_exactNumbers(exactNumbers), m_userObject(userObject) {}

  // One visited name of `group` with its map value.
  void add(const char* name, int32_t group, int32_t value);
  // Writes every listed name's position into the map of its group.
  void assignPositions(StringHashMap<int32_t>& uvMap, StringHashMap<int32_t>& mapChannelMap) const;

  const Table<SetNameEntry>& entries() const { return m_entries; }

 private:
  void insert(SetNameEntry entry, bool parseNumber);
  void growTo(int32_t n);

  bool m_exactNumbers;
  const MeshSetsData* m_userObject;
  Table<SetNameEntry> m_entries;
};

// True when `a`, carried along the list, goes before the stored `b`.
bool setNameGoesBefore(const SetNameEntry& a, const SetNameEntry& b);

// Rewrites the value of every name of both maps with its position; the name
// "velocity" keeps its value.
void numberSetNames(StringHashMap<int32_t>& uvMap, StringHashMap<int32_t>& mapChannelMap, bool exactNumbers,
                    const MeshSetsData* userObject);

}  // namespace ZUtils
