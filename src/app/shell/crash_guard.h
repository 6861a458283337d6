#pragma once
// Crash reports. A C++ exception that reaches the run wrapper and a fatal
// signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) both write a text report
// with a backtrace to "<temporary folder><base name>.dmp"; only the first
// crash of the process writes one.
#include <atomic>
#include <exception>

extern std::atomic<bool> crashDumpLatch;

inline constexpr int EXCEPTION_EXECUTE_HANDLER = 1;

// Writes the report of an exception (its type and text, and the backtrace of
// the caller) and prints where it goes. Always EXCEPTION_EXECUTE_HANDLER.
int writeCrashDump(std::exception_ptr exception, const char* baseName);

// While installed, a fatal signal prints "Writing crash dump to "<path>"",
// writes the report (the signal in place of the exception), prints
// "Solvane crashed! <base name>.dmp written to %TEMP%" and ends the process
// with exit code 255, without teardown. Everything the handler needs is
// prepared here, so it makes only async-signal-safe calls.
void installFatalSignalHandlers(const char* baseName);
void removeFatalSignalHandlers();
