#pragma once
// The live-link host programs among the running processes. The command
// server's request handlers ask on their own threads: the process list and
// the names live in local buffers.
#include <span>

// True when one of the host programs runs, or when the process list cannot
// be read; processes that cannot be opened are skipped.
bool isHostProgramRunning();

// True when a process whose executable's base name is one of `executables`
// (ASCII, compared ignoring case) runs; `unreadableAnswer` when the process
// list cannot be read. Processes that cannot be opened are skipped.
bool isAnyProcessRunning(std::span<const char* const> executables, bool unreadableAnswer);
