// The tiled EXR render-image writer: one header built from the channel list, one tile per region.
#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTileDescription.h>

#include <cstring>
#include <exception>

#include "utils/imagefile/exr_file.h"
#include "utils/imagefile/exr_streams.h"
#include "utils/core/mbv_table.h"
#include "utils/renderimage/render_region_data.h"

using ZUtils::ErrorCode;

namespace {

// A channel with either of these two bits set gets no pixels in the file.
constexpr uint32_t kTiledNotWritten = 0x202;

// Number of 4-byte values a buffered pixel holds. It must be at least the number of names
// tiledChannelNames gives for the same kind, because writeRegion points name k at byte k * 4 of
// the pixel.
int tiledComponents(int kind) { return kind == 2 || kind == 5 ? 3 : kind == 3 ? 2 : kind == 6 ? 4 : 1; }

struct TiledNames {
  std::string names[4];
};

// Names of a channel's components; an empty name gives the bare suffixes with their dot.
TiledNames tiledChannelNames(int kind, int alias, const std::string& name, bool longNames, bool severalDepth) {
  // setChannels and writeRegion both derive their names here and must pass the same inputs, or the
  // slices miss the header's channels. Both skip entries left empty.
  TiledNames n;
  const char* rgb[3] = {longNames ? ".red" : ".R", longNames ? ".green" : ".G", longNames ? ".blue" : ".B"};
  switch (kind) {
    case 1:
      // "Z" can name only one channel of a file, so with several depth channels each keeps its own
      // name.
      n.names[0] = alias == ZUtils::kChannelIdDepth && !severalDepth ? "Z" : name;
      break;
    case 2:
      if (alias == ZUtils::kChannelIdColor) {
        for (int k = 0; k < 3; ++k) n.names[k] = rgb[k] + 1;
      } else if (alias == ZUtils::kChannelIdAlpha) {
        // One name for a three-component pixel: writeRegion puts the mean into each component, and
        // component 0 is what this name stores.
        n.names[0] = "A";
      } else {
        for (int k = 0; k < 3; ++k) n.names[k] = name + rgb[k];
      }
      break;
    case 3:
      n.names[0] = name + ".X";
      n.names[1] = name + ".Y";
      break;
    case 4:
      n.names[0] = name;
      break;
    case 5:
      n.names[0] = name + ".X";
      n.names[1] = name + ".Y";
      n.names[2] = name + ".Z";
      break;
    case 6:
      for (int k = 0; k < 3; ++k) n.names[k] = name + rgb[k];
      n.names[3] = name + ".A";
      break;
    default:
      break;
  }
  return n;
}

}  // namespace

ExrTiledFileData::ExrTiledFileData() = default;

// The result of close() is dropped here, so a caller who needs to know whether the file was
// completed calls close() first.
ExrTiledFileData::~ExrTiledFileData() { (void)close(); }

// Builds the header that create() needs, so it must run before it and after width and height are
// set. A call rejected by the two checks leaves an earlier header in place.
ErrorCode ExrTiledFileData::setChannels(const ZUtils::Table<void*, 100>* list) {
  static constexpr const char* kWhere = "ExrTiledFileData::setChannels";
  if (!list) return ErrorCode(kWhere, -1, "No channels specified");
  if (width == 0 || height == 0) return ErrorCode(kWhere, -2, "No resolution specified yet");
  header.reset();
  if (renderRegion.wholeImage == -1) {
    renderRegion.x = 0;
    renderRegion.y = 0;
    renderRegion.width = width;
    renderRegion.height = height;
  }
  // Imath boxes include their maximum: a region at x 100 of width 640 spans 100 to 739.
  const Imath::Box2i window(Imath::V2i(renderRegion.x, renderRegion.y),
                            Imath::V2i(renderRegion.x + renderRegion.width - 1,
                                       renderRegion.y + renderRegion.height - 1));
  header = std::make_unique<Imf::Header>(width, height, window, pixelAspect, Imath::V2f(0, 0), 1.0f,
                                         Imf::INCREASING_Y,
                                         Imf::Compression(exrCompressionOfCode(compressionCode)));
  // Counted in a pass of its own because the count decides the name of every depth channel, the
  // first one included.
  int depthCount = 0;
  for (int i = 0; i < list->count; ++i) {
    auto* d = static_cast<ZUtils::RegionChannelCallback*>((*list)[i]);
    if (d && !(d->getFlags() & 0x2) && d->getId() == ZUtils::kChannelIdDepth) ++depthCount;
  }
  severalDepthChannels = depthCount > 1;
  channelBuffers.assign(size_t(list->count), {});
  ExrChannelInfoSet info;
  int index = 0;
  for (int i = 0; i < list->count; ++i) {
    auto* d = static_cast<ZUtils::RegionChannelCallback*>((*list)[i]);
    if (!d) continue;
    const uint32_t flags = uint32_t(d->getFlags());
    // Bit 0x20000 keeps an unwritten channel in the info attribute, though it gets no header
    // channel below.
    if ((flags & kTiledNotWritten) && !(flags & 0x20000)) continue;
    const std::string name = d->getName() ? d->getName() : "";
    const int alias = d->getId(), kind = d->getType();
    const std::string key = alias == ZUtils::kChannelIdColor ? "RGB color"
                            : alias == ZUtils::kChannelIdAlpha ? "Alpha"
                                                               : name;
    if (!(flags & kTiledNotWritten)) {
      // writeRegion repeats this choice of type and of long names. The two must stay in step,
      // since OpenEXR rejects a slice whose type differs from the file's channel.
      const Imf::PixelType type = kind == 4 ? Imf::UINT : ((flags & 0x40) ? Imf::FLOAT : pixelType);
      const bool longNames = (flags & 0x1000) && (compressionCode == 9 || compressionCode == 10);
      const TiledNames n = tiledChannelNames(kind, alias, name, longNames, severalDepthChannels);
      for (const std::string& c : n.names)
        if (!c.empty()) header->channels().insert(c, Imf::Channel(type, 1, 1, false));
    }
    info.add(key, alias, index++, int(flags), kind);
  }
  header->insert("zorvChannelInfo", Imf::StringAttribute(info.toJson()));
  header->insert("zorvChannelsHasUpscaling", Imf::IntAttribute(hasUpscaling));
  return ErrorCode();
}

// The outcome of the first call is kept: until close() clears created, later calls neither retry
// nor reopen the file.
ErrorCode ExrTiledFileData::create(int) {
  static constexpr const char* kWhere = "ExrTiledFileData::create";
  // After a failed creation every later tile reports that failure.
  if (created) return outputFile ? ErrorCode() : createError;
  outputFile.reset();
  created = true;
  if (variableBucketSize != 0)
    createError = ErrorCode(kWhere, -1, "Tiled OpenExr does not support variable bucket size");
  else if (!header)
    createError = ErrorCode(kWhere, -1, "Header not created yet");
  else {
    try {
      header->setTileDescription(Imf::TileDescription(unsigned(tileWidth), unsigned(tileHeight), Imf::ONE_LEVEL,
                                                      Imf::ROUND_DOWN));
      outputFile = std::make_unique<EXRTiledOutputFile>(fileName.c_str(), *header, Imf::globalThreadCount());
    } catch (const std::exception& e) {
      outputFile.reset();
      createError = ErrorCode(kWhere, -1, "Error creating OpenExr file: %s", e.what() ? e.what() : "NULL");
    }
  }
  return outputFile ? ErrorCode() : createError;
}

// Writes one tile. The region must match a tile of the file exactly, including the cropping at the
// right and bottom edges. With a zero tile size or no region it returns success and writes
// nothing.
ErrorCode ExrTiledFileData::writeRegion(ZUtils::RenderRegionData* region, ZUtils::ProgressCallback*, uint32_t) {
  if (tileWidth == 0 || tileHeight == 0 || !region) return ErrorCode();
  if (!outputFile) return createError ? createError : ErrorCode("ExrTiledFileData::writeRegion", -1, "No file");
  // A tile is copied whole: channels made by rows are made first.
  if (!region->fillFromRows())
    return ErrorCode("ExrTiledFileData::writeRegion", -1, "Could not read the rows of the region's channels");
  // Tiles are counted from the render region's corner: with 64-pixel tiles and a region at x 100,
  // x0 = 228 is tile 2. Division rounds towards zero, so x0 = 90 would give tile 0; the corner
  // comparisons in valid exclude that.
  const int tx = (region->x0 - renderRegion.x) / tileWidth;
  const int ty = (region->y0 - renderRegion.y) / tileHeight;
  Imath::Box2i tile;
  const bool valid = region->x0 >= renderRegion.x && region->y0 >= renderRegion.y && tx < outputFile->numXTiles(0) &&
                     ty < outputFile->numYTiles(0);
  if (valid) tile = outputFile->dataWindowForTile(tx, ty, 0);
  if (!valid || tile.min.x != region->x0 || tile.min.y != region->y0 || tile.max.x + 1 != region->x1 ||
      tile.max.y + 1 != region->y1) {
    if (!valid) tile = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(-1, -1));
    return ErrorCode("ExrTiledFileData::writeRegion", -1,
                     "Region data ((%i, %i)-(%i, %i)) and tile size ((%i, %i)-(%i, %i)) do not match", region->x0,
                     region->y0, region->x1, region->y1, tile.min.x, tile.min.y, tile.max.x + 1, tile.max.y + 1);
  }
  Imf::FrameBuffer fb;
  const bool longCompression = compressionCode == 9 || compressionCode == 10;
  const int64_t pixels = int64_t(region->width) * region->height;
  if (channelBuffers.size() < size_t(region->channels.count)) channelBuffers.resize(size_t(region->channels.count));
  for (int i = 0; i < region->channels.count; ++i) {
    const ZUtils::RegionChannel& c = region->channels[i];
    if (!c.storage || (c.flags & kTiledNotWritten)) continue;
    const int comps = tiledComponents(c.type);
    const size_t es = size_t(comps) * 4;
    std::vector<uint8_t>& buffer = channelBuffers[size_t(i)];
    // Sized for a full tile and kept between calls; a cropped edge tile uses only the start of it.
    if (buffer.size() < size_t(tileWidth) * tileHeight * es) buffer.assign(size_t(tileWidth) * tileHeight * es, 0);
    const size_t copy = std::min<size_t>(es, size_t(ZUtils::channelTypeSize(c.type)));
    for (int64_t k = 0; k < pixels; ++k) std::memcpy(buffer.data() + size_t(k) * es, region->pixel(i, k), copy);
    const std::string name = c.name.ptr() ? c.name.ptr() : "";
    if (c.type == 2 && c.id == ZUtils::kChannelIdAlpha) {
      for (int64_t k = 0; k < pixels; ++k) {
        float* v = reinterpret_cast<float*>(buffer.data() + size_t(k) * es);
        const float mean = (v[0] + v[1] + v[2]) * 0.33333334f;
        v[0] = v[1] = v[2] = mean;
      }
    }
    const Imf::PixelType type = c.type == 4 ? Imf::UINT : ((c.flags & 0x40) ? Imf::FLOAT : pixelType);
    if (type == Imf::HALF) {
      auto* f = reinterpret_cast<float*>(buffer.data());
      // Converts in place: the 16 bits go into the float's own 4-byte slot, so the strides stay
      // the same. 1.0 becomes 0x3C00, found in the slot's first two bytes on a little-endian
      // machine.
      for (size_t k = 0; k < size_t(pixels) * comps; ++k) {
        const uint32_t bits = half(f[k]).bits();
        std::memcpy(&f[k], &bits, 4);
      }
    }
    const TiledNames n =
        tiledChannelNames(c.type, c.id, name, (c.flags & 0x1000) && longCompression, severalDepthChannels);
    const size_t ys = es * size_t(region->width);
    // OpenEXR adds x * es + y * ys with absolute pixel coordinates, so the tile's corner is
    // subtracted first. For x0 = 64, y0 = 32, width 64 and es = 12, ys is 768 and the base lies
    // 25344 bytes before the buffer, hence the integer arithmetic.
    const uintptr_t base =
        reinterpret_cast<uintptr_t>(buffer.data()) - uintptr_t(region->x0) * es - uintptr_t(region->y0) * ys;
    for (int k = 0; k < 4; ++k)
      if (!n.names[k].empty() && header->channels().findChannel(n.names[k]))
        fb.insert(n.names[k], Imf::Slice(type, reinterpret_cast<char*>(base + uintptr_t(k) * 4), es, ys));
  }
  // The slices point into channelBuffers, which must stay untouched until writeTile returns.
  outputFile->setFrameBuffer(fb);
  outputFile->writeTile(tx, ty, 0);
  return ErrorCode();
}

// Also drops the header and the stored creation error, so setChannels and create() must run again
// before more tiles. With nothing open it returns success; an exception in a later step replaces
// the error of an earlier one.
ErrorCode ExrTiledFileData::close() {
  static constexpr const char* kWhere = "ExrTiledFileData::close";
  ErrorCode result;
  try {
    inputFile.reset();
  } catch (const std::exception& e) {
    result = ErrorCode(kWhere, -1, "Error closing OpenExr input file: %s", e.what());
  }
  if (outputFile) {
    try {
      outputFile->m_stream.flush();
    } catch (const std::exception& e) {
      result = ErrorCode(kWhere, -1, "Error flushing OpenExr output file: %s", e.what());
    }
    // Handed to the stream before the file is destroyed and read only afterwards, so it has to
    // outlive outputFile.reset().
    ErrorCode lost;
    outputFile->m_stream.reportFailureTo(&lost);
    try {
      outputFile.reset();
    } catch (const std::exception& e) {
      result = ErrorCode(kWhere, -1, "Error closing OpenExr output file: %s", e.what());
    }
    if (lost && !result) result = ErrorCode(std::move(lost), kWhere, -1, "Error closing OpenExr output file");
  }
  header.reset();
  channelBuffers.clear();
  created = false;
  createError.reset();
  return result;
}
