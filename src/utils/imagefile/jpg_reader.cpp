// JPEG through libjpeg. Fatal library errors come back through
// setjmp/longjmp, so the frames that library calls run in hold no object
// with a destructor.
#include <cstdio>
// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

#include <bit>
#include <cstdint>
#include <csetjmp>
#include <cstring>

#include "utils/imagefile/image_file.h"
#include "utils/image/image_decode_limit.h"
#include "utils/image/img_error.h"
#include "utils/imagefile/png_jpg_bmp_readers.h"

using ZUtils::ErrorCode;

namespace {

struct JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
  jpeg_destroy(cinfo);
  longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// The whole buffer at once; asking for more, or skipping past its end, is fatal.
void jpegMemInit(j_decompress_ptr) {}
boolean jpegMemFill(j_decompress_ptr cinfo) {
  ERREXIT(cinfo, JERR_INPUT_EOF);
  return FALSE;
}
void jpegMemSkip(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  if (size_t(n) > cinfo->src->bytes_in_buffer) ERREXIT(cinfo, JERR_INPUT_EOF);
  cinfo->src->next_input_byte += n;
  cinfo->src->bytes_in_buffer -= size_t(n);
}
void jpegMemTerm(j_decompress_ptr) {}

struct JpegMemorySource {
  jpeg_source_mgr pub;
  int32_t size;
};

enum : int { kJpegOk = 0, kJpegFatal = 3, kJpegNoMemory = 4, kJpegTooLarge = -1 };

// The size of an image refused before its decompression started.
struct JpegRefused {
  int64_t width = 0, height = 0, components = 0, bits = 0;
};

// Grey and RGB images are decoded straight into packed pixels (A << 24 |
// R << 16 | G << 8 | B in memory order); the library's RGB and grey to RGB
// conversions give the same values as its plain RGB and grey output.
constexpr J_COLOR_SPACE kJpegPackedSpace =
    std::endian::native == std::endian::little ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// Runs the decoder; the decompressor is destroyed on every path.
int jpegDecodeGuarded(jpeg_decompress_struct* cinfo, JpegErrorManager* err, ImgBuffer* sink, IMGINFO* out,
                      bool headerOnly, JpegRefused* refused) {
  if (setjmp(err->jump)) return kJpegFatal;
  jpeg_read_header(cinfo, TRUE);
  if (headerOnly) {
    if (out) {
      out->width = int(cinfo->image_width);
      out->height = int(cinfo->image_height);
      out->bitsPerPixel = 8 * cinfo->num_components;
      out->channels = cinfo->num_components;
      out->bytesPerPixel = cinfo->num_components;
    }
    jpeg_destroy_decompress(cinfo);
    return kJpegOk;
  }
  // A progressive image keeps every coefficient (16 bits a sample) until its
  // last scan; the library is held to the same limit.
  *refused = {int64_t(cinfo->image_width), int64_t(cinfo->image_height), int64_t(cinfo->num_components),
              cinfo->progressive_mode ? 16 : 8};
  const int64_t limit = ZUtils::imageDecodeLimit();
  if (ZUtils::imageDecodeBytes(refused->width, refused->height, refused->components, refused->bits) > limit) {
    jpeg_destroy_decompress(cinfo);
    return kJpegTooLarge;
  }
  cinfo->mem->max_memory_to_use = long(limit);
  const bool packed = cinfo->out_color_space == JCS_RGB || cinfo->out_color_space == JCS_GRAYSCALE;
  const int packedComponents = cinfo->out_color_space == JCS_RGB ? 3 : 1;
  if (packed) cinfo->out_color_space = kJpegPackedSpace;
  jpeg_start_decompress(cinfo);
  const int components = packed ? packedComponents : cinfo->output_components;
  const int width = int(cinfo->output_width);
  const int height = int(cinfo->output_height);
  if (components != 1 && components != 3 && components != 4) {
    jpeg_destroy_decompress(cinfo);
    return kJpegFatal;
  }
  // libjpeg-turbo writes an output row that starts on 16 bytes with
  // non-temporal stores, which send it past the cache just before it is
  // read back here; 4 bytes on it stores normally.
  const JDIMENSION rowSamples = JDIMENSION(width) * JDIMENSION(packed ? 4 : components);
  JSAMPARRAY row =
      (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, rowSamples + 4, 1);
  row[0] += 4;
  sink->setSize(width, height);
  if (!sink->allocate()) {
    jpeg_destroy_decompress(cinfo);
    return kJpegNoMemory;
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    jpeg_read_scanlines(cinfo, row, 1);
    const int y = int(cinfo->output_scanline) - 1;
    const JSAMPLE* p = row[0];
    if (packed) {
      for (int x = 0; x < width; ++x, p += 4) {
        uint32_t pixel;
        std::memcpy(&pixel, p, 4);
        sink->setPixel(x, y, pixel);
      }
    } else {
      // The fourth component becomes alpha.
      for (int x = 0; x < width; ++x, p += 4)
        sink->setPixel(x, y, uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  if (out) {
    out->width = width;
    out->height = height;
    out->bitsPerPixel = 8 * components;
    out->channels = components;
    out->bytesPerPixel = components;
  }
  return kJpegOk;
}

ErrorCode jpegResult(const char* where, int code, const JpegRefused& refused) {
  if (code == kJpegTooLarge)
    return ZUtils::checkImageDecodeSize(where, refused.width, refused.height, refused.components, refused.bits);
  return code == kJpegOk ? ErrorCode() : ZUtils::makeImgError(code);
}

ErrorCode loadJpgFile(const char* where, const char* fileName, ImgBuffer* sink, IMGINFO* info,
                      bool headerOnly) {
  FILE* f = fopenWithRetry(fileName, "rb");
  if (!f) return makeOpenFileError(where);
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpegErrorExit;
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  JpegRefused refused;
  const int code = jpegDecodeGuarded(&cinfo, &err, sink, info, headerOnly, &refused);
  std::fclose(f);
  return jpegResult(where, code, refused);
}

ErrorCode loadJpgArray(const char* where, const void* data, size_t size, ImgBuffer* sink, IMGINFO* info,
                       bool headerOnly) {
  if (!data || size == 0) return ErrorCode(where, ZUtils::kImgErrorNoMemory, "Can't read NULL JPEG data");
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpegErrorExit;
  jpeg_create_decompress(&cinfo);
  JpegMemorySource source;
  source.size = int32_t(size);
  source.pub.next_input_byte = static_cast<const JOCTET*>(data);
  source.pub.bytes_in_buffer = size_t(source.size);
  source.pub.init_source = jpegMemInit;
  source.pub.fill_input_buffer = jpegMemFill;
  source.pub.skip_input_data = jpegMemSkip;
  source.pub.resync_to_restart = jpeg_resync_to_restart;
  source.pub.term_source = jpegMemTerm;
  cinfo.src = &source.pub;
  JpegRefused refused;
  const int code = jpegDecodeGuarded(&cinfo, &err, sink, info, headerOnly, &refused);
  return jpegResult(where, code, refused);
}

}  // namespace

ErrorCode LoadJPGFile(const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  return loadJpgFile("LoadJPGFile", fileName, sink, info, false);
}

ErrorCode LoadJPGHeader(const char* fileName, IMGINFO* info) {
  return loadJpgFile("LoadJPGHeader", fileName, nullptr, info, true);
}

ErrorCode LoadJPGArray(const void* data, size_t size, ImgBuffer* sink, IMGINFO* info) {
  return loadJpgArray("LoadJPGArray", data, size, sink, info, false);
}

ErrorCode LoadJPGArrayHeader(const void* data, size_t size, IMGINFO* info) {
  return loadJpgArray("LoadJPGArrayHeader", data, size, nullptr, info, true);
}
