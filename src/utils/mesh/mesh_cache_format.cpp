/*
 * Reads and writes the fixed parts of a .zvmesh stream and moves channel blocks from the stream
 * into memory. A reader calls readHeader, then readTableOffsetAndSeekTo, which leaves the stream
 * at the voxel table; readChannelData comes later, once the stream stands at a block and the
 * channel's header fields are filled in. The functions keep no state and work from the current
 * stream position, so the order of calls matters. Block sizes are held against the bytes left in
 * the file before memory is allocated.
 */
#include "utils/mesh/mesh_cache_format.h"

#include <zlib.h>

#include <cstring>

#include "platform/zorv/zorv_alloc.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/core/p_stream.h"

namespace ZUtils {

namespace {

// Seven bytes with the closing zero, which is written and compared too.
constexpr char kNewId[7] = {'z', 'v', 'm', 'e', 's', 'h', 0};

// Clears the pointer after freeing, so that a later load allocates again instead of writing to
// freed memory.
void dropData(MeshChannel& channel) {
  channel.freeData();
  channel.data = nullptr;
}

}  // namespace

ErrorCode readHeader(PStream& stream) {
  char id[7];
  ErrorCode e = stream.ReadBuffer(id, 4);
  if (e) {
    // The code is taken out first because `e` is moved from in the constructor call below.
    const int code = e.code();
    return ErrorCode(std::move(e), "readHeader", code, "Error reading header ID");
  }
  // The oldest form has no version: the table offset follows at byte 4. In the new form it follows
  // at byte 11.
  if (std::memcmp(id, "zorv", 4) == 0) return ErrorCode();
  e = stream.ReadBuffer(id + 4, 3);
  if (e) {
    const int code = e.code();
    return ErrorCode(std::move(e), "readHeader", code, "Error reading new header ID");
  }
  if (std::memcmp(id, kNewId, 7) != 0) return ErrorCode("readHeader", -1, "ID doesn't match");
  uint32_t version = 0;
  e = stream.ReadBuffer(&version, 4);
  if (e) {
    const int code = e.code();
    return ErrorCode(std::move(e), "readHeader", code, "Error reading header version");
  }
  if (version > MeshCache::kVersion)
    return ErrorCode("readHeader", -1, "Unknown header version (%u)", version);
  return ErrorCode();
}

ErrorCode readTableOffsetAndSeekTo(PStream& stream, uint64_t& offset) {
  offset = 0;
  ErrorCode e = stream.ReadBuffer(&offset, 8);
  if (e) {
    const int code = e.code();
    return ErrorCode(std::move(e), "readTableOffsetAndSeekTo", code, "Error reading table offset");
  }
  // Offset 0 is where the identifier lies, so no table can start there.
  if (offset == 0) return ErrorCode("readTableOffsetAndSeekTo", -1, "Unexpected 0 table offset");
  e = stream.Seek(int64_t(offset));
  if (e) {
    const int code = e.code();
    return ErrorCode(std::move(e), "readTableOffsetAndSeekTo", code, "Error seeking to table offset %llu",
                     static_cast<unsigned long long>(offset));
  }
  return ErrorCode();
}

ErrorCode writeHeader(PStream& stream) {
  const uint32_t version = MeshCache::kVersion;
  ErrorCode e = stream.WriteBuffer(kNewId, 7);
  if (!e) e = stream.WriteBuffer(&version, 4);
  if (e) {
    const int code = e.code();
    return ErrorCode(std::move(e), "writeHeader", code, "Error writing zvmesh header");
  }
  return ErrorCode();
}

ErrorCode readChannelData(PStream& stream, MeshChannel& channel, bool skip, int64_t fileSize) {
  constexpr const char* kWhere = "readChannelData";
  const uint64_t size = channel.dataSize();
  if (size > MeshCache::kMaxDataSize)
    return ErrorCode(kWhere, -1, "Mesh channel %u: %llu bytes are more than a channel holds", channel.id,
                     static_cast<unsigned long long>(size));
  // A caller that passes the size spares a query per channel. `left` becomes 0 when the position
  // is negative or past the end, and a non-empty block is then refused.
  if (fileSize < 0) fileSize = stream.GetSize();
  const int64_t position = stream.Tell();
  const uint64_t left = position >= 0 && fileSize > position ? uint64_t(fileSize - position) : 0;

  if (channel.flags & MeshCache::kCompressed) {
    uint32_t length = 0;
    ErrorCode e = stream.ReadBuffer(&length, 4);
    if (e) {
      const int code = e.code();
      return ErrorCode(std::move(e), kWhere, code, "Error reading compressed length for mesh channel %u",
                       channel.id);
    }
    // `left` was measured before the length word, hence the 4. The sum is 64-bit, so a length near
    // 2^32 cannot wrap.
    if (uint64_t(length) + 4 > left)
      return ErrorCode(kWhere, -1, "Mesh channel %u: a block of %u bytes runs past the end of the file",
                       channel.id, length);
    // For example, a block of 100 bytes may claim up to 100 * 1032 + 1032 = 104232 bytes.
    if (size > uint64_t(length) * MeshCache::kMaxInflateRatio + MeshCache::kMaxInflateRatio)
      return ErrorCode(kWhere, -1, "Mesh channel %u: %llu bytes cannot come from a block of %u bytes",
                       channel.id, static_cast<unsigned long long>(size), length);
    if (skip) return stream.SeekOff(length);

    if (!channel.data) {
      channel.data = zorv::allocate(size_t(size));
      if (!channel.data)
        return ErrorCode(kWhere, -1, "Memory allocation failed for mesh channel %u", channel.id);
      channel.flags |= MeshCache::kOwnsData;
    }
    auto* packed = static_cast<Bytef*>(zorv::allocate(length));
    if (!packed) {
      dropData(channel);
      return ErrorCode(kWhere, -1, "Memory allocation failed for mesh channel %u", channel.id);
    }
    e = stream.ReadBuffer(packed, int32_t(length));
    if (e) {
      zorv::free(packed);
      const int code = e.code();
      return ErrorCode(std::move(e), kWhere, code, "Error loading mesh channel %u", channel.id);
    }
    // zlib takes the buffer's capacity in `produced` and returns the number of bytes written
    // there.
    uLongf produced = uLongf(size);
    const int z = uncompress(static_cast<Bytef*>(channel.data), &produced, packed, length);
    zorv::free(packed);
    if (z != Z_OK) {
      dropData(channel);
      return ErrorCode(kWhere, z, "Error %d uncompressing mesh channel %u", z, channel.id);
    }
    // A valid stream that holds less data still gives Z_OK, so a short result shows only here.
    if (produced != size) {
      dropData(channel);
      return ErrorCode(
          kWhere, 0, "Error uncompressing mesh channel %u: %llu bytes expected, %llu uncompressed",
          channel.id, static_cast<unsigned long long>(size), static_cast<unsigned long long>(produced));
    }
    return ErrorCode();
  }

  if (size > left)
    return ErrorCode(kWhere, -1, "Mesh channel %u: %llu bytes run past the end of the file", channel.id,
                     static_cast<unsigned long long>(size));
  if (skip) return stream.SeekOff(int64_t(size));
  if (!channel.data) {
    channel.data = zorv::allocate(size_t(size));
    if (!channel.data)
      return ErrorCode(kWhere, -1, "Memory allocation failed for mesh channel %u", channel.id);
    channel.flags |= MeshCache::kOwnsData;
  }
  ErrorCode e = stream.ReadBuffer(channel.data, int32_t(size));
  if (e) {
    const int code = e.code();
    return ErrorCode(std::move(e), kWhere, code, "Error loading mesh channel %u", channel.id);
  }
  return ErrorCode();
}

uint32_t channelChecksum(const MeshChannel& channel) {
  if (!channel.hasData()) return 0;
  uint32_t sum = channel.elementSize + channel.numElements + channel.id + channel.depId + channel.flags;
  const auto* bytes = static_cast<const uint8_t*>(channel.data);
  const uint64_t size = channel.dataSize();
  // The data is summed as it lies in memory, so a compressed channel counts with its unpacked
  // bytes. Six bytes of data give one word and two single bytes.
  const uint64_t words = size / 4;
  for (uint64_t i = 0; i < words; ++i) {
    uint32_t w;
    std::memcpy(&w, bytes + i * 4, 4);
    sum += w;
  }
  for (uint64_t i = words * 4; i < size; ++i) sum += bytes[i];
  return sum;
}

}  // namespace ZUtils
