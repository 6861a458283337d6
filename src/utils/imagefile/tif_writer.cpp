// TIFF files through libtiff: 8-, 16-bit or float samples, interleaved or one plane per sample,
// uncompressed, one row per strip. The image delivers floats; the writer converts them itself.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/image_file.h"
#include "utils/imagefile/image_save.h"
#include "utils/imagefile/image_writers.h"
#include "utils/image/img_error.h"
#include "utils/image/pixel_buffer_interface.h"
#include "utils/core/table.h"
#include "utils/imagefile/tif_reader.h"

namespace {

// Receives rows of floats, converts them into one reused line buffer and hands that to libtiff.
// The TIFF handle is borrowed: SaveTIFFile_pb opens and closes it, so the writer must not be used
// after the close. Calls of bufferReady share the buffer and the handle, so they must not overlap.
class TIFFWriter : public ImageWriteCb {
 public:
  TIFFWriter(int channel, int alpha, int width, int height, int flags, TIFF* t, int interleavedFlag,
             int samples, int bitsPerSample)
      : ImageWriteCb(channel, alpha, width, height, alpha >= 0 ? 303 : 203, 0, flags),
        tif(t),
        interleaved(interleavedFlag),
        samplesPerPixel(samples),
        bits(bitsPerSample) {}

  ZUtils::ErrorCode allocateBuffers(int width, int count) override {
    if (ZUtils::ErrorCode e = ImageWriteCb::allocateBuffers(width, count)) return e;
    // Room for a full interleaved row in the file's sample type: 10 pixels of 4 samples at 16 bits
    // take 10 * 16 / 8 * 4 = 80 bytes. With separate planes a row of one sample fills only the
    // first 20 of them.
    const int bytes = width * bits / 8 * samplesPerPixel;
    line = ZUtils::PtrArray<uint8_t>(std::max(bytes, 1));
    if (line.count() < std::max(bytes, 1))
      return ZUtils::ErrorCode("TIFFWriter::allocateBuffers", 4, "Failed to allocate %d bytes", bytes);
    return {};
  }

  void bufferReady(int x0, int x1, int y, void* buffer, void*, int, int) override {
    const auto* values = static_cast<const float*>(buffer);
    const int count = x1 - x0;
    if (interleaved) {
      // Interleaved floats are already in file order, so the row converts as one run.
      convert(values, count * samplesPerPixel, 1, line.data());
      write(y, 0);
      return;
    }
    // Each pass picks one sample out of the interleaved floats, starting at s. With one row per
    // strip, a row of a plane is a strip of its own, so the planes can take turns on each row: at
    // height 100, row 5 of sample 2 is strip 205.
    for (int s = 0; s < samplesPerPixel; ++s) {
      convert(values + s, count, samplesPerPixel, line.data());
      // write has already reported the failure; the row's remaining planes are skipped.
      if (!write(y, s)) return;
    }
  }

 private:
  // n values, every stride-th float, into the line in the file's sample type.
  void convert(const float* v, int n, int stride, uint8_t* out) const {
    if (bits == 8) {
      // The clamp comes first because converting a float outside the integer's range is undefined.
      // The cast truncates, so 0.5 gives 127 and 255 needs a full 1.0.
      for (int i = 0; i < n; ++i) out[i] = uint8_t(std::clamp(v[i * stride], 0.0f, 1.0f) * 255.0f);
    } else if (bits == 16) {
      auto* o = reinterpret_cast<uint16_t*>(out);
      for (int i = 0; i < n; ++i) o[i] = uint16_t(std::clamp(v[i * stride], 0.0f, 1.0f) * 65535.0f);
    } else {
      // Float files keep values below 0 and above 1.
      auto* o = reinterpret_cast<float*>(out);
      for (int i = 0; i < n; ++i) o[i] = v[i * stride];
    }
  }
  bool write(int y, int sample) {
    const int r = TIFFWriteScanline(tif, line.data(), uint32_t(y), uint16_t(sample));
    if (r >= 0) return true;
    ZUtils::reportWriteError(this, "TIFFWriter::bufferReady", "TIFF writing line (%d) failed with code (%d).",
                             y, r);
    return false;
  }

  TIFF* tif;
  int interleaved;
  int samplesPerPixel;
  int bits;
  ZUtils::PtrArray<uint8_t> line;
};

}  // namespace

// Once the file is open no step returns early, so the handle reaches TIFFClose whether the tags,
// the pixels or the flush fail. The first error is the one returned.
ZUtils::ErrorCode SaveTIFFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alpha, int flags) {
  const ImageWriterOptions& options = ZUtils::writerOptionsFor(source);
  setupTIFFLibrary();
  TIFF* tif = TIFFOpenWithRetry(fileName, "w");
  if (!tif) return makeOpenFileError("SaveTIFFile_pb");
  const int w = source->getWidth(), h = source->getHeight();
  const int b = options.tiffBitsPerChannel;
  // Other option values fall back to 8 bits, so convert meets only the three sizes it handles.
  const int bits = (b == 8 || b == 16 || b == 32) ? b : 8;
  const int samples = alpha >= 0 ? 4 : 3;
  // libtiff needs the layout before the first scanline, and these tags must agree with the layout,
  // sample count and depth given to the writer below.
  const bool tagsSet =
      TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w)) &&
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h)) &&
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                   options.tiffInterleaved ? PLANARCONFIG_CONTIG : PLANARCONFIG_SEPARATE) &&
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) &&
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) &&
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  ZUtils::ErrorCode result;
  if (!tagsSet) {
    result = ZUtils::ErrorCode("SaveTIFFile_pb", ZUtils::kImgErrorWriting, "Failed to set the TIFF tags");
  } else {
    TIFFWriter writer(channel, alpha, w, h, flags, tif, options.tiffInterleaved, samples, bits);
    result = source->getChannelPixelsMT(writer);
  }
  // The directory goes out here; a failure to write it loses the file.
  if (!TIFFFlush(tif) && !result) result = ZUtils::makeWriteError("SaveTIFFile_pb");
  // TIFFClose returns no status, so a failed directory write has to be caught by the flush before
  // it.
  TIFFClose(tif);
  return result;
}
