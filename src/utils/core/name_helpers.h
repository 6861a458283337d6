#pragma once
// Small text helpers for names and number text.

namespace ZUtils {

// name with every character other than '0'-'9', 'A'-'Z' and 'a'-'z' (each byte of a multi-byte
// character included) replaced by '_'. out needs strlen(name) + 1 bytes.
void makeIdentifier(const char* name, char* out);

// number with its first '.' or ',' replaced by the current locale's decimal point, ready for the
// run-time library's locale-dependent parsing. out needs strlen(number) + 1 bytes plus the length
// of the decimal-point text.
void localizeDecimalPoint(const char* number, char* out);

}  // namespace ZUtils
