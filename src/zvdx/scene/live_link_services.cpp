#include "zvdx/scene/live_link_services.h"

#include "platform/win32/win32_sync.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_brena.h"

namespace zvdx {

LiveLinkServices::LiveLinkServices()
    : brenaController(std::make_unique<LiveLinkBrenaController>()),
      distributedRenderer(std::make_unique<ToviraZorvDistributedRenderer>()) {
  win32::InitializeCriticalSection(&liveLinkLock);
}

LiveLinkServices::~LiveLinkServices() { win32::DeleteCriticalSection(&liveLinkLock); }

bool tryLockWithBackoff(LiveLinkServices* services, int attempts) {
  if (!services) return false;
  if (win32::TryEnterCriticalSection(&services->liveLinkLock)) return true;
  // A live-link thread holds the lock for one short write; back off in
  // 0.5 ms steps so a busy link delays the frame by at most the attempts.
  win32::HANDLE timer = win32::CreateWaitableTimerExW(
      nullptr, nullptr, win32::CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, win32::TIMER_ALL_ACCESS);
  bool taken = false;
  for (int i = 1; i < attempts && !taken; ++i) {
    win32::LARGE_INTEGER due;
    due.QuadPart = -5000;  // 100 ns units, relative
    if (timer && win32::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, 0))
      win32::WaitForSingleObject(timer, win32::INFINITE);
    else
      win32::Sleep(1);
    taken = win32::TryEnterCriticalSection(&services->liveLinkLock) != 0;
  }
  if (timer) win32::CloseHandle(timer);
  return taken;
}

void unlockLiveLink(LiveLinkServices* services) {
  if (services) win32::LeaveCriticalSection(&services->liveLinkLock);
}

void LiveLinkServices::startServers(int port) {
  // The servers themselves come with the live link: here the ports they
  // would listen on.
  if (serverCallObserver) serverCallObserver("startServers");
  server1.listeningPort = port;
  liveLink2Manager.start(port + 1);
  listeningPort = port;
  running = true;
}

void LiveLinkServices::registerNodePlugin(Plugin* node, int32_t instanceId, int32_t objectId) {
  if (!distributedRenderer || !node) return;
  ToviraZorvDistributedRenderer::PluginNode* tracking = distributedRenderer->getPluginNode(node);
  tracking->kind = ToviraZorvDistributedRenderer::kNodeNode;
  tracking->instanceId = instanceId;
  tracking->objectId = objectId;
  if (instanceId >= 0) distributedRenderer->instanceNodes[instanceId] = tracking;
}

}  // namespace zvdx

namespace ZUtils {

ErrorCode doneServer(zvdx::LiveLinkServices* services) {
  if (!services) return ErrorCode();
  if (services->serverCallObserver) services->serverCallObserver("doneServer");
  services->server1.listeningPort = 0;
  return ErrorCode();
}

}  // namespace ZUtils
