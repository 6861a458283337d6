#pragma once
// The tables an opened Alembic archive is read through: its objects in
// depth-first pre-order, the transforms above them and their "visible"
// properties, built once when the archive opens.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/alembic/abc_geom.h"
#include "utils/core/char_string.h"
#include "utils/core/string_hash_map.h"
#include "utils/core/table.h"

namespace ZUtils {

// Object kinds by schema.
enum AlembicObjectKind : int32_t {
  kAlembicOther = 0,
  kAlembicXform = 1,
  kAlembicPolyMesh = 2,
  kAlembicSubD = 3,
  kAlembicCurves = 4,
  kAlembicPoints = 5,
};

struct AlembicObjectEntry {
  Alembic::Abc::IObject object;  // kept for geometric objects only
  CharString name;
  CharString fullName;
  int32_t xformIndex = -1;
  int32_t visibilityIndex = -1;
  int32_t subtreeCount = 0;
  int32_t kind = kAlembicOther;
};

struct AlembicXformEntry {
  Alembic::AbcGeom::IXformSchema schema;
  int32_t parentXformIndex = -1;
};

struct AlembicVisibilityEntry {
  Alembic::Abc::ICharProperty visible;
  int32_t parentVisibilityIndex = -1;
};

// Resolved visibilities by visibility index for one caller's pass:
// -1 not yet known, 0 hidden, 1 visible.
using AlembicVisibilityMemo = std::vector<int8_t>;

class AlembicArchiveInfo {
 public:
  Alembic::Abc::IArchive archive;
  int32_t coreType = Alembic::AbcCoreFactory::kUnknown;
  // Why the archive could not be read; empty when it was.
  CharString errorText;
  StringHashMap<int32_t> objectIndex;
  Table<AlembicObjectEntry> objects;
  Table<AlembicXformEntry> xforms;
  Table<AlembicVisibilityEntry> visibilities;

  // The entry of a normalised path ("/a/b"), or null.
  const AlembicObjectEntry* findObject(const char* path) const;
  int32_t findObjectIndex(const char* path) const;

  // Adds the entries of an object's subtree; returns how many were added.
  int32_t addObjectTree(const Alembic::Abc::IObject& object, int32_t parentEntry, int32_t parentVisibility);
  // The new entry's index, or -1 when the object gets none.
  int32_t addObjectEntry(const Alembic::Abc::IObject& object, int32_t parentEntry);

  // Widens [start, end] with the sample times of the transforms above the
  // entry and, with `useVisibility`, of the "visible" properties at and
  // above it. True when a transform has more than one sample, so that the
  // object is not static.
  bool addTransformTimeRange(const AlembicObjectEntry& entry, bool useVisibility, double& start,
                             double& end) const;

  bool isHidden(const AlembicObjectEntry& entry, double time, AlembicVisibilityMemo& memo) const;
  // 1 visible, 0 hidden: the property at `index` at the time, deferring up
  // the chain; index -1 is visible.
  int getVisibility(int32_t index, double time, AlembicVisibilityMemo& memo) const;
};

// Backslashes become slashes, runs of slashes after the first character
// collapse, a leading slash is added and one trailing slash removed.
CharString normaliseAlembicObjectPath(const char* path);

int32_t alembicObjectKind(const Alembic::Abc::MetaData& metadata);

// Opens the named files as one archive, the last name at the bottom of the
// stack; names that are empty or name no file are left out. Null with core
// type 3 when no name is left.
std::shared_ptr<AlembicArchiveInfo> openAlembicArchive(const Table<CharString>& fileNames, int32_t& coreType);

}  // namespace ZUtils
