#pragma once
// A renderer core whose hub holds the scene's ray-tracing pipeline in slot 0,
// built on the scene's own root signatures as the hub's pipeline job builds
// it. The hub owns the slots' records, so they go after the core.
#include <gtest/gtest.h>

#include <cstddef>
#include <span>

#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/kernels/light_pass_kernels.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_descriptor_heap.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx::testing {

class PipelineSlotCoreTest : public CoreTest {
 protected:
  // Slot 0 on the scene's global signature and the geometry local one,
  // handed to the hub.
  void createScenePipeline() {
    pipelines.setCount(1, true);
    createSlotStateObject(pipelines, 0, d3dDevice, core->scene->deviceData[0].sceneRootSignature,
                          createSceneGeometryLRS(d3dDevice), nullptr);
    ASSERT_TRUE(pipelines[0].stateObject);
    hub.pipelines = &pipelines;
  }

  // The light passes a frame runs before tracing: the emissive-triangle
  // pass (compute slot 7), the light PDF pass (slot 0) and mip generation.
  void initLightPasses() {
    Device& device = *devices[0];
    const std::span<const std::byte> triangles = kernels::triangleLightShader(), pdf = kernels::lightPdfShader();
    device.computePasses[7].init(direct[0].get(), createSceneMeshLightsGRS(d3dDevice), triangles.data(),
                                 triangles.size());
    device.computePasses[0].init(direct[0].get(), core->scene->deviceData[0].sceneRootSignature, pdf.data(),
                                 pdf.size());
    device.generateMipsPass.init(&device);
  }

  // What loading puts on the GPU before geometry arrives: the outputs, the
  // hub's pipeline, the main structure, the device buffers, the heap (with
  // the sections of `layout`) and the shader tables.
  void placeSceneOnGpu(const SceneHeapLayout& layout = {}) {
    Scene* scene = core->scene;
    ASSERT_TRUE(scene);
    // The output rebuild the options asked for at construction comes first,
    // so the scene's buffers reference the outputs that stay.
    ASSERT_TRUE(core->changeResolution(core->outputWidth, core->outputHeight));
    ASSERT_FALSE(core->outputsNeedRebuild);
    ASSERT_NO_FATAL_FAILURE(createScenePipeline());
    scene->createMainTLAS();
    SceneDeviceBufferRequest request;
    ASSERT_TRUE(scene->createDeviceBuffers(core->outputBuffers, core->multimatteBuffers, request));
    ASSERT_TRUE(scene->createAndFillDescriptorHeap(layout, {1, 1, 1}));
    core->refreshShaderTables();
  }

  void released() override {
    CoreTest::released();
    hub.pipelines = nullptr;
    for (PipelineSlot& slot : pipelines)
      if (!slot.shared) delete slot.record;  // a shared slot borrows the record of another
    pipelines.freeMem();
  }

  ZUtils::Table<PipelineSlot> pipelines;
};

}  // namespace zvdx::testing
