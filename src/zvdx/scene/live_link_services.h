#pragma once
// What the scene asks of the live link: whether a version 2 host session is
// active, and the messages it sends to the host. The services themselves
// come with the live-link subsystem; until then a scene has none unless a
// caller installs a manager.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win32/win32_critical_section.h"
#include "utils/core/char_string.h"
#include "utils/core/error_code.h"
#include "utils/core/transform.h"
#include "zvdx/scene/live_link2_asset_manager.h"

class Plugin;

namespace zvdx {

class ToviraZorvDistributedRenderer;
class LiveLinkBrenaController;
class Variant;

// What kind of component a host changed remotely.
enum ComponentType : int {
  kComponentNone = 0,
  kComponentSubState = 1,
  kComponentPostProcessOption = 2,
  kComponentRenderOption = 3,
  kComponentCameraSlot = 4,
  kComponentCameraTransform = 5,
  kComponentOther = 6,
};
// Told each remote component change, on the live-link thread that got it.
using ComponentChangedCallback = void (*)(void* userData, ComponentType type, const char* name, Variant value);

// Hears the viewer's settings changes for the host.
class LiveLink2SettingsListener {
 public:
  virtual ~LiveLink2SettingsListener() = default;
  // A sub-state was applied: its name (UTF-8) and its kind.
  virtual void onSubStateChange(const char* name, int type) = 0;
};

class ILiveLink2Manager {
 public:
  virtual ~ILiveLink2Manager() = default;
  virtual bool isActive() const = 0;
  // True when a session took the change.
  virtual bool sendNodeChange(const ZUtils::CharString& originalName, const ZUtils::Transform& transform) = 0;
  virtual void nodeVisibilityChanged(const ZUtils::CharString& originalName, bool notALight,
                                     bool visible) = 0;
  virtual void settingsNotification(int kind) = 0;
  // A light of a streamed live-link scene, told to the host after the load.
  virtual void announceUserLight(int32_t objectId, const ZUtils::CharString& originalName,
                                 const void* pluginReference) {}
  // Asks the host for the file `path` names; true when it arrived, `path`
  // then naming the local copy.
  virtual bool requestAsset(ZUtils::CharString& path) { return false; }
  // Whether a host session exists, and the listener it hears settings through.
  virtual bool hasHostSession() const { return isActive(); }
  virtual LiveLink2SettingsListener* settingsChangeListener() { return nullptr; }
};

// The version 2 server. Its HTTP server and event loop come with the live
// link; until then it keeps the port it was started on, 0 when stopped.
class LiveLink2Manager {
 public:
  void start(int port) { listeningPort = port; }
  // Stops the HTTP server and its event loop.
  void stop() { listeningPort = 0; }
  int listeningPort = 0;
};

// The version 1 server of the renderer DLL: whether a host is connected and
// the port it listens on (0 when stopped).
struct LiveLink1Server {
  bool hostConnected = false;
  int listeningPort = 0;
};

class SceneGizmos;
class TLASWrapper;

class LiveLinkServices {
 public:
  // The scene parts the live link edits; told by each new main scene.
  void setSceneParts(TLASWrapper* structure, SceneGizmos* sceneGizmos) {
    tlas = structure;
    gizmos = sceneGizmos;
  }
  TLASWrapper* tlas = nullptr;
  SceneGizmos* gizmos = nullptr;

  bool running = false;
  int32_t listeningPort = 0;
  // (Re)starts version 1 on the port and version 2 on the port plus one.
  void startServers(int port);
  LiveLink1Server server1;
  LiveLink2Manager liveLink2Manager;
  // Told each server start ("startServers") and version 1 stop
  // ("doneServer") as it happens; checks of the callers follow the servers
  // through it.
  std::function<void(const char* call)> serverCallObserver;
  // Set while the application holds the live-link lock.
  bool lockHeldByApp = false;
  // The live-linked host as it reports itself: its kind (1 3ds Max, 2 Maya,
  // 4 SketchUp, 5 Rhino, 6 Revit, 7 Cinema 4D, 8 Houdini, 9 Blender,
  // 10 Unreal Engine; 0 none) and its own name (UTF-8, may be empty).
  int hostKind = 0;
  ZUtils::CharString hostName;
  // The shared-session controller.
  std::unique_ptr<LiveLinkBrenaController> brenaController;
  // Where remote component changes go.
  ComponentChangedCallback componentChanged = nullptr;
  void* componentChangedUserData = nullptr;
  ILiveLink2Manager* liveLink2 = nullptr;  // not owned
  // Fetches the files of a version 2 session that the scene's path resolver
  // cannot find; given to it only while such a session is active.
  LiveLink2AssetManager assetManager;

  // Registers a node plug-in's tracking node as a node (kind 2): the index
  // of the object made from it, then its instance id (-1 for none).
  void setNodeObject(Plugin* node, int32_t index, int32_t secondIndex);
  void setNodeObjectIndex(Plugin* node, int32_t index);
  // The plug-in of the object, none unless a host job is active.
  Plugin* findPluginByObjectIndex(uint32_t index) const;

  bool liveLink2Active() const { return liveLink2 && liveLink2->isActive(); }

  // The active render view's transform, handed on every frame; kept for the
  // servers, which do not send it to a host yet.
  void setRenderViewTransform(const ZUtils::Transform& transform) {
    renderViewTransform = transform;
    renderViewTransformSet = true;
  }
  ZUtils::Transform renderViewTransform;
  bool renderViewTransformSet = false;

  // Live-link change cycles: the endpoint that applies the host's change
  // buffers and keeps the live-link lock, and the busy flag the scene clears
  // after each attempt to apply a cycle.
  LiveLinkServices();
  ~LiveLinkServices();
  LiveLinkServices(const LiveLinkServices&) = delete;
  LiveLinkServices& operator=(const LiveLinkServices&) = delete;
  std::unique_ptr<ToviraZorvDistributedRenderer> distributedRenderer;
  bool busy = false;
};

// The live-link lock, the endpoint's; null without an endpoint.
win32::CRITICAL_SECTION* liveLinkLock(LiveLinkServices* services);
// Takes the live-link lock with TryEnterCriticalSection, sleeping on a
// waitable timer between attempts; false when it stayed taken.
bool tryLockWithBackoff(LiveLinkServices* services, int attempts);
void unlockLiveLink(LiveLinkServices* services);

}  // namespace zvdx

namespace ZUtils {
// Stops the renderer DLL's version 1 server.
ErrorCode doneServer(zvdx::LiveLinkServices* services);
}  // namespace ZUtils
