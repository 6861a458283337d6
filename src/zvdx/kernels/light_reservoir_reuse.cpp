/*
 * Carries light samples from one frame to the next through per-pixel reservoirs held in two
 * arrays. setup() takes the layout and limits from the record, and bind() then attaches the
 * buffer; until that succeeds the frame is not usable, so gathering returns nothing and storing
 * does nothing. Storing packs a hit's combined result into a record, and gathering projects a
 * surface into the previous camera, tests the records around that pixel and unpacks those that
 * fit. Both sides must agree on the packing: entry plus one, distance from the camera, and the
 * encoded normal.
 */
#include "zvdx/kernels/light_reservoir_reuse.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zvdx/kernels/path_camera.h"
#include "zvdx/kernels/path_math.h"
#include "zvdx/kernels/records/light_resampling_params.h"
#include "zvdx/kernels/records/rtxdi_settings.h"

namespace zvdx::kernels {
namespace {

uint16_t snorm16(float x) {
  // Zero falls between two codes: it is stored as 32768 and comes back as about 0.000015, not
  // exactly 0.
  return uint16_t(std::lround((std::clamp(x, -1.0f, 1.0f) * 0.5f + 0.5f) * 65535.0f));
}
float fromSnorm16(uint32_t b) { return float(b & 0xFFFFu) / 65535.0f * 2.0f - 1.0f; }

}  // namespace

// A true result means the layout fits, with the buffer still to be bound. Partial blocks count as
// whole: 1920 x 1080 needs 120 x 68 blocks, so rowPitch must be at least 30720 and arrayPitch at
// least 68 times rowPitch.
bool LightReservoirFrame::setup(const RtxdiSettings& record, uint32_t w, uint32_t h) {
  LightResamplingRuntimeParams params;
  static_assert(sizeof params <= sizeof record.runtimeParams);
  std::memcpy(&params, record.runtimeParams, sizeof params);
  if (record.resamplingMode != 1 || w == 0 || h == 0) return false;
  width = w;
  height = h;
  rowPitch = params.reservoirBlockRowPitch;
  arrayPitch = params.reservoirArrayPitch;
  current = uint32_t(record.currentReservoirIndex);
  previous = uint32_t(record.otherReservoirIndex);
  neighbourOffsetMask = params.neighborOffsetMask;
  frameIndex = uint32_t(params.frameIndex);
  spatialSamples = std::clamp(record.numSpatialSamples, 0, 6);
  radius = float(std::max(record.spatialSamplingRadius, 0));
  depthThreshold = record.depthThreshold;
  normalThreshold = record.normalThreshold;
  historyCap = float(std::max(record.maxHistoryLength, 1));
  // The arrays must cover the render size in whole blocks, and be two.
  return current < 2 && previous < 2 && current != previous && rowPitch >= ((w + 15) / 16) * 256 &&
         arrayPitch >= rowPitch * ((h + 15) / 16);
}

bool LightReservoirFrame::bind(ScreenLightReservoir* r, uint64_t count) {
  if (!r || count < 2 * uint64_t(arrayPitch)) return false;
  reservoirs = r;
  reservoirCount = count;
  return true;
}

// Octahedral encoding: the direction is scaled onto |x| + |y| + |z| = 1 and only x and y are kept,
// 16 bits each. A zero or NaN normal gives 0, which decodes to (0, 0, -1).
uint32_t encodeReservoirNormal(PtVec3 n) {
  const float l1 = std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z);
  if (!(l1 > 0.0f)) return 0;
  float x = n.x / l1, y = n.y / l1;
  // The lower half folds outwards over the diamond's edges into the square's corners: (0, 0, -1)
  // becomes (1, 1). Both results need the old x and y, hence the temporaries.
  if (n.z < 0.0f) {
    const float ox = (1.0f - std::fabs(y)) * (x >= 0.0f ? 1.0f : -1.0f);
    const float oy = (1.0f - std::fabs(x)) * (y >= 0.0f ? 1.0f : -1.0f);
    x = ox;
    y = oy;
  }
  return uint32_t(snorm16(x)) | uint32_t(snorm16(y)) << 16;
}

PtVec3 decodeReservoirNormal(uint32_t bits) {
  float x = fromSnorm16(bits), y = fromSnorm16(bits >> 16);
  // Negative z marks a point in a folded corner; the same fold undoes itself, so (1, 1) gives z =
  // -1 and returns to (0, 0).
  const float z = 1.0f - std::fabs(x) - std::fabs(y);
  if (z < 0.0f) {
    const float ox = (1.0f - std::fabs(y)) * (x >= 0.0f ? 1.0f : -1.0f);
    const float oy = (1.0f - std::fabs(x)) * (y >= 0.0f ? 1.0f : -1.0f);
    x = ox;
    y = oy;
  }
  return normalize(PtVec3{x, y, z});
}

size_t gatherLightReservoirs(const LightReservoirFrame& frame, const PathCamera& previousCamera,
                             PtVec3 previousPosition, PtVec3 normal, uint32_t pixel,
                             std::span<LightReservoirInput> out) {
  float fx, fy;
  if (!frame.usable() || out.empty() || previousCamera.width <= 0 ||
      !previousCamera.project(previousPosition, fx, fy))
    return 0;
  // Floor before the cast: truncation would turn -0.3 into pixel 0 instead of rejecting it.
  const int32_t px = int32_t(std::floor(fx)), py = int32_t(std::floor(fy));
  if (px < 0 || py < 0 || uint32_t(px) >= frame.width || uint32_t(py) >= frame.height) return 0;
  // Distance along the ray, not view-space z, to match the depth that storeLightReservoir writes.
  const float depth = length(previousPosition - previousCamera.position);
  size_t n = 0;
  const auto take = [&](int32_t x, int32_t y) {
    if (x < 0 || y < 0 || uint32_t(x) >= frame.width || uint32_t(y) >= frame.height || n >= out.size())
      return;
    const ScreenLightReservoir& r = frame.reservoirs[frame.index(frame.previous, uint32_t(x), uint32_t(y))];
    // A reservoir whose candidates all missed is taken too: its surface
    // could have kept the hit's samples, and leaving it out of their
    // weights would lift them.
    if (r.count == 0 || !std::isfinite(r.weight) || (r.entry != 0 && !(r.weight > 0.0f))) return;
    const PtVec3 rn = decodeReservoirNormal(r.normal);
    // The depth tolerance grows with distance: a threshold of 0.1 at depth 20 accepts a difference
    // of up to 2.
    if (std::fabs(r.depth - depth) > frame.depthThreshold * depth || dot(rn, normal) < frame.normalThreshold)
      return;
    LightReservoirInput& in = out[n++];
    // Stored entries are one higher than the light's index, so that 0 can mean no sample.
    in.sample = r.entry == 0 ? LightReservoirSample{}
                             : LightReservoirSample{r.entry - 1, reservoirNumber(r.u), reservoirNumber(r.v),
                                                    reservoirNumber(r.triangle)};
    in.weight = r.entry == 0 ? 0.0f : r.weight;
    in.count = float(r.count);
    const PathRay ray = previousCamera.ray(float(x) + 0.5f, float(y) + 0.5f);
    const PtVec3 towards = normalize(ray.direction);
    // The record holds no position; it is rebuilt from the ray through the pixel's centre and the
    // stored distance.
    in.position = previousCamera.position + towards * r.depth;
    in.normal = rn;
    in.view = -towards;
  };
  // The pixel's own reservoir of the previous frame holds the candidates its
  // previous sample already used: taken up again, consecutive samples of an
  // accumulation would share them. A neighbour stands in for it.
  const bool own = uint64_t(py) * frame.width + uint64_t(px) == pixel;
  if (!own) take(px, py);
  const int32_t wanted = frame.spatialSamples + (own ? 1 : 0);
  if (wanted > 0 && frame.neighbourOffsets && frame.radius > 0.0f) {
    // The pixel and frame hash picks where in the offset table the run begins, so the neighbours
    // vary between pixels and frames.
    const uint32_t start = mixBits32(pixel * 0x9E3779B9u ^ mixBits32(frame.frameIndex + 0x51ED27u));
    // Offsets reach 125, so this maps them to the radius: at 30 pixels the scale is 0.24, and the
    // offset (2, 1) rounds to (0, 0) and is skipped, using up one of the tries.
    const float scale = frame.radius / 125.0f;
    // A neighbour like the pixel itself, or off the surface, is passed over.
    for (int32_t i = 0, taken = 0; i < 2 * wanted && taken < wanted; ++i) {
      const uint32_t k = (start + uint32_t(i)) & frame.neighbourOffsetMask;
      const int32_t ox = int32_t(std::lround(float(frame.neighbourOffsets[2 * k]) * scale));
      const int32_t oy = int32_t(std::lround(float(frame.neighbourOffsets[2 * k + 1]) * scale));
      if (ox == 0 && oy == 0) continue;
      const size_t before = n;
      take(px + ox, py + oy);
      // Only accepted neighbours count towards the wanted number; rejected ones just spend a try.
      if (n > before) ++taken;
    }
  }
  return n;
}

void storeLightReservoir(const LightReservoirFrame& frame, uint32_t x, uint32_t y,
                         const LightReservoirReuse* reuse, PtVec3 cameraPosition, PtVec3 position,
                         PtVec3 normal) {
  if (!frame.usable() || x >= frame.width || y >= frame.height) return;
  // Starts as an empty record and is written even without a result, so that the pixel's older
  // contents do not survive. Its zero count makes gathering skip it.
  ScreenLightReservoir r{};
  if (reuse && reuse->made && reuse->count >= 1.0f) {
    const bool sample = reuse->hasSample && reuse->weight > 0.0f && std::isfinite(reuse->weight);
    if (sample) {
      r.entry = reuse->sample.entry + 1;
      r.u = reservoirNumberBits(reuse->sample.u);
      r.v = reservoirNumberBits(reuse->sample.v);
      r.triangle = reservoirNumberBits(reuse->sample.t);
      r.weight = reuse->weight;
    }
    // Without a sample the count still says how many candidates missed.
    r.count = uint16_t(std::clamp(reuse->count, 0.0f, 65535.0f));
    r.depth = length(position - cameraPosition);
    r.normal = encodeReservoirNormal(normal);
  }
  frame.reservoirs[frame.index(frame.current, x, y)] = r;
}

}  // namespace zvdx::kernels
