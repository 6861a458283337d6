#pragma once
// The frame record of a bitmap that may be an image sequence
// (zvdx/translation/bitmap_frame_sequence.h), and the file-name substitution
// that turns a sequence's file name into one frame's file without a path
// resolver.
#include "utils/core/char_string.h"
#include "zvdx/translation/bitmap_frame_sequence.h"

namespace zvdx {

// The file of the record's frame: with `sequence` set, the last run of
// digits of the file name stands for the frame number ("<frameNum>"); a
// "<frameNum>" tag is then replaced by frameNumber + frameOffset (the
// record's `frame` when that sum is the smallest int), zero-padded to the
// width of the digits it replaced. True when the name depends on the frame.
bool substituteBitmapFrame(ZUtils::CharString& path, const BitmapFrameInfo& info);

}  // namespace zvdx
