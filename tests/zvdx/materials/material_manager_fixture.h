/*
 * Lends each test its own material manager and the plug-ins to feed it. A test calls parse first,
 * since plugin and indexOf look names up in the scene it builds, then converts plug-ins under a
 * context that says which scene and asset they belong to.
 */
#pragma once
// A material manager without devices over plug-ins parsed from scene text
// through the type catalogue, with the log captured.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "support/zorv_text_scene.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/materials/material_manager.h"

namespace zvdx::testing {

class MaterialManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_unique<LogCapture>();
    rows = std::make_unique<testsupport::RowsManager>(zorv::catalogue::types());
    manager = std::make_unique<MaterialManager>(ZUtils::Table<Device*, 100>(), nullptr, nullptr, nullptr);
  }
  // Undoes SetUp backwards: the manager goes before the plug-ins it converted, the scene before
  // the rows it was built on, and the log last.
  void TearDown() override {
    manager.reset();
    scene.reset();
    rows.reset();
    log.reset();
  }

  // A failed assertion returns from parse only; the calling test runs on.
  void parse(const std::string& text) {
    scene = std::make_unique<testsupport::TextScene>(*rows, text);
    ASSERT_FALSE(scene->error) << scene->error.toString().ptr();
  }
  ZUtils::ZorvPlugin* plugin(const char* name) const { return scene->find(name); }
  MaterialContext context(int32_t assetIndex, int32_t sceneId = 0, bool keepNames = false) const {
    MaterialContext c;
    c.sceneId = sceneId;
    c.assetIndex = assetIndex;
    c.keepNames = keepNames;
    return c;
  }
  int32_t indexOf(const char* name, const MaterialContext& c) {
    return manager->getMaterialIndex(plugin(name), c, AnimBindContext());
  }
  // rfind started at position 0 can match only there, which makes this a test for a prefix.
  int countLines(const std::string& prefix) const {
    int n = 0;
    for (const LogLine& l : log->lines) n += l.text.rfind(prefix, 0) == 0;
    return n;
  }

  std::unique_ptr<LogCapture> log;
  std::unique_ptr<testsupport::RowsManager> rows;
  std::unique_ptr<testsupport::TextScene> scene;
  std::unique_ptr<MaterialManager> manager;
};

}  // namespace zvdx::testing
