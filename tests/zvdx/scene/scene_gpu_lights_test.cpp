// The light tree, the light groups, the per-device light passes and the
// shadow-ray buffers of the GPU light upload.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/d3d12/failure_injection.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/two_device_fixture.h"
#include "zvdx/device/wrapped_device_fixture.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_fixture.h"
#include "zvdx/scene/light_tree_builder.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// --- light tree ---

LightTreeBuilder::Item gpuLightsPoint(float x, float y, float z, int32_t index) {
  // Stands in for a light with no extent: min and max are the same point, so the item's box has
  // zero size on each axis.
  LightTreeBuilder::Item item;
  item.recordIndex = index;
  const float p[3] = {x, y, z};
  for (int a = 0; a < 3; ++a) item.boxMin[a] = item.boxMax[a] = p[a];
  return item;
}

// Equal centres leave a builder no position to split on, so this checks that it still makes two
// separate leaves. Two items need 2 * 2 - 1 = 3 nodes: the root at 0 and its children side by side
// at 1 and 2. The union of two identical points has no extent, hence the exact zero for the root's
// size.
TEST(GpuLightsTree, TwoLightsAtOneCentre_GiveTwoLeavesUnderOneRoot) {
  LightTreeBuilder b;
  b.reset(2);
  b.items[0] = gpuLightsPoint(1, 2, 3, 0);
  b.items[1] = gpuLightsPoint(1, 2, 3, 1);
  b.build();
  ASSERT_EQ(b.nodes.size(), 3u);
  EXPECT_EQ(b.nodes[0].firstChild, 1);
  EXPECT_EQ(b.nodes[1].item, 0);
  EXPECT_EQ(b.nodes[2].item, 1);
  EXPECT_EQ(b.nodes[1].parent, 0);
  EXPECT_EQ(b.nodes[2].parent, 0);
  EXPECT_EQ(b.nodes[0].sizeSqr, 0.0f);
}

// Checks the tree by its rules rather than by a fixed layout, as the split choices may change: n
// items give 2n - 1 nodes, here 1999, children lie next to each other, links agree in both
// directions, and a child is no larger than its parent. The fixed seed keeps a failure repeatable.
TEST(GpuLightsTree, ThousandRandomLights_EachReachedOnceWithConsistentLinksAndShrinkingBoxes) {
  std::mt19937 random(78);
  std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f), size(0.0f, 2.0f);
  constexpr int kCount = 1000;
  LightTreeBuilder b;
  b.reset(kCount);
  for (int i = 0; i < kCount; ++i) {
    LightTreeBuilder::Item& item = b.items[size_t(i)];
    item.recordIndex = i;
    for (int a = 0; a < 3; ++a) {
      // Each axis draws its own centre and half-size, so boxes are up to 4 units wide and may
      // overlap.
      const float c = coordinate(random), s = size(random);
      item.boxMin[a] = c - s;
      item.boxMax[a] = c + s;
    }
  }
  b.build();
  ASSERT_EQ(b.nodes.size(), size_t(2 * kCount - 1));
  std::vector<int> reached(kCount, 0);
  // Walks from the root with an explicit stack, following child links alone, so a leaf the links
  // miss stays at zero.
  std::vector<int32_t> stack{0};
  EXPECT_EQ(b.nodes[0].parent, -1);
  while (!stack.empty()) {
    const int32_t n = stack.back();
    stack.pop_back();
    const LightTreeBuilder::Node& node = b.nodes[size_t(n)];
    if (node.item >= 0) {
      ++reached[size_t(node.item)];
      // The item must point back at the leaf that holds it.
      EXPECT_EQ(b.items[size_t(node.item)].leafNode, n);
      continue;
    }
    for (int32_t child : {node.firstChild, node.firstChild + 1}) {
      // The cast turns a negative child into a huge number, so this one check covers both ends of
      // the range. It has to be an ASSERT, because the next lines index with the child.
      ASSERT_LT(size_t(child), b.nodes.size());
      EXPECT_EQ(b.nodes[size_t(child)].parent, n);
      EXPECT_GE(node.sizeSqr, b.nodes[size_t(child)].sizeSqr);
      stack.push_back(child);
    }
  }
  // Exactly one visit per item rules out both a lost light and one held by two leaves.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(reached[size_t(i)], 1) << i;
}

class GpuLightsScene : public LightSceneTest {};

// The direct light takes record 0 and the omni record 1, but only the omni enters the tree. The
// leaf's index is therefore a record index and not a position in the tree: node 0 names record 1,
// record 1 points back to node 0, and the direct light's record carries -1 for no node.
TEST_F(GpuLightsScene, OnePositionedLight_IsOneLeafNamingItsRecordAfterTheInfiniteOnes) {
  newLight(kLightDirect);
  LightEx* omni = newLight(kLightOmni);
  omni->transform.offset = ZUtils::Vector(1, 2, 3);
  scene->updateGPULights(true);
  ASSERT_EQ(scene->lightTreeNodes.count, 1);
  const HLSLLightTreeNode& leaf = scene->lightTreeNodes[0];
  EXPECT_EQ(leaf.lightIdx, omni->recordIndex);
  EXPECT_EQ(leaf.lightIdx, 1);
  EXPECT_EQ(leaf.parentIdx, -1);
  EXPECT_EQ(leaf.pos[2], 3.0f);
  EXPECT_EQ(scene->lightRecords[1].lightTreeNodeIdx, 0);
  EXPECT_EQ(scene->lightRecords[0].lightTreeNodeIdx, -1);
}

TEST_F(GpuLightsScene, OnlyInfiniteLights_GiveNoNodes) {
  newLight(kLightDirect);
  newLight(kLightSun);
  scene->updateGPULights(true);
  EXPECT_EQ(scene->lightRecords.count, 2);
  EXPECT_EQ(scene->lightTreeNodes.count, 0);
}

// --- light groups ---

TEST_F(GpuLightsScene, LightGroups_EqualLightsGroupUnderTheFirstInSlotOrder) {
  LightEx* lights[4];
  for (int i = 0; i < 4; ++i) {
    lights[i] = newLight(kLightOmni);
    lights[i]->id = 100 + i;
  }
  // With slot 2 different, the ids 100, 101 and 103 remain equal, and the first of them represents
  // the group.
  lights[2]->intensity->setValue(Variant(5.0f));  // the one unlike the others
  scene->gatherLightGroupData();
  ASSERT_EQ(scene->lightGroups.groups.size(), 1u);
  EXPECT_EQ(scene->lightGroups.groups[0], (std::vector<MovableUID>{100, 101, 103}));
  EXPECT_EQ(scene->lightGroups.representatives[0], 100);

  // Placing a light again adds nothing.
  scene->lightGroups.addLight(scene->lights, *lights[3]);
  EXPECT_EQ(scene->lightGroups.groups[0].size(), 3u);

  // Two unequal lights form no group.
  lights[1]->color->setValue(Variant(ZUtils::Color(1, 0, 0)));
  // Lights 1 and 3 now differ in colour. With the other two deleted, no equal pair is left, and a
  // light on its own makes no group.
  lights[3]->color->setValue(Variant(ZUtils::Color(0, 0, 1)));
  scene->deleteLight(lights[0]->slotIndex);
  scene->deleteLight(lights[2]->slotIndex);
  scene->gatherLightGroupData();
  EXPECT_TRUE(scene->lightGroups.groups.empty());
}

// --- the light pass of each device ---

class GpuLightsTwoDevices : public TwoDeviceTest {
 protected:
  // The scene gets a pointer to the hub, so the descriptions and both devices are put in place
  // before it is built. Both members are also declared ahead of the scene and so outlive it.
  void SetUp() override {
    TwoDeviceTest::SetUp();
    Scene::createLightPropertyDescs(descriptions);
    hub.propertyDescriptions = &descriptions;
    for (Device* d : devices()) hub.devices.append(d);
    scene = std::make_unique<Scene>(&hub);
  }
  // The scene goes before the base class releases its part, since it holds buffers on those
  // devices.
  void released() override {
    scene.reset();
    TwoDeviceTest::released();
  }
  PropertyDescriptionsManager descriptions;
  HubContext hub;
  std::unique_ptr<Scene> scene;
};

// The pending pass is tracked per device: device 0 uses up its own on the first call and gets
// false on the second, while device 1 still finds its pass waiting.
TEST_F(GpuLightsTwoDevices, EachDeviceRunsItsLightPassOnceAfterAnUpload) {
  scene->allocateLight();
  scene->updateGPULights(true);
  // A fast device asking twice does not take the slow one's pass.
  EXPECT_TRUE(scene->runLightPasses(0, true));
  EXPECT_FALSE(scene->runLightPasses(0, true));
  EXPECT_TRUE(scene->runLightPasses(1, true));
  // A third frame runs none.
  EXPECT_FALSE(scene->runLightPasses(0, true));
  EXPECT_FALSE(scene->runLightPasses(1, true));
  // Each device holds the records.
  for (int d = 0; d < 2; ++d) EXPECT_EQ(scene->deviceData[d].pathLights.count, 1) << d;
}

// Three positioned lights give 2 * 3 - 1 = 5 nodes on each device. Turning the tree off must drop
// the count and the resource, while the stride of 24 stays set.
TEST_F(GpuLightsTwoDevices, LightTreeOff_ReleasesEveryDevicesTreeBuffer) {
  for (int i = 0; i < 3; ++i) scene->allocateLight()->transform.offset = ZUtils::Vector(float(i), 0, 0);
  scene->updateGPULights(true);
  for (int d = 0; d < 2; ++d) EXPECT_EQ(scene->deviceData[d].lightTree.count, 5) << d;
  scene->enableLightTree = false;
  scene->updateGPULights(true);
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(scene->deviceData[d].lightTree.count, 0) << d;
    EXPECT_FALSE(scene->deviceData[d].lightTree.allocation.resource()) << d;
    EXPECT_EQ(scene->deviceData[d].lightTree.stride, 24) << d;
  }
  EXPECT_EQ(scene->lightTreeNodes.count, 0);
}

// --- shadow-ray buffers on a device of 10 compute units ---

class GpuLightsShadowRays : public WrappedGpuTest {
 protected:
  // The buffer sizes expected below rest on this number; changing it changes the element counts
  // and the logged megabytes.
  int computeUnits() override { return 10; }
  void SetUp() override {
    WrappedGpuTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // lines below would go on to use a device that may not exist.
    if (HasFatalFailure()) return;
    Scene::createLightPropertyDescs(descriptions);
    hub.propertyDescriptions = &descriptions;
    hub.devices.append(device.get());
    scene = std::make_unique<Scene>(&hub);
  }
  void released() override {
    scene.reset();
    WrappedGpuTest::released();
  }
  void addLights(int n) {
    for (int i = 0; i < n; ++i) scene->allocateLight()->transform.offset = ZUtils::Vector(float(i), 0, 0);
  }
  // Requests are kept per scene on the device, indexed by the scene's id.
  int32_t request() const { return device->shadowRayRequests[scene->sceneId]; }

  PropertyDescriptionsManager descriptions;
  HubContext hub;
  std::unique_ptr<Scene> scene;
};

// Without the tree the request grows as (lights + 1) * 16, as the 48 and 80 of the next test show.
// Twenty lights would ask for 21 * 16 = 336; the limit gives 17 * 16 = 272. Times 5120 threads
// that is 1392640 elements, and at 64 + 20 bytes each, 111.56 Mbytes.
TEST_F(GpuLightsShadowRays, TwentyLightsWithoutTheTree_AreLimitedToSeventeenRays) {
  addLights(20);
  scene->enableLightTree = false;
  scene->updateGPULights(true);
  EXPECT_EQ(log->at(kLogWarning).back(),
            "Number of shadow rays per intersection limited to 17 in order to save memory, rendered result may be "
            "incorrect !\n");
  EXPECT_EQ(request(), 272);
  const CommittedBuffer& a = device->scratchBuffers[Device::kShadowRays64];
  const CommittedBuffer& b = device->scratchBuffers[Device::kShadowRays20];
  EXPECT_EQ(a.count, 1392640);
  EXPECT_EQ(b.count, 1392640);
  EXPECT_EQ(a.stride, 64);
  EXPECT_EQ(b.stride, 20);
  EXPECT_EQ(log->at(kLogDebug).back(), "Using 111.56 Mbytes for shadow rays buffer on device 0.\n");
  EXPECT_FALSE(scene->gpuErrorFlag);
  EXPECT_FALSE(scene->shadowRayBuffersDirty);
}

TEST_F(GpuLightsShadowRays, LightsOffAskSixteenAndScenesShareTheLargestRequest) {
  addLights(2);
  scene->enableLights = false;
  scene->updateShadowRayBuffers();
  EXPECT_EQ(request(), 16);

  // Two scenes on one device: 48 (two lights without the tree) and 80 (four).
  scene->enableLights = true;
  scene->enableLightTree = false;
  scene->updateGPULights(true);
  Scene other(&hub);
  for (int i = 0; i < 4; ++i) other.allocateLight();
  other.enableLightTree = false;
  other.updateGPULights(true);
  EXPECT_EQ(device->shadowRayRequests[scene->sceneId], 48);
  EXPECT_EQ(device->shadowRayRequests[other.sceneId], 80);
  // The shared buffer is sized by the larger request, 80, and not by the sum of 128.
  EXPECT_EQ(device->scratchBuffers[Device::kShadowRays64].count, 80 * device->threadCount);
}

// With no lights and no tree the request is 16, so 16 * 5120 * 84 bytes = 6.56 Mbytes. The message
// gives the size of both buffers together, although only one allocation fails.
TEST_F(GpuLightsShadowRays, FailedAllocation_IsLoggedAndRaisesTheErrorFlag) {
  d3d12::injectFailure(d3d12::Call::CreateCommittedResource, E_OUTOFMEMORY, 1, 1);  // the 20-byte buffer
  scene->enableLightTree = false;
  scene->updateShadowRayBuffers();
  EXPECT_TRUE(scene->gpuErrorFlag);
  ASSERT_FALSE(log->at(kLogError).empty());
  EXPECT_EQ(log->at(kLogError).back(), "ERROR: Failed to allocate 6.56 Mbytes for shadow rays buffer on device 0.\n");
  EXPECT_EQ(scene->loadState, 0);  // rendering goes on
}

}  // namespace
}  // namespace zvdx::testing
