#include "zvdx/device/png_or_jpg_task.h"

#include "utils/core/paths.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {

std::atomic<int64_t> pendingAsyncSaveBytes{0};
std::atomic<int64_t> failedAsyncSaveCount{0};

PNGorJPGTask::PNGorJPGTask(const char* path, const ImageDescriptor& image, uint8_t* pixels,
                           std::atomic<int64_t>* pending)
    : path(path),
      image(image),
      pixels(pixels),
      byteCount(int64_t(image.width) * image.height * 4),
      pending(pending),
      jpeg(isJpegExtension(ZUtils::getFileExtension(path).ptr())) {
  pending->fetch_add(byteCount);
}

PNGorJPGTask::~PNGorJPGTask() { delete[] pixels; }

void PNGorJPGTask::execute() {
  const ZUtils::ErrorCode error =
      jpeg ? SaveJPGFile(path.ptr(), image, pixels) : ::SavePNGFile(path.ptr(), toImageDescription(image), pixels);
  if (error) {
    failedAsyncSaveCount.fetch_add(1);
    logError(&logHandler, "Failed to write file asynchronously: %s [%s (%d)]", path.ptr() ? path.ptr() : "",
             error.record()->message, error.code());
  }
}

void PNGorJPGTask::finish() {
  delete[] pixels;
  pixels = nullptr;
  pending->fetch_sub(byteCount);
  delete this;
}

}  // namespace zvdx
