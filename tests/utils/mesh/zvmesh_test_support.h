#pragma once
// Mesh-cache test helpers: the fixtures of the independent Python writer,
// voxels built in memory, a mesh source over them and a stream whose writes
// fail on request.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "test_data_dir.h"
#include "utils/mesh/mesh_interface.h"
#include "utils/mesh/mesh_voxel.h"
#include "utils/core/p_mem_stream.h"

namespace zvmeshtest {

inline std::string fixtureScript() {
  return std::string(SOLVANE_TEST_DATA_DIR) + "/zvmesh/write_fixtures.py";
}

// The folder holding the fixtures, written once per test process.
inline const std::string& fixtureDir() {
  static const std::string dir = [] {
    std::string d = testsupport::processTempFolder("solvane-zvmesh-");
    if (d.empty()) d = "/tmp";
    testsupport::runTool("python3 -S " + fixtureScript() + " write " + d);
    return d;
  }();
  return dir;
}

inline std::string fixture(const char* name) { return fixtureDir() + "/" + name; }

inline std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the independent writer says of a file: "ok <compressed blocks>".
inline std::string pythonCheck(const std::string& path) {
  return testsupport::runTool("python3 -S " + fixtureScript() + " check " + path + " 2>&1");
}

inline std::string floatBytes(std::initializer_list<float> v) {
  return std::string(reinterpret_cast<const char*>(std::data(v)), v.size() * 4);
}
inline std::string intBytes(std::initializer_list<int32_t> v) {
  return std::string(reinterpret_cast<const char*>(std::data(v)), v.size() * 4);
}

struct FixtureChannel {
  uint32_t elementSize, numElements;
  uint16_t id, depId;
  uint32_t flags;
  std::string data;
};

// Voxels built in memory; their channels point at data this source keeps,
// so they are written without the owned flag.
class MemoryMeshSource : public ZUtils::MeshInterface {
 public:
  ~MemoryMeshSource() override {
    for (auto* v : voxels) delete v;
  }

  ZUtils::MeshVoxel* add(const std::vector<FixtureChannel>& fixtureChannels, const ZUtils::MeshBox& box, uint32_t flags) {
    auto* v = new ZUtils::MeshVoxel;
    v->channelCount = int32_t(fixtureChannels.size());
    v->channels =
        static_cast<ZUtils::MeshChannel*>(zorv::allocate(sizeof(ZUtils::MeshChannel) * fixtureChannels.size()));
    for (size_t i = 0; i < fixtureChannels.size(); ++i) {
      const FixtureChannel& s = fixtureChannels[i];
      store.push_back(s.data);
      v->channels[i] = ZUtils::MeshChannel();
      v->channels[i].init(s.elementSize, s.numElements, s.id, s.depId, s.flags, false);
      v->channels[i].data = store.back().data();
    }
    voxels.push_back(v);
    boxes.push_back(box);
    flagWords.push_back(flags);
    return v;
  }

  int getNumVoxels() override { return int(voxels.size()); }
  void getVoxelBBox(ZUtils::MeshBox& box, int i) override { box = boxes[size_t(i)]; }
  uint32_t getVoxelFlags(int i) override { return flagWords[size_t(i)]; }
  ZUtils::MeshVoxel* getVoxel(int i, uint64_t* bytes) override {
    if (bytes) *bytes = 0;
    return voxels[size_t(i)];
  }
  void releaseVoxel(ZUtils::MeshVoxel*, uint64_t* bytes) override {
    if (bytes) *bytes = 0;
  }

  std::vector<ZUtils::MeshVoxel*> voxels;
  std::vector<ZUtils::MeshBox> boxes;
  std::vector<uint32_t> flagWords;
  std::deque<std::string> store;
};

inline ZUtils::MeshBox box(float x0, float y0, float z0, float x1, float y1, float z1) {
  ZUtils::MeshBox b;
  b.min[0] = x0, b.min[1] = y0, b.min[2] = z0;
  b.max[0] = x1, b.max[1] = y1, b.max[2] = z1;
  return b;
}

// The voxels of the Python fixtures (same channels, same order).
inline std::vector<FixtureChannel> fixtureMeshVoxel() {
  return {{12, 4, 0, 1, 0x1, floatBytes({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0})},
          {12, 2, 1, 0, 0x2, intBytes({0, 1, 2, 0, 2, 3})},
          {4, 1, 9, 0, 0x4, intBytes({7})},
          {17, 1, 12, 0, 0x4, "seventeen bytes!!"},
          {4, 4, 48, 0, 0x4, intBytes({1, 2, 3, 4})},
          {1, 3, 54, 0, 0x4, "abc"}};
}
inline std::string fixtureSetsForm() {
  std::string s = intBytes({2, 1}) + "A" + intBytes({2}) + "BB" + intBytes({0, 1, 0});
  return s;
}
inline std::vector<FixtureChannel> fixturePreviewVoxel() {
  return {{27, 1, 8, 0, 0x20, fixtureSetsForm()},
          {4, 1, 45, 0, 0x4, intBytes({42})},
          {4, 1, 59, 0, 0x4, intBytes({0})}};
}
inline std::vector<FixtureChannel> fixtureMovingVoxel() {
  return {{12, 3, 0, 1, 0x1, floatBytes({1, 2, 3, 4, 5, 6, 7, 8, 9})},
          {12, 1, 1, 0, 0x2, intBytes({0, 1, 2})},
          {12, 3, 7, 1, 0x1, floatBytes({2, 0, -2, 0, 0, 0, 1, 1, 1})}};
}
inline ZUtils::MeshBox fixtureMeshBox() { return box(0, 0, 0, 1, 1, 0); }
inline ZUtils::MeshBox fixturePreviewBox() { return box(-1, -1, -1, 2, 2, 2); }
inline ZUtils::MeshBox fixtureMovingBox() { return box(1, 2, 3, 7, 8, 9); }

// A memory stream whose writes fail from the armed count on: with
// failAt = 3, the third write after arming and every later one write
// nothing and fail.
class FailingStream : public PMemStream {
 public:
  FailingStream() : PMemStream(4096) { Open(); }
  ErrorCode Write(const void* data, int32_t size, int32_t* written) override {
    if (failAt > 0 && ++writes >= failAt) {
      if (written) *written = 0;
      return ErrorCode("FailingStream::Write", 28, "No space left on device");
    }
    return PMemStream::Write(data, size, written);
  }
  std::string contents() {
    const int64_t at = Tell();
    std::string out(size_t(GetSize()), '\0');
    Seek(0);
    ReadBuffer(out.data(), int32_t(out.size()));
    Seek(at);
    return out;
  }
  int failAt = 0;
  int writes = 0;
};

}  // namespace zvmeshtest
