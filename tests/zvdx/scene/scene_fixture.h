#pragma once
// A GPU scene without devices, with the log captured: enough for the
// scene's bookkeeping, which the tests check without a GPU.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {

class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_unique<LogCapture>();
    scene = std::make_unique<Scene>(&hub);
  }
  void TearDown() override {
    scene.reset();
    blases.clear();
    log.reset();
  }

  // A structure of the scene's TLAS with `source`.
  BLASWrapper* makeBLAS(const char* assetPath = nullptr, const char* meshFile = nullptr) {
    scene->createMainTLAS();
    blases.push_back(std::make_unique<BLASWrapper>(ZUtils::CharString("mesh")));
    TLASWrapper::BLASSource source;
    if (assetPath) source.sourceAssetPath = assetPath;
    if (meshFile) source.meshFilePath = meshFile;
    scene->tlas->registerBLAS(blases.back().get(), source);
    return blases.back().get();
  }

  // An object placed by one instance of `blas` with `word`.
  MovableUID addInstancedObject(const char* name, BLASWrapper* blas, uint32_t word = 0x4000005,
                                MovableUID parent = kInvalidMovableUID) {
    const int32_t instance = scene->tlas->addInstance(blas, nullptr, word);
    return scene->objects.addObject(ZUtils::Transform(), {}, name, name, parent, false, instance, 1);
  }

  TLASWrapper::InstanceRecord& instanceOf(MovableUID id) {
    return *scene->tlas->getInstance(scene->objects.getInstanceId(id));
  }

  int countLines(const std::string& prefix) const {
    int n = 0;
    for (const LogLine& l : log->lines) n += l.text.rfind(prefix, 0) == 0;
    return n;
  }

  HubContext hub;
  std::unique_ptr<LogCapture> log;
  std::unique_ptr<Scene> scene;
  std::vector<std::unique_ptr<BLASWrapper>> blases;
};

// Lends the scene a material manager of the test for one scope: the scene
// forgets it when the scope ends, before the manager goes (the scene's clear
// would remove its materials from it).
class LentMaterials {
 public:
  LentMaterials(Scene& scene, MaterialManager& materials) : m_scene(scene) { scene.materialManager = &materials; }
  ~LentMaterials() { m_scene.materialManager = nullptr; }
  LentMaterials(const LentMaterials&) = delete;
  LentMaterials& operator=(const LentMaterials&) = delete;

 private:
  Scene& m_scene;
};

inline ZUtils::Table<MovableUID, 100> idTable(std::initializer_list<MovableUID> ids) {
  ZUtils::Table<MovableUID, 100> t;
  for (MovableUID id : ids) t.append(id);
  return t;
}

}  // namespace zvdx::testing
