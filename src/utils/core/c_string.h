#pragma once
// Bounded C-string helpers: they never write past n bytes and never allocate.

namespace ZUtils {

// Copies at most n - 1 characters of src and always terminates dst; returns
// the characters copied plus 1, or 0 (nothing written) when n <= 0. A null
// src copies nothing.
int copyStringN(char* dst, const char* src, int n);

// dst is a buffer of n bytes holding a zero-terminated text. Appends src
// while a byte remains for the terminator and returns the characters
// appended plus 1; returns 0 and writes nothing when no terminator lies
// within the n bytes.
int appendStringN(char* dst, const char* src, int n);

// vsnprintf into n bytes, always terminated. Returns the formatted length
// when it fits with its terminator, else -1 (the buffer then holds the
// first n - 1 characters); 0 when n <= 0.
int snprintf(char* buf, int n, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Byte-wise order of two zero-terminated texts: the difference of the first
// bytes that differ, taken as signed chars whatever the platform's char, so
// that a byte above 127 sorts before every ASCII one; 0 for equal texts.
int compareStrings(const char* a, const char* b);

}  // namespace ZUtils
