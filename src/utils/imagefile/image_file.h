#pragma once
// The front door of image-file reading: the table of the eleven formats,
// the choice of reader by extension and then by content, header-only reads,
// stored content hashes, and the opens with retry every reader uses.
#include <cstdio>

#include "utils/core/error_code.h"
#include "utils/image/img_buffer.h"
#include "utils/image/img_info.h"

typedef struct tiff TIFF;

namespace ZUtils {

struct ImageTypeEntry {
  char extensions[32];  // upper case, with the dot, separated by "|"
  ErrorCode (*load)(const char* fileName, ImgBuffer* sink, IMGINFO* info);
  ErrorCode (*loadHeader)(const char* fileName, IMGINFO* info);
  int (*getStoredHash)(const char* fileName, char* buffer, int bufferLength);
  int32_t type;
};

inline constexpr int kImageTypeCount = 11;
extern const ImageTypeEntry ImageTypeTable[kImageTypeCount];

}  // namespace ZUtils

// `type` ids of the rows (not row indices).
enum ImageFileType : int32_t {
  kImageTypeBMP = 0,
  kImageTypeEXR = 1,
  kImageTypeHDR = 2,
  kImageTypeJPG = 3,
  kImageTypePIC = 4,
  kImageTypePNG = 5,
  kImageTypeSGI = 6,
  kImageTypeTGA = 7,
  kImageTypeTIF = 8,
  kImageTypePSD = 9,
  kImageTypeDDS = 10,
};

// The whole image into `sink`; `info` may be null. The two texts are the PSD
// reader's layer and alpha choice; both may be null.
ZUtils::ErrorCode LoadImageFile(const char* fileName, const char* layerName, const char* alphaName,
                                ImgBuffer* sink, IMGINFO* info);
ZUtils::ErrorCode LoadImageFile_wrap(const char* fileName, ImgBuffer* sink, IMGINFO* info);
// `info` is required and always zeroed first.
ZUtils::ErrorCode LoadImageHeader(const char* fileName, IMGINFO* info);

// Row index recognised from the first bytes, or -1 (with the reason in
// `error` when given).
int detectImageTypeInternal(ZUtils::ErrorCode* error, const char* fileName);
// The `type` id of the detected row, or -1.
int getImageFileType(const char* fileName);
// 1 when a stored hash was found and copied into the buffer, else 0.
int getStoredImageHash(const char* fileName, char* buffer, int bufferLength);
// The last "SHA-1=" of `text`: up to 40 following characters into `buffer`,
// terminated. 1 when found.
int findSHA1Tag(const char* text, char* buffer);

// True when the name ends (case aside) in one of the row's extensions and is
// longer than it.
bool matchImageExtension(const char* fileName, int row);

// Opens retried only while the run-time library reports EINVAL (up to ten
// attempts, 0.3 to 5 s apart); every other failure returns null at once with
// errno and the last error set.
FILE* fopenWithRetry(const char* fileName, const char* mode);
TIFF* TIFFOpenWithRetry(const char* fileName, const char* mode);
// How many pauses before a retry the two opens above have made so far, so
// that a test sees whether an open waited without timing it.
int openRetryPausesForTesting();

// "Failed to open file: %i (%i)" with errno and the last system error, as
// every reader reports a failed open.
ZUtils::ErrorCode makeOpenFileError(const char* where);
// The same for a file that could not be made with the given errno.
ZUtils::ErrorCode makeOpenFileError(const char* where, const char* fileName, int error);

// The PSD row's reading, with the PSD reader's error numbers turned into
// image codes.
ZUtils::ErrorCode LoadPSDFile(const char* fileName, const char* layerName, const char* alphaName,
                              ImgBuffer* sink, IMGINFO* info);
