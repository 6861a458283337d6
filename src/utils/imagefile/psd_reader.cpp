// Photoshop documents: the file structure, channel decoding, colour conversion and the choice of
// what a load returns. Layer compositing is in psd_compositing.cpp.
#include "utils/imagefile/psd_reader.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

#include "utils/imagefile/image_file.h"
#include "utils/image/img_error.h"

namespace {

// Limits document sides and layer rectangles alike. At 4 bytes a sample, 30000 by 30000 comes to
// 3.6e9 bytes, which is why sizes are worked out in 64 bits.
constexpr int kMaxSide = 30000;

// ---- Reading big-endian values from the document's file ----

bool readBytes(PSDDocument& d, void* p, size_t n) { return n == 0 || std::fread(p, 1, n, d.file) == n; }

bool readU8(PSDDocument& d, uint8_t& v) { return readBytes(d, &v, 1); }
bool readU16(PSDDocument& d, uint16_t& v) {
  uint8_t b[2];
  if (!readBytes(d, b, 2)) return false;
  v = uint16_t(b[0] << 8 | b[1]);
  return true;
}
bool readU32(PSDDocument& d, uint32_t& v) {
  uint8_t b[4];
  if (!readBytes(d, b, 4)) return false;
  // Each byte is widened to uint32_t before the shift, because a byte of 128 or more shifted by 24
  // would not fit in an int.
  v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return true;
}
bool readI32(PSDDocument& d, int32_t& v) {
  uint32_t u;
  if (!readU32(d, u)) return false;
  v = int32_t(u);
  return true;
}
int64_t tell(PSDDocument& d) { return int64_t(ftello(d.file)); }
// Positions past the end of the file are refused: every section must lie inside it.
bool seekTo(PSDDocument& d, int64_t pos) {
  return pos >= 0 && pos <= d.fileSize && fseeko(d.file, off_t(pos), SEEK_SET) == 0;
}
int64_t remaining(PSDDocument& d) { return d.fileSize - tell(d); }

// A short read and a wrong signature both give false; the caller decides whether that is an error
// or just the end of a run of blocks.
bool readSignature(PSDDocument& d, const char* sig) {
  char b[4];
  return readBytes(d, b, 4) && std::memcmp(b, sig, 4) == 0;
}

// UTF-16 code units (big-endian) as code points; unpaired surrogates stay as they are.
bool readUtf16(PSDDocument& d, uint32_t count, CodePointString& out) {
  out.clear();
  // Allocates from count before reading, so callers first check that count * 2 bytes fit in the
  // enclosing block.
  std::vector<uint16_t> units(count);
  for (uint32_t i = 0; i < count; ++i)
    if (!readU16(d, units[i])) return false;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment then steps over
      // the low half.
      out.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(u);
    }
  }
  return true;
}

// Produces the same code points as readUtf16, so a name given by the caller can be compared
// directly with one from the file. A null text counts as empty.
CodePointString fromUtf8(const char* text) {
  CodePointString out;
  const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    uint32_t c = *p++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Strips the length bits of the lead byte: the mask is 0x1F for two-byte, 0x0F for three-byte
    // and 0x07 for four-byte sequences. C3 A9 becomes 3 << 6 | 0x29 = 0xE9.
    if (more) c &= 0x3F >> more;
    // Stops at the first byte that is not a continuation, including the terminating NUL, so a
    // cut-off sequence cannot run past the end of the text.
    for (; more > 0 && (*p & 0xC0) == 0x80; --more) c = c << 6 | (*p++ & 0x3F);
    out.push_back(c);
  }
  return out;
}

bool isText(const char* text, const char* what) { return text && std::strcmp(text, what) == 0; }
bool isEmpty(const char* text) { return !text || !*text; }

// Shortest PackBits input that fills a row of n bytes: one two-byte run per 128 bytes.
uint64_t minPackBitsInput(uint64_t n) { return (n + 127) / 128 * 2; }

// ---- Header, colour mode data, resources ----

int readHeader(PSDDocument& d) {
  uint8_t h[26];
  if (!readBytes(d, h, sizeof h)) return kPSDReadError;
  const auto be16 = [&](int o) { return int(h[o] << 8 | h[o + 1]); };
  const auto be32 = [&](int o) {
    // Widened to 64 bits, so a stored side of 2^31 or more stays positive and fails the range
    // check below.
    return int64_t(uint32_t(h[o]) << 24 | uint32_t(h[o + 1]) << 16 | uint32_t(h[o + 2]) << 8 | h[o + 3]);
  };
  if (std::memcmp(h, "8BPS", 4) != 0 || be16(4) != 1) return kPSDFormatError;
  const int channels = be16(12), depth = be16(22), mode = be16(24);
  const int64_t height = be32(14), width = be32(18);
  if (channels < 1 || channels > 56 || height < 1 || height > kMaxSide || width < 1 || width > kMaxSide)
    return kPSDFormatError;
  if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return kPSDFormatError;
  if (!(mode >= 0 && mode <= 4) && !(mode >= 7 && mode <= 9)) return kPSDFormatError;
  // The document is filled in only after every field has passed its check.
  d.channels = channels;
  d.height = int(height);
  d.width = int(width);
  d.depth = depth;
  d.colorMode = mode;
  return kPSDOk;
}

int readPSDImageResources(PSDDocument& d) {
  uint32_t length;
  if (!readU32(d, length)) return kPSDReadError;
  const int64_t end = tell(d) + length;
  if (end > d.fileSize) return kPSDReadError;
  // Each pass handles one resource and ends by seeking to its padded end, so resources with other
  // ids, or partly read ones, do not disturb the next.
  while (tell(d) < end - 4) {
    uint16_t id;
    uint8_t nameLength;
    uint32_t dataLength;
    if (!readSignature(d, "8BIM") || !readU16(d, id) || !readU8(d, nameLength)) return kPSDReadError;
    // The name's length byte and characters take an even number of bytes.
    if (!seekTo(d, tell(d) + nameLength + ((nameLength + 1) & 1)) || !readU32(d, dataLength))
      return kPSDReadError;
    const int64_t dataStart = tell(d), dataEnd = dataStart + dataLength;
    if (dataEnd > d.fileSize) return kPSDReadError;
    if (id == 1045) {
      while (dataEnd - tell(d) >= 4) {
        uint32_t count;
        CodePointString name;
        // The count is compared with the bytes left in the resource before readUtf16 allocates for
        // it.
        if (!readU32(d, count) || int64_t(count) * 2 > dataEnd - tell(d) || !readUtf16(d, count, name))
          return kPSDReadError;
        if (!name.empty()) name.pop_back();  // the terminating NUL
        // The order matters: alphaIndex takes a name's position here as the number of its channel
        // after the colour channels.
        d.alphaNames.push_back(std::move(name));
      }
    } else if (id == 1066) {
      uint16_t version, colours, labs;
      if (!readU16(d, version) || version != 1 || !readU16(d, colours) ||
          !seekTo(d, tell(d) + int64_t(colours) * 10) || !readU16(d, labs))
        return kPSDReadError;
      // A palette already read from the colour mode data is kept and overwritten entry by entry;
      // otherwise one starts out black.
      if (d.palette.empty()) d.palette.assign(768, 0);
      for (int i = 0; i < labs; ++i) {
        uint8_t lab[3];
        if (!readBytes(d, lab, 3)) return kPSDReadError;
        // Entries past 256 are read but dropped, since each third of the palette holds 256 values.
        if (i >= 256) continue;
        double rgb[3];
        // Scales the L byte to about 0..100: 255 * 25 >> 6 = 99. The a and b bytes are stored with
        // an offset of 128.
        labToRGB(double((lab[0] * 25 >> 6) & 127), double(lab[1]) - 128, double(lab[2]) - 128, rgb);
        // The palette is planar: 256 reds, then 256 greens, then 256 blues.
        for (int k = 0; k < 3; ++k) d.palette[size_t(256 * k + i)] = uint8_t(rgb[k] * 255);
      }
    }
    // Data of odd length is followed by a padding byte that dataLength does not count.
    if (!seekTo(d, dataEnd + (dataLength & 1))) return kPSDReadError;
  }
  return seekTo(d, end) ? kPSDOk : kPSDReadError;
}

// ---- Layer records ----

bool validRect(const PSDRect& r) {
  // Only the size is limited. Corners may be negative or lie outside the document, as layers can
  // hang over its edges.
  return r.width() >= 0 && r.height() >= 0 && r.width() <= kMaxSide && r.height() <= kMaxSide;
}

int readRect(PSDDocument& d, PSDRect& r) {
  if (!readI32(d, r.top) || !readI32(d, r.left) || !readI32(d, r.bottom) || !readI32(d, r.right))
    return kPSDReadError;
  return validRect(r) ? kPSDOk : kPSDFormatError;
}

// Reads one record in file order. Every variable part is left by seeking to an end worked out from
// its length, so fields that are not used here cannot shift what follows.
int readLayerRecord(PSDDocument& d, PSDLayer& layer) {
  if (const int e = readRect(d, layer.rect)) return e;
  uint16_t channelCount;
  if (!readU16(d, channelCount)) return kPSDReadError;
  layer.channels.resize(channelCount);
  for (PSDChannel& c : layer.channels) {
    uint16_t id;
    uint32_t length;
    if (!readU16(d, id) || !readU32(d, length)) return kPSDReadError;
    // The stored data follows the compression word and must lie inside the file.
    if (length < 2 || length > d.fileSize) return kPSDFormatError;
    // Ids are signed: 0 and up are colour channels, -1 is the layer's alpha and -2 its mask.
    c.id = int16_t(id);
    c.length = length - 2;
  }
  if (!readSignature(d, "8BIM")) return kPSDFormatError;
  uint8_t flags, filler;
  uint32_t extraLength;
  if (!readBytes(d, layer.blendKey, 4) || !readU8(d, layer.opacity) || !readU8(d, layer.clipping) ||
      !readU8(d, flags) || !readU8(d, filler) || !readU32(d, extraLength))
    return kPSDReadError;
  // Bit 1 of the flags marks a hidden layer, so the sense is turned round.
  layer.visible = (flags & 2) ? 0 : 1;
  const int64_t extraEnd = tell(d) + extraLength;
  if (extraEnd > d.fileSize) return kPSDReadError;

  uint32_t maskLength;
  if (!readU32(d, maskLength)) return kPSDReadError;
  const int64_t maskEnd = tell(d) + maskLength;
  // Both lengths begin with the same 18 bytes: rectangle, default colour and flags. The seek to
  // maskEnd passes over the rest.
  if (maskLength == 20 || maskLength == 36) {
    auto mask = std::make_unique<PSDLayerMask>();
    uint8_t maskFlags;
    if (const int e = readRect(d, mask->rect)) return e;
    if (!readU8(d, mask->defaultColor) || !readU8(d, maskFlags)) return kPSDReadError;
    mask->disabled = (maskFlags & 2) != 0;
    mask->invert = (maskFlags & 4) != 0;
    layer.mask = std::move(mask);
  }
  // Other lengths carry no mask this reader knows and are passed over.
  uint32_t rangesLength;
  uint8_t nameLength;
  if (!seekTo(d, maskEnd) || !readU32(d, rangesLength) || !seekTo(d, tell(d) + rangesLength) ||
      !readU8(d, nameLength))
    return kPSDReadError;
  // The name's length byte and characters take a multiple of 4 bytes.
  if (!seekTo(d, tell(d) + ((nameLength + 4) & ~3) - 1)) return kPSDReadError;

  // A block header takes 12 bytes: signature, key and length. With no more than that left there
  // can be no block with data.
  while (extraEnd - tell(d) > 12) {
    char key[4];
    uint32_t length;
    // A foreign signature just ends the blocks; the final seek to extraEnd skips what remains.
    if (!readSignature(d, "8BIM")) break;
    if (!readBytes(d, key, 4) || !readU32(d, length)) return kPSDReadError;
    const int64_t blockEnd = tell(d) + length;
    if (blockEnd > d.fileSize) return kPSDReadError;
    if (std::memcmp(key, "luni", 4) == 0) {
      uint32_t count;
      if (!readU32(d, count) || int64_t(count) * 2 > blockEnd - tell(d) || !readUtf16(d, count, layer.name))
        return kPSDReadError;
    } else if (std::memcmp(key, "iOpa", 4) == 0) {
      uint8_t fill;
      if (!readU8(d, fill)) return kPSDReadError;
      // Fill is folded into the opacity, so compositing handles a single value. Opacity 200 with
      // fill 128 gives 25600 / 255, truncated to 100.
      layer.opacity = uint8_t(layer.opacity * fill / 255);
    } else if (std::memcmp(key, "lsct", 4) == 0) {
      uint32_t type;
      if (!readU32(d, type)) return kPSDReadError;
      // Types 1 and 2 are the open and closed states of a folder, which makes no difference to
      // compositing. Type 3 is the record that ends a group.
      if (type == 1 || type == 2) layer.sectionType = 1;
      if (type == 3) layer.sectionType = 2;
      // The longer form carries the group's own blend key, which replaces the one from the record.
      // Compositing looks for "pass" in it.
      if (length == 12) {
        if (!readSignature(d, "8BIM")) return kPSDFormatError;
        if (!readBytes(d, layer.blendKey, 4)) return kPSDReadError;
      }
    }
    if (!seekTo(d, blockEnd)) return kPSDReadError;
  }
  return seekTo(d, extraEnd) ? kPSDOk : kPSDReadError;
}

int readPSDLayerInfo(PSDDocument& d) {
  uint32_t length;
  if (!readU32(d, length)) return kPSDReadError;
  if (length == 0) return kPSDOk;
  const int64_t start = tell(d);
  uint16_t rawCount;
  if (!readU16(d, rawCount)) return kPSDReadError;
  // The count may be stored as a negative number; only its magnitude tells how many records
  // follow.
  const int count = std::abs(int(int16_t(rawCount)));
  // Layers are appended, since this can run once for the main section and again for an "Lr16" or
  // "Lr32" block. Starting at first keeps the second loop to the records added by this call.
  const size_t first = d.layers.size();
  for (int i = 0; i < count; ++i) {
    auto layer = std::make_unique<PSDLayer>();
    // The index must equal the position in d.layers, because applyClipping continues from it.
    layer->index = int(d.layers.size());
    if (const int e = readLayerRecord(d, *layer)) return e;
    d.layers.push_back(std::move(layer));
  }
  d.layerCount = int(d.layers.size());
  // Channel data follows all the records, in the same order. This pass notes only compression and
  // position; readPSDChannel decodes a channel when it is needed.
  for (size_t i = first; i < d.layers.size(); ++i) {
    PSDLayer& layer = *d.layers[i];
    for (size_t k = 0; k < layer.channels.size(); ++k) {
      PSDChannel& c = layer.channels[k];
      if (c.id >= -1) {
        c.rect = layer.rect;
        c.hasRect = true;
      } else if (c.id == -2 && layer.mask) {
        c.rect = layer.mask->rect;
        c.hasRect = true;
        layer.mask->channel = int(k);
      }
      if (!readU16(d, c.compression)) return kPSDReadError;
      c.offset = tell(d);
      if (c.offset + int64_t(c.length) > d.fileSize) return kPSDFormatError;
      if (!seekTo(d, c.offset + c.length)) return kPSDReadError;
    }
  }
  // The section is padded to a multiple of 4, so a length of 10 moves on by 12 bytes.
  return seekTo(d, start + ((int64_t(length) + 3) & ~int64_t(3))) ? kPSDOk : kPSDReadError;
}

int readPSDLayerAndMaskInfo(PSDDocument& d) {
  uint32_t length;
  if (!readU32(d, length)) return kPSDReadError;
  const int64_t end = tell(d) + length;
  if (end > d.fileSize) return kPSDReadError;
  if (const int e = readPSDLayerInfo(d)) return e;
  uint32_t globalMask;
  if (!readU32(d, globalMask) || !seekTo(d, tell(d) + globalMask)) return kPSDReadError;
  while (end - tell(d) > 12) {
    char key[4];
    if (!readSignature(d, "8BIM")) break;
    if (!readBytes(d, key, 4)) return kPSDReadError;
    // These blocks hold a complete layer section, length included. readPSDLayerInfo therefore has
    // to read the length itself, before the general code below would.
    if (std::memcmp(key, "Lr16", 4) == 0 || std::memcmp(key, "Lr32", 4) == 0) {
      if (const int e = readPSDLayerInfo(d)) return e;
      continue;
    }
    uint32_t blockLength;
    if (!readU32(d, blockLength)) return kPSDReadError;
    // The listed keys are padded to 4 bytes and the others to 2: a length of 5 takes 8 or 6 bytes.
    const bool four = std::memcmp(key, "LMsk", 4) == 0 || std::memcmp(key, "Layr", 4) == 0 ||
                      std::memcmp(key, "Mt16", 4) == 0 || std::memcmp(key, "Mtrn", 4) == 0 ||
                      std::memcmp(key, "Alph", 4) == 0;
    const int64_t padded =
        four ? (int64_t(blockLength) + 3) & ~int64_t(3) : (int64_t(blockLength) + 1) & ~int64_t(1);
    if (!seekTo(d, tell(d) + padded)) return kPSDReadError;
  }
  return seekTo(d, end) ? kPSDOk : kPSDReadError;
}

// ---- Channel data ----

int64_t rowBytesOf(const PSDDocument& d, int64_t width) {
  // One-bit rows are packed and rounded up to whole bytes, so a width of 10 takes 2 bytes.
  return d.depth == 1 ? (width + 7) / 8 : width * (d.depth / 8);
}

// `rows` PackBits rows of rowBytes each, with their byte counts, read from the file into out.
int readPackBitsRows(PSDDocument& d, const std::vector<uint16_t>& counts, size_t firstCount, int64_t rows,
                     int64_t rowBytes, std::vector<uint8_t>& out) {
  // Allocates the whole output at once, which relies on readByteCounts having shown that the
  // stored bytes can fill it.
  out.resize(size_t(rows * rowBytes));
  std::vector<uint8_t> packed;
  for (int64_t r = 0; r < rows; ++r) {
    const uint16_t n = counts[firstCount + size_t(r)];
    packed.resize(n);
    if (!readBytes(d, packed.data(), n)) return kPSDReadError;
    if (const int e = unpackBits(packed.data(), n, out.data() + r * rowBytes, size_t(rowBytes))) return e;
  }
  return kPSDOk;
}

// Byte counts of `rows` rows, checked to lie in the file and to be able to fill their rows.
int readByteCounts(PSDDocument& d, int64_t rows, int64_t rowBytes, std::vector<uint16_t>& counts) {
  // Checked before the table is allocated, so its size is bounded by the bytes left in the file.
  if (rows * 2 > remaining(d)) return kPSDReadError;
  counts.resize(size_t(rows));
  int64_t total = 0;
  for (uint16_t& n : counts) {
    if (!readU16(d, n)) return kPSDReadError;
    // A row of 300 bytes needs at least three runs, so any count below 6 is refused before output
    // memory is set aside.
    if (n < minPackBitsInput(uint64_t(rowBytes))) return kPSDFormatError;
    total += n;
  }
  return total <= remaining(d) ? kPSDOk : kPSDReadError;
}

void toEightBit(const PSDDocument& d, PSDChannel& c) {
  // The flag makes repeated calls harmless; a second reduction would drop half or more of the
  // samples again.
  if (c.eightBit) return;
  c.eightBit = true;
  if (d.depth == 16) {
    const size_t n = c.data.size() / 2;
    // Keeps the high byte of each big-endian sample. Working forwards in place is fine because the
    // read position is never behind the write position.
    for (size_t i = 0; i < n; ++i) c.data[i] = c.data[2 * i];
    c.data.resize(n);
  } else if (d.depth == 32) {
    const size_t n = c.data.size() / 4;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = c.data.data() + 4 * i;
      const uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
      float v;
      std::memcpy(&v, &bits, 4);
      const float s = v * 255.0f;
      // Clamped before the cast, since converting an out-of-range float to uint8_t is undefined. A
      // sample of 0.5 gives 127.
      c.data[i] = s >= 255.0f ? 255 : (s > 0.0f ? uint8_t(s) : 0);  // NaN gives 0
    }
    c.data.resize(n);
  }
}

int readPSDMergedImage(PSDDocument& d) {
  uint16_t compression;
  if (!readU16(d, compression)) return kPSDReadError;
  if (compression > 1) return kPSDNotSupported;
  const int64_t rowBytes = rowBytesOf(d, d.width), rows = d.height;
  PSDLayer& m = d.merged;
  m.rect = PSDRect{0, 0, d.height, d.width};
  m.channels.resize(size_t(d.channels));
  for (int i = 0; i < d.channels; ++i) {
    // These ids are by position only, and the fourth channel of a CMYK image also gets -1. That is
    // why mergedToOutput looks its colour channels up by position.
    m.channels[size_t(i)].id = int16_t(i < 3 ? i : -1);
    m.channels[size_t(i)].rect = m.rect;
    m.channels[size_t(i)].hasRect = true;
  }
  if (compression == 0) {
    if (rows * rowBytes * d.channels > remaining(d)) return kPSDReadError;
    for (PSDChannel& c : m.channels) {
      c.data.resize(size_t(rows * rowBytes));
      if (!readBytes(d, c.data.data(), c.data.size())) return kPSDReadError;
      c.loaded = true;
    }
    return kPSDOk;
  }
  std::vector<uint16_t> counts;
  // The byte counts of all channels come first, then all the packed rows. The counts of channel i
  // therefore start at i * rows.
  if (const int e = readByteCounts(d, rows * d.channels, rowBytes, counts)) return e;
  for (int i = 0; i < d.channels; ++i) {
    PSDChannel& c = m.channels[size_t(i)];
    if (const int e = readPackBitsRows(d, counts, size_t(i * rows), rows, rowBytes, c.data)) return e;
    c.loaded = true;
  }
  return kPSDOk;
}

// The caller sizes out to the exact number of bytes expected, because inflate writes into it in a
// single call.
int inflateChannel(PSDDocument& d, const PSDChannel& c, std::vector<uint8_t>& out) {
  std::vector<uint8_t> in(c.length);
  if (!readBytes(d, in.data(), in.size())) return kPSDReadError;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return kPSDDecompressionError;
  z.next_in = in.data();
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int r = inflate(&z, Z_FINISH);
  const bool filled = z.avail_out == 0, used = z.avail_in == 0;
  inflateEnd(&z);
  if (r == Z_DATA_ERROR || r == Z_MEM_ERROR || r == Z_STREAM_ERROR || r == Z_NEED_DICT)
    return kPSDDecompressionError;
  // Other results, such as running out of input or output space, are judged by outcome: the output
  // must be full and the input used up.
  return filled && used ? kPSDOk : kPSDReadError;
}

uint8_t cmykComponent(uint8_t c, uint8_t k) {
  // Multiplying suits bytes where 255 means no ink: 255 with 255 stays 255, and a zero in either
  // gives black.
  const double v = std::clamp(double(c) / 255.0 * (double(k) / 255.0), 0.0, 1.0);
  return uint8_t(v * 255.0);
}

}  // namespace

// Also the index of the first alpha channel in the merged image, which is how alphaIndex uses it.
// Modes not listed have a single channel.
int psdColorChannels(int mode) {
  switch (mode) {
    case 3:
    case 9:
      return 3;
    case 4:
    case 7:
      return 4;
    default:
      return 1;
  }
}

int unpackBits(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) {
  size_t i = 0, o = 0;
  // Ends as soon as the row is full and ignores input left over. A packet that would overrun
  // either buffer is an error, as is input that ends early.
  while (o < outLength) {
    if (i >= inLength) return kPSDFormatError;
    // The header byte is signed: 0 to 127 copies n + 1 bytes, -1 to -127 repeats one byte 1 - n
    // times, and -128 does nothing. FE 07 is n = -2 and writes three bytes of 7.
    const int n = int8_t(in[i++]);
    if (n >= 0) {
      const size_t count = size_t(n) + 1;
      if (count > outLength - o || count > inLength - i) return kPSDFormatError;
      std::memcpy(out + o, in + i, count);
      i += count;
      o += count;
    } else if (n != -128) {
      const size_t count = size_t(1 - n);
      if (count > outLength - o || i >= inLength) return kPSDFormatError;
      std::memset(out + o, in[i++], count);
      o += count;
    }
  }
  return kPSDOk;
}

// Takes L in 0..100 with a and b around zero, and goes through XYZ and linear RGB to sRGB in 0..1.
// L 100 with a and b zero gives about 1 in each component, which is white.
void labToRGB(double L, double a, double b, double rgb[3]) {
  const double fy = L / 116.0 + 16.0 / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
  const auto back = [](double f) {
    const double c = f * f * f;
    return c > 0.008856 ? c : (f - 0.137931) * 0.12841916;
  };
  const double X = back(fx) * 0.95047, Y = back(fy), Z = back(fz) * 1.08883;
  const double lin[3] = {3.24079 * X - 1.53715 * Y - 0.498535 * Z,
                         -0.969256 * X + 1.875992 * Y + 0.041556 * Z,
                         0.055648 * X - 0.204043 * Y + 1.057311 * Z};
  for (int k = 0; k < 3; ++k) {
    const double c = lin[k];
    // Negative components take the linear branch, so pow never gets a negative base. The clamp
    // then brings colours outside the sRGB range to its edge.
    const double s = c > 0.0031308 ? 1.055 * std::pow(c, 0.416667) - 0.055 : 12.92 * c;
    rgb[k] = std::clamp(s, 0.0, 1.0);
  }
}

int readPSDChannel(PSDDocument& d, PSDChannel& c) {
  if (c.loaded) return kPSDOk;
  c.loaded = true;
  c.data.clear();
  // A channel without a rectangle or without area counts as read and stays empty, which is not an
  // error.
  if (!c.hasRect || c.rect.empty()) {
    c.eightBit = true;
    return kPSDOk;
  }
  // Layers of bitmap documents have no 8-bit reading.
  if (d.depth == 1) return kPSDFormatError;
  const int64_t rows = c.rect.height(), rowBytes = rowBytesOf(d, c.rect.width());
  // The file position is put back afterwards, so decoding on demand does not disturb the caller's
  // place in the file.
  const int64_t back = tell(d);
  if (!seekTo(d, c.offset)) return kPSDReadError;
  int e = kPSDOk;
  switch (c.compression) {
    case 0:
      // The size is checked against the file before memory is allocated for it.
      if (rows * rowBytes > remaining(d)) {
        e = kPSDReadError;
        break;
      }
      c.data.resize(size_t(rows * rowBytes));
      if (!readBytes(d, c.data.data(), c.data.size())) e = kPSDReadError;
      break;
    case 1: {
      std::vector<uint16_t> counts;
      e = readByteCounts(d, rows, rowBytes, counts);
      if (e == kPSDOk) e = readPackBitsRows(d, counts, 0, rows, rowBytes, c.data);
      break;
    }
    case 2:
    case 3: {
      // Deflate expands at most about 1032 to 1: a larger output cannot come from these bytes.
      const int64_t size = rows * rowBytes;
      if (size > int64_t(c.length) * 1032 + 1024) {
        e = kPSDFormatError;
        break;
      }
      c.data.resize(size_t(size));
      e = inflateChannel(d, c, c.data);
      // Compression 3 differs from 2 only in storing each sample as the difference from its left
      // neighbour, which the loops below undo.
      if (e != kPSDOk || c.compression == 2) break;
      if (d.depth == 8) {
        for (int64_t r = 0; r < rows; ++r) {
          uint8_t* p = c.data.data() + r * rowBytes;
          // Sums wrap at 256 and start afresh in each row: stored bytes 10, 5, 250 become 10, 15,
          // 9.
          for (int64_t x = 1; x < rowBytes; ++x) p[x] = uint8_t(p[x] + p[x - 1]);
        }
      } else if (d.depth == 16) {
        const int64_t w = c.rect.width();
        for (int64_t r = 0; r < rows; ++r) {
          uint8_t* p = c.data.data() + r * rowBytes;
          for (int64_t x = 1; x < w; ++x) {
            // The sum is taken over the full 16 bits because the low bytes carry into the high
            // ones. It has to come before toEightBit, which throws the low bytes away.
            const uint16_t v = uint16_t((p[2 * x] << 8 | p[2 * x + 1]) + (p[2 * x - 2] << 8 | p[2 * x - 1]));
            p[2 * x] = uint8_t(v >> 8);
            p[2 * x + 1] = uint8_t(v);
          }
        }
      } else {
        e = kPSDFormatError;
      }
      break;
    }
    default:
      e = kPSDNotSupported;
      break;
  }
  // A failure to return is reported only if decoding went well, so the first error is the one the
  // caller sees.
  if (!seekTo(d, back) && e == kPSDOk) e = kPSDReadError;
  if (e != kPSDOk) {
    std::vector<uint8_t>().swap(c.data);
    return e;
  }
  toEightBit(d, c);
  return kPSDOk;
}

namespace {

// The colour of one pixel from the bytes of its colour channels.
void pixelToRGB(const PSDDocument& d, const uint8_t* v, uint8_t out[3]) {
  switch (d.colorMode) {
    case 2:
      // Without a palette the index byte falls through and is used as a grey value.
      if (!d.palette.empty()) {
        for (int k = 0; k < 3; ++k) out[k] = d.palette[size_t(256 * k + v[0])];
        return;
      }
      break;
    case 8:
      // For this mode the palette can only come from image resource 1066.
      if (!d.palette.empty()) {
        for (int k = 0; k < 3; ++k) out[k] = d.palette[size_t(256 * k + v[0])];
        return;
      }
      break;
    case 3:
      out[0] = v[0];
      out[1] = v[1];
      out[2] = v[2];
      return;
    case 4:
      // The fourth channel is black and scales each of the other three.
      for (int k = 0; k < 3; ++k) out[k] = cmykComponent(v[k], v[3]);
      return;
    case 9: {
      double rgb[3];
      // The factor maps the L byte from 0..255 to 0..100.
      labToRGB(v[0] * 0.3921569, double(v[1]) - 128, double(v[2]) - 128, rgb);
      for (int k = 0; k < 3; ++k) out[k] = uint8_t(rgb[k] * 255);
      return;
    }
    default:
      break;
  }
  out[0] = out[1] = out[2] = v[0];
}

// Colour channels 0..n-1 of a set of channels as data pointers (null where missing or short).
void colourSources(const PSDDocument& d, const std::vector<PSDChannel>& channels, size_t pixels,
                   const uint8_t* src[4], bool byId) {
  const int n = psdColorChannels(d.colorMode);
  for (int k = 0; k < 4; ++k) src[k] = nullptr;
  for (size_t i = 0; i < channels.size(); ++i) {
    const PSDChannel& c = channels[i];
    // Layer channels carry ids and may be stored in any order, with alpha or mask among them.
    // Merged channels count by position.
    const int k = byId ? c.id : int(i);
    // The first channel for a given k wins. One with too little data leaves a null pointer, so
    // convertPixels cannot read past its end.
    if (k >= 0 && k < n && k < 4 && c.data.size() >= pixels && !src[k]) src[k] = c.data.data();
  }
}

void convertPixels(const PSDDocument& d, const uint8_t* const src[4], size_t pixels,
                   std::vector<uint8_t> planes[4]) {
  const int n = psdColorChannels(d.colorMode);
  for (int k = 0; k < 3; ++k) planes[k].assign(pixels, 0);
  uint8_t v[4] = {}, rgb[3];
  for (size_t i = 0; i < pixels; ++i) {
    // A missing colour channel reads as 0 for every pixel.
    for (int k = 0; k < n && k < 4; ++k) v[k] = src[k] ? src[k][i] : 0;
    pixelToRGB(d, v, rgb);
    for (int k = 0; k < 3; ++k) planes[k][i] = rgb[k];
  }
}

}  // namespace

int layerToRGBA(PSDDocument& d, PSDLayer& layer) {
  const size_t pixels = size_t(layer.rect.empty() ? 0 : layer.rect.width() * layer.rect.height());
  // Planes come from channel data read from the file, or stay within the document's size.
  size_t largest = size_t(d.width) * size_t(d.height);
  for (const PSDChannel& c : layer.channels)
    if (c.id >= -1) largest = std::max(largest, c.data.size());
  // Refuses rectangles larger than both the document and the data read, before four planes of that
  // size are allocated.
  if (pixels > largest) return kPSDFormatError;
  const uint8_t* src[4];
  colourSources(d, layer.channels, pixels, src, true);
  convertPixels(d, src, pixels, layer.planes);
  // A layer without a usable alpha channel stays opaque.
  layer.planes[3].assign(pixels, 255);
  for (const PSDChannel& c : layer.channels) {
    if (c.id == -1 && c.data.size() >= pixels) {
      std::copy(c.data.begin(), c.data.begin() + std::ptrdiff_t(pixels), layer.planes[3].begin());
      break;
    }
  }
  return kPSDOk;
}

namespace {

// The sections are read strictly in file order, as each begins where the one before ends. Layers
// are parsed only when one was asked for by name; otherwise their section is skipped by its
// length.
int parsePSDDocument(PSDDocument& d, const char* layerName) {
  if (const int e = readHeader(d)) return e;
  if (d.colorMode == 7) return kPSDNotSupported;
  if (d.colorMode == 8 && !isText(layerName, "Composite")) return kPSDNotSupported;
  if (d.depth == 32 && !isEmpty(layerName) && !isText(layerName, "Composite")) return kPSDNotSupported;
  uint32_t modeData;
  if (!readU32(d, modeData)) return kPSDReadError;
  if (d.colorMode == 2) {
    // The palette must be exactly 3 * 256 bytes, because pixelToRGB indexes it with a full byte.
    if (modeData != 768) return kPSDFormatError;
    d.palette.resize(768);
    if (!readBytes(d, d.palette.data(), 768)) return kPSDReadError;
  } else if (!seekTo(d, tell(d) + modeData)) {
    return kPSDReadError;
  }
  if (const int e = readPSDImageResources(d)) return e;
  if (!isEmpty(layerName) && !isText(layerName, "Composite")) {
    if (const int e = readPSDLayerAndMaskInfo(d)) return e;
  } else {
    uint32_t length;
    if (!readU32(d, length) || !seekTo(d, tell(d) + length)) return kPSDReadError;
  }
  // Read even when a layer is wanted, since the named alpha channels exist only in the merged
  // image.
  return readPSDMergedImage(d);
}

// The merged channel holding the named alpha, or -1.
int alphaIndex(const PSDDocument& d, const char* alphaText) {
  const CodePointString name = fromUtf8(alphaText);
  for (size_t k = 0; k < d.alphaNames.size(); ++k) {
    if (d.alphaNames[k] == name) {
      // Alpha channels follow the colour channels: in an RGB document the first name belongs to
      // channel 3. A name without a matching channel gives -1.
      const int index = int(k) + psdColorChannels(d.colorMode);
      return index < int(d.merged.channels.size()) ? index : -1;
    }
  }
  return -1;
}

size_t documentPixels(const PSDDocument& d) { return size_t(d.width) * size_t(d.height); }

// The merged colour as the output with alpha 255.
void mergedToOutput(PSDDocument& d) {
  PSDLayer& out = d.output;
  out.rect = d.merged.rect;
  const size_t pixels = documentPixels(d);
  // Has to come first, because the conversion below expects one byte per sample. One-bit data
  // passes through unchanged.
  for (PSDChannel& c : d.merged.channels) toEightBit(d, c);
  if (d.colorMode == 0) {
    // A set bit is black.
    const uint8_t* bits = d.merged.channels[0].data.data();
    const size_t rowBytes = size_t(d.width + 7) / 8;
    for (int k = 0; k < 3; ++k) out.planes[k].assign(pixels, 0);
    for (int y = 0; y < d.height; ++y)
      for (int x = 0; x < d.width; ++x) {
        // The leftmost pixel is the highest bit: x = 10 is found in byte 1 of the row, shifted
        // down by 5.
        const uint8_t v = (bits[size_t(y) * rowBytes + size_t(x) / 8] >> (7 - x % 8) & 1) ? 0 : 255;
        for (int k = 0; k < 3; ++k) out.planes[k][size_t(y) * size_t(d.width) + size_t(x)] = v;
      }
  } else {
    const uint8_t* src[4];
    colourSources(d, d.merged.channels, pixels, src, false);
    convertPixels(d, src, pixels, out.planes);
  }
  out.planes[3].assign(pixels, 255);
}

// The output, wherever its planes lie, as planes of the document's size (zero outside it).
void placeIntoDocument(PSDDocument& d) {
  PSDLayer& out = d.output;
  const PSDRect doc{0, 0, d.height, d.width};
  std::vector<uint8_t> planes[4];
  const size_t pixels = documentPixels(d);
  for (auto& p : planes) p.assign(pixels, 0);
  const int64_t ow = out.rect.width();
  // Visits only the overlap of the output and the document, so neither index can leave its plane.
  for (int64_t y = std::max<int64_t>(out.rect.top, 0); y < std::min<int64_t>(out.rect.bottom, doc.bottom);
       ++y)
    for (int64_t x = std::max<int64_t>(out.rect.left, 0); x < std::min<int64_t>(out.rect.right, doc.right);
         ++x) {
      const size_t from = size_t((y - out.rect.top) * ow + (x - out.rect.left));
      for (int k = 0; k < 4; ++k) planes[k][size_t(y * d.width + x)] = out.planes[k][from];
    }
  for (int k = 0; k < 4; ++k) out.planes[k].swap(planes[k]);
  out.rect = doc;
}

// Composite: "Default" keeps alpha 255; an alpha text the caller gave, naming a channel, multiplies.
void compositeAlpha(PSDDocument& d, int alpha, bool callerAlpha, const char* alphaText) {
  if (isText(alphaText, "Default") || !callerAlpha || alpha < 0) return;
  const std::vector<uint8_t>& a = d.merged.channels[size_t(alpha)].data;
  std::vector<uint8_t>& out = d.output.planes[3];
  // The output alpha is 255 at this point, so the result is the channel's own value. The channel
  // was reduced to bytes by mergedToOutput.
  for (size_t i = 0; i < out.size() && i < a.size(); ++i) out[i] = uint8_t(out[i] * a[i] / 255);
}

// Rebuilt layers: "Default" keeps their alpha; any other text makes them opaque, white where they
// were empty, and multiplies by the named channel.
void layerAlpha(PSDDocument& d, int alpha, const char* alphaText) {
  if (isText(alphaText, "Default")) return;
  std::vector<uint8_t>* p = d.output.planes;
  for (size_t i = 0; i < p[3].size(); ++i) {
    // Has to run before the alpha is overwritten, as a zero alpha is the only sign that the pixel
    // was empty.
    if (p[3][i] == 0) p[0][i] = p[1][i] = p[2][i] = 255;
    p[3][i] = 255;
  }
  // With no such channel in the file the picture stays fully opaque.
  if (alpha < 0) return;
  const std::vector<uint8_t>& a = d.merged.channels[size_t(alpha)].data;
  for (size_t i = 0; i < p[3].size() && i < a.size(); ++i) p[3][i] = uint8_t(p[3][i] * a[i] / 255);
}

// The requested layer or group is drawn alone, with nothing beneath it to blend with. Dissolve is
// kept because it changes the alpha. For a group, losing "pass" makes composeGroup collect its
// children on planes of their own.
void normalKeyUnlessDissolve(PSDLayer& layer) {
  if (!layer.hasKey("diss")) layer.setKey("norm");
}

int loadPSDGroup(PSDDocument& d, const char* layerName, const char* alphaName) {
  // Noted before the defaults are filled in, so that compositeAlpha can tell a name given by the
  // caller from the default one.
  const bool callerAlpha = !isEmpty(alphaName);
  // Either name missing selects the merged picture, even if a layer name was given.
  if (isEmpty(layerName) || isEmpty(alphaName)) {
    layerName = "Composite";
    alphaName = "Transparency";
  }
  const int alpha = alphaIndex(d, alphaName);
  if (isText(layerName, "Composite")) {
    mergedToOutput(d);
    compositeAlpha(d, alpha, callerAlpha, alphaName);
    return kPSDOk;
  }
  buildLayerTree(d);
  const CodePointString name = fromUtf8(layerName);
  PSDLayer* group = nullptr;
  for (auto& l : d.layers)
    if (!l->parent && l->sectionType == 1 && l->name == name) {
      group = l.get();
      break;
    }
  if (!group) return kPSDReadError;
  // The requested group is shown even if hidden in the file; its children keep their own
  // visibility.
  group->visible = 1;
  // The bounds must be known before the output is sized and before composeGroup runs.
  groupBounds(*group);
  normalKeyUnlessDissolve(*group);
  PSDLayer& out = d.output;
  // Pixels outside the document are dropped at the end, so the planes never reach past it.
  out.rect = group->bounds;
  out.rect.top = std::max(out.rect.top, 0);
  out.rect.left = std::max(out.rect.left, 0);
  out.rect.bottom = std::min(out.rect.bottom, d.height);
  out.rect.right = std::min(out.rect.right, d.width);
  if (out.rect.empty()) out.rect = PSDRect{};
  const size_t pixels = size_t(out.rect.width() * out.rect.height());
  for (auto& p : out.planes) p.assign(pixels, 0);
  if (const int e = composeGroup(d, *group, out)) return e;
  placeIntoDocument(d);
  // mergedToOutput does not run on this path, so the one merged channel that is needed is reduced
  // to bytes here.
  if (alpha >= 0) toEightBit(d, d.merged.channels[size_t(alpha)]);
  layerAlpha(d, alpha, alphaName);
  return kPSDOk;
}

int loadPSDSingleLayer(PSDDocument& d, const char* layerName) {
  // A named layer keeps its own alpha, because layerAlpha returns at once for this text.
  const char* alphaName = "Default";
  if (isEmpty(layerName)) {
    layerName = "Composite";
    alphaName = "Transparency";
  }
  const int alpha = alphaIndex(d, alphaName);
  if (isText(layerName, "Composite")) {
    mergedToOutput(d);
    // Passing true lets a channel named "Transparency" multiply the alpha here, whereas
    // loadPSDGroup ignores it when the name is merely its default.
    compositeAlpha(d, alpha, true, alphaName);
    return kPSDOk;
  }
  buildLayerTree(d);
  const CodePointString name = fromUtf8(layerName);
  PSDLayer* layer = nullptr;
  for (auto& l : d.layers)
    if (l->sectionType == 0 && l->name == name) {
      layer = l.get();
      break;
    }
  if (!layer) return kPSDReadError;
  layer->visible = 1;
  normalKeyUnlessDissolve(*layer);
  const PSDRect& r = layer->rect;
  // The layer must start at the document's top left corner and fit inside it; any other placement
  // returns the merged picture instead.
  const bool placed = r.top == 0 && r.left == 0 && r.bottom >= 0 && r.right >= 0 && r.bottom <= d.height &&
                      r.right <= d.width;
  if (!placed) {
    mergedToOutput(d);
    return kPSDOk;
  }
  PSDLayer& out = d.output;
  out.rect = PSDRect{0, 0, d.height, d.width};
  for (auto& p : out.planes) p.assign(documentPixels(d), 0);
  // This also blends in the clipped layers that directly follow the layer.
  if (const int e = composeLayer(d, *layer, out)) return e;
  placeIntoDocument(d);
  layerAlpha(d, alpha, alphaName);
  return kPSDOk;
}

}  // namespace

// Needs no file size, since readHeader only reads and never seeks. The channels and depth pointers
// may be null, width and height may not, and nothing is written on failure.
int readPSDHeaderSize(FILE* file, int* width, int* height, int* channels, int* depth) {
  PSDDocument d;
  d.file = file;
  const int e = readHeader(d);
  d.file = nullptr;  // the caller's stream
  if (e) return e;
  *width = d.width;
  *height = d.height;
  if (channels) *channels = d.channels;
  if (depth) *depth = d.depth;
  return kPSDOk;
}

int loadPSD(const char* fileName, const char* layerName, const char* alphaName, PSDDocument& d) {
  d.file = fopenWithRetry(fileName, "rb");
  if (!d.file) return kPSDCannotOpen;
  struct stat st;
  if (fstat(fileno(d.file), &st) != 0) return kPSDReadError;
  // Must be set before parsing, because seekTo and remaining measure everything against it. The
  // file stays open during the load, as layer channels are read from it on demand.
  d.fileSize = int64_t(st.st_size);
  if (const int e = parsePSDDocument(d, layerName)) return e;
  // This alpha text selects the single-layer path and is not looked up as a channel name.
  if (isText(alphaName, "ZorvSingleLayer")) return loadPSDSingleLayer(d, layerName);
  return loadPSDGroup(d, layerName, alphaName);
}

int readPSDPicture(const char* fileName, const char* layerName, const char* alphaName, int* width,
                   int* height, std::vector<uint8_t> planes[4]) {
  PSDDocument d;
  const int e = loadPSD(fileName, layerName, alphaName, d);
  if (e) return e;
  *width = d.width;
  *height = d.height;
  // Swapping hands the planes over without a copy; the document is discarded on return.
  for (int k = 0; k < 4; ++k) planes[k].swap(d.output.planes[k]);
  return kPSDOk;
}

ZUtils::ErrorCode LoadPSDHeader(const char* fileName, IMGINFO* info) {
  FILE* f = fopenWithRetry(fileName, "rb");
  if (!f) return makeOpenFileError("LoadPSDHeader");
  int width = 0, height = 0;
  const int e = readPSDHeaderSize(f, &width, &height);
  std::fclose(f);
  if (e == kPSDOk && info) {
    info->width = width;
    info->height = height;
    // Describes the four byte planes a load delivers, whatever channel count and depth the file
    // stores.
    info->bitsPerPixel = 32;
    info->channels = 4;
    info->bytesPerPixel = 4;
  }
  // Indexed by the reader's own code: 3 becomes 7 and 4 becomes 3, while 1, 2, 5 and 6 stay the
  // same. Any code outside 1..6 is passed on as 0.
  static const int kCodes[7] = {0, 1, 2, 7, 3, 5, 6};
  return ZUtils::makeImgError(e >= 1 && e <= 6 ? kCodes[e] : 0);
}
