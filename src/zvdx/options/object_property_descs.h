#pragma once
// The property classes of the application objects by object type. The
// classes themselves are the scene's (Scene::createLightPropertyDescs,
// createMorvaScatterPropertyDescs, createZorvFurPropertyDescs,
// createMultiMattePropertyDescs), bound into the blocks of
// object_property_blocks.h.
#include <cstdint>

namespace zvdx {

class MovableObject;
class PropertyDescriptionsManager;

// The class name of an object type: "Light", "Scatter", "Fur", "MultiMatte",
// "Unknown" for any other value.
const char* objectTypeName(int type);

// Makes the object's list from the class of its type, filling `block`; false
// without a manager or when the class has no descriptions there.
bool createObjectProperties(PropertyDescriptionsManager* manager, MovableObject& object, void* block);

}  // namespace zvdx
