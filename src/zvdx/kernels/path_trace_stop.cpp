#include "zvdx/kernels/path_trace_stop.h"

#include <atomic>

namespace zvdx::kernels {

namespace {
std::atomic<bool> g_requested{false};
std::atomic<uint32_t> g_stoppedStamp{0};
}  // namespace

void requestPathTraceStop() { g_requested.store(true, std::memory_order_relaxed); }

bool pathTraceStopRequested() { return g_requested.load(std::memory_order_relaxed); }

void notePathTraceStopped(uint32_t stamp) { g_stoppedStamp.store(stamp, std::memory_order_relaxed); }

uint32_t takePathTraceStop() {
  g_requested.store(false, std::memory_order_relaxed);
  return g_stoppedStamp.exchange(0, std::memory_order_relaxed);
}

}  // namespace zvdx::kernels
