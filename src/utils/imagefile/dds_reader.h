#pragma once
// DirectDraw Surface textures: the first surface (top mip level of the first face or slice) of
// block-compressed DXT1 to DXT5, bit-mask described and a few floating-point formats, as four
// floats a pixel.
#include <cstdio>

#include "utils/core/error_code.h"
#include "utils/image/img_buffer.h"
#include "utils/image/img_info.h"

// Reader codes of readDDS.
enum DDSReadCode : int {
  kDDSOk = 0,
  kDDSReadError = 1,    // the stream reported an error
  kDDSFormatError = 2,  // also an early end of the file
  kDDSNotSupported = 3,
  kDDSInternal = 4,  // no file, or the sink could not allocate
  kDDSTooLarge = 5,  // the decoded surface exceeds ZUtils::imageDecodeLimit
};

ZUtils::ErrorCode LoadDDSFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadDDSHeader(const char* fileName, IMGINFO* info);

// The header, and the pixels when a sink is given, from an open stream. A reader code; for
// kDDSTooLarge, `tooLarge` (when given) receives the reason.
int readDDS(FILE* file, ImgBuffer* sink, IMGINFO* info, ZUtils::ErrorCode* tooLarge = nullptr);
