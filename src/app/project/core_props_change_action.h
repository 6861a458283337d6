#pragma once
// One undo step of renderer property edits: each changed property with its
// value before and after, its modified flag and its sub-state kind's
// modified bit from before the change, so that undo gives both back.
// Successive edits of the same properties merge into one step; a pending
// action with the combining flag takes every change.
#include <QByteArray>

#include <cstdint>
#include <vector>

#include "app/project/action.h"
#include "zvdx/options/variant.h"

class SceneStatesManager;
class SubStatesManager;

namespace zvdx {
class Property;
}

class CorePropsChangeAction : public Action {
 public:
  struct Change {
    zvdx::Property* property;
    bool wasModified;      // the property's modified flag before the change
    bool kindWasModified;  // its kind's modified bit before; false for kind none
    int kind;              // SubStateType; 5 none
    zvdx::Variant oldValue;
    zvdx::Variant newValue;
  };

  // Without managers no sub-state is told and no kind bit kept.
  explicit CorePropsChangeAction(SceneStatesManager* sceneStates = nullptr,
                                 SubStatesManager* subStates = nullptr);

  // The property has its new value already: its modified flag is set (unless
  // it is read-only) and so is its kind's bit. A property held already keeps
  // its first old value and flags and takes the new value.
  void addChange(zvdx::Property* property, const zvdx::Variant& oldValue, const zvdx::Variant& newValue,
                 int kind);
  int changeCount() const { return int(m_changes.size()); }
  const std::vector<Change>& changes() const { return m_changes; }
  // The name: "Change '<first label>'", with " and N more".
  void finalize();

  // Set: merges changes of any properties at any distance in time.
  void setCombining(bool on) { m_combining = on; }
  bool combining() const { return m_combining; }

  int redo() override;
  int undo() override;
  int merge(const Action* next) override;
  const char* name() const override { return m_name.constData(); }

 private:
  bool sameProperties(const CorePropsChangeAction& other) const;
  void setModifiedFlag(zvdx::Property* property, bool modified);

  SubStatesManager* m_subStates;
  SceneStatesManager* m_sceneStates;
  std::vector<Change> m_changes;
  bool m_combining = false;
  int64_t m_timeStamp;
  QByteArray m_name;
};
