/*
 * Sends a rendered image either to one render-image file or to a set of channel files, and matches
 * file extensions against a fixed format table. The settings interfaces all store into one options
 * record held by the writer. A write hangs that record on the image's owner, so that code holding
 * only the pixel source can fetch it through getWriterOptions, and takes it off again before
 * returning. Settings therefore have to be made before the write that should use them.
 */
#include "utils/imagefile/default_image_writer.h"

#include <strings.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/imagefile/image_save.h"
#include "utils/image/img_error.h"
#include "utils/image/pixel_buffer_interface.h"

namespace {

// The position in this table is the format index that callers pass around, so reordering entries
// changes what a stored index means. Order also settles ambiguous prefixes in findImageFormat: "t"
// gives tga at index 2, not tif at index 8, and "p" gives png.
const ImageFormatInfo kFormats[ZUtils::kImageFormatCount] = {
    {"png", "Portable Network Graphics (*.png)", {}},
    {"bmp", "Windows bitmap (*.bmp)", {}},
    {"tga", "Targa image file (*.tga)", {}},
    {"hdr", "Radiance High-Dynamic Range image (*.hdr)", {}},
    {"sgi;rgb;rgba", "Silicon Graphics (*.sgi *.rgb *.rgba)", {}},
    {"jpg;jpeg", "JPEG image file (*.jpg *.jpeg)", {}},
    {"exr", "OpenEXR image file (*.exr)", {}},
    {"pic", "Softimage PICT file (*.pic)", {}},
    {"tif;tiff;tx;tex", "Tagged image file format (*.tif *.tiff)", {}},
    {"psd", "Photoshop (*.psd)", {}},
    {"zvimg", "Zorv image file (*.zvimg)", {}},
};

// Returns a new[] copy that the caller frees with delete[]. The result is null for null text and
// also when the allocation fails.
char* copyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[n];
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Copies up to the first ';' and cuts to fit, always terminating: "jpg;jpeg" becomes "jpg", or
// "jp" in a 3-byte buffer. A null or zero-length buffer is skipped, so callers that want only the
// index can pass none.
void copyCanonical(const char* alternatives, char* out, int outLength) {
  if (!out || outLength <= 0) return;
  int n = 0;
  while (alternatives[n] && alternatives[n] != ';' && n < outLength - 1) {
    out[n] = alternatives[n];
    ++n;
  }
  out[n] = 0;
}

}  // namespace

ImageWriterOptions::ImageWriterOptions() { ZUtils::initZorvInfo(zorvInfo); }

// Only the two scene texts are freed by hand, as they are new[] copies made by setSceneInfo. The
// region data and colour corrections are borrowed pointers and stay with their owners.
ImageWriterOptions::~ImageWriterOptions() {
  delete[] sceneInfo.sceneName;
  delete[] sceneInfo.projectPath;
}

namespace ZUtils {

// Copies the pointers, not what they point to, so the channel objects stay the caller's. Clearing
// comes before the null check, which is how null empties the list.
void RawImageSettingsPart::setChannelList(const Table<void*, 100>* list) {
  Table<void*, 100>& mine = writerOptions().channelList;
  mine.setCount(0);
  if (!list) return;
  for (void* p : *list) mine.append(p);
}

// The old texts are released before their pointers are overwritten. The record then holds its own
// copies, so the caller may free its strings after the call.
void RawImageSettingsPart::setSceneInfo(const SceneInfo& info) {
  SceneInfo& mine = writerOptions().sceneInfo;
  delete[] mine.sceneName;
  delete[] mine.projectPath;
  mine.renderTime = info.renderTime;
  mine.value = info.value;
  mine.sceneName = copyText(info.sceneName);
  mine.projectPath = copyText(info.projectPath);
}

DefaultImageWriter::DefaultImageWriter() = default;
DefaultImageWriter::~DefaultImageWriter() = default;

// Each settings interface carries its own PluginInterface base, so the explicit cast decides which
// base's address is returned. A new interface needs its own case here, since unknown ids go on to
// PluginBase.
PluginInterface* DefaultImageWriter::newInterface(uint64_t id) {
  switch (id) {
    case EXT_IMAGE_WRITER_INTERFACE:
      return static_cast<ImageWriterInterface*>(this);
    case EXT_EXRSETTINGS:
    case EXT_EXRSETTINGS2:
      return static_cast<ExrSettingsInterface2*>(this);
    case EXT_IMAGE_WRITER_FILENAME_FORMAT:
      return static_cast<FileNameFormatInterface*>(this);
    case EXT_PNGSETTINGS:
      return static_cast<PngSettingsInterface*>(this);
    case EXT_JPEGSETTINGS:
      return static_cast<JpegSettingsInterface*>(this);
    case EXT_TIFFSETTINGS:
      return static_cast<TiffSettingsInterface*>(this);
    case EXT_SGISETTINGS:
      return static_cast<SgiSettingsInterface*>(this);
    case EXT_RAW_IMAGE_SETTINGS:
      return static_cast<RawImageSettingsInterface*>(this);
    case EXT_TGASETTINGS:
      return static_cast<TgaSettingsInterface*>(this);
    case EXT_COLOR_CORRECTION_SETTINGS:
      return static_cast<ColorCorrectionSettingsInterface*>(this);
    case EXT_ZORV_INFO:
      return static_cast<ZorvInfoInterface*>(this);
    case EXT_IMAGE_WRITER_OPTIONS:
      return static_cast<ImageWriterOptionsInterface*>(this);
    default:
      return PluginBase::newInterface(id);
  }
}

ErrorCode DefaultImageWriter::write(const char* fileName, int formatIndex, PixelBufferInterface* source,
                                    int flags, int frame) {
  // The option can only add the flag: a caller that passes it keeps it even with the option off.
  if (options.writeColourCorrections) flags |= kWriteColourCorrections;
  PluginBase* owner = source ? source->getOwner() : nullptr;
  auto* optionsPart = static_cast<ImageWriterOptionsInterface*>(this);
  // Must precede the save calls, because getWriterOptions looks the record up on the source's
  // owner.
  if (owner) owner->addInterface(optionsPart, 0);
  const char* env = std::getenv("ZORV_WRITE_COLOR_CORRECTIONS");
  // Tested after the option so that the environment has the last word: a value starting with '0'
  // clears the flag however it was set, while other values change nothing.
  if (env && env[0] == '0') flags &= ~kWriteColourCorrections;

  char extension[64];
  const int index = findImageFormat(fileName, extension, sizeof extension);
  ErrorCode result;
  // The index test has to come first, because for a null or empty name findImageFormat returns -1
  // without filling the buffer. The comparison can be case-sensitive since the buffer holds the
  // table's lower-case canonical text, so "A.EXR" arrives as "exr". An exr name without the
  // render-image flag goes to the channel files, and formatIndex matters only on that branch.
  if (index >= 0 && (std::strcmp(extension, "zvimg") == 0 ||
                     (std::strcmp(extension, "exr") == 0 && (flags & kWriteRenderImageExr)))) {
    result = saveImageFile(fileName, this, source, frame, options.frameDigits, this, flags);
  } else {
    result = writeChannelFiles(fileName, source, formatIndex, frame, options.separator, options.frameDigits,
                               options.channelSubfolders, flags, options.nameColourChannel,
                               options.rawPixelAspect);
  }
  // The attached interface is part of this writer, so it must not stay on an owner that may
  // outlive it.
  if (owner) owner->removeInterface(optionsPart);
  return result;
}

bool DefaultImageWriter::getOutputFileName(const char* fileName, int, int flags, int frame, char* buffer,
                                           int bufferLength) {
  ChannelInfo colour;
  colour.type = 0;
  colour.name = "rgba";
  colour.id = 1;
  return makeChannelFileName(fileName, colour, options.separator, (flags & kWriteInsertFrame) != 0, frame,
                             options.frameDigits, buffer, bufferLength, options.channelSubfolders, false);
}

bool DefaultImageWriter::getFormatInfo(int index, ImageFormatInfo* info) {
  if (index < 0 || index >= kImageFormatCount || !info) return false;
  *info = kFormats[index];
  return true;
}

void DefaultImageWriter::setZorvInfo(const ZorvInfoTable& table) {
  options.zorvInfo.clear();
  for (auto it = table.begin(); it != table.end(); ++it) options.zorvInfo.findOrInsert(it.key(), it.value());
}

// The caller owns the copy, and later changes to it do not reach the writer. The pointer is null
// when the table cannot be allocated.
std::unique_ptr<ZorvInfoTable> DefaultImageWriter::getZorvInfo() {
  auto copy = std::unique_ptr<ZorvInfoTable>(new (std::nothrow) ZorvInfoTable(10, 0.8f, 0.25f));
  if (!copy) return copy;
  for (auto it = options.zorvInfo.begin(); it != options.zorvInfo.end(); ++it)
    copy->findOrInsert(it.key(), it.value());
  return copy;
}

ImageWriterInterface* newDefaultImageWriter() {
  auto* writer = new (std::nothrow) DefaultImageWriter();
  return writer ? static_cast<ImageWriterInterface*>(writer) : nullptr;
}

// The downcast is unchecked, so the pointer must come from newDefaultImageWriter and not from
// another implementation of the interface.
void deleteDefaultImageWriter(ImageWriterInterface* writer) {
  if (!writer) return;
  delete static_cast<DefaultImageWriter*>(writer);
}

ImageWriterOptionsInterface* getWriterOptions(PixelBufferInterface* source) {
  PluginBase* owner = source ? source->getOwner() : nullptr;
  if (!owner) return nullptr;
  return static_cast<ImageWriterOptionsInterface*>(owner->newInterface(EXT_IMAGE_WRITER_OPTIONS));
}

int findImageFormat(const char* fileName, char* extension, int extensionLength) {
  if (!fileName || !*fileName) return -1;
  const char* dot = std::strrchr(fileName, '.');
  const char* ext = dot ? dot + 1 : fileName;
  const size_t length = std::strlen(ext);
  if (extension && extensionLength > 0) extension[0] = 0;
  for (int i = 0; i < kImageFormatCount; ++i) {
    const char* alternative = kFormats[i].extensions;
    while (*alternative) {
      const char* end = std::strchr(alternative, ';');
      const size_t altLength = end ? size_t(end - alternative) : std::strlen(alternative);
      // The name's extension may be shorter than the alternative but not longer: "jpe" fails on
      // "jpg", matches "jpeg" and yields index 5 with "jpg", while "jpegs" matches neither.
      if (length <= altLength && strncasecmp(alternative, ext, length) == 0) {
        copyCanonical(kFormats[i].extensions, extension, extensionLength);
        return i;
      }
      if (!end) break;
      alternative = end + 1;
    }
  }
  return -1;
}

// Only -1 means "take it from the name"; other negative indexes are errors and leave the buffer
// untouched. Index 4 gives "sgi" whatever the file is called.
ErrorCode getImageFormatExtension(int formatIndex, const char* fileName, char* buffer, int bufferLength) {
  if (formatIndex == -1) {
    if (findImageFormat(fileName, buffer, bufferLength) < 0) return makeImgError(kImgErrorNotSupported);
    return {};
  }
  if (formatIndex < 0 || formatIndex >= kImageFormatCount) return makeImgError(kImgErrorNotSupported);
  copyCanonical(kFormats[formatIndex].extensions, buffer, bufferLength);
  return {};
}

int findImageFormatExact(const char* extension, char* canonical, int canonicalLength) {
  // Cleared before the argument check, so every failure leaves an empty string in a usable buffer.
  if (canonical && canonicalLength > 0) canonical[0] = 0;
  if (!extension || !*extension) return -1;
  const size_t length = std::strlen(extension);
  for (int i = 0; i < kImageFormatCount; ++i) {
    const char* alternative = kFormats[i].extensions;
    while (*alternative) {
      const char* end = std::strchr(alternative, ';');
      const size_t altLength = end ? size_t(end - alternative) : std::strlen(alternative);
      // Equal lengths are what rule out prefixes here: "tiff" gives index 8 and "tif", but "ti",
      // which findImageFormat accepts, gives -1.
      if (length == altLength && strncasecmp(alternative, extension, length) == 0) {
        copyCanonical(kFormats[i].extensions, canonical, canonicalLength);
        return i;
      }
      if (!end) break;
      alternative = end + 1;
    }
  }
  return -1;
}

}  // namespace ZUtils
