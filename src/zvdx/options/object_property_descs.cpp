/*
 * Maps an object's type number to a property class name, fills its property list from that class,
 * and leads from a property back to its owning object by means of a set of class ids.
 */
#include "zvdx/options/object_property_descs.h"

#include "zvdx/options/movable_object.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"

namespace zvdx {

const char* objectTypeName(int type) {
  switch (type) {
    case kObjectLight:
      return "Light";
    case kObjectScatter:
      return "Scatter";
    case kObjectFur:
      return "Fur";
    case kObjectMultiMatte:
      return "MultiMatte";
    default:
      return "Unknown";
  }
}

ZUtils::HashSet<int32_t>& MovableObject::movablePropertyClasses() {
  static ZUtils::HashSet<int32_t> classes;
  return classes;
}

MovableObject* MovableObject::findMovableOwner(const Property& property) {
  PropertyOwner* owner = property.owner;
  // The id test must come before the cast: static_cast checks nothing at run time, so an owner of
  // another class would be read as a MovableObject.
  if (!owner || !movablePropertyClasses().contains(owner->className.id())) return nullptr;
  return static_cast<MovableObject*>(owner);
}

bool createObjectProperties(PropertyDescriptionsManager* manager, MovableObject& object, void* block) {
  if (!manager) return false;
  object.className = manager->getClass(objectTypeName(object.kind));
  return manager->createProperties(object.className, object.properties, block);
}

}  // namespace zvdx
