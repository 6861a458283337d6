// The core's per-frame update applies a closed live-link round to its scene
// on the software device and restarts the image for it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "support/change_buffer.h"
#include "test_data_dir.h"
#include "utils/core/local_plugin_manager.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/core/tovira_core_fixture.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/live_link_double.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene.h"

namespace zvdx::testing {
namespace {

// Drives live-link changes into a scene and checks that they arrive in instances, lights and
// material records. The first test builds a one-object scene by hand and feeds it through a test
// double in place of the endpoint. The others send byte buffers to the real endpoint, load a
// sample room from them and then change single plug-ins. Changes gather at the endpoint until a
// buffer closes the round; the next frame update or applyLiveLinkChanges() then applies them
// together. The endpoint's node for a plug-in links it to the scene by kind and index, and the
// tests follow that link in both directions.
class CoreLiveLink : public CoreTest {};

TEST_F(CoreLiveLink, FrameUpdateAppliesAClosedRoundOnce) {
  Scene& scene = *core->scene;
  auto owned = std::make_unique<QueuedDistributedRenderer>(*scene.liveLink);
  // The scene's live link takes ownership below, so this raw pointer is what the test goes on
  // working with.
  QueuedDistributedRenderer* renderer = owned.get();
  scene.liveLink->distributedRenderer = std::move(owned);

  FakePlugin geometry("GeomStaticMesh");
  FakePlugin node("Node");
  node.connect("geometry", &geometry);
  scene.createMainTLAS();
  BLASWrapper* blas = scene.tlas->createBLAS(ZUtils::CharString("mesh"));
  // The mesh, its structure, the instance and the tree object are tied together by hand here, as
  // no load runs in this test.
  scene.geometryPluginBLASes[&geometry] = blas;
  const int32_t instance = scene.tlas->addInstance(blas, nullptr, 0x4000000);
  const MovableUID id = scene.objects.addObject({}, {}, "box", "box", kInvalidMovableUID, false, instance, 1);
  renderer->host(node);
  renderer->setNodeObject(&node, id, instance);
  renderer->sendChange(&node, "visible", 0);

  // Set to zero so that the 1 expected below can come only from this update.
  core->liveLinkSceneChanged = 0;
  core->perFrameUpdate();
  EXPECT_EQ(renderer->collectCalls, 1);
  EXPECT_EQ(scene.tlas->getInstance(instance)->visibilityMask & 0x7F, 0u);
  EXPECT_EQ(core->liveLinkSceneChanged, 1);

  // The round is marked as closed again but no new change was sent, so the update must not collect
  // a second time.
  renderer->changeComplete = true;
  core->perFrameUpdate();
  EXPECT_EQ(renderer->collectCalls, 1);
}

// The room sent by a host through the real endpoint: appended, loaded by the
// live link, then changed by buffers that the next frame applies.
class CoreLiveLinkRoom : public CoreTest {
 protected:
  // The core is made later, in SetUp(), because the hub must already hold the material and texture
  // managers by then.
  bool createCoreInSetUp() override { return false; }
  void SetUp() override {
    // Order matters: the base sets up the hub, the managers enter it, then the core is made. The
    // endpoint belongs to the core's scene, so its pointer can be taken only after makeCore() and
    // is good until the core is reset.
    CoreTest::SetUp();
    materials = std::make_unique<MaterialManager>(hub.devices, nullptr, nullptr, nullptr);
    textures = std::make_unique<TextureManager>(hub.devices, pool.get());
    hub.materials = materials.get();
    hub.textureManager = textures.get();
    makeCore();
    manager = ZUtils::newLocalPluginManager(hub.pluginManager);
    live = std::make_unique<ZUtils::ZorvScene>(manager);
    endpoint = core->scene->liveLink->distributedRenderer.get();
    endpoint->setScene(live.get());
  }
  void TearDown() override {
    // The scene lets go of the host's plug-ins before they go.
    if (core && materials)
      for (int32_t p = 0; p < materials->brdfCount(); ++p) materials->releaseMaterialSlot(~p);
    // The core goes first because it was built on the managers. The host scene goes before the
    // plug-in manager it was created with, and the base fixture comes last.
    core.reset();
    hub.materials = nullptr;
    hub.textureManager = nullptr;
    materials.reset();
    textures.reset();
    live.reset();
    ZUtils::deletePluginManager(manager);
    CoreTest::TearDown();
  }
  void send(const testsupport::ChangeBuffer& b) { endpoint->applyChanges(b.bytes().data(), b.bytes().size()); }
  ZUtils::ZorvPlugin* named(const char* name) { return live->findPlugin(name); }
  // Its assertions end only this function, so the tests wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop when the room did not load.
  void loadRoom() {
    endpoint->setActive();
    const std::string room = std::string(SOLVANE_TEST_DATA_DIR) + "/../../data/samples/room/room.zvscene";
    // The buffer only names the room's file and closes the round; the changes stay pending until
    // the load below takes them.
    send(testsupport::ChangeBuffer(1).appended(room).complete());
    ASSERT_TRUE(endpoint->hasPendingChanges());
    Scene::LoadParams params;
    params.kind = 3;
    params.name = "Live";
    Scene::LoadResult result;
    ZUtils::ErrorCode error;
    // No file name is passed: the content comes from what the endpoint holds, and the load has to
    // leave nothing pending.
    core->scene->load(error, nullptr, -1, nullptr, nullptr, params, result);
    ASSERT_FALSE(error);
    ASSERT_FALSE(endpoint->hasPendingChanges());
  }

  std::unique_ptr<MaterialManager> materials;
  std::unique_ptr<TextureManager> textures;
  PluginManager* manager = nullptr;
  std::unique_ptr<ZUtils::ZorvScene> live;
  ToviraZorvDistributedRenderer* endpoint = nullptr;
};

TEST_F(CoreLiveLinkRoom, EveryTranslatedPluginHasANodeOfItsKind) {
  ASSERT_NO_FATAL_FAILURE(loadRoom());
  // A set for each type, so a single plug-in with a different kind shows up: one untracked Node
  // would give {-1, 2} and not {2}.
  std::map<std::string, std::set<int32_t>> kinds;
  struct Visit : EnumPluginCallback {
    ToviraZorvDistributedRenderer* endpoint;
    std::map<std::string, std::set<int32_t>>* kinds;
    int process(Plugin* p) override {
      const ToviraZorvDistributedRenderer::PluginNode* node = endpoint->findNode(p->pluginID);
      (*kinds)[ZUtils::ZorvPlugin::fromObject(p)->getTypeName()].insert(node ? node->kind : -1);
      // 1 goes on with the enumeration; the searches further down return 0 to stop it.
      return 1;
    }
  } visit;
  visit.endpoint = endpoint;
  visit.kinds = &kinds;
  live->enumPlugins(&visit);
  // A wrapper is tracked under its BRDF's index; a procedural texture and its
  // UVW generator are parts of their material's graph.
  const std::map<std::string, std::set<int32_t>> expected = {
      {"LightRectangle", {1}}, {"Node", {2}},         {"GeomStaticMesh", {5}}, {"BRDFZorvMtl", {4}},
      {"MtlSingleBRDF", {4}},  {"TexChecker", {8}}, {"UVWGenChannel", {7}}};
  // A type that never occurred gives an empty set here and fails as well.
  for (const auto& [type, kind] : expected) EXPECT_EQ(kinds[type], kind) << type;
  // A wrapper has no record of its own (its BRDF has); a light's second
  // index is its mesh instance.
  struct Check : EnumPluginCallback {
    ToviraZorvDistributedRenderer* endpoint;
    Scene* scene;
    int wrappers = 0, lights = 0;
    int process(Plugin* p) override {
      ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(p);
      const ToviraZorvDistributedRenderer::PluginNode* node = endpoint->findNode(p->pluginID);
      if (!node) return 1;
      if (std::strcmp(z->getTypeName(), "MtlSingleBRDF") == 0) {
        // Follows the wrapper's "brdf" parameter to the plug-in that does own a material record.
        ZUtils::ZorvPlugin* brdf = ZUtils::ZorvPlugin::fromObject(z->getParameter("brdf")->getObject(0, 0.0, nullptr));
        const ToviraZorvDistributedRenderer::PluginNode* used = brdf ? endpoint->findNode(brdf->pluginID) : nullptr;
        EXPECT_EQ(node->index, kInvalidMaterialIndex) << z->getName();
        EXPECT_TRUE(used && used->kind == 4 && used->index != kInvalidMaterialIndex) << z->getName();
        ++wrappers;
      }
      if (node->kind == 1) {
        // The index is checked against the size of the light list first, so a wrong one becomes a
        // failed expectation and not a read past the end.
        const LightEx* light = node->index >= 0 && size_t(node->index) < scene->lights.size()
                                   ? scene->lights[size_t(node->index)]
                                   : nullptr;
        EXPECT_TRUE(light && light->geometryInstance == node->secondIndex) << z->getName();
        ++lights;
      }
      return 1;
    }
  } check;
  check.endpoint = endpoint;
  check.scene = core->scene;
  live->enumPlugins(&check);
  // The totals make sure that the checks above ran at all; a visitor that met no wrapper or light
  // would otherwise pass.
  EXPECT_EQ(check.wrappers, 4);
  EXPECT_EQ(check.lights, 2);
}

TEST_F(CoreLiveLinkRoom, ChangesShowInTheNextUpdate) {
  ASSERT_NO_FATAL_FAILURE(loadRoom());
  Scene& scene = *core->scene;
  // A node with an instance, and its plug-in.
  ZUtils::ZorvPlugin* node = nullptr;
  int32_t instance = -1;
  // Stops at the first node object that has an instance, and hands both back through pointers
  // because a local class cannot use the test's variables.
  struct Find : EnumPluginCallback {
    ToviraZorvDistributedRenderer* endpoint;
    ZUtils::ZorvPlugin** node;
    int32_t* instance;
    int process(Plugin* p) override {
      const ToviraZorvDistributedRenderer::PluginNode* n = endpoint->findNode(p->pluginID);
      if (!n || n->kind != 2 || n->secondIndex < 0) return 1;
      *node = ZUtils::ZorvPlugin::fromObject(p);
      *instance = n->secondIndex;
      return 0;
    }
  } find;
  find.endpoint = endpoint;
  find.node = &node;
  find.instance = &instance;
  live->enumPlugins(&find);
  ASSERT_TRUE(node);
  ASSERT_TRUE(scene.tlas->getInstance(instance));
  // The node must be visible to begin with, or hiding it would prove nothing.
  ASSERT_NE(scene.tlas->getInstance(instance)->visibilityMask & 0x7F, 0u);

  // Hidden: the low seven bits go in the next update.
  send(testsupport::ChangeBuffer(2).changedInt(node->pluginID, "visible", 0).complete());
  core->perFrameUpdate();
  ASSERT_TRUE(scene.tlas->getInstance(instance)) << "the node keeps its instance";
  EXPECT_EQ(scene.tlas->getInstance(instance)->visibilityMask & 0x7F, 0u);
  EXPECT_EQ(endpoint->cycleEndIndex, 2);

  // A batch without AC_CHANGE_COMPLETE waits for the one that completes it.
  ZUtils::ZorvPlugin* lamp = nullptr;
  // Finds a light that a host plug-in stands behind: for each light that is not deleted, the
  // plug-ins are searched for a node of kind 1 whose index is the light's slot.
  for (LightEx* l : scene.lights)
    if (l && !l->deleted) {
      const ToviraZorvDistributedRenderer::PluginNode* n = nullptr;
      struct ByLight : EnumPluginCallback {
        ToviraZorvDistributedRenderer* endpoint;
        int32_t slot;
        ZUtils::ZorvPlugin* found = nullptr;
        int process(Plugin* p) override {
          const auto* n = endpoint->findNode(p->pluginID);
          if (n && n->kind == 1 && n->index == slot) found = ZUtils::ZorvPlugin::fromObject(p);
          return found ? 0 : 1;
        }
      } byLight;
      (void)n;
      byLight.endpoint = endpoint;
      byLight.slot = l->slotIndex;
      live->enumPlugins(&byLight);
      lamp = byLight.found;
      if (lamp) break;
    }
  ASSERT_TRUE(lamp);
  LightEx* light = nullptr;
  ASSERT_TRUE(endpoint->findNode(lamp->pluginID));
  // Goes the other way, from the plug-in's node index to the light, so that both directions must
  // agree.
  for (LightEx* l : scene.lights)
    if (l && !l->deleted && endpoint->findNode(lamp->pluginID)->index == l->slotIndex) light = l;
  ASSERT_TRUE(light);
  ASSERT_TRUE(light->color);
  // Sent without a completing mark, so applying returns 0 and the last closed round stays 2. The
  // empty buffer 4 closes the round, and the colour from buffer 3 takes effect with it.
  send(testsupport::ChangeBuffer(3).changedColor(lamp->pluginID, "color", 0.25f, 0.5f, 0.75f));
  bool camera = false;
  uint32_t frame = 0;
  EXPECT_EQ(scene.applyLiveLinkChanges(frame, camera), 0);
  EXPECT_EQ(endpoint->cycleEndIndex, 2);
  send(testsupport::ChangeBuffer(4).complete());
  EXPECT_NE(scene.applyLiveLinkChanges(frame, camera), 0);
  EXPECT_EQ(endpoint->cycleEndIndex, 4);
  // The light's colour keeps the sent hue (its intensity may scale it).
  const ZUtils::Color color = light->color->value.colorValue();
  // Only the ratios are compared, 0.5 / 0.25 = 2 and 0.75 / 0.25 = 3, so red must not be zero.
  ASSERT_GT(color.r, 0.0f);
  EXPECT_NEAR(color.g / color.r, 2.0f, 1e-3f);
  EXPECT_NEAR(color.b / color.r, 3.0f, 1e-3f);

  // A changed material colour rewrites the BRDF records.
  std::vector<HLSLBRDFData> before;
  for (int32_t p = 0; p < materials->brdfCount(); ++p) before.push_back(*materials->brdfRecord(p));
  ZUtils::ZorvPlugin* brdf = named("brdf_box");
  // Without a material of that name the first BRDFZorvMtl found will do, as the test needs only
  // some material whose colour it can change.
  if (!brdf) {
    struct FirstBrdf : EnumPluginCallback {
      ZUtils::ZorvPlugin* found = nullptr;
      int process(Plugin* p) override {
        ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(p);
        if (std::strcmp(z->getTypeName(), "BRDFZorvMtl") == 0) found = z;
        return found ? 0 : 1;
      }
    } first;
    live->enumPlugins(&first);
    brdf = first.found;
  }
  ASSERT_TRUE(brdf);
  // The colour travels as raw bytes: four floats, sixteen bytes.
  std::vector<uint8_t> acolor;
  for (float f : {0.9f, 0.1f, 0.1f, 1.0f})
    for (uint8_t b : testsupport::ChangeBuffer::bytesOf(f)) acolor.push_back(b);
  send(testsupport::ChangeBuffer(5).changed(brdf->pluginID, "diffuse", 6, acolor).complete());
  EXPECT_NE(core->scene->applyLiveLinkChanges(frame, camera), 0);
  int changedRecords = 0;
  // Bounded by both counts, because the number of records could differ after the change.
  for (int32_t p = 0; p < materials->brdfCount() && p < int32_t(before.size()); ++p)
    changedRecords += std::memcmp(&before[size_t(p)], materials->brdfRecord(p), sizeof(HLSLBRDFData)) != 0;
  EXPECT_GE(changedRecords, 1);

  // A changed texture plug-in re-translates the material that uses it.
  ZUtils::ZorvPlugin* checker = named("tex_floor");
  ASSERT_TRUE(checker);
  ASSERT_TRUE(endpoint->findNode(checker->pluginID));
  // Walks the list of nodes that refer to the texture and counts the materials, kind 4. With none
  // of them the change below would have no record to rewrite.
  const int32_t users = [&] {
    int n = 0;
    for (auto* e = endpoint->findNode(checker->pluginID)->referrers; e; e = e->next) n += e->other->kind == 4;
    return n;
  }();
  EXPECT_GE(users, 1);
  // Taken afresh, because the diffuse change has already altered the records and would be counted
  // again against the old copies.
  before.clear();
  for (int32_t p = 0; p < materials->brdfCount(); ++p) before.push_back(*materials->brdfRecord(p));
  std::vector<uint8_t> white;
  for (float f : {1.0f, 0.0f, 1.0f, 1.0f})
    for (uint8_t b : testsupport::ChangeBuffer::bytesOf(f)) white.push_back(b);
  send(testsupport::ChangeBuffer(6).changed(checker->pluginID, "white_color", 6, white).complete());
  EXPECT_NE(core->scene->applyLiveLinkChanges(frame, camera), 0);
  changedRecords = 0;
  for (int32_t p = 0; p < materials->brdfCount() && p < int32_t(before.size()); ++p)
    changedRecords += std::memcmp(&before[size_t(p)], materials->brdfRecord(p), sizeof(HLSLBRDFData)) != 0;
  EXPECT_GE(changedRecords, 1);
}

}  // namespace
}  // namespace zvdx::testing
