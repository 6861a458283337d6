// PNG files through libpng: 8 or 16 bits, RGB or RGBA. libpng reports errors by longjmp, so every
// call into it runs inside a small function of its own that holds the jump target and no object
// with a destructor.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/image_file.h"
#include "utils/imagefile/image_save.h"
#include "utils/imagefile/image_writers.h"
#include "utils/image/img_error.h"
#include "utils/image/pixel_buffer_interface.h"

namespace {

// A plain character array, so storing a message allocates nothing and a jump has nothing to skip.
struct PngErrorText {
  char text[256] = "libpng error";
};

void pngError(png_structp png, png_const_charp message) {
  auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
  // Longer messages are cut to 255 characters plus the terminator. The text has to be copied
  // before the jump, as the message may not outlive it.
  if (error) std::snprintf(error->text, sizeof error->text, "%s", message ? message : "libpng error");
  png_longjmp(png, 1);
}
// Warnings are dropped instead of going to libpng's default handler, which prints them.
void pngWarning(png_structp, png_const_charp) {}

// Returns 0, or 1 after a library error whose text the error handler has stored. The other guarded
// functions below do the same.
int writeInfo(png_structp png, png_infop info, FILE* f, int level, png_uint_32 w, png_uint_32 h, int depth,
              int colourType, bool bgr) {
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, f);
  // A negative level leaves libpng's default compression in place.
  if (level >= 0) png_set_compression_level(png, level);
  png_set_IHDR(png, info, w, h, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Tells libpng that the rows will arrive blue first; the file itself still holds them in PNG's
  // red, green, blue order.
  if (bgr) png_set_bgr(png);
  png_write_info(png, info);
  return 0;
}

int writeRow(png_structp png, png_bytep row) {
  // The target is set again for each row, because one set by an earlier function is dead once that
  // function has returned.
  if (setjmp(png_jmpbuf(png))) return 1;
  png_write_row(png, row);
  return 0;
}

int writeImage(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return 1;
  png_write_image(png, rows);
  return 0;
}

int writeEnd(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return 1;
  png_write_end(png, info);
  return 0;
}

class PNGWriter : public ImageWriteCb {
 public:
  // The format code passed to the base is 300 with alpha or 200 without, plus 1 for 16 bits, so
  // 16-bit RGBA gives 301. The png struct and the error text are borrowed and must outlive the
  // writer.
  PNGWriter(int channel, int alpha, int width, int height, int flags, png_structp p, int depth,
            PngErrorText* error)
      : ImageWriteCb(channel, alpha, width, height, (alpha >= 0 ? 300 : 200) + (depth == 16 ? 1 : 0), 1,
                     flags),
        png(p),
        bitDepth(depth),
        errorText(error) {}

  // The 16-bit swap works 8 bytes at a time and may pass the row's end by up to 7 bytes.
  int getAllocationSize(int n) override { return n + 7; }

  // The row number is ignored: libpng takes rows strictly from the top, so they must be delivered
  // in that order and one at a time. After the first failure later rows are skipped and the error
  // is reported once.
  void bufferReady(int, int, int, void* buffer, void*, int, int) override {
    if (failed) return;
    auto* row = static_cast<uint8_t*>(buffer);
    if (bitDepth == 16) {
      // The image delivers little-endian samples; PNG stores them big-endian.
      for (int i = 0; i < rowBytes; i += 8) {
        uint64_t v;
        std::memcpy(&v, row + i, 8);
        // Swaps the bytes of four samples at once, in the row buffer itself: 0x1234 becomes
        // 0x3412. A row of 18 bytes takes three steps and touches 24 bytes, hence the extra room
        // asked for in getAllocationSize.
        v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
        std::memcpy(row + i, &v, 8);
      }
    }
    if (writeRow(png, row) != 0) {
      failed = true;
      ZUtils::reportRequestError(this, ZUtils::ErrorCode("PNGWriter::bufferReady", ZUtils::kImgErrorInternal,
                                                         "%s", errorText->text));
    }
  }

  png_structp png;
  int bitDepth;
  PngErrorText* errorText;
  bool failed = false;
};

ZUtils::ErrorCode libpngError(const char* where, const PngErrorText& error) {
  return ZUtils::ErrorCode(where, ZUtils::kImgErrorInternal, "%s", error.text);
}

}  // namespace

ZUtils::ErrorCode SavePNGFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                                 int alpha, int flags) {
  const ImageWriterOptions& options = ZUtils::writerOptionsFor(source);
  FILE* f = fopenWithRetry(fileName, "wb");
  if (!f) return makeOpenFileError("SavePNGFile_pb");
  PngErrorText error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(png ? &png : nullptr, nullptr);
    std::fclose(f);
    return ZUtils::makeImgError(ZUtils::kImgErrorInternal);
  }
  const int w = source->getWidth(), h = source->getHeight();
  // Every option value other than 16 falls back to 8 bits, so the header and the writer agree on
  // one of two depths.
  const int depth = options.pngBitsPerChannel == 16 ? 16 : 8;
  ZUtils::ErrorCode result;
  if (writeInfo(png, info, f, options.pngCompressionLevel, png_uint_32(w), png_uint_32(h), depth,
                alpha >= 0 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, true) != 0) {
    result = libpngError("SavePNGFile_pb", error);
  } else {
    PNGWriter writer(channel, alpha, w, h, flags, png, depth, &error);
    result = source->getChannelPixelsMT(writer);
    // The file is finished even when the fetch failed, but an error from the fetch takes
    // precedence over one from here.
    if (writeEnd(png, info) != 0 && !result) result = libpngError("SavePNGFile_pb", error);
  }
  png_destroy_write_struct(&png, &info);
  // Closing flushes the last buffered bytes, so its failure is a write error too, kept only if
  // nothing failed before.
  if (std::fclose(f) != 0 && !result) result = ZUtils::makeWriteError("SavePNGFile_pb");
  return result;
}

ZUtils::ErrorCode SavePNGFile(const char* fileName, const ImageDescription& image, const uint8_t* pixels) {
  // Rejecting zero channels here also protects the division that gives the depth.
  if (!pixels || image.channels == 0 || image.width == 0 || image.height == 0)
    return ZUtils::makeImgError(ZUtils::kImgErrorInternal);
  FILE* f = fopenWithRetry(fileName, "wb");
  if (!f) return makeOpenFileError("SavePNGFile");
  PngErrorText error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(png ? &png : nullptr, nullptr);
    std::fclose(f);
    return ZUtils::makeImgError(ZUtils::kImgErrorInternal);
  }
  const int depth = int(image.bitsPerPixel / image.channels);
  ZUtils::ErrorCode result;
  // Allocated with malloc and freed by hand, after every guarded call has returned with or without
  // an error.
  png_bytepp rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * image.height));
  if (!rows) {
    result = ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
  } else {
    // Rows are taken as width * 4 bytes with no padding and written as RGBA, so the pixels must
    // have four 8-bit channels. The const_cast only suits libpng's signature; the pixels are not
    // changed.
    for (uint32_t y = 0; y < image.height; ++y)
      rows[y] = const_cast<png_bytep>(pixels) + size_t(y) * image.width * 4;
    // The calls run in file order and the first failure skips the rest, so the stored text belongs
    // to that failure.
    if (writeInfo(png, info, f, -1, image.width, image.height, depth, PNG_COLOR_TYPE_RGBA,
                  image.blueFirst == 1) != 0 ||
        writeImage(png, rows) != 0 || writeEnd(png, info) != 0)
      result = libpngError("SavePNGFile", error);
    std::free(rows);
  }
  png_destroy_write_struct(&png, &info);
  if (std::fclose(f) != 0 && !result) result = ZUtils::makeWriteError("SavePNGFile");
  return result;
}
