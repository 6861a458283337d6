/*
 * Writes a signed 64-bit number as short readable text into the caller's buffer. formatLargeNumber
 * puts the sign first, then passes the magnitude to grouped or scaled or writes it plainly, each
 * through append, which hands on the write position. That position stays below the buffer size, so
 * the closing terminator has room.
 */
#include "utils/core/format_large_number.h"

#include <cstdio>
#include <cstring>

namespace ZUtils {

namespace {

// Appends to text[0..cap) from `pos`; answers the new end, which stops at a
// full buffer so that later groups are dropped rather than half-written.
template <typename... A>
size_t append(char* text, size_t cap, size_t pos, const char* format, A... args) {
  if (pos + 1 >= cap) return pos;
  const int n = std::snprintf(text + pos, cap - pos, format, args...);
  if (n <= 0) return pos;
  // snprintf answers the length it wanted, so a cut text lands on cap - 1, where further appends
  // stop.
  return pos + size_t(n) < cap ? pos + size_t(n) : cap - 1;
}

size_t grouped(char* text, size_t cap, size_t pos, uint64_t magnitude) {
  if (magnitude == 0) return append(text, cap, pos, "%d", 0);
  // The largest uint64 has 20 digits, which makes seven groups of three.
  unsigned groups[7];
  int count = 0;
  for (; magnitude > 0 && count < 7; magnitude /= 1000) groups[count++] = unsigned(magnitude % 1000);
  for (int i = count - 1; i >= 0; --i) {
    // Only the leading group goes unpadded: 1000005 splits into 5, 0, 1 and prints "1,000,005".
    pos = append(text, cap, pos, i == count - 1 ? "%u" : "%03u", groups[i]);
    if (i > 0) pos = append(text, cap, pos, ",");
  }
  return pos;
}

size_t scaled(char* text, size_t cap, size_t pos, uint64_t magnitude, double k, const char* const units[3]) {
  const double v = double(magnitude);
  const double m = k * k, g = m * k;
  // Exactly k cubed stays in the smaller unit: 1073741824 in mode 0 gives "1024.00 M".
  if (v > g) return append(text, cap, pos, "%.2lf%s", v / g, units[2]);
  if (v >= m) return append(text, cap, pos, "%.2lf%s", v / m, units[1]);
  return append(text, cap, pos, "%.2lf%s", v / k, units[0]);
}

}  // namespace

char* formatLargeNumber(char* buffer, size_t size, int64_t value, int mode) {
  if (!buffer || size == 0) return buffer;
  // Unsigned, so that the magnitude of the smallest int64 is representable.
  const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  size_t pos = value < 0 ? append(buffer, size, 0, "-") : 0;
  static const char* const binaryUnits[3] = {" K", " M", " G"};
  static const char* const decimalUnits[3] = {" thousand", " million", " billion"};
  if (mode == 2)
    pos = grouped(buffer, size, pos, magnitude);
  else if (mode == 0)
    pos = scaled(buffer, size, pos, magnitude, 1024.0, binaryUnits);
  else if (magnitude < 1000)
    pos = append(buffer, size, pos, "%u", unsigned(magnitude));
  else
    pos = scaled(buffer, size, pos, magnitude, 1000.0, decimalUnits);
  // With size 1 no append writes anything, and this alone makes the empty string.
  buffer[pos] = 0;
  return buffer;
}

}  // namespace ZUtils
