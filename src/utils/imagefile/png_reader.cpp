// PNG through libpng. Library errors come back through setjmp/longjmp, so the
// frames that library calls run in hold no object with a destructor.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "utils/imagefile/image_file.h"
#include "utils/image/image_decode_limit.h"
#include "utils/image/img_error.h"
#include "utils/imagefile/png_jpg_bmp_readers.h"

using ZUtils::ErrorCode;

namespace {

// Shared between readPng and the libpng callback. The jump target is valid only while the guarded
// function that set it is still running, so each of them sets it anew.
struct PngErrorHolder {
  ErrorCode error;
  jmp_buf jump;
  png_bytepp rows = nullptr;
};

// libpng requires that an error handler does not return. The message is stored first, and the jump
// then makes the setjmp of the active guarded function return 1.
void pngError(png_structp png, png_const_charp message) {
  auto* holder = static_cast<PngErrorHolder*>(png_get_error_ptr(png));
  holder->error.push(nullptr, ZUtils::kImgErrorInternal, "%s", message ? message : "");
  longjmp(holder->jump, 1);
}

// `position` never exceeds `size`, which keeps the subtraction in pngReadMemory from wrapping.
struct PngMemorySource {
  const unsigned char* data;
  size_t size;
  size_t position;
};

void pngReadMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngMemorySource*>(png_get_io_ptr(png));
  // Comparing with the bytes that remain avoids the overflow that position + n could have.
  // png_error does not return, so a short source copies nothing.
  if (n > src->size - src->position) png_error(png, "Read Error");
  std::memcpy(out, src->data + src->position, n);
  src->position += n;
}

// 0, or 1 after a library error (the holder has it).
int pngReadInfoGuarded(png_structp png, png_infop info, PngErrorHolder* holder) {
  if (setjmp(holder->jump)) return 1;
  png_read_info(png, info);
  return 0;
}

// The rows the holder's `rows` points to, of `rowBytes` each, read with the
// whole-image reader's transforms; 0, or 1 after a library error.
int pngReadRowsGuarded(png_structp png, png_infop endInfo, PngErrorHolder* holder) {
  // The row pointers come in through the holder and stay owned by readPng, so a jump out of this
  // function skips no cleanup.
  if (setjmp(holder->jump)) return 1;
  png_read_image(png, holder->rows);
  png_read_end(png, endInfo);
  return 0;
}

// The transforms png_read_png applies with PACKING | EXPAND; 0, or 1 after
// a library error.
int pngUpdateGuarded(png_structp png, png_infop info, PngErrorHolder* holder, size_t* rowBytes) {
  if (setjmp(holder->jump)) return 1;
  // Packing spreads pixels of 1, 2 or 4 bits to a byte each; expanding turns palettes into RGB,
  // scales low-depth grey to 8 bits and makes a tRNS chunk into alpha.
  png_set_packing(png);
  png_set_expand(png);
  (void)png_set_interlace_handling(png);
  // Must follow the transform requests: from here on the getters describe the transformed rows, so
  // the row size read next is the one to allocate.
  png_read_update_info(png, info);
  *rowBytes = png_get_rowbytes(png, info);
  return 0;
}

// Palette images give 0, which readers treat as unsupported. The whole-image path asks again after
// expansion, when a palette has become RGB or RGBA.
int pngChannels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
      return 1;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 0;
  }
}

// Hands each pixel to the sink, as a packed 32-bit colour for 8-bit samples and as floats for
// 16-bit ones. Lower depths do not occur here because they have been expanded.
void deliverPngRows(png_bytepp rows, int width, int height, int channels, int depth, ImgBuffer* sink) {
  // 1/65535 at float precision.
  constexpr float k16 = 65537.0f / 4294967296.0f;
  for (int y = 0; y < height; ++y) {
    const png_bytep row = rows[y];
    if (depth == 8) {
      const unsigned char* p = row;
      for (int x = 0; x < width; ++x, p += channels) {
        uint32_t packed;
        switch (channels) {
          case 1:
            // The multiplication copies grey into all three colour bytes: 0x80 becomes 0xFF808080,
            // with alpha opaque in the top byte.
            packed = 0xFF000000u | uint32_t(p[0]) * 0x010101u;
            break;
          case 2:
            packed = uint32_t(p[1]) << 24 | uint32_t(p[0]) * 0x010101u;
            break;
          case 3:
            packed = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            break;
          default:
            packed = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            break;
        }
        sink->setPixel(x, y, packed);
      }
    } else {
      const unsigned char* p = row;
      for (int x = 0; x < width; ++x, p += 2 * channels) {
        float v[4];
        // PNG stores 16-bit samples high byte first. The sample 65535 times the factor is 1 -
        // 2^-32, which rounds to exactly 1.0f, so full scale stays full scale.
        for (int c = 0; c < channels; ++c) v[c] = float(p[2 * c] << 8 | p[2 * c + 1]) * k16;
        ZUtils::AColor colour;
        switch (channels) {
          case 1:
            colour = ZUtils::AColor(v[0], v[0], v[0], 1.0f);
            break;
          case 2:
            colour = ZUtils::AColor(v[0], v[0], v[0], v[1]);
            break;
          case 3:
            colour = ZUtils::AColor(v[0], v[1], v[2], 1.0f);
            break;
          default:
            colour = ZUtils::AColor(v[0], v[1], v[2], v[3]);
            break;
        }
        sink->setPixel(x, y, colour);
      }
    }
  }
}

// The reader after the signature: from `file` when given, else from memory.
ErrorCode readPng(const char* where, FILE* file, PngMemorySource* memory, ImgBuffer* sink, IMGINFO* out,
                  bool headerOnly) {
  PngErrorHolder holder;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &holder, pngError, nullptr);
  if (!png) return ZUtils::makeImgError(ZUtils::kImgErrorInternal);
  png_infop info = png_create_info_struct(png);
  png_infop endInfo = info ? png_create_info_struct(png) : nullptr;
  // A null endInfo means that either info struct could not be made; the destroy call frees
  // whichever parts exist.
  if (!endInfo) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return ZUtils::makeImgError(ZUtils::kImgErrorInternal);
  }
  // libpng allocates (and zeroes) a buffer of an ancillary chunk's declared
  // length before reading it, so a few corrupt bytes can cost gigabytes. No
  // ancillary chunk but tRNS changes the pixels: skip the others unread.
  static const png_byte kSkipped[] =
      "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";
  // Each name takes 5 bytes with its terminator, the last one using the literal's own, so 85 bytes
  // give 17 chunks. This has to be set before the info is read, since that is when such chunks
  // turn up.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, int(sizeof(kSkipped) / 5));
  if (file)
    png_init_io(png, file);
  else
    png_set_read_fn(png, memory, pngReadMemory);
  // Both callers have already consumed and checked the 8 signature bytes, so libpng must not look
  // for them again.
  png_set_sig_bytes(png, 8);
  if (pngReadInfoGuarded(png, info, &holder)) {
    png_destroy_read_struct(&png, &info, &endInfo);
    return std::move(holder.error);
  }
  const int width = int(png_get_image_width(png, info));
  const int height = int(png_get_image_height(png, info));
  int depth = png_get_bit_depth(png, info);
  int colorType = png_get_color_type(png, info);
  ErrorCode result;
  if (!headerOnly) {
    // Expanded: palettes to RGB, with alpha where a tRNS chunk gives one,
    // and fewer than 8 bits to 8. The rows are bounded before they are made.
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Grey with a tRNS chunk counts as 2 channels and RGB with one as 4; an image that already has
    // alpha gains none.
    const int expanded = colorType == PNG_COLOR_TYPE_PALETTE ? (transparency ? 4 : 3)
                         : pngChannels(colorType) + (transparency && !(colorType & PNG_COLOR_MASK_ALPHA) ? 1 : 0);
    result = ZUtils::checkImageDecodeSize(where, width, height, expanded, depth < 8 ? 8 : depth);
    size_t rowBytes = 0;
    if (result.isEmpty() && pngUpdateGuarded(png, info, &holder, &rowBytes)) result = std::move(holder.error);
    if (result.isEmpty()) {
      // Depth and colour type are read again because the transforms changed them: a 4-bit palette
      // image is now 8-bit RGB or RGBA.
      depth = png_get_bit_depth(png, info);
      colorType = png_get_color_type(png, info);
      const int channels = pngChannels(colorType);
      if (channels == 0) {
        result = ZUtils::makeImgError(ZUtils::kImgErrorNotSupported);
      } else {
        // One block for every row, within the bound checked above.
        std::unique_ptr<png_byte[]> pixels(new (std::nothrow) png_byte[size_t(height) * rowBytes]);
        std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[size_t(height)]);
        if (!pixels || !rows) {
          result = ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
        } else {
          for (int y = 0; y < height; ++y) rows[size_t(y)] = pixels.get() + size_t(y) * rowBytes;
          // The holder only borrows the array; both allocations belong to this scope and are freed
          // here after a library error too.
          holder.rows = rows.get();
          if (pngReadRowsGuarded(png, endInfo, &holder)) {
            result = std::move(holder.error);
          } else {
            // The sink is sized and allocated only after the whole image has been decoded, so a
            // corrupt file does not touch it.
            sink->setSize(width, height);
            if (!sink->allocate())
              result = ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
            else
              deliverPngRows(rows.get(), width, height, channels, depth, sink);
          }
        }
      }
    }
  } else if (pngChannels(colorType) == 0) {
    result = ZUtils::makeImgError(ZUtils::kImgErrorNotSupported);
  }
  const int channels = pngChannels(colorType);
  // Filled only on success. The values describe the expanded image after a full read, so a palette
  // image with transparency reports 4 channels and 32 bits, and the stored format after a header
  // read.
  if (result.isEmpty() && out) {
    out->width = width;
    out->height = height;
    out->bitsPerPixel = depth * channels;
    out->channels = channels;
    out->bytesPerPixel = channels * depth / 8;
  }
  png_destroy_read_struct(&png, &info, &endInfo);
  return result;
}

ErrorCode loadPngFile(const char* where, const char* fileName, ImgBuffer* sink, IMGINFO* info,
                      bool headerOnly) {
  FILE* f = fopenWithRetry(fileName, "rb");
  if (!f) return makeOpenFileError(where);
  unsigned char signature[8];
  ErrorCode result;
  // A file shorter than 8 bytes is reported as a wrong format, just like a wrong signature. On
  // success the file position is just past the signature, where readPng expects it.
  if (std::fread(signature, 1, 8, f) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    result = ZUtils::makeImgError(ZUtils::kImgErrorFileFormat);
  else
    result = readPng(where, f, nullptr, sink, info, headerOnly);
  std::fclose(f);
  return result;
}

ErrorCode loadPngArray(const char* where, const void* data, size_t size, ImgBuffer* sink, IMGINFO* info,
                       bool headerOnly) {
  if (!data || size == 0) return ErrorCode(where, ZUtils::kImgErrorNoMemory, "Can't read NULL PNG data");
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The size test comes first because the signature comparison reads 8 bytes.
  if (size < 8 || png_sig_cmp(bytes, 0, 8) != 0) return ZUtils::makeImgError(ZUtils::kImgErrorFileFormat);
  // Starts past the signature, so memory and file sources reach readPng in the same state. The
  // source lives on this stack frame, which outlasts the read.
  PngMemorySource source{bytes + 8, size - 8, 0};
  return readPng(where, nullptr, &source, sink, info, headerOnly);
}

}  // namespace

ErrorCode LoadPNGFile(const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  return loadPngFile("LoadPNGFile", fileName, sink, info, false);
}

ErrorCode LoadPNGHeader(const char* fileName, IMGINFO* info) {
  // No sink is needed, because the header path never uses it.
  return loadPngFile("LoadPNGHeader", fileName, nullptr, info, true);
}

ErrorCode LoadPNGArray(const void* data, size_t size, ImgBuffer* sink, IMGINFO* info) {
  return loadPngArray("LoadPNGArray", data, size, sink, info, false);
}

ErrorCode LoadPNGArrayHeader(const void* data, size_t size, IMGINFO* info) {
  return loadPngArray("LoadPNGArrayHeader", data, size, nullptr, info, true);
}
