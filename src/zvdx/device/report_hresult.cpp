#include "zvdx/device/report_hresult.h"

#include <cstdio>
#include <cstring>

#include "zvdx/device/log_handler.h"

namespace zvdx {

bool suppressMessageBoxes = false;

namespace {

// The box would block a run without a user; its text goes to standard output
// instead (it starts with "ERROR: "), and OK is the only answer anyway.
void showMessageBox(const char* text, const char* /*caption*/) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

void reportHResult(const void*, HRESULT result, const char* function, int line) {
  char system[512];
  system[0] = 0;
  const uint32_t n = d3d12::formatHResultMessage(result, system, sizeof system);
  if (n > 1 && system[n - 2] == '\r' && system[n - 1] == '\n') system[n - 2] = 0;
  char text[1024];
  std::snprintf(text, sizeof text,
                "ERROR: %s (0x%X)\n\nat %s:%d\n\nThis is either a bug or the system ran out of resources.",
                system, unsigned(result), function ? function : "", line);
  logMessage(&logHandler, kLogError, "%s", text);
  if (!suppressMessageBoxes) showMessageBox(text, "Direct3D ERROR");
}

}  // namespace zvdx
