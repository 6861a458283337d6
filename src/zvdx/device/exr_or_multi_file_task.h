#pragma once
// Element saves: the image writer set up for the channels of a filled render
// region (one EXR file, or one file per channel), the write flags, and the
// background form of the save on a renderer core's task manager.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "utils/core/char_string.h"
#include "utils/core/error_code.h"
#include "utils/renderimage/region_channel_info_container.h"
#include "utils/core/table.h"
#include "zvdx/device/async_task.h"
#include "zvdx/device/png_or_jpg_task.h"

namespace ZUtils {
class ImageWriterInterface;
class RenderRegionData;
}  // namespace ZUtils

namespace zvdx {

// One description per channel of the region, and the table of pointers to
// them that the writer's channel list takes.
struct ElementChannelList {
  std::vector<std::unique_ptr<ZUtils::RegionChannelInfoContainer>> containers;
  ZUtils::Table<void*, 100> pointers;
};

// The writer's settings of an element save: 5 frame digits, 16 bits per
// channel for "exr" (else 8), the render size, square pixels, the whole
// region, the channel list and the region. False when the writer has no
// raw-image settings.
bool prepareElementWriter(ZUtils::ImageWriterInterface* writer, ZUtils::RenderRegionData* region,
                          ElementChannelList& channels, const char* extension, int renderWidth, int renderHeight);

// 0x100 (one EXR file) for "exr" without multiFile, else 1 (file per
// channel); 4 more with a frame number.
int elementWriteFlags(const char* extension, bool multiFile, int frameNumber);

// After a successful write: the multi-file beauty's move onto the requested
// name when the flags wrote a file per channel, the extension is not empty
// and no frame number is in the names.
void finishElementFiles(const char* path, const char* extension, int writeFlags, int frameNumber);

// Bytes of the region's pixels: width x height x the sum of its channels' pixel sizes.
int64_t regionPixelBytes(const ZUtils::RenderRegionData& region);

class EXRorMultiFileTask : public AsyncTask {
 public:
  // Takes the writer (deleted with ZUtils::deleteDefaultImageWriter) and an
  // empty region, which the caller fills before prepareWriter.
  EXRorMultiFileTask(const char* path, const char* extension, bool multiFile, int frameNumber,
                     ZUtils::ImageWriterInterface* writer,
                     std::atomic<int64_t>* pending = &pendingAsyncSaveBytes);
  ~EXRorMultiFileTask() override;

  // Once, before queuing: the channel list and writer settings, and the
  // region's bytes added to the pending count. False without raw-image settings.
  bool prepareWriter(int renderWidth, int renderHeight);
  // Writes; a failure is logged as "Failed to write file asynchronously: %s [%s (%d)]".
  void execute() override;
  // Takes the held bytes off the pending count and deletes the task.
  void finish() override;

  ZUtils::CharString path;
  ZUtils::CharString extension;
  bool multiFile;
  int32_t frameNumber;
  ZUtils::ImageWriterInterface* writer;
  int64_t byteCount = 0;
  std::atomic<int64_t>* pending;
  std::unique_ptr<ZUtils::RenderRegionData> regionData;
  ElementChannelList channels;
};

}  // namespace zvdx
