/*
 * Works out the bytes an image's samples would take and refuses sizes above one process-wide
 * limit. checkImageDecodeSize compares the count from imageDecodeBytes with the current limit and
 * formats the two sizes as text only when the count is too large. The limit is a single atomic, so
 * threads may read and set it concurrently.
 */
#include "utils/image/image_decode_limit.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "utils/image/img_error.h"

namespace ZUtils {

namespace {

// Initialised on first use, so a call during another file's static initialisation still finds the
// default.
std::atomic<int64_t>& limitValue() {
  static std::atomic<int64_t> limit{kDefaultImageDecodeLimit};
  return limit;
}

// Bytes in binary units with one decimal ("25.6 GiB", "512 KiB").
void formatBytes(char* out, size_t size, int64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = double(bytes);
  int unit = 0;
  while (value >= 1024.0 && unit < 6) {
    value /= 1024.0;
    ++unit;
  }
  if (unit == 0)
    std::snprintf(out, size, "%" PRId64 " bytes", bytes);
  else if (value == double(int64_t(value)))
    std::snprintf(out, size, "%" PRId64 " %s", int64_t(value), kUnits[unit]);
  else
    std::snprintf(out, size, "%.1f %s", value, kUnits[unit]);
}

}  // namespace

int64_t imageDecodeLimit() { return limitValue().load(std::memory_order_relaxed); }

void setImageDecodeLimit(int64_t bytes) {
  limitValue().store(bytes > 0 ? bytes : kDefaultImageDecodeLimit, std::memory_order_relaxed);
}

int64_t imageDecodeBytes(int64_t width, int64_t height, int64_t channels, int64_t bitsPerSample) {
  if (width <= 0 || height <= 0 || channels <= 0 || bitsPerSample <= 0) return 0;
  // Sizes past these are past any limit anyway; below them nothing overflows.
  const auto clamp = [](int64_t v, int shift) { return uint64_t(std::min<int64_t>(v, int64_t(1) << shift)); };
  constexpr unsigned __int128 kMax = std::numeric_limits<int64_t>::max();
  // The caps keep a row within 2^70 bits and the total near 2^107 bytes, inside 128 bits. Rounding
  // is per row: 3 one-bit pixels give (3 + 7) / 8 = 1 byte.
  const unsigned __int128 rowBits =
      static_cast<unsigned __int128>(clamp(width, 40)) * clamp(channels, 20) * clamp(bitsPerSample, 10);
  const unsigned __int128 bytes = (rowBits + 7) / 8 * clamp(height, 40);
  return bytes > kMax ? std::numeric_limits<int64_t>::max() : int64_t(bytes);
}

ErrorCode checkImageDecodeSize(const char* where, int64_t width, int64_t height, int64_t channels,
                               int64_t bitsPerSample) {
  const int64_t bytes = imageDecodeBytes(width, height, channels, bitsPerSample);
  const int64_t limit = imageDecodeLimit();
  // A size equal to the limit passes, as does a zero or negative dimension, which counts as 0
  // bytes.
  if (bytes <= limit) return {};
  char need[32], most[32];
  formatBytes(need, sizeof need, bytes);
  formatBytes(most, sizeof most, limit);
  return ErrorCode(where, kImgErrorNoMemory,
                   "%" PRId64 " x %" PRId64 " pixels of %" PRId64 " x %" PRId64
                   " bits need %s, more than the %s an image may take",
                   width, height, channels, bitsPerSample, need, most);
}

}  // namespace ZUtils
