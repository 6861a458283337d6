#pragma once
// Test doubles of the live link: plug-ins with named parameters and a
// distributed renderer that hands out change rounds queued by the test.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utils/plugin_desc.h"
#include "utils/plugin_param_value.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/plugin_param_access.h"
#include "zvdx/scene/scene_change_lists.h"

namespace zvdx::testing {

class FakePluginDesc : public PluginDesc {
 public:
  explicit FakePluginDesc(std::string name) : m_name(std::move(name)) {}
  uint64_t getPluginID() override { return 1; }
  Plugin* newPlugin(void*) override { return nullptr; }
  int deletePlugin(Plugin*) override { return 0; }
  const char* getName() override { return m_name.empty() ? nullptr : m_name.c_str(); }

 private:
  std::string m_name;
};

// A plug-in of a class (empty: none) with parameter values and connections.
class FakePlugin : public Plugin, public PluginParamAccess {
 public:
  explicit FakePlugin(const std::string& className) : m_desc(className) { addInterface(this, 0); }
  ~FakePlugin() override { removeInterface(this); }

  PluginDesc* getPluginDesc() override { return &m_desc; }
  PluginBase* getOwner() override { return this; }
  const ZUtils::PluginParamValue* getParamValue(const char* name) override {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  }
  Plugin* getParamPlugin(const char* name) override {
    auto it = connections.find(name);
    return it == connections.end() ? nullptr : it->second;
  }

  FakePlugin& setInt(const char* name, int32_t v) {
    values[name].setPlain(uint64_t(int64_t(v)));
    return *this;
  }
  FakePlugin& setTranslation(const char* name, float x, float y, float z) {
    ZUtils::ParamTransform t{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {x, y, z}};
    values[name].setTransform(t);
    return *this;
  }
  FakePlugin& connect(const char* name, Plugin* plugin) {
    connections[name] = plugin;
    return *this;
  }

  std::map<std::string, ZUtils::PluginParamValue> values;
  std::map<std::string, Plugin*> connections;

 private:
  FakePluginDesc m_desc;
};

// Each queued round counts as one received change; collecting fills the
// lists from the oldest round.
class QueuedDistributedRenderer : public ToviraZorvDistributedRenderer {
 public:
  using Round = std::function<void(SceneChangeLists&)>;

  QueuedDistributedRenderer() {
    active = true;
    enabled = true;
  }

  void queueRound(Round round) {
    rounds.push_back(std::move(round));
    ++receivedChanges;
    dirty = true;
  }

  void collectChanges(SceneChangeLists& changes) override {
    ++collectCalls;
    if (!rounds.empty()) {
      rounds.front()(changes);
      rounds.pop_front();
    }
    ToviraZorvDistributedRenderer::collectChanges(changes);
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
