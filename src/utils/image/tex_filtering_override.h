#pragma once
// The process-wide override of the texel interpolation of level lookups:
// ZORV_TEX_FILTERING, read once at the first lookup. "1" forces bicubic,
// "2" the quadratic B-spline, any other value bilinear; unset, every buffer
// keeps its own mode.
#include <cstdint>

namespace ZUtils {

struct TexFilteringOverride {
  int32_t initialised = 0;
  int32_t isSet = 0;
  int32_t mode = 0;

  // The forced mode when the variable is set, else `mode`.
  static int get(int mode);
  // The record for a value of the variable; null means unset.
  static TexFilteringOverride fromValue(const char* value);
};

}  // namespace ZUtils
