// The container: file header, tag headers, the tag table and the index written at Close.
#include "utils/renderimage/ri_file.h"

#include <algorithm>
#include <cstring>

#include "utils/core/p_file_stream.h"
#include "utils/core/p_stream.h"

using ZUtils::ErrorCode;

// Takes over the channel's description without its pixels, dropping the half-resolution flag.
RIFileRegionChannelCallback::RIFileRegionChannelCallback(const ZUtils::RegionChannel& channel)
    : m_type(channel.type),
      m_id(channel.id),
      m_flags((channel.flags & ~ZUtils::kChannelHalfRes) | 0x4000),
      m_name(channel.name) {}

RIFile::RIFile() : m_colorCorrections(std::make_unique<ColorCorrectionRecord>()) {}

RIFile::~RIFile() = default;

// A passed stream is borrowed and used as it is, with path ignored; otherwise a file stream is
// created and owned here. The tag list starts empty because Close builds the index from the tags
// written since.
ErrorCode RIFile::Create(const char* path, PStream* stream) {
  m_ownedStream.reset();
  m_stream = nullptr;
  ErrorCode e;
  if (!stream) {
    m_ownedStream = std::make_unique<PFileStream>();
    e = m_ownedStream->Create(path, 32);
    m_stream = m_ownedStream.get();
  } else {
    m_stream = stream;
  }
  m_writeMode = true;
  m_tags.clear();
  return e;
}

// Attaches the stream but reads nothing: ParseFile or ReadInfoTags does that. A passed stream is
// not opened here.
ErrorCode RIFile::Open(const char* path, PStream* stream) {
  m_ownedStream.reset();
  m_stream = nullptr;
  m_writeMode = false;
  m_channelInfo.clear();
  m_tags.clear();
  if (stream) {
    m_stream = stream;
    return ErrorCode();
  }
  auto file = std::make_unique<PFileStream>();
  ErrorCode e = file->open(path, 0x80000000u, 1, PFileStream::kOpenExisting | PFileStream::kSequentialScan);
  // Returning before the members are set leaves m_stream null, so later calls report a missing
  // stream instead of using one that failed to open.
  if (e) return e;
  m_ownedStream = std::move(file);
  m_stream = m_ownedStream.get();
  return e;
}

// Prepares for appending to an existing file. ReadInfoTags should follow: in write mode it lists
// the old tags and cuts off the old index, and Close then writes a new one covering old and new
// tags.
ErrorCode RIFile::OpenForUpdate(const char* path, PStream* stream) {
  m_ownedStream.reset();
  m_stream = nullptr;
  m_writeMode = true;
  ErrorCode e;
  if (!stream) {
    auto file = std::make_unique<PFileStream>();
    e = file->SetFileName(path, 0xC0000000u, 1, PFileStream::kOpenExisting | PFileStream::kSequentialScan);
    if (!e) e = file->Open();
    if (e) return e;
    m_ownedStream = std::move(file);
    m_stream = m_ownedStream.get();
  } else {
    // Unlike Open, this also opens a passed stream.
    e = stream->Open();
    if (e) return e;
    m_stream = stream;
  }
  return e;
}

ErrorCode RIFile::WriteHeader(int) {
  static constexpr const char* kWhere = "RIFile::WriteHeader";
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  // Starting from a fresh header drops values left by an earlier file. The index offset is filled
  // in by Close, once it is known.
  m_header = RIFileHeader();
  m_header.magic = kRIMagic;
  m_header.version = 1;
  m_header.minorVersion = 3;
  m_header.flags = kRIHeaderCompressed;
  ErrorCode e = m_stream->WriteBuffer(&m_header, sizeof m_header);
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing to stream.");
  return e;
}

// The stored size includes the 40-byte header, so a payload of 100 bytes is recorded as 140. The
// caller must then write exactly payloadSize bytes, or readers that skip from tag to tag lose
// their place.
ErrorCode RIFile::WriteTagHeader(uint32_t id, uint32_t payloadSize, uint32_t p0, uint32_t p1, uint32_t p2,
                                 uint32_t p3, uint32_t p4, uint32_t p5, uint32_t p6, uint32_t p7) {
  static constexpr const char* kWhere = "RIFile::WriteTagHeader";
  if (!m_stream) return ErrorCode(kWhere, -1, "No file stream");
  RITagEntry entry;
  // The offset must be taken before the write moves the stream.
  entry.offset = uint64_t(m_stream->Tell());
  entry.header = {id, payloadSize + 40, {p0, p1, p2, p3, p4, p5, p6, p7}};
  ErrorCode e = m_stream->WriteBuffer(&entry.header, sizeof entry.header);
  if (e) return ErrorCode(std::move(e), kWhere, -1, "Error writing to stream.");
  // Recorded only after a successful write, so the index never lists a tag whose header failed.
  m_tags.push_back(entry);
  return e;
}

// Tags that stay out of the index.
ErrorCode RIFile::writeOwnTagHeader(uint32_t id, uint32_t size, uint32_t p0, uint32_t p1) {
  // Here size is the total including the header; nothing is added to it as WriteTagHeader does.
  const RITagHeader h = {id, size, {p0, p1, 0, 0, 0, 0, 0, 0}};
  return m_stream->WriteBuffer(&h, sizeof h);
}

ErrorCode RIFile::Close() {
  static constexpr const char* kWhere = "RIFile::Close";
  if (!m_stream) {
    m_tags.clear();
    return ErrorCode(kWhere, -1, "No file stream.");
  }
  ErrorCode e;
  if (m_stream->IsOpen()) {
    if (m_writeMode) {
      (void)m_stream->SeekEnd(0);
      // Taken before the index header goes out, since the file header must point at that header.
      const uint64_t position = uint64_t(m_stream->Tell());
      // The count is fixed first because WriteTagHeader appends the index's own entry to m_tags.
      const size_t n = m_tags.size();
      // An entry is 48 bytes: the 40-byte header and an 8-byte offset. Three tags give a payload
      // of 144 and a tag size of 184.
      e = WriteTagHeader(kRITagIndex, uint32_t(48 * n), uint32_t(n));
      if (!e) {
        // The index lists the tags written before it, never itself.
        const int64_t bytes = int64_t(48 * n);
        for (int64_t done = 0; !e && done < bytes;) {
          // The piece length is a 32-bit int, so large indexes go out in steps of at most 1 GiB.
          const int32_t piece = int32_t(std::min<int64_t>(bytes - done, 1 << 30));
          e = m_stream->WriteBuffer(reinterpret_cast<const uint8_t*>(m_tags.data()) + done, piece);
          done += piece;
        }
        // The offset at byte 12 of the file header is patched last, and only if the whole index
        // was written without error.
        if (e) {
          e.push(kWhere, -1, "Error writing info tags buffer.");
        } else if ((e = m_stream->Seek(12))) {
          e.push(kWhere, -1, "Error seeking for info tags offset.");
        } else if ((e = m_stream->WriteBuffer(&position, 8))) {
          e.push(kWhere, -1, "Error writing info tags offset.");
        }
      }
    }
    // The stream is closed even after a failed write. A close error is added to the earlier one,
    // or becomes the result if there was none.
    if (ErrorCode c = m_stream->Close()) {
      if (e)
        e.pushCopy(c);
      else
        e = c;
    }
  }
  m_stream = nullptr;
  m_tags.clear();
  return e;
}

// Comparing with the remaining bytes avoids the overflow that adding bytes to the position could
// cause. At position 900 of 1000, 100 bytes fit and 101 do not.
bool RIFile::payloadFits(int64_t bytes) {
  const int64_t size = m_stream->GetSize(), at = m_stream->Tell();
  return bytes >= 0 && size >= 0 && at >= 0 && bytes <= size - at;
}

// Follows the tag sizes from the end of the 32-byte file header and asks for an exact landing.
// Tags of 140 and 60 bytes lead to 172 and 232, so 232 is reached and 200 is not. Sizes below 40
// are refused, which also guarantees progress. The stream position is moved, so callers must seek
// again.
bool RIFile::tagChainReaches(int64_t target) {
  int64_t offset = 32;
  while (offset < target) {
    RITagHeader h;
    if (m_stream->Seek(offset) || m_stream->ReadBuffer(&h, sizeof h) || h.size < 40) return false;
    offset += h.size;
  }
  return offset == target;
}

// Fills m_tags from the stored index, or by scanning the tag headers if the index cannot be used.
// In write mode it also leaves the stream where new tags can be appended.
ErrorCode RIFile::ReadInfoTags() {
  static constexpr const char* kWhere = "RIFile::ReadInfoTags";
  if (!m_stream) return ErrorCode(kWhere, -1, "File not open.");
  m_tags.clear();
  RIFileHeader header;
  ErrorCode e = m_stream->Seek(0);
  if (!e) e = m_stream->ReadBuffer(&header, sizeof header);
  if (e) {
    if (ErrorCode c = m_stream->Close()) e.pushCopy(c);
    return e;
  }
  // A different magic closes the stream and leaves the list empty; the result is then whatever
  // Close reports.
  if (header.magic != kRIMagic) return m_stream->Close();

  const int64_t fileSize = m_stream->GetSize();
  // The signed test rejects offsets too large for int64_t, which would turn negative in Seek.
  if (header.indexOffset != 0 && int64_t(header.indexOffset) > 0) {
    RITagHeader h;
    if (!m_stream->Seek(int64_t(header.indexOffset)) && !m_stream->ReadBuffer(&h, sizeof h) &&
        h.id == kRITagIndex) {
      // A count beyond what the payload, or the file, holds reserves only what is there.
      const int64_t held = std::min<int64_t>(int64_t(h.size) - 40, fileSize - m_stream->Tell()) / 48;
      m_tags.reserve(size_t(std::clamp<int64_t>(std::min<int64_t>(h.p[0], held), 0, INT32_MAX)));
      for (uint32_t i = 0; i < h.p[0]; ++i) {
        RITagEntry entry;
        // A short index ends the loop. When reading, the entries obtained so far are kept; when
        // writing, the count test below notices the gap.
        if (m_stream->ReadBuffer(&entry, sizeof entry)) break;
        m_tags.push_back(entry);
      }
      if (!m_writeMode) return ErrorCode();
      // The old index is cut off only when it is whole, ends the file and
      // starts where the chain of tag headers from the file header leads:
      // a cut anywhere else would take tags with it.
      if (m_tags.size() == h.p[0] && int64_t(h.size) == 40 + 48 * int64_t(h.p[0]) &&
          int64_t(header.indexOffset) + int64_t(h.size) == fileSize &&
          tagChainReaches(int64_t(header.indexOffset)) && !m_stream->Seek(int64_t(header.indexOffset))) {
        (void)m_stream->Truncate();
        // The stream now stands where the old index began, so the next tag overwrites its place
        // and continues the chain.
        return ErrorCode();
      }
      // Entries of a rejected index are dropped, or the scan would list the same tags twice.
      m_tags.clear();
    }
  }

  // No usable index: find the tags by skipping from header to header.
  ErrorCode error;
  if ((error = m_stream->Seek(32))) return error;
  // Tracks the start of the current tag, needed both for its entry and as the place to cut a
  // damaged tail.
  int64_t offset = 32;
  for (;;) {
    RITagHeader h;
    error = m_stream->ReadBuffer(&h, sizeof h);
    if (error) {
      error.push(kWhere, -99, "Error reading tag");
    } else if (h.size < 40) {
      // A size below the header's own would never move the scan on.
      error = ErrorCode(kWhere, -99, "Error reading tag");
    } else if ((error = m_stream->SeekOff(int64_t(h.size) - 40))) {
      // A seek may succeed beyond the end of the file, so the position is compared with the file
      // size as well before the tag is accepted.
      error.push(kWhere, -100, "Error seeking to next tag");
    } else if (m_stream->Tell() > m_stream->GetSize()) {
      error = ErrorCode(kWhere, -100, "Error seeking to next tag");
    } else {
      m_tags.push_back({h, uint64_t(offset)});
    }
    if (!error) {
      offset += h.size;
    } else if (m_writeMode) {
      // A damaged tail is cut off, so that appended tags start at a tag boundary.
      if (!m_stream->Seek(offset)) (void)m_stream->Truncate();
    } else {
      offset += h.size;
    }
    // Tags found before an error stay in m_tags, so a caller can still use the intact part of a
    // damaged file.
    if (error || m_stream->IsEOF()) return error;
  }
}

// Copies the payload without the tag header. The buffer must hold getTagDataSize(index) bytes; an
// empty payload leaves it untouched.
ErrorCode RIFile::ReadTag(int index, void* buffer) {
  static constexpr const char* kWhere = "RIFile::ReadTag";
  if (index < 0 || index >= int(m_tags.size()))
    return ErrorCode(kWhere, -1, "Tag index %i, tag count %i", index, int(m_tags.size()));
  const RITagEntry& entry = m_tags[size_t(index)];
  ErrorCode e =
      m_stream ? m_stream->Seek(int64_t(entry.offset) + 40) : ErrorCode(kWhere, -1, "File not open.");
  if (e) return ErrorCode(std::move(e), kWhere, -2, "Error seeking to tag offset.");
  const int64_t bytes = int64_t(entry.header.size) - 40;
  // Tested before anything is copied, so a size beyond the end of the file fails with the buffer
  // unchanged.
  if (bytes > 0 && !payloadFits(bytes)) return ErrorCode(kWhere, -3, "Error reading tag.");
  for (int64_t done = 0; bytes > 0 && done < bytes;) {
    const int32_t piece = int32_t(std::min<int64_t>(bytes - done, 1 << 30));
    if ((e = m_stream->ReadBuffer(static_cast<uint8_t*>(buffer) + done, piece))) {
      e.push(kWhere, -3, "Error reading tag.");
      return e;
    }
    done += piece;
  }
  return e;
}

ErrorCode RIFile::ParseOneTag(int index, RIFileCallback* callback) {
  static constexpr const char* kWhere = "RIFile::ParseOneTag";
  if (index < 0 || index >= int(m_tags.size()))
    return ErrorCode(kWhere, -1, "Tag index %i, tag count %i", index, int(m_tags.size()));
  const RITagHeader h = m_tags[size_t(index)].header;
  if (!m_stream) return ErrorCode(kWhere, -1, "File not open.");
  // After ReadInfoTags alone the header member was never read; channel data needs its flags.
  if (m_header.magic != kRIMagic) {
    // A failure here is not reported; m_header then simply keeps its former value.
    RIFileHeader header;
    if (!m_stream->Seek(0) && !m_stream->ReadBuffer(&header, sizeof header) && header.magic == kRIMagic)
      m_header = header;
  }
  // Must come after the header read above, which moves the stream away from the tag.
  ErrorCode e = m_stream->Seek(int64_t(m_tags[size_t(index)].offset) + 40);
  if (e) return ErrorCode(std::move(e), kWhere, -2, "Error seeking to tag offset.");
  return ParseTag(h, callback);
}

// The pointer leads into m_tags and becomes invalid once tags are added or the list is cleared.
const RITagEntry* RIFile::getTagEntry(int index) const {
  return index < 0 || index >= int(m_tags.size()) ? nullptr : &m_tags[size_t(index)];
}

// Returns -1 for a bad index, which keeps it distinct from 0 for a tag without payload.
int64_t RIFile::getTagDataSize(int index) const {
  const RITagEntry* e = getTagEntry(index);
  return e ? int64_t(e->header.size) - 40 : -1;
}

// To find further tags with the same id, pass the last result plus 1 as start.
int RIFile::findTag(uint32_t id, int start) const {
  if (start < 0) return -1;
  for (int i = start; i < int(m_tags.size()); ++i)
    if (m_tags[size_t(i)].header.id == id) return i;
  return -1;
}

int RIFile::nextChannelTag(int index) const {
  // An index of -1 starts the search at the first tag; anything lower finds nothing.
  if (index + 1 < 0) return -1;
  for (int i = index + 1; i < int(m_tags.size()); ++i)
    if (isChannelTag(m_tags[size_t(i)].header.id)) return i;
  return -1;
}

// Walks the stream itself from the start and needs neither the index nor m_tags.
ErrorCode RIFile::ParseFile(RIFileCallback* callback) {
  static constexpr const char* kWhere = "RIFile::ParseFile";
  if (!m_stream || !m_stream->IsOpen()) return ErrorCode(kWhere, -1, "File not opened");
  (void)m_stream->Seek(0);
  ErrorCode e = m_stream->ReadBuffer(&m_header, sizeof m_header);
  if (e) return ErrorCode(std::move(e), kWhere, -2, "Error reading raw image header");
  if (m_header.magic != kRIMagic) return ErrorCode(kWhere, -3, "Raw image header: unknown magic");
  for (;;) {
    RITagHeader h;
    if ((e = m_stream->ReadBuffer(&h, sizeof h))) {
      // Running out of data while reading a tag header is the normal end of the file, not an
      // error.
      if (m_stream->IsEOF()) return ErrorCode();
      return ErrorCode(std::move(e), kWhere, -4, "Error reading raw image file");
    }
    if (h.size < 40)
      return ErrorCode(kWhere, -4, "Error reading raw image file (incorect tag size %d)", int(h.size));
    // Remembered because ParseTag may consume any part of the payload. The seek below starts from
    // here: payload 1040 and size 140 lead to 1140.
    const int64_t payload = m_stream->Tell();
    if ((e = ParseTag(h, callback))) {
      (void)m_stream->SeekEnd(0);
      return e;
    }
    // A tag of exactly 40 bytes has no payload to skip.
    if (h.size < 41) continue;
    if ((e = m_stream->Seek(payload + int64_t(h.size) - 40)))
      return ErrorCode(std::move(e), kWhere, -5, "Seek error in raw image file");
  }
}
