/*
 * Picks the reader for an image file and gets the whole picture, its header or its stored hash
 * through it. A file is first offered to the ImageTypeTable row whose extension fits its name; if
 * that brings nothing, the first bytes decide, and the detected row is tried unless it is the one
 * just used. Functions pass row indices among themselves, which differ from the type ids, so
 * rowOfType and getImageFileType translate. The two retrying opens leave errno and the last system
 * error behind for makeOpenFileError, which therefore has to be called straight after a failed
 * open.
 */
#include "utils/imagefile/image_file.h"

#include <tiffio.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win32/win32_error.h"
#include "platform/win32/win32_sync.h"
#include "utils/imagefile/dds_reader.h"
#include "utils/imagefile/exr_reader.h"
#include "utils/core/file_system.h"
#include "utils/image/image_decode_limit.h"
#include "utils/image/img_error.h"
#include "utils/imagefile/png_jpg_bmp_readers.h"
#include "utils/imagefile/psd_reader.h"
#include "utils/imagefile/rgbe.h"
#include "utils/core/text_conversion.h"
#include "utils/imagefile/tga_sgi_pic_readers.h"
#include "utils/imagefile/tif_reader.h"

using ZUtils::ErrorCode;

namespace ZUtils {

// The rows are not ordered by type id: kImageTypePNG is 5 but sits in row 0. A null getStoredHash
// means that no hash is looked for in that format. PSD has no load function because its reader
// also takes a layer and an alpha name, which loadWithRow passes on.
const ImageTypeEntry ImageTypeTable[kImageTypeCount] = {
    {".PNG", LoadPNGFile, LoadPNGHeader, nullptr, kImageTypePNG},
    {".TGA", LoadTGAFile, LoadTGAHeader, nullptr, kImageTypeTGA},
    {".JPG|.JPEG|.JPE", LoadJPGFile, LoadJPGHeader, nullptr, kImageTypeJPG},
    {".BMP", LoadBMPFile, LoadBMPHeader, nullptr, kImageTypeBMP},
    {".EXR", LoadEXRFile, LoadEXRHeader, getEXRStoredHash, kImageTypeEXR},
    {".HDR", LoadHDRFile, LoadHDRHeader, nullptr, kImageTypeHDR},
    {".SGI|.RGB|.RGBA", LoadSGIFile, LoadSGIHeader, nullptr, kImageTypeSGI},
    {".PIC", LoadPICFile, LoadPICHeader, nullptr, kImageTypePIC},
    {".TIF|.TIFF", LoadTIFFile, LoadTIFHeader, getTIFStoredHash, kImageTypeTIF},
    {".PSD", nullptr, LoadPSDHeader, nullptr, kImageTypePSD},
    {".DDS", LoadDDSFile, LoadDDSHeader, nullptr, kImageTypeDDS},
};

}  // namespace ZUtils

namespace {

using ZUtils::ImageTypeTable;
using ZUtils::kImageTypeCount;

int rowOfType(int type) {
  for (int i = 0; i < kImageTypeCount; ++i)
    if (ImageTypeTable[i].type == type) return i;
  return -1;
}

ErrorCode loadWithRow(int row, const char* fileName, const char* layerName, const char* alphaName,
                      ImgBuffer* sink, IMGINFO* info) {
  if (ImageTypeTable[row].type == kImageTypePSD)
    return LoadPSDFile(fileName, layerName, alphaName, sink, info);
  return ImageTypeTable[row].load(fileName, sink, info);
}

// Milliseconds of 304 to 5000, varied by the clock so that retrying
// threads spread out.
std::atomic<int> retryPauses{0};

void sleepBeforeRetry() {
  ++retryPauses;
  // A clock remainder of 0 gives 5000 ms, 500 gives 2650 and 999 gives 304. The product is at most
  // 4695300, so the unsigned subtraction cannot wrap.
  const win32::DWORD ms = (5000000 - (win32::GetTickCount() % 1000) * 4700) / 1000;
  win32::Sleep(ms);
}

}  // namespace

bool matchImageExtension(const char* fileName, int row) {
  if (!fileName || row < 0 || row >= kImageTypeCount) return false;
  const size_t nameLen = std::strlen(fileName);
  const char* token = ImageTypeTable[row].extensions;
  while (*token) {
    const char* end = std::strchr(token, '|');
    const size_t len = end ? size_t(end - token) : std::strlen(token);
    // The strict length test refuses a name that is nothing but the extension, such as ".png". In
    // the JPG row "a.jpeg" fails on ".JPG", since its last four characters are "jpeg", and then
    // matches on ".JPEG".
    if (nameLen > len && strncasecmp(fileName + nameLen - len, token, len) == 0) return true;
    if (!end) break;
    token = end + 1;
  }
  return false;
}

int openRetryPausesForTesting() { return retryPauses.load(); }

FILE* fopenWithRetry(const char* fileName, const char* mode) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Cleared so that the EINVAL test below cannot act on a value left by an earlier call.
    errno = 0;
    FILE* f = ZUtils::fopenUtf8(fileName, mode);
    if (f) return f;
    const int err = errno;
    const win32::DWORD system = win32::setLastErrorFromErrno(fileName);
    // EINVAL is worth waiting for only while the translated error does not blame the name itself,
    // as a bad name stays bad.
    if (err != EINVAL || system == win32::ERROR_INVALID_NAME) return nullptr;
    sleepBeforeRetry();
    // The pause may change both error values. They are put back so that a caller still sees the
    // failed open after the last attempt.
    errno = err;
    win32::SetLastError(system);
  }
  return nullptr;
}

TIFF* TIFFOpenWithRetry(const char* fileName, const char* mode) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    errno = 0;
    // Names are UTF-8 to the system here, so the narrow open takes them as they are.
    TIFF* tif = fileName ? TIFFOpen(fileName, mode) : nullptr;
    if (tif) return tif;
    const int err = errno;
    const win32::DWORD system = win32::setLastErrorFromErrno(fileName);
    // A null name ends here on the first pass: nothing was opened, so err is 0 and the probe below
    // is not reached.
    if (err != EINVAL) return nullptr;
    // libtiff also fails on content it cannot read, leaving whatever errno
    // its reads set: a file that opens was not refused by the system, and
    // waiting would not change it.
    if (FILE* probe = ZUtils::fopenUtf8(fileName, "rb")) {
      std::fclose(probe);
      // Opening and closing the probe may change errno, and the caller is to see the error that
      // TIFFOpen left.
      errno = err;
      win32::SetLastError(system);
      return nullptr;
    }
    sleepBeforeRetry();
    errno = err;
    win32::SetLastError(system);
  }
  return nullptr;
}

ErrorCode makeOpenFileError(const char* where) {
  // Copied first, before GetLastError or the building of the error can disturb it.
  const int err = errno;
  return ErrorCode(where, ZUtils::kImgErrorCannotOpen, "Failed to open file: %i (%i)", err,
                   int(win32::GetLastError()));
}

ErrorCode makeOpenFileError(const char* where, const char* fileName, int error) {
  errno = error;
  win32::setLastErrorFromErrno(fileName);
  // Set a second time, because translating it into a system error may alter errno, which the call
  // below reads.
  errno = error;
  return makeOpenFileError(where);
}

ErrorCode LoadImageFile(const char* fileName, const char* layerName, const char* alphaName, ImgBuffer* sink,
                        IMGINFO* info) {
  if (info) *info = IMGINFO();
  if (!fileName || !ZUtils::fileExists(fileName))
    return ErrorCode("LoadImageFile", ZUtils::kImgErrorCannotOpen, "Failed to open file: no such file");
  int tried = -1;
  ErrorCode first;
  for (int row = 0; row < kImageTypeCount; ++row) {
    if (!matchImageExtension(fileName, row)) continue;
    first = loadWithRow(row, fileName, layerName, alphaName, sink, info);
    // A reader that ran short of memory (or over the decode limit) took
    // the file for its own: another would not read it, and the reason goes.
    if (first.code(0) == 0 || first.code(0) == ZUtils::kImgErrorNoMemory) return first;
    tried = row;
    break;
  }
  ErrorCode detectError;
  const int detected = detectImageTypeInternal(&detectError, fileName);
  // When the content is not recognised either, the detection error is returned and the reader's
  // own error in first is dropped.
  if (detected < 0) return detectError;
  // The content confirms the row that has just failed, so its error is final. A PNG file named
  // "a.jpg" goes on instead: row 2 fails, detection gives row 0, and the PNG reader loads it.
  if (detected == tried) return first;
  return loadWithRow(detected, fileName, layerName, alphaName, sink, info);
}

ErrorCode LoadImageFile_wrap(const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  return LoadImageFile(fileName, nullptr, nullptr, sink, info);
}

ErrorCode LoadImageHeader(const char* fileName, IMGINFO* info) {
  *info = IMGINFO();
  if (!fileName || !ZUtils::fileExists(fileName))
    return ErrorCode("LoadImageHeader", ZUtils::kImgErrorCannotOpen, "Failed to open file: no such file");
  int tried = -1;
  ErrorCode first;
  for (int row = 0; row < kImageTypeCount; ++row) {
    if (!matchImageExtension(fileName, row)) continue;
    first = ImageTypeTable[row].loadHeader(fileName, info);
    // Unlike in LoadImageFile, a shortage of memory does not end the search here; each failure
    // goes on to detection.
    if (first.code(0) == 0) return first;
    tried = row;
    break;
  }
  ErrorCode detectError;
  const int detected = detectImageTypeInternal(&detectError, fileName);
  if (detected < 0) return detectError;
  if (detected == tried) return first;
  return ImageTypeTable[detected].loadHeader(fileName, info);
}

int detectImageTypeInternal(ErrorCode* error, const char* fileName) {
  if (!fileName || !*fileName) {
    if (error) ErrorCode::makeError(*error, "detectImageTypeInternal", 1, "No filename provided!");
    return -1;
  }
  FILE* f = fopenWithRetry(fileName, "rb");
  if (!f) {
    if (error) *error = makeOpenFileError("detectImageTypeInternal");
    return -1;
  }
  // Zeroed, so that a file shorter than a signature is compared with zeros and not with stray
  // bytes. The TGA and PSD tests, which read numbers, also check n.
  unsigned char b[1024] = {};
  const size_t n = std::fread(b, 1, sizeof b, f);
  std::fclose(f);
  if (n == 0) {
    if (error) ErrorCode::makeError(*error, "detectImageTypeInternal", 2, "Failed to read the header!");
    return -1;
  }
  static const unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  auto is = [&](const void* magic, size_t len) { return std::memcmp(b, magic, len) == 0; };
  if (is(kPng, 8)) return rowOfType(kImageTypePNG);
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[3] >= 0xC0) return rowOfType(kImageTypeJPG);
  if (is("BM", 2)) return rowOfType(kImageTypeBMP);
  if (is("\x76\x2F\x31\x01", 4)) return rowOfType(kImageTypeEXR);
  if (is("#?", 2)) return rowOfType(kImageTypeHDR);
  if (is("\x01\xDA", 2)) return rowOfType(kImageTypeSGI);
  if (is("\x53\x80\xF6\x34", 4)) return rowOfType(kImageTypePIC);
  if (is("II*\0", 4) || is("MM\0*", 4)) return rowOfType(kImageTypeTIF);
  // TGA is told by plausible header values, so the short signatures above go first. The mask
  // leaves 0 to 3 and 8 to 11 for byte 2, and 8 is then refused. Sizes are little-endian and
  // signed: bytes 80 07 give 1920, while 00 80 gives -32768 and fails. Byte 16 may be up to 8 or a
  // multiple of 8, so 24 passes and 15 does not. A PSD is not caught here, because its third byte,
  // "P" (0x50), fails the mask.
  if (n >= 18) {
    const int width = int16_t(b[12] | b[13] << 8);
    const int height = int16_t(b[14] | b[15] << 8);
    if ((b[2] & 0xF4) == 0 && b[2] != 8 && width > 0 && height > 0 && (b[16] <= 8 || b[16] % 8 == 0))
      return rowOfType(kImageTypeTGA);
  }
  if (n >= 26 && is("8BPS", 4)) {
    // These read big-endian numbers. be32 widens to 64 bits before shifting, so bytes FF FF FF FF
    // give 4294967295 and fail the 30000 limit without a signed overflow.
    auto be16 = [&](int i) { return int(b[i]) << 8 | b[i + 1]; };
    auto be32 = [&](int i) { return int64_t(be16(i)) << 16 | be16(i + 2); };
    const int channels = be16(12), depth = be16(22), mode = be16(24);
    const int64_t height = be32(14), width = be32(18);
    if (be16(4) == 1 && channels >= 1 && channels <= 56 && height >= 1 && height <= 30000 && width >= 1 &&
        width <= 30000 && (depth == 1 || depth == 8 || depth == 16 || depth == 32) &&
        ((mode >= 0 && mode <= 4) || (mode >= 7 && mode <= 9)))
      return rowOfType(kImageTypePSD);
  }
  if (error) *error = ErrorCode(nullptr, ZUtils::kImgErrorFileFormat, nullptr);
  return -1;
}

int getImageFileType(const char* fileName) {
  const int row = detectImageTypeInternal(nullptr, fileName);
  return row < 0 ? -1 : ImageTypeTable[row].type;
}

int getStoredImageHash(const char* fileName, char* buffer, int bufferLength) {
  if (!fileName || !buffer || !ZUtils::fileExists(fileName)) return 0;
  int tried = -1;
  for (int row = 0; row < kImageTypeCount; ++row) {
    if (!matchImageExtension(fileName, row)) continue;
    tried = row;
    // A miss is not final, because the name may belie the content: a TIFF named "a.exr" gets its
    // second chance through the detection below.
    if (ImageTypeTable[row].getStoredHash) {
      const int found = ImageTypeTable[row].getStoredHash(fileName, buffer, bufferLength);
      if (found) return found;
    }
    break;
  }
  const int detected = detectImageTypeInternal(nullptr, fileName);
  if (detected < 0 || detected == tried || !ImageTypeTable[detected].getStoredHash) return 0;
  return ImageTypeTable[detected].getStoredHash(fileName, buffer, bufferLength);
}

int findSHA1Tag(const char* text, char* buffer) {
  if (!text || !buffer) return 0;
  const char* last = nullptr;
  // Each search resumes one character after the last hit, so the loop ends with the final tag in
  // last.
  for (const char* p = std::strstr(text, "SHA-1="); p; p = std::strstr(p + 1, "SHA-1=")) last = p;
  if (!last) return 0;
  const char* digest = last + 6;
  size_t n = std::strlen(digest);
  // A shorter text is copied whole, and the characters are not checked for being digits. The
  // buffer needs 41 bytes, terminator included. A tag with nothing after it gives an empty string
  // and still returns 1.
  if (n > 40) n = 40;
  std::memcpy(buffer, digest, n);
  buffer[n] = '\0';
  return 1;
}

// The header is read first so that a picture over the decode limit is refused before its planes
// are read. A failed open or header is not reported at that point: readPSDPicture is given the
// file name again and its result decides.
ErrorCode LoadPSDFile(const char* fileName, const char* layerName, const char* alphaName, ImgBuffer* sink,
                      IMGINFO* info) {
  int width = 0, height = 0;
  // The document's channels, as stored, are read whole before any is composed.
  if (FILE* f = fopenWithRetry(fileName, "rb")) {
    int channels = 0, depth = 0;
    const int e = readPSDHeaderSize(f, &width, &height, &channels, &depth);
    std::fclose(f);
    if (e == kPSDOk)
      if (ErrorCode tooLarge = ZUtils::checkImageDecodeSize("LoadPSDFile", width, height, channels, depth))
        return tooLarge;
  }
  std::vector<uint8_t> planes[4];
  const int e = readPSDPicture(fileName, layerName, alphaName, &width, &height, planes);
  // Indexed by the PSD reader's error number: 3 becomes image code 7 and 4 becomes 3, while 1, 2,
  // 5 and 6 keep their value.
  static const int kCodes[7] = {0, 1, 2, 7, 3, 5, 6};
  const int code = e >= 1 && e <= 6 ? kCodes[e] : 0;
  if (code != 0) return ZUtils::makeImgError(code);
  sink->setSize(width, height);
  if (!sink->allocate()) return ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
  // The planes hold the rows one after another without gaps, so i runs on across rows and is not
  // reset. A byte of 255 becomes 1.0 and 51 becomes 0.2.
  size_t i = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, ++i)
      sink->setPixel(x, y,
                     ZUtils::AColor(planes[0][i] / 255.0f, planes[1][i] / 255.0f, planes[2][i] / 255.0f,
                                    planes[3][i] / 255.0f));
  // These values describe the composed picture, four channels of one byte each, and not the
  // channels or depth stored in the file.
  if (info) {
    info->width = width;
    info->height = height;
    info->bitsPerPixel = 32;
    info->channels = 4;
    info->bytesPerPixel = 4;
  }
  return {};
}
