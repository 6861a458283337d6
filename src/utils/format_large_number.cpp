/*
 * Scales a count by its size and prints it with a matching word, cut to fit the buffer.
 */
#include "utils/format_large_number.h"

#include <cstdio>

namespace ZUtils {

char* formatLargeNumber(char* buffer, size_t size, int64_t value, int /*mode*/) {
  if (!buffer || size == 0) return buffer;
  const double v = double(value);
  // Negative values of whatever magnitude also land here and print as plain digits.
  if (value < 1000)
    std::snprintf(buffer, size, "%lld", static_cast<long long>(value));
  else if (value <= 999999)
    std::snprintf(buffer, size, "%.2lf%s", v / 1000.0, " thousand");
  else if (value <= 1000000000)
    std::snprintf(buffer, size, "%.2lf%s", v / 1000000.0, " million");
  else
    std::snprintf(buffer, size, "%.2lf%s", v / 1000000000.0, " billion");
  return buffer;
}

}  // namespace ZUtils
