#pragma once
// A core whose scene has a material manager, and a temporary folder per test
// for the scene files the test writes and translates.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/temp_folder.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {

class SceneFileTest : public CoreTest {
 protected:
  // The temporary folder's name before the test's own, e.g. "solvane-zvmat-".
  virtual const char* folderPrefix() const = 0;

  void SetUp() override {
    CoreTest::SetUp();
    dir = testsupport::makeTempFolder(folderPrefix());
    std::filesystem::create_directories(dir);
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
    scene().materialManager = materials.get();
  }
  void TearDown() override {
    scene().materialManager = nullptr;
    core.reset();
    materials.reset();
    std::filesystem::remove_all(dir);
    CoreTest::TearDown();
  }

  Scene& scene() { return *core->scene; }

  // Writes `text` into the folder as `name`; answers the file's path.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir;
  std::unique_ptr<MaterialManager> materials;
};

}  // namespace zvdx::testing
