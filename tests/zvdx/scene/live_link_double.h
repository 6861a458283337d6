#pragma once
// Test doubles of the live link: runtime plug-ins of the catalogue's types
// given values as the program gives them to its own plug-ins, and a
// live-link endpoint whose change rounds come from change buffers.
#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_runtime_host.h"
#include "platform/zorv/runtime/zorv_scene.h"
#include "support/change_buffer.h"
#include "utils/core/plugin_desc.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/scene_change_lists.h"
#include "zvdx/translation/def_param_base.h"

namespace zvdx::testing {

// A plug-in type of the double: the catalogue's row of that name when it has
// one, else a type without parameters; an empty name gives a type without a
// type name.
class FakePluginDesc : public PluginDesc {
 public:
  explicit FakePluginDesc(std::string name) : m_name(std::move(name)) {
    for (const zorv::TypeRow& row : zorv::catalogue::types())
      if (m_name == row.name) type = zorv::makeTypeDesc(row);
    if (!type) {
      auto empty = std::make_shared<ZUtils::ZorvPluginTypeDesc>();
      empty->typeName = m_name;
      type = std::move(empty);
    }
  }
  // A class of its own per type name, as a plug-in manager's are.
  uint64_t getPluginID() override { return ZUtils::ZorvScene::classValueOf(m_name.c_str()); }
  Plugin* newPlugin(void*) override { return nullptr; }
  int deletePlugin(Plugin*) override { return 0; }
  const char* getName() override { return m_name.empty() ? nullptr : m_name.c_str(); }

  // One description per type name for the whole run.
  static FakePluginDesc* of(const std::string& name) {
    static std::map<std::string, std::unique_ptr<FakePluginDesc>> descs;
    std::unique_ptr<FakePluginDesc>& d = descs[name];
    if (!d) d = std::make_unique<FakePluginDesc>(name);
    return d.get();
  }

  std::shared_ptr<const ZUtils::ZorvPluginTypeDesc> type;

 private:
  std::string m_name;
};

// A runtime plug-in of a class (empty: none) whose values and connections
// are definition parameters that the double owns.
class QueuedDistributedRenderer;

class FakePlugin : public ZUtils::ZorvPlugin {
 public:
  // Each fake gets an id of its own, as the live-link tracking keys plug-ins by id.
  explicit FakePlugin(const std::string& className)
      : ZorvPlugin(FakePluginDesc::of(className), FakePluginDesc::of(className)->type) {
    static uint64_t nextId = uint64_t(1) << 40;
    pluginID = ++nextId;
  }

  FakePlugin& setInt(const char* name, int32_t v) {
    return set(std::make_unique<ZUtils::DefIntParam>(name, v));
  }
  FakePlugin& setTranslation(const char* name, float x, float y, float z) {
    return set(
        std::make_unique<ZUtils::DefTransformParam>(name, ZUtils::Transform(ZUtils::Matrix(), {x, y, z})));
  }
  FakePlugin& connect(const char* name, ZUtils::ZorvPlugin* plugin) {
    return set(std::make_unique<ZUtils::DefPluginParam>(name, plugin, nullptr));
  }
  ~FakePlugin() override;

 private:
  friend class QueuedDistributedRenderer;
  // Leaves the live-link scene of the double that hosts it.
  void leaveHost();
  QueuedDistributedRenderer* m_host = nullptr;
  FakePlugin& set(std::unique_ptr<ZUtils::ZorvPluginParameter> param) {
    EXPECT_TRUE(setParameter(param.get())) << param->getName() << " of " << getTypeName();
    m_params.push_back(std::move(param));
    return *this;
  }

  std::vector<std::unique_ptr<ZUtils::ZorvPluginParameter>> m_params;
};

// The endpoint of a scene's live-link services during a host job whose
// scene was sent and loaded. Fake plug-ins enter its live-link scene through
// `host`; the tests send it change buffers, and the rounds a frame applies
// come from its own tracking of them.
class QueuedDistributedRenderer : public ToviraZorvDistributedRenderer {
 public:
  explicit QueuedDistributedRenderer(LiveLinkServices& services) {
    services.scene.setDistRend(this);
    setScene(&services.scene.getZorvScene());
    // The job's scene: sent, complete and loaded, which starts a cycle.
    setActive();
    send(testsupport::ChangeBuffer(1).complete());
    ToviraZorvDistributedRenderer::removeDeletedPluginNodes();
  }
  ~QueuedDistributedRenderer() override {
    const std::vector<FakePlugin*> hosted = m_hosted;
    for (FakePlugin* p : hosted) p->leaveHost();
    for (const auto& [manager, desc] : m_classes) manager->unregisterPluginDesc(desc, nullptr);
  }

  // The fake becomes a plug-in of the live-link scene until it or the
  // double goes.
  void host(FakePlugin& plugin) {
    scene()->adoptPlugin(&plugin);
    pluginManager->setPluginID(&plugin, plugin.pluginID);
    plugin.m_host = this;
    m_hosted.push_back(&plugin);
  }
  template <class... P>
  void host(FakePlugin& first, P&... rest) {
    host(first);
    (host(rest), ...);
  }
  // The classes of those names become known to the live-link scene's
  // manager (where it has none of its own), as the camera and environment
  // classes the endpoint looks for.
  void knowClasses(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (pluginManager->getPluginDescByName(name)) continue;
      m_classes.emplace_back(pluginManager, FakePluginDesc::of(name));
      pluginManager->registerPluginDesc(m_classes.back().second, nullptr);
    }
    setScene(scene());
  }

  // Records that the host made `plugin` in `buffer`: the fake stands for
  // what the runtime made of it, so the endpoint's own creation, which finds
  // the id taken, makes nothing.
  testsupport::ChangeBuffer& created(testsupport::ChangeBuffer& buffer, FakePlugin& plugin) {
    host(plugin);
    return buffer.record(AC_NEW_PLUGIN, plugin.pluginID, {}, ZUtils::ZorvScene::classValueOf(plugin.getTypeName()));
  }
  // A buffer that continues the host's stream.
  testsupport::ChangeBuffer next() const { return testsupport::ChangeBuffer(endIndex + 1); }
  void send(const testsupport::ChangeBuffer& buffer) { applyChanges(buffer.bytes().data(), buffer.bytes().size()); }
  // One parameter change of a plug-in, as a complete batch.
  void sendChange(Plugin* plugin, const char* name, int32_t value) {
    send(next().changedInt(plugin->pluginID, name, value).complete());
  }

  void collectChanges(SceneChangeLists& changes) override {
    ++collectCalls;
    ToviraZorvDistributedRenderer::collectChanges(changes);
  }
  // The instance a node plug-in was registered with, -1 when none.
  int32_t instanceOf(Plugin* plugin) const {
    const PluginNode* node = findNode(plugin->pluginID);
    return node ? node->secondIndex : -1;
  }
  void removeDeletedPluginNodes() override {
    ++roundsStarted;
    ToviraZorvDistributedRenderer::removeDeletedPluginNodes();
  }
  void removeGeometryNode(int32_t blasId) override { removedGeometryNodes.push_back(blasId); }

  int collectCalls = 0;
  int roundsStarted = 0;
  std::vector<int32_t> removedGeometryNodes;

 private:
  friend class FakePlugin;
  void forget(FakePlugin* plugin) {
    if (ZUtils::ZorvScene* s = scene(); s && s->getPlugin(plugin->pluginID) == plugin) s->deletePlugin(plugin->pluginID);
    m_hosted.erase(std::remove(m_hosted.begin(), m_hosted.end(), plugin), m_hosted.end());
  }
  std::vector<FakePlugin*> m_hosted;
  std::vector<std::pair<PluginManager*, FakePluginDesc*>> m_classes;
};

inline FakePlugin::~FakePlugin() { leaveHost(); }

inline void FakePlugin::leaveHost() {
  if (QueuedDistributedRenderer* h = m_host) {
    m_host = nullptr;
    h->forget(this);
  }
}

}  // namespace zvdx::testing
