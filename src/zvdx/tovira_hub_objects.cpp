// The hub's look-up of an object's visibility switch.
#include "zvdx/movable_object.h"
#include "zvdx/property.h"
#include "zvdx/property_desc.h"
#include "zvdx/scene.h"
#include "zvdx/tovira_core.h"
#include "zvdx/tovira_hub.h"
#include "zvdx/transform_tree.h"

namespace zvdx {

namespace {

// Names are compared by pointer first, then by their characters.
Property* enabledOf(MovableObject* object) { return object ? object->properties.find("enabled") : nullptr; }

}  // namespace

Property* findEnabledParam(const TransformTree* tree, int objectId) {
  return tree ? enabledOf(tree->getMovableObject(objectId)) : nullptr;
}

Property* findEnabledParam(ToviraCore* core, int objectId) {
  if (!core || !core->scene) return nullptr;
  return enabledOf(core->scene->objects.getMovableObject(objectId));
}

}  // namespace zvdx
