#pragma once
// The names of a mesh's map channels and id-keyed sets: UV sets (type 0) come
// first, then colour sets (1, map channel count0 + position), names per set
// id (2) and the sub-channel names of colour sets (3).
#include <cstddef>
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/hash_map.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"

namespace ZUtils {

// `index` is a position within the type, or for an explicit record the map
// channel assigned from outside; `part` a sub-channel (0-2) or -1.
struct MeshSetRecord {
  int32_t type = 0;
  int32_t index = -1;
  int32_t part = -1;
  int32_t isExplicit = 0;
};

class MeshSetsData {
 public:
  virtual ~MeshSetsData() = default;
  virtual int getCount(int type) const = 0;
  virtual void setCount(int type, int n) = 0;
  virtual const char* getName(int type, int indexOrId) const = 0;
  virtual void setName(int type, int indexOrId, const char* name) = 0;
  virtual int findSet(const char* name) const = 0;
  virtual int findSetOfType(int type, const char* name) const = 0;
  virtual bool findSetRecord(const char* name, MeshSetRecord& record) const = 0;
  virtual bool findByName(int type, const char* name, MeshSetRecord& record) const = 0;
};

class DefaultMeshSetsData : public MeshSetsData {
 public:
  // Names in the serialized form keep at most this many bytes.
  static constexpr uint32_t kMaxNameLength = 1024;

  DefaultMeshSetsData();

  int getCount(int type) const override;
  void setCount(int type, int n) override;
  const char* getName(int type, int indexOrId) const override;
  void setName(int type, int indexOrId, const char* name) override;
  int findSet(const char* name) const override;
  int findSetOfType(int type, const char* name) const override;
  bool findSetRecord(const char* name, MeshSetRecord& record) const override;
  bool findByName(int type, const char* name, MeshSetRecord& record) const override;

  void setExplicitIndex(int type, const char* name, int index);
  void setIdName(int id, const char* name) { setName(2, id, name); }
  void addDefaultUVSetNames(int n);
  void clear();

  // Without a buffer, the size of the serialized form; with one, writes it.
  size_t writeSets(void* buffer) const;
  // Fills the object from a serialized form of `size` bytes; reads nothing
  // beyond them. False when the form ends early (what was read stays).
  bool readSets(const void* bytes, size_t size);

 private:
  void registerSubNames(int index, const char* name);

  HashMap<int32_t, CharString> idNames;
  Table<CharString, 100> uvSetNames;
  Table<CharString, 100> colorSetNames;
  Table<CharString, 100> subNames;
  StringHashMap<int32_t> uvSetIndex;
  StringHashMap<int32_t> colorSetIndex;
  StringHashMap<MeshSetRecord> records;
};

}  // namespace ZUtils
