// Writing the current image to files: one 8-bit image of the final image at
// the output size in the format its extension names, or the beauty and the render elements at the
// render size (one EXR file, or a file per element), at once or on the
// core's task manager. Readback always happens on the calling thread.
#include <strings.h>

#include <cstring>
#include <memory>
#include <new>

#include "utils/imagefile/default_image_writer.h"
#include "utils/core/paths.h"
#include "utils/renderimage/render_region_data.h"
#include "zvdx/core/exr_camera_record.h"
#include "zvdx/core/raw_output_elements.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/async_task_manager.h"
#include "zvdx/device/exr_or_multi_file_task.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/png_or_jpg_task.h"
#include "zvdx/device/save_image_files.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

namespace {

// Above this many bytes held by queued saves, saves run synchronously.
constexpr int64_t kMaxPendingAsyncSaveBytes = 1073741824;

struct SaveKind {
  ZUtils::CharString extension;  // empty without one
  bool elements = false;
  ImageFileFormat format;  // of a single image
};

SaveKind saveKindOf(const char* path, const SaveImageOptions& options) {
  SaveKind kind;
  kind.extension = options.format ? ZUtils::CharString(options.format) : ZUtils::getFileExtension(path);
  if (!kind.extension.ptr()) kind.extension = "";
  const char* e = kind.extension.ptr();
  kind.elements = strcasecmp(e, "exr") == 0 || options.multiFile;
  kind.format = imageFileFormat(e);
  return kind;
}

// Nothing is written under a name whose extension has no writer.
bool refuseUnknownFormat(const char* path, const SaveKind& kind) {
  if (kind.elements || kind.format.kind != ImageFileKind::Unknown) return false;
  logError(&logHandler, "Failed to write file %s: no image writer for the extension \".%s\" (known: %s)", path,
           kind.extension.ptr(), kImageFileExtensions);
  return true;
}

struct WriterDeleter {
  void operator()(ZUtils::ImageWriterInterface* w) const { ZUtils::deleteDefaultImageWriter(w); }
};

// The render camera's attributes into the element files.
void describeCamera(ZUtils::ImageWriterInterface* writer, const Scene* scene) {
  if (!scene || scene->cameras.empty()) return;
  if (const CameraParams* camera = scene->currentCameraParams()) setWriterCamera(writer, exrCameraRecord(*camera));
}

ImageDescriptor outputDescriptor(int width, int height) {
  ImageDescriptor image;
  image.width = uint32_t(width);
  image.height = uint32_t(height);
  return image;
}

}  // namespace

bool ToviraCore::saveImage(const char* path, const SaveImageOptions& options) {
  if (!path || !*path) return false;
  const SaveKind kind = saveKindOf(path, options);
  const char* extension = kind.extension.ptr();
  if (refuseUnknownFormat(path, kind)) return false;

  if (kind.elements) {
    std::unique_ptr<ZUtils::ImageWriterInterface, WriterDeleter> writer(ZUtils::newDefaultImageWriter());
    if (!writer) return false;
    // Declared after the writer so that they go first.
    ZUtils::RenderRegionData region;
    ElementChannelList channels;
    std::unique_ptr<ZUtils::RegionRowSource> rows;
    const bool exr = strcasecmp(extension, "exr") == 0;
    // One EXR file is written by rows straight from the outputs; the writers
    // of separate files read whole channels.
    if (!streamRawOutputElements(*this, region, options.multiFile != 0, !exr, rows)) return false;
    if ((options.multiFile || !exr) && !region.fillFromRows()) return false;
    if (!prepareElementWriter(writer.get(), &region, channels, extension, renderWidth, renderHeight)) return false;
    describeCamera(writer.get(), scene);
    const int flags = elementWriteFlags(extension, options.multiFile != 0, options.frameNumber);
    const ZUtils::ErrorCode error = writer->write(path, -1, &region, flags, options.frameNumber);
    if (error) {
      logError(&logHandler, "Failed to write file %s: %s (%d)", path, errorMessages(error).c_str(), error.code());
      return false;
    }
    finishElementFiles(path, extension, flags, options.frameNumber);
    return true;
  }

  const int W = outputWidth, H = outputHeight;
  if (W <= 0 || H <= 0) return false;
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[size_t(W) * size_t(H) * 4]);
  if (!pixels || !grabFinalImage(pixels.get(), false, options.saveAlpha != 0)) return false;
  const ZUtils::ErrorCode error =
      saveSingleImage(path, kind.format, outputDescriptor(W, H), pixels.get(), options.saveAlpha != 0);
  if (error) {
    logError(&logHandler, "Failed to write file %s: %s (%d)", path, errorMessages(error).c_str(), error.code());
    return false;
  }
  return true;
}

void ToviraCore::saveImageAsync(const char* path, const SaveImageOptions& options) {
  if (!path || !*path) return;
  if (pendingAsyncSaveBytes.load() > kMaxPendingAsyncSaveBytes || !asyncTaskManager) {
    (void)saveImage(path, options);
    return;
  }
  const SaveKind kind = saveKindOf(path, options);
  const char* extension = kind.extension.ptr();
  if (refuseUnknownFormat(path, kind)) {
    failedAsyncSaveCount.fetch_add(1);
    return;
  }

  if (kind.elements) {
    auto* task = new EXRorMultiFileTask(path, extension, options.multiFile != 0, options.frameNumber,
                                        ZUtils::newDefaultImageWriter());
    if (!task->writer ||
        !saveRawOutputElements(*task->regionData, options.multiFile != 0, strcasecmp(extension, "exr") != 0) ||
        !task->prepareWriter(renderWidth, renderHeight)) {
      delete task;
      failedAsyncSaveCount.fetch_add(1);
      logError(&logHandler, "Failed to write file asynchronously: %s [error reading buffers]", path);
      return;
    }
    describeCamera(task->writer, scene);
    asyncTaskManager->addTask(task, nullptr);
    return;
  }

  const int W = outputWidth, H = outputHeight;
  uint8_t* pixels = W > 0 && H > 0 ? new (std::nothrow) uint8_t[size_t(W) * size_t(H) * 4] : nullptr;
  if (!pixels || !grabFinalImage(pixels, false, options.saveAlpha != 0)) {
    delete[] pixels;
    failedAsyncSaveCount.fetch_add(1);
    logError(&logHandler, "Failed to write file asynchronously: %s [error reading buffers]", path);
    return;
  }
  asyncTaskManager->addTask(
      new PNGorJPGTask(path, outputDescriptor(W, H), pixels, kind.format, options.saveAlpha != 0), nullptr);
}

}  // namespace zvdx
