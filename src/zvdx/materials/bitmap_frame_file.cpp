#include "zvdx/materials/bitmap_frame_file.h"

#include "zvdx/materials/advanced_path_resolver.h"

namespace zvdx {

bool resolveBitmapFrameFile(const AdvancedPathResolver* resolver, ZUtils::CharString& path,
                            const BitmapFrameInfo& info) {
  const bool animated = substituteBitmapFrame(path, info);
  if (resolver && path.ptr() && *path.ptr()) path = resolver->resolvePath(path.ptr(), 0);
  return animated;
}

}  // namespace zvdx
