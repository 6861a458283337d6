/*
 * Reads undo time from the installed clock, or the system when none is set.
 */
#include "app/project/undo_clock.h"

#include "platform/win32/win32_sync.h"

namespace {

UndoClock g_clock = nullptr;

}  // namespace

int64_t undoClockMs() { return g_clock ? g_clock() : int64_t(win32::GetTickCount64()); }

void setUndoClock(UndoClock clock) { g_clock = clock; }
