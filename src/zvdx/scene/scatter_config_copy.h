#pragma once
// A scatter object's property values into a scatter configuration, leaf by
// leaf by key path ("surfaceScattering.uvScattering.planarMapping"). A
// three-float leaf takes the properties path + ".x", ".y" and ".z".
#include <functional>

namespace Ostrel::DataObjects {
class GenericObject;
class PropertyPath;
}  // namespace Ostrel::DataObjects

namespace zvdx {

class PropertyList;

using OstrelLeafFunction =
    std::function<void(Ostrel::DataObjects::GenericObject&, const Ostrel::DataObjects::PropertyPath&)>;

// Calls `function` once for every leaf of `object`, in the data-object
// layer's walk order (declaration order); the walk never stops early.
void recurseOstrelDataObject(Ostrel::DataObjects::GenericObject& object, const OstrelLeafFunction& function);

// Every bool, int, float, three-float and enumeration leaf of `object` takes
// the value of the property of its name. A leaf without its property, an
// enumeration value that names no item, a curve or a text keeps its value.
// The object's types must be registered (the scatter engine started).
void copyPropertiesToOstrelDataObject(Ostrel::DataObjects::GenericObject& object, PropertyList& properties);

}  // namespace zvdx
