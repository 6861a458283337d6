/*
 * Lower-cases single UTF-16 units through a table of runs, finds the last component of a path, and
 * turns UTF-8 into UTF-16. The functions are independent and keep no mutable state.
 */
#include "platform/win32/win32_wide_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

namespace win32 {
namespace {

struct LowerCaseRun {
  uint16_t first;
  uint16_t last;
  int32_t delta;
  int32_t stride;
};

// Must stay sorted by first, without overlaps: the binary search tests just one run per unit. A
// stride of 0 would divide by zero.
constexpr LowerCaseRun kLowerCaseRuns[] = {
#include "platform/win32/win32_lower_case_runs.inc"
};

}  // namespace

char16_t towlower(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
  const auto* end = std::end(kLowerCaseRuns);
  const auto* run = std::upper_bound(std::begin(kLowerCaseRuns), end, c,
                                     [](char16_t unit, const LowerCaseRun& r) { return unit < r.first; });
  if (run == std::begin(kLowerCaseRuns)) return c;
  --run;
  // Stride skips units between mapped ones: with first 0x100 and stride 2, 0x101 comes back
  // unchanged.
  if (c > run->last || (c - run->first) % run->stride != 0) return c;
  return char16_t(int32_t(c) + run->delta);
}

// The result points into path; after a trailing separator it is the empty tail.
const char16_t* PathFindFileNameW(const char16_t* path) {
  if (!path) return path;
  const char16_t* name = path;
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'/' || *p == u'\\') name = p + 1;
  return name;
}

std::u16string utf8ToUtf16(const std::string& text) {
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
        // The minimum rejects overlong forms: E0 80 80 gives 0, below 0x800, so len stays 1 and
        // each byte becomes U+FFFD.
        const uint32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
        if (k == need && v >= minimum && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
          cp = v;
          len = need;
        }
      }
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, giving the pair D83D DE00.
      out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace win32
