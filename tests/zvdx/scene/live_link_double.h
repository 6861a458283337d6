#pragma once
// Test doubles of the live link: runtime plug-ins of the catalogue's types
// given values as the program gives them to its own plug-ins, and a
// distributed renderer that hands out change rounds queued by the test.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_runtime_host.h"
#include "utils/core/plugin_desc.h"
#include "zvdx/scene/distributed_renderer.h"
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
  uint64_t getPluginID() override { return 1; }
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

 private:
  FakePlugin& set(std::unique_ptr<ZUtils::ZorvPluginParameter> param) {
    EXPECT_TRUE(setParameter(param.get())) << param->getName() << " of " << getTypeName();
    m_params.push_back(std::move(param));
    return *this;
  }

  std::vector<std::unique_ptr<ZUtils::ZorvPluginParameter>> m_params;
};

// The endpoint with a host job whose scene was sent; each queued round
// advances the end index and completes the batch as a buffer ending with
// AC_CHANGE_COMPLETE does, and collecting fills the lists from the oldest
// round instead of the change sets.
class QueuedDistributedRenderer : public ToviraZorvDistributedRenderer {
 public:
  using Round = std::function<void(SceneChangeLists&)>;

  QueuedDistributedRenderer() {
    active = true;
    sceneSent = true;
  }

  void queueRound(Round round) {
    rounds.push_back(std::move(round));
    ++endIndex;
    changeComplete = true;
  }

  void collectChanges(SceneChangeLists& changes) override {
    ++collectCalls;
    if (!rounds.empty()) {
      rounds.front()(changes);
      rounds.pop_front();
    }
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

  std::deque<Round> rounds;
  int collectCalls = 0;
  int roundsStarted = 0;
  std::vector<int32_t> removedGeometryNodes;
};

}  // namespace zvdx::testing
