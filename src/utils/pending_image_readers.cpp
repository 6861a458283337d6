/*
 * Answers each TGA, SGI, PIC, PSD and DDS read with error 5 without opening the file. The Load
 * functions leave the caller's buffer and image info unwritten.
 */
#include "utils/pending_image_readers.h"

#include "utils/img_error.h"

using ZUtils::ErrorCode;

ErrorCode LoadTGAFile(const char*, ImgBuffer*, IMGINFO*) { return ZUtils::makeImgError(5); }
ErrorCode LoadTGAHeader(const char*, IMGINFO*) { return ZUtils::makeImgError(5); }
ErrorCode LoadSGIFile(const char*, ImgBuffer*, IMGINFO*) { return ZUtils::makeImgError(5); }
ErrorCode LoadSGIHeader(const char*, IMGINFO*) { return ZUtils::makeImgError(5); }
ErrorCode LoadPICFile(const char*, ImgBuffer*, IMGINFO*) { return ZUtils::makeImgError(5); }
ErrorCode LoadPICHeader(const char*, IMGINFO*) { return ZUtils::makeImgError(5); }
ErrorCode LoadPSDHeader(const char*, IMGINFO*) { return ZUtils::makeImgError(5); }
ErrorCode LoadDDSFile(const char*, ImgBuffer*, IMGINFO*) { return ZUtils::makeImgError(5); }
ErrorCode LoadDDSHeader(const char*, IMGINFO*) { return ZUtils::makeImgError(5); }

// PSD error 5 is "format is not supported".
int readPSDPicture(const char*, const char*, const char*, int* width, int* height, float** rgba) {
  *width = *height = 0;
  *rgba = nullptr;
  // The outputs were cleared first, so the caller sees a zero size and a null pixel pointer, with
  // nothing to release.
  return 5;
}
