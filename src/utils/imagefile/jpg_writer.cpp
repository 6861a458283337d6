// JPEG files through libjpeg: RGB input, the library's defaults and the chosen quality. The error
// manager jumps back to the call that failed instead of ending the process; each call into the
// library runs in a small function of its own that holds the jump target.
#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/image_file.h"
#include "utils/imagefile/image_save.h"
#include "utils/imagefile/image_writers.h"
#include "utils/image/img_error.h"
#include "utils/image/pixel_buffer_interface.h"

namespace {

// The library sees just pub through cinfo->err. It has to stay the first member, because the
// callbacks cast that pointer back to the whole structure.
struct JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = "libjpeg error";
};

// The library requires error_exit not to return, so the message is formatted into text first and
// control then jumps to the setjmp made last. That function must still be running.
void jpegErrorExit(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->text);
  std::longjmp(error->jump, 1);
}
// Drops the warnings and trace messages that the library would otherwise print to stderr.
void jpegOutputMessage(j_common_ptr) {}

JpegErrorManager* errorOf(jpeg_compress_struct* cinfo) {
  return reinterpret_cast<JpegErrorManager*>(cinfo->err);
}

// Returns 0, or 1 with the message in the error manager's text.
int startCompress(jpeg_compress_struct* cinfo, FILE* f, int w, int h, int quality) {
  if (setjmp(errorOf(cinfo)->jump)) return 1;
  jpeg_stdio_dest(cinfo, f);
  cinfo->image_width = JDIMENSION(w);
  cinfo->image_height = JDIMENSION(h);
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  // Needs in_color_space set beforehand, and resets the quantization tables, so the quality has to
  // come after it.
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  return 0;
}

// The jump target is set again for each row, since the one from the previous call died with its
// frame.
int writeScanline(jpeg_compress_struct* cinfo, JSAMPROW row) {
  if (setjmp(errorOf(cinfo)->jump)) return 1;
  jpeg_write_scanlines(cinfo, &row, 1);
  return 0;
}

int finishCompress(jpeg_compress_struct* cinfo) {
  if (setjmp(errorOf(cinfo)->jump)) return 1;
  jpeg_finish_compress(cinfo);
  return 0;
}

class JPGWriter : public ImageWriteCb {
 public:
  JPGWriter(int channel, int width, int height, int flags, jpeg_compress_struct* c)
      : ImageWriteCb(channel, -1, width, height, 200, 0, flags), cinfo(c) {}

  void bufferReady(int, int, int, void* buffer, void*, int, int) override {
    // After a failed row the compressor is not called again; later rows are dropped.
    if (failed) return;
    if (writeScanline(cinfo, static_cast<JSAMPROW>(buffer)) != 0) {
      failed = true;
      ZUtils::reportWriteError(this, "JPGWriter::bufferReady", "JPEG write error: (%s)",
                               errorOf(cinfo)->text);
    }
  }

  jpeg_compress_struct* cinfo;
  bool failed = false;
};

}  // namespace

ZUtils::ErrorCode SaveJPGFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel, int,
                                 int flags) {
  const ImageWriterOptions& options = ZUtils::writerOptionsFor(source);
  FILE* f = fopenWithRetry(fileName, "wb");
  if (!f) return makeOpenFileError("SaveJPGFile_pb");
  jpeg_compress_struct cinfo;
  JpegErrorManager error;
  // The error manager is attached before the create call, which may already report through it.
  cinfo.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = jpegErrorExit;
  error.pub.output_message = jpegOutputMessage;
  jpeg_create_compress(&cinfo);
  const int w = source->getWidth(), h = source->getHeight();
  ZUtils::ErrorCode result;
  if (startCompress(&cinfo, f, w, h, options.jpegQuality) != 0) {
    result =
        ZUtils::ErrorCode("SaveJPGFile_pb", ZUtils::kImgErrorWriting, "JPEG write error: (%s)", error.text);
  } else {
    JPGWriter writer(channel, w, h, flags, &cinfo);
    // Feeds the rows to bufferReady; a row error reported there is expected back in result.
    result = source->getChannelPixelsMT(writer);
    // An unfinished image cannot be completed; the structure is destroyed as it is.
    if (!result && finishCompress(&cinfo) != 0)
      result =
          ZUtils::ErrorCode("SaveJPGFile_pb", ZUtils::kImgErrorWriting, "JPEG write error: (%s)", error.text);
  }
  // Also needed after a failure, because jpegErrorExit leaves the structure alive.
  jpeg_destroy_compress(&cinfo);
  // Closing flushes the last buffered bytes, so a full disk may show up only here; an earlier
  // error is kept.
  if (std::fclose(f) != 0 && !result) result = ZUtils::makeWriteError("SaveJPGFile_pb");
  return result;
}
