#pragma once
// The scene's live-link services: the live-link scene and its version 1
// endpoint, the servers a host connects to, the version 2 manager the scene
// asks whether a host session is active, the shared-session controller and
// the live-link lock that parts the interface's thread from the servers'.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32_critical_section.h"
#include "utils/core/char_string.h"
#include "utils/core/error_code.h"
#include "utils/core/transform.h"
#include "zvdx/scene/live_link2_asset_manager.h"
#include "zvdx/scene/live_link_change_listener.h"
#include "zvdx/scene/live_link_zorv_scene.h"

class Plugin;
class PluginManager;

namespace ZUtils {
class DR1Server;
}

namespace zvdx {

class ToviraZorvDistributedRenderer;
class IBrenaSessionControl;
class Variant;

class ILiveLink2Manager {
 public:
  virtual ~ILiveLink2Manager() = default;
  // True when a session took the change.
  virtual bool sendNodeTransform(const ZUtils::CharString& originalName, const ZUtils::Transform& transform) = 0;
  // A version 2 host job is active.
  virtual bool isActive() const = 0;
  // Subscribes the listener anew for a shared session.
  virtual void resendSettings() {}
  virtual void stopSettingsListener() {}
  // What the host lets the viewer do: 0 to 3, granted when true.
  virtual bool hostCapability(int index) const {
    (void)index;
    return false;
  }
  virtual void getProjectFilePath(ZUtils::CharString& path) const { path = ZUtils::CharString(); }
  // Asks the host for the file `path` names; true when it arrived, `path`
  // then naming the local copy.
  virtual bool requestAsset(ZUtils::CharString& path) {
    (void)path;
    return false;
  }

  // An object's visibility changed while a job is active; the viewer's
  // change listener tells the peer.
  virtual void nodeVisibilityChanged(const ZUtils::CharString& originalName, bool notALight, bool visible) {
    (void)originalName;
    (void)notALight;
    (void)visible;
  }
  // Whether a host session exists, and the listener that tells the peer
  // of the viewer's edits.
  virtual bool hasHostSession() const { return isActive(); }
  virtual ILiveLinkChangeListener* changeListener() { return nullptr; }
};

// The version 2 server as the services start and stop it.
class ILiveLink2Server : public ILiveLink2Manager {
 public:
  // Listens on `address` and `port`; loopback peers and `allowedPeers` may
  // connect. False with errorText telling why.
  virtual bool start(int port, const std::string& address, const std::vector<std::string>& allowedPeers) = 0;
  // Ends the session and stops listening.
  virtual void stop() = 0;
  virtual std::string errorText() const = 0;
  // The port it listens on, 0 when stopped.
  virtual int listenPort() const = 0;
};

// The version 2 server of a scene built without the live-link library: a
// start keeps the port, which a stop clears, and no session is ever active.
class OfflineLiveLink2Manager : public ILiveLink2Server {
 public:
  bool start(int listenPort, const std::string&, const std::vector<std::string>&) override {
    port = listenPort;
    return true;
  }
  void stop() override { port = 0; }
  std::string errorText() const override { return {}; }
  int listenPort() const override { return port; }
  bool isActive() const override { return false; }
  bool sendNodeTransform(const ZUtils::CharString&, const ZUtils::Transform&) override { return false; }
  int port = 0;  // 0 when stopped
};

class LiveLinkServices;
// Makes the version 2 server of a scene's services; installed once by the
// application at start-up, before any scene.
using LiveLink2Factory = std::unique_ptr<ILiveLink2Server> (*)(LiveLinkServices& services);
void setLiveLink2Factory(LiveLink2Factory factory);

class ToviraZorvPluginRenderer;

class LiveLinkServices {
 public:
  // The live-link scene's plug-ins are local to it, their classes those of
  // `processManager` (a manager of its own when none is given).
  explicit LiveLinkServices(PluginManager* processManager = nullptr);
  // Stops the version 1 server when it runs, then frees the rest.
  ~LiveLinkServices();
  LiveLinkServices(const LiveLinkServices&) = delete;
  LiveLinkServices& operator=(const LiveLinkServices&) = delete;

  std::unique_ptr<ToviraZorvPluginRenderer> pluginRenderer;
  // The version 1 endpoint and change tracker; holds the live-link lock.
  std::unique_ptr<ToviraZorvDistributedRenderer> distributedRenderer;
  // The version 2 server: the installed factory's, else the offline one.
  std::unique_ptr<ILiveLink2Server> liveLink2Manager;
  // The shared-session client: the installed factory's, else the offline one.
  std::unique_ptr<IBrenaSessionControl> brenaController;
  // A server start succeeded and no stop followed.
  bool running = false;
  // Port of the running version 1 server; 0 after a stop.
  int32_t port = 0;
  // Set while a holder of the live-link lock on the interface's side is
  // inside it (the idle tick, the commands, the per-frame update).
  bool lockHeld = false;

  // Where both servers listen and who may connect besides loopback peers;
  // set from the settings before any start.
  std::string listenAddress = "127.0.0.1";
  std::vector<std::string> allowedPeers;

  // (Re)starts version 1 on the port and version 2 on the port plus one;
  // nothing while a host job is active or when running on that port. The
  // caller holds the live-link lock.
  void startServers(int port);
  // Stops both servers unless a host job is active; the caller holds the
  // live-link lock. False when a job kept them running.
  bool stopServers();
  // The port the version 1 listener is bound to, 0 without one.
  int version1ListenerPort() const;

  // Told each server start ("startServers") and stop ("doneServer") that
  // a caller asks for; checks of the callers follow the servers through it.
  std::function<void(const char* call)> serverCallObserver;
  // The live-linked host as it reports itself: its kind (1 3ds Max, 2 Maya,
  // 4 SketchUp, 5 Rhino, 6 Revit, 7 Cinema 4D, 8 Houdini, 9 Blender,
  // 10 Unreal Engine; 0 none) and its own name (UTF-8, may be empty).
  int hostKind = 0;
  ZUtils::CharString hostName;
  // Where remote component changes go.
  ComponentChangedCallback componentChanged = nullptr;
  void* componentChangedUserData = nullptr;
  // The version 2 manager the scene asks; the owned one unless a caller
  // installs another.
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

  // The manager the live-link scene's classes come from when no process
  // manager was given; before the scene, so that it outlives it.
  struct OwnedManager {
    PluginManager* manager = nullptr;
    ~OwnedManager();
  } ownManager;
  // The live-link scene, its endpoint and the scene parts its callbacks
  // edit. Last, so that it goes after everything that points into it.
  LiveLinkZorvScene scene;

 private:
  ZUtils::DR1Server* m_server = nullptr;
};

// The live-link state for the interface: 0 not running, 1 running without a
// host job, 2 a version 1 job, 3 a version 2 job; `port` is the version 2
// port in state 3, else the version 1 port. Read under the live-link lock.
int liveLinkStateOf(const LiveLinkServices* services, int* port);

// The live-link lock, the endpoint's; null without an endpoint.
win32::CRITICAL_SECTION* liveLinkLock(LiveLinkServices* services);
// Takes the live-link lock: 0 attempts wait for it, a negative count fails
// at once, otherwise up to that many tries 1 ms apart. Sets lockHeld on
// success and leaves it untouched otherwise.
bool tryLockWithBackoff(LiveLinkServices* services, int attempts);
// Clears lockHeld and leaves the lock.
void unlockLiveLink(LiveLinkServices* services);

// Holds the live-link lock with lockHeld set for a scope.
class LiveLinkLockHold {
 public:
  explicit LiveLinkLockHold(LiveLinkServices* services) : m_services(services) {
    if (m_services && !tryLockWithBackoff(m_services, 0)) m_services = nullptr;
  }
  ~LiveLinkLockHold() {
    if (m_services) unlockLiveLink(m_services);
  }
  LiveLinkLockHold(const LiveLinkLockHold&) = delete;
  LiveLinkLockHold& operator=(const LiveLinkLockHold&) = delete;

 private:
  LiveLinkServices* m_services;
};

}  // namespace zvdx

