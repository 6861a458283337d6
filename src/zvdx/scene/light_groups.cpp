/*
 * Gathers lights with equal property values. addLight first tries the representatives of existing
 * groups, then looks for an unplaced equal light in a lower slot, and the set of placed ids keeps
 * a light out of a second group.
 */
#include "zvdx/scene/light_groups.h"

#include "zvdx/scene/light_ex.h"

namespace zvdx {
namespace {

const LightEx* findLight(const std::vector<LightEx*>& lights, MovableUID id) {
  for (const LightEx* l : lights)
    if (l && !l->deleted && l->id == id) return l;
  return nullptr;
}

}  // namespace

void LightGroups::clear() {
  for (std::vector<MovableUID>& group : groups) group.clear();
  groups.clear();
  representatives.clear();
  placed.clear();
}

void LightGroups::addLight(const std::vector<LightEx*>& lights, const LightEx& light) {
  if (placed.contains(light.id)) return;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].size() < 2) continue;
    // A representative deleted since then gives null, and its group takes no more lights.
    const LightEx* representative = findLight(lights, representatives[g]);
    if (representative && representative->properties.valuesEqual(light.properties)) {
      groups[g].push_back(light.id);
      placed.insert(light.id);
      return;
    }
  }
  for (const LightEx* other : lights) {
    // With equal lights in slots 2 and 5, adding 2 finds no lower partner and adding 5 makes the
    // group {2, 5}.
    if (!other || other->slotIndex >= light.slotIndex) continue;
    if (other->deleted || placed.contains(other->id)) continue;
    if (!other->properties.valuesEqual(light.properties)) continue;
    groups.push_back({other->id, light.id});
    representatives.push_back(other->id);
    placed.insert(other->id);
    placed.insert(light.id);
    return;
  }
}

}  // namespace zvdx
