/*
 * Renders byte counts as short texts and builds the log's memory lines from them. formatByteSize
 * does the scaling for both kinds of line; formatMemoryPair joins two sizes into one column, and
 * printMemoryUsage sets three such columns side by side in a single debug message.
 */
#include "zvdx/device/memory_info_text.h"

#include <cstdio>

#include "zvdx/device/log_handler.h"

namespace zvdx {
namespace {

constexpr size_t kSizeText = 48;
constexpr size_t kPairLine = 256;

// snprintf answers the length the text would have had, so a cut text must be brought back to what
// the buffer holds: 60 characters into 48 bytes give 47. An error counts as 0.
int clipped(int n, size_t size) { return n < 0 ? 0 : size_t(n) >= size ? int(size) - 1 : n; }

}  // namespace

int formatByteSize(char* out, size_t size, int64_t bytes) {
  double value;
  const char* unit;
  // Exactly 2^30 bytes still prints as "1024.00 M"; one byte more switches to " G". At the lower
  // limit, 0x100000 bytes is already "1.00 M".
  if (bytes >= 0x40000001) {
    value = double(bytes) / double(1 << 30);
    unit = " G";
  } else if (bytes < 0x100000) {
    value = double(bytes) / 1024.0;
    unit = " K";
  } else {
    value = double(bytes) / double(1 << 20);
    unit = " M";
  }
  return clipped(std::snprintf(out, size, "%.2lf%s", value, unit), size);
}

void printVideoMemoryInfo(const char* label, const DXGI_QUERY_VIDEO_MEMORY_INFO* info) {
  char budget[kSizeText], usage[kSizeText], available[kSizeText], reservation[kSizeText];
  formatByteSize(budget, sizeof budget, int64_t(info->Budget));
  formatByteSize(usage, sizeof usage, int64_t(info->CurrentUsage));
  formatByteSize(available, sizeof available, int64_t(info->AvailableForReservation));
  formatByteSize(reservation, sizeof reservation, int64_t(info->CurrentReservation));
  logInfo(&logHandler,
          "%s Budget : %8s, Usage : %8s, Available for reservation : %8s, Current reservation : %8s", label,
          budget, usage, available, reservation);
}

int formatMemoryPair(char* out, const char* label, const uint64_t pair[2]) {
  char bytes[kSizeText], allocated[kSizeText];
  formatByteSize(bytes, sizeof bytes, int64_t(pair[0]));
  formatByteSize(allocated, sizeof allocated, int64_t(pair[1]));
  return clipped(std::snprintf(out, kPairLine, "%s %9s (%9s alloced) | ", label, bytes, allocated),
                 kPairLine);
}

void printMemoryUsage(const void*, const char* label, const uint64_t usage[4]) {
  char dedicated[kPairLine], shared[kPairLine], total[kPairLine];
  // Bytes add up with bytes and allocated with allocated: {10, 16, 5, 8} gives {15, 24}.
  const uint64_t totals[2] = {usage[0] + usage[2], usage[1] + usage[3]};
  formatMemoryPair(dedicated, "Dedicated : ", usage);
  formatMemoryPair(shared, "Shared : ", usage + 2);
  formatMemoryPair(total, "Total : ", totals);
  logDebug(&logHandler, "%s%s%s%s", label, dedicated, shared, total);
}

}  // namespace zvdx
