#pragma once
// Whether the process runs as a console job: started by its console wrapper
// `solvane_console`, or given -headless (a scripted job, whichever executable
// started it). Set once by the entry point before anything else runs, only
// read afterwards.

extern bool startedFromConsoleWrapper;

// True when the executable of process `parentPid` (read through procfs) has
// a file name containing "solvane_console"; a parent that cannot be read
// counts as no wrapper.
bool isConsoleWrapperProcess(int parentPid);
