#pragma once
// Undo steps of sub-states: creating, deleting, updating, switching and
// renaming one kind's sub-state. Each captures at construction what its undo
// needs, makes the change in its first redo through the scene-states model
// and takes it back in undo. None of them merges.
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "app/project/action.h"
#include "app/project/scene_states_manager.h"

// The values of one kind as an undo step keeps them: a property map (lights,
// environment, post, the material render options), the three object maps
// and a material-assignment table.
struct SubStateValues {
  SubStatesManager::PropertyMap properties;
  SubStatesManager::TransformMap transforms;
  SubStatesManager::VisibilityMap visibility;
  SubStatesManager::PivotMap pivots;
  TableOfModifiedMaterialAssignment assignments;

  // The kind's current values; the assignments are left empty.
  static SubStateValues current(SubStatesManager& m, int kind);
  // These values with every entry of the kind's current maps that they lack,
  // at its current value. A named sub-state holds an entry for each value
  // the current maps hold, which recording adds when a value is first
  // edited; values kept by a step miss those recorded since it captured
  // them, and the steps after it that were undone and redone do not record
  // them again.
  SubStateValues withCurrentEntries(SubStatesManager& m, int kind) const;
  // With every entry the kind's named sub-states or current maps hold, at
  // the scene's present value: what a stored sub-state held at its first
  // run once the edits after it were recorded.
  SubStateValues withPresentEntries(SubStatesManager& m, int kind) const;
  // What the kind stores under the name; for materials the table too.
  static SubStateValues named(SubStatesManager& m, const std::string& name, int kind);
  // The entries of current that named lacks or holds otherwise (the render
  // options only for materials).
  static SubStateValues modifications(const SubStateValues& named, const SubStateValues& current);
  SceneStatesManager::SubStateSnapshot snapshot(int kind) const;
  // The current maps of the kind become these values (not the assignments).
  void makeCurrent(SubStatesManager& m, int kind) const;
  // Applied over the kind's current values, which take them in; sets the
  // kind's modified bit when there was anything.
  void applyAndRecord(SubStatesManager& m, int kind) const;
  bool objectsEmpty() const { return transforms.empty() && visibility.empty() && pivots.empty(); }
};

// What the sub-state actions share: the model and the kind.
class SubStateAction : public Action {
 protected:
  SubStateAction(SceneStatesManager* model, int kind) : m_model(model), m_kind(kind) {}
  SubStatesManager* subStates() const { return m_model ? m_model->subStatesManager() : nullptr; }
  bool isModified() const { return subStates() && subStates()->isModified(m_kind); }
  // Refreshes the editor when the bit changes.
  void setModified(bool on);
  void applyToEditor();
  std::string appliedName() const;
  void setAppliedName(const std::string& name);
  // The kind's modified bit as the first run found it. A property edit's
  // redo leaves the bit alone, so a later redo may find it clear where the
  // first run found it set; a switch would then skip its apply and keep the
  // edits. Later runs set it again before they switch.
  bool modifiedAsAtFirstRun();
  // False in the first redo, true in every one after it; called once a redo.
  bool repeating() { return m_redos++ > 0; }

  SceneStatesManager* m_model;
  int m_kind;

 private:
  int m_redos = 0;
  bool m_ran = false;
  bool m_firstRunModified = false;
};

class SubStateCreateAction : public SubStateAction {
 public:
  // An empty name gives "Sub State"; a listed one a numbered form. The
  // materials kind stores the given assignments.
  SubStateCreateAction(int kind, SceneStatesManager* model, const QString& name,
                       const TableOfModifiedMaterialAssignment* assignments = nullptr);
  int redo() override;
  int undo() override;
  const QString& newName() const { return m_newName; }

 private:
  SubStateValues m_saved;
  QString m_previousName;
  QString m_newName;
  std::string m_previousApplied;
  bool m_wasModified = false;
};

class SubStateDeleteAction : public SubStateAction {
 public:
  SubStateDeleteAction(int kind, SceneStatesManager* model, const QString& name);
  int redo() override;
  int undo() override;

 private:
  SubStateValues m_named;
  SubStateValues m_modifications;
  TableOfModifiedMaterialAssignment m_appAssignments;  // materials: the application's before the deletion
  QString m_name;
  // The scene states that referred to the sub-state; undo gives them the name back.
  std::vector<int> m_references;
  std::string m_previousApplied;
  bool m_wasModified = false;
};

class SubStateUpdateAction : public SubStateAction {
 public:
  // The kind's current sub-state takes the current values (materials: the
  // given assignments).
  SubStateUpdateAction(int kind, SceneStatesManager* model,
                       const TableOfModifiedMaterialAssignment* assignments = nullptr);
  int redo() override;
  int undo() override;

 private:
  SubStateValues m_old, m_new;
  QString m_name;
  std::string m_previousApplied;
  bool m_wasModified = false;
};

// The class of a kind's create, delete and update steps (0 lights, 1
// objects, 2 materials, 3 post, 4 environment); null for any other kind.
std::unique_ptr<SubStateCreateAction> makeSubStateCreateAction(
    int kind, SceneStatesManager* model, const QString& name,
    const TableOfModifiedMaterialAssignment* assignments);
std::unique_ptr<SubStateDeleteAction> makeSubStateDeleteAction(int kind, SceneStatesManager* model,
                                                               const QString& name);
std::unique_ptr<SubStateUpdateAction> makeSubStateUpdateAction(
    int kind, SceneStatesManager* model, const TableOfModifiedMaterialAssignment* assignments);

// The lights classes keep the names the menus have always shown them under.
class LigthSubStateCreateAction : public SubStateCreateAction {
 public:
  LigthSubStateCreateAction(SceneStatesManager* model, const QString& name)
      : SubStateCreateAction(kSubStateLights, model, name) {}
  const char* name() const override { return "Create Light Sub State"; }
};
class LigthSubStateDeleteAction : public SubStateDeleteAction {
 public:
  LigthSubStateDeleteAction(SceneStatesManager* model, const QString& name)
      : SubStateDeleteAction(kSubStateLights, model, name) {}
  const char* name() const override { return "Delete Light Sub State"; }
};
class LigthSubStateUpdateAction : public SubStateUpdateAction {
 public:
  explicit LigthSubStateUpdateAction(SceneStatesManager* model)
      : SubStateUpdateAction(kSubStateLights, model) {}
  const char* name() const override { return "Update Light Sub State"; }
};

class EnvSubStateCreateAction : public SubStateCreateAction {
 public:
  EnvSubStateCreateAction(SceneStatesManager* model, const QString& name)
      : SubStateCreateAction(kSubStateEnvironment, model, name) {}
  const char* name() const override { return "Create Environment Sub State"; }
};
class EnvSubStateDeleteAction : public SubStateDeleteAction {
 public:
  EnvSubStateDeleteAction(SceneStatesManager* model, const QString& name)
      : SubStateDeleteAction(kSubStateEnvironment, model, name) {}
  const char* name() const override { return "Delete Environment Sub State"; }
};
class EnvSubStateUpdateAction : public SubStateUpdateAction {
 public:
  explicit EnvSubStateUpdateAction(SceneStatesManager* model)
      : SubStateUpdateAction(kSubStateEnvironment, model) {}
  const char* name() const override { return "Update Environment Sub State"; }
};

class ObjSubStateCreateAction : public SubStateCreateAction {
 public:
  ObjSubStateCreateAction(SceneStatesManager* model, const QString& name)
      : SubStateCreateAction(kSubStateObjects, model, name) {}
  const char* name() const override { return "Create Object Sub State"; }
};
class ObjSubStateDeleteAction : public SubStateDeleteAction {
 public:
  ObjSubStateDeleteAction(SceneStatesManager* model, const QString& name)
      : SubStateDeleteAction(kSubStateObjects, model, name) {}
  const char* name() const override { return "Delete Object Sub State"; }
};
class ObjSubStateUpdateAction : public SubStateUpdateAction {
 public:
  explicit ObjSubStateUpdateAction(SceneStatesManager* model)
      : SubStateUpdateAction(kSubStateObjects, model) {}
  const char* name() const override { return "Update Object Sub State"; }
};

// The materials classes reach the application's assignments through the
// model's application.
class MtlSubStateCreateAction : public SubStateCreateAction {
 public:
  MtlSubStateCreateAction(SceneStatesManager* model, const TableOfModifiedMaterialAssignment& assignments,
                          const QString& name)
      : SubStateCreateAction(kSubStateMaterials, model, name, &assignments) {}
  const char* name() const override { return "Create Material Sub State"; }
};
class MtlSubStateDeleteAction : public SubStateDeleteAction {
 public:
  MtlSubStateDeleteAction(SceneStatesManager* model, const QString& name)
      : SubStateDeleteAction(kSubStateMaterials, model, name) {}
  const char* name() const override { return "Delete Material Sub State"; }
};
class MtlSubStateUpdateAction : public SubStateUpdateAction {
 public:
  MtlSubStateUpdateAction(SceneStatesManager* model, const TableOfModifiedMaterialAssignment& assignments)
      : SubStateUpdateAction(kSubStateMaterials, model, &assignments) {}
  const char* name() const override { return "Update Material Sub State"; }
};

class PostSubStateCreateAction : public SubStateCreateAction {
 public:
  PostSubStateCreateAction(SceneStatesManager* model, const QString& name)
      : SubStateCreateAction(kSubStatePost, model, name) {}
  const char* name() const override { return "Create Post Sub State"; }
};
class PostSubStateDeleteAction : public SubStateDeleteAction {
 public:
  PostSubStateDeleteAction(SceneStatesManager* model, const QString& name)
      : SubStateDeleteAction(kSubStatePost, model, name) {}
  const char* name() const override { return "Delete Post Sub State"; }
};
class PostSubStateUpdateAction : public SubStateUpdateAction {
 public:
  explicit PostSubStateUpdateAction(SceneStatesManager* model) : SubStateUpdateAction(kSubStatePost, model) {}
  const char* name() const override { return "Update Post Sub State"; }
};

// Switches one kind to another sub-state; undo brings back the old one with
// the edits it had. Kind 5 switches nothing but the name.
class SubStateChangeAction : public SubStateAction {
 public:
  SubStateChangeAction(SceneStatesManager* model, int kind, const QString& oldName, const QString& newName);
  int redo() override;
  int undo() override;
  const char* name() const override { return "Change Sub State"; }

 private:
  SubStateValues m_saved;
  bool m_wasModified = false;
  bool m_modelWasModified = false;
  bool m_wasNone = false;
  std::string m_previousApplied;
  QString m_oldName, m_newName;
};

class SubStateRenameAction : public SubStateAction {
 public:
  // oldName is the kind's current sub-state; built only when the names differ.
  SubStateRenameAction(int kind, const QString& oldName, const QString& newName, SceneStatesManager* model)
      : SubStateAction(model, kind), m_oldName(oldName), m_newName(newName) {}
  int redo() override;
  int undo() override;
  const char* name() const override { return "Rename Sub State"; }

 private:
  QString m_oldName, m_newName;
};

// The model's modified flag: a sub-state switched by hand since the scene state.
void setSceneStatesModified(SceneStatesManager* model, bool on);

// A kind's none bit: its scene state named no sub-state of it.
bool kindNoneBit(const SceneStatesManager* model, int kind);
void setKindNoneBit(SceneStatesManager* model, int kind, bool on);
