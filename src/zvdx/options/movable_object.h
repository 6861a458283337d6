#pragma once
// An object the application adds to a scene (light, scatter, fur,
// multimatte): its kind, its scene, its object-table id and its selected
// flag, over the property owner the panels edit.
#include <cstdint>
#include <vector>

#include "utils/core/hash_set.h"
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
class Property;
class Scene;

// One GPU instance (or light copy) an object generated; the scene pools the
// records and releases a whole list at once (Scene::updateDirtyGeometry).
struct GeneratedGeometryRecord {
  int32_t instanceId = -1;
  int32_t lightIndex = -1;  // a light copy of a scatter object; -1 otherwise
  MovableUID objectId = kInvalidMovableUID;
  GeneratedGeometryRecord* next = nullptr;
  int32_t materialSlot = -1;  // index into the owner's table of material words
};

class MovableObject : public PropertyOwner {
 public:
  MovableObject(int32_t objectType, MovableUID objectId) : kind(objectType), id(objectId) {}
  MovableObject(int32_t objectType, Scene* owner, MovableUID objectId) : kind(objectType), scene(owner), id(objectId) {}
  virtual ~MovableObject() = default;
  // A copy of the object registered under `newObjectId`, its geometry placed
  // by `instanceId`; null for objects that are not copied this way. `flag` is
  // 1 when the user clones (every connection is copied), 0 when a project
  // load re-creates a clone (only the application's own connections).
  virtual MovableObject* clone(MovableUID newObjectId, int32_t instanceId, uint8_t flag) { return nullptr; }
  // Told after the object's record took a new material index.
  virtual void setMaterial(int32_t materialIndex) {}
  // Runs once when the user creates the object, not when a project file
  // restores it.
  virtual void initNew() {}
  // Runs after a project file restored the object's properties.
  virtual void afterLoad() {}

  // The class indices of the movable objects' property classes, filled as
  // the classes are registered.
  static ZUtils::HashSet<int32_t>& movablePropertyClasses();
  // The object that owns `property` when its class is a movable object's;
  // null otherwise.
  static MovableObject* findMovableOwner(const Property& property);

  // A TLAS instance the object placed for itself.
  struct OwnInstance {
    int32_t instanceId = -1;
    int32_t owner = 0;  // negative: an extra instance beside the object's record's own
    bool isExtra() const { return owner < 0 && instanceId != -1; }
  };

  int32_t kind;
  Scene* scene = nullptr;  // not owned
  MovableUID id;
  bool selected = false;
  std::vector<OwnInstance> ownInstances;
  // Head of the object's own track list in the scene's track set.
  AnimSequenceNode* tracks = nullptr;
  // The GPU instances the object generated, released through the scene.
  GeneratedGeometryRecord* generatedGeometry = nullptr;
};

}  // namespace zvdx
