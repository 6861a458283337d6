#include "utils/core/env_string.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/win32_system.h"
#include "utils/core/text_helpers.h"

namespace ZUtils {

namespace {

// Bounds for self-feeding expansions; real texts need a handful of passes.
constexpr int kMaxExpansionPasses = 256;
constexpr size_t kMaxExpandedLength = size_t(1) << 20;

}  // namespace

CharString& expandEnvVars(CharString& text) {
  for (int pass = 0; pass < kMaxExpansionPasses; ++pass) {
    const char* s = text.ptr();
    if (!s) break;
    const char* close = std::strchr(s, '}');
    const char* open = std::strstr(s, "${");
    if (!open || !close || open > close) break;
    // The innermost group is the last "${" before the first "}".
    for (const char* p = std::strstr(open + 1, "${"); p && p < close; p = std::strstr(p + 1, "${")) open = p;

    const CharString name(open + 2, int(close - open - 2));
    const CharString group(open, int(close - open + 1));
    const char* value = std::getenv(name.ptr() ? name.ptr() : "");
    if (value && std::strcmp(value, group.ptr()) == 0) break;  // the group stands for itself: nothing changes
    replaceAll(text, group, CharString(value));
    if (text.ptr() && std::strlen(text.ptr()) > kMaxExpandedLength) break;
  }
  return text;
}

bool getEnvString(const char* name, CharString& value) {
  char stackBuffer[512];
  win32::DWORD length = win32::GetEnvironmentVariable(name, stackBuffer, sizeof stackBuffer);
  if (length == 0) return false;
  if (length < sizeof stackBuffer) {
    value = CharString(stackBuffer);
    return true;
  }
  // Longer values: read into the string itself, again if it grew meanwhile.
  for (;;) {
    CharString text;
    text.reserve(int(length), false);
    char* buffer = text.makeUnique();
    if (!buffer) return false;
    const win32::DWORD got = win32::GetEnvironmentVariable(name, buffer, length + 1);
    if (got == 0) return false;
    if (got <= length) {
      value = std::move(text);
      return true;
    }
    length = got;
  }
}

CharString EnvString::get() {
  if (!m_read) {
    m_value = m_default;
    getEnvString(m_name, m_value);
    m_read = 1;
  }
  return m_value;
}

}  // namespace ZUtils
