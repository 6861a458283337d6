#include "utils/core/wildcard.h"

#include <cctype>

namespace ZUtils {
namespace {

enum class SetResult { kMatch, kNoMatch, kUnterminated };

inline unsigned char fold(unsigned char c, bool caseFold) {
  return caseFold ? static_cast<unsigned char>(std::tolower(c)) : c;
}

// p points behind the '['; on a match or mismatch, *end is set behind the closing ']'.
SetResult matchSet(const unsigned char* p, unsigned char c, bool caseFold, const unsigned char** end) {
  const bool negate = *p == '!' || *p == '^';
  if (negate) ++p;
  c = fold(c, caseFold);
  bool ok = false;
  for (;;) {
    unsigned char lo = *p++;
    if (lo == ']') break;
    if (lo == '\\') lo = *p++;
    if (lo == '\0') return SetResult::kUnterminated;
    lo = fold(lo, caseFold);
    if (*p == '-' && p[1] != '\0' && p[1] != ']') {
      unsigned char hi = p[1];
      p += 2;
      if (hi == '\\') hi = *p++;
      if (hi == '\0') return SetResult::kUnterminated;
      hi = fold(hi, caseFold);
      if (lo <= c && c <= hi) ok = true;
    } else if (lo == c) {
      ok = true;
    }
  }
  *end = p;
  return ok != negate ? SetResult::kMatch : SetResult::kNoMatch;
}

}  // namespace

int wildcardMatch(const char* pattern, const char* text, int flags) {
  const bool caseFold = (flags & kWildcardCaseFold) != 0;
  auto p = reinterpret_cast<const unsigned char*>(pattern);
  auto s = reinterpret_cast<const unsigned char*>(text);

  // Only the most recent star needs revisiting: a later star can absorb whatever an earlier one
  // would have, so backtracking is linear per star instead of exponential.
  const unsigned char* starPattern = nullptr;
  const unsigned char* starText = nullptr;

  for (;;) {
    const unsigned char pc = *p;
    bool step = false;  // the current pattern element matched one text character
    const unsigned char* next = p + 1;

    if (pc == '\0') {
      if (*s == '\0') return 0;
    } else if (pc == '*') {
      while (*next == '*') ++next;
      if (*next == '\0') return 0;
      starPattern = next;
      starText = s;
      p = next;
      continue;
    } else if (*s == '\0') {
      return 1;  // every other element needs a character, and a star cannot give one back
    } else if (pc == '?') {
      step = true;
    } else if (pc == '[') {
      switch (matchSet(p + 1, *s, caseFold, &next)) {
        case SetResult::kUnterminated:
          return 1;  // fails wherever it is reached
        case SetResult::kMatch:
          step = true;
          break;
        case SetResult::kNoMatch:
          break;
      }
    } else {
      unsigned char literal = pc;
      if (pc == '\\' && p[1] != '\0') {
        literal = p[1];
        next = p + 2;
      }
      step = fold(literal, caseFold) == fold(*s, caseFold);
    }

    if (step) {
      p = next;
      ++s;
      continue;
    }
    if (!starPattern || *starText == '\0') return 1;
    p = starPattern;
    s = ++starText;
  }
}

bool matchWildcard(const char* pattern, const char* text, bool caseSensitive) {
  return pattern && text && wildcardMatch(pattern, text, caseSensitive ? 0 : kWildcardCaseFold) == 0;
}

}  // namespace ZUtils
