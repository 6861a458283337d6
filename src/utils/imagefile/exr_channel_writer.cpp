// One channel of an image as a single-part scanline EXR file (the "exr" branch of the per-channel
// road), and the Cryptomatte writers of the extra-attribute text.
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "utils/image/data_window.h"
#include "utils/imagefile/default_image_writer.h"
#include "utils/imagefile/exr_cryptomatte.h"
#include "utils/imagefile/exr_file.h"
#include "utils/imagefile/exr_streams.h"
#include "utils/imagefile/image_save.h"
#include "utils/image/pixel_buffer_interface.h"
#include "utils/renderimage/ri_file.h"

using ZUtils::ErrorCode;

namespace ZUtils {

// Collects one entry for each accepted name. "cryptomatte/1a2b/name" with the text "CryptoObject"
// gives the entry {CryptoObject, 1a2b}; names of another shape are ignored without an error,
// because ordinary attributes pass through here too.
void CryptomatteChannelLookup::addString(const char* name, const char* text) {
  // "cryptomatte/<hex>/name": three non-empty parts.
  const std::string n = name ? name : "";
  const size_t a = n.find('/');
  if (a == std::string::npos) return;
  const size_t b = n.find('/', a + 1);
  // A second slash is required and a third one rejects the name, so "cryptomatte/1a2b/name/x" is
  // no entry.
  if (b == std::string::npos || n.find('/', b + 1) != std::string::npos) return;
  const std::string first = n.substr(0, a), middle = n.substr(a + 1, b - a - 1), last = n.substr(b + 1);
  if (first != "cryptomatte" || last != "name" || middle.empty()) return;
  // The number itself is not used; only the place where parsing stops matters. It has to be the
  // end of the part, so "1a2b" passes and "1axy" stops at "x" and is refused. An id too long for
  // 64 bits still passes.
  char* end = nullptr;
  (void)std::strtoull(middle.c_str(), &end, 16);
  if (!end || *end) return;
  entries.push_back({text ? text : "", middle});
}

// Returns what ExrHeaderWrapper would return for the same text. The header is new on each call, so
// two tuples of one name but different types cannot clash here.
bool CryptomatteChannelLookup::addTuple(const char* name, const char* text) {
  // Classified as the header writer would, written nowhere.
  Imf::Header scratch;
  ExrHeaderWrapper wrapper(scratch);
  return wrapper.addTuple(name, text);
}

// Keeps a reference to the lookup, which must outlive the filter. A final "00" is cut so that the
// channel "CryptoObject00" compares equal to the entry name "CryptoObject"; any other ending stays
// as it is.
CryptomatteAttrFilter::CryptomatteAttrFilter(const CryptomatteChannelLookup& l, Imf::Header& header,
                                             const char* channelName)
    : list(l), wrapper(header), baseName(channelName ? channelName : "") {
  if (baseName.size() >= 2 && baseName.compare(baseName.size() - 2, 2, "00") == 0)
    baseName.resize(baseName.size() - 2);
}

// The first entry whose id prefix matches decides. With the entries {CryptoObject, 1a} and
// {CryptoMaterial, 2b} and the base name "CryptoObject", "cryptomatte/1a/manifest" is written and
// "cryptomatte/2b/manifest" is dropped. Text that matches no entry is written unchanged.
void CryptomatteAttrFilter::addString(const char* name, const char* text) {
  const std::string n = name ? name : "";
  for (const CryptomatteChannelLookup::Entry& e : list.entries) {
    // The closing slash keeps the id "1a" from also matching names that belong to "1ab".
    const std::string prefix = "cryptomatte/" + e.identifier + "/";
    if (n.compare(0, prefix.size(), prefix) == 0) {
      if (e.name == baseName) wrapper.addString(name, text);
      return;
    }
  }
  wrapper.addString(name, text);
}

}  // namespace ZUtils

namespace {

// Rows of the image into one scanline each: the request's row lands in the float (or integer)
// buffer, whose slices read every row from the same place.
class EXRWriter : public ImageWriteCb {
 public:
  // The file and both row buffers are borrowed from SaveEXRFile_pb and must outlive the writer;
  // the four half flags are copied.
  EXRWriter(int channel, int alpha, const RegionRect& d, int format, int mode, int flags, Imf::OutputFile* out,
            float* floats, uint32_t* ints, bool integer, const bool* halfComponents)
      : ImageWriteCb(channel, alpha, 0, 0, format, 0, flags),
        file(out),
        floatRow(floats),
        intRow(ints),
        isInteger(integer) {
    rect = d;
    conversionMode = mode;
    std::copy(halfComponents, halfComponents + 4, half4);
  }

  // Each call writes exactly one scanline, and the row number is not looked at. The rows must
  // therefore arrive whole and from top to bottom, the order in which the file takes them.
  void bufferReady(int x0, int x1, int, void* buffer, void*, int, int) override {
    if (ZUtils::requestHasError(this)) return;
    const int n = x1 - x0;
    // The row buffer starts at the left edge of the data window, not at image column 0.
    const int at = x0 - rect.x0;
    if (isInteger) {
      std::memcpy(intRow + at, buffer, size_t(n) * 4);
    } else {
      float* row = floatRow + size_t(at) * 4;
      std::memcpy(row, buffer, size_t(n) * 16);
      // The half goes into the low 16 bits of the float's own slot, so 1.0 becomes 0x00003C00. The
      // slices can then keep a stride of 16 bytes for both pixel types.
      for (int i = 0; i < n * 4; ++i) {
        if (!half4[i % 4]) continue;
        const uint32_t bits = half(row[i]).bits();
        std::memcpy(&row[i], &bits, 4);
      }
    }
    // The EXR library throws on failure. The exception ends here and becomes an error of the
    // request, which the check at the top looks for on later rows.
    try {
      file->writePixels(1);
    } catch (const std::exception& e) {
      ZUtils::reportWriteError(this, "SaveEXRFile_pb", "EXR write error: %s", e.what() ? e.what() : "NULL");
    }
  }

  Imf::OutputFile* file;
  float* floatRow;
  uint32_t* intRow;
  bool isInteger;
  bool half4[4] = {false, false, false, false};
};

}  // namespace

// Settles the data window, fills the header, then lets the source push its rows through EXRWriter
// into the file. Exceptions from the EXR library come back as an ErrorCode.
ErrorCode SaveEXRFile_pb(const char* fileName, ZUtils::PixelBufferInterface* source, int channel,
                         int alphaChannel, int flags, float pixelAspect, ZUtils::CryptomatteChannelLookup* crypto,
                         const char* channelName) {
  static constexpr const char* kWhere = "SaveEXRFile_pb";
  if (!source) return ErrorCode(kWhere, 7, "EXR write error: %s", "no image");
  // OpenEXR refuses a ratio that is not positive; writers that never set one mean square pixels.
  if (!(pixelAspect > 0.0f) || !std::isfinite(pixelAspect)) pixelAspect = 1.0f;
  const ImageWriterOptions& o = ZUtils::writerOptionsFor(source);
  const int W = source->getWidth(), H = source->getHeight();
  // Crop edges as left, top, right, bottom; right and bottom are exclusive.
  int r[4] = {0, 0, W, H};
  if (!o.cropRegion.wholeImage)
    r[0] = o.cropRegion.x, r[1] = o.cropRegion.y, r[2] = o.cropRegion.x + o.cropRegion.width,
    r[3] = o.cropRegion.y + o.cropRegion.height;
  RegionRect d;
  d.x0 = 0, d.y0 = 0, d.x1 = W, d.y1 = H;
  // This flag wins over 0x800: the computed window is cut to the crop. If nothing is left, one
  // pixel at the crop's corner stands in, since an EXR file cannot have an empty window.
  if (flags & 0x400) {
    d = ZUtils::computeDataWindow(source, W, H);
    d.x0 = std::max(d.x0, r[0]), d.y0 = std::max(d.y0, r[1]);
    d.x1 = std::min(d.x1, r[2]), d.y1 = std::min(d.y1, r[3]);
    if (d.x1 <= d.x0 || d.y1 <= d.y0) d.x0 = r[0], d.y0 = r[1], d.x1 = r[0] + 1, d.y1 = r[1] + 1;
  } else if (flags & 0x800) {
    // A crop may reach past the image: x 1800 with width 200 in a 1920 wide image gives 1800 to
    // 1920.
    d.x0 = std::clamp(r[0], 0, W), d.x1 = std::clamp(r[2], 0, W);
    d.y0 = std::clamp(r[1], 0, H), d.y1 = std::clamp(r[3], 0, H);
  }
  d.width = d.x1 - d.x0;
  d.height = d.y1 - d.y0;
  if (d.width <= 0 || d.height <= 0)
    return ErrorCode(kWhere, 7, "EXR write error: %s", "empty data window");
  // The offsets move only the window stored in the file. Pixels are still requested at image
  // coordinates, so the slice bases below have to include the offsets.
  const int ox = o.dataWindowOffsetX, oy = o.dataWindowOffsetY;
  std::vector<float> floats(size_t(d.width) * 4);
  std::vector<uint32_t> ints(size_t(d.width));
  const bool alpha = alphaChannel >= 0;
  const Imf::Compression compression = Imf::Compression(exrCompressionOfCode(o.exrCompression));

  try {
    const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(W - 1, H - 1));
    // EXR windows include their last pixel, hence the -1: a width of 1920 is stored as 0 to 1919.
    const Imath::Box2i data(Imath::V2i(d.x0 + ox, d.y0 + oy), Imath::V2i(d.x1 - 1 + ox, d.y1 - 1 + oy));
    Imf::Header header(display, data, pixelAspect, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, compression);
    if (o.exrExtraAttributes.ptr() && *o.exrExtraAttributes.ptr()) {
      ErrorCode e;
      if (crypto && channelName) {
        ZUtils::CryptomatteAttrFilter filter(*crypto, header, channelName);
        e = ZUtils::AttrParser<ZUtils::CryptomatteAttrFilter>::WriteEXRExtraAttributes(filter, o.exrExtraAttributes);
      } else {
        ZUtils::ExrHeaderWrapper wrapper(header);
        e = ZUtils::AttrParser<ZUtils::ExrHeaderWrapper>::WriteEXRExtraAttributes(wrapper, o.exrExtraAttributes);
      }
      // A bad attribute text is only printed. The image is still written, with the attributes that
      // were added before the error.
      if (e) {
        char text[512];
        e.toString(text, 511);
        std::fprintf(stderr, "%s\n", text);
      }
    }
    if (o.exrCamera.present) {
      const ExrCameraInfo& c = o.exrCamera;
      Imath::M44f m;
      for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = c.transform[i];
      header.insert("cameraTransform", Imf::M44fAttribute(m));
      header.insert("cameraProjection", Imf::IntAttribute(c.projection));
      const std::pair<const char*, float> values[] = {
          {"cameraAperture", c.aperture},     {"cameraFov", c.fieldOfView},     {"cameraTargetDistance", c.targetDistance},
          {"cameraNearRange", c.nearRange},   {"cameraFarRange", c.farRange},   {"cameraNearClip", c.nearClip},
          {"cameraFarClip", c.farClip},       {"cameraFocalLength", c.focalLength}, {"cameraFNumber", c.fNumber}};
      for (const auto& [name, value] : values) header.insert(name, Imf::FloatAttribute(value));
    }
    for (auto it = o.zorvInfo.begin(); it != o.zorvInfo.end(); ++it)
      header.insert(std::string("zorvInfo/") + (it.key() ? it.key() : ""),
                    Imf::StringAttribute(it.value().ptr() ? it.value().ptr() : ""));
    PluginBase* owner = source->getOwner();
    if (auto* layers = owner ? static_cast<FrameBufferLayersInterface*>(owner->newInterface(kFrameBufferLayersId))
                             : nullptr) {
      ZUtils::CharString text;
      if (!layers->getLayersJson(text) && text.ptr() && *text.ptr())
        header.insert("zwk2_layers_json", Imf::StringAttribute(text.ptr()));
    }

    Imf::PixelType type = o.exrBitsPerChannel == 32 || (flags & ZUtils::kWriteFloatExr) ? Imf::FLOAT : Imf::HALF;
    ZUtils::ChannelInfo info;
    const bool exists = source->getChannelInfo(channel, &info) != 0;
    const bool integer = (flags & ZUtils::kWriteExrIntegers) && exists && info.type == 4;
    Imf::FrameBuffer fb;
    bool halfComponents[4] = {false, false, false, false};
    // The format has to agree with the bytes per pixel that bufferReady copies: 16 for 303 and 4
    // for 102.
    int format = 303;
    if (integer) {
      format = 102;
      header.channels().insert(info.name ? info.name : "", Imf::Channel(Imf::UINT, 1, 1, false));
      // The library adds x * 4 with x counted in file coordinates, so the first column is
      // subtracted beforehand. With x0 100 and offset 10 the base lies 440 bytes lower and pixel
      // 110 hits ints[0]. The row stride of 0 makes every scanline read the same buffer.
      const uintptr_t base = reinterpret_cast<uintptr_t>(ints.data()) - uintptr_t(intptr_t(d.x0 + ox)) * 4;
      fb.insert(info.name ? info.name : "", Imf::Slice(Imf::UINT, reinterpret_cast<char*>(base), 4, 0));
    } else {
      const char* names[4] = {"R", "G", "B", "A"};
      // The DWA codecs choose lossy coding by channel name, and R, G and B are among those names.
      // Cryptomatte values must survive bit for bit, so they get other names and full floats.
      if (crypto && (compression == Imf::DWAA_COMPRESSION || compression == Imf::DWAB_COMPRESSION) && exists &&
          info.name) {
        for (const ZUtils::CryptomatteChannelLookup::Entry& e : crypto->entries)
          if (std::strncmp(info.name, e.name.c_str(), e.name.size()) == 0) {
            names[0] = "red", names[1] = "green", names[2] = "blue";
            type = Imf::FLOAT;
            break;
          }
      }
      const uintptr_t base = reinterpret_cast<uintptr_t>(floats.data()) - uintptr_t(intptr_t(d.x0 + ox)) * 16;
      for (int k = 0; k < (alpha ? 4 : 3); ++k) {
        header.channels().insert(names[k], Imf::Channel(type, 1, 1, false));
        fb.insert(names[k], Imf::Slice(type, reinterpret_cast<char*>(base + uintptr_t(k) * 4), 16, 0));
        halfComponents[k] = type == Imf::HALF;
      }
    }
    // The failure record is declared outside the block because the file object can still report
    // into it while it is being destroyed.
    ErrorCode result, lost;
    {
      EXROutputFile out(fileName, header, Imf::globalThreadCount());
      out.m_stream.reportFailureTo(&lost);
      out.setFrameBuffer(fb);
      EXRWriter writer(channel, alphaChannel, d, format, (flags & ZUtils::kWriteColourCorrections) ? 1 : 3, flags,
                       &out, floats.data(), ints.data(), integer, halfComponents);
      result = source->getChannelPixelsMT(writer);
      // Flushed only after success; a failed request keeps its own error.
      if (!result) out.m_stream.flush();
    }
    // The line offsets and the last buffer go out as the file object ends.
    if (!result && lost) result = ErrorCode(std::move(lost), kWhere, 7, "EXR write error: the file was not completed");
    return result;
  } catch (const std::exception& e) {
    return ErrorCode(kWhere, 7, "EXR write error: %s", e.what() ? e.what() : "NULL");
  }
}
