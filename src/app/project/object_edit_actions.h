#pragma once
// Undo steps of object edits: selection, moves, pivots, placement, showing
// and hiding, material assignment and renaming. They reach the scene through
// the core at the time they run, and keep the objects (or materials)
// sub-state's modified bit in step: undo gives back the bit from before the
// edit. None of them merges with a following step.
#include <cstdint>
#include <vector>

#include "app/project/action.h"
#include "app/project/sub_states_manager.h"
#include "utils/core/char_string.h"
#include "zvdx/accel/scene_material_word.h"

class SceneStatesManager;
namespace zvdx {
class Scene;
class ToviraCore;
}  // namespace zvdx

using ObjectIds = SubStatesManager::ObjectIds;

// What the object actions share: the core, the application's callback
// pointer and the modified bit of one sub-state kind.
class ObjectEditAction : public Action {
 protected:
  ObjectEditAction(zvdx::ToviraCore* core, SubStatesManager* subStates, SceneStatesManager* model, int kind,
                   void* app);
  zvdx::Scene* scene() const;
  // The ids, or null for the selection.
  const ObjectIds* idsOrSelection() const { return m_useSelection ? nullptr : &m_ids; }
  // Called as each run starts: the bit, and (objects) the entries the last
  // undo took out of the sub-states put back.
  void rememberModified();
  // The bit back as it was at the last run; the editor is refreshed when it
  // changes. For objects, the entries that the step's recording added to
  // the named sub-states and the current maps go again.
  void restoreModified();
  void applyToEditor();
  // The camera widgets and the transform panel, without the model's refresh.
  void refreshWidgets();
  void updateGizmos(bool always = false);

  using ObjectEntries = SubStatesManager::ObjectMaps;

  zvdx::ToviraCore* m_core;
  SubStatesManager* m_subStates;
  SceneStatesManager* m_model;
  int m_kind;
  ObjectEntries m_entriesBefore;  // as the step was made, before it recorded anything
  ObjectEntries m_entriesAdded;   // what the last undo took out
  uint8_t m_savedModified = 0;
  bool m_useSelection = false;
  ObjectIds m_ids;
  void* m_app;
};

// The selection callback: the ids that left and the ids that joined.
using SelectionCallback = void (*)(void* app, const ObjectIds* deselected, const ObjectIds* selected);

class SelectObjectsAction : public ObjectEditAction {
 public:
  // To be run once: the first redo turns the request into what changed.
  SelectObjectsAction(zvdx::ToviraCore* core, ObjectIds&& ids, int mode, SelectionCallback callback,
                      void* app);
  // Already done by a viewport tool, which called the callback itself.
  SelectObjectsAction(zvdx::ToviraCore* core, ObjectIds&& deselected, ObjectIds&& selected,
                      SelectionCallback callback, void* app);
  int redo() override;
  int undo() override;
  const char* name() const override { return "Select Objects"; }
  const ObjectIds& deselected() const { return m_deselected; }
  const ObjectIds& selected() const { return m_selected; }

 private:
  ObjectIds m_deselected, m_selected;
  int m_mode = 0;
  bool m_done = false;
  SelectionCallback m_callback;
};

class MoveObjectsAction : public ObjectEditAction {
 public:
  // The objects (empty: the selection) were moved live by transform in
  // space; creating the step records the move into the object sub-states.
  MoveObjectsAction(zvdx::ToviraCore* core, SubStatesManager* subStates, SceneStatesManager* model,
                    ObjectIds&& ids, const ZUtils::Transform& transform, int space,
                    SubStatesManager::ObjectsCallback callback, void* app);
  int redo() override;
  int undo() override;
  const char* name() const override { return "Move Objects"; }
  // 1 along the objects' own axes, 0 along the world's.
  int space() const { return m_space; }

 private:
  // Records a move just made: named sub-states that lack an object get its
  // transform from before the move, the current maps the one after it.
  void recordMove(const ZUtils::Transform& t);
  ZUtils::Transform m_transform;
  int m_space;
  SubStatesManager::ObjectsCallback m_callback;
};

class MovePivotsAction : public ObjectEditAction {
 public:
  // The pivots (empty ids: the selection's) were moved by displacement and
  // recorded by the creator.
  MovePivotsAction(zvdx::ToviraCore* core, SubStatesManager* subStates, SceneStatesManager* model,
                   ObjectIds&& ids, const ZUtils::Vector& displacement, int space,
                   SubStatesManager::ObjectsCallback callback, void* app);
  int redo() override;
  int undo() override;
  const char* name() const override { return "Move Pivots"; }

 private:
  void movePivots(const ZUtils::Vector& d);
  ZUtils::Vector m_displacement;
  int m_space;
  SubStatesManager::ObjectsCallback m_callback;
};

// Placement drags: built when the drag starts on the selection, finished
// when it ends, then pushed without running.
class PlaceObjectsAction : public ObjectEditAction {
 public:
  PlaceObjectsAction(zvdx::ToviraCore* core, SubStatesManager* subStates, SceneStatesManager* model,
                     SubStatesManager::ObjectsCallback callback, void* app);
  void finish();
  int redo() override;
  int undo() override;
  const char* name() const override { return "Place Objects"; }
  // Whether the objects stand elsewhere than when the action was made.
  bool moved() const;

 private:
  void place(const std::vector<ZUtils::Transform>& from, const std::vector<ZUtils::Transform>& to);
  std::vector<ZUtils::Transform> m_before, m_after;
  SubStatesManager::ObjectsCallback m_callback;
};

class PlacePivotsAction : public ObjectEditAction {
 public:
  PlacePivotsAction(zvdx::ToviraCore* core, SubStatesManager* subStates, SceneStatesManager* model, int space,
                    SubStatesManager::ObjectsCallback callback, void* app);
  void finish();
  int redo() override;
  int undo() override;
  const char* name() const override { return "Place Pivots"; }
  // Whether the pivots stand elsewhere than when the action was made.
  bool moved() const;

 private:
  // Each object's pivot as a vector from its origin along the world axes.
  std::vector<ZUtils::Vector> pivotVectors() const;
  void place(const std::vector<ZUtils::Vector>& from, const std::vector<ZUtils::Vector>& to);
  std::vector<ZUtils::Vector> m_before, m_after;
  int m_space;
  SubStatesManager::ObjectsCallback m_callback;
};

class ShowHideObjectsAction : public ObjectEditAction {
 public:
  // To be run once; empty ids: the selection.
  ShowHideObjectsAction(zvdx::ToviraCore* core, SubStatesManager* subStates, SceneStatesManager* model,
                        ObjectIds&& ids, bool visible, SubStatesManager::VisibilityCallback callback,
                        void* app);
  int redo() override;
  int undo() override;
  const char* name() const override { return "Objects Visibility"; }

  // Whether an object was visible before the first run; the application's
  // visible bit by default.
  using VisibleBefore = bool (*)(void* app, zvdx::MovableUID id);
  void setVisibleBefore(VisibleBefore query) { m_visibleBefore = query; }

 private:
  bool m_visible;
  SubStatesManager::VisibilityCallback m_callback;
  VisibleBefore m_visibleBefore = nullptr;
  // The objects the first run met with their visibility before it; undo
  // gives each its own back.
  bool m_recorded = false;
  ObjectIds m_reached;
  std::vector<bool> m_wasVisible;
};

// One object's assignment record of the application: whether it counts as
// a changed assignment and the material given to its subtree.
struct MaterialAssignmentEntry {
  uint8_t flag = 0;
  int64_t value = zvdx::kInvalidMaterialIndex;  // none
  bool operator==(const MaterialAssignmentEntry&) const = default;
};
using MaterialIndices = ZUtils::Table<int32_t, 100>;
using MaterialEntries = std::vector<MaterialAssignmentEntry>;
using MaterialsCallback = void (*)(void* app, const ObjectIds* ids, const MaterialIndices* assignments,
                                   const MaterialEntries* entries);

class ApplyMaterialAction : public ObjectEditAction {
 public:
  // Assignments: one material for all objects or one per object.
  ApplyMaterialAction(zvdx::ToviraCore* core, ObjectIds&& ids, MaterialIndices&& previous,
                      MaterialIndices&& next, MaterialEntries&& previousEntries,
                      MaterialEntries&& nextEntries, MaterialsCallback callback, SubStatesManager* subStates,
                      SceneStatesManager* model, void* app);
  int redo() override;
  int undo() override;
  const char* name() const override { return "Apply Material"; }

 private:
  void assign(const MaterialIndices& materials, const MaterialEntries& entries);
  MaterialIndices m_previous, m_next;
  MaterialEntries m_previousEntries, m_nextEntries;
  MaterialsCallback m_callback;
};

using RenameCallback = void (*)(void* app, zvdx::MovableUID id);

class RenameObjectAction : public ObjectEditAction {
 public:
  // The rename was done; newName is the name actually stored.
  RenameObjectAction(zvdx::ToviraCore* core, zvdx::MovableUID object, const ZUtils::CharString& oldName,
                     const ZUtils::CharString& newName, RenameCallback callback, void* app);
  int redo() override;
  int undo() override;
  const char* name() const override { return "Rename Object"; }

 private:
  void rename(const ZUtils::CharString& name);
  zvdx::MovableUID m_object;
  ZUtils::CharString m_oldName, m_newName;
  RenameCallback m_callback;
};
