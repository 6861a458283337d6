#include "zvdx/scene/live_link_services.h"

#include "platform/win32/win32_sync.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_brena.h"

namespace zvdx {

LiveLinkServices::LiveLinkServices()
    : brenaController(std::make_unique<LiveLinkBrenaController>()),
      distributedRenderer(std::make_unique<ToviraZorvDistributedRenderer>()) {}

LiveLinkServices::~LiveLinkServices() = default;

win32::CRITICAL_SECTION* liveLinkLock(LiveLinkServices* services) {
  return services && services->distributedRenderer ? &services->distributedRenderer->lock : nullptr;
}

bool tryLockWithBackoff(LiveLinkServices* services, int attempts) {
  win32::CRITICAL_SECTION* lock = liveLinkLock(services);
  if (!lock) return false;
  if (win32::TryEnterCriticalSection(lock)) return true;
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
    taken = win32::TryEnterCriticalSection(lock) != 0;
  }
  if (timer) win32::CloseHandle(timer);
  return taken;
}

void unlockLiveLink(LiveLinkServices* services) {
  if (win32::CRITICAL_SECTION* lock = liveLinkLock(services)) win32::LeaveCriticalSection(lock);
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

namespace ZUtils {

ErrorCode doneServer(zvdx::LiveLinkServices* services) {
  if (!services) return ErrorCode();
  if (services->serverCallObserver) services->serverCallObserver("doneServer");
  services->server1.listeningPort = 0;
  return ErrorCode();
}

}  // namespace ZUtils
