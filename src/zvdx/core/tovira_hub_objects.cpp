// The hub's look-up of an object's visibility switch.
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/options/movable_object.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/transform_tree.h"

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
