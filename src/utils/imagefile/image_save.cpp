/*
 * Saves rendered images, either whole through saveImageFile or channel by channel through
 * writeChannelFiles. The latter finds the alpha channel, builds a file name for each channel with
 * makeChannelFileName and hands the channel to saveChannelFile, which chooses the writer by
 * extension. Both ways go through saveThroughTemporary with two callbacks: one writes to the path
 * it is given, the other words the error for a file that could not be made. The report functions
 * pass errors to the pixel request, and ImageWriteCb sets up such a request and owns its row
 * buffers.
 */
#include "utils/imagefile/image_save.h"

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/win32_error.h"
#include "platform/zorv/zorv_alloc.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/exr_cryptomatte.h"
#include "utils/imagefile/exr_file.h"
#include "utils/imagefile/image_file.h"
#include "utils/core/atomic_file_save.h"
#include "utils/core/file_system.h"
#include "utils/core/frame_number.h"
#include "utils/imagefile/image_writers.h"
#include "utils/image/img_error.h"
#include "utils/core/paths.h"
#include "utils/image/pixel_buffer_interface.h"
#include "utils/renderimage/render_region_data.h"
#include "utils/renderimage/ri_file.h"

namespace {

bool isAlphaId(int id) { return id == 2 || id == ZUtils::kChannelIdAlpha; }
bool isColourId(int id) { return id == 1 || id == ZUtils::kChannelIdColor; }

// The search goes on behind the inserted text, so a replacement that contains the pattern cannot
// loop. The pattern must not be empty; the callers pass fixed texts.
void replaceAll(std::string& s, const std::string& what, const std::string& with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// Makes a channel name fit for a file name: "Z Depth.1" becomes "Z_Depth_1", so no dot or folder
// separator gets in. The work is done byte by byte, so a two-byte UTF-8 character becomes two
// underscores. A channel without a name gives an empty text.
std::string displayName(const ZUtils::ChannelInfo& channel) {
  if (isColourId(channel.id)) return "rgba";
  std::string name = channel.name ? channel.name : "";
  for (char& c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) c = '_';
  return name;
}

// Cuts without notice: at most outLength - 1 bytes are copied, and the terminator is always
// written when there is room for one.
void copyCut(const std::string& s, char* out, int outLength) {
  if (!out || outLength <= 0) return;
  const size_t n = std::min(s.size(), size_t(outLength - 1));
  std::memcpy(out, s.data(), n);
  out[n] = 0;
}

}  // namespace

namespace ZUtils {

// The source is not handed on: the render-image writers take the region from the writer's raw-image
// settings.
ErrorCode saveImageFile(const char* fileName, ImageWriterInterface* writer, PixelBufferInterface*, int frame,
                        int frameDigits, ZorvInfoInterface* info, int flags) {
  char extension[64];
  if (findImageFormat(fileName, extension, sizeof extension) < 0) return makeImgError(kImgErrorNotSupported);
  char name[512];
  copyCut(fileName, name, sizeof name);
  if (flags & kWriteInsertFrame) {
    // A copy, because makeFramePath writes its result into name and must not read from the same
    // buffer.
    const std::string given = name;
    makeFramePath(given.c_str(), frameDigits, frame, name, sizeof name, true);
  }
  PluginBase* owner = writer ? writer->getOwner() : nullptr;
  const bool zvimg = std::strcmp(extension, "zvimg") == 0;
  // Of the formats that findImageFormat accepts, only these two are saved whole.
  if (!zvimg && std::strcmp(extension, "exr") != 0) return makeImgError(kImgErrorNotSupported);
  return saveThroughTemporary(
      name,
      [&](const char* path) {
        return zvimg ? SaveZVIMGFile(path, owner, info, (flags & kWriteColourCorrections) != 0)
                     : SaveEXRFile(path, owner, info, flags);
      },
      [&](int error) {
        // The inner error keeps the system's reason. The outer one names the writer and the
        // requested file, not the temporary.
        return ErrorCode(ErrorCode("saveImageFile", error, "%s", std::strerror(error)),
                         zvimg ? "SaveZVIMGFile" : "SaveEXRFile", -3, "Error creating image file \"%s\".", name);
      });
}

// True tells writeChannelFiles to create the folder of the name, which is the case when a
// placeholder was replaced or a channel subfolder asked for. Without a placeholder, a colour
// channel keeps the plain name unless channelSubfolders and nameColourChannel are both set.
bool makeChannelFileName(const char* fileName, const ChannelInfo& channel, char separator, bool insertFrame,
                         int frame, int frameDigits, char* out, int outLength, bool channelSubfolders,
                         bool nameColourChannel) {
  const bool colour = isColourId(channel.id);
  const std::string display = displayName(channel);
  std::string name = fileName ? fileName : "";
  const CharString expanded = expandFrameNumber(name.c_str(), frame);
  // A changed text means that the name held a frame placeholder. The number is then in place
  // already and must not be inserted again.
  if (name != (expanded.ptr() ? expanded.ptr() : "")) {
    name = normalizePath(expanded.ptr()).ptr();
    insertFrame = false;
  }
  bool result = false;
  if (name.find("<reName>") != std::string::npos) {
    if (colour && nameColourChannel) {
      replaceAll(name, "<reName>", "rgba");
    } else if (colour) {
      // The form with the dot goes first, so that "shot.<reName>.exr" becomes "shot.exr" and not
      // "shot..exr". A placeholder that was a whole folder leaves "out//a.exr", which is why the
      // path is normalised afterwards.
      replaceAll(name, ".<reName>", "");
      replaceAll(name, "<reName>", "");
      name = normalizePath(name.c_str()).ptr();
    } else {
      replaceAll(name, "<reName>", display);
    }
    result = true;
  } else if (!colour || (channelSubfolders && nameColourChannel)) {
    std::string text;
    if (separator) text += separator;
    text += display;
    std::string buffer(name.size() + text.size() + 2, '\0');
    insertBeforeExtension(name.c_str(), text.c_str(), buffer.data(), int(buffer.size()), false);
    // Assigned through c_str so that the unused zeros at the end of the buffer do not become part
    // of the name.
    name = buffer.c_str();
    if (channelSubfolders) {
      const size_t slash = name.find_last_of("/\\");
      // For display "Z", "out/a.Z.exr" becomes "out/Z/a.Z.exr". A name without a folder gets no
      // subfolder.
      if (slash != std::string::npos && slash > 0) name.insert(slash + 1, display + "/");
      result = true;
    }
  }
  if (insertFrame)
    makeFramePath(name.c_str(), frameDigits, frame, out, outLength, true);
  else
    copyCut(name, out, outLength);
  return result;
}

ErrorCode writeChannelFiles(const char* fileName, PixelBufferInterface* source, int formatIndex, int frame,
                            char separator, int frameDigits, bool channelSubfolders, int flags,
                            bool nameColourChannel, float pixelAspect) {
  if (!source) return makeImgError(kImgErrorInternal);
  const int count = source->getNumChannels();
  int alpha = -1;
  // The first channel with an alpha id is offered to each saved channel as its alpha; -1 stands
  // for none.
  if (!(flags & kWriteNoAlphaPairing)) {
    for (int i = 0; i < count && alpha < 0; ++i) {
      ChannelInfo info;
      if (source->getChannelInfo(i, &info) && isAlphaId(info.id)) alpha = i;
    }
  }
  char extension[64];
  if (ErrorCode e = getImageFormatExtension(formatIndex, fileName, extension, sizeof extension)) return e;
  // Once per save: the Cryptomatte channels the extra attributes name.
  CryptomatteChannelLookup cryptomatte;
  if (std::strcmp(extension, "exr") == 0) {
    const ImageWriterOptions& options = writerOptionsFor(source);
    if (options.exrExtraAttributes.ptr() && *options.exrExtraAttributes.ptr())
      (void)AttrParser<CryptomatteChannelLookup>::WriteEXRExtraAttributes(cryptomatte, options.exrExtraAttributes);
  }

  // An index other than -1 asks for that channel alone. It is saved under fileName as given,
  // without a channel name or frame number, and the skip flags are not consulted.
  const int single = source->reservedQuery();
  if (single != -1) {
    ChannelInfo info;
    source->getChannelInfo(single, &info);
    return saveChannelFile(fileName, source, single, alpha, formatIndex, flags, pixelAspect, &cryptomatte,
                           info.name);
  }
  ErrorCode first;
  for (int i = 0; i < count; ++i) {
    ChannelInfo info;
    if (!source->getChannelInfo(i, &info)) continue;
    const int channelFlags = source->getChannelFlags(i);
    // Any one of the bits 0x200, 0x20 and 0x2 is enough to leave the channel out.
    if (channelFlags & 0x222) continue;
    if ((flags & kWriteSkipAlpha) && isAlphaId(info.id)) continue;
    if ((flags & kWriteSkipColour) && info.id == kChannelIdColor) continue;
    // Kept apart from flags, so that float output for one channel does not carry over to the next.
    const int channelWriteFlags = flags | ((channelFlags & 0x40) ? kWriteFloatExr : 0);
    char name[1024];
    const bool insertFrame = (flags & kWriteInsertFrame) && !(flags & kWriteNoChannelFrame);
    if (makeChannelFileName(fileName, info, separator, insertFrame, frame, frameDigits, name, sizeof name,
                            channelSubfolders, nameColourChannel)) {
      const CharString folder = getDirectoryName(name);
      // A folder that cannot be made shows up as the open error of the file.
      if (folder.ptr() && *folder.ptr()) (void)createPath(folder.ptr());
    }
    ErrorCode e = saveChannelFile(name, source, i, alpha, formatIndex, channelWriteFlags, pixelAspect,
                                  &cryptomatte, info.name);
    // A failed channel does not stop the others, and only the first error is returned.
    if (e && !first) first = std::move(e);
  }
  return first;
}

ErrorCode saveChannelFile(const char* fileName, PixelBufferInterface* source, int channel, int alphaChannel,
                          int formatIndex, int flags, float pixelAspect, CryptomatteChannelLookup* cryptomatte,
                          const char* channelName) {
  char extension[64];
  if (getImageFormatExtension(formatIndex, fileName, extension, sizeof extension))
    return makeImgError(kImgErrorNotSupported);
  const auto is = [&](const char* e) { return std::strcmp(extension, e) == 0; };
  using Save = ErrorCode (*)(const char*, PixelBufferInterface*, int, int, int);
  const struct {
    const char* extension;
    // Null for exr, whose writer takes more arguments and is called directly below.
    Save save;
    const char* where;
    // False for bmp and hdr, whose writers get -1 in place of the alpha channel.
    bool alpha;
  } formats[] = {{"png", SavePNGFile_pb, "SavePNGFile_pb", true},  {"bmp", SaveBMPFile_pb, "SaveBMPFile_pb", false},
                 {"tga", SaveTGAFile_pb, "SaveTGAFile_pb", true},  {"hdr", SaveHDRFile_pb, "SaveHDRFile_pb", false},
                 {"pic", SavePICFile_pb, "SavePICFile_pb", true},  {"sgi", SaveSGIFile_pb, "SaveSGIFile_pb", true},
                 {"jpg", SaveJPGFile_pb, "SaveJPGFile_pb", true},  {"tif", SaveTIFFile_pb, "SaveTIFFile_pb", true},
                 {"exr", nullptr, "SaveEXRFile_pb", true}};
  // "psd" and "zvimg" have no per-channel writer.
  const auto* format = std::find_if(std::begin(formats), std::end(formats), [&](const auto& f) { return is(f.extension); });
  if (format == std::end(formats)) return makeImgError(kImgErrorNotSupported);
  const int alpha = format->alpha ? alphaChannel : -1;
  // Every format's library writes the temporary; the old file goes only for a complete new one.
  return saveThroughTemporary(
      fileName,
      [&](const char* path) {
        if (format->save) return format->save(path, source, channel, alpha, flags);
        return SaveEXRFile_pb(path, source, channel, alphaChannel, flags, pixelAspect, cryptomatte, channelName);
      },
      [&](int error) { return makeOpenFileError(format->where, fileName, error); });
}

// Without the error interface the report is dropped, and requestHasError then answers false, so a
// writer that depends on the answer needs a request that offers it.
void reportRequestError(GetChannelPixelsCb* writer, const ErrorCode& error) {
  auto* sink = static_cast<ZorvSetErrorCallback*>(writer->newInterface(EXT_ZORV_GET_CHANNEL_PIXELS_SET_ERR));
  if (sink) sink->setError(error);
}

void reportWriteError(GetChannelPixelsCb* writer, const char* where, const char* format, ...) {
  char message[ErrorRecord::kMessageSize];
  va_list args;
  va_start(args, format);
  // A message longer than the record is cut to fit, terminator included.
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // Passed through "%s", so that percent signs in the finished text are not read as format
  // directives.
  reportRequestError(writer, ErrorCode(where, kImgErrorWriting, "%s", message));
}

bool requestHasError(GetChannelPixelsCb* writer) {
  auto* sink = static_cast<ZorvSetErrorCallback*>(writer->newInterface(EXT_ZORV_GET_CHANNEL_PIXELS_SET_ERR));
  return sink && sink->hasError();
}

const ImageWriterOptions& writerOptionsFor(PixelBufferInterface* source) {
  // Static, so that the returned reference outlives the call. Otherwise the reference points into
  // the part that belongs to the source and lasts only as long as that part.
  static const ImageWriterOptions defaults;
  const ImageWriterOptionsInterface* part = getWriterOptions(source);
  return part ? part->options : defaults;
}

ErrorCode makeWriteError(const char* where) {
  // Taken first, so this must be called right after the failed write. The system code is derived
  // from it and not from the last system error, which may come from some other call.
  const int err = errno;
  return ErrorCode(where, kImgErrorWriting, "Failed to write file: %i (%i)", err,
                   int(win32::errorFromErrno(err)));
}

}  // namespace ZUtils

ImageWriteCb::ImageWriteCb(int channelIndex, int alpha, int width, int height, PixelFormat format, int blue,
                           int flags) {
  channel = channelIndex;
  alphaChannel = alpha;
  rect.x0 = 0;
  rect.y0 = 0;
  // x1 and y1 lie one past the last pixel, so x1 - x0 equals the width: a row of 1920 pixels runs
  // from 0 to 1920.
  rect.x1 = width;
  rect.y1 = height;
  rect.width = width;
  rect.height = height;
  pixelFormat = format;
  blueFirst = blue;
  conversionMode = (flags & ZUtils::kWriteColourCorrections) ? 4 : 3;
  pixelSize = ZUtils::getPixelFormatSize(format);
  // The two values differ only in bit 0x10.
  requestFlags = (flags & ZUtils::kWriteRequestFlag10) ? 0x58 : 0x48;
}

ImageWriteCb::~ImageWriteCb() { freeBuffers(); }

// Adds count rows to those already held. rowBytes is a single value for the whole table, so
// freeBuffers has to come first when the width changes.
ZUtils::ErrorCode ImageWriteCb::allocateBuffers(int width, int count) {
  rowBytes = width * pixelSize;
  if (count > buffers.capacity) {
    const int32_t kept = buffers.count;
    buffers.setCount(count, true);
    // Only the capacity is wanted. With the count put back, append continues after the rows
    // already held and not after a run of unset slots.
    buffers.count = kept;
  }
  const int size = getAllocationSize(rowBytes);
  for (int i = 0; i < count; ++i) {
    // At least one byte is requested, so that a null result means failure even for a row of size
    // 0.
    auto* row = static_cast<uint8_t*>(zorv::allocate(size_t(std::max(size, 1))));
    // Rows appended before the failure stay in the table, and the destructor frees them.
    if (!row)
      return ZUtils::ErrorCode("ImageWriteCb::allocateBuffers", 4, "Failed to allocate %d bytes", size);
    // Bytes the conversion does not set (BMP padding) stay zero.
    std::memset(row, 0, size_t(size));
    buffers.append(row);
  }
  return {};
}

void ImageWriteCb::freeBuffers() {
  for (uint8_t* row : buffers) zorv::free(row);
  // With the count at 0, a second call, such as the destructor's, frees nothing twice. The table
  // itself is kept for further rows.
  buffers.count = 0;
}
