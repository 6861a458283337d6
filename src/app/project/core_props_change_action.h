#pragma once
// One undo step of property edits: each changed property with its value
// before and after. Successive edits of the same properties merge into one.
#include <QElapsedTimer>
#include <QString>

#include <vector>

#include "app/props/undo_stack.h"
#include "zvdx/options/variant.h"

class SubStatesManager;

namespace zvdx {
class Property;
}

class CorePropsChangeAction : public UndoAction {
 public:
  struct Change {
    zvdx::Property* property;
    zvdx::Variant oldValue;
    zvdx::Variant newValue;
    int subStateType;
  };

  // With a manager, each change sets its kind's modified bit, and redo and
  // undo record the values they set into the sub-states.
  explicit CorePropsChangeAction(SubStatesManager* subStates = nullptr) : m_subStates(subStates) { m_created.start(); }

  // A property already held keeps its first old value and takes the new one.
  void addChange(zvdx::Property* property, const zvdx::Variant& oldValue, const zvdx::Variant& newValue,
                 int subStateType);
  int changeCount() const { return int(m_changes.size()); }
  const std::vector<Change>& changes() const { return m_changes; }
  // Builds the display name: "Change '<label>'", with " and N more".
  void finalize();

  // While accumulating every action merges; else only one of the same
  // properties made within 1000 ms of this one's latest change.
  void setAccumulating(bool on) { m_accumulating = on; }
  bool canMerge(const CorePropsChangeAction& other) const;
  void merge(const CorePropsChangeAction& other);

  void undo() override;
  void redo() override;

 private:
  std::vector<Change> m_changes;
  SubStatesManager* m_subStates;
  QElapsedTimer m_created;
  bool m_accumulating = false;
};
