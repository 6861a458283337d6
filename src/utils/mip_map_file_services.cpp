/*
 * Every tile read of both loaders returns the not-supported error at once and leaves the sink
 * untouched.
 */
#include "utils/mip_map_file_services.h"

#include "utils/img_error.h"

namespace ZUtils {

ErrorCode EXRTileLoaderParams::loadTile(int, int, int, ImgBuffer*) {
  return makeImgError(kImgErrorNotSupported);
}
ErrorCode TIFTileLoaderParams::loadTile(int, int, int, ImgBuffer*) {
  return makeImgError(kImgErrorNotSupported);
}

}  // namespace ZUtils
