#pragma once
// Formats of the table whose readers are not built yet: each answers code 5
// ("format is not supported") until its own reader replaces it.
#include "utils/error_code.h"
#include "utils/img_buffer.h"
#include "utils/img_info.h"

ZUtils::ErrorCode LoadTGAFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadTGAHeader(const char* fileName, IMGINFO* info);
ZUtils::ErrorCode LoadSGIFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadSGIHeader(const char* fileName, IMGINFO* info);
ZUtils::ErrorCode LoadPICFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadPICHeader(const char* fileName, IMGINFO* info);
ZUtils::ErrorCode LoadPSDHeader(const char* fileName, IMGINFO* info);
ZUtils::ErrorCode LoadDDSFile(const char* fileName, ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadDDSHeader(const char* fileName, IMGINFO* info);

// The PSD reader's picture: 0 with width, height and four floats per pixel,
// row by row, or a PSD error number (1 to 6).
int readPSDPicture(const char* fileName, const char* layerName, const char* alphaName, int* width,
                   int* height, float** rgba);
