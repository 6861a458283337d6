#pragma once
// FormatMessageW for system messages: the US-English texts of win32_error.h
// in UTF-16, each ending in "\r\n" as Windows ends its system messages.
#include <cstdarg>
#include <cstdint>

#include "platform/win32/win32_error.h"

namespace win32 {

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
inline constexpr DWORD LANG_ENGLISH_US = 1033;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;

// Only FORMAT_MESSAGE_FROM_SYSTEM is supported, in language 0 (default) or
// 1033. With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a char16_t**
// that receives a block to be released with LocalFree (size is then a
// minimum), else the text goes into `size` UTF-16 units. Inserts such as
// "%1" are kept as written only with FORMAT_MESSAGE_IGNORE_INSERTS; argument
// lists are not supported. Returns the units written without the terminator,
// or 0 with the last error set (317 for a code without a message).
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char16_t* buffer,
                     DWORD size, va_list* arguments);

// Releases a block handed out by FormatMessageW; always answers null.
void* LocalFree(void* memory);

}  // namespace win32
