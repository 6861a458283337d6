#include "zvdx/materials/bitmap_frame_file.h"

#include "zvdx/materials/advanced_path_resolver.h"
#include "zvdx/translation/simple_path_resolver.h"

namespace zvdx {

bool resolveBitmapFrameFile(const AdvancedPathResolver* resolver, ZUtils::CharString& path,
                            const BitmapFrameInfo& info) {
  if (!resolver) return substituteBitmapFrame(path, info);
  const bool animated = resolveBitmapFrameFile(resolver->frameFiles(), path, info);
  if (path.ptr() && *path.ptr()) path = resolver->resolvePath(path.ptr(), 0);
  return animated;
}

}  // namespace zvdx
