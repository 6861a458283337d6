#pragma once
// A path-tracing pass that allows it stops claiming pixels once the window
// asks, so that input and the edit it carries do not wait for the rest of
// a sample. The pixels it traced keep its stamp; the pass that finishes the
// sample traces only the others (ControlData::resumeStamp). With one device
// both frame slots share their accumulated outputs, so the finished sample
// is whole in either.
#include <cstdint>

namespace zvdx::kernels {

// Raised by the interface thread on input; any thread may call it.
// overlayToo: the selection display before the pass stops as well (not for
// a plain hover, whose new highlight that display draws).
void requestPathTraceStop(bool overlayToo = true);
bool pathTraceStopRequested();
bool overlayStopRequested();

// Called by a pass that stopped with pixels left: `stamp` marks the pixels
// it traced.
void notePathTraceStopped(uint32_t stamp);

// Clears the request and returns the stamp of the last pass that stopped
// since the previous call (0: none did). Called when the next frame is
// recorded, with the devices idle.
uint32_t takePathTraceStop();

// The selection display traced before such a pass stops with it, leaving
// pixels of the overlay before; whether one did since the last call.
void noteOverlayStopped();
bool takeOverlayStop();

}  // namespace zvdx::kernels
