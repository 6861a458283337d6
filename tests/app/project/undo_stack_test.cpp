// Undo histories: the oldest step leaves a full stack, a push after undos
// deletes the redo tail, actions that changed nothing are never stored, and
// the saved position follows evictions and discards, with the saved state
// marked lost once no undo or redo can reach it. Multi-actions undo their
// items in reverse.
#include "app/project/undo_stack.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// What the actions of one test were asked to do, in order: +id for a redo,
// -id for an undo.
struct Log {
  std::vector<int> calls;
  // Ids in the order in which the actions were destroyed, which shows both who deletes an action
  // and when.
  std::vector<int> deleted;
};

// Writes to the log even from its destructor, so a test must declare the Log before the stack or
// the items that own these actions. The result is returned by redo and undo alike and stands in
// for a failing action when it is not 0.
class CountingAction : public Action {
 public:
  CountingAction(Log& log, int id, int result = 0) : m_log(log), m_id(id), m_result(result) {}
  ~CountingAction() override { m_log.deleted.push_back(m_id); }
  int redo() override {
    m_log.calls.push_back(m_id);
    return m_result;
  }
  int undo() override {
    m_log.calls.push_back(-m_id);
    return m_result;
  }

 private:
  Log& m_log;
  int m_id;
  int m_result;
};

// Expects that nothing is evicted, so the stack needs room for count more actions. Pushing stores
// an action as already done and does not run its redo.
void pushMany(UndoStack& stack, Log& log, int first, int count) {
  for (int id = first; id < first + count; ++id)
    EXPECT_EQ(stack.push(std::make_unique<CountingAction>(log, id)), nullptr);
}

TEST(UndoStack, AFullStackEvictsItsOldestActionAndMovesTheSavedPositionDown) {
  struct Case {
    int capacity;
    int cleanBefore;
    int cleanAfter;
    bool savedStateLost;
  };
  // The clean index is that of the last action done at the time of the save, and -1 is the state
  // before the oldest action. With capacity 50, ids 1 to 50 sit at 0 to 49; evicting id 1 moves a
  // save at 20 to 19. A save at 0 becomes -1 and can still be reached by undoing everything, so -1
  // alone does not tell whether the saved state is lost.
  const Case cases[] = {
      {50, 0, -1, false},
      {50, 20, 19, false},
      {50, 49, 48, false},
      {100, 0, -1, false},
      {100, 99, 98, false},
      // Saved before the oldest action: that state leaves with it.
      {50, -1, -1, true},
      {100, -1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", saved at " << c.cleanBefore);
    Log log;
    UndoStack stack(c.capacity);
    pushMany(stack, log, 1, c.capacity);
    stack.setCleanIndex(c.cleanBefore);
    std::unique_ptr<Action> evicted = stack.push(std::make_unique<CountingAction>(log, c.capacity + 1));
    ASSERT_NE(evicted, nullptr);
    EXPECT_TRUE(log.deleted.empty()) << "the pusher deletes the evicted action";
    // The stack handed ownership back through the return value, so id 1 is destroyed here and not
    // inside push.
    evicted.reset();
    EXPECT_EQ(log.deleted, std::vector<int>{1});
    EXPECT_EQ(stack.size(), c.capacity);
    EXPECT_EQ(stack.doneCount(), c.capacity);
    EXPECT_EQ(stack.cleanIndex(), c.cleanAfter);
    EXPECT_EQ(stack.savedStateLost(), c.savedStateLost);
  }
}

TEST(UndoStack, APushAfterUndosDeletesTheRedoTailAndASavedPositionInIt) {
  struct Case {
    const char* what;
    int cleanIndex;  // of five done actions, before the two undos
    int cleanAfter;
    bool savedStateLost;
  };
  // Two undos of five leave indexes 0 to 2 done. Saves at 1 and 2 survive the push, while 3 and 4
  // belong to the deleted tail, so the index falls to -1 and the state is marked lost.
  const Case cases[] = {
      {"saved below the undone range", 1, 1, false},
      {"saved at the position undone to", 2, 2, false},
      {"saved inside the undone range", 3, -1, true},
      {"saved at the top", 4, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    UndoStack stack(50);
    pushMany(stack, log, 1, 5);
    stack.setCleanIndex(c.cleanIndex);
    EXPECT_TRUE(stack.undo());
    EXPECT_TRUE(stack.undo());
    EXPECT_EQ(log.calls, (std::vector<int>{-5, -4}));
    EXPECT_EQ(stack.push(std::make_unique<CountingAction>(log, 6)), nullptr);
    EXPECT_EQ(log.deleted, (std::vector<int>{5, 4})) << "newest first";
    // Three actions remained done and the new one makes four.
    EXPECT_EQ(stack.size(), 4);
    EXPECT_EQ(stack.doneCount(), 4);
    EXPECT_EQ(stack.cleanIndex(), c.cleanAfter);
    EXPECT_EQ(stack.savedStateLost(), c.savedStateLost);
  }
}

TEST(UndoStack, AnActionThatChangedNothingIsDeletedAndLeavesTheRedoTail) {
  Log log;
  UndoStack stack(50);
  pushMany(stack, log, 1, 3);
  stack.undo();
  auto unchanged = std::make_unique<CountingAction>(log, 9);
  // The flag has to be set before the push, which reads it to decide whether to store the action.
  unchanged->flags |= Action::kNothingChanged;
  // Null comes back although the action was dropped, so a null result does not prove that it was
  // stored.
  EXPECT_EQ(stack.push(std::move(unchanged)), nullptr);
  EXPECT_EQ(log.deleted, std::vector<int>{9});
  EXPECT_EQ(stack.size(), 3);
  EXPECT_EQ(stack.doneCount(), 2);
}

TEST(UndoStack, UndoAndRedoMoveTheDoneCountWhateverTheActionsReport) {
  Log log;
  UndoStack stack(50);
  EXPECT_FALSE(stack.undo());
  EXPECT_FALSE(stack.redo());
  // This action reports 1 from both calls, yet undo and redo below return true: their result says
  // whether there was a step to take, not whether the step succeeded.
  stack.push(std::make_unique<CountingAction>(log, 1, 1));
  EXPECT_FALSE(stack.redo()) << "at the top";
  EXPECT_TRUE(stack.undo());
  EXPECT_EQ(stack.doneCount(), 0);
  EXPECT_EQ(stack.newestDone(), nullptr);
  EXPECT_FALSE(stack.undo()) << "at the bottom";
  EXPECT_TRUE(stack.redo());
  EXPECT_EQ(stack.doneCount(), 1);
  // The refused calls at either end did not reach the action.
  EXPECT_EQ(log.calls, (std::vector<int>{-1, 1}));
}

TEST(UndoStack, ClearingKeepsTheSavedStateOnlyWhenTheHistoryWasOnIt) {
  for (bool saved : {true, false}) {
    SCOPED_TRACE(saved);
    Log log;
    UndoStack stack(50);
    pushMany(stack, log, 1, 3);
    if (saved) stack.markSaved();
    stack.clear();
    EXPECT_EQ(log.deleted, (std::vector<int>{1, 2, 3})) << "oldest first";
    EXPECT_EQ(stack.size(), 0);
    // The index is -1 in both runs, so isClean is what tells a saved empty history from an unsaved
    // one.
    EXPECT_EQ(stack.cleanIndex(), -1);
    EXPECT_EQ(stack.isClean(), saved);
  }
}

TEST(MultiAction, RedoesItsItemsInOrderUndoesThemInReverseAndOwnsThem) {
  Log log;
  std::vector<std::unique_ptr<Action>> items;
  items.push_back(std::make_unique<CountingAction>(log, 1));
  items.push_back(std::make_unique<CountingAction>(log, 2, 7));
  items.push_back(std::make_unique<CountingAction>(log, 3, 8));
  {
    // The inner scope ends the multi-action's life before the log is checked, which shows that it
    // deletes its items.
    MultiAction multi(std::move(items));
    // A failing item does not stop the run: all three are called, and the first nonzero result met
    // is returned. Redo meets 7 from item 2 first, undo starts at item 3 and meets 8.
    EXPECT_EQ(multi.redo(), 7) << "the first failure in running order";
    EXPECT_EQ(multi.undo(), 8);
    EXPECT_EQ(multi.name(), nullptr);
    EXPECT_EQ(multi.merge(&multi), 1);
  }
  EXPECT_EQ(log.calls, (std::vector<int>{1, 2, 3, -3, -2, -1}));
  // Just the number is checked, since the order in which a vector destroys its elements is not
  // fixed.
  EXPECT_EQ(log.deleted.size(), 3u);
}

}  // namespace
