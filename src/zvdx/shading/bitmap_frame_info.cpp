/*
 * Rewrites a bitmap path to name a single frame. The digits of a sequence name first become a tag,
 * so that such names and names that already carry the tag share one replacement loop. The path is
 * assigned only at the end, so a false return leaves it unchanged.
 */
#include "zvdx/shading/bitmap_frame_info.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <string>

namespace zvdx {

namespace {

constexpr char kFrameTag[] = "<frameNum>";
constexpr size_t kFrameTagLength = sizeof(kFrameTag) - 1;

size_t findFrameTag(const std::string& s, size_t from = 0) {
  for (size_t i = from; i + kFrameTagLength <= s.size(); ++i)
    if (strncasecmp(s.c_str() + i, kFrameTag, kFrameTagLength) == 0) return i;
  return std::string::npos;
}

}  // namespace

bool substituteBitmapFrame(ZUtils::CharString& path, const BitmapFrameInfo& info) {
  if (!path.ptr() || !*path.ptr()) return false;
  std::string pattern = path.ptr();
  int width = 1;
  if (info.sequence) {
    // The frame number is the last run of digits of the file name itself.
    const size_t slash = pattern.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t end = pattern.find_last_of('.');
    // The last dot was in a directory name, so the file has no extension.
    if (end == std::string::npos || end < nameStart) end = pattern.size();
    size_t last = std::string::npos;
    for (size_t i = end; i > nameStart; --i)
      if (pattern[i - 1] >= '0' && pattern[i - 1] <= '9') {
        last = i;
        break;
      }
    if (last != std::string::npos) {
      size_t first = last;
      while (first > nameStart && pattern[first - 1] >= '0' && pattern[first - 1] <= '9') --first;
      // "shot_0042.exr" gives width 4, so frame 7 becomes "shot_0007.exr".
      width = int(last - first);
      pattern.replace(first, last - first, kFrameTag);
    }
  }
  if (findFrameTag(pattern) == std::string::npos) return false;
  // Added as unsigned, because signed overflow would be undefined.
  const int32_t sum = int32_t(uint32_t(info.frameNumber) + uint32_t(info.frameOffset));
  const int32_t frame = sum == INT_MIN ? info.frame : sum;
  char digits[32];
  std::snprintf(digits, sizeof digits, "%0*d", width, frame);
  // Resuming at the replaced spot is enough, as digits can't form a new tag.
  for (size_t at = findFrameTag(pattern); at != std::string::npos; at = findFrameTag(pattern, at))
    pattern.replace(at, kFrameTagLength, digits);
  path = ZUtils::CharString(pattern.c_str());
  return true;
}

}  // namespace zvdx
