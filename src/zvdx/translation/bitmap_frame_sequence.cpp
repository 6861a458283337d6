/*
 * Turns a bitmap path that may stand for many frames into one frame's file name and reports
 * whether the path is animated. The settings come from a plug-in, except the current frame, which
 * the caller supplies. Resolving marks the frame number with a tag, follows an image file list if
 * the path names one, then expands the frame and the remaining tags. Loaded lists are shared
 * through the resolver.
 */
#include "zvdx/translation/bitmap_frame_sequence.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/zorv/runtime/zorv_frame_tag.h"
#include "utils/imagefile/bmp_manager.h"
#include "utils/imagefile/def_multi_buffer.h"
#include "utils/imagefile/default_bmp_manager.h"
#include "utils/core/frame_number.h"
#include "utils/imagefile/image_file_list.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/simple_path_resolver.h"

namespace zvdx {
namespace {

// A parameter the plug-in lacks reads as 0, so a plug-in with none of these settings yields no
// sequence.
int readInt(ZUtils::ZorvPlugin* plugin, const char* name) {
  const int index = getParamIndex(plugin, name);
  return index < 0 ? 0 : getParamInt(plugin, index, 0, 0.0);
}

float readFloat(ZUtils::ZorvPlugin* plugin, const char* name) {
  const int index = getParamIndex(plugin, name);
  return index < 0 ? 0.0f : getParamFloat(plugin, index, 0, 0.0);
}

bool same(const ZUtils::CharString& a, const char* b) {
  const char* p = a.ptr() ? a.ptr() : "";
  return std::strcmp(p, b ? b : "") == 0;
}

// The list at `path` for the sequence's start frame, rate and end condition,
// read on first use; null when it cannot be read, which is kept too.
ZUtils::ImageFileList* imageFileList(SimplePathResolver& resolver, const ZUtils::CharString& path,
                                     const BitmapFrameSequence& seq) {
  const std::string key = imageFileListKey(path.ptr(), seq);
  // Held across the load too, so threads wanting the same list read it once. The pointer is used
  // after the lock is gone, so an entry must stay alive while paths are being resolved.
  ZUtils::ScopedCriticalSection guard(resolver.lock);
  if (auto it = resolver.imageFileLists.find(key.c_str()); it != resolver.imageFileLists.end())
    return it.value();
  auto list = std::make_unique<ZUtils::ImageFileList>();
  list->startFrame = seq.iflStartFrame;
  list->speed = seq.iflPlaybackRate;
  list->mode = seq.iflEndCondition;
  ++resolver.imageFileListLoads;
  if (!ZUtils::ImageFileList::load(*list, path.ptr() ? path.ptr() : "", nullptr, nullptr, true)) list.reset();
  ZUtils::ImageFileList* result = list.release();
  resolver.imageFileLists.findOrInsert(key.c_str(), result);
  return result;
}

}  // namespace

std::string imageFileListKey(const char* path, const BitmapFrameSequence& seq) {
  char tail[96];
  // Start 0, rate 1 and end condition 0 append ":0:1.000000:0", so the same file with other
  // settings gets its own list. The longest tail is 72 characters, which fits the buffer.
  std::snprintf(tail, sizeof tail, ":%d:%f:%d", seq.iflStartFrame, double(seq.iflPlaybackRate),
                seq.iflEndCondition);
  return std::string(path ? path : "") + tail;
}

void readBitmapFrameSequence(BitmapFrameSequence& seq, ZUtils::ZorvPlugin* plugin) {
  // Reduced to 0 or 1 because resolving compares with exactly 1.
  seq.sequence = readInt(plugin, "frame_sequence") != 0 ? 1 : 0;
  seq.frameNumber = readInt(plugin, "frame_number");
  seq.frameOffset = readInt(plugin, "frame_offset");
  seq.iflStartFrame = readInt(plugin, "ifl_start_frame");
  seq.iflPlaybackRate = readFloat(plugin, "ifl_playback_rate");
  seq.iflEndCondition = readInt(plugin, "ifl_end_condition");
}

bool resolveBitmapFrameFile(SimplePathResolver& resolver, ZUtils::CharString& path, const BitmapFrameSequence& seq) {
  ZUtils::CharString pattern = path;
  bool animated = false;
  if (seq.sequence == 1) {
    ZUtils::CharString tagged;
    ZUtils::replaceFrameNumberWithTag(tagged, pattern.ptr());
    pattern = tagged;
    animated = pattern.ptr() && std::strstr(pattern.ptr(), "<frameNum>");
  }
  if (pattern.ptr() && ZUtils::isImageFileListName(pattern.ptr())) {
    // Resolved before the lookup, since the list's key is built from the resolved path.
    pattern = resolver.resolvePath(pattern.ptr(), nullptr);
    if (ZUtils::ImageFileList* list = imageFileList(resolver, pattern, seq)) {
      const char* file = list->getFileForFrame(seq.frame, nullptr);
      if (file && !same(pattern, file)) pattern = file;
      animated = true;
    }
  }
  // Analysed after a list may have replaced the pattern, but before the expansion below can
  // consume the frame tag that marks it animated.
  const int tags = ZUtils::analyseBitmapTags(pattern.ptr(), nullptr, nullptr);
  if (tags & ZUtils::kBmpTagFrame) animated = true;

  // Wrapping: INT_MIN plus an offset must not be undefined.
  const int32_t sum = int32_t(uint32_t(seq.frameNumber) + uint32_t(seq.frameOffset));
  // INT32_MIN stands for the current frame. Number 10 with offset 5 gives frame 15, while
  // INT32_MIN with offset 0 gives seq.frame.
  const int32_t frame = sum == INT32_MIN ? seq.frame : sum;

  const ZUtils::CharString expanded = ZUtils::expandFrameNumber(pattern.ptr(), frame);
  // A name changed by the expansion depends on the frame, even when the tag analysis found no
  // frame tag.
  if (!same(expanded, pattern.ptr())) {
    animated = true;
    pattern = expanded;
  }
  const std::string name = ZUtils::expandBitmapFileName(pattern.ptr() ? pattern.ptr() : "", {}, tags, 0, 0,
                                                        nullptr, resolver.bmpManager.get(), frame);
  path = name.c_str();
  return animated;
}

}  // namespace zvdx
