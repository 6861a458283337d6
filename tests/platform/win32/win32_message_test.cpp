/*
 * Checks the UTF-16 message call for system texts: the form that allocates its result, the form
 * that fills the caller's buffer, and the last error for each way to fail.
 */
#include "platform/win32/win32_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace win32;

constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

TEST(Win32Message, FormatMessageW_AllocatesSystemTextWithLineEnd) {
  char16_t* text = nullptr;
  // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer that receives the
  // text, hence the cast. The caller then owns the text and gives it back with LocalFree, which
  // returns null on success.
  const DWORD n = FormatMessageW(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED,
                                 LANG_ENGLISH_US, reinterpret_cast<char16_t*>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"Access is denied.\r\n");
  // 17 characters of text plus the line end; the terminator is not counted.
  EXPECT_EQ(n, 19u);
  EXPECT_EQ(LocalFree(text), nullptr);
}

TEST(Win32Message, FormatMessageW_FailuresSetTheLastError) {
  struct Case {
    const char* name;
    DWORD flags, code, language, size, lastError;
  };
  // The size does count the terminator: the same 19 units fail with room for 19 and fit into 20
  // below.
  const Case cases[] = {
      {"no message for the code", kSystem, 0xDEAD, LANG_ENGLISH_US, 64, ERROR_MR_MID_NOT_FOUND},
      {"other language", kSystem, ERROR_FILE_NOT_FOUND, 1031, 64, ERROR_RESOURCE_LANG_NOT_FOUND},
      {"buffer too small", kSystem, ERROR_ACCESS_DENIED, 0, 19, ERROR_INSUFFICIENT_BUFFER},
      {"not from the system", FORMAT_MESSAGE_IGNORE_INSERTS, ERROR_ACCESS_DENIED, 0, 64,
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    char16_t buffer[64] = u"untouched";
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(c.flags, nullptr, c.code, c.language, buffer, c.size, nullptr), 0u) << c.name;
    EXPECT_EQ(GetLastError(), c.lastError) << c.name;
    EXPECT_EQ(std::u16string(buffer), u"untouched") << c.name;
  }
  char16_t exact[20];
  EXPECT_EQ(FormatMessageW(kSystem, nullptr, ERROR_ACCESS_DENIED, 0, exact, 20, nullptr), 19u);
  EXPECT_EQ(std::u16string(exact), u"Access is denied.\r\n");
}

}  // namespace
