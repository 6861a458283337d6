#include "platform/win32/win32_wide_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace win32 {
namespace {

struct LowerCaseRun {
  uint16_t first;
  uint16_t last;
  int32_t delta;
  int32_t stride;
};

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
  if (c > run->last || (c - run->first) % run->stride != 0) return c;
  return char16_t(int32_t(c) + run->delta);
}

const char16_t* PathFindFileNameW(const char16_t* path) {
  if (!path) return path;
  const char16_t* name = path;
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'/' || *p == u'\\') name = p + 1;
  return name;
}

}  // namespace win32
