#pragma once
// UTF-8 (the library's text) to and from UTF-16 (the system's wide text).
// A byte that is not part of valid UTF-8 travels in UTF-16 as the code point
// U+100000 + byte (the pair 0xDBC0, 0xDC00 + byte) and comes back as that
// byte, so any byte sequence survives UTF-8 -> UTF-16 -> UTF-8 unchanged.
// U+100000..U+1000FF are reserved for that: valid input never yields them.
// An encoded surrogate keeps its value when alone, so that wide text with a
// lone surrogate comes back too; an encoded low surrogate right after an
// encoded high one is invalid input, as the two would return as one pair.
#include <cstdint>
#include <cstdio>

namespace ZUtils {

// Converts zero-terminated UTF-8 `text` into `out` and returns the number of
// UTF-16 units produced, without the terminator. With `out` null nothing is
// written and the answer is the number of units needed (capacity ignored);
// callers measure first and convert into measured + 2 units. Conversion stops
// where the buffer ends: a surrogate pair or an escaped byte needs 3 units of
// room (the pair and the terminator). A terminator is written when fewer than
// `capacity` units were produced.
int32_t utf8ToWide(const char* text, char16_t* out, int32_t capacity);

// Converts zero-terminated UTF-16 `text` into UTF-8 in `out` and returns the
// number of bytes produced, without the terminator; with `out` null it only
// measures. A lone surrogate is encoded as its own value (three bytes). A
// sequence is written only when it fits whole; the terminator is written only
// when fewer than `capacity` bytes were produced, so a completely filled
// buffer is not terminated.
int32_t wideToUtf8(const char16_t* text, char* out, int32_t capacity);

// fopen with a UTF-8 file name and mode; null on failure or null arguments.
FILE* fopenUtf8(const char* name, const char* mode);

}  // namespace ZUtils
