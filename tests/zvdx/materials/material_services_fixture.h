/*
 * Supplies a test base that wires the managers together and feeds them scene text. SetUp creates
 * the plug-in rows, then the graph and texture managers, and last the material manager, which gets
 * raw pointers to those two. A test calls parse next and then looks plug-ins up by name. The
 * device tables are empty, so all results are read on the CPU side.
 */
#pragma once
// The material, texture and shading-graph managers without devices over
// plug-ins parsed from scene text through the type catalogue, with the log
// captured.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "support/zorv_text_scene.h"
#include "zvdx/device/gpu_fixture.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {

class MaterialServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rows = std::make_unique<testsupport::RowsManager>(zorv::catalogue::types());
    graphs = std::make_unique<ShadingGraphManager>(ZUtils::Table<Device*, 100>(), rows->manager);
    textures = std::make_unique<TextureManager>(ZUtils::Table<Device*, 100>(), nullptr);
    materials = std::make_unique<MaterialManager>(ZUtils::Table<Device*, 100>(), nullptr, textures.get(),
                                                  graphs.get());
  }
  // The material manager goes first because it points to the other two; the rows go last because
  // the graph manager and the scene were built on them.
  void TearDown() override {
    materials.reset();
    graphs.reset();
    textures.reset();
    scene.reset();
    rows.reset();
  }

  // A failed ASSERT returns from parse alone, so the calling test runs on after the failure.
  void parse(const std::string& text) {
    scene = std::make_unique<testsupport::TextScene>(*rows, text);
    ASSERT_FALSE(scene->error);
  }
  ZUtils::ZorvPlugin* plugin(const char* name) {
    ZUtils::ZorvPlugin* p = scene->find(name);
    EXPECT_NE(p, nullptr) << name;
    return p;
  }
  // rfind with position 0 matches only at the start of a line, and each match adds 1.
  int countLines(const std::string& prefix) const {
    int n = 0;
    for (const LogLine& l : log.lines) n += l.text.rfind(prefix, 0) == 0;
    return n;
  }

  LogCapture log;
  std::unique_ptr<testsupport::RowsManager> rows;
  std::unique_ptr<testsupport::TextScene> scene;
  std::unique_ptr<ShadingGraphManager> graphs;
  std::unique_ptr<TextureManager> textures;
  std::unique_ptr<MaterialManager> materials;
};

}  // namespace zvdx::testing
