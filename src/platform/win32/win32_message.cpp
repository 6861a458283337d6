#include "platform/win32/win32_message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace win32 {
namespace {

// Decodes UTF-8 into UTF-16; malformed bytes become U+FFFD.
std::u16string toUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else {
      const size_t need = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      if (need && i + need <= n) {
        uint32_t v = c & (0xFF >> (need + 1));
        size_t k = 1;
        for (; k < need && (s[i + k] & 0xC0) == 0x80; ++k) v = (v << 6) | (s[i + k] & 0x3F);
        const uint32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
        if (k == need && v >= minimum && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
          cp = v;
          len = need;
        }
      }
    }
    if (cp >= 0x10000) {
      out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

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
  const std::u16string wide = toUtf16(text + "\r\n");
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
