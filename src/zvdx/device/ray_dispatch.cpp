/*
 * Divides an image among several devices and records and executes a ray-tracing pass on each of
 * them. An image pass first deals the rows by weight, then gives every device a control record
 * with its share, and finally runs the shared dispatch routine with the same row counts. Path
 * tracing can also be cut into several dispatches, each with its own record. The split is computed
 * twice, once when the records are written and once when they are used, so both places must pass
 * the same inputs. Records have to be written before the dispatch that reads them.
 */
#include "zvdx/device/ray_dispatch.h"

#include <algorithm>
#include <cmath>

#include "zvdx/device/load_balancer.h"

namespace zvdx {

namespace {

// Rounds up for a non-negative a and a positive b: 7 over 2 gives 4, and 0 gives 0.
int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Without a row table every device takes the full height.
int32_t rowsOf(const RayDispatchParams& params, const int32_t* rowsPerDevice, int32_t k) {
  return rowsPerDevice ? rowsPerDevice[k] : params.height;
}

// This device's rows of the output-resolution overlay pass.
int32_t overlayRows(const RayDispatchState& state, const RayDispatchParams& params,
                    const int32_t* rowsPerDevice, int32_t k) {
  // When the widths match, the overlay follows the image's own row split. Otherwise the output
  // height is cut into equal chunks, rounded up: 5 rows on 4 devices give 2, 2, 1 and 0, where the
  // clamp below keeps the last from going negative.
  if (params.width == state.outputWidth) return rowsOf(params, rowsPerDevice, k);
  const int32_t n = params.devices.count;
  const int32_t chunk = int32_t(ceilDiv(state.outputHeight, n));
  const int32_t before = chunk * k;
  const int32_t left = std::max(0, state.outputHeight - before);
  return k == n - 1 ? left : std::min(chunk, left);
}

}  // namespace

// Sizes the parts of a split path-tracing pass in whole multiples of the thread count. Fixed mode
// aims at a set number of pixels per part, the other mode at more parts the lower the frame rate.
void computeDispatchSplits(int32_t mode, float frameRate, int32_t threadCount, int32_t width, int32_t height,
                           int32_t& splitCount, int32_t& pixelsPerSplit) {
  const int64_t pixels = int64_t(std::max(0, width)) * std::max(0, height);
  const int64_t t = std::max(1, threadCount);
  int64_t perSplit;
  if (mode == kSplitFixed) {
    // The multiple of t nearest to 0x20000, but at least t. With t = 65536 this is 131072, and a
    // 1920 x 1080 image (2073600 pixels) then takes 16 parts.
    const int64_t step = std::max<int64_t>(1, (t / 2 + 0x20000) / t) * t;
    // The smallest multiple of step that leaves at most 128 splits.
    const int64_t needed = ceilDiv(pixels, kMaxDispatchSplits);
    perSplit = std::max<int64_t>(1, ceilDiv(needed, step)) * step;
  } else {
    if (double(frameRate) >= 65.0) {
      splitCount = 1;
      pixelsPerSplit = int32_t(pixels);
      return;
    }
    // NaN and tiny rates take the most parts.
    const double rate = frameRate > 1.02f ? double(frameRate) : 1.02;
    // At 30 frames per second this gives 3 parts, and at the 1.02 floor 64. Rounding to the
    // nearest multiple of t can make the final count differ from this number.
    const int64_t parts = 1 + int64_t(65.0 / rate);
    perSplit = std::max<int64_t>(1, (ceilDiv(pixels, parts) + t / 2) / t) * t;
  }
  pixelsPerSplit = int32_t(perSplit);
  splitCount = int32_t(ceilDiv(pixels, perSplit));
}

// Gives the same totals as dealing rows in turns, each device taking its weight per turn, but
// without looping over the rows. Weights 3 and 1 with 10 rows make 2 whole turns and 2 rows left,
// so the devices get 8 and 2. Returns the rows in one turn. If all weights are zero or negative,
// each device counts as 1.
int32_t dealImageRows(const int32_t* weights, int32_t deviceCount, int32_t height, int32_t* rows,
                      int32_t* usedWeights) {
  int64_t period = 0;
  for (int32_t k = 0; k < deviceCount; ++k) period += std::max(0, weights[k]);
  const bool fallback = period == 0;  // dealing zero rows per turn would never end
  if (fallback) period = deviceCount;
  const auto weightOf = [&](int32_t k) { return fallback ? 1 : std::max(0, weights[k]); };

  // Whole turns first, then the partial turn in device order.
  const int64_t total = std::max(0, height);
  const int64_t turns = period ? total / period : 0;
  int64_t rest = period ? total - turns * period : 0;
  for (int32_t k = 0; k < deviceCount; ++k) {
    const int64_t w = weightOf(k);
    const int64_t extra = std::min(w, rest);
    rest -= extra;
    rows[k] = int32_t(turns * w + extra);
    // Reports the weights really applied, including the fallback, since the caller derives row
    // offsets from them.
    if (usedWeights) usedWeights[k] = int32_t(w);
  }
  return int32_t(period);
}

// Runs one pass on each device in turn, from beginning it to executing and releasing it. When the
// pipeline can't be bound, the device is released without executing and the remaining devices are
// not started.
void RayDispatcher::dispatchRays(const RayDispatchState& state, const RayDispatchParams& params,
                                 int32_t rayGenIndex, bool timed, const int32_t* rowsPerDevice) {
  if (state.loadState != 0) return;
  if (rayGenIndex == kRayGenOverlayUpdate && !state.overlayUpdate) return;

  for (int32_t k = 0; k < params.devices.count; ++k) {
    const int32_t d = params.devices[k];
    m_devices.beginPass(d);
    // Each frame slot owns two neighbouring timestamps, start and end: slot 3 uses 6 and 7.
    if (timed) m_devices.writeTimestamp(d, 2 * state.frameSlot);
    if (!m_devices.bindRayTracingPipeline(d)) {
      m_devices.releasePass(d);
      return;
    }
    const RayDispatchDeviceInfo info = m_devices.deviceInfo(d);
    const int32_t threads = std::max(1, info.persistentThreadCount);

    bool more = true;
    if (state.overlayUpdate && (rayGenIndex == kRayGenOverlayUpdate || rayGenIndex == kRayGenPathTracing)) {
      // A navigation preview's overlay is traced in its blocks (one device).
      const int32_t block =
          rayGenIndex == kRayGenPathTracing && params.previewBlock > 1 && params.devices.count == 1
              ? int32_t(params.previewBlock)
              : 1;
      m_devices.dispatch(d, kRayGenOverlayUpdate, int32_t(ceilDiv(state.outputWidth, block)),
                         int32_t(ceilDiv(overlayRows(state, params, rowsPerDevice, k), block)));
      // An overlay update on its own ends here, while path tracing goes on to its main dispatch.
      more = rayGenIndex != kRayGenOverlayUpdate;
    }

    if (more) {
      int32_t width, height = 1;
      switch (rayGenIndex) {
        case kRayGenPathTracing:
          width = threads;
          break;
        case kRayGenBakeTexture:
          // The counters are cleared by a single-ray dispatch, and the barrier makes that write
          // complete before the bake rays use them.
          m_devices.dispatch(d, kRayGenBakeClearCounters, 1, 1);
          m_devices.bakeCounterBarrier(d);
          width = threads;
          break;
        case kRayGenDisplaceMesh:
        case kRayGenDisplaceMeshPass2:
        case kRayGenDisplaceMeshPrepass:
          width = std::min(rowsOf(params, rowsPerDevice, k), threads);
          break;
        default:
          width = params.width;
          height = rowsOf(params, rowsPerDevice, k);
          break;
      }

      if (state.dispatchSplitting != kSplitOff && rayGenIndex == kRayGenPathTracing) {
        int32_t splits = 0, perSplit = 0;
        // Must yield the same count as in dispatchImagePass, which wrote the records loaded below.
        // Each part launches the full width again, and only the loaded record differs.
        computeDispatchSplits(state.dispatchSplitting, state.frameRate, threads, params.width, params.height,
                              splits, perSplit);
        splits = std::min(splits, kMaxDispatchSplits);
        for (int32_t i = 0; i < splits; ++i) {
          m_devices.loadSplitRecord(d, i);
          m_devices.dispatch(d, rayGenIndex, width, height);
        }
      } else {
        m_devices.dispatch(d, rayGenIndex, width, height);
      }
    }

    if (timed) {
      m_devices.endOfPassBarriers(d, state.frameSlot);
      m_devices.writeTimestamp(d, 2 * state.frameSlot + 1);
      m_devices.resolveTimestamps(d, state.frameSlot);
    }
    m_devices.execute(d);
    m_devices.releasePass(d);
  }
}

void RayDispatcher::dispatchImagePass(const RayDispatchState& state, const RayDispatchParams& params,
                                      const int32_t* weights, int32_t rayGenIndex) {
  const int32_t n = params.devices.count;
  if (n <= 0) return;

  // Fields common to all devices are set once here, and the per-device ones are added to a copy in
  // the loop.
  ControlData base = state.defaultControlData;
  base.sampleIndex = params.sampleIndex;
  base.passMode = params.passMode;
  if (params.disableWorkLimit) base.workLimit = 0;
  base.stopOnRequest = params.stopOnRequest ? 1u : 0u;
  base.resumeStamp = params.resumeStamp;
  base.previewBlock = params.previewBlock;

  ZUtils::Table<int32_t, 100> rows, used;
  rows.setCount(n);
  used.setCount(n);
  int32_t period = 0;
  if (n == 1) {
    rows[0] = params.height;
    used[0] = 0;
  } else {
    // The weights are read only with several devices. A single one takes the full height, with
    // period, offset and weight all 0.
    period = dealImageRows(weights, n, params.height, rows.items, used.items);
  }

  const bool split = rayGenIndex == kRayGenPathTracing && state.dispatchSplitting != kSplitOff;
  ControlData splitRecords[kMaxDispatchSplits];
  int32_t first = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t d = params.devices[k];
    const RayDispatchDeviceInfo info = m_devices.deviceInfo(d);
    ControlData record = base;
    record.interleavePeriod = period;
    // Offsets run on from the applied weights: with 3 and 1 the period is 4, the first device
    // starts at row 0 and the second at row 3 of each period.
    record.firstRowInPeriod = n == 1 ? 0 : first;
    record.rowWeight = n == 1 ? 0 : used[k];
    record.rowCount = rows[k];
    // With no work limit, flagged devices get a thirty-second of their work value, for example 200
    // instead of 6400.
    record.workValue = info.reductionFlag && record.workLimit == 0 ? info.workValue / 32 : info.workValue;
    record.shadingGraphCount = state.shadingGraphCount;
    first += used[k];

    if (split) {
      int32_t splits = 0, perSplit = 0;
      computeDispatchSplits(state.dispatchSplitting, state.frameRate, info.persistentThreadCount,
                            params.width, params.height, splits, perSplit);
      splits = std::min(splits, kMaxDispatchSplits);
      const int64_t pixels = int64_t(params.width) * params.height;
      for (int32_t i = 0; i < splits; ++i) {
        splitRecords[i] = record;
        // Ends are cumulative and the last is cut to the image: with 131072 pixels per part,
        // 131072, 262144 and so on up to 2073600.
        splitRecords[i].splitEndPixel = int32_t(std::min(int64_t(i + 1) * perSplit, pixels));
      }
      m_devices.writeSplitRecords(d, splitRecords, splits);
    } else {
      m_devices.uploadControlData(d, record);
    }
  }

  dispatchRays(state, params, rayGenIndex, true, rows.items);
}

void RayDispatcher::dispatchImagePass(const RayDispatchState& state, const RayDispatchParams& params,
                                      const LoadBalancer& loadBalance, int32_t rayGenIndex) {
  ZUtils::Table<int32_t, 100> weights;
  weights.setCount(params.devices.count);
  for (int32_t k = 0; k < params.devices.count; ++k) {
    const int32_t d = params.devices[k];
    // The balancer's list is indexed by device number, not by position in this pass. A device it
    // doesn't know gets weight 0, and so no rows unless every weight is 0.
    weights[k] = d >= 0 && d < loadBalance.devices.count ? loadBalance.devices[d].slices : 0;
  }
  dispatchImagePass(state, params, weights.items, rayGenIndex);
}

}  // namespace zvdx
