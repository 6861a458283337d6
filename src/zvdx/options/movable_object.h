#pragma once
// An object the application adds to a scene (light, scatter, fur,
// multimatte): its kind, its object-table id and its selected flag, over the
// property owner the panels edit.
#include <cstdint>
#include <vector>

#include "zvdx/options/property_owner.h"

namespace zvdx {

// Index of a movable object in the scene's object table; -1 = none.
using MovableUID = int32_t;
constexpr MovableUID kInvalidMovableUID = -1;

// Kinds of objects created in the application.
enum ObjectType : int32_t {
  kObjectLight = 1,
  kObjectScatter = 2,
  kObjectFur = 3,
  kObjectMultiMatte = 4,
};

struct AnimSequenceNode;

class MovableObject : public PropertyOwner {
 public:
  MovableObject(int32_t objectType, MovableUID id) : type(objectType), objectId(id) {}
  virtual ~MovableObject() = default;
  // Runs once when the user creates the object, not when a project file
  // restores it.
  virtual void onCreated() {}
  // A copy of the object registered under `newObjectId`, its geometry placed
  // by `instanceId`; null for objects that are not copied this way. `flag` is
  // 1 when the user clones, 0 when a project load re-creates a clone.
  virtual MovableObject* clone(MovableUID newObjectId, int32_t instanceId, uint8_t flag) { return nullptr; }
  // Told after the object's record took a new material index.
  virtual void onMaterialAssigned(int32_t materialIndex) {}
  // Runs after a project file restored the object's properties.
  virtual void completeLoadedProperties() {}

  // A TLAS instance the object placed for itself.
  struct OwnInstance {
    int32_t instanceId = -1;
    int32_t owner = 0;  // negative: an extra instance beside the object's record's own
    bool isExtra() const { return owner < 0 && instanceId != -1; }
  };

  int32_t type;
  MovableUID objectId;
  bool selected = false;
  std::vector<OwnInstance> ownInstances;
  // Head of the object's own track list in the scene's track set.
  AnimSequenceNode* tracks = nullptr;
};

}  // namespace zvdx
