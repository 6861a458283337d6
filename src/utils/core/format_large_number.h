#pragma once
// Counts written for people: 1234567 as "1,234,567", "1.18 M" or "1.23 million".
#include <cstddef>
#include <cstdint>

namespace ZUtils {

// Mode 2 groups the digits in threes with ","; mode 0 writes value / 1024^n
// with two decimals and " K", " M" or " G" (values below 1024 as K); any other
// mode writes values below 1000 as they are and larger ones as thousands,
// millions or billions with two decimals. A negative value is "-" and its
// magnitude under the same rule. The text is cut to fit `size` characters,
// terminator included. Answers `buffer`.
char* formatLargeNumber(char* buffer, size_t size, int64_t value, int mode);

}  // namespace ZUtils
