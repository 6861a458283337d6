#pragma once
// Counts written for people: 1234567 as "1.23 million".
#include <cstddef>
#include <cstdint>

namespace ZUtils {

// Mode 1 (decimal words): below 1000 "%d", up to 999999 thousands, up to
// 1000000000 millions, above that billions, each with two decimals and the
// word. Other modes are written as mode 1 for now. Answers `buffer`.
char* formatLargeNumber(char* buffer, size_t size, int64_t value, int mode);

}  // namespace ZUtils
