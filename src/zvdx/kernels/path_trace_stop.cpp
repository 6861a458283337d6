/*
 * Four process-wide atomics carry stop requests to running passes and stop reports back; a request
 * stays raised until takePathTraceStop clears it.
 */
#include "zvdx/kernels/path_trace_stop.h"

#include <atomic>

namespace zvdx::kernels {

namespace {
// Relaxed order throughout: a flag seen here says nothing about whether other memory, such as
// traced pixels, is visible yet.
std::atomic<bool> g_requested{false};
std::atomic<bool> g_overlayRequested{false};
std::atomic<uint32_t> g_stoppedStamp{0};
std::atomic<bool> g_overlayStopped{false};
}  // namespace

void requestPathTraceStop(bool overlayToo) {
  if (overlayToo) g_overlayRequested.store(true, std::memory_order_relaxed);
  g_requested.store(true, std::memory_order_relaxed);
}

bool pathTraceStopRequested() { return g_requested.load(std::memory_order_relaxed); }

bool overlayStopRequested() { return g_overlayRequested.load(std::memory_order_relaxed); }

// Several workers of one pass may report; they store the same stamp, so repeats change nothing.
void notePathTraceStopped(uint32_t stamp) { g_stoppedStamp.store(stamp, std::memory_order_relaxed); }

void noteOverlayStopped() { g_overlayStopped.store(true, std::memory_order_relaxed); }

bool takeOverlayStop() { return g_overlayStopped.exchange(false, std::memory_order_relaxed); }

// Leaves the overlay's report standing; only takeOverlayStop consumes that.
uint32_t takePathTraceStop() {
  g_requested.store(false, std::memory_order_relaxed);
  g_overlayRequested.store(false, std::memory_order_relaxed);
  return g_stoppedStamp.exchange(0, std::memory_order_relaxed);
}

}  // namespace zvdx::kernels
