// A timed command: a generated .zvmesh of 16 voxels of 250,000 faces loaded
// as a proxy through loadZVMesh, once with ZORV_NUM_THREADS=1 and once with
// 8, each in a process of its own (the count is read once per process).
// Usage: bench_proxy_load [faces per voxel]   (child: --load FILE)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "support/mesh_cache_files.h"
#include "utils/core/thread_manager.h"
#include "utils/core/win_thread_manager.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/scene/scene.h"

namespace {

// The load's own summary line: where the time of the workers went.
void printSummary(void*, const char* text, int, int) {
  if (text && std::strncmp(text, "Loaded '", 8) == 0) std::printf("  %s\n", text);
}

int loadOnce(const char* file) {
  zvdx::logHandler = {&printSummary, nullptr};
  std::unique_ptr<ZUtils::WinThreadManager> pool(ZUtils::newDefaultThreadManager());
  zvdx::HubContext hub;
  hub.threadManager = pool.get();
  zvdx::Scene scene(&hub);
  zvdx::Scene::GeomMeshFileParams params;
  ZUtils::Table<zvdx::BLASWrapper*> blases;
  zvdx::Scene::LoadGeometryResult result;
  result.blases = &blases;
  const auto start = std::chrono::steady_clock::now();
  zvdx::BLASWrapper* first = scene.loadZVMesh(file, params, result, 1, zvdx::DisplacementParams());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int64_t triangles = 0;
  for (zvdx::BLASWrapper* b : blases) triangles += b->getMemoryStats().triangles;
  std::printf("%d workers: %.3f s, %d BLASes, %lld triangles\n", ZUtils::getNumThreads(), seconds, blases.count,
              static_cast<long long>(triangles));
  return first ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--load") return loadOnce(argv[2]);
  const int faces = argc > 1 ? std::atoi(argv[1]) : 250000;
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "solvane-bench-proxy.zvmesh";
  {
    testsupport::CacheFileWriter writer;
    for (int k = 0; k < 16; ++k) writer.frames[0].push_back(testsupport::stripVoxel(faces, float(k % 4) * 2.0f,
                                                                                    float(k / 4) * 2.0f));
    if (!writer.write(file.string())) {
      std::fprintf(stderr, "cannot write %s\n", file.c_str());
      return 1;
    }
  }
  std::printf("16 voxels of %d faces, %lld bytes\n", faces, static_cast<long long>(std::filesystem::file_size(file)));
  std::fflush(stdout);
  int failed = 0;
  for (int workers : {1, 8}) {
    const std::string command = "ZORV_NUM_THREADS=" + std::to_string(workers) + " \"" +
                                std::filesystem::canonical("/proc/self/exe").string() + "\" --load \"" +
                                file.string() + "\"";
    failed += std::system(command.c_str()) != 0;
  }
  std::filesystem::remove(file);
  return failed;
}
