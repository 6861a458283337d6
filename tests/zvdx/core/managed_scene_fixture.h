#pragma once
// A renderer core whose scene has managers of its own, as the hub makes
// them: textures, shading graphs (with the plug-in library, so that nodes
// read their parameters from the scene's plug-ins) and materials. Scenes are
// loaded from text written to a temporary folder and made ready to render
// with the scene's pipeline in the hub's slot 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/d3d12/failure_injection.h"
#include "support/temp_folder.h"
#include "zvdx/core/pipeline_slot_fixture.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx::testing {

class ManagedSceneCoreTest : public PipelineSlotCoreTest {
 protected:
  virtual const char* folderPrefix() const = 0;

  void SetUp() override {
    PipelineSlotCoreTest::SetUp();
    if (HasFatalFailure()) return;
    dir = testsupport::makeTempFolder(folderPrefix());
    std::filesystem::create_directories(dir);
    textures = std::make_unique<TextureManager>(hub.devices, pool.get());
    graphs = std::make_unique<ShadingGraphManager>(hub.devices, hub.pluginManager);
    hub.shadingGraphs = graphs.get();
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, textures.get(), graphs.get());
    core->scene->materialManager = materials.get();
    core->scene->shadingGraphManager = graphs.get();
    saved = core->scene->textureManager;
    core->scene->textureManager = textures.get();
  }
  void TearDown() override {
    d3d12::clearInjectedFailures();
    if (core) {
      core->scene->lightTextureMap.clear();
      if (materials)
        for (int32_t p = 0; p < materials->brdfCount(); ++p) materials->releaseMaterialSlot(~p);
      core->scene->materialManager = nullptr;
      core->scene->shadingGraphManager = nullptr;
      core->scene->textureManager = saved;
    }
    core.reset();
    materials.reset();
    hub.shadingGraphs = nullptr;
    // The node buffers wait on the wrapper, which outlives the devices here.
    for (auto& w : direct) w->waitForIdle();
    graphs.reset();
    textures.reset();
    std::filesystem::remove_all(dir);
    PipelineSlotCoreTest::TearDown();
  }

  Scene& scene() { return *core->scene; }

  // Loads `text` as the scene file `name` and makes it ready to render.
  void loadText(const char* name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    Scene::LoadParams params;
    Scene::LoadResult result;
    ASSERT_TRUE(core->loadScene(path.c_str(), -1, params, result));
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    pipelines.setCount(1, true);
    createSlotStateObject(pipelines, 0, d3dDevice, scene().deviceData[0].sceneRootSignature,
                          createSceneGeometryLRS(d3dDevice), graphs.get());
    ASSERT_TRUE(pipelines[0].stateObject);
    hub.pipelines = &pipelines;
    core->refreshShaderTables();
  }

  std::filesystem::path dir;
  std::unique_ptr<MaterialManager> materials;
  std::unique_ptr<TextureManager> textures;
  std::unique_ptr<ShadingGraphManager> graphs;
  TextureManager* saved = nullptr;
};

}  // namespace zvdx::testing
