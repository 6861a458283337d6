#pragma once
// Readers of PNG, JPEG and BMP images, from files and from memory. libpng and
// libjpeg decode; the BMP decoder is our own. `info` may be null for the
// whole-image readers.
#include <cstddef>

#include "utils/core/error_code.h"
#include "utils/image/img_buffer.h"
#include "utils/image/img_info.h"

ZUtils::ErrorCode LoadPNGFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
// Palette images give code 5: only the whole-image reader expands them.
ZUtils::ErrorCode LoadPNGHeader(const char* fileName, IMGINFO* info);
ZUtils::ErrorCode LoadJPGFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadJPGHeader(const char* fileName, IMGINFO* info);
ZUtils::ErrorCode LoadBMPFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
// Accepts only uncompressed 24 and 32-bit files.
ZUtils::ErrorCode LoadBMPHeader(const char* fileName, IMGINFO* info);

// The same decoders over memory; the caller names the format.
ZUtils::ErrorCode LoadPNGArray(const void* data, size_t size, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadPNGArrayHeader(const void* data, size_t size, IMGINFO* info);
// Data must be shorter than 2^31 bytes.
ZUtils::ErrorCode LoadJPGArray(const void* data, size_t size, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadJPGArrayHeader(const void* data, size_t size, IMGINFO* info);
ZUtils::ErrorCode LoadBMPArray(const void* data, size_t size, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadBMPArrayHeader(const void* data, size_t size, IMGINFO* info);
