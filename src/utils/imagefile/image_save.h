#pragma once
// How a write reaches files: the render-image road (one file holding every channel), the
// per-channel road with its file-name rule, the choice of per-format save function, and the
// common base of the row writers that the image feeds row by row.
#include <cstdint>

#include "utils/core/error_code.h"
#include "utils/imagefile/get_channel_pixels_cb.h"
#include "utils/image/pixel_format.h"
#include "utils/core/table.h"

struct ImageWriterOptions;

namespace ZUtils {

class ImageWriterInterface;
class PixelBufferInterface;
class ZorvInfoInterface;
struct ChannelInfo;
struct CryptomatteChannelLookup;

// Render-image road: ".zvimg" and render-image ".exr" files.
ErrorCode saveImageFile(const char* fileName, ImageWriterInterface* writer, PixelBufferInterface* source,
                        int frame, int frameDigits, ZorvInfoInterface* info, int flags);

// Per-channel road: one file per channel of the source. Every channel is tried; the first failure
// is returned (a later success must not hide a lost render element).
ErrorCode writeChannelFiles(const char* fileName, PixelBufferInterface* source, int formatIndex, int frame,
                            char separator, int frameDigits, bool channelSubfolders, int flags,
                            bool nameColourChannel, float pixelAspect);

// The channel's file name into out; true when the caller must create the folder of that name.
bool makeChannelFileName(const char* fileName, const ChannelInfo& channel, char separator, bool insertFrame,
                         int frame, int frameDigits, char* out, int outLength, bool channelSubfolders,
                         bool nameColourChannel);

// One channel into one file, the format chosen by the canonical extension.
ErrorCode saveChannelFile(const char* fileName, PixelBufferInterface* source, int channel, int alphaChannel,
                          int formatIndex, int flags, float pixelAspect,
                          CryptomatteChannelLookup* cryptomatte, const char* channelName);

// From inside bufferReady: hands an error with code 7 to the running request, which keeps the first
// one and stops. Nothing happens outside a request.
void reportWriteError(GetChannelPixelsCb* writer, const char* where, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same with an error of the caller's making.
void reportRequestError(GetChannelPixelsCb* writer, const ErrorCode& error);
// True when the running request already holds an error.
bool requestHasError(GetChannelPixelsCb* writer);

// The options the writer put on the source's owner, or the defaults when a save function is called
// outside a write.
const ImageWriterOptions& writerOptionsFor(PixelBufferInterface* source);

// Code 7 "Failed to write file: %i (%i)" with errno and the matching system error.
ErrorCode makeWriteError(const char* where);

}  // namespace ZUtils

// Base of the per-format row writers: the request over the whole image and one row buffer per slot
// from the renderer's allocator.
class ImageWriteCb : public ZUtils::GetChannelPixelsCb {
 public:
  // The request of every writer: the whole width x height image, conversion mode 4 with write flag
  // 0x200 else 3 (a writer may change it), request flags 0x48 (0x58 with write flag 0x2000).
  ImageWriteCb(int channel, int alphaChannel, int width, int height, PixelFormat format, int blueFirst,
               int flags);
  ~ImageWriteCb() override;

  int getRequestFlags() override { return requestFlags; }
  ZUtils::ErrorCode allocateBuffers(int width, int count) override;
  void freeBuffers() override;
  int getRowBytes() override { return rowBytes; }
  void* getRowBuffer(int i) override { return buffers[i]; }
  void* getSecondBuffer(int) override { return nullptr; }
  // Bytes allocated for a row of n bytes.
  virtual int getAllocationSize(int n) { return n; }

  int32_t pixelSize = 0;
  int32_t rowBytes = 0;
  ZUtils::Table<uint8_t*, 100> buffers;
  int32_t requestFlags = 0x48;
};
