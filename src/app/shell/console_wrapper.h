#pragma once
// Whether the process was started by its console wrapper `solvane_console`.
// Set once by the entry point before anything else runs, only read afterwards.

extern bool startedFromConsoleWrapper;

// True when the executable of process `parentPid` (read through procfs) has
// a file name containing "solvane_console"; a parent that cannot be read
// counts as no wrapper.
bool isConsoleWrapperProcess(int parentPid);
