/*
 * Formats a failing HRESULT as eight upper-case hex digits for what(), while result() keeps the
 * raw code.
 */
#include "zvdx/device/hr_exception.h"

#include <cstdio>

namespace zvdx {

namespace {
std::string hrText(HRESULT hr) {
  char text[64];
  std::snprintf(text, sizeof text, "HRESULT of 0x%08X", unsigned(hr));
  return text;
}
}  // namespace

HrException::HrException(HRESULT hr) : std::runtime_error(hrText(hr)), m_hr(hr) {}

}  // namespace zvdx
