#pragma once
// An undoable edit. redo is also the first execution; merge offers the
// action a following one of the same stack, so that a drag or a run of
// quick edits becomes one undo step.
#include <cstdint>
#include <memory>
#include <vector>

class Action {
 public:
  // Set by an action whose first execution changed nothing: it is deleted
  // instead of stored.
  static constexpr uint32_t kNothingChanged = 4;

  Action() = default;
  Action(const Action&) = delete;
  Action& operator=(const Action&) = delete;
  virtual ~Action() = default;

  // 0 done, anything else failed.
  virtual int redo() = 0;
  virtual int undo() { return 1; }
  // 0: next was absorbed into this action (the caller deletes it); 1: both stay.
  virtual int merge(const Action* next) { return 1; }
  // The UTF-8 text of the undo step, or null.
  virtual const char* name() const { return nullptr; }

  uint32_t flags = 0;
};

// Several actions as one step: redone first to last, undone last to first.
class MultiAction : public Action {
 public:
  explicit MultiAction(std::vector<std::unique_ptr<Action>> items) : m_items(std::move(items)) {}

  int redo() override;
  int undo() override;
  int count() const { return int(m_items.size()); }

 private:
  std::vector<std::unique_ptr<Action>> m_items;
};

// The running camera transition's step: true when it has finished.
using CameraTransitionStep = bool (*)(Action* action);
