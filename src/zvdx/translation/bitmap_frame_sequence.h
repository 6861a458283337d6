#pragma once
// Bitmaps that change with the frame: numbered file sequences, names with
// frame tags and image file lists (".ifl"). The sequence settings come from a
// bitmap-buffer plug-in; the file of a frame from the path and those
// settings.
#include <climits>
#include <cstdint>
#include <string>

#include "utils/core/char_string.h"

namespace ZUtils {
class ZorvPlugin;
}

namespace zvdx {

class SimplePathResolver;

struct BitmapFrameSequence {
  int32_t frame = 0;     // the scene frame wanted, set by the caller
  int32_t sequence = 0;  // the file name carries a frame number
  // INT_MIN (the plug-in type's default) means "the scene frame".
  int32_t frameNumber = 0;
  int32_t frameOffset = 0;
  int32_t iflStartFrame = 0;
  float iflPlaybackRate = 1.0f;
  int32_t iflEndCondition = 0;  // 0 loop, 1 ping-pong, 2 hold; others give no file
};
using BitmapFrameInfo = BitmapFrameSequence;

// Reads the plug-in's sequence parameters; one the type lacks, or every one
// without a plug-in, reads as 0. `frame` is left as it is.
void readBitmapFrameSequence(BitmapFrameSequence& seq, ZUtils::ZorvPlugin* plugin);

// Replaces path with the file to load for the sequence's frame; true when
// that file depends on the frame. Image file lists are read once per list
// and frame parameters and kept in the resolver.
bool resolveBitmapFrameFile(SimplePathResolver& resolver, ZUtils::CharString& path,
                            const BitmapFrameSequence& seq);

// The key of a list in the resolver's image-list cache:
// "path:start:rate:end", the rate printed with "%f".
std::string imageFileListKey(const char* path, const BitmapFrameSequence& seq);

}  // namespace zvdx
