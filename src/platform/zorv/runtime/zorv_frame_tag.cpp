/*
 * Finds the last run of digits in a path's file name, outside the extension, and swaps it for a
 * fixed tag.
 */
#include "platform/zorv/runtime/zorv_frame_tag.h"

#include <cstring>
#include <string>

namespace ZUtils {

bool replaceFrameNumberWithTag(CharString& out, const char* path) {
  const std::string s = path ? path : "";
  const size_t separator = s.find_last_of("/\\");
  const size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  // The dot may belong to a directory, as in "v1.2/tex7"; end then falls before nameStart and is
  // reset below.
  size_t end = s.rfind('.');
  // A leading dot starts no extension.
  if (end == std::string::npos || end <= nameStart) end = s.size();
  // Scans backwards: for "a12_b7x.png" end is 7, last stops at 6 and first at 5, so only the 7 is
  // replaced.
  size_t last = end;
  while (last > nameStart && !(s[last - 1] >= '0' && s[last - 1] <= '9')) --last;
  size_t first = last;
  while (first > nameStart && s[first - 1] >= '0' && s[first - 1] <= '9') --first;
  if (first == last) {
    out = CharString(s.c_str());
    return false;
  }
  out = CharString((s.substr(0, first) + "<frameNum>" + s.substr(last)).c_str());
  return true;
}

}  // namespace ZUtils
