#pragma once
// Lights whose property values are all equal, gathered into groups of two
// or more; the light lister shows a group under the panel of its first
// light. Rebuilt as a whole (Scene::gatherLightGroupData).
#include <vector>

#include "utils/core/hash_set.h"
#include "zvdx/options/movable_object.h"

namespace zvdx {

class LightEx;

class LightGroups {
 public:
  // Places one light: into the first group whose representative equals it,
  // else into a new group with the first equal light of a lower slot; a
  // light without an equal partner, or one already placed, stays as it is.
  void addLight(const std::vector<LightEx*>& lights, const LightEx& light);
  void clear();

  std::vector<std::vector<MovableUID>> groups;
  std::vector<MovableUID> representatives;  // one per group: the light the group was found from
  ZUtils::HashSet<MovableUID> placed;
};

}  // namespace zvdx
