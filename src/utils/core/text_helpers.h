#pragma once
// Small text helpers: path kind, splitting into tables, character sets, run
// collapsing and pattern replacement. Character sets are 256-bit masks of
// byte values.
#include <cstdint>

#include "utils/core/char_string.h"
#include "utils/core/table.h"

namespace ZUtils {

// True when the path is non-empty and its second character is ':', or it
// begins with a separator ('/' or '\\'; on this system a leading separator
// means the file-system root, and two of them a network name). False for null.
bool isAbsolutePath(const char* path);
// The negation; true for null.
bool isRelativePath(const char* path);

// Flags of splitString and splitStringAtChars.
enum SplitFlags : int32_t {
  kSplitAppend = 1,         // append to the table instead of emptying it first
  kSplitKeepEmpty = 2,      // keep empty tokens (as null strings)
  kSplitAllocateEmpty = 4,  // with kSplitKeepEmpty: empty tokens get storage of their own
};

// Splits at every `separator`; with separator 0 the text is a list of
// zero-terminated strings ended by an empty one, split at its single zeros.
// Returns the number of tokens appended; 0 and `out` untouched for a null or
// empty text.
int32_t splitString(const char* text, char separator, Table<CharString>& out, int32_t flags);

// Splits at every character that occurs in `set`; 0 (and `out` untouched)
// when the text or the set is null or empty.
int32_t splitStringAtChars(const char* text, const char* set, Table<CharString>& out, int32_t flags);

// Appends the index of every character of `text` that occurs in `set` and
// returns the length of `text`; 0 for a null or empty text or set.
int32_t findCharPositions(const char* text, const char* set, Table<int>& out);

// Compares the characters of `text` (T) with those of `set` (S):
// mode 0: T and S share a character; 1: every character of S is in T;
// 2: they share none; 3: every character of T is in S; other modes false.
// A null or empty text or set gives true for modes 2 and 3, false otherwise.
bool matchCharSet(const char* text, const char* set, int32_t mode);

// Collapses runs in place: after a character equal to `c`, every immediately
// following character that is in `set` (null set: `c` itself) is dropped.
// With c == 0 every run of identical characters (members of `set` when one
// is given) is reduced to one. Direction 1 scans from the end towards the
// start and moves the result to the start of the buffer. Returns the number
// of characters removed, -1 for a null or empty text.
int32_t squeezeChars(char* text, char c, const char* set, int32_t direction);

// Replaces every occurrence of `pattern`, left to right through the text as
// it was before the call (replacements are not scanned again); returns
// `text`. An empty pattern leaves the text unchanged.
CharString& replaceAll(CharString& text, const CharString& pattern, const CharString& replacement);

}  // namespace ZUtils
