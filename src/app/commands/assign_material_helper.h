#pragma once
// One material assignment gathered for an `ApplyMaterialAction`: the objects
// it reaches, their materials and assignment records before and after.
#include <cstdint>

#include "app/project/object_edit_actions.h"
#include "app/shell/tovira_app.h"
#include "utils/core/hash_map.h"
#include "utils/core/hash_set.h"

class AssignMaterialHelper {
 public:
  // The tables grow by doubling: one assignment may reach most of the scene.
  AssignMaterialHelper(ToviraApp& app, std::vector<ToviraApp::ObjectEntry>& rows) : m_app(app), m_rows(rows) {
    ids.step = oldMaterials.step = newMaterials.step = 0;
  }

  // Each object gets `material`; with children its descendants inherit it
  // (they are reached once, and a chosen object below another chosen one
  // inherits too), without children only the objects' current materials
  // change and their subtree materials stay.
  void prepareAssignToObjectsInSet(const ZUtils::HashSet<zvdx::MovableUID>& objects, int32_t material,
                                   bool withChildren);
  // Every object from `object` down that shows or passes on oldMaterial
  // takes newMaterial instead; `inherited` says that an ancestor's subtree
  // material is being replaced, so the object's own record stays unmarked.
  void prepareReplaceMaterial(zvdx::Scene* scene, zvdx::MovableUID object, int32_t oldMaterial,
                              int32_t newMaterial, bool inherited);

  ObjectIds ids;
  MaterialIndices oldMaterials, newMaterials;  // newMaterials: one entry for all, or one per id
  MaterialEntries oldRecords, newRecords;

 private:
  void append(zvdx::MovableUID id, const ToviraApp::ObjectEntry& row);

  ToviraApp& m_app;
  std::vector<ToviraApp::ObjectEntry>& m_rows;
  ZUtils::HashSet<zvdx::MovableUID> m_visited;
  ZUtils::HashMap<zvdx::MovableUID, int32_t> m_positions;
};
