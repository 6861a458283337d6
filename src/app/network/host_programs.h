#pragma once
// Programs among the running processes, by executable name. Callers on any
// thread may ask: the process list and the names live in local buffers.
#include <span>

// True when a process whose executable's base name is one of `executables`
// (ASCII, compared ignoring case) runs; `unreadableAnswer` when the process
// list cannot be read. Processes that cannot be opened are skipped.
bool isAnyProcessRunning(std::span<const char* const> executables, bool unreadableAnswer);
