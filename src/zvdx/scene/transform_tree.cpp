#include "zvdx/scene/transform_tree.h"

namespace zvdx {

int32_t TransformTree::addObject(MovableObject* object) {
  if (detachedMode) {
    const int32_t id = nextDetachedId++;
    detachedObjects[id] = {-1, object};
    return id;
  }
  ObjectRecord record;
  record.object = object;
  records.append(record);
  return records.count - 1;
}

MovableObject* TransformTree::getMovableObject(int32_t id) const {
  if (detachedMode) {
    auto it = detachedObjects.find(id);
    return it == detachedObjects.end() ? nullptr : it.value().object;
  }
  return id >= 0 && id < records.count ? records[id].object : nullptr;
}

void TransformTree::setMovableObject(int32_t id, MovableObject* object) {
  if (detachedMode) {
    auto it = detachedObjects.find(id);
    if (it != detachedObjects.end()) it.value().object = object;
    return;
  }
  if (id >= 0 && id < records.count) records[id].object = object;
}

void TransformTree::clear(bool detached) {
  records.freeMem();
  detachedObjects.clear();
  detachedMode = detached;
  nextDetachedId = 0;
}

}  // namespace zvdx
