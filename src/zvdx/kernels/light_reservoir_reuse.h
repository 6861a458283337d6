#pragma once
// Reuse of the screen-space light reservoirs (docs/kernels.md, "Resampled
// direct light"): a camera hit takes up the reservoir its surface kept in
// the previous frame (found through the previous camera) and those of a few
// neighbours of it, and leaves its own for the next frame. Reads only the
// previous frame's array and writes only the current one, so the pixels of
// a frame never see each other's writes.
#include <cstdint>
#include <span>

#include "zvdx/kernels/path_integrator.h"
#include "zvdx/kernels/records/screen_light_reservoir.h"

namespace zvdx {
struct RtxdiSettings;
}

namespace zvdx::kernels {

struct PathCamera;

// The frame's reservoirs and how to reuse them, from the light-resampling
// record (b73) and its buffers.
struct LightReservoirFrame {
  ScreenLightReservoir* reservoirs = nullptr;  // u75, both arrays
  uint64_t reservoirCount = 0;
  uint32_t rowPitch = 0, arrayPitch = 0;
  uint32_t current = 0, previous = 1;        // array indices
  const int8_t* neighbourOffsets = nullptr;  // t74, (x, y) pairs in [-125, 125]
  uint32_t neighbourOffsetMask = 0;
  int32_t spatialSamples = 0;
  float radius = 0.0f;  // pixels
  float depthThreshold = 0.1f, normalThreshold = 0.5f;
  float historyCap = 10.0f;
  uint32_t frameIndex = 0;
  uint32_t width = 0, height = 0;

  // False unless the record enables resampling this frame and both arrays
  // fit the render size.
  bool usable() const { return reservoirs != nullptr; }
  // The record's words; the buffers are left to the caller.
  bool setup(const RtxdiSettings& record, uint32_t width, uint32_t height);
  bool bind(ScreenLightReservoir* reservoirs, uint64_t count);

  // Reservoir of pixel (x, y) in array a, in blocks of 16 x 16 pixels.
  uint64_t index(uint32_t a, uint32_t x, uint32_t y) const {
    return uint64_t(a) * arrayPitch + uint64_t(y / 16) * rowPitch + uint64_t(x / 16) * 256 + (y % 16) * 16 +
           x % 16;
  }
};

uint32_t encodeReservoirNormal(PtVec3 n);
PtVec3 decodeReservoirNormal(uint32_t bits);

// The previous frame's reservoirs for a hit of `pixel` that the previous
// camera saw at `previousPosition` with normal `normal`: the one of the
// pixel it saw it in, unless that is `pixel` itself (then one more
// neighbour stands in), then up to `spatialSamples` neighbours' within the
// radius, each only where its surface is like the hit's (relative depth and
// normal within the thresholds). Returns how many it wrote into `out`.
size_t gatherLightReservoirs(const LightReservoirFrame& frame, const PathCamera& previousCamera,
                             PtVec3 previousPosition, PtVec3 normal, uint32_t pixel,
                             std::span<LightReservoirInput> out);

// Keeps what the hit at (x, y) combined, or an empty reservoir, in the
// current array; `position` and `normal` are the hit's (camera: this frame's).
void storeLightReservoir(const LightReservoirFrame& frame, uint32_t x, uint32_t y,
                         const LightReservoirReuse* reuse, PtVec3 cameraPosition, PtVec3 position,
                         PtVec3 normal);

}  // namespace zvdx::kernels
