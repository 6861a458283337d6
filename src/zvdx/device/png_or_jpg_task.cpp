#include "zvdx/device/png_or_jpg_task.h"

#include <strings.h>

#include <cstring>

#include "utils/debug_output.h"

namespace zvdx {

std::atomic<int64_t> pendingAsyncSaveBytes{0};

namespace {

bool isJpegPath(const char* path) {
  const char* dot = path ? std::strrchr(path, '.') : nullptr;
  if (!dot || std::strpbrk(dot, "/\\")) return false;
  return strcasecmp(dot + 1, "jpg") == 0 || strcasecmp(dot + 1, "jpeg") == 0;
}

}  // namespace

PNGorJPGTask::PNGorJPGTask(const char* path, const ImageDescriptor& image, uint8_t* pixels,
                           std::atomic<int64_t>* pending)
    : path(path),
      image(image),
      pixels(pixels),
      byteCount(int64_t(image.width) * image.height * 4),
      pending(pending),
      jpeg(isJpegPath(path)) {
  pending->fetch_add(byteCount);
}

PNGorJPGTask::~PNGorJPGTask() { delete[] pixels; }

void PNGorJPGTask::execute() {
  const ZUtils::ErrorCode error =
      jpeg ? SaveJPGFile(path.ptr(), image, pixels) : ::SavePNGFile(path.ptr(), toImageDescription(image), pixels);
  if (error) {
    // The renderer's error-level log line.
    ZUtils::debugPrintf("Failed to write file asynchronously: %s [%s (%d)]\n", path.ptr() ? path.ptr() : "",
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
