#include "utils/imagefile/exr_streams.h"

#include <OpenEXR/Iex.h>
#include <OpenEXR/ImfAttribute.h>
#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfChannelListAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfName.h>
#include <OpenEXR/ImfTileDescriptionAttribute.h>
#include <OpenEXR/ImfVersion.h>
#include <OpenEXR/ImfXdr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "utils/core/debug_output.h"

namespace {

constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kFileShareRead = 1;
// Create, replacing an existing file.
constexpr uint32_t kCreateReplacing = 35;
constexpr uint32_t kWriteBufferSize = 524288;
// A tile may exceed the data window (small images, small mip levels), but
// its bytes not by more than this many times the window's, beyond 16 MB.
constexpr double kTileSlack = 4;
constexpr double kTileFloorBytes = 16.0 * 1024 * 1024;

[[noreturn]] void throwIo(const char* head, const ZUtils::ErrorCode& e) {
  throw Iex::IoExc(std::string(head) + e.toString().ptr() + ")");
}

}  // namespace

EXRInputStream::EXRInputStream(const char* fileName, int bufferSize)
    : Imf::IStream(fileName ? fileName : ""),
      m_active(bufferSize > 0 ? static_cast<PStream*>(&m_buffered) : &m_file) {
  ZUtils::ErrorCode e = m_file.open(fileName, kGenericRead, kFileShareRead, 0);
  if (bufferSize > 0) m_buffered.attach(PBufferedStream::kRead, &m_file, uint32_t(bufferSize));
  if (e) throwIo("Failed to open EXR file (", e);
  // The file does not change under a reader; asking once saves a query per read.
  m_size = m_file.GetSize();
}

EXRInputStream::~EXRInputStream() = default;

bool EXRInputStream::read(char c[], int n) {
  // Refused before anything moves: OpenEXR trusts the sizes a file declares.
  const int64_t left = m_size - m_active->Tell();
  if (n < 0 || n > left)
    throw Iex::InputExc("EXR file read failed (" + std::to_string(n) + " bytes asked for, " +
                        std::to_string(left > 0 ? left : 0) + " left before the end)");
  ZUtils::ErrorCode e = m_active->ReadBuffer(c, n);
  if (e) throwIo("EXR file read failed (", e);
  return m_active->Tell() < m_size;
}

uint64_t EXRInputStream::tellg() { return uint64_t(m_active->Tell()); }

void EXRInputStream::seekg(uint64_t position) {
  ZUtils::ErrorCode e = m_active->Seek(int64_t(position));
  if (e) throwIo("Seek input  EXR file failed (", e);
}

void refuseEXRHeaderBeyondEnd(EXRInputStream& stream) {
  using Imf::StreamIO;
  if (stream.size() < 8) return;
  // Registers the attribute types knownType() asks about.
  Imf::staticInitialize();
  int magic = 0, version = 0;
  Imf::Xdr::read<StreamIO>(stream, magic);
  Imf::Xdr::read<StreamIO>(stream, version);
  if (magic != Imf::MAGIC) {
    stream.seekg(0);
    return;
  }
  const bool multiPart = Imf::isMultiPart(version);
  // A multi-part file ends its headers with an empty one.
  for (bool more = true; more;) {
    int attributes = 0;
    // In doubles: a damaged header's sides multiply past 64 bits.
    double tilePixels = 0, windowPixels = 0, pixelBytes = 0;
    for (;;) {
      char name[Imf::Name::SIZE] = {}, type[Imf::Name::SIZE] = {};
      Imf::Xdr::read<StreamIO>(stream, Imf::Name::MAX_LENGTH, name);
      if (!name[0]) break;
      ++attributes;
      Imf::Xdr::read<StreamIO>(stream, Imf::Name::MAX_LENGTH, type);
      int size = 0;
      Imf::Xdr::read<StreamIO>(stream, size);
      name[Imf::Name::MAX_LENGTH] = type[Imf::Name::MAX_LENGTH] = 0;
      const int64_t left = stream.size() - int64_t(stream.tellg());
      if (size < 0 || size > left)
        throw Iex::InputExc(std::string("Attribute \"") + name + "\" declares " + std::to_string(size) +
                            " bytes, the file holds " + std::to_string(left) + " more");
      // A known type reads its own length, not the declared one: follow it
      // the way the header reader will.
      if (Imf::Attribute::knownType(type)) {
        std::unique_ptr<Imf::Attribute> value(Imf::Attribute::newAttribute(type));
        value->readValueFrom(stream, size, version);
        if (auto* t = dynamic_cast<Imf::TileDescriptionAttribute*>(value.get()); t && !std::strcmp(name, "tiles"))
          tilePixels = double(t->value().xSize) * double(t->value().ySize);
        if (auto* c = dynamic_cast<Imf::ChannelListAttribute*>(value.get()); c && !std::strcmp(name, "channels")) {
          pixelBytes = 0;
          for (auto it = c->value().begin(); it != c->value().end(); ++it)
            pixelBytes += it.channel().type == Imf::HALF ? 2 : 4;
        }
        if (auto* b = dynamic_cast<Imf::Box2iAttribute*>(value.get()); b && !std::strcmp(name, "dataWindow"))
          windowPixels = double(std::max<int64_t>(0, int64_t(b->value().max.x) - b->value().min.x + 1)) *
                         double(std::max<int64_t>(0, int64_t(b->value().max.y) - b->value().min.y + 1));
      } else {
        stream.seekg(stream.tellg() + uint64_t(size));
      }
    }
    // OpenEXR sizes its tile buffers by the declared tile, however small
    // the image: tiles far larger than the image only cost memory.
    if (tilePixels * pixelBytes > std::max(kTileSlack * windowPixels * pixelBytes, kTileFloorBytes)) {
      char text[160];
      std::snprintf(text, sizeof text, "Tiles of %.0f pixels for a data window of %.0f", tilePixels, windowPixels);
      throw Iex::InputExc(text);
    }
    more = multiPart && attributes > 0;
  }
  stream.seekg(0);
}

EXROutputStream::EXROutputStream(const char* fileName) : Imf::OStream(fileName ? fileName : "") {
  ZUtils::ErrorCode e = m_file.open(fileName, kGenericWrite, kFileShareRead, kCreateReplacing);
  m_buffered.attach(PBufferedStream::kWrite, &m_file, kWriteBufferSize);
  if (e) throwIo("Failed to create EXR file (", e);
}

EXROutputStream::~EXROutputStream() {
  ZUtils::debugPrintf("[EXROutputStream::~EXROutputStream] closing buffered stream without error checking");
  ZUtils::ErrorCode e = m_buffered.Close();
  if (e)
    ZUtils::debugPrintf("[EXROutputStream::~EXROutputStream] error closing buffered stream: %s",
                        e.toString().ptr());
  keep(e);
  if (m_sink && m_failure) *m_sink = m_failure;
}

void EXROutputStream::write(const char c[], int n) {
  ZUtils::ErrorCode e = m_buffered.WriteBuffer(c, n);
  keep(e);
  if (e) throwIo("Write to EXR file failed (", e);
}

uint64_t EXROutputStream::tellp() { return uint64_t(m_buffered.Tell()); }

void EXROutputStream::seekp(uint64_t position) {
  ZUtils::ErrorCode e = m_buffered.Seek(int64_t(position));
  keep(e);
  if (e) throwIo("Seek output EXR file failed (", e);
}

void EXROutputStream::flush() {
  ZUtils::ErrorCode e = m_buffered.Flush();
  keep(e);
  if (e) throw Iex::IoExc(e.toString().ptr());
}
