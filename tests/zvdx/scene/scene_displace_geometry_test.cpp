// The displacement pass of the per-frame update through the scene on the
// software device: the prepass picks the grids whose tessellation changed,
// only those are displaced, and the queue is emptied either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/displacement_tessellation.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/kernels/displacement_kernels.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/scene/displacement_grid_fixture.h"
#include "zvdx/scene/scene.h"

namespace zvdx {
namespace {

class SceneDisplaceGeometry : public testing::DisplacementGridTest {
 protected:
  void SetUp() override {
    DisplacementGridTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(createDisplacementScene());
    scene->createMainTLAS();

    // Two equal grids; uniform rates only, so the prepass reads no levels
    // back and the change marks alone decide which grid counts as changed.
    addFlatGrid();
    blas->ensureDisplacement().setDisplacement(flatGridDisplacement(), nullptr);
    settled = std::move(blas);
    blas = std::make_unique<BLASWrapper>("changing");
    blas->perDevice.setCount(1);
    blas->perDevice[0].device = device.get();
    addFlatGrid();
    blas->ensureDisplacement().setDisplacement(flatGridDisplacement(), nullptr);
    // Edges of the size that keeps the grid's four segments; the settled
    // grid has no change mark, the changing one keeps its own.
    for (BLASWrapper* grid : {blas.get(), settled.get()}) {
      grid->variableTessellation = false;
      grid->buildOrder[0]->meanPerimeter = 4.0f;
      ASSERT_EQ(D::uniformLevelOf(*grid->buildOrder[0]), 4);
    }
    settled->buildOrder[0]->tessellationChanged = false;
  }
  void released() override {
    settled.reset();
    DisplacementGridTest::released();
  }

  std::unique_ptr<BLASWrapper> settled;
};

bool logged(const testing::LogCapture& log, const std::string& prefix) {
  for (const testing::LogLine& l : log.lines)
    if (l.text.rfind(prefix, 0) == 0) return true;
  return false;
}

bool logContains(const testing::LogCapture& log, const std::string& text) {
  for (const testing::LogLine& l : log.lines)
    if (l.text.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(SceneDisplaceGeometry, OnlyChangedGridsAreDisplacedAndTheQueueIsEmptied) {
  scene->displacedBLASes[blas.get()] = 1;
  scene->displacedBLASes[settled.get()] = 0;
  scene->changedDisplacementGraphs[5] = 1;
  scene->displacementPending = true;
  scene->tlas->needsRebuild = false;
  ZUtils::Table<BLASWrapper*> list;
  scene->collectDisplacementUpdates(list);
  ASSERT_EQ(list.count, 2);

  scene->displaceGeometry(list);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list[0], blas.get());
  EXPECT_EQ(scene->displacedBLASes.count(), 0u);
  EXPECT_EQ(scene->changedDisplacementGraphs.count(), 0u);
  EXPECT_FALSE(scene->displacementPending);
  EXPECT_TRUE(scene->tlas->needsRebuild) << "the displaced geometry must reach the top level";
  EXPECT_TRUE(logged(*log, "Skipping 1 meshes with no significant displacement tessellation change"));
  EXPECT_TRUE(logged(*log, "Displacing geometry took "));
  EXPECT_TRUE(logContains(
      *log, "for 1 meshes producing 288 triangles from 18 base triangles (16.00x). 0 of 1 meshes"));
  EXPECT_GT(scene->loadStatistics.displacementSeconds, 0.0);

  // The kept grid was displaced and its temporaries are gone; the settled
  // grid has no displaced vertices.
  ASSERT_NO_FATAL_FAILURE(expectDisplacedFlatGrid());
  EXPECT_EQ(blas->perDevice[0].categoryBuffers[D::kTempCategory], nullptr);
  EXPECT_EQ(settled->perDevice[0].categoryBuffers[D::kSubdividedVerticesCategory], nullptr);
  EXPECT_EQ(validationMessages(), 0u);
}

TEST_F(SceneDisplaceGeometry, NothingChanged_EmptiesTheListAndTheQueueWithoutDisplacing) {
  scene->displacedBLASes[settled.get()] = 0;
  scene->displacementPending = true;
  ZUtils::Table<BLASWrapper*> list;
  list.append(settled.get());
  list.append(nullptr);  // a structure that went away meanwhile
  scene->displaceGeometry(list);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(scene->displacedBLASes.count(), 0u);
  EXPECT_FALSE(scene->displacementPending);
  EXPECT_TRUE(logged(*log, "Skipping 2 meshes with no significant displacement tessellation change"));
  EXPECT_FALSE(logged(*log, "Displacing geometry took "));
  EXPECT_EQ(settled->perDevice[0].categoryBuffers[D::kSubdividedVerticesCategory], nullptr);
}

TEST_F(SceneDisplaceGeometry, PerFrameUpdate_RunsThePassOnlyOnceItIsAllowed) {
  scene->displacedBLASes[blas.get()] = 1;
  scene->displacementPending = false;
  bool changed = false;
  scene->updateGPU(changed);
  EXPECT_EQ(scene->displacedBLASes.count(), 1u) << "queued quietly: the pass waits";
  EXPECT_FALSE(logged(*log, "Displacing geometry took "));

  scene->displacementPending = true;
  scene->updateGPU(changed);
  EXPECT_EQ(scene->displacedBLASes.count(), 0u);
  EXPECT_FALSE(scene->displacementPending);
  EXPECT_TRUE(logged(*log, "Displacing geometry took "));
  ASSERT_NO_FATAL_FAILURE(expectDisplacedFlatGrid());
  EXPECT_EQ(scene->loadState, 0) << "the displaced grid was built";
}

TEST_F(SceneDisplaceGeometry, RegenerateForView_DisplacesEveryQueuedGridAtOnce) {
  // Nothing queued: no pass.
  scene->regenerateDisplacementForView();
  EXPECT_FALSE(logged(*log, "Displacing geometry took "));

  // Queued quietly: the pass runs now instead of waiting for the frame;
  // the grid whose rate did not change keeps its geometry.
  scene->displacedBLASes[blas.get()] = 0;
  scene->displacedBLASes[settled.get()] = 0;
  scene->displacementPending = false;
  scene->regenerateDisplacementForView();
  EXPECT_EQ(scene->displacedBLASes.count(), 0u);
  EXPECT_FALSE(scene->displacementPending);
  EXPECT_TRUE(logged(*log, "Skipping 1 meshes with no significant displacement tessellation change"));
  EXPECT_TRUE(logContains(*log, "for 1 meshes producing 288 triangles"));
  ASSERT_NO_FATAL_FAILURE(expectDisplacedFlatGrid());
  EXPECT_EQ(scene->loadState, 0) << "the displaced grid was built";
}

}  // namespace
}  // namespace zvdx
