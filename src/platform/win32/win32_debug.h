#pragma once
// Debugger output. The text reaches the standard error stream, unchanged (no
// line end is added), when a debugger is attached to the process or when the
// environment variable SOLVANE_DEBUG_OUTPUT is set to a non-empty value; else
// it goes nowhere, as on Windows without a debugger.
namespace win32 {

void OutputDebugString(const char* text);

// Whether a debugger (any tracer) is attached to the process.
bool IsDebuggerPresent();

}  // namespace win32
