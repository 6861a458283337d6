// The image tags: resolution, tile information, channel list, channel data, preview and frame
// number, their writers from a render region, and the tag dispatcher of the readers.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "utils/core/a_color.h"
#include "utils/imagefile/channel_conversion.h"
#include "utils/core/color.h"
#include "utils/core/env_var_int.h"
#include "utils/imagefile/get_channel_pixels_cb.h"
#include "utils/core/mbv_table.h"
#include "utils/core/p_buf_stream.h"
#include "utils/core/p_stream.h"
#include "utils/core/progress_callback.h"
#include "utils/renderimage/ri_file.h"
#include "utils/core/vector2.h"

using ZUtils::Color;
using ZUtils::ErrorCode;
using ZUtils::MBVTable;

namespace {

// Deflate never grows data by more than this factor, so a larger claimed size is damage.
constexpr int64_t kMaxInflateRatio = 1032;

// count elements from element first of the storage into out, a run per block.
void copyElements(const MBVTable& storage, int64_t first, int64_t count, void* out) {
  // Elements are stored in separately allocated blocks, so a run that crosses a block end has to
  // be split; one memcpy over the whole run would read past the block. The caller must keep first
  // + count within the storage, as nothing here checks it.
  auto* to = static_cast<uint8_t*>(out);
  const int64_t perBlock = storage.elementsPerBlock, s = storage.elementSize;
  while (count > 0) {
    const int64_t block = first / perBlock, offset = first % perBlock;
    // Each pass stops at the end of the current block. With 1000 elements per block, first = 990
    // and count = 20, the first pass copies 10 elements from block 0 at offset 990 and the second
    // copies 10 from block 1 at offset 0.
    const int64_t n = std::min(count, perBlock - offset);
    std::memcpy(to, static_cast<const uint8_t*>(storage.blocks.items[block]) + offset * s, size_t(n * s));
    to += n * s;
    first += n;
    count -= n;
  }
}

// Output pixel j of a row enlarged by repetition comes from source pixel j / 2.
void repeatRow(const MBVTable& storage, int64_t sourceRow, int width, uint8_t* scratch, uint8_t* out) {
  const int s = storage.elementSize;
  // Rounding up gives an odd width its last source pixel: width 5 reads 3 elements, and the output
  // takes sources 0, 0, 1, 1, 2.
  const int half = (width + 1) / 2;
  // Half-resolution rows still start a full width apart in the storage, hence sourceRow * width
  // although only the first half of that row is read. scratch must hold at least half elements.
  copyElements(storage, sourceRow * width, half, scratch);
  for (int j = 0; j < width; ++j) std::memcpy(out + size_t(j) * s, scratch + size_t(j / 2) * s, size_t(s));
}

// A row of a half-resolution channel enlarged through the region's sampling.
void sampleRow(const MBVTable& storage, int type, int width, int height, int row, uint8_t* out) {
  const ZUtils::HalfResRow run = {width, height, 0, row, width};
  // The caller must hand in an out buffer whose element layout matches type, since each case
  // reinterprets the same bytes as floats, triples or pairs.
  switch (type) {
    case ZUtils::kChannelFloat:
      ZUtils::upsampleHalfResRow(run, storage, reinterpret_cast<float*>(out));
      break;
    case ZUtils::kChannelColor:
    case ZUtils::kChannelVector:
      ZUtils::upsampleHalfResRow(run, storage, reinterpret_cast<Color*>(out));
      break;
    case ZUtils::kChannelVector2:
      ZUtils::upsampleHalfResRow(run, storage, reinterpret_cast<ZUtils::Vector2*>(out));
      break;
    // Colour and alpha are sampled into two separate triple arrays and then interleaved into four
    // floats per pixel; the alpha value is taken from the r component of its triple.
    case ZUtils::kChannelAColor: {
      std::vector<Color> colors(static_cast<size_t>(width)), alphas(static_cast<size_t>(width));
      ZUtils::upsampleHalfResRow(run, storage, colors.data(), alphas.data());
      auto* px = reinterpret_cast<float*>(out);
      for (int j = 0; j < width; ++j) {
        px[4 * j] = colors[size_t(j)].r;
        px[4 * j + 1] = colors[size_t(j)].g;
        px[4 * j + 2] = colors[size_t(j)].b;
        px[4 * j + 3] = alphas[size_t(j)].r;
      }
      break;
    }
    // Other types leave out untouched. writeChannelBuffer sends integer channels to repeatRow
    // instead, so they do not depend on this branch.
    default:
      break;
  }
}

// Row r of the alpha channel as colour triples, whatever its element type.
void alphaRow(const MBVTable& alpha, int width, int height, int row, bool halfRes, Color* out) {
  // The layout is judged by element size alone: 4 bytes is one float, 16 is a colour with alpha in
  // the fourth float, and the rest is read as three floats. An element must therefore be 4, 12 or
  // 16 bytes.
  const int s = alpha.elementSize;
  std::vector<uint8_t> raw(size_t(width) * s);
  if (halfRes) {
    const int type = s == 4    ? ZUtils::kChannelFloat
                     : s == 16 ? ZUtils::kChannelAColor
                               : ZUtils::kChannelColor;
    sampleRow(alpha, type, width, height, row, raw.data());
  } else {
    copyElements(alpha, int64_t(row) * width, width, raw.data());
  }
  const auto* f = reinterpret_cast<const float*>(raw.data());
  for (int j = 0; j < width; ++j) {
    // A single alpha value is spread over all three components, so corrections get a triple per
    // pixel whichever way the alpha is stored; a three-float alpha keeps its separate components.
    if (s == 4)
      out[j] = Color(f[j], f[j], f[j]);
    else if (s == 16)
      out[j] = Color(f[4 * j + 3], f[4 * j + 3], f[4 * j + 3]);
    else
      out[j] = Color(f[3 * j], f[3 * j + 1], f[3 * j + 2]);
  }
}

}  // namespace

// Colour and vector channels share tag 258, so the tag alone does not tell them apart; WTChan also
// stores the type in p0. secondCopy changes the result for colour only, and WTChan uses the 0
// result to refuse a type before it writes anything.
uint32_t RIFile::channelTagOf(int type, bool secondCopy) {
  switch (type) {
    case ZUtils::kChannelFloat:
      return kRITagChannelFloat;
    case ZUtils::kChannelColor:
      return secondCopy ? kRITagChannelUncorrected : kRITagChannel3Float;
    case ZUtils::kChannelVector2:
      return kRITagChannel2Float;
    case ZUtils::kChannelInt:
      return kRITagChannelInt;
    case ZUtils::kChannelVector:
      return kRITagChannel3Float;
    case ZUtils::kChannelAColor:
      return kRITagChannel4Float;
    default:
      return 0;
  }
}

// Gives the bytes per element that both WTChan and parseChannelData use to work out the payload
// size, so writer and reader agree through this one table. It returns 0 for a tag without channel
// elements, and callers that divide by the result must rule that out first.
int RIFile::elementSizeOfTag(uint32_t id) {
  switch (id) {
    case kRITagChannel3Float:
    case kRITagChannelUncorrected:
      return 12;
    case kRITagChannel2Float:
      return 8;
    case kRITagChannelFloat:
    case kRITagChannelInt:
      return 4;
    case kRITagChannel4Float:
      return 16;
    default:
      return 0;
  }
}

bool RIFile::isChannelTag(uint32_t id) {
  return id == kRITagChannel3Float || id == kRITagChannel2Float || id == kRITagChannelFloat ||
         id == kRITagChannelInt || id == kRITagChannel4Float || id == kRITagChannelUncorrected;
}

// n is narrowed to 32 bits here, so callers check it against INT32_MAX beforehand, as the channel
// and preview readers do.
void RIFile::configureStorage(MBVTable& storage, int64_t n, int s, int w) {
  storage.configure(int32_t(n), s, MBVTable::kMaxBlockBytes, w);
}

// Every condition has to hold, including the write flag. WTChan clears that flag before the second
// copy, which is how the same writeChannelBuffer call yields the corrected pixels first and the
// plain ones afterwards.
bool RIFile::correctionsApply(int id, uint32_t flags) const {
  const ColorCorrectionRecord* r = m_colorCorrections.get();
  return r && r->enabled && r->count > 0 && r->list && (flags & kRIWriteCorrected) &&
         (id == 126 || id == 153);
}

// Only the pointer to the list is kept. The array and the objects in it must stay alive for as
// long as channels are written with these corrections.
ErrorCode RIFile::setColorCorrections(int32_t enabled, int32_t count, ColCor** list) {
  if (!m_colorCorrections) return ErrorCode("RIFile::setColorCorrections", -1, "No RIFileData structure");
  *m_colorCorrections = {enabled, count, list};
  return ErrorCode();
}

// ---- writers ----------------------------------------------------------------------------------

ErrorCode RIFile::WTResolution(int32_t width, int32_t height, float pixelAspect) {
  if (!m_stream) return ErrorCode("RIFile::WTResolution", -1, "No file stream");
  // The tag has no payload: all values sit in the header parameters. The aspect is stored as the
  // raw bits of the float, and ParseTag reads it back the same way.
  return WriteTagHeader(kRITagResolution, 0, uint32_t(width), uint32_t(height),
                        std::bit_cast<uint32_t>(pixelAspect), halfResolution ? 1 : 0);
}

ErrorCode RIFile::WTTileInfo(int32_t a, int32_t b, int32_t c) {
  if (!m_stream) return ErrorCode("RIFile::WTTileInfo", -1, "No file stream");
  return WriteTagHeader(kRITagTileInfo, 0, uint32_t(a), uint32_t(b), uint32_t(c));
}

ErrorCode RIFile::writeTag278(int32_t frame) {
  if (!m_stream) return ErrorCode("RIFile::writeTag278", -1, "No file stream");
  return WriteTagHeader(kRITagFrameNumber, 0, uint32_t(frame));
}

ErrorCode RIFile::WTChannelInfo(const ZUtils::Table<void*, 100>* list) {
  static constexpr const char* kWhere = "RIFile::WTChannelInfo";
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  if (!list) return ErrorCode(kWhere, -1, "No channel list.");
  // The table positions of the channels to list are collected first, because the tag header needs
  // their count before any entry is written.
  std::vector<int> stored;
  for (int i = 0; i < list->count; ++i) {
    auto* c = static_cast<ZUtils::RegionChannelCallback*>(list->items[i]);
    const int f = c ? c->getFlags() : 0;
    // Flags 0x2 and 0x200 keep a channel out of the list unless 0x20000 is set as well: 0x200 is
    // dropped, 0x20200 is kept. Null entries are dropped too.
    if (c && (!(f & (0x2 | 0x200)) || (f & 0x20000))) stored.push_back(i);
  }
  const uint32_t n = uint32_t(stored.size());
  // p0 is the entry count, p1 the entry size that the reader checks, and p2 = 1 announces that tag
  // 281 follows with the long names.
  ErrorCode e = WriteTagHeader(kRITagChannelList, 80 * n, n, 80, 1);
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing tag header.");
  uint32_t longNames = 0;
  for (uint32_t k = 0; k < n; ++k) {
    auto* c = static_cast<ZUtils::RegionChannelCallback*>(list->items[stored[k]]);
    RIChannelInfo entry;
    // The index is the position among the listed channels, not in the caller's table. The p7 of a
    // channel-data tag refers to the same numbering.
    entry.index = int32_t(k);
    entry.type = c->getType();
    entry.id = c->getId();
    entry.flags = uint32_t(c->getFlags());
    if (auto* extra = static_cast<RegionChannelExtraFlags*>(c->newInterface(kRegionChannelExtraFlagsId)))
      entry.flags |= extra->getExtraFlags();
    const char* name = c->getName() ? c->getName() : "";
    // Copying at most 63 characters into the zeroed entry keeps the last byte as terminator. A
    // longer name is cut here and is given in fuller length by tag 281.
    std::strncpy(entry.name, name, 63);
    // Adds up the payload of tag 281: a length byte plus at most 255 characters per name. Names of
    // 3 and 300 characters give 4 + 256 = 260 bytes. The loop below must cut names by the same
    // rule, or the size in the tag header would not match the payload.
    longNames += 1 + uint32_t(std::min<size_t>(std::strlen(name), 255));
    if ((e = m_stream->WriteBuffer(&entry, sizeof entry))) {
      e.push(kWhere, -1, "Error writing channel %i", stored[k]);
      return e;
    }
  }
  if ((e = WriteTagHeader(kRITagLongChannelNames, longNames, n)))
    return ErrorCode(std::move(e), kWhere, -1, "Error writing long names tag header.");
  for (uint32_t k = 0; k < n; ++k) {
    auto* c = static_cast<ZUtils::RegionChannelCallback*>(list->items[stored[k]]);
    const char* name = c->getName() ? c->getName() : "";
    const uint8_t length = uint8_t(std::min<size_t>(std::strlen(name), 255));
    if ((e = m_stream->WriteBuffer(&length, 1))) {
      e.push(kWhere, -1, "Error writing name length for channel %i", stored[k]);
      return e;
    }
    // An empty name is stored as its length byte alone.
    if (length && (e = m_stream->WriteBuffer(name, length))) {
      e.push(kWhere, -1, "Error writing long name for channel %i", stored[k]);
      return e;
    }
  }
  return e;
}

ErrorCode RIFile::WTChannelInfoRegion(ZUtils::RenderRegionData* region) {
  if (!region) return ErrorCode("RIFile::WTChannelInfo", -1, "No region data.");
  // The list holds bare pointers, so these objects have to live until WTChannelInfo has returned.
  std::vector<std::unique_ptr<RIFileRegionChannelCallback>> owned;
  ZUtils::Table<void*, 100> list;
  for (int i = 0; i < region->channels.count; ++i) {
    owned.push_back(std::make_unique<RIFileRegionChannelCallback>(region->channels[i]));
    list.append(owned.back().get());
  }
  return WTChannelInfo(&list);
}

MBVTable* RIFile::alphaStorageOf(ZUtils::RenderRegionData* region, uint32_t* flags) {
  *flags &= ~kRIWriteAlphaHalfRes;
  // The half-resolution bit was cleared first, so it reflects this region's alpha channel and not
  // whatever the caller passed in. Without an alpha channel the result is null and corrections run
  // without alpha.
  const int a = region->findChannelById(ZUtils::kChannelIdAlpha);
  if (a < 0) return nullptr;
  if (region->channels[a].flags & ZUtils::kChannelHalfRes) *flags |= kRIWriteAlphaHalfRes;
  return region->channels[a].storage;
}

// Takes the flags by value, so what one channel adds does not carry over to the next one in
// WTRegion. The result both steers writeChannelBuffer and is stored in p5 of the tag.
uint32_t RIFile::channelWriteFlags(ZUtils::RenderRegionData* region, int channel, uint32_t flags) {
  const int cf = region->channels[channel].flags;
  // The repeat flag is added only together with the half-resolution flag, since enlarging is the
  // only step that looks at it.
  if (cf & ZUtils::kChannelHalfRes) {
    flags |= kRIWriteHalfRes;
    if (cf & ZUtils::kChannelHalfResRepeat) flags |= kRIWriteRepeat;
  }
  if (flags & kRIWriteCorrected) {
    if (region->hasPlainChannel153()) flags |= kRIWriteHas153;
    auto* query = static_cast<ZUtils::ChannelCompositionQuery*>(
        region->newInterface(ZUtils::kChannelCompositionQueryId));
    // Composition 0, also assumed when the region does not offer the query, lets corrections start
    // from the channel's own pixels. Any other value sets one of two flags that make
    // writeChannelBuffer normally start from zeroed rows.
    const int composition = query ? query->getComposition(channel) : 0;
    if (composition == 1)
      flags |= kRIWriteZeroRows;
    else if (composition != 0)
      flags |= kRIWriteCorrectionsFill;
  }
  return flags;
}

ErrorCode RIFile::WTRegion(ZUtils::RenderRegionData* region, int, uint32_t flags, int32_t extra,
                           ZUtils::ProgressCallback* progress) {
  if (!region) return ErrorCode("RIFile::WTRegion", -1, "No region data specified");
  if (progress) {
    progress->setTotal(region->channels.count);
    progress->setProgress(0);
  }
  // Looked up once ahead of the loop because every corrected channel uses the same alpha, and
  // because the alpha resolution bit must be in flags before they are passed on per channel.
  MBVTable* alpha = alphaStorageOf(region, &flags);
  int k = 0;
  for (int i = 0; i < region->channels.count; ++i) {
    const ZUtils::RegionChannel& c = region->channels[i];
    if (!c.storage || (c.flags & 0x200)) {
      // A channel flagged 0x20000 is listed by WTChannelInfo even when no data is written for it,
      // so it still uses up an index. Otherwise the following tags would point one entry too low
      // in the list.
      if (c.flags & 0x20000) ++k;
      continue;
    }
    ErrorCode e = WTChan(c.storage, k, c.name.ptr(), c.type, c.id, region->x0, region->y0, region->width,
                         region->height, region->colorCorrectionArgument, channelWriteFlags(region, i, flags),
                         extra, alpha);
    ++k;
    // Progress counts region channels, skipped ones included: with three channels and the second
    // skipped, the reported values are 1 and 3. The answer of the query is not used, so it does
    // not stop the write.
    if (progress) {
      progress->setProgress(i + 1);
      (void)progress->query();
    }
    // The first failed channel closes the file and ends the write; the error returned is the one
    // from the channel, not from closing.
    if (e) {
      (void)Close();
      return ErrorCode(std::move(e), "RIFile::WTRegion", -1, "Error writing channel buffer.");
    }
  }
  return ErrorCode();
}

ErrorCode RIFile::WTChan(MBVTable* storage, int index, const char*, int type, int id, int x, int y, int width,
                         int height, int correctionValue, uint32_t flags, int32_t extra, MBVTable* alpha) {
  static constexpr const char* kWhere = "RIFile::WTChan";
  if (!storage || storage->capacity <= 0) return ErrorCode(kWhere, -1, "No channel buffer.");
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  // Checked before any correction is begun and before anything reaches the stream, so an unknown
  // type leaves the file as it was.
  if (!channelTagOf(type, false)) return ErrorCode(kWhere, -1, "Unknown channel type: Id: %d", type);
  // A vector channel has the same element size but is left out here: only a true colour channel is
  // written twice.
  const bool twoCopies = type == ZUtils::kChannelColor && correctionsApply(id, flags);
  if (twoCopies) {
    for (int i = 0; i < m_colorCorrections->count; ++i)
      m_colorCorrections->list[i]->begin(1, 0, correctionValue);
  } else {
    // Clears the four correction bits, for example 0x1F becomes 0x10. A tag 258 still marked as
    // corrected would be passed over by readers that want uncorrected colour, and here there is no
    // tag 280 to replace it.
    flags &= ~0xFu;
  }
  // With these bits gone the storage is written element for element. A repeat bit that remains has
  // no effect on the pixels, because it is looked at only for half-resolution content.
  if (flags & kRIWriteKeepFullRes) flags &= ~(kRIWriteHalfRes | kRIWriteAlphaHalfRes);

  ErrorCode e;
  for (int copy = 0; copy < (twoCopies ? 2 : 1) && !e; ++copy) {
    const uint32_t tag = channelTagOf(type, copy == 1);
    const int s = elementSizeOfTag(tag);
    // The size is computed in 64 bits and must fit the 32-bit lengths of the stream calls. A 16384
    // x 16384 float channel takes 1,073,741,824 bytes and passes; the same size in colour takes
    // 3,221,225,472 and is refused.
    const int64_t bytes = int64_t(width) * height * s;
    if (width < 0 || height < 0 || bytes > INT32_MAX) {
      e = ErrorCode(kWhere, -1, "Error writing data into memory stream for tag %i", int(tag));
      break;
    }
    // The tag header comes first in the file and holds the compressed size, so the pixels are
    // gathered and deflated in memory before anything is written. Both buffers are members that
    // only grow here, which saves allocating again for each channel.
    if (m_header.flags & kRIHeaderCompressed) {
      if (m_uncompressed.size() < size_t(bytes)) m_uncompressed.resize(size_t(bytes));
      PBufStream scratch;
      (void)scratch.setBuffer(m_uncompressed.data(), int32_t(bytes));
      (void)scratch.Open();
      int64_t written = 0;
      if ((e = writeChannelBuffer(storage, id, type, x, y, width, height, correctionValue, flags, &scratch,
                                  &written, alpha)))
        break;
      // A short result must not be compressed: the buffer is reused, so its tail could still hold
      // bytes of an earlier channel.
      if (written != bytes) {
        e = ErrorCode(kWhere, -1, "Error writing data into memory stream for tag %i", int(tag));
        break;
      }
      // E x 1.01 + 12 holds any deflate output of E bytes but the smallest; compressBound covers those.
      const size_t room = std::max<size_t>(size_t(double(bytes) * 1.01 + 12), compressBound(uLong(bytes)));
      if (m_compressed.size() < room) m_compressed.resize(room);
      uLongf length = uLongf(room);
      // An empty vector may return a null data pointer, so a zero-byte channel gives the
      // compressor this byte's address instead.
      const uint8_t empty = 0;
      const int z = compress2(m_compressed.data(), &length, bytes ? m_uncompressed.data() : &empty,
                              uLong(bytes), Z_DEFAULT_COMPRESSION);
      if (z != Z_OK) {
        e = ErrorCode(kWhere, -1, "Error compressing data buffer for tag %i.", int(tag));
        break;
      }
      // Parameter order: type, x, y, width, height, flags, extra, channel index. parseChannelData
      // relies on these positions, and the raw branch below writes the same ones.
      if ((e = WriteTagHeader(tag, uint32_t(length), uint32_t(type), uint32_t(x), uint32_t(y),
                              uint32_t(width), uint32_t(height), flags, uint32_t(extra), uint32_t(index)))) {
        e = ErrorCode(std::move(e), kWhere, -1, "Error writing tag header for tag %i.", int(tag));
        break;
      }
      if ((e = m_stream->WriteBuffer(m_compressed.data(), int32_t(length))))
        e = ErrorCode(std::move(e), kWhere, -1, "Error writing data buffer.");
    } else {
      // A raw payload has a known size, so the header can go out first and the pixels can be
      // streamed without an intermediate buffer.
      if ((e = WriteTagHeader(tag, uint32_t(bytes), uint32_t(type), uint32_t(x), uint32_t(y), uint32_t(width),
                              uint32_t(height), flags, uint32_t(extra), uint32_t(index)))) {
        e = ErrorCode(std::move(e), kWhere, -1, "Error writing tag header for tag %i.", int(tag));
        break;
      }
      int64_t written = 0;
      e = writeChannelBuffer(storage, id, type, x, y, width, height, correctionValue, flags, m_stream,
                             &written, alpha);
      // The header has already promised this many bytes, so a shortfall is an error even when the
      // stream itself reported none.
      if (!e && written != bytes)
        e = ErrorCode("PStream::WriteBuffer", -1, "%lli of %lli bytes written", (long long)written,
                      (long long)bytes);
      if (e) e = ErrorCode(std::move(e), kWhere, -1, "Error writing data buffer.");
    }
    // The second copy is the same channel without corrections.
    flags &= ~0xFu;
  }
  // Failures inside the loop break out of it rather than return, so each correction that was begun
  // is also ended.
  if (twoCopies)
    for (int i = 0; i < m_colorCorrections->count; ++i) m_colorCorrections->list[i]->end(1);
  return e;
}

ErrorCode RIFile::writeChannelBuffer(MBVTable* storage, int id, int type, int x, int y, int width, int height,
                                     int, uint32_t flags, PStream* target, int64_t* written,
                                     MBVTable* alpha) {
  static constexpr const char* kWhere = "RIFile::writeChannelBuffer";
  *written = 0;
  // The storage must hold width x height elements even for half-resolution content, because its
  // rows are laid out at full width. The element size must match the type, since rows are copied
  // as raw bytes.
  const int s = ZUtils::channelTypeSize(type);
  const int64_t pixels = int64_t(width) * height;
  if (s <= 0 || !storage || int64_t(storage->size) < pixels || storage->elementSize != s)
    return ErrorCode(kWhere, -1, "No channel buffer.");
  const bool halfRes = flags & kRIWriteHalfRes, repeat = flags & kRIWriteRepeat;
  std::vector<uint8_t> row(size_t(width) * s), scratch(size_t(width) * s);
  // Produces output row r at full resolution. Integers are repeated because sampleRow has no case
  // for them. Halving r makes rows 0 and 1 both come from source row 0.
  auto fillRow = [&](int r, uint8_t* out) {
    if (!halfRes)
      copyElements(*storage, int64_t(r) * width, width, out);
    else if (repeat || type == ZUtils::kChannelInt)
      repeatRow(*storage, r / 2, width, scratch.data(), out);
    else
      sampleRow(*storage, type, width, height, r, out);
  };
  // Partial writes are added to the total before the error test, so *written is right on failure
  // too, and a short write becomes an error.
  auto writeRow = [&](const uint8_t* data, int32_t bytes) -> ErrorCode {
    int32_t n = 0;
    ErrorCode e = target->Write(data, bytes, &n);
    *written += n;
    if (!e && n < bytes) e = ErrorCode(kWhere, -1, "Could not write %i bytes (only %i written)", bytes, n);
    return e;
  };

  if (correctionsApply(id, flags) && s == 12) {
    static EnvVarInt rgbToo("ZORV_ZWK_COLOR_CORRECT_RGB_TOO", 1);
    // Channel 126 is corrected in mode 4 when the region also has channel 153; otherwise, and for
    // channel 153 itself, the mode is 1.
    const bool with153 = id == 126 && (flags & kRIWriteHas153);
    const int mode = with153 ? 4 : 1;
    // Decides whether a row starts from the channel's pixels or from zeros. For channel 126 with
    // flags 0x1, 0x2 and 0x4 set, a setting of 1 starts from zeros while 0 forces the copy.
    // Channel 153 with the same flags starts from zeros either way.
    const bool copy =
        (with153 && rgbToo.get() == 0) || !(flags & (kRIWriteZeroRows | kRIWriteCorrectionsFill));
    const bool alphaHalfRes = flags & kRIWriteAlphaHalfRes;
    std::vector<Color> alphas(alpha ? size_t(width) : 0);
    auto* colors = reinterpret_cast<Color*>(row.data());
    for (int r = 0; r < height; ++r) {
      if (copy)
        fillRow(r, row.data());
      else
        std::fill(row.begin(), row.end(), uint8_t(0));
      if (alpha) alphaRow(*alpha, width, height, r, alphaHalfRes, alphas.data());
      // Corrections work in place and in list order, each on the result of the one before. Passing
      // y + r gives them the row's position in the image rather than in the region.
      for (int i = 0; i < m_colorCorrections->count; ++i)
        m_colorCorrections->list[i]->apply(colors, alpha ? alphas.data() : nullptr, width, x, y + r, mode);
      if (ErrorCode e = writeRow(row.data(), int32_t(row.size()))) return e;
    }
    return ErrorCode();
  }

  // Full-resolution content without corrections needs no row buffer. The storage counts elements,
  // so the count is turned into bytes for the caller.
  if (!halfRes) {
    int32_t done = 0;
    ErrorCode e = storage->write(target, 0, int32_t(pixels), &done);
    *written = int64_t(done) * s;
    return e;
  }
  for (int r = 0; r < height; ++r) {
    fillRow(r, row.data());
    int32_t n = 0;
    ErrorCode e = target->Write(row.data(), int32_t(row.size()), &n);
    *written += n;
    // A short write returns without an error of its own here; WTChan notices it by comparing
    // *written with the expected size.
    if (e || n < int32_t(row.size())) return e;
  }
  return ErrorCode();
}

ErrorCode RIFile::_WT3Float(const void* data, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4,
                            uint32_t p5, uint32_t p6, uint32_t p7) {
  static constexpr const char* kWhere = "RIFile::_WT3Float";
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  if (!data) return ErrorCode(kWhere, -1, "No data buffer.");
  const uint64_t bytes = uint64_t(p3) * p4 * 12;
  // The size field of a tag is 32 bits wide and includes the 40 header bytes, so the payload must
  // leave room for them.
  if (bytes > UINT32_MAX - 40) return ErrorCode(kWhere, -1, "No data buffer.");
  ErrorCode e = WriteTagHeader(kRITagChannel3Float, uint32_t(bytes), p0, p1, p2, p3, p4, p5, p6, p7);
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing tag header.");
  // Stream calls take a 32-bit signed length, so larger data goes out in pieces of at most 1 GiB;
  // 3 GiB takes three calls. An empty image writes just the header.
  for (uint64_t done = 0; done < bytes;) {
    const int32_t piece = int32_t(std::min<uint64_t>(bytes - done, 1 << 30));
    if ((e = m_stream->WriteBuffer(static_cast<const uint8_t*>(data) + done, piece))) {
      e.push(kWhere, -1, "Error writing data buffer.");
      return e;
    }
    done += uint64_t(piece);
  }
  return e;
}

// ---- reader -----------------------------------------------------------------------------------

ErrorCode RIFile::parseChannelData(const RITagHeader& h, RIFileCallback* cb) {
  static constexpr const char* kWhere = "RIFile::ParseTag";
  // ParseTag calls this only for channel-data tags, so s is not 0 and the divisions below are
  // valid.
  const int s = elementSizeOfTag(h.id);
  const int64_t n = elementCount(h.p[3], h.p[4]);
  const int64_t bytes = n * s;
  const int64_t payload = int64_t(h.size) - 40;
  MBVTable storage;
  if (!(m_header.flags & kRIHeaderCompressed)) {
    // A raw payload holds exactly the elements.
    if (bytes != payload || n > INT32_MAX || !payloadFits(payload)) {
      ErrorCode e(kWhere, -1, "Expcected %i elements, got %i", int(std::min<int64_t>(n, INT32_MAX)),
                  int(std::min<int64_t>(payload / s, INT32_MAX)));
      return ErrorCode(std::move(e), kWhere, -16, "Error reading channel data");
    }
    configureStorage(storage, n, s, int(h.p[3]));
    int32_t done = 0;
    ErrorCode e = storage.read(m_stream, 0, int32_t(n), &done);
    if (!e && done < n) e = ErrorCode(kWhere, -1, "Expcected %i elements, got %i", int(n), done);
    if (e) return ErrorCode(std::move(e), kWhere, -16, "Error reading channel data");
  } else {
    if (!payloadFits(payload)) return ErrorCode(kWhere, -13, "Reading compressed size failed.");
    // Refuses sizes that deflate cannot reach, before any buffer is grown to them. A payload of
    // 1000 bytes allows at most 1000 x 1032 + 64 = 1,032,064 bytes, so a claimed 4096 x 4096 float
    // channel of 67,108,864 bytes is rejected.
    if (n > INT32_MAX || bytes > payload * kMaxInflateRatio + 64)
      return ErrorCode(kWhere, -15, "Unexpected uncompressed size (expected %lli, got at most %lli).",
                       (long long)bytes, (long long)(payload * kMaxInflateRatio + 64));
    if (m_compressed.size() < size_t(payload)) m_compressed.resize(size_t(payload));
    for (int64_t done = 0; done < payload;) {
      const int32_t piece = int32_t(std::min<int64_t>(payload - done, 1 << 30));
      if (ErrorCode e = m_stream->ReadBuffer(m_compressed.data() + done, piece))
        return ErrorCode(std::move(e), kWhere, -13, "Reading compressed size failed.");
      done += piece;
    }
    // The extra byte keeps the buffer non-empty, and its pointer valid, for a channel without
    // pixels.
    if (m_uncompressed.size() < size_t(bytes) + 1) m_uncompressed.resize(size_t(bytes) + 1);
    uLongf length = uLongf(bytes);
    const int z = uncompress(m_uncompressed.data(), &length, m_compressed.data(), uLong(payload));
    if (z != Z_OK) return ErrorCode(kWhere, -14, "uncompress() failed (%i).", z);
    // A stream that holds less than expected still inflates with Z_OK, so the length needs its own
    // test.
    if (int64_t(length) != bytes)
      return ErrorCode(kWhere, -15, "Unexpected uncompressed size (expected %i, got %i).", int(bytes),
                       int(length));
    configureStorage(storage, n, s, int(h.p[3]));
    // The inflated elements are contiguous while the storage is split into blocks, so they are
    // copied one block at a time, the last one possibly partial.
    for (int64_t first = 0; first < n; first += storage.elementsPerBlock) {
      const int64_t count = std::min<int64_t>(storage.elementsPerBlock, n - first);
      std::memcpy(storage.blocks.items[first / storage.elementsPerBlock], m_uncompressed.data() + first * s,
                  size_t(count * s));
    }
  }
  if (!cb->setImageData(&storage, int32_t(n), int32_t(h.p[7]), int32_t(h.p[1]), int32_t(h.p[2]),
                        int32_t(h.p[3]), int32_t(h.p[4]), h.p[5], int32_t(h.p[6])))
    return ErrorCode(kWhere, -17, "setImageData() failed");
  return ErrorCode();
}

ErrorCode RIFile::ParseTag(const RITagHeader& header, RIFileCallback* cb) {
  static constexpr const char* kWhere = "RIFile::ParseTag";
  RITagHeader h = header;
  // A corrected colour channel is stored twice, and this picks one copy before the client is
  // asked. A client wanting uncorrected colour skips the marked 258 and gets tag 280 relabelled as
  // 258; another client gets the 258 and skips the 280. Skipping succeeds with the payload unread,
  // so callers must not assume the stream stands at the next tag.
  if (h.id == kRITagChannel3Float && (h.p[5] & kRIWriteCorrected) && cb->wantsUncorrectedColor())
    return ErrorCode();
  if (h.id == kRITagChannelUncorrected) {
    if (!cb->wantsUncorrectedColor()) return ErrorCode();
    h.id = kRITagChannel3Float;
  }
  const int answer = cb->parseTag(h);
  if (answer == 0) return ErrorCode(kWhere, -9, "parseTag() requested stop processing");
  if (answer == -1) return ErrorCode();

  switch (h.id) {
    case kRITagResolution: {
      float aspect = std::bit_cast<float>(h.p[2]);
      // Only an all-zero bit pattern counts as an aspect that was not stored, and it is read as
      // square pixels.
      if (h.p[2] == 0) aspect = 1.0f;
      // Kept in the object as well, so a later WTResolution on it writes the same setting back.
      halfResolution = int32_t(h.p[3] & 1);
      if (!cb->setResolution(int32_t(h.p[0]), int32_t(h.p[1]), aspect))
        return ErrorCode(kWhere, -12, "setResolution() failed");
      return ErrorCode();
    }
    case kRITagChannelList: {
      const uint32_t n = h.p[0];
      // A list with another entry size is passed over without an error.
      if (h.p[1] != 80) return ErrorCode();
      // The product is taken in 64 bits so that a damaged count cannot wrap around and pass the
      // test.
      if (int64_t(h.size) - 40 < int64_t(80) * n) return ErrorCode(kWhere, -10, "Tag size too small");
      if (!payloadFits(int64_t(80) * n)) return ErrorCode(kWhere, -11, "Reading channel info failed");
      m_channelInfo.assign(n, RIChannelInfo());
      if (n) {
        if (ErrorCode e = m_stream->ReadBuffer(m_channelInfo.data(), int32_t(80 * n))) {
          m_channelInfo.clear();
          e.push(kWhere, -11, "Reading channel info failed");
          return e;
        }
      }
      // A name in the file may fill all 64 bytes, so it is terminated before being used as a
      // string.
      for (RIChannelInfo& c : m_channelInfo) c.name[63] = 0;
      // Long names follow in tag 281.
      if (h.p[2] != 0) return ErrorCode();
      ErrorCode e;
      if (!cb->setNumChannels(int32_t(n))) {
        e = ErrorCode(kWhere, -10, "setNumChannels() failed");
      } else {
        for (const RIChannelInfo& c : m_channelInfo)
          if (!cb->setChannel(c.index, c.type, c.id, c.name, c.flags)) {
            e = ErrorCode(kWhere, -11, "setChannel() failed");
            break;
          }
      }
      m_channelInfo.clear();
      return e;
    }
    case kRITagLongChannelNames: {
      // Without a pending list the tag is ignored, which also covers a list already reported with
      // its short names.
      if (m_channelInfo.empty()) return ErrorCode();
      std::vector<RIChannelInfo> channels;
      // Taking the list out of the member first means that it is gone on every exit below, so a
      // second tag 281 cannot report it again.
      channels.swap(m_channelInfo);
      if (!cb->setNumChannels(int32_t(channels.size())))
        return ErrorCode(kWhere, -10, "setNumChannels() failed");
      int64_t remaining = int64_t(h.size) - 40;
      char name[256];
      // Names come in list order, each a length byte and its characters, while remaining keeps
      // reads inside the tag. For the single name "rgb" it goes from 4 to 3 after the length and
      // to 0 after the characters.
      for (const RIChannelInfo& c : channels) {
        if (remaining == 0) return ErrorCode(kWhere, -10, "Tag size too small (no long channel name lenght)");
        uint8_t length = 0;
        if (ErrorCode e = m_stream->ReadBuffer(&length, 1)) {
          e.push(kWhere, -10, "Reading channel name length failed");
          return e;
        }
        --remaining;
        if (remaining < length) return ErrorCode(kWhere, -10, "Tag size too small (no long channel name)");
        if (length) {
          if (ErrorCode e = m_stream->ReadBuffer(name, length)) {
            e.push(kWhere, -10, "Reading channel name failed");
            return e;
          }
        }
        // length is at most 255, so the terminator always fits the 256-byte buffer.
        name[length] = 0;
        remaining -= length;
        if (!cb->setChannel(c.index, c.type, c.id, name, c.flags))
          return ErrorCode(kWhere, -11, "setChannel() failed");
      }
      return ErrorCode();
    }
    // Tag 280 needs no case because it was relabelled as 258 above.
    case kRITagChannel3Float:
    case kRITagChannel2Float:
    case kRITagChannelFloat:
    case kRITagChannelInt:
    case kRITagChannel4Float:
      return parseChannelData(h, cb);
    case kRITagPreview: {
      const int64_t n = elementCount(h.p[0], h.p[1]);
      MBVTable storage;
      ErrorCode e;
      int32_t done = 0;
      // Pixels take 3 bytes, and limiting n to a third of INT32_MAX keeps the byte count in 32
      // bits. Unlike a raw channel, the tag may be longer than the pixels need.
      if (n > INT32_MAX / 3 || n * 3 > int64_t(h.size) - 40 || !payloadFits(n * 3)) {
        e = ErrorCode(kWhere, -1, "Expcected %lli elements", (long long)n);
      } else {
        configureStorage(storage, n, 3, int(h.p[0]));
        e = storage.read(m_stream, 0, int32_t(n), &done);
        if (!e && done < n) e = ErrorCode(kWhere, -1, "Expcected %i elements, got %i", int(n), done);
      }
      if (e) {
        e.push(kWhere, -20, "Error reading preview data");
        return e;
      }
      if (!cb->setPreview(&storage, int32_t(n), int32_t(h.p[0]), int32_t(h.p[1])))
        return ErrorCode(kWhere, -21, "setPreview() failed");
      return ErrorCode();
    }
    case kRITagFrameNumber:
      if (!cb->setFrameNumber(int32_t(h.p[0]))) return ErrorCode(kWhere, -27, "setFrameNumber() failed");
      return ErrorCode();
    // Whether the tag was recognised is not passed on; the caller sees only the returned error
    // code.
    default: {
      bool handled = false;
      return parseMetadataTag(h, cb, &handled);
    }
  }
}
