#pragma once
// The time stamps of undo actions: milliseconds of the system tick count in
// 64 bits, so that the merge window never wraps. A test puts a clock of its
// own in place of the tick count; nothing else of the process follows it.
#include <cstdint>

using UndoClock = int64_t (*)();

int64_t undoClockMs();
// Null goes back to the tick count.
void setUndoClock(UndoClock clock);

// Two edits merge when the later one's stamp is at most this far after the
// earlier one's (an earlier stamp counts as within).
inline constexpr int64_t kUndoMergeWindowMs = 1000;
inline bool withinUndoMergeWindow(int64_t earlier, int64_t later) {
  return later - earlier <= kUndoMergeWindowMs;
}
