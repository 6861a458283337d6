/*
 * Turns a system error code into its English text with a line end, in UTF-16, for callers written
 * against the Windows call. The result goes into the caller's buffer or into a malloc block that
 * the caller hands back through LocalFree. Each refusal sets the last error and answers 0, and no
 * output is written before the checks have passed.
 */
#include "platform/win32/win32_message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/win32_wide_text.h"

namespace win32 {
namespace {

bool hasInserts(const std::string& text) {
  for (size_t p = text.find('%'); p != std::string::npos; p = text.find('%', p + 1))
    if (p + 1 < text.size() && text[p + 1] >= '1' && text[p + 1] <= '9') return true;
  return false;
}

}  // namespace

DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char16_t* buffer,
                     DWORD size, va_list* arguments) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (languageId != 0 && languageId != LANG_ENGLISH_US) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  // systemMessage answers codes it does not know with this fixed form.
  char unknown[48];
  // Must match systemMessage's fallback character for character, because comparing the two texts
  // is how a code without a message is recognised.
  std::snprintf(unknown, sizeof unknown, "Unknown error (0x%x)", messageId);
  const std::string text = systemMessage(messageId);
  if (text == unknown) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  if (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS) && hasInserts(text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string wide = utf8ToUtf16(text + "\r\n");
  const DWORD units = DWORD(wide.size());
  char16_t* out = buffer;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    out = static_cast<char16_t*>(std::malloc((units + 1) * sizeof(char16_t)));
    if (!out) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    *reinterpret_cast<char16_t**>(buffer) = out;
  } else if (size < units + 1) {
    // The terminator needs a unit of its own: a text of 10 units with its line end needs a size of
    // 11.
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, wide.data(), units * sizeof(char16_t));
  out[units] = 0;
  return units;
}

void* LocalFree(void* memory) {
  std::free(memory);
  return nullptr;
}

}  // namespace win32
