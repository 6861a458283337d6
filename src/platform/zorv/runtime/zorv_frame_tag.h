#pragma once
// The frame number of a numbered file name, as the runtime finds it.
#include "utils/core/char_string.h"

namespace ZUtils {

// path with the last run of digits of its file name before the extension
// replaced by "<frameNum>" ("tex_0012.png" -> "tex_<frameNum>.png"); the
// path unchanged, and false, when the file name has no digits there.
bool replaceFrameNumberWithTag(CharString& out, const char* path);

}  // namespace ZUtils
