#include "zvdx/device/save_image_files.h"

namespace zvdx {

ZUtils::ErrorCode SaveJPGFile(const char* path, const ImageDescriptor&, const uint8_t*) {
  // No JPEG encoder is linked into the renderer library yet.
  return ZUtils::ErrorCode("SaveJPGFile", 1, "JPEG encoding is not available: %s", path ? path : "");
}

}  // namespace zvdx
