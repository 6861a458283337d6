#pragma once
// Reports a failed device or adapter call: logs the system's text for the
// HRESULT at error level and, unless the application runs from its console
// wrapper, shows it as a "Direct3D ERROR" message box. Never stops the
// program; the caller carries on with what the failed call left behind.
#include "platform/d3d12/hresult.h"

namespace zvdx {

// Set by the application when started by its console wrapper, before the
// GPU hub is built.
extern bool suppressMessageBoxes;

// `context` is accepted and not read. `function` is the caller's qualified
// name ("zvdx::readBuffer"), `line` the source line of the call.
void reportHResult(const void* context, HRESULT result, const char* function, int line);

}  // namespace zvdx
