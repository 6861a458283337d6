/*
 * Builds, starts and stops the services that connect a live-link host to the scene. The
 * constructor wires the endpoint to the scene first, then lets the installed factories make the
 * version 2 server and the shared-session client, with offline ones as fallback. startServers and
 * stopServers drive both servers together through `running`, `port` and m_server, and leave them
 * alone while a version 1 job is active. The free functions report the state and take or release
 * the endpoint's critical section, which exists only as long as the endpoint does.
 */
#include "zvdx/scene/live_link_services.h"

#include <atomic>
#include <climits>

#include "platform/zorv/server/dr1_server.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/system_info.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/precise_sleep.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_brena.h"
#include "zvdx/scene/live_link_plugin_renderer.h"

namespace zvdx {
namespace {

// A given manager is used without being stored in `own`, so OwnedManager's destructor deletes only
// one made here.
PluginManager& parentManager(PluginManager* given, PluginManager*& own) {
  if (given) return *given;
  own = ZUtils::newDefaultPluginManager();
  return *own;
}

// The text goes in as an argument, so percent signs in it are not read as format codes.
void warnFromServer(void*, const char* text) { logWarning(&logHandler, "%s", text); }

std::atomic<LiveLink2Factory> liveLink2Factory{nullptr};

}  // namespace

void setLiveLink2Factory(LiveLink2Factory factory) { liveLink2Factory = factory; }

// parentManager writes into ownManager while `scene` is being initialised, which needs ownManager
// to be declared before it.
LiveLinkServices::LiveLinkServices(PluginManager* processManager)
    : scene(parentManager(processManager, ownManager.manager)) {
  distributedRenderer = std::make_unique<ToviraZorvDistributedRenderer>();
  distributedRenderer->setScene(&scene.getZorvScene());
  scene.setDistRend(distributedRenderer.get());
  pluginRenderer = std::make_unique<ToviraZorvPluginRenderer>();
  // The factory receives half-built services: the endpoint and the plug-in renderer exist, but
  // liveLink2 and brenaController are still null.
  if (LiveLink2Factory factory = liveLink2Factory.load()) liveLink2Manager = factory(*this);
  if (!liveLink2Manager) liveLink2Manager = std::make_unique<OfflineLiveLink2Manager>();
  liveLink2 = liveLink2Manager.get();
  brenaController = makeBrenaSessionControl(*this);
}

LiveLinkServices::~LiveLinkServices() {
  // A server left running would call into the endpoint freed below.
  (void)ZUtils::doneServer(m_server);
  brenaController.reset();
  liveLink2Manager->stop();
  pluginRenderer.reset();
  distributedRenderer.reset();
  scene.setDistRend(nullptr);
}

LiveLinkServices::OwnedManager::~OwnedManager() {
  if (manager) ZUtils::deletePluginManager(manager);
}

int LiveLinkServices::version1ListenerPort() const { return ZUtils::serverPort(m_server); }

void LiveLinkServices::startServers(int newPort) {
  // Reported before the early returns, so a start that changes nothing is seen too; stopServers
  // reports only after its checks.
  if (serverCallObserver) serverCallObserver("startServers");
  if (distributedRenderer && distributedRenderer->active) return;
  // `running` alone does not prove a version 1 listener, since a version 2 success sets it as
  // well.
  if (running && newPort == port && m_server) return;
  // The listener in hand is the one to stop, whatever the flags say.
  if (running || m_server) {
    (void)ZUtils::doneServer(m_server);
    liveLink2Manager->stop();
  }
  char folder[8192] = {};
  ZUtils::getModuleDirectory(folder, sizeof folder);
  (void)ZUtils::loadDR1LibEx(folder);
  ZUtils::DR1ServerOptions options;
  options.listenAddress = listenAddress;
  options.allowedPeers = allowedPeers;
  options.warn = &warnFromServer;
  const ZUtils::ErrorCode error =
      ZUtils::initServer(m_server, pluginRenderer.get(), distributedRenderer.get(), newPort, nullptr, 0, options);
  if (error) {
    logError(&logHandler, "Error starting live link server: %s", error.toString().ptr());
  } else {
    running = true;
    port = newPort;
    logInfo(&logHandler, "Started live link server on port %d", newPort);
  }
  // Tried even when version 1 failed, and either success sets `running`; a newPort of 7000 puts
  // version 2 on 7001.
  if (liveLink2Manager->start(newPort + 1, listenAddress, allowedPeers)) {
    running = true;
    logInfo(&logHandler, "Started live link v2 server on port %d", newPort + 1);
  } else {
    logError(&logHandler, "Error starting live link v2 server: %s", liveLink2Manager->errorText().c_str());
  }
}

bool LiveLinkServices::stopServers() {
  if (!running || (distributedRenderer && distributedRenderer->active)) return false;
  if (serverCallObserver) serverCallObserver("doneServer");
  (void)ZUtils::doneServer(m_server);
  liveLink2Manager->stop();
  running = false;
  port = 0;
  return true;
}

int liveLinkStateOf(const LiveLinkServices* services, int* port) {
  // Written before any return, so a caller gets 0 for null services; a version 2 job replaces the
  // value below.
  if (port) *port = services ? services->port : 0;
  if (!services || !services->running) return 0;
  if (services->liveLink2Active()) {
    if (port) *port = services->liveLink2Manager->listenPort();
    return 3;
  }
  return services->distributedRenderer && services->distributedRenderer->active ? 2 : 1;
}

win32::CRITICAL_SECTION* liveLinkLock(LiveLinkServices* services) {
  return services && services->distributedRenderer ? &services->distributedRenderer->lock : nullptr;
}

bool tryLockWithBackoff(LiveLinkServices* services, int attempts) {
  win32::CRITICAL_SECTION* lock = liveLinkLock(services);
  if (!lock || attempts < 0) return false;
  if (attempts == 0) {
    win32::EnterCriticalSection(lock);
    services->lockHeld = true;
    return true;
  }
  for (int i = 0; i < attempts; ++i) {
    if (win32::TryEnterCriticalSection(lock)) {
      services->lockHeld = true;
      return true;
    }
    // The pause follows each failed try, the last included, so 3 attempts can take about 3 ms
    // before the answer is false.
    preciseSleep(0.001);
  }
  return false;
}

void unlockLiveLink(LiveLinkServices* services) {
  win32::CRITICAL_SECTION* lock = liveLinkLock(services);
  if (!lock) return;
  // Cleared while still inside the lock; after leaving, this write could wipe the flag the next
  // holder has just set.
  services->lockHeld = false;
  win32::LeaveCriticalSection(lock);
}

void LiveLinkServices::setNodeObject(Plugin* node, int32_t index, int32_t secondIndex) {
  if (distributedRenderer) distributedRenderer->setNodeObject(node, index, secondIndex);
}

void LiveLinkServices::setNodeObjectIndex(Plugin* node, int32_t index) {
  if (distributedRenderer) distributedRenderer->setNodeObjectIndex(node, index);
}

Plugin* LiveLinkServices::findPluginByObjectIndex(uint32_t index) const {
  return distributedRenderer ? distributedRenderer->findPluginByObjectIndex(index) : nullptr;
}

}  // namespace zvdx
