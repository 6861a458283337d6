#include "utils/image_file_list.h"

#include <algorithm>

namespace ZUtils {

void ImageFileList::reset() {
  if (!loaded) return;
  loaded = false;
  frames.freeMem();
  names.freeMem();
}

const char* ImageFileList::getFileForFrame(int32_t frame, int32_t* entryIndex) const {
  const int32_t n = frames.count;
  if (n == 0 || mode > kHold) return nullptr;

  // Computed wide and clamped so that odd speeds or frames cannot overflow.
  const float scaled = float(int64_t(frame) - startFrame) * speed;
  const int64_t f = scaled != scaled ? 0 : int64_t(std::clamp(scaled, -4e18f, 4e18f));
  const int64_t per = framesPerEntry > 0 ? framesPerEntry : 1;  // 0 would divide by zero
  const int64_t total = per * n;
  int64_t entry;
  if (mode == kHold) {
    entry = f <= 0 ? 0 : (f >= total ? n - 1 : f / per);
  } else {
    const int64_t q = f / total;
    int64_t r = f - q * total;
    int64_t period = q;
    if (r < 0) {
      r += total;
      // Floor division: a negative f that is a whole number of periods stays in period q, so
      // ping-pong runs backwards through -total .. -1 without repeating an entry.
      period = q - 1;
    }
    entry = r / per;
    if (mode == kPingPong && (period & 1)) entry = n - 1 - entry;
  }

  if (entryIndex) *entryIndex = int32_t(entry);
  const int nameIndex = frames.items[entry];
  if (nameIndex < 0 || nameIndex >= names.count) return nullptr;
  const char* name = names.items[nameIndex].ptr();
  return name && *name ? name : nullptr;
}

}  // namespace ZUtils
