#pragma once
// The property classes of the application objects: "Light", "Scatter", "Fur"
// and "MultiMatte". Each is registered by the first call in the process;
// later calls do nothing. This build registers each class with its
// visibility switch "enabled"; the objects' own subsystems add the rest.
namespace zvdx {

class PropertyDescriptionsManager;

void createLightPropertyDescs(PropertyDescriptionsManager& manager);
void createMorvaScatterPropertyDescs(PropertyDescriptionsManager& manager);
void createZorvFurPropertyDescs(PropertyDescriptionsManager& manager);
void createMultiMattePropertyDescs(PropertyDescriptionsManager& manager);

}  // namespace zvdx
