// Loading every voxel of a .zvmesh file of about 2 million triangles in 100
// voxels on 8 threads, each with its own reader (as the scene translation
// loads proxies), against a plain loop of pread and zlib uncompress over the
// same compressed blocks on the same threads. The mesh is a real one
// (assimp-testmodels' 2CylinderEngine), instanced until it is large enough,
// and the file is written by our writer. Rates are in uncompressed bytes.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/zorv/zorv_alloc.h"
#include "utils/mesh/def_mesh_file.h"
#include "utils/mesh/mesh_interface.h"
#include "utils/mesh/mesh_voxel.h"

namespace {

constexpr int kVoxels = 100;
constexpr int kTrianglesPerVoxel = 20000;
constexpr int kThreads = 8;

// Voxels built in memory for the writer.
class BenchSource : public ZUtils::MeshInterface {
 public:
  ~BenchSource() override {
    for (auto* v : voxels) delete v;
  }
  int getNumVoxels() override { return int(voxels.size()); }
  void getVoxelBBox(ZUtils::MeshBox& box, int i) override { box = boxes[size_t(i)]; }
  uint32_t getVoxelFlags(int) override { return 0x1; }
  ZUtils::MeshVoxel* getVoxel(int i, uint64_t*) override { return voxels[size_t(i)]; }
  void releaseVoxel(ZUtils::MeshVoxel*, uint64_t*) override {}

  std::vector<ZUtils::MeshVoxel*> voxels;
  std::vector<ZUtils::MeshBox> boxes;
  // Owns the channel bytes. A deque does not move its elements on push_back, so the data pointers
  // handed to channels stay good as more are added.
  std::deque<std::vector<char>> store;
};

// One compressed channel in the file: offset is where its zlib data starts, after the length word;
// length is its compressed and size its uncompressed byte count.
struct Block {
  int64_t offset;
  uint32_t length, size;
};

struct BenchFile {
  std::string path;
  std::vector<std::vector<Block>> blocks;  // per voxel
  uint64_t bytes = 0;                      // uncompressed, all voxels
  uint64_t triangles = 0;
  uint32_t largestLength = 0, largestSize = 0;
};

// Moves the bytes into the source's store first and then takes the pointer from their final place.
// The caller must keep data.size() equal to elementSize * n, for example 12 * 20000 = 240000 bytes
// for a voxel's triangles.
void addChannel(BenchSource& s, ZUtils::MeshVoxel& v, int i, uint32_t elementSize, uint32_t n, uint16_t id,
                uint16_t dep, uint32_t flags, std::vector<char> data) {
  s.store.push_back(std::move(data));
  v.channels[i].init(elementSize, n, id, dep, flags, false);
  v.channels[i].data = s.store.back().data();
}

// Built once, on the first call; later calls return the same file. It gathers the engine's
// triangles in one pool, cuts them into voxels, writes these through BenchSource, then reads the
// file's headers back to list the compressed blocks. Failing to read the model or write the file
// aborts the run.
const BenchFile& benchFile() {
  static const BenchFile file = [] {
    BenchFile f;
    Assimp::Importer importer;
    // Node transforms are baked into the vertices, so the loop below can take the meshes without
    // walking the node tree. Triangulating leaves points and lines as they are, which the test for
    // three indices drops.
    const aiScene* scene = importer.ReadFile(
        "/usr/share/assimp/models/glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb",
        aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_PreTransformVertices);
    if (!scene) {
      std::fprintf(stderr, "cannot read the engine: %s\n", importer.GetErrorString());
      std::abort();
    }
    std::vector<float> positions;
    std::vector<int32_t> corners;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
      const aiMesh* mesh = scene->mMeshes[m];
      const int32_t base = int32_t(positions.size() / 3);
      for (unsigned i = 0; i < mesh->mNumVertices; ++i)
        positions.insert(positions.end(), {mesh->mVertices[i].x, mesh->mVertices[i].y, mesh->mVertices[i].z});
      for (unsigned t = 0; t < mesh->mNumFaces; ++t)
        if (mesh->mFaces[t].mNumIndices == 3)
          for (int c = 0; c < 3; ++c) corners.push_back(base + int32_t(mesh->mFaces[t].mIndices[c]));
    }
    const size_t poolTriangles = corners.size() / 3;

    // Voxel k: the next 20000 triangles of the engine, over and over, moved
    // along x by one instance per pass.
    BenchSource source;
    // From a vertex of the pool to its place in the current voxel, -1 while the voxel does not
    // have it. A voxel thus stores a shared vertex once, and its triangles index its own vertices.
    std::vector<int32_t> remap(positions.size() / 3, -1);
    for (int k = 0; k < kVoxels; ++k) {
      std::vector<float> v;
      std::vector<int32_t> tri, info;
      std::fill(remap.begin(), remap.end(), -1);
      for (int j = 0; j < kTrianglesPerVoxel; ++j) {
        // The triangle count runs on across voxels. With a pool of 30000, triangle 15000 of voxel
        // 1 is global 35000: pool triangle 5000 in pass 1, moved by 1000. The division is done on
        // integers, so a whole pass gets one shift.
        const size_t global = size_t(k) * kTrianglesPerVoxel + size_t(j);
        const size_t t = global % poolTriangles;
        const float shift = float(global / poolTriangles) * 1000.0f;
        // The pool starts again in the middle of a voxel, with a new shift. Without the reset the
        // new pass would reuse vertices at the old shift. At j = 0 the map has just been cleared.
        if (t == 0 && j > 0) std::fill(remap.begin(), remap.end(), -1);
        for (int c = 0; c < 3; ++c) {
          const int32_t p = corners[t * 3 + size_t(c)];
          if (remap[size_t(p)] < 0) {
            remap[size_t(p)] = int32_t(v.size() / 3);
            v.insert(v.end(), {positions[size_t(p) * 3] + shift, positions[size_t(p) * 3 + 1],
                               positions[size_t(p) * 3 + 2]});
          }
          tri.push_back(remap[size_t(p)]);
        }
        info.insert(info.end(), {0, 7, int32_t(t % 5)});
      }
      auto* voxel = new ZUtils::MeshVoxel;
      voxel->channelCount = 3;
      voxel->channels = static_cast<ZUtils::MeshChannel*>(zorv::allocate(sizeof(ZUtils::MeshChannel) * 3));
      auto bytesOf = [](const auto& vec) {
        const char* p = reinterpret_cast<const char*>(vec.data());
        return std::vector<char>(p, p + vec.size() * sizeof(vec[0]));
      };
      addChannel(source, *voxel, 0, 12, uint32_t(v.size() / 3), 0, 1, 0x1, bytesOf(v));
      addChannel(source, *voxel, 1, 12, uint32_t(tri.size() / 3), 1, 0, 0x2, bytesOf(tri));
      addChannel(source, *voxel, 2, 12, uint32_t(info.size() / 3), 6, 0, 0x8, bytesOf(info));
      source.voxels.push_back(voxel);
      source.boxes.push_back(ZUtils::MeshBox());
      f.triangles += kTrianglesPerVoxel;
    }
    f.path = "/tmp/solvane-bench-mesh-cache-" + std::to_string(getpid()) + ".zvmesh";
    if (!source.saveToFile(f.path.c_str())) std::abort();

    // Where the compressed blocks lie, for the plain loop.
    ZUtils::DefMeshFile reader;
    if (reader.init(f.path.c_str())) std::abort();
    const int fd = open(f.path.c_str(), O_RDONLY);
    for (int k = 0; k < kVoxels; ++k) {
      int64_t at = int64_t(reader.getEntry(0, k)->offset);
      // A voxel's layout as read here: a count word, that many 16-byte headers, then for each
      // channel a length word and its compressed bytes. The product of a header's first two words
      // is the uncompressed size. With a count of 3, the headers begin 4 bytes after the voxel's
      // offset and the first length word 52 bytes after it.
      uint32_t count;
      pread(fd, &count, 4, at);
      std::vector<uint32_t> sizes;
      for (uint32_t c = 0; c < count; ++c) {
        uint32_t h[4];
        pread(fd, h, 16, at + 4 + 16 * c);
        sizes.push_back(h[0] * h[1]);
      }
      at += 4 + 16 * int64_t(count);
      f.blocks.emplace_back();
      for (uint32_t size : sizes) {
        uint32_t length;
        pread(fd, &length, 4, at);
        f.blocks.back().push_back({at + 4, length, size});
        f.bytes += size;
        f.largestLength = std::max(f.largestLength, length);
        f.largestSize = std::max(f.largestSize, size);
        at += 4 + length;
      }
    }
    close(fd);
    return f;
  }();
  return file;
}

void BM_MeshCacheReaders(benchmark::State& state) {
  const BenchFile& f = benchFile();
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        ZUtils::DefMeshFile reader;
        if (reader.init(f.path.c_str())) {
          ++failed;
          return;
        }
        // Hands each voxel to one thread, and faster threads take more of them. A thread ends on
        // its first index past the end, so next stops at 108 when all 8 run.
        for (int k; (k = next.fetch_add(1)) < kVoxels;) {
          ZUtils::MeshVoxel* v = reader.getVoxel(k, nullptr);
          if (!v) ++failed;
          benchmark::DoNotOptimize(v);
          reader.releaseVoxel(v, nullptr);
        }
      });
    for (auto& th : threads) th.join();
    if (failed) state.SkipWithError("a voxel did not load");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
  state.counters["triangles"] = double(f.triangles);
}

void BM_PlainPreadUncompress(benchmark::State& state) {
  const BenchFile& f = benchFile();
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        const int fd = open(f.path.c_str(), O_RDONLY);
        // Buffers of the largest block, touched once before the loop.
        std::vector<Bytef> packed(f.largestLength), out(f.largestSize);
        for (int k; (k = next.fetch_add(1)) < kVoxels;) {
          for (const Block& b : f.blocks[size_t(k)]) {
            if (pread(fd, packed.data(), b.length, b.offset) != ssize_t(b.length)) ++failed;
            // uncompress takes the room in out through n and returns the bytes written in it, so n
            // must be set again for each block. Comparing it with b.size also checks the sizes
            // gathered in benchFile.
            uLongf n = b.size;
            if (uncompress(out.data(), &n, packed.data(), b.length) != Z_OK || n != b.size) ++failed;
            benchmark::DoNotOptimize(out.data());
          }
        }
        close(fd);
      });
    for (auto& th : threads) th.join();
    if (failed) state.SkipWithError("a block did not inflate");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes));
}

// Real time, because the work is done on other threads: the calling thread's processor time would
// miss almost all of it.
BENCHMARK(BM_PlainPreadUncompress)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MeshCacheReaders)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Makes the file before a benchmark starts, so importing and writing fall outside the times.
  benchFile();
  benchmark::RunSpecifiedBenchmarks();
  std::remove(benchFile().path.c_str());
  return 0;
}
