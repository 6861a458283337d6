#pragma once
// The process entry and the run wrapper. The entry point prepares the process
// before any application object exists (console wrapper, running instance,
// Qt, networking), builds `ToviraApp`, hands it to `runApplication` and tears
// everything down in order; it returns the process exit code.
#include <functional>
#include <string>

#include "app/jobs/command_line.h"  // joinCommandLine, for the executables
#include "app/shell/main_window_services.h"

class ToviraApp;

// `commandLine` is the argument string without the program name.
// `mainWindow` builds the application's main window; without one start-up
// fails (exit code 1). `beforeRun` (tests only) is called with the
// application object before the run wrapper.
int solvaneEntry(const std::string& commandLine, const MainWindowFactory& mainWindow,
                 const std::function<void(ToviraApp&)>& beforeRun = {});

// Parses the command line, runs init and the event loop under the crash
// guard, and sets the exit code: the loop's result, 1 when init failed, 2 for
// an invalid command line, -1 after a crash report.
void runApplication(ToviraApp& app, int& exitCode, const char* commandLine);
