// Radiance HDR files: floats as flat RGBE pixels behind the run-length header, through a 64 KiB
// buffered stream.
#include <cstring>

#include "utils/imagefile/image_save.h"
#include "utils/imagefile/image_writers.h"
#include "utils/image/img_error.h"
#include "utils/core/p_buffered_stream.h"
#include "utils/core/p_file_stream.h"
#include "utils/image/pixel_buffer_interface.h"
#include "utils/imagefile/rgbe.h"

namespace {

// Serves as the pixel request of a save: the region calls back with rows of floats, and each is
// encoded straight into the borrowed stream, which must outlive the request.
class HDRWriter : public ImageWriteCb {
 public:
  HDRWriter(int channel, int width, int height, int flags, PBufferedStream* s)
      : ImageWriteCb(channel, -1, width, height, 203, 1, flags), stream(s) {
    conversionMode = 1;
  }

  // The row number y is ignored: pixels are appended at the stream's current position, so rows
  // land in the file in the order they are delivered.
  void bufferReady(int x0, int x1, int, void* buffer, void*, int, int) override {
    if (ZUtils::writeRGBEPixels(stream, static_cast<const float*>(buffer), x1 - x0) != 0)
      ZUtils::reportWriteError(this, "HDRWriter::bufferReady", "HDR write error: (%s)",
                               "Error writing RGBE row");
  }

  PBufferedStream* stream;
};

}  // namespace

ZUtils::ErrorCode SaveHDRFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel, int,
                                 int flags) {
  PFileStream file;
  if (ZUtils::ErrorCode e = file.Create(fileName, 32)) {
    e.push("SaveHDRFile_pb", ZUtils::kImgErrorCannotOpen, "Failed to save file %s", fileName ? fileName : "");
    return e;
  }
  // Declared after `file`, so it is destroyed first and never outlives the stream it points to.
  PBufferedStream out(PBufferedStream::kWrite, &file, 65536);
  const int w = source->getWidth(), h = source->getHeight();
  ZUtils::RGBEHeaderInfo header;
  header.flags = 7;
  // Five bytes are the four letters and the terminating zero.
  std::memcpy(header.programType, "RGBE", 5);
  ZUtils::ErrorCode result;
  if (ZUtils::writeRGBEHeader(&out, w, h, &header) != 0) {
    result = ZUtils::makeImgError(ZUtils::kImgErrorWriting);
  } else {
    HDRWriter writer(channel, w, h, flags, &out);
    result = source->getChannelPixelsMT(writer);
  }
  // Closed on the failure path too; bytes still buffered may reach the file only here, so its
  // error counts as a write error.
  ZUtils::ErrorCode closed = out.Close();
  // An earlier header or pixel error takes precedence over the close error.
  if (closed && !result)
    result = ZUtils::ErrorCode(std::move(closed), "SaveHDRFile_pb", ZUtils::kImgErrorWriting,
                               "Failed to write file %s", fileName ? fileName : "");
  return result;
}
