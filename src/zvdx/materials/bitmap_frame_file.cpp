/*
 * With a resolver, the frame's file name is settled first and the result then goes through the
 * folder search; the returned flag comes from the first step alone.
 */
#include "zvdx/materials/bitmap_frame_file.h"

#include "zvdx/translation/advanced_path_resolver.h"
#include "zvdx/translation/bitmap_frame_sequence.h"

namespace zvdx {

bool resolveBitmapFrameFile(AdvancedPathResolver* resolver, ZUtils::CharString& path,
                            const BitmapFrameInfo& info) {
  if (!resolver) return substituteBitmapFrame(path, info);
  const bool animated = resolveBitmapFrameFile(*resolver, path, info);
  if (path.ptr() && *path.ptr()) path = resolver->resolvePath(path.ptr(), nullptr);
  return animated;
}

}  // namespace zvdx
