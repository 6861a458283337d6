/*
 * Keeps one armed failure per kind of call behind a mutex, plus an atomic count of armed kinds.
 * The count lets takeInjectedFailure return without locking when nothing is armed.
 */
#include "platform/d3d12/failure_injection.h"

#include <atomic>
#include <mutex>

namespace d3d12 {
namespace {

struct Armed {
  HRESULT result = S_OK;
  int skip = 0;
  int times = 0;
};

std::mutex g_lock;
Armed g_armed[int(Call::Count)];
// Calls with something armed; keeps the common path free of the lock.
std::atomic<int> g_armedCount{0};

}  // namespace

void injectFailure(Call call, HRESULT result, int times, int skip) {
  std::lock_guard lock(g_lock);
  Armed& a = g_armed[int(call)];
  // Uncounts the entry being replaced, so arming a call twice still counts once.
  if (a.times > 0) g_armedCount.fetch_sub(1);
  a = {result, skip < 0 ? 0 : skip, times};
  if (a.times > 0) g_armedCount.fetch_add(1);
}

void clearInjectedFailures() {
  std::lock_guard lock(g_lock);
  for (Armed& a : g_armed) a = {};
  g_armedCount.store(0);
}

HRESULT takeInjectedFailure(Call call) {
  if (g_armedCount.load(std::memory_order_acquire) == 0) return S_OK;
  std::lock_guard lock(g_lock);
  Armed& a = g_armed[int(call)];
  if (a.times <= 0) return S_OK;
  // With skip 1 and times 2, four calls give S_OK, result, result, S_OK.
  if (a.skip > 0) {
    --a.skip;
    return S_OK;
  }
  if (--a.times == 0) g_armedCount.fetch_sub(1);
  return a.result;
}

}  // namespace d3d12
