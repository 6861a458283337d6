#include "zvdx/options/object_property_descs.h"

#include "zvdx/options/movable_object.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/variant.h"

namespace zvdx {

namespace {

// The process-wide handle of one class, set by its first registration.
struct ClassRegistration {
  const char* name;
  bool registered = false;
};

void registerObjectClass(PropertyDescriptionsManager& manager, ClassRegistration& registration) {
  if (registration.registered) return;
  registration.registered = true;
  PropertyClassSpec classSpec;
  classSpec.className = manager.getClass(registration.name);
  movableObjectPropertyClasses().insert(classSpec.className.id());
  manager.addPropertyDesc(classSpec, -1, "enabled", Variant(true), "Enabled");
}

ClassRegistration scatterClass{"Scatter"};
ClassRegistration furClass{"Fur"};
ClassRegistration multiMatteClass{"MultiMatte"};

}  // namespace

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

ZUtils::HashSet<int32_t>& movableObjectPropertyClasses() {
  static ZUtils::HashSet<int32_t> classes;
  return classes;
}

void createMorvaScatterPropertyDescs(PropertyDescriptionsManager& manager) {
  registerObjectClass(manager, scatterClass);
}
void createZorvFurPropertyDescs(PropertyDescriptionsManager& manager) {
  registerObjectClass(manager, furClass);
}
void createMultiMattePropertyDescs(PropertyDescriptionsManager& manager) {
  registerObjectClass(manager, multiMatteClass);
}

}  // namespace zvdx
