// TGA (true colour, grey and colour-mapped, raw or run-length), SGI (raw or run-length, 8 or 16 bits a
// channel) and Softimage PIC (8 bits a channel, any packet coding) readers.
#include "utils/imagefile/tga_sgi_pic_readers.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <new>

#include "utils/imagefile/image_file.h"
#include "utils/image/image_decode_limit.h"
#include "utils/image/img_error.h"

using ZUtils::ErrorCode;
using ZUtils::makeImgError;

namespace {

// Closes the file on every way out of a scope, which the loaders need because they return from
// many places.
struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Gives -1 when the size cannot be read; decodeSGI then refuses a run-length file, since its
// tables need more than that.
int64_t fileSize(FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 ? int64_t(st.st_size) : -1;
}

// ---- TGA ----

// 15- and 16-bit values are 5-5-5 (the top bit is not alpha); each component widens by repeating its
// high bits.
uint32_t tga555(uint32_t v) {
  // 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132, so the full range from 0 to 255 is
  // reached.
  const auto c = [](uint32_t x) { return (x << 3) | (x >> 2); };
  return 0xFF000000u | c(v >> 10 & 31) << 16 | c(v >> 5 & 31) << 8 | c(v & 31);
}

// Bytes of a stored TGA value of `bits`; 15 bits are stored in two bytes.
int tgaBytes(int bits) { return bits == 15 ? 2 : bits / 8; }

// Turns a stored value, blue byte first, into a packed pixel. One byte is a grey level: 0x80 *
// 0x010101 gives 0x808080. Only four-byte values bring their own alpha, shorter ones become
// opaque, and any other byte count gives 0.
uint32_t tgaColour(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1:
      return 0xFF000000u | uint32_t(p[0]) * 0x010101u;
    case 2:
      return tga555(le16(p));
    case 3:
      return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    case 4:
      return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    default:
      return 0;
  }
}

// Channels and bytes per pixel are both the whole bytes in `bits`, so 24 gives 3. A null info is
// allowed.
void fillTGAInfo(IMGINFO* info, int width, int height, int bits) {
  if (!info) return;
  info->width = width;
  info->height = height;
  info->bitsPerPixel = bits;
  info->channels = info->bytesPerPixel = bits / 8;
}

// Places pixels in stored order: rows from the top or the bottom, columns from either side.
struct TGAPlacer {
  ImgBuffer* sink;
  int width, height;
  bool topDown, rightToLeft;
  int64_t placed = 0;

  // Row and column come from the running count, so a run-length packet may continue into the next
  // row. With width 10, the pixel placed after 23 others has r = 2 and c = 3; in a bottom-up image
  // of 5 rows it goes to y = 5 - 1 - 2 = 2. Width must not be 0, which holds because an empty
  // image has no pixels to place.
  void put(uint32_t v) {
    const int r = int(placed / width), c = int(placed % width);
    sink->setPixel(rightToLeft ? width - 1 - c : c, topDown ? r : height - 1 - r, v);
    ++placed;
  }
};

// Reads the header, sizes the sink, loads the colour map if there is one, then places raw rows or
// run-length packets. The info is filled only at the end, so a failed decode leaves it as it was.
ErrorCode decodeTGA(FILE* f, ImgBuffer* sink, IMGINFO* info) {
  uint8_t h[18];
  if (std::fread(h, 1, 18, f) != 18) return makeImgError(ZUtils::kImgErrorFileFormat);
  // h[0] is the length of the identification field between the header and the colour map.
  if (std::fseek(f, h[0], SEEK_CUR) != 0) return makeImgError(ZUtils::kImgErrorReading);
  const int type = h[2];
  if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11))
    return makeImgError(ZUtils::kImgErrorFileFormat);
  // The 16-bit sizes are taken as signed: 40000 turns into -25536 and is refused below.
  const int width = int16_t(le16(h + 12)), height = int16_t(le16(h + 14));
  // The sink takes no negative size.
  if (width < 0 || height < 0) return makeImgError(ZUtils::kImgErrorFileFormat);
  // Has to come before the sink and the row buffers are given sizes taken from the header.
  if (ErrorCode tooLarge = ZUtils::checkImageDecodeSize("LoadTGAFile", width, height, 1, h[16])) return tooLarge;
  sink->setSize(width, height);
  if (!sink->allocate()) return makeImgError(ZUtils::kImgErrorNoMemory);

  const bool mapped = type == 1 || type == 9;
  int bits = h[16];
  std::vector<uint32_t> map;
  // Goes by the map flag and not by the image type: a map in a true-colour file must be read too,
  // so that the file is left at the first pixel.
  if (h[1] != 0) {
    const int entryBits = h[7], entryBytes = tgaBytes(entryBits);
    const int first = le16(h + 3), length = le16(h + 5);
    if (std::fseek(f, long(first) * entryBits / 8, SEEK_CUR) != 0)
      return makeImgError(ZUtils::kImgErrorReading);
    std::vector<uint8_t> raw(size_t(length) * size_t(entryBytes));
    if (!raw.empty() && std::fread(raw.data(), 1, raw.size(), f) != raw.size())
      return makeImgError(ZUtils::kImgErrorReading);
    map.resize(size_t(length));
    for (int i = 0; i < length; ++i)
      map[size_t(i)] = tgaColour(raw.data() + size_t(i) * entryBytes, entryBytes);
    // With a map, the depth reported in info is that of the map's entries and not that of the
    // stored indexes.
    bits = entryBits;
  }
  const int pixelBytes = tgaBytes(h[16]);
  // A value as a pixel; false for an index outside the map.
  const auto pixel = [&](const uint8_t* p, uint32_t& out) {
    if (!mapped) {
      out = tgaColour(p, pixelBytes);
      return true;
    }
    uint32_t index = 0;
    // Indexes are stored low byte first; bytes past the fourth would not fit and are left out.
    for (int i = 0; i < pixelBytes && i < 4; ++i) index |= uint32_t(p[i]) << (8 * i);
    // Also covers a mapped type that came without a map: the map is then empty and no index
    // passes.
    if (index >= map.size()) return false;
    out = map[index];
    return true;
  };

  // In the descriptor byte, 0x20 means that the top row comes first and 0x10 that columns run from
  // right to left.
  TGAPlacer placer{sink, width, height, (h[17] & 0x20) != 0, (h[17] & 0x10) != 0};
  const int64_t total = int64_t(width) * height;
  uint8_t value[8] = {};
  // Types 1, 2 and 3 are raw; 9, 10 and 11 are the same three kinds in run-length packets.
  if (type < 9) {
    std::vector<uint8_t> row(size_t(width) * size_t(pixelBytes));
    for (int r = 0; r < height; ++r) {
      if (!row.empty() && std::fread(row.data(), 1, row.size(), f) != row.size())
        return makeImgError(ZUtils::kImgErrorReading);
      for (int x = 0; x < width; ++x) {
        uint32_t v;
        if (!pixel(row.data() + size_t(x) * pixelBytes, v)) return makeImgError(ZUtils::kImgErrorFileFormat);
        placer.put(v);
      }
    }
  } else {
    // Pixel values wider than the buffer are read and give 0, as in the raw rows.
    std::vector<uint8_t> wide(size_t(pixelBytes) > sizeof value ? size_t(pixelBytes) : 0);
    uint8_t* p = wide.empty() ? value : wide.data();
    const auto readValue = [&]() {
      return pixelBytes == 0 || std::fread(p, 1, size_t(pixelBytes), f) == size_t(pixelBytes);
    };
    while (placer.placed < total) {
      const int header = std::getc(f);
      if (header == EOF) return makeImgError(ZUtils::kImgErrorReading);
      int64_t n = (header & 0x7F) + 1;
      // The last packet may announce more pixels than are left, and trimming keeps put() inside
      // the image. With 95 of 100 pixels placed, header 0x89 announces 9 + 1 = 10 and 5 are used.
      if (n > total - placer.placed) n = total - placer.placed;
      // The high bit marks one value repeated n times; without it n separate values follow.
      if (header & 0x80) {
        uint32_t v;
        if (!readValue()) return makeImgError(ZUtils::kImgErrorReading);
        if (!pixel(p, v)) return makeImgError(ZUtils::kImgErrorFileFormat);
        for (int64_t i = 0; i < n; ++i) placer.put(v);
      } else {
        for (int64_t i = 0; i < n; ++i) {
          uint32_t v;
          if (!readValue()) return makeImgError(ZUtils::kImgErrorReading);
          if (!pixel(p, v)) return makeImgError(ZUtils::kImgErrorFileFormat);
          placer.put(v);
        }
      }
    }
  }
  fillTGAInfo(info, width, height, bits);
  return {};
}

// ---- SGI ----

struct SGIHeader {
  int storage, bpc, xsize, ysize, zsize;
};

// Code 0 or 3 (empty file, wrong magic).
int readSGIHeader(FILE* f, SGIHeader& h, IMGINFO* info) {
  uint8_t b[512] = {};
  // A file shorter than 512 bytes passes if it has the magic number; the fields past its end then
  // read as 0.
  if (std::fread(b, 1, sizeof b, f) == 0 || be16(b) != 474) return ZUtils::kImgErrorFileFormat;
  h.storage = b[2];
  h.bpc = b[3];
  h.xsize = be16(b + 6);
  h.ysize = be16(b + 8);
  h.zsize = be16(b + 10);
  // Filled before decodeSGI makes its own checks, so info holds the header's values even when
  // decoding fails afterwards.
  if (info) {
    *info = IMGINFO();
    info->width = int16_t(h.xsize);
    info->height = int16_t(h.ysize);
    info->bitsPerPixel = h.bpc * h.zsize * 8;
    info->channels = h.zsize;
  }
  return 0;
}

// The file keeps each channel as a separate plane, so every image row is gathered from up to four
// places and then merged into packed pixels. Run-length rows are found through the offset table,
// raw rows by calculation. Of 16-bit samples only the high byte is kept.
ErrorCode decodeSGI(FILE* f, ImgBuffer* sink, IMGINFO* info) {
  SGIHeader h;
  if (const int code = readSGIHeader(f, h, info)) return makeImgError(code);
  // Only one and two bytes a channel have a reading.
  if (h.bpc != 1 && h.bpc != 2) return makeImgError(ZUtils::kImgErrorFileFormat);
  if (ErrorCode tooLarge = ZUtils::checkImageDecodeSize("LoadSGIFile", h.xsize, h.ysize, h.zsize, 8 * h.bpc))
    return tooLarge;
  sink->setSize(h.xsize, h.ysize);
  if (!sink->allocate()) return makeImgError(ZUtils::kImgErrorNoMemory);
  const int xsize = h.xsize, ysize = h.ysize, bpc = h.bpc;
  const int used = h.zsize < 4 ? h.zsize : 4;  // channels past the fourth are not read
  // Any storage value other than 1 is read as raw.
  const bool rle = h.storage == 1;
  std::vector<uint32_t> offsets;
  if (rle) {
    // Both tables must be in the file before the offsets are held.
    const int64_t entries = int64_t(ysize) * h.zsize;
    // An offset table is followed by a length table, both with 4 bytes per entry. 100 rows of 3
    // channels therefore need 512 + 300 * 8 = 2912 bytes. Only the offsets are read.
    if (512 + entries * 8 > fileSize(f)) return makeImgError(ZUtils::kImgErrorFileFormat);
    std::vector<uint8_t> raw(size_t(entries) * 4);
    if (std::fseek(f, 512, SEEK_SET) != 0 ||
        (!raw.empty() && std::fread(raw.data(), 1, raw.size(), f) != raw.size()))
      return makeImgError(ZUtils::kImgErrorReading);
    offsets.resize(size_t(entries));
    for (size_t i = 0; i < offsets.size(); ++i) offsets[i] = be32(raw.data() + 4 * i);
  }
  // Room for four planes whatever the file holds, so that p1, p2 and p3 below stay within the
  // buffer.
  std::vector<uint8_t> planes(size_t(xsize) * 4);
  std::vector<uint8_t> raw(size_t(xsize) * size_t(bpc));
  // Counts are as wide as samples, so this serves both; in a 16-bit file a count takes two bytes
  // as well.
  const auto readCount = [&](int& out) {
    uint8_t b[2];
    if (std::fread(b, 1, size_t(bpc), f) != size_t(bpc)) return false;
    out = bpc == 2 ? be16(b) : b[0];
    return true;
  };
  for (int r = 0; r < ysize; ++r) {
    for (int c = 0; c < used; ++c) {
      uint8_t* plane = planes.data() + size_t(c) * xsize;
      if (rle) {
        // The table lists all rows of channel 0, then all rows of channel 1: in an image of 50
        // rows, row 2 of channel 1 is entry 2 + 50 = 52.
        if (std::fseek(f, long(offsets[size_t(r) + size_t(c) * ysize]), SEEK_SET) != 0)
          return makeImgError(ZUtils::kImgErrorReading);
        int x = 0;
        while (x < xsize) {
          int count;
          if (!readCount(count)) return makeImgError(ZUtils::kImgErrorReading);
          const int n = count & 0x7F;
          // A zero count is the end mark of a row.
          if (n == 0) break;
          // Here the high bit announces n separate values, the reverse of TGA, where it marks a
          // repeat.
          if (count & 0x80) {
            for (int i = 0; i < n; ++i) {
              int v;
              if (!readCount(v)) return makeImgError(ZUtils::kImgErrorReading);
              // Values past the end of the row are read but dropped, so writes stay inside this
              // plane.
              if (x < xsize) plane[x++] = uint8_t(bpc == 2 ? v >> 8 : v);
            }
          } else {
            int v;
            if (!readCount(v)) return makeImgError(ZUtils::kImgErrorReading);
            for (int i = 0; i < n && x < xsize; ++i) plane[x++] = uint8_t(bpc == 2 ? v >> 8 : v);
          }
        }
        // A row that ends early keeps zeros after its last value.
        if (x < xsize) std::memset(plane + x, 0, size_t(xsize - x));
      } else {
        // Row 2 of channel 1 in a 100 x 50 image with one byte per sample starts at 512 + (2 + 50)
        // * 100 = 5712.
        const int64_t at = 512 + (int64_t(r) + int64_t(c) * ysize) * bpc * xsize;
        if (fseeko(f, off_t(at), SEEK_SET) != 0 ||
            (!raw.empty() && std::fread(raw.data(), 1, raw.size(), f) != raw.size()))
          return makeImgError(ZUtils::kImgErrorReading);
        // Samples are stored high byte first, so the first byte of a 16-bit sample is the one to
        // keep.
        for (int x = 0; x < xsize; ++x) plane[x] = raw[size_t(x) * bpc];
      }
    }
    const uint8_t *p0 = planes.data(), *p1 = p0 + xsize, *p2 = p1 + xsize, *p3 = p2 + xsize;
    // Stored row 0 is the bottom of the picture, while the sink has row 0 at the top.
    const int y = ysize - 1 - r;
    for (int x = 0; x < xsize; ++x) {
      uint32_t v = 0;
      // One channel is grey and two are grey with alpha. Without an alpha channel the pixel
      // becomes opaque; a file with no channels gives 0.
      switch (used) {
        case 1:
          v = 0xFF000000u | uint32_t(p0[x]) * 0x010101u;
          break;
        case 2:
          v = uint32_t(p1[x]) << 24 | uint32_t(p0[x]) * 0x010101u;
          break;
        case 3:
          v = 0xFF000000u | uint32_t(p0[x]) << 16 | uint32_t(p1[x]) << 8 | p2[x];
          break;
        case 4:
          v = uint32_t(p3[x]) << 24 | uint32_t(p0[x]) << 16 | uint32_t(p1[x]) << 8 | p2[x];
          break;
        default:
          break;
      }
      sink->setPixel(x, y, v);
    }
  }
  return {};
}

// ---- PIC ----

void fillPICInfo(IMGINFO* info, int width, int height, int channels) {
  if (!info) return;
  info->width = width;
  info->height = height;
  info->bitsPerPixel = 8 * channels;
  info->channels = info->bytesPerPixel = channels;
}

// Adds up the channel bits of all packets; a channel named in two packets counts twice.
int picChannelCount(const std::vector<PICPacket>& packets) {
  int n = 0;
  for (const PICPacket& p : packets)
    for (int bit = 0x80; bit >= 0x10; bit >>= 1) n += (p.channels & bit) != 0;
  return n;
}

// The shifts follow the order of the values within a packet: red, green, blue, alpha. Channels
// 0xE0 give 16, 8, 0 and a count of 3.
int picShifts(const PICPacket& p, int* shifts) {
  static const int kBits[4] = {0x80, 0x40, 0x20, 0x10}, kShifts[4] = {16, 8, 0, 24};
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (p.channels & kBits[i]) shifts[n++] = kShifts[i];
  return n;
}

}  // namespace

// Packets are read until one has a chained byte of 0. On failure the list may hold the packets
// read so far, and info is left untouched.
ErrorCode readPICHeader(FILE* file, IMGINFO* info, std::vector<PICPacket>& packets) {
  uint8_t h[104];
  if (std::fread(h, 1, sizeof h, file) != sizeof h || be32(h) != 0x5380F634u ||
      std::memcmp(h + 88, "PICT", 4) != 0)
    return makeImgError(ZUtils::kImgErrorFileFormat);
  const int width = be16(h + 92), height = be16(h + 94);
  packets.clear();
  for (;;) {
    uint8_t b[4];
    if (std::fread(b, 1, 4, file) != 4) return makeImgError(ZUtils::kImgErrorFileFormat);
    PICPacket p{b[0], b[1], b[2], b[3]};
    // Coding types up to 15 get through here; readPICChannels refuses those above 2.
    if ((p.type & 0xF0) != 0 || p.size != 8 || (p.channels & 0x0F) != 0)
      return makeImgError(ZUtils::kImgErrorNotSupported);
    packets.push_back(p);
    if (!p.chained) break;
  }
  fillPICInfo(info, width, height, picChannelCount(packets));
  return {};
}

// Changes only the bytes named by the shifts, so several packets can fill one row in turn. Runs
// have to end within the row; one that is too long is a reading error.
int readPICChannels(const PICPacket& packet, uint32_t* row, int width, FILE* file, const int* shifts,
                    int count) {
  uint8_t v[4];
  const auto readValue = [&]() {
    // A packet without channels has values of zero bytes, though its run counts are still read.
    return count == 0 || std::fread(v, 1, size_t(count), file) == size_t(count);
  };
  const auto set = [&](int x) {
    for (int i = 0; i < count; ++i) row[x] = (row[x] & ~(0xFFu << shifts[i])) | uint32_t(v[i]) << shifts[i];
  };
  switch (packet.type) {
    case 0:
      for (int x = 0; x < width; ++x) {
        if (!readValue()) return ZUtils::kImgErrorReading;
        set(x);
      }
      return 0;
    case 1:
      for (int x = 0; x < width;) {
        const int n = std::getc(file);
        if (n == EOF || !readValue()) return ZUtils::kImgErrorReading;
        if (n > width - x) return ZUtils::kImgErrorReading;
        // Values are ORed in, so these bytes of the row must be 0 beforehand; LoadPICFile clears
        // the row for this.
        for (int k = 0; k < n; ++k, ++x)
          for (int i = 0; i < count; ++i) row[x] |= uint32_t(v[i]) << shifts[i];
      }
      return 0;
    case 2:
      for (int x = 0; x < width;) {
        const int n = std::getc(file);
        if (n == EOF) return ZUtils::kImgErrorReading;
        // Counts 0 to 127 announce n + 1 separate values, so 5 means 6 pixels.
        if (n < 128) {
          if (n + 1 > width - x) return ZUtils::kImgErrorReading;
          for (int k = 0; k <= n; ++k, ++x) {
            if (!readValue()) return ZUtils::kImgErrorReading;
            set(x);
          }
          continue;
        }
        // 129 to 255 repeat one value 2 to 128 times; 128 itself means that a 16-bit count
        // follows, for longer runs.
        int repeat = n - 127;
        if (n == 128) {
          uint8_t b[2];
          if (std::fread(b, 1, 2, file) != 2) return ZUtils::kImgErrorReading;
          repeat = be16(b);
        }
        if (!readValue()) return ZUtils::kImgErrorReading;
        if (repeat > width - x) return ZUtils::kImgErrorReading;
        for (int k = 0; k < repeat; ++k, ++x) set(x);
      }
      return 0;
    default:
      return ZUtils::kImgErrorNotSupported;
  }
}

ErrorCode LoadTGAFile(const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  FILE* f = fopenWithRetry(fileName, "rb");
  if (!f) return makeOpenFileError("LoadTGAFile");
  FileCloser closer{f};
  return decodeTGA(f, sink, info);
}

// Looks at the 18 header bytes alone and does not check the image type. For a colour-mapped file
// the depth is that of the stored indexes, whereas LoadTGAFile reports that of the map entries.
ErrorCode LoadTGAHeader(const char* fileName, IMGINFO* info) {
  FILE* f = fopenWithRetry(fileName, "rb");
  if (!f) return makeOpenFileError("LoadTGAHeader");
  FileCloser closer{f};
  uint8_t h[18];
  if (std::fread(h, 1, 18, f) != 18) return makeImgError(ZUtils::kImgErrorFileFormat);
  fillTGAInfo(info, int16_t(le16(h + 12)), int16_t(le16(h + 14)), h[16]);
  return {};
}

ErrorCode LoadSGIFile(const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  FILE* f = fopenWithRetry(fileName, "rb");
  if (!f) return makeOpenFileError("LoadSGIFile");
  FileCloser closer{f};
  return decodeSGI(f, sink, info);
}

ErrorCode LoadSGIHeader(const char* fileName, IMGINFO* info) {
  FILE* f = fopenWithRetry(fileName, "rb");
  if (!f) return makeOpenFileError("LoadSGIHeader");
  FileCloser closer{f};
  SGIHeader h;
  return makeImgError(readSGIHeader(f, h, info));
}

ErrorCode LoadPICFile(const char* fileName, ImgBuffer* sink, IMGINFO* info) {
  FILE* f = fopenWithRetry(fileName, "rb");
  if (!f) return makeOpenFileError("LoadPICFile");
  FileCloser closer{f};
  std::vector<PICPacket> packets;
  // A local copy, because the sizes are needed below even when the caller passes no info.
  IMGINFO header;
  if (ErrorCode e = readPICHeader(f, &header, packets)) return e;
  if (info) fillPICInfo(info, header.width, header.height, header.channels);
  const int width = header.width, height = header.height;
  if (ErrorCode tooLarge = ZUtils::checkImageDecodeSize("LoadPICFile", width, height, header.channels, 8))
    return tooLarge;
  sink->setSize(width, height);
  if (!sink->allocate()) return makeImgError(ZUtils::kImgErrorNoMemory);
  std::vector<uint32_t> row(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    // Needed anew for each row, since pure run-length packets OR their values in. Channels that no
    // packet carries stay 0.
    std::fill(row.begin(), row.end(), 0u);
    // Each row holds the data of all packets in list order, so the pixels are complete only after
    // the last packet.
    for (const PICPacket& p : packets) {
      int shifts[4];
      const int count = picShifts(p, shifts);
      if (const int code = readPICChannels(p, row.data(), width, f, shifts, count)) {
        sink->freeMem();
        return makeImgError(code);
      }
    }
    for (int x = 0; x < width; ++x) sink->setPixel(x, y, row[size_t(x)]);
  }
  return {};
}

ErrorCode LoadPICHeader(const char* fileName, IMGINFO* info) {
  FILE* f = fopenWithRetry(fileName, "rb");
  if (!f) return makeOpenFileError("LoadPICHeader");
  FileCloser closer{f};
  std::vector<PICPacket> packets;
  return readPICHeader(f, info, packets);
}
