#pragma once
// The live-link scene as other modules loaded into the process see it: they
// create, change and delete its plug-ins, each edit recorded for the next
// frame as a host's change record would be, and report the host's
// selection and hover, which the scene's instances show at once through
// their highlight bit. Callers hold the live-link lock around each call.
#include <cstdint>

class PluginManager;

namespace ZUtils {
class ZorvPlugin;
class ZorvPluginParameter;
class ZorvScene;
}  // namespace ZUtils

namespace zvdx {

class SceneGizmos;
using GizmoManager = SceneGizmos;
class TLASWrapper;
class ToviraZorvDistributedRenderer;

class __attribute__((visibility("default"))) LiveLinkZorvScene {
 public:
  // The instance flag that highlights what the host selects or hovers.
  static constexpr uint32_t kHighlightBit = 0x80;

  // Makes a local plug-in manager over `parent` and the scene on it.
  explicit LiveLinkZorvScene(PluginManager& parent);
  // The scene first, then the local manager.
  ~LiveLinkZorvScene();
  LiveLinkZorvScene(const LiveLinkZorvScene&) = delete;
  // A copy would free the scene and manager twice.
  LiveLinkZorvScene& operator=(const LiveLinkZorvScene&) = delete;

  ZUtils::ZorvScene& getZorvScene() { return *scene; }
  PluginManager* getPluginManager() const { return pluginManager; }
  // Not owned.
  void setDistRend(ToviraZorvDistributedRenderer* rend) { distRend = rend; }
  ToviraZorvDistributedRenderer* getDistRend() const { return distRend; }
  // The scene's top-level structure and gizmo manager, once it has them.
  void setTLASWrapperAndGizmoManager(TLASWrapper* tlas, GizmoManager* gizmos) {
    tlasWrapper = tlas;
    gizmoManager = gizmos;
  }
  TLASWrapper* getTLASWrapper() const { return tlasWrapper; }
  GizmoManager* getGizmoManager() const { return gizmoManager; }

  // A new plug-in named `name` of the type `typeName`; null when the scene
  // cannot make it. The change counts even then.
  ZUtils::ZorvPlugin* newPlugin(const char* name, const char* typeName);
  // The plug-in takes the parameter.
  void setParameter(ZUtils::ZorvPlugin* plugin, ZUtils::ZorvPluginParameter* parameter);
  void deletePlugin(ZUtils::ZorvPlugin* plugin);
  // The host selected or deselected the plug-in.
  void changeSelectionState(ZUtils::ZorvPlugin* plugin, bool selected);
  // The host hovers the plug-in, or nothing.
  void setHovered(ZUtils::ZorvPlugin* plugin);
  // Clears the scene and every tracking structure of the endpoint.
  void clearScene();

 private:
  void noteChange();
  void syncSelectionAndHover(uint64_t id);

  PluginManager* pluginManager = nullptr;
  ZUtils::ZorvScene* scene = nullptr;
  ToviraZorvDistributedRenderer* distRend = nullptr;
  TLASWrapper* tlasWrapper = nullptr;
  GizmoManager* gizmoManager = nullptr;
};

}  // namespace zvdx
