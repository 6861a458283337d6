#pragma once
// The frame record of a bitmap that may be an image sequence: the frame the
// scene wants and the bitmap plug-in's sequence settings, and the file-name
// substitution that turns a sequence's file name into one frame's file.
#include <cstdint>

#include "utils/char_string.h"

namespace ZUtils {
class ZorvPlugin;
}

namespace zvdx {

struct BitmapFrameInfo {
  int32_t frame = 0;  // set by the caller
  int32_t sequence = 0;
  int32_t frameNumber = 0;
  int32_t frameOffset = 0;
  int32_t iflStartFrame = 0;
  float iflPlaybackRate = 1.0f;
  int32_t iflEndCondition = 0;
};

// Every field but `frame` from the plug-in's "frame_sequence",
// "frame_number", "frame_offset", "ifl_start_frame", "ifl_playback_rate" and
// "ifl_end_condition"; a parameter the type lacks keeps the record's start
// value (0, a rate of 1). A null plug-in changes nothing.
void readBitmapFrameSequence(BitmapFrameInfo& info, ZUtils::ZorvPlugin* bitmap);

// The file of the record's frame: with `sequence` set, the last run of
// digits of the file name stands for the frame number ("<frameNum>"); a
// "<frameNum>" tag is then replaced by frameNumber + frameOffset (the
// record's `frame` when that sum is the smallest int), zero-padded to the
// width of the digits it replaced. True when the name depends on the frame.
bool substituteBitmapFrame(ZUtils::CharString& path, const BitmapFrameInfo& info);

}  // namespace zvdx
