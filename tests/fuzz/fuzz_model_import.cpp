// libFuzzer target: a model file of a foreign format (the first byte picks
// the extension Assimp reads it by) imported into a scene without devices.
// Checked on every input: a failed read leaves no record, no camera and no
// BLAS; a read that succeeds leaves records whose parents come before them,
// every named, every BLAS among the load's new BLASes, its cameras with a
// finite field of view and the view framed at a finite position; a second
// import of the same asset reads nothing and places the same records again.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "utils/core/error_code.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"

namespace {

void checkAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_model_import: broken promise at line %d\n", line);
  abort();
}
#define check(ok) checkAt(ok, __LINE__)

// Not PLY: Assimp 5.2.5's PLY reader spins on some malformed headers.
const char* const kModelKinds[] = {"obj", "gltf", "glb", "stl", "off", "dae", "fbx"};

}  // namespace

// Assimp 5.2.5's readers drop a mesh or two when a malformed file throws
// half way; those leaks are the library's, not the import's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libassimp.so"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* kind = kModelKinds[data[0] % (sizeof kModelKinds / sizeof kModelKinds[0])];
  char path[64];
  std::snprintf(path, sizeof path, "/tmp/fuzz-model-%d.%s", int(getpid()), kind);
  if (FILE* f = std::fopen(path, "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }

  zvdx::HubContext hub;
  auto scene = std::make_unique<zvdx::Scene>(&hub);
  if (scene->cameras.empty()) scene->cameras.push_back(std::make_shared<zvdx::CameraParams>());
  const size_t cameras = scene->cameras.size();
  zvdx::Scene::LoadTempData load(-1);
  load.asset = scene->createLoadedAsset(path);
  const ZUtils::ErrorCode error = scene->importModel(load, path);
  const zvdx::Scene::LoadedAsset& asset = *load.asset;
  if (error) {
    check(asset.importNodes.count == 0);
    check(load.newBLASes.count == 0);
    check(scene->cameras.size() == cameras);
  } else {
    for (int32_t j = 0; j < asset.importNodes.count; ++j) {
      const zvdx::ImportNodeRecord& r = asset.importNodes[j];
      check(r.parent >= -1 && r.parent < j);
      check(r.name.ptr() && r.name.ptr()[0]);
      if (!r.blas) continue;
      bool made = false;
      for (zvdx::BLASWrapper* b : load.newBLASes) made |= b == r.blas;
      check(made);
    }
    for (const auto& c : scene->cameras) check(std::isfinite(c->fov));
    // The view framed on the model stays where floats can say.
    const ZUtils::Vector& view = scene->cameras[0]->transform.offset;
    check(std::isfinite(view.x) && std::isfinite(view.y) && std::isfinite(view.z));
    const int32_t instances = scene->tlas ? scene->tlas->instanceCount() : 0;
    const int32_t records = asset.importNodes.count;
    zvdx::Scene::LoadTempData again(30);
    again.asset = load.asset;
    check(!scene->importModel(again, path));
    check(again.newBLASes.count == 0);
    check(asset.importNodes.count == records);
    check((scene->tlas ? scene->tlas->instanceCount() : 0) == 2 * instances);
  }
  std::remove(path);
  return 0;
}
