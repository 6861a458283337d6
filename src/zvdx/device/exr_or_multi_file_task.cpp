/*
 * Saves a rendered region through an image writer plug-in, as one EXR or as several files. The
 * region must be filled before prepareWriter, which derives the channel list and the byte count
 * from it and adds that count to a shared pending total. execute then writes the files and handles
 * errors itself, and finish takes the bytes off the total and ends the task. The free functions
 * hold the steps that do not depend on a task object.
 */
#include "zvdx/device/exr_or_multi_file_task.h"

#include <strings.h>

#include "utils/imagefile/default_image_writer.h"
#include "utils/renderimage/render_region_data.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/save_image_files.h"

namespace zvdx {

namespace {

bool isExr(const char* extension) { return extension && strcasecmp(extension, "exr") == 0; }

}  // namespace

// Returns false before changing anything if the writer offers no raw settings interface; the file
// name interface is optional. The writer is given the address of the channel list and the region,
// so both must outlive its use of them.
bool prepareElementWriter(ZUtils::ImageWriterInterface* writer, ZUtils::RenderRegionData* region,
                          ElementChannelList& channels, const char* extension, int renderWidth, int renderHeight) {
  if (!writer || !region) return false;
  PluginBase* owner = writer->getOwner();
  auto* settings = owner ? static_cast<ZUtils::RawImageSettingsInterface*>(owner->newInterface(EXT_RAW_IMAGE_SETTINGS))
                         : nullptr;
  if (!settings) return false;
  if (auto* names =
          static_cast<ZUtils::FileNameFormatInterface*>(owner->newInterface(EXT_IMAGE_WRITER_FILENAME_FORMAT)))
    names->setFrameDigits(5);
  channels.containers.clear();
  channels.pointers.setCount(0);
  for (const ZUtils::RegionChannel& c : region->channels) {
    // Held by unique_ptr so that a container keeps its address when the vector grows; the pointer
    // list beside it stores those raw addresses.
    channels.containers.push_back(std::make_unique<ZUtils::RegionChannelInfoContainer>(c));
    channels.pointers.append(channels.containers.back().get());
  }
  settings->setBitsPerChannel(isExr(extension) ? 16 : 8);
  settings->setWidth(renderWidth);
  settings->setHeight(renderHeight);
  // A tile as large as the image makes the whole image a single tile.
  settings->setTileWidth(renderWidth);
  settings->setTileHeight(renderHeight);
  settings->setVariableTileSize(0);
  settings->setPixelAspect(1.0f);
  settings->setChannelList(&channels.pointers);
  settings->setRegionData(region);
  CropRegion whole;
  whole.wholeImage = -1;
  whole.width = renderWidth;
  whole.height = renderHeight;
  settings->setCropRegion(whole);
  return true;
}

// An EXR path with multiFile set and frame 7 gives 1 | kWriteInsertFrame; without multiFile the
// first part is kWriteRenderImageExr. A negative frame number means that no frame is inserted.
int elementWriteFlags(const char* extension, bool multiFile, int frameNumber) {
  int flags = isExr(extension) && !multiFile ? ZUtils::kWriteRenderImageExr : 1;
  if (frameNumber >= 0) flags |= ZUtils::kWriteInsertFrame;
  return flags;
}

void finishElementFiles(const char* path, const char* extension, int writeFlags, int frameNumber) {
  if (extension && *extension && (writeFlags & 1) && frameNumber < 0) renameMultiFileBeauty(path, extension);
}

// Widened before multiplying, so large images do not overflow: 1920 * 1080 pixels with channels of
// 16 and 4 bytes are 41,472,000 bytes.
int64_t regionPixelBytes(const ZUtils::RenderRegionData& region) {
  int64_t perPixel = 0;
  for (const ZUtils::RegionChannel& c : region.channels) perPixel += ZUtils::channelTypeSize(c.type);
  return int64_t(region.width) * region.height * perPixel;
}

EXRorMultiFileTask::EXRorMultiFileTask(const char* path, const char* extension, bool multiFile, int frameNumber,
                                       ZUtils::ImageWriterInterface* writer, std::atomic<int64_t>* pending)
    : path(path),
      extension(extension),
      multiFile(multiFile),
      frameNumber(frameNumber),
      writer(writer),
      pending(pending),
      regionData(std::make_unique<ZUtils::RenderRegionData>()) {}

// The task owns the writer passed to its constructor and deletes it here, even if it was never
// prepared.
EXRorMultiFileTask::~EXRorMultiFileTask() {
  // The writer points at the containers and the region until it goes.
  ZUtils::deleteDefaultImageWriter(writer);
  channels.containers.clear();
  regionData.reset();
}

bool EXRorMultiFileTask::prepareWriter(int renderWidth, int renderHeight) {
  if (!prepareElementWriter(writer, regionData.get(), channels, extension.ptr(), renderWidth, renderHeight))
    return false;
  // Kept in the task so that finish subtracts exactly what was added here.
  byteCount = regionPixelBytes(*regionData);
  if (pending) pending->fetch_add(byteCount);
  return true;
}

void EXRorMultiFileTask::execute() {
  const char* name = path.ptr() ? path.ptr() : "";
  const int flags = elementWriteFlags(extension.ptr(), multiFile, frameNumber);
  // A missing writer becomes an ordinary error, so it is counted and logged like a failed write.
  const ZUtils::ErrorCode error = writer ? writer->write(name, -1, regionData.get(), flags, frameNumber)
                                         : ZUtils::ErrorCode("EXRorMultiFileTask::execute", 6, "No image writer");
  if (error) {
    failedAsyncSaveCount.fetch_add(1);
    logError(&logHandler, "Failed to write file asynchronously: %s [%s (%d)]", name, errorMessages(error).c_str(),
             error.code());
    return;
  }
  finishElementFiles(name, extension.ptr(), flags, frameNumber);
}

// The task must have been created with new, and nobody may touch it after this call. The
// subtraction comes first because it reads a member.
void EXRorMultiFileTask::finish() {
  if (pending) pending->fetch_sub(byteCount);
  delete this;
}

}  // namespace zvdx
