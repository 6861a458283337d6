#pragma once
// The property classes of the application objects: "Fur" and "MultiMatte"
// here. Each is registered by the first call for a manager; later calls for
// it do nothing. The classes hold what their panels show, bound into the
// blocks of object_property_blocks.h. The light and scatter classes are the
// scene's (Scene::createLightPropertyDescs, createMorvaScatterPropertyDescs).
#include <cstdint>

namespace zvdx {

class MovableObject;
class PropertyDescriptionsManager;

// The class name of an object type: "Light", "Scatter", "Fur", "MultiMatte",
// "Unknown" for any other value.
const char* objectTypeName(int type);

void createZorvFurPropertyDescs(PropertyDescriptionsManager& manager);
void createMultiMattePropertyDescs(PropertyDescriptionsManager& manager);

// Makes the object's list from the class of its type, filling `block`; false
// without a manager or when the class has no descriptions there.
bool createObjectProperties(PropertyDescriptionsManager* manager, MovableObject& object, void* block);

}  // namespace zvdx
