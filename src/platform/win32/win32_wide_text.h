#pragma once
// Wide-text helpers of the C runtime and the shell library, on UTF-16 in
// char16_t.
#include <string>

namespace win32 {

// The simple Unicode lower-case mapping of one UTF-16 unit, the same in every
// locale (glibc's towlower depends on the locale: "C" leaves "É" as it is).
// Surrogates and units without a mapping come back unchanged.
char16_t towlower(char16_t c);

// The text after the last '/' or '\\' of a zero-terminated path, or the
// whole path when it has neither.
const char16_t* PathFindFileNameW(const char16_t* path);

// UTF-8 decoded into UTF-16; malformed bytes become U+FFFD.
std::u16string utf8ToUtf16(const std::string& text);

}  // namespace win32
