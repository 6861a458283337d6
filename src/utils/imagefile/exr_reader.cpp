/*
 * Loads OpenEXR images into a pixel sink and reads their headers and stored hashes.
 * chooseEXRChannels picks one layer and its channel names; the pixel loader and both header
 * loaders go through it, so a header query reports the format a load would use. LoadEXRFile reads
 * the data window as bands of float rows. For large images a second thread reads while the calling
 * thread feeds the sink; small images, or a failed start of that scheme, use a plain loop. The
 * loaders turn exceptions into error codes, while the hash lookup answers 0.
 */
#include "utils/imagefile/exr_reader.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTileDescription.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "utils/image/band_handoff.h"
#include "utils/image/image_decode_limit.h"
#include "utils/imagefile/exr_streams.h"
#include "utils/imagefile/image_file.h"
#include "utils/image/img_error.h"
#include "utils/core/thread_manager.h"

using ZUtils::ErrorCode;

namespace {

constexpr int kWholeReadBuffer = 0x80000;
constexpr int kTiledReadBuffer = 4096;
constexpr int64_t kBandBytes = 209715200;  // 200 MiB
constexpr int64_t kCachedBandBytes = 4 << 20;
// Images from this size on are read and delivered at once.
constexpr int64_t kOverlapPixels = int64_t(1) << 18;

enum : int { kExrHalf = 1, kExrFloat = 2 };

// What chooseEXRChannels gathers about the channels sharing a prefix, which includes its final dot
// and is empty for names without one. The two types become float as soon as one contributing
// channel is float.
struct ExrLayer {
  std::string prefix;
  bool hasRGB = false;
  bool hasAlpha = false;
  // An X beside Y marks coordinates, so such a layer's Y does not count as luminance.
  bool hasX = false;
  bool hasLuminance = false;
  int colourType = kExrHalf;
  int lumaAlphaType = kExrHalf;
  int colourCount = 0;
  // Suffix as the file spells it, since the comparison ignores case but the lookup by name does
  // not.
  std::string lumaName = "Y";
};

const char* exceptionText(const std::exception& e) {
  const char* what = e.what();
  return what ? what : "NULL";
}

// Names of the attributes that may hold a stored hash, from the environment (";"-separated).
const std::vector<std::string>& hashAttributeNames() {
  static std::vector<std::string> names;
  static std::once_flag once;
  // The variable is read once per process; later changes to it have no effect.
  std::call_once(once, [] {
    const char* list = std::getenv("ZORV_EXR_HASH_ATTRIBUTES");
    if (!list) return;
    std::string all(list);
    size_t start = 0;
    // Empty pieces are skipped: "a;;b" gives "a" and "b". Without a further separator, end is the
    // string's size and the next start lies beyond it, which ends the loop.
    while (start <= all.size()) {
      const size_t end = std::min(all.find(';', start), all.size());
      if (end > start) names.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  });
  return names;
}

// Cuts the value to fit and always terminates it. bufferLength must be at least 1, which
// getEXRStoredHash ensures with its stricter check.
int copyHash(const std::string& value, char* buffer, int bufferLength) {
  const size_t n = std::min(value.size(), size_t(bufferLength - 1));
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return 1;
}

// Scanlines one compressed block of the file holds.
int exrLinesPerBlock(Imf::Compression compression) {
  switch (compression) {
    case Imf::NO_COMPRESSION:
    case Imf::RLE_COMPRESSION:
    case Imf::ZIPS_COMPRESSION:
      return 1;
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
      return 16;
    case Imf::DWAB_COMPRESSION:
      return 256;
    // The other schemes, such as PIZ and DWAA, pack 32 lines.
    default:
      return 32;
  }
}

// A band small enough to stay in the cache between OpenEXR's decoding and
// the delivery to the sink, but of whole blocks and enough of them for every
// decoding thread; all `slots` bands together never above the 200 MiB bound.
int64_t exrRowsPerBand(Imf::Compression compression, int threads, int64_t rowBytes, int64_t height,
                       int slots) {
  const int64_t blockRows = exrLinesPerBlock(compression) * int64_t(std::max(threads, 1));
  // For 1920 RGBA pixels a row takes 30720 bytes, so 4 MiB hold 136 rows; PIZ with 8 threads asks
  // for 32 * 8 = 256, and 256 wins. The outer maximum below still gives one row when a single row
  // exceeds the bound.
  const int64_t wanted = std::max(blockRows, kCachedBandBytes / rowBytes);
  return std::max<int64_t>(1, std::min({height, wanted, kBandBytes / slots / rowBytes}));
}

// Reads bands of the chosen channels as floats: (L, A) per pixel on the
// luminance path, else (R, G, B, A).
struct ExrBandReader {
  // The file and the names are borrowed and must outlive the reader.
  EXRInputFile* file;
  const EXRChannelNames* names;
  // Corner of the data window, which may be negative or far from zero.
  int64_t minX;
  int64_t minY;
  bool luminance;
  int64_t pixelBytes;
  int64_t rowBytes;

  // y0 and y1 are rows of the data window, both included, so the band needs (y1 - y0 + 1) *
  // rowBytes bytes.
  void read(float* band, int64_t y0, int64_t y1) const {
    // Data window pixel (min x, y0) lands at the start of the band. The
    // base lies outside the buffer, so it is formed as a number.
    const uintptr_t origin = reinterpret_cast<uintptr_t>(band) - uintptr_t(minX * pixelBytes + y0 * rowBytes);
    auto at = [&](int offset) { return reinterpret_cast<char*>(origin + uintptr_t(offset)); };
    // OpenEXR converts half samples to float for these slices and writes the fill value where the
    // file has no such channel: black for colour, opaque for alpha.
    auto slice = [&](int offset, double fill) {
      return Imf::Slice(Imf::FLOAT, at(offset), size_t(pixelBytes), size_t(rowBytes), 1, 1, fill);
    };
    Imf::FrameBuffer fb;
    if (luminance) {
      fb.insert(names->luminance.ptr(), slice(0, 0.0));
      fb.insert(names->alpha.ptr(), slice(4, 1.0));
    } else {
      fb.insert(names->red.ptr(), slice(0, 0.0));
      fb.insert(names->green.ptr(), slice(4, 0.0));
      fb.insert(names->blue.ptr(), slice(8, 0.0));
      fb.insert(names->alpha.ptr(), slice(12, 1.0));
    }
    file->setFrameBuffer(fb);
    file->readPixels(int(y0), int(y1));
  }
};

// Hands `rows` rows of a band, the first at sink row `firstRow`, to the sink.
void deliverExrBand(const float* p, int64_t firstRow, int64_t rows, int width, bool luminance,
                    ImgBuffer* sink) {
  // p runs on from row to row, because a band's rows are packed without padding.
  for (int64_t r = 0; r < rows; ++r) {
    const int sy = int(firstRow + r);
    if (luminance) {
      for (int x = 0; x < width; ++x, p += 2) sink->setPixel(x, sy, ZUtils::AColor(p[0], p[0], p[0], p[1]));
    } else {
      for (int x = 0; x < width; ++x, p += 4) {
        // One NaN makes the whole sum NaN, so a single test covers four values; the pixel then
        // becomes transparent black.
        if (std::isnan(p[0] + p[1] + p[2] + p[3]))
          sink->setPixel(x, sy, ZUtils::AColor(0.0f, 0.0f, 0.0f, 0.0f));
        else
          sink->setPixel(x, sy, ZUtils::AColor(p[0], p[1], p[2], p[3]));
      }
    }
  }
}

// Reads the bands on a thread of its own (OpenEXR spreads each over its
// pool) while this thread delivers the band before: with one thread alone
// feeding the sink, delivery costs as much as the parallel decoding. False,
// with nothing read, when no thread can be started; an OpenEXR exception of
// the reading comes back here after the bands before it were delivered.
bool deliverExrOverlapped(const ExrBandReader& reader, ZUtils::BandHandoff& handoff, int64_t rowsPerBand,
                          ImgBuffer* sink, int width) {
  const Imath::Box2i& window = reader.file->header().dataWindow();
  // Written by the decoder thread and read here only after join(), so it needs no lock.
  std::exception_ptr failure;
  std::thread decoder;
  try {
    decoder = std::thread([&] {
      try {
        for (int64_t y0 = window.min.y; y0 <= window.max.y; y0 += rowsPerBand) {
          const int64_t y1 = std::min<int64_t>(y0 + rowsPerBand - 1, window.max.y);
          // Null means no slot will come, as after the stop() in Join, and ends the reading.
          auto* band = static_cast<float*>(handoff.beginBand());
          if (!band) break;
          reader.read(band, y0, y1);
          // Sink rows start at 0 whatever the window: with min.y = -10, row -10 is delivered as
          // row 0.
          handoff.endBand(y0 - window.min.y, y1 - y0 + 1);
        }
      } catch (...) {
        // An exception leaving the thread function would end the process, so it is carried over to
        // the calling thread.
        failure = std::current_exception();
      }
      // Reached after success, stop and failure alike, so the delivering loop learns that no more
      // bands follow.
      handoff.close();
    });
  } catch (const std::system_error&) {
    return false;
  }
  // Should the sink throw, the decoder is stopped and waited for.
  struct Join {
    ZUtils::BandHandoff& handoff;
    std::thread& thread;
    // Destroying a thread that is still joinable calls std::terminate. After the normal join()
    // below this does nothing.
    ~Join() {
      if (!thread.joinable()) return;
      handoff.stop();
      thread.join();
    }
  } join{handoff, decoder};
  ZUtils::BandHandoff::Band band;
  while (handoff.nextBand(band)) {
    deliverExrBand(static_cast<const float*>(band.data), band.firstRow, band.rows, width, reader.luminance,
                   sink);
    // Given back only after delivery, because band.data points into the slot the decoder may fill
    // next.
    handoff.releaseBand();
  }
  decoder.join();
  if (failure) std::rethrow_exception(failure);
  return true;
}

}  // namespace

// The prefix brings its own dot: "diffuse." gives "diffuse.R" and so on. lumaSuffix can be a
// colour letter when a lone colour channel stands in for luminance.
void EXRChannelNames::set(const char* prefix, const char* lumaSuffix) {
  const std::string p(prefix);
  red = (p + "R").c_str();
  green = (p + "G").c_str();
  blue = (p + "B").c_str();
  alpha = (p + "A").c_str();
  luminance = (p + lumaSuffix).c_str();
}

void ensureEXRThreadPool() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A pool that already has threads keeps its size.
    if (Imf::globalThreadCount() == 0) Imf::setGlobalThreadCount(ZUtils::getNumThreads());
  });
}

// Groups the channels into layers, settles what each layer offers, picks one, then fills names
// and, if given, info. If no layer offers colour, luminance or alpha, names stay as reset() leaves
// them and the format is three half channels.
void chooseEXRChannels(const Imf::Header& header, EXRChannelNames& names, IMGINFO* info) {
  names.reset();
  // Layers in the order their first channel appears: a stable order for the
  // tie between equally complete layers.
  std::vector<ExrLayer> layers;
  std::unordered_map<std::string, size_t> index;
  for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
    const Imf::PixelType type = it.channel().type;
    // Integer channels are passed over and cannot make up a layer.
    if (type != Imf::HALF && type != Imf::FLOAT) continue;
    const std::string name = it.name();
    // Only the last dot splits: "a.b.R" belongs to layer "a.b." with suffix "R".
    const size_t dot = name.rfind('.');
    const std::string prefix = dot == std::string::npos ? std::string() : name.substr(0, dot + 1);
    const std::string suffix = dot == std::string::npos ? name : name.substr(dot + 1);
    // Maps to a position rather than a pointer, since layers may move its elements as it grows.
    auto [slot, inserted] = index.emplace(prefix, layers.size());
    if (inserted) {
      layers.emplace_back();
      layers.back().prefix = prefix;
    }
    ExrLayer& layer = layers[slot->second];
    const bool isFloat = type == Imf::FLOAT;
    auto is = [&](const char* s) { return strcasecmp(suffix.c_str(), s) == 0; };
    if (is("R") || is("G") || is("B")) {
      ++layer.colourCount;
      if (isFloat) layer.colourType = kExrFloat;
      if (!layer.hasLuminance) layer.lumaName = suffix;
    } else if (is("A")) {
      layer.hasAlpha = true;
      // Alpha goes with either colour or luminance, so a float alpha widens both.
      if (isFloat) layer.colourType = layer.lumaAlphaType = kExrFloat;
    } else if (is("X")) {
      layer.hasX = true;
    } else if (is("Y")) {
      layer.hasLuminance = true;
      if (isFloat) layer.lumaAlphaType = kExrFloat;
      layer.lumaName = suffix;
    }
  }
  const ExrLayer* defaultLayer = nullptr;
  for (ExrLayer& layer : layers) {
    if (layer.hasX) layer.hasLuminance = false;
    if (layer.colourCount == 3) {
      layer.hasRGB = true;
      layer.hasLuminance = false;
    } else if (!layer.hasLuminance && layer.colourCount == 1) {
      // The lone colour channel serves as luminance.
      layer.hasLuminance = true;
      layer.lumaAlphaType = layer.colourType;
    }
    // The pointer stays valid because layers no longer grows from here on.
    if (layer.prefix.empty()) defaultLayer = &layer;
  }

  int channels = 3;
  bool half = true;
  if (!layers.empty()) {
    const ExrLayer* chosen = nullptr;
    // An unprefixed layer with colour or luminance wins even over a more complete named layer.
    if (defaultLayer && (defaultLayer->hasRGB || defaultLayer->hasLuminance)) {
      chosen = defaultLayer;
    } else {
      auto score = [](const ExrLayer& l) {
        if (l.hasRGB) return l.hasAlpha ? 5 : 4;
        if (l.hasLuminance) return l.hasAlpha ? 3 : 2;
        return l.hasAlpha ? 1 : 0;
      };
      chosen = defaultLayer;
      // Strictly greater, so a tie keeps the earlier layer, or the unprefixed one the search
      // starts from. RGB in "a." scores 4 and RGBA in "b." scores 5, so "b." is taken.
      for (const ExrLayer& layer : layers)
        if (!chosen || score(layer) > score(*chosen)) chosen = &layer;
    }
    const bool plain = !chosen->hasRGB && !chosen->hasLuminance && !chosen->hasAlpha;
    if (chosen->hasRGB) {
      channels = chosen->hasAlpha ? 4 : 3;
      half = chosen->colourType == kExrHalf;
    } else if (!plain) {
      // Luminance gives 1 or 2 channels and alpha alone gives 2; LoadEXRFile takes its luminance
      // path for counts below 3.
      channels = chosen->hasLuminance ? 1 + (chosen->hasAlpha ? 1 : 0) : 2;
      half = chosen->lumaAlphaType == kExrHalf;
    }
    if (!plain) {
      names.set(chosen->prefix.c_str(), chosen->lumaName.c_str());
      if (!chosen->hasAlpha) {
        // A layer without alpha borrows the unprefixed "A". It counts as a channel only if the
        // file has it: RGB in "diffuse." plus a top-level A gives 4. Otherwise the reader's fill
        // makes the pixels opaque.
        names.alpha = "A";
        if (defaultLayer && defaultLayer->hasAlpha) ++channels;
      }
    }
  }
  if (info) {
    const Imath::Box2i& data = header.dataWindow();
    const Imath::Box2i& display = header.displayWindow();
    // Subtracts in 64 bits because the distance between two int corners can exceed an int.
    info->width = int32_t(int64_t(data.max.x) - data.min.x + 1);
    info->height = int32_t(int64_t(data.max.y) - data.min.y + 1);
    info->channels = channels;
    info->bitsPerPixel = channels * (half ? 16 : 32);
    info->bytesPerPixel = 0;
    info->dataWindow[0] = data.min.x;
    info->dataWindow[1] = data.min.y;
    // The last two entries are sizes, not the maximum corner.
    info->dataWindow[2] = info->width;
    info->dataWindow[3] = info->height;
    info->displayWindow[0] = display.min.x;
    info->displayWindow[1] = display.min.y;
    info->displayWindow[2] = int32_t(int64_t(display.max.x) - display.min.x + 1);
    info->displayWindow[3] = int32_t(int64_t(display.max.y) - display.min.y + 1);
  }
}

// The sink gets the size of the data window, not of the display window. info is filled before the
// size checks, so it is set even when one of them fails.
ErrorCode LoadEXRFile(const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  try {
    ensureEXRThreadPool();
    EXRInputFile file(fileName, kWholeReadBuffer, Imf::globalThreadCount());
    EXRChannelNames names;
    IMGINFO header;
    chooseEXRChannels(file.header(), names, &header);
    if (info) *info = header;
    const Imath::Box2i& window = file.header().dataWindow();
    const int64_t width = int64_t(window.max.x) - window.min.x + 1;
    const int64_t height = int64_t(window.max.y) - window.min.y + 1;
    // Sizes the sink's int coordinates cannot address.
    if (width > INT_MAX || height > INT_MAX) return ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
    // Comes before the sink allocates anything. Bits per channel follow from the header: 64 bits
    // over 4 channels is 16.
    if (ErrorCode tooLarge = ZUtils::checkImageDecodeSize("LoadEXRFile", width, height, std::max(header.channels, 1),
                                                          header.channels ? header.bitsPerPixel / header.channels : 32))
      return tooLarge;
    sink->setSize(int(width), int(height));
    if (!sink->allocate()) return ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
    // The two zeros are filled in just below, as the pixel size depends on the luminance choice.
    ExrBandReader reader{&file, &names, window.min.x, window.min.y, header.channels < 3, 0, 0};
    const int floats = reader.luminance ? 2 : 4;
    reader.pixelBytes = floats * int64_t(sizeof(float));
    reader.rowBytes = reader.pixelBytes * std::max<int64_t>(width, 1);
    // 512 x 512 pixels is exactly the threshold and already overlaps.
    const bool overlap = width * height >= kOverlapPixels;
    const int slots = overlap ? 3 : 1;
    const int64_t rowsPerBand =
        exrRowsPerBand(file.header().compression(), Imf::globalThreadCount(), reader.rowBytes, height, slots);
    const size_t bandBytes = size_t(reader.rowBytes * rowsPerBand);
    if (overlap) {
      ZUtils::BandHandoff handoff;
      // If the slots or the thread cannot be had, nothing has reached the sink yet and the loop
      // below reads the image from its first row.
      if (handoff.init(slots, bandBytes) &&
          deliverExrOverlapped(reader, handoff, rowsPerBand, sink, int(width)))
        return {};
    }
    std::unique_ptr<float[]> band(new (std::nothrow) float[bandBytes / sizeof(float)]);
    if (!band) return ZUtils::makeImgError(ZUtils::kImgErrorNoMemory);
    // With 1080 rows and 256 per band, four full bands are followed by one of 56 rows.
    for (int64_t y0 = window.min.y; y0 <= window.max.y; y0 += rowsPerBand) {
      const int64_t y1 = std::min<int64_t>(y0 + rowsPerBand - 1, window.max.y);
      reader.read(band.get(), y0, y1);
      deliverExrBand(band.get(), y0 - window.min.y, y1 - y0 + 1, int(width), reader.luminance, sink);
    }
  } catch (const std::exception& e) {
    return ErrorCode("LoadEXRFile", ZUtils::kImgErrorReading, "OpenEXR error: %s", exceptionText(e));
  } catch (...) {
    return ErrorCode("LoadEXRFile", ZUtils::kImgErrorReading, "OpenEXR error: %s", "NULL");
  }
  return {};
}

ErrorCode LoadEXRHeader(const char* fileName, IMGINFO* info) {
  // Cleared first, so a file that fails to open leaves default values instead of old ones.
  if (info) *info = IMGINFO();
  try {
    ensureEXRThreadPool();
    EXRInputFile file(fileName, kWholeReadBuffer, 0);
    EXRChannelNames names;
    chooseEXRChannels(file.header(), names, info);
  } catch (const std::exception& e) {
    return ErrorCode("LoadEXRHeader", ZUtils::kImgErrorReading, "OpenEXR error: %s", exceptionText(e));
  } catch (...) {
    return ErrorCode("LoadEXRHeader", ZUtils::kImgErrorReading, "OpenEXR error: %s", "NULL");
  }
  return {};
}

// params is required, names may be null. The file is opened a second time for the level sizes, but
// only if the header describes mipmap tiles.
ErrorCode LoadEXRHeaderEx(const char* fileName, ZUtils::MipMapTileLoaderParams* params,
                          EXRChannelNames* names) {
  EXRChannelNames own;
  EXRChannelNames& chosen = names ? *names : own;
  try {
    ensureEXRThreadPool();
    // The header alone: no decoding threads, so OpenEXR makes one tile buffer, not one per thread.
    EXRInputFile file(fileName, kWholeReadBuffer, 0);
    const Imf::Header& header = file.header();
    chooseEXRChannels(header, chosen, params);
    params->tiled = 0;
    if (header.hasTileDescription()) {
      const Imf::TileDescription& td = header.tileDescription();
      // Tiles with one level or with ripmaps leave tiled at 0.
      if (td.mode == Imf::MIPMAP_LEVELS) {
        params->tileWidth = int32_t(td.xSize);
        params->tileHeight = int32_t(td.ySize);
        params->roundUp = td.roundingMode == Imf::ROUND_UP;
        params->tiled = 1;
      }
    }
    if (auto* a = header.findTypedAttribute<Imf::FloatAttribute>("minValue"))
      std::fill(params->minValue, params->minValue + 4, a->value());
    if (auto* a = header.findTypedAttribute<Imf::FloatAttribute>("maxValue"))
      std::fill(params->maxValue, params->maxValue + 4, a->value());
    // Runs after the scalar attributes and overrides them. The fourth entry is the extreme of the
    // three: (0.1, 0.2, 0.05) gives a minimum of 0.05.
    if (auto* a = header.findTypedAttribute<Imf::V3fAttribute>("minValueVec")) {
      const Imath::V3f v = a->value();
      params->minValue[0] = v.x, params->minValue[1] = v.y, params->minValue[2] = v.z;
      params->minValue[3] = std::min({v.x, v.y, v.z});
    }
    if (auto* a = header.findTypedAttribute<Imf::V3fAttribute>("maxValueVec")) {
      const Imath::V3f v = a->value();
      params->maxValue[0] = v.x, params->maxValue[1] = v.y, params->maxValue[2] = v.z;
      params->maxValue[3] = std::max({v.x, v.y, v.z});
    }
  } catch (const std::exception& e) {
    return ErrorCode("LoadEXRHeaderEx", ZUtils::kImgErrorReading, "OpenEXR error: %s", exceptionText(e));
  } catch (...) {
    return ErrorCode("LoadEXRHeaderEx", ZUtils::kImgErrorReading, "OpenEXR error: %s", "NULL");
  }
  if (!params->tiled) return {};
  try {
    EXRTiledInputFile tiled(fileName, kTiledReadBuffer, 0);
    const int levels = tiled.numLevels();
    // A single level is no pyramid, so the file is reported as not tiled, without an error.
    if (levels < 2) {
      params->tiled = 0;
      return {};
    }
    // The count must be set before the loop fills levels.
    params->setLevelCount(levels);
    for (int i = 0; i < levels; ++i)
      params->levels[i] = {tiled.numXTiles(i), tiled.numYTiles(i), tiled.levelWidth(i), tiled.levelHeight(i)};
  } catch (const std::exception& e) {
    return ErrorCode("LoadEXRHeaderEx", ZUtils::kImgErrorReading, "OpenEXR error: %s", exceptionText(e));
  } catch (...) {
    return ErrorCode("LoadEXRHeaderEx", ZUtils::kImgErrorReading, "OpenEXR error: %s", "NULL");
  }
  return {};
}

// Returns 0 when no hash is found or reading fails. The buffer must hold the 40 hex digits of a
// SHA-1 and a terminator; findSHA1Tag is not told the length, so this check protects its write.
int getEXRStoredHash(const char* fileName, char* buffer, int bufferLength) {
  if (!buffer || bufferLength <= 40) return 0;
  try {
    ensureEXRThreadPool();
    EXRInputFile file(fileName, kWholeReadBuffer, 0);
    const Imf::Header& header = file.header();
    // If present, "comments" alone decides: the attributes below are not tried even when it holds
    // no tag.
    if (auto* a = header.findTypedAttribute<Imf::StringAttribute>("comments"))
      return findSHA1Tag(a->value().c_str(), buffer);
    if (auto* a = header.findTypedAttribute<Imf::StringAttribute>("oiio:SHA-1"))
      return copyHash(a->value(), buffer, bufferLength);
    for (const std::string& name : hashAttributeNames())
      if (auto* a = header.findTypedAttribute<Imf::StringAttribute>(name))
        return copyHash(a->value(), buffer, bufferLength);
  } catch (...) {
    return 0;
  }
  return 0;
}
