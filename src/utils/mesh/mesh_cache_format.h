#pragma once
// The bytes of a .zvmesh mesh cache: header, table offset, channel blocks and
// their checksums. Layout (little-endian, absolute offsets):
//
//   "zvmesh\0", uint32 version (4096), uint64 table offset   new form
//   "zorv", uint64 table offset                              oldest form
//   voxel records: uint32 C, C 16-byte channel headers, C data blocks,
//                  C uint32 checksums
//   voxel table:   frames of {uint32 n, n 36-byte entries}, ended by a zero
//                  count or by the end of the file
//
// A data block is the channel's bytes, or with flag 0x10 a uint32 length L
// and L bytes of a zlib stream. Every count read from a file is bounded by
// the bytes that have to hold it before anything is allocated.
#include <cstdint>

#include "utils/core/error_code.h"

class PStream;

namespace ZUtils {

struct MeshChannel;

namespace MeshCache {

inline constexpr uint32_t kVersion = 4096;
inline constexpr int kHeaderSize = 19;  // new form, up to the first record
inline constexpr int kEntrySize = 36;   // voxel-table entry in the file
inline constexpr int kChannelHeaderSize = 16;

// Channel flags.
inline constexpr uint32_t kPerVertex = 0x1;
inline constexpr uint32_t kFaceList = 0x2;
inline constexpr uint32_t kConstant = 0x4;
inline constexpr uint32_t kPerFace = 0x8;
inline constexpr uint32_t kCompressed = 0x10;
inline constexpr uint32_t kRawBytes = 0x20;
inline constexpr uint32_t kOwnsData = 0x400;
inline constexpr uint32_t kDetailLevelBits = 0xFC000000;  // of channel 0 only

// Blocks up to this size stay raw.
inline constexpr uint32_t kMaxRawBlock = 16;

// Voxel flags.
inline constexpr uint32_t kMeshVoxel = 0x1;
inline constexpr uint32_t kPreviewVoxel = 0x2;
inline constexpr uint32_t kHairVoxel = 0x4;
inline constexpr uint32_t kParticleVoxel = 0x10;
inline constexpr uint32_t kCountedThroughInstances = 0x20000000;
inline constexpr uint32_t kNeverCounted = 0x40000000;
inline constexpr uint32_t kHidden = 0x80000000;

// A deflate stream cannot expand its input by more than this ratio; a block
// claiming more data than its length can hold is refused before the data is
// allocated.
inline constexpr uint64_t kMaxInflateRatio = 1032;

// Data sizes are kept below 2^31 so that every block fits one stream read.
inline constexpr uint64_t kMaxDataSize = 0x7FFFFFFF;

}  // namespace MeshCache

// Checks the identifier and the version; leaves the stream after the header.
ErrorCode readHeader(PStream& stream);
// Reads the uint64 table offset and seeks there.
ErrorCode readTableOffsetAndSeekTo(PStream& stream, uint64_t& offset);
// The new-form identifier and version.
ErrorCode writeHeader(PStream& stream);

// Reads (skip false) or passes over (skip true) the data block of a channel
// whose header has been read. Loading allocates an owned buffer when the
// channel has none. `fileSize` bounds the block (-1: the stream's size).
ErrorCode readChannelData(PStream& stream, MeshChannel& channel, bool skip, int64_t fileSize = -1);

// The checksum written after a voxel's blocks: the header fields plus the
// data as int32 words and trailing unsigned bytes, modulo 2^32.
uint32_t channelChecksum(const MeshChannel& channel);

}  // namespace ZUtils
