#pragma once
// The file a bitmap shows at its record's frame, found through the scene's
// path resolver.
#include "utils/core/char_string.h"
#include "zvdx/shading/bitmap_frame_info.h"

namespace zvdx {

class AdvancedPathResolver;

// Replaces `path` with the resolved file of the record's frame (numbered
// files, frame tags and image file lists, with the lists kept in the
// resolver); true when the file depends on the frame. Without a resolver,
// the name substitution of substituteBitmapFrame alone.
bool resolveBitmapFrameFile(AdvancedPathResolver* resolver, ZUtils::CharString& path,
                            const BitmapFrameInfo& info);

}  // namespace zvdx
