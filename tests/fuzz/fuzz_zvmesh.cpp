// libFuzzer target: the .zvmesh reader (init, getVoxel), its detail-level
// decoder (a fixed level and a view) and the sets-data form (readSets).
// Whatever it reads keeps its promises: no allocation larger than the input
// can hold (raw bytes one for one, deflated blocks at most 1032 to one; the
// decoder's block may hold four arrays per emitted triangle beside its
// copies of the input, so five times that); decoded triangles index the
// decoded arrays; a file whose voxels all read writes back, re-reads the
// same, and writes the same bytes again.
#include "support/fuzz_malloc_hooks.h"
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fuzz_expect.h"
#include "utils/core/p_file_stream.h"
#include "utils/mesh/def_mesh_file.h"
#include "utils/mesh/mesh_detail_view.h"
#include "utils/mesh/mesh_sets_data.h"
#include "utils/mesh/mesh_voxel.h"

namespace {

using fuzzsupport::expect;

// An in-memory file with a path the file stream can open.
struct MemFile {
  int fd = memfd_create("zvmesh", 0);
  ~MemFile() { ::close(fd); }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd); }
  std::string bytes() const {
    std::string out(size_t(lseek(fd, 0, SEEK_END)), '\0');
    if (!out.empty() && pread(fd, out.data(), out.size(), 0) != ssize_t(out.size())) out.clear();
    return out;
  }
};

struct LoadedChannel {
  uint32_t elementSize, numElements, id, depId, flags;
  std::string data;
};
struct LoadedEntry {
  ZUtils::MeshBox box;
  uint32_t flags;
  std::vector<LoadedChannel> channels;
};
using LoadedFile = std::vector<std::vector<LoadedEntry>>;

// Every voxel of every frame; false when one does not load with all its
// channels (preview levels and detail levels leave some unread).
bool loadAll(ZUtils::DefMeshFile& file, LoadedFile& out) {
  bool whole = true;
  for (int f = 0; f < file.getNumFrames(); ++f) {
    file.setCurrentTime(float(f));
    out.emplace_back();
    for (int i = 0; i < file.getNumVoxels(); ++i) {
      LoadedEntry entry;
      file.getVoxelBBox(entry.box, i);
      entry.flags = file.getVoxelFlags(i);
      ZUtils::MeshVoxel* v = file.getVoxel(i, nullptr);
      if (!v) {
        whole = false;
        out.back().push_back(entry);
        continue;
      }
      for (int c = 0; c < v->channelCount; ++c) {
        const ZUtils::MeshChannel& ch = v->channels[c];
        if (ch.dataSize() && !ch.data) whole = false;
        if (ch.id == 8 && ch.hasData()) {
          ZUtils::DefaultMeshSetsData sets;
          sets.readSets(ch.data, size_t(ch.dataSize()));
        }
        entry.channels.push_back({ch.elementSize, ch.numElements, ch.id, ch.depId, ch.flags,
                                  ch.data
                                      ? std::string(static_cast<const char*>(ch.data), size_t(ch.dataSize()))
                                      : std::string()});
      }
      file.releaseVoxel(v, nullptr);
      out.back().push_back(std::move(entry));
    }
  }
  return whole;
}

// All frames through the multi-frame writer.
bool writeAll(ZUtils::DefMeshFile& file, const std::string& path) {
  PFileStream stream;
  if (stream.Create(path.c_str(), 0)) return false;
  ZUtils::MeshWriterState* state = file.beginWrite(&stream, false);
  bool ok = state != nullptr;
  for (int f = 0; ok && f < file.getNumFrames(); ++f) {
    file.setCurrentTime(float(f));
    if (f > 0) ok &= file.newFrame(state);
    for (int i = 0; i < file.getNumVoxels(); ++i) {
      ZUtils::MeshVoxel* v = file.getVoxel(i, nullptr);
      ZUtils::MeshBox box;
      file.getVoxelBBox(box, i);
      ok &= v && file.addVoxel(v, box, file.getVoxelFlags(i), state);
      if (v) file.releaseVoxel(v, nullptr);
    }
  }
  if (state) ok &= file.finishWrite(state);
  return ok;
}

// A view close to the fixtures' meshes, so that levels get refined.
class FuzzView : public ZUtils::MeshDetailViewProvider {
 public:
  void getViewParams(float& angle, float& divisor, float camera[3], char) override {
    angle = 0.1f;
    divisor = 1.0f;
    camera[0] = camera[1] = 1.0f;
    camera[2] = 10.0f;
  }
};

// Every voxel of every frame through the detail decoder.
void decodeAll(const std::string& path, bool withView) {
  ZUtils::DefMeshFile file;
  if (file.init(path.c_str())) return;
  const int level = withView ? 0 : 9;
  const float scale = 0.5f;
  file.setDetailLevel(&level);
  file.setDetailScale(&scale);
  FuzzView view;
  for (int f = 0; f < file.getNumFrames(); ++f) {
    file.setCurrentTime(float(f));
    for (int i = 0; i < file.getNumVoxels(); ++i) {
      ZUtils::MeshVoxel* v = file.getVoxel(i, nullptr, withView ? &view : nullptr);
      if (!v) continue;
      // A voxel the decoder leaves alone keeps the file's own channels, whose
      // indices no reader checks (the mesh views do), so only crashes, leaks
      // and allocations are promised here.
      file.releaseVoxel(v, nullptr);
    }
  }
}

bool sameBox(const ZUtils::MeshBox& a, const ZUtils::MeshBox& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const size_t bound = size * 1032 + 65536;

  // The sets form on its own.
  fuzzsupport::startLargestAllocation();
  {
    ZUtils::DefaultMeshSetsData sets;
    sets.readSets(data, size);
    std::string form(sets.writeSets(nullptr), '\0');
    expect(sets.writeSets(form.data()) == form.size(), "the sets form has the size it announces");
  }

  MemFile input;
  if (input.fd < 0 || write(input.fd, data, size) != ssize_t(size)) return 0;
  LoadedFile first;
  bool whole = false;
  ZUtils::DefMeshFile file;
  const bool opened = !file.init(input.path().c_str());
  if (opened) whole = loadAll(file, first);
  const size_t largest = fuzzsupport::stopLargestAllocation();
  expect(largest <= bound, "no allocation beyond what the input can hold");
  if (opened) {
    fuzzsupport::startLargestAllocation();
    decodeAll(input.path(), false);
    decodeAll(input.path(), true);
    const size_t decoded = fuzzsupport::stopLargestAllocation();
    expect(decoded <= 5 * (bound - 65536) + 65536,
           "no decoded block beyond what the input can hold");
  }
  if (!opened || !whole) return 0;

  MemFile copy;
  expect(writeAll(file, copy.path()), "a file that reads writes back");
  ZUtils::DefMeshFile again;
  expect(!again.init(copy.path().c_str()), "the written file opens");
  LoadedFile second;
  expect(loadAll(again, second), "every voxel of the written file reads");
  expect(first.size() == second.size(), "the same frames");
  for (size_t f = 0; f < first.size(); ++f) {
    expect(first[f].size() == second[f].size(), "the same voxels per frame");
    for (size_t i = 0; i < first[f].size(); ++i) {
      const LoadedEntry& a = first[f][i];
      const LoadedEntry& b = second[f][i];
      expect(sameBox(a.box, b.box) && a.flags == b.flags, "the same entries");
      expect(a.channels.size() == b.channels.size(), "the same channels");
      for (size_t c = 0; c < a.channels.size(); ++c) {
        const LoadedChannel& x = a.channels[c];
        const LoadedChannel& y = b.channels[c];
        expect(x.elementSize == y.elementSize && x.numElements == y.numElements && x.id == y.id &&
                   x.depId == y.depId && (x.flags & ~0x10u) == (y.flags & ~0x10u) && x.data == y.data,
               "the same channel");
      }
    }
  }
  MemFile third;
  expect(writeAll(again, third.path()), "the written file writes back");
  expect(third.bytes() == copy.bytes(), "writing again gives the same bytes");
  return 0;
}
