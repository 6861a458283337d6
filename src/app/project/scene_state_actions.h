#pragma once
// Undo steps of scene states: switching, updating, deleting, creating and
// renaming one. The first four own one sub-state step per kind they touch
// and run them in the order environment, lights, materials, objects, post.
// None of them merges.
#include <QString>
#include <QVariant>

#include <array>
#include <memory>
#include <string>

#include "app/project/sub_state_actions.h"

// What the kinds of properties (lights, environment, post and the material
// render options) showed before a scene state was applied over them: the
// scene's values of every property a sub-state of the kind can set, the
// kind's current map, modified bit and applied name. An undo gives them back
// exactly; applying the old names again would miss values that differ from
// their sub-state without the modified bit (an update of "ORIGINAL SCENE"
// clears the bit and stores nothing).
class ShownKinds {
 public:
  void capture(SceneStatesManager* model, const std::array<bool, 5>& kinds);
  void restore(SceneStatesManager* model) const;

 private:
  struct Kind {
    bool held = false;
    SubStateValues present, current;
    bool modified = false;
    std::string applied;
  };
  std::array<Kind, 5> m_kinds;  // by kind
};

// Everything a scene-state step can change, as it was before the step ran:
// the scene's values of every property and object that a sub-state or a
// current map holds, the material assignments, the manager's maps, bits and
// applied names, and the model's lists and names. Undo gives them back
// exactly. Applying the old names again would miss values that differ from
// their sub-state without the modified bit (an update of "ORIGINAL SCENE"
// clears the bit and stores nothing), and applying records into the maps.
class StatesBefore {
 public:
  void capture(SceneStatesManager* model);
  void restore(SceneStatesManager* model) const;

 private:
  using Manager = SubStatesManager;
  bool m_held = false;
  std::array<Manager::PropertyMap, 5> m_values;  // by kind, the scene's
  Manager::TransformMap m_transforms;
  Manager::VisibilityMap m_visibility;
  Manager::PivotMap m_pivots;  // in the objects' own coordinates
  TableOfModifiedMaterialAssignment m_assignments;
  std::array<uint32_t, 5> m_kindFlags{};
  std::array<std::string, 5> m_appliedNames;
  std::array<Manager::Named<Manager::PropertyMap>, 5> m_namedProperties;
  std::array<Manager::PropertyMap, 5> m_currentProperties;
  Manager::ObjectMaps m_objectMaps;
  Manager::Named<TableOfModifiedMaterialAssignment> m_tables;
  QList<NameSceneStatePair> m_sceneStates;
  std::array<QStringList, 5> m_names;
  std::array<QString, 5> m_current;
  QString m_currentSceneState;
  uint32_t m_flags = 0;
};

class SceneStateChangeAction : public Action {
 public:
  // From index -1: no scene state was loaded before.
  SceneStateChangeAction(SceneStatesManager* model, int fromIndex, int toIndex);
  int redo() override;
  int undo() override;
  const char* name() const override { return "Change Scene State"; }
  // The switch of a kind, or null when the kind was not modified.
  const SubStateChangeAction* subStateChange(int kind) const;

 private:
  SceneStatesManager* m_model;
  int m_from, m_to;
  std::array<std::unique_ptr<SubStateChangeAction>, 5> m_changes;  // by kind
  StatesBefore m_before;
};

class SceneStateUpdateAction : public Action {
 public:
  // The states are QVariants of the meta type "SceneState": the one stored
  // with the list entry and the names chosen now.
  SceneStateUpdateAction(SceneStatesManager* model, int index, const QVariant& oldState,
                         const QVariant& newState, const TableOfModifiedMaterialAssignment& assignments);
  int redo() override;
  int undo() override;
  const char* name() const override { return "Update Scene State"; }
  SceneState newState() const { return qvariant_cast<SceneState>(m_new); }

 private:
  SceneStatesManager* m_model;
  int m_index;
  QVariant m_old, m_new;
  bool m_modelWasModified = false;
  std::array<std::unique_ptr<Action>, 5> m_updates;  // by kind
  std::array<std::unique_ptr<Action>, 5> m_creates;
};

class SceneStateDeleteAction : public Action {
 public:
  // The flags say which of the state's sub-states go with it, in the order
  // environment, lights, materials, objects, post.
  SceneStateDeleteAction(SceneStatesManager* model, int index, const QVariant& storedState,
                         const QString& name, const std::array<bool, 5>& deleteSubStates);
  int redo() override;
  int undo() override;
  const char* name() const override { return "Delete Scene State"; }

 private:
  SceneStatesManager* m_model;
  int m_index;
  QVariant m_stored;
  QString m_name;
  std::array<std::unique_ptr<SubStateDeleteAction>, 5> m_deletes;  // by kind
  StatesBefore m_before;
};

class SceneStateCreateAction : public Action {
 public:
  // A permanent state also captures kinds whose current sub-state is "SAVED SCENE".
  SceneStateCreateAction(SceneStatesManager* model, int index, const QString& name,
                         const TableOfModifiedMaterialAssignment& assignments, bool permanent);
  int redo() override;
  int undo() override;
  const char* name() const override { return "Create Scene State"; }
  int index() const { return m_index; }
  const QString& stateName() const { return m_name; }

 private:
  SceneStatesManager* m_model;
  int m_index;
  QString m_name;
  QString m_previousSceneState;
  bool m_permanent;
  std::array<std::unique_ptr<SubStateCreateAction>, 5> m_creates;  // by kind
  // A temporary state is taken back after a camera transition or a batch
  // moved on, so its undo gives back only the kinds without a creation.
  ShownKinds m_shown;
  StatesBefore m_before;  // a permanent state's undo gives back everything
};

class SceneStateRenameAction : public Action {
 public:
  SceneStateRenameAction(const QString& oldName, const QString& newName, SceneStatesManager* model)
      : m_oldName(oldName), m_newName(newName), m_model(model) {}
  int redo() override;
  int undo() override;
  const char* name() const override { return "Rename Scene State"; }

 private:
  QString m_oldName, m_newName;
  SceneStatesManager* m_model;
};
