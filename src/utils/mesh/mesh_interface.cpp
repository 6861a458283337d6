/*
 * Writes voxels as a mesh cache: a header, an 8-byte field for the table's offset, the voxel
 * records, then a table with each record's offset, box and flags. Positions are known only once
 * the records are saved, so the field starts as zero and is filled in at the end. writeToStream
 * does this for one frame in a single call; beginWrite, addVoxel, newFrame and finishWrite do it
 * for several, sharing a MeshWriterState. The stream calls return nonzero on failure, whereas the
 * bool methods here return true on success.
 */
#include "utils/core/atomic_file_save.h"
#include "utils/mesh/mesh_interface.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "utils/mesh/mesh_cache_format.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/core/p_file_stream.h"
#include "utils/core/p_stream.h"

namespace ZUtils {

namespace {

void appendBytes(std::vector<uint8_t>& out, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}

// uint64 offset, 24-byte box, uint32 flags.
void appendEntry(std::vector<uint8_t>& out, uint64_t offset, const MeshBox& box, uint32_t flags) {
  // Written field by field to give 8 + 24 + 4 = 36 bytes; MeshWriterEntry takes 40 in memory and
  // orders its fields differently.
  appendBytes(out, &offset, 8);
  appendBytes(out, box.min, 12);
  appendBytes(out, box.max, 12);
  appendBytes(out, &flags, 4);
}

bool writeZeroOffset(PStream& stream) {
  const uint64_t zero = 0;
  return !stream.WriteBuffer(&zero, 8);
}

}  // namespace

// An empty box has min 1e20 and max -1e20, so adding a first box to it yields that box, and adding
// an empty one changes nothing.
void MeshBox::add(const MeshBox& other) {
  for (int a = 0; a < 3; ++a) {
    min[a] = std::min(min[a], other.min[a]);
    max[a] = std::max(max[a], other.max[a]);
  }
}

bool MeshInterface::writeToStream(PStream* stream) {
  if (!stream) return false;
  // A failed write does not stop the others: the bytes are those of a
  // complete file, and the answer says that the file is not.
  bool ok = !writeHeader(*stream);
  const int64_t field = stream->Tell();
  ok &= writeZeroOffset(*stream);
  const int n = std::max(getNumVoxels(), 0);
  std::vector<uint64_t> offsets(size_t(n), 0);
  for (int i = 0; i < n; ++i) {
    offsets[size_t(i)] = uint64_t(stream->Tell());
    MeshVoxel* voxel = getVoxel(i, nullptr);
    if (!voxel) {
      ok = false;
      continue;
    }
    ok &= !voxel->save(*stream);
    releaseVoxel(voxel, nullptr);
  }
  const uint64_t tableOffset = uint64_t(stream->Tell());
  std::vector<uint8_t> table;
  const uint32_t count = uint32_t(n);
  appendBytes(table, &count, 4);
  for (int i = 0; i < n; ++i) {
    MeshBox box;
    getVoxelBBox(box, i);
    appendEntry(table, offsets[size_t(i)], box, getVoxelFlags(i));
  }
  ok &= !stream->WriteBuffer(table.data(), int32_t(table.size()));
  // Filling the field leaves the stream just behind it, not at the end of the data.
  ok &= !stream->Seek(field);
  ok &= !stream->WriteBuffer(&tableOffset, 8);
  return ok;
}

bool MeshInterface::saveToFile(const char* fileName) {
  ZUtils::AtomicFileSave save(fileName);
  PFileStream file;
  if (!save.isOpen() || file.Create(save.temporaryPath(), 0)) return false;
  const bool written = writeToStream(&file);
  // The file is closed even after a failed write, and commit runs only when both writing and
  // closing succeeded.
  const bool closed = !file.Close();
  return written && closed && !save.commit();
}

void MeshInterface::getBoundingBox(MeshBox& box) {
  // With no voxel to add, the result stays inverted, min 1e20 and max -1e20.
  box = MeshBox();
  const int n = getNumVoxels();
  for (int i = 0; i < n; ++i) {
    if (getVoxelFlags(i) & (MeshCache::kHidden | MeshCache::kPreviewVoxel)) continue;
    MeshBox voxelBox;
    getVoxelBBox(voxelBox, i);
    box.add(voxelBox);
  }
}

MeshWriterState* MeshInterface::beginWrite(PStream* stream, bool append) {
  if (!stream) return nullptr;
  auto state = std::make_unique<MeshWriterState>();
  state->stream = stream;
  if (!append) {
    state->failed = bool(writeHeader(*stream));
    state->tableOffsetField = stream->Tell();
    state->failed |= !writeZeroOffset(*stream);
    // The first frame is opened here, so newFrame is needed only before the second and later ones.
    state->frames.setCount(1);
    return state.release();
  }

  if (stream->Seek(0) || readHeader(*stream)) return nullptr;
  state->tableOffsetField = stream->Tell();
  uint64_t tableOffset = 0;
  if (readTableOffsetAndSeekTo(*stream, tableOffset)) return nullptr;
  const int64_t size = stream->GetSize();
  // Frames are read until a zero count or a failed read of the count: finishWrite ends its table
  // with a zero, writeToStream does not.
  for (;;) {
    uint32_t n = 0;
    if (stream->ReadBuffer(&n, 4) || n == 0) break;
    const int64_t at = stream->Tell();
    // The count is checked against the bytes left before the buffer is allocated, in 64 bits so
    // that the product cannot wrap.
    if (size < 0 || uint64_t(n) * MeshCache::kEntrySize > uint64_t(std::max<int64_t>(size - at, 0)))
      return nullptr;
    std::vector<uint8_t> raw(size_t(n) * MeshCache::kEntrySize);
    if (stream->ReadBuffer(raw.data(), int32_t(raw.size()))) return nullptr;
    state->frames.setCount(state->frames.count + 1);
    Table<MeshWriterEntry, -1>& entries = state->frames[state->frames.count - 1];
    entries.setCount(0);
    entries.setCount(int32_t(n));
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* p = raw.data() + size_t(i) * MeshCache::kEntrySize;
      MeshWriterEntry& e = entries[int32_t(i)];
      std::memcpy(&e.offset, p, 8);
      std::memcpy(e.box.min, p + 8, 12);
      std::memcpy(e.box.max, p + 20, 12);
      std::memcpy(&e.flags, p + 32, 4);
    }
  }
  // addVoxel needs a frame to append to; when frames were read, it extends the last of them until
  // newFrame is called.
  if (state->frames.count == 0) state->frames.setCount(1);
  // New records overwrite the old table.
  if (stream->Seek(int64_t(tableOffset))) return nullptr;
  return state.release();
}

bool MeshInterface::addVoxel(MeshVoxel* voxel, const MeshBox& box, uint32_t flags, MeshWriterState* state) {
  if (!state || !voxel || state->frames.count == 0) return false;
  MeshWriterEntry entry;
  entry.box = box;
  entry.flags = flags;
  // Taken before save moves the stream. A failed save shows only in this method's result, as
  // state->failed covers just the opening writes.
  entry.offset = uint64_t(state->stream->Tell());
  state->frames[state->frames.count - 1].append(entry);
  return !voxel->save(*state->stream);
}

bool MeshInterface::newFrame(MeshWriterState* state) {
  if (!state) return false;
  state->frames.setCount(state->frames.count + 1);
  state->frames[state->frames.count - 1].setCount(0);
  return true;
}

bool MeshInterface::finishWrite(MeshWriterState* state) {
  if (!state) return false;
  std::unique_ptr<MeshWriterState> owned(state);
  PStream& stream = *state->stream;
  bool ok = !state->failed;
  // Read before the seek to the offset field, because it is both the value stored there and the
  // place where the table goes.
  const uint64_t tableOffset = uint64_t(stream.Tell());
  ok &= !stream.Flush();
  ok &= !stream.Seek(state->tableOffsetField);
  ok &= !stream.WriteBuffer(&tableOffset, 8);
  ok &= !stream.Flush();
  ok &= !stream.Seek(int64_t(tableOffset));
  std::vector<uint8_t> table;
  for (const auto& frame : state->frames) {
    const uint32_t n = uint32_t(frame.count);
    appendBytes(table, &n, 4);
    for (const MeshWriterEntry& e : frame) appendEntry(table, e.offset, e.box, e.flags);
  }
  const uint32_t end = 0;
  appendBytes(table, &end, 4);
  ok &= !stream.WriteBuffer(table.data(), int32_t(table.size()));
  ok &= !stream.Flush();
  return ok;
}

ErrorCode MeshFile::init(const Table<CharString>& fileNames) {
  if (fileNames.count == 0) return ErrorCode("MeshFile::init()", -1, "No input file(s)!");
  return init(fileNames[0].ptr());
}

int getMeshFileType(const char* fileName) {
  if (!fileName || !*fileName) return -1;
  // Searching only the last path part keeps dots in folder names out: "a.b/mesh" has no extension
  // and gives 0.
  const char* base = fileName;
  for (const char* p = fileName; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  const char* dot = std::strrchr(base, '.');
  const char* extension = dot ? dot + 1 : "";
  if (!*extension) return 0;
  if (strcasecmp(extension, "zvmesh") == 0) return 0;
  if (strcasecmp(extension, "abc") == 0) return 1;
  return -1;
}

}  // namespace ZUtils
