#pragma once
// Background save of one 8-bit image (PNG, JPEG or another writer's format) on a renderer core's
// asynchronous task manager. The pixels are a copy taken when the save was
// queued; the task owns them.
#include <atomic>
#include <cstdint>

#include "utils/core/char_string.h"
#include "zvdx/device/async_task.h"
#include "zvdx/device/save_image_files.h"

namespace zvdx {

// Bytes held by queued asynchronous saves, process-wide.
extern std::atomic<int64_t> pendingAsyncSaveBytes;
// Background saves whose write failed, process-wide, for whoever has to
// report a lost image after the saves ran.
extern std::atomic<int64_t> failedAsyncSaveCount;

class PNGorJPGTask : public AsyncTask {
 public:
  // Takes the pixels (allocated with new[], width x height x 4 bytes) and
  // adds their size to `pending`. JPEG when the path ends in .jpg or .jpeg.
  PNGorJPGTask(const char* path, const ImageDescriptor& image, uint8_t* pixels,
               std::atomic<int64_t>* pending = &pendingAsyncSaveBytes);
  // The same in the given format (kind Png, Jpeg or Writer), with the alpha
  // where the format holds one.
  PNGorJPGTask(const char* path, const ImageDescriptor& image, uint8_t* pixels, const ImageFileFormat& format,
               bool alpha, std::atomic<int64_t>* pending = &pendingAsyncSaveBytes);
  ~PNGorJPGTask() override;

  // Writes the file; a failure is reported as
  // "Failed to write file asynchronously: %s [%s (%d)]".
  void execute() override;
  // Frees the pixels, takes their size off the counter and deletes the task.
  void finish() override;

  ZUtils::CharString path;
  ImageDescriptor image;
  uint8_t* pixels;
  int64_t byteCount;
  std::atomic<int64_t>* pending;
  ImageFileFormat format;
  bool alpha = false;
};

}  // namespace zvdx
