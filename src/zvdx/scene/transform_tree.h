#pragma once
// The object table of one GPU scene: one record per movable thing, its index
// the object's id. This build keeps the records' application objects and the
// detached map; hierarchy, transforms, names and selection come with the
// scene-graph subsystem.
#include <cstdint>

#include "utils/core/hash_map.h"
#include "utils/core/table.h"

namespace zvdx {

class MovableObject;

class TransformTree {
 public:
  struct ObjectRecord {
    int32_t parent = -1;
    int32_t instanceId = -1;
    int32_t flags = 0;
    MovableObject* object = nullptr;  // not owned
    int32_t materialIndex = 0x7FFFFFFF;
  };
  struct DetachedObject {
    int32_t instanceId = -1;
    MovableObject* object = nullptr;
  };

  // A new record (or a detached entry in detached mode); its id.
  int32_t addObject(MovableObject* object);
  // Null for an id without a record (or detached entry).
  MovableObject* getMovableObject(int32_t id) const;
  // Stores the pointer only; ids without a record are ignored.
  void setMovableObject(int32_t id, MovableObject* object);
  // Empties the tree and sets the mode for what follows.
  void clear(bool detached);

  ZUtils::Table<ObjectRecord, 0> records;
  ZUtils::HashMap<int32_t, DetachedObject> detachedObjects{10, 0.8f, 0.25f};
  bool detachedMode = false;
  int32_t nextDetachedId = 0;
};

}  // namespace zvdx
