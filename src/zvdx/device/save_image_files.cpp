/*
 * Writes single 8-bit images to disk and picks the encoder by file extension. imageFileFormat
 * turns an extension into a kind, and saveSingleImage dispatches on it. PNG and JPEG are written
 * through a temporary file, while the other formats are first converted to floating-point region
 * channels for the utility library's writers. For JPEG, libjpeg's error callback jumps back into
 * compressJpeg, and SaveJPGFile turns the stored text into an error code after releasing the
 * encoder and the file.
 */
#include "zvdx/device/save_image_files.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include <csetjmp>

#include "platform/win32/win32_error.h"
#include "utils/core/atomic_file_save.h"
#include "utils/core/color.h"
#include "utils/image/img_error.h"
#include "utils/core/text_conversion.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/image_file.h"
#include "utils/imagefile/image_save.h"
#include "utils/renderimage/render_region_data.h"

namespace zvdx {

namespace {

struct JpegErrorManager {
  // Must stay the first member: libjpeg hands back a pointer to this part, and jpegErrorExit casts
  // it to the whole struct.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// The library's default would end the process; the encoder is left through
// the jump instead and the caller reports the message.
void jpegErrorExit(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->text);
  std::longjmp(error->jump, 1);
}

// Replaces the default handler, which would print messages to stderr.
void jpegOutputMessage(j_common_ptr) {}

// Everything between the jump target and the library calls is plain data,
// so nothing needs unwinding when the encoder jumps back. 0 on success.
int compressJpeg(jpeg_compress_struct* cinfo, JpegErrorManager* error, FILE* f, const ImageDescriptor& image,
                 const uint8_t* pixels) {
  // setjmp returns 0 on the direct call and 1 when jpegErrorExit jumps back; cleanup is left to
  // the caller in both cases.
  if (setjmp(error->jump)) return 1;
  jpeg_stdio_dest(cinfo, f);
  cinfo->image_width = JDIMENSION(image.width);
  cinfo->image_height = JDIMENSION(image.height);
  cinfo->input_components = 4;
  // These libjpeg-turbo colour spaces take four bytes per pixel and ignore the fourth. The input
  // space has to be set before jpeg_set_defaults, which derives the stored colour space from it.
  cinfo->in_color_space = image.byteOrder == 1 ? JCS_EXT_BGRX : JCS_EXT_RGBX;
  jpeg_set_defaults(cinfo);
  // Has to follow jpeg_set_defaults, which would otherwise put its own quality tables back.
  jpeg_set_quality(cinfo, 99, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  // Rows are packed without padding: at width 3 a row is 12 bytes and row 2 starts at byte 24. The
  // size_t arithmetic keeps large images from overflowing 32 bits.
  const size_t rowBytes = size_t(image.width) * 4;
  for (uint32_t y = 0; y < image.height; ++y) {
    // libjpeg's row type is not const, but the encoder only reads the input row.
    JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(y) * rowBytes);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return 0;
}

}  // namespace

ImageFileFormat imageFileFormat(const char* extension) {
  ImageFileFormat format;
  if (!extension || !*extension) {
    format.kind = ImageFileKind::Png;
    return format;
  }
  char canonical[16];
  const int index = ZUtils::findImageFormatExact(extension, canonical, sizeof canonical);
  // The format is still Unknown here, which is how an unrecognised extension is answered.
  if (index < 0) return format;
  // Compares the canonical name delivered by the lookup, not the caller's spelling.
  const auto is = [&](const char* e) { return std::strcmp(canonical, e) == 0; };
  if (is("png")) {
    format.kind = ImageFileKind::Png;
  } else if (is("jpg")) {
    format.kind = ImageFileKind::Jpeg;
  } else if (is("exr")) {
    format.kind = ImageFileKind::Exr;
  } else if (!is("psd") && !is("zvimg")) {
    // Those two have no writer of a single image.
    format.kind = ImageFileKind::Writer;
    format.writerFormat = index;
  }
  return format;
}

ZUtils::ErrorCode saveWithImageWriter(const char* path, int writerFormat, const ImageDescriptor& image,
                                      const uint8_t* pixels, bool alpha) {
  if (!pixels || image.width == 0 || image.height == 0) return ZUtils::makeImgError(ZUtils::kImgErrorInternal);
  ZUtils::RenderRegionData region;
  RegionRect rect;
  rect.x1 = int(image.width);
  rect.y1 = int(image.height);
  region.setRegion(rect);
  // Channel 0 is colour; channel 1 exists only with alpha, and the save call below names it by
  // index 1 or passes -1 for none.
  region.setNumChannels(alpha ? 2 : 1);
  region.setChannel(0, ZUtils::kChannelColor, ZUtils::kChannelIdColor, "RGB color", 0);
  if (alpha) region.setChannel(1, ZUtils::kChannelColor, ZUtils::kChannelIdAlpha, "Alpha", 0);
  region.allocateAll();
  // Byte order 1 gives r = 2 and b = 0, otherwise r = 0 and b = 2; green is byte 1 either way.
  const int r = image.byteOrder == 1 ? 2 : 0, b = 2 - r;
  // Widened before multiplying: 70000 x 70000 pixels would not fit in 32 bits.
  const int64_t count = int64_t(image.width) * image.height;
  for (int64_t k = 0; k < count; ++k) {
    // Byte 128, for example, becomes about 0.502, and times 256 that is 128.5, which floors to
    // 128; byte 255 becomes 1.0 and relies on the clamp.
    const uint8_t* p = pixels + k * 4;
    // The writers quantise v to floor(v x 256), clamped: b / 255 gives b back.
    *static_cast<ZUtils::Color*>(region.pixel(0, k)) = ZUtils::Color(p[r] / 255.0f, p[1] / 255.0f, p[b] / 255.0f);
    // Alpha is stored as a grey colour, the same value in all three components.
    if (alpha) *static_cast<ZUtils::Color*>(region.pixel(1, k)) = ZUtils::Color(p[3] / 255.0f, p[3] / 255.0f, p[3] / 255.0f);
  }
  return ZUtils::saveChannelFile(path, &region, 0, alpha ? 1 : -1, writerFormat, 0, 1.0f, nullptr, nullptr);
}

ZUtils::ErrorCode saveSingleImage(const char* path, const ImageFileFormat& format, const ImageDescriptor& image,
                                  const uint8_t* pixels, bool alpha) {
  switch (format.kind) {
    // The image writer's road goes through a temporary of its own.
    case ImageFileKind::Png:
      // Errors name the requested path, not the temporary one the encoder was given.
      return ZUtils::saveThroughTemporary(
          path, [&](const char* temporary) { return ::SavePNGFile(temporary, toImageDescription(image), pixels); },
          [&](int error) { return makeOpenFileError("SavePNGFile", path, error); });
    case ImageFileKind::Jpeg:
      return ZUtils::saveThroughTemporary(
          path, [&](const char* temporary) { return SaveJPGFile(temporary, image, pixels); },
          [&](int error) {
            // Same code and wording as SaveJPGFile's own open failure, so callers see one form for
            // both.
            return ZUtils::ErrorCode("SaveJPGFile", 1, "Failed to open file: %i (%i)", error,
                                     int(win32::errorFromErrno(error, path)));
          });
    case ImageFileKind::Writer:
      return saveWithImageWriter(path, format.writerFormat, image, pixels, alpha);
    // Exr ends here together with Unknown: it is recognised by extension, but this function has no
    // 8-bit path for it.
    default:
      return ZUtils::makeImgError(ZUtils::kImgErrorNotSupported);
  }
}

// Follows the cause chain and skips empty messages, so "A", "", "B" gives "A: B" without a doubled
// separator. Without a record the result is empty.
std::string errorMessages(const ZUtils::ErrorCode& error) {
  std::string text;
  for (const ZUtils::ErrorRecord* r = error.record(); r; r = r->cause) {
    if (!*r->message) continue;
    if (!text.empty()) text += ": ";
    text += r->message;
  }
  return text;
}

bool isJpegExtension(const char* extension) {
  return extension && (strcasecmp(extension, "jpg") == 0 || strcasecmp(extension, "jpeg") == 0);
}

ZUtils::ErrorCode SaveJPGFile(const char* path, const ImageDescriptor& image, const uint8_t* pixels) {
  static constexpr const char* kWhere = "SaveJPGFile";
  FILE* f = ZUtils::fopenUtf8(path, "wb");
  if (!f) {
    // Saved at once, since later calls may change errno.
    const int err = errno;
    return ZUtils::ErrorCode(kWhere, 1, "Failed to open file: %i (%i)", err, int(win32::errorFromErrno(err, path)));
  }
  jpeg_compress_struct cinfo;
  JpegErrorManager error;
  // The fallback text for failures in which the encoder never formats a message, such as null
  // pixels or a zero size.
  std::strcpy(error.text, "JPEG encoder error");
  // Fills in all default handlers, so the two replacements must come after it, and the error
  // manager must be set before the compressor is created.
  cinfo.err = jpeg_std_error(&error.pub);
  error.pub.error_exit = jpegErrorExit;
  error.pub.output_message = jpegOutputMessage;
  jpeg_create_compress(&cinfo);
  ZUtils::ErrorCode result;
  // Invalid input skips the encoder but still passes through the cleanup below.
  if (!pixels || image.width == 0 || image.height == 0 || compressJpeg(&cinfo, &error, f, image, pixels) != 0)
    result = ZUtils::ErrorCode(kWhere, ZUtils::kImgErrorWriting, "JPEG write error: (%s)", error.text);
  jpeg_destroy_compress(&cinfo);
  // Closing flushes buffered bytes, so a full disk may show up only here. An earlier encoder error
  // is kept, being the first cause.
  if (std::fclose(f) != 0 && !result) {
    const int err = errno;
    result = ZUtils::ErrorCode(kWhere, ZUtils::kImgErrorWriting, "Failed to write file: %i (%i)", err,
                               int(win32::errorFromErrno(err, path)));
  }
  return result;
}

void renameMultiFileBeauty(const char* path, const char* extension) {
  if (!path || !extension) return;
  const std::string target = path;
  const size_t extensionLength = std::strlen(extension);
  // Demands at least one character before the dot and keeps the unsigned subtraction below from
  // wrapping.
  if (target.size() < extensionLength + 2) return;
  // The dot before the extension, doubled.
  const size_t dot = target.size() - extensionLength - 1;
  std::string source = target;
  source.insert(dot, 1, target[dot]);
  // rename(2) replaces an existing target; a missing source is no error here.
  (void)std::rename(source.c_str(), target.c_str());
}

}  // namespace zvdx
