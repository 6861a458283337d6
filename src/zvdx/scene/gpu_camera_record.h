#pragma once
// The 256-byte camera record the ray-generation kernels read (twice in the
// per-frame data: the current and the previous frame's camera).
#include <cstdint>

namespace zvdx {

struct CameraParams;

inline constexpr int kGpuCameraRecordSize = 256;

// Fills `out` from the camera block. When the block is marked changed its
// look-at frame (position, unit right, up and forward axes, 1 / render
// width) is re-derived from the transform first and the mark cleared.
// Layout: bytes 0-63 the rows right, up, forward, position (w = 1); 64-127
// the inverse of the axis matrix and -position times it (w = 1); 128-167
// projection scalars; 176 on the lens block from `flags` in member order.
void writeGpuCameraRecord(CameraParams& camera, uint8_t out[kGpuCameraRecordSize]);

}  // namespace zvdx
