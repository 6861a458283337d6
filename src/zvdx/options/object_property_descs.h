#pragma once
// The property classes of the application objects: "Light", "Scatter", "Fur"
// and "MultiMatte". Each is registered by the first call in the process;
// later calls do nothing. This build registers the scatter, fur and
// multimatte classes with their visibility switch "enabled"; the objects'
// own subsystems add the rest. The light class is the scene's
// (Scene::createLightPropertyDescs).
#include <cstdint>

#include "utils/core/hash_set.h"

namespace zvdx {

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

}  // namespace zvdx
