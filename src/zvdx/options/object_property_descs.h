#pragma once
// The property classes of the application objects: "Light", "Scatter", "Fur"
// and "MultiMatte". Each is registered by the first call for a manager;
// later calls for it do nothing. The scatter, fur and multimatte classes
// hold what their panels show, bound into the blocks of
// object_property_blocks.h. The light class is the scene's
// (Scene::createLightPropertyDescs).
#include <cstdint>

#include "utils/core/hash_set.h"

namespace zvdx {

class MovableObject;
class PropertyDescriptionsManager;

// The class name of an object type: "Light", "Scatter", "Fur", "MultiMatte",
// "Unknown" for any other value.
const char* objectTypeName(int type);

// The class indices of the movable objects' property classes, filled as the
// classes are registered; tells which properties belong to a movable object.
ZUtils::HashSet<int32_t>& movableObjectPropertyClasses();

void createMorvaScatterPropertyDescs(PropertyDescriptionsManager& manager);
void createZorvFurPropertyDescs(PropertyDescriptionsManager& manager);
void createMultiMattePropertyDescs(PropertyDescriptionsManager& manager);

// Makes the object's list from the class of its type, filling `block`; false
// without a manager or when the class has no descriptions there.
bool createObjectProperties(PropertyDescriptionsManager* manager, MovableObject& object, void* block);

}  // namespace zvdx
