#include "utils/image/tex_filtering_override.h"

#include <cstdlib>

namespace ZUtils {

TexFilteringOverride TexFilteringOverride::fromValue(const char* value) {
  TexFilteringOverride record;
  record.initialised = 1;
  if (!value) return record;
  record.isSet = 1;
  // Digits have no case, so the comparison is exact.
  if (value[0] == '1' && value[1] == '\0') record.mode = 1;
  if (value[0] == '2' && value[1] == '\0') record.mode = 2;
  return record;
}

int TexFilteringOverride::get(int mode) {
  // A function-local static: one thread-safe read per process.
  static const TexFilteringOverride record = fromValue(std::getenv("ZORV_TEX_FILTERING"));
  return record.isSet ? record.mode : mode;
}

}  // namespace ZUtils
