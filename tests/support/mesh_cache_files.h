/*
 * Turns typed vectors into raw channel bytes, groups the channels into voxels and hands these,
 * frame by frame, to the writing calls inherited from the mesh interface. A test fills the frames
 * first and then calls write, which makes the library's voxels from copies of the bytes. The two
 * functions at the end work on a file already written: one finds an offset stored in it, the other
 * overwrites bytes in place.
 */
#pragma once
// Small .zvmesh files for tests and benchmarks: voxels of typed channels
// built in memory and written through the mesh interface's own writer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/mesh/mesh_interface.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/core/p_file_stream.h"

namespace testsupport {

struct CacheChannel {
  uint32_t elementSize = 12;
  uint32_t numElements = 0;
  uint16_t id = 0;
  uint16_t depId = 0;
  std::string data;
};

// Copies the values as raw bytes, so T must be trivially copyable and perElement not 0. The
// element count rounds down while the data keeps every value: 7 floats at 3 per element give 2
// elements but 28 bytes.
template <class T>
CacheChannel cacheChannel(uint16_t id, const std::vector<T>& values, uint32_t perElement = 3, uint16_t depId = 0) {
  CacheChannel c;
  c.elementSize = uint32_t(sizeof(T)) * perElement;
  c.numElements = uint32_t(values.size() / perElement);
  c.id = id;
  c.depId = depId;
  c.data.assign(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  return c;
}

struct CacheVoxel {
  std::vector<CacheChannel> channels;
  ZUtils::MeshBox box;
  uint32_t flags = 1;
};

// `faces` triangles of a strip from x to x + 1 (y 0 to 1); box from the points.
inline CacheVoxel stripVoxel(int faces, float x, float y = 0.0f, float z = 0.0f) {
  std::vector<float> points;
  std::vector<int32_t> indices;
  // Each column edge adds a lower and an upper point. For 3 faces there are 2 columns and 6
  // points, and the faces are (0, 2, 1), (1, 2, 3) and (2, 4, 3).
  const int columns = faces / 2 + 1;
  for (int i = 0; i <= columns; ++i) {
    const float px = x + float(i) / float(columns);
    points.insert(points.end(), {px, y, z, px, y + 1.0f, z});
  }
  for (int f = 0; f < faces; ++f) {
    const int col = f / 2;
    const int a = 2 * col, b = a + 1, c = a + 2, d = a + 3;
    // The two orders give both triangles of a column the same winding, facing +Z.
    if (f % 2 == 0)
      indices.insert(indices.end(), {a, c, b});
    else
      indices.insert(indices.end(), {b, c, d});
  }
  CacheVoxel v;
  v.channels.push_back(cacheChannel<float>(0, points));
  v.channels.push_back(cacheChannel<int32_t>(1, indices));
  for (int a = 0; a < 3; ++a) {
    // An inverted box, so that the first point replaces both bounds.
    v.box.min[a] = 1e20f;
    v.box.max[a] = -1e20f;
  }
  for (size_t i = 0; i < points.size(); ++i) {
    v.box.min[i % 3] = std::min(v.box.min[i % 3], points[i]);
    v.box.max[i % 3] = std::max(v.box.max[i % 3], points[i]);
  }
  return v;
}

// Frames of voxels, written as one .zvmesh file.
class CacheFileWriter : public ZUtils::MeshInterface {
 public:
  ~CacheFileWriter() override {
    for (auto* v : made) delete v;
  }

  // Starts with one empty frame, so a test can add to frames[0] at once.
  std::vector<std::vector<CacheVoxel>> frames{1};

  // False when any write failed.
  bool write(const std::string& path) {
    PFileStream stream;
    if (stream.Create(path.c_str(), 0)) return false;
    ZUtils::MeshWriterState* state = beginWrite(&stream, false);
    if (!state) return false;
    // Each call stands before `&& ok`, so it runs even after a failure and finishWrite still
    // receives the state.
    bool ok = true;
    for (size_t f = 0; f < frames.size(); ++f) {
      if (f > 0) ok = newFrame(state) && ok;
      for (const CacheVoxel& v : frames[f]) ok = addVoxel(toVoxel(v), v.box, v.flags, state) && ok;
    }
    ok = finishWrite(state) && ok;
    return !stream.Close() && ok;
  }

  int getNumVoxels() override { return 0; }
  void getVoxelBBox(ZUtils::MeshBox& box, int) override { box = ZUtils::MeshBox(); }
  uint32_t getVoxelFlags(int) override { return 0; }
  ZUtils::MeshVoxel* getVoxel(int, uint64_t* bytes) override {
    if (bytes) *bytes = 0;
    return nullptr;
  }
  void releaseVoxel(ZUtils::MeshVoxel*, uint64_t*) override {}

 private:
  ZUtils::MeshVoxel* toVoxel(const CacheVoxel& source) {
    auto* v = new ZUtils::MeshVoxel;
    made.push_back(v);
    v->channelCount = int32_t(source.channels.size());
    v->channels = static_cast<ZUtils::MeshChannel*>(
        zorv::allocate(sizeof(ZUtils::MeshChannel) * std::max<size_t>(1, source.channels.size())));
    for (size_t i = 0; i < source.channels.size(); ++i) {
      const CacheChannel& c = source.channels[i];
      // The channel points into this copy. A deque's push_back leaves earlier strings in place; a
      // vector could move them and leave the pointers dangling.
      store.push_back(c.data);
      v->channels[i] = ZUtils::MeshChannel();
      v->channels[i].init(c.elementSize, c.numElements, c.id, c.depId, 0, false);
      v->channels[i].data = store.back().data();
    }
    return v;
  }

  std::vector<ZUtils::MeshVoxel*> made;
  std::deque<std::string> store;
};

// Overwrites `size` bytes of a file at `offset`.
inline bool patchFile(const std::string& path, int64_t offset, const void* bytes, int32_t size) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return false;
  const bool ok = std::fseek(f, long(offset), SEEK_SET) == 0 && std::fwrite(bytes, 1, size_t(size), f) == size_t(size);
  // Closing flushes the buffered bytes, so its result counts too, and it comes first so that the
  // file is closed even after a failed write.
  return std::fclose(f) == 0 && ok;
}

// Reads 8 bytes at byte 11 in the host's byte order; 0 means that the file could not be opened or
// is too short.
inline uint64_t voxelTableOffset(const std::string& path) {
  uint64_t offset = 0;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  if (std::fseek(f, 11, SEEK_SET) != 0 || std::fread(&offset, 8, 1, f) != 1) offset = 0;
  std::fclose(f);
  return offset;
}

}  // namespace testsupport
