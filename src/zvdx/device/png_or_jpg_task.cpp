/*
 * Carries one image to disk as a background task. Construction adds the image's byte size to a
 * shared counter, execute writes the file, and finish gives the bytes back and destroys the
 * object. execute must run before finish, which frees the pixels it reads. A failed write is
 * logged and counted, and finish still has to follow it.
 */
#include "zvdx/device/png_or_jpg_task.h"

#include "utils/core/paths.h"
#include "zvdx/device/log_handler.h"

namespace zvdx {

std::atomic<int64_t> pendingAsyncSaveBytes{0};
std::atomic<int64_t> failedAsyncSaveCount{0};

namespace {

ImageFileFormat pngOrJpegOf(const char* path) {
  ImageFileFormat format;
  format.kind = isJpegExtension(ZUtils::getFileExtension(path).ptr()) ? ImageFileKind::Jpeg : ImageFileKind::Png;
  return format;
}

}  // namespace

PNGorJPGTask::PNGorJPGTask(const char* path, const ImageDescriptor& image, uint8_t* pixels,
                           std::atomic<int64_t>* pending)
    : PNGorJPGTask(path, image, pixels, pngOrJpegOf(path), false, pending) {}

PNGorJPGTask::PNGorJPGTask(const char* path, const ImageDescriptor& image, uint8_t* pixels,
                           const ImageFileFormat& format, bool alpha, std::atomic<int64_t>* pending)
    : path(path),
      image(image),
      pixels(pixels),
      byteCount(int64_t(image.width) * image.height * 4),
      pending(pending),
      format(format),
      alpha(alpha) {
  pending->fetch_add(byteCount);
}

PNGorJPGTask::~PNGorJPGTask() { delete[] pixels; }

void PNGorJPGTask::execute() {
  const ZUtils::ErrorCode error = saveSingleImage(path.ptr(), format, image, pixels, alpha);
  if (error) {
    failedAsyncSaveCount.fetch_add(1);
    logError(&logHandler, "Failed to write file asynchronously: %s [%s (%d)]", path.ptr() ? path.ptr() : "",
             errorMessages(error).c_str(), error.code());
  }
}

void PNGorJPGTask::finish() {
  // The pointer is nulled because delete this runs the destructor, which deletes pixels again;
  // deleting null does nothing.
  delete[] pixels;
  pixels = nullptr;
  pending->fetch_sub(byteCount);
  delete this;
}

}  // namespace zvdx
