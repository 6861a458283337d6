#pragma once
// The scene the live-link services hold: a parsed scene of its own on a
// plug-in manager it owns, the distributed renderer that the live-link
// callbacks notify, and the scene parts the live link edits.
class PluginManager;

namespace ZUtils {
class ZorvScene;
}

namespace zvdx {

class SceneGizmos;
class TLASWrapper;
class ToviraZorvDistributedRenderer;

class LiveLinkZorvScene {
 public:
  // Takes the manager over and makes the scene on it.
  explicit LiveLinkZorvScene(PluginManager* manager);
  // The scene first, then the manager its plug-ins came from.
  ~LiveLinkZorvScene();
  LiveLinkZorvScene(const LiveLinkZorvScene&) = delete;
  LiveLinkZorvScene& operator=(const LiveLinkZorvScene&) = delete;

  // Not owned.
  void setDistRend(ToviraZorvDistributedRenderer* rend) { m_distRend = rend; }
  ToviraZorvDistributedRenderer* distRend() const { return m_distRend; }
  ZUtils::ZorvScene& getZorvScene() { return *m_scene; }

  TLASWrapper* tlas = nullptr;
  SceneGizmos* gizmos = nullptr;

 private:
  PluginManager* m_pluginManager;
  ZUtils::ZorvScene* m_scene;
  ToviraZorvDistributedRenderer* m_distRend = nullptr;
};

}  // namespace zvdx
