/*
 * Computes the sizes of one device's scene buffers and creates, releases and checks them.
 * frameBufferSize is the single source of count and stride for the buffers that grow with the
 * frame: createSceneDeviceBuffers allocates from it and frameBufferBytes adds it up, so an
 * estimate and a creation cannot drift apart. Creation reports no errors itself; a failed buffer
 * leaves a null resource in its slot. missingSceneDeviceBuffer therefore has to run afterwards,
 * with the same sizing, to turn an empty slot into a name for the log.
 */
#include "zvdx/scene/scene_device_buffers.h"

#include <algorithm>
#include <limits>
#include <string>

#include "zvdx/device/device.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/records/frame_state.h"
#include "zvdx/scene/light_resampling_context.h"

namespace zvdx {
namespace {

// Selects heap, initial state and flags together in makeBuffer. Default and Uav both live in the
// default heap; they differ in the unordered-access flag and the starting state.
enum class Kind { Upload, Default, Uav, Readback };

ID3D12ResourcePtr makeBuffer(Device& device, uint64_t size, Kind kind, const char* name) {
  const D3D12_HEAP_TYPE type = kind == Kind::Upload     ? D3D12_HEAP_TYPE_UPLOAD
                               : kind == Kind::Readback ? D3D12_HEAP_TYPE_READBACK
                                                        : D3D12_HEAP_TYPE_DEFAULT;
  // D3D12 requires upload-heap buffers to start in GENERIC_READ and read-back buffers in
  // COPY_DEST, so these two pairings with the heap type above must stay together.
  const D3D12_RESOURCE_STATES state = kind == Kind::Uav        ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS
                                      : kind == Kind::Readback ? D3D12_RESOURCE_STATE_COPY_DEST
                                                               : D3D12_RESOURCE_STATE_GENERIC_READ;
  const D3D12_RESOURCE_FLAGS flags =
      kind == Kind::Uav ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : D3D12_RESOURCE_FLAG_NONE;
  ID3D12ResourcePtr buffer = createBuffer(device, size, flags, state,
                                          Device::heapProperties(type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                                                 D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask));
  // Naming is skipped when creation failed, and for callers that pass a null name. The null buffer
  // is still returned, so the caller's slot ends up empty.
  if (buffer && name) setDebugName(buffer, ZUtils::CharString(name), nullptr);
  return buffer;
}

// Recreates a UAV buffer in place. Afterwards count is above zero only if the resource exists,
// while stride is set even when nothing was allocated.
void makeUav(CommittedBuffer& out, Device& device, int64_t count, int32_t stride,
             const char* name = nullptr) {
  // Release first: the old buffer's memory counts against the budget check.
  out.resource.reset();
  out.count = 0;
  out.stride = stride;
  // A count outside the 32-bit range of out.count is treated like an empty one: the slot stays
  // released and nothing is allocated.
  if (count <= 0 || count > std::numeric_limits<int32_t>::max()) return;
  // Widened before multiplying, since the byte size can pass 32 bits although the count fits:
  // 300,000,000 entries of 16 bytes are 4,800,000,000 bytes.
  out.resource = makeBuffer(device, uint64_t(count) * uint64_t(stride), Kind::Uav, name);
  if (out.resource) out.count = int32_t(count);
}

// Leaves stride as it was; only the resource and the count say that the slot is empty.
void release(CommittedBuffer& buffer) {
  buffer.resource.reset();
  buffer.count = 0;
}

// Drops the slot's reference before creating the new buffer, for the same budget reason as
// makeUav. If creation fails the slot is null and does not fall back to the old buffer.
ID3D12ResourcePtr& replace(ID3D12ResourcePtr& slot, Device& device, uint64_t size, Kind kind,
                           const char* name) {
  slot.reset();
  slot = makeBuffer(device, size, kind, name);
  return slot;
}

// Both halves get the same size, so the whole upload buffer can be copied to the default-heap one.
// Each half is created independently, so one can exist without the other.
void makePair(UploadBufferPair& pair, Device& device, uint64_t size, const char* base) {
  const std::string cpu = std::string(base) + " CPU", gpu = std::string(base) + " GPU";
  replace(pair.cpu, device, size, Kind::Upload, cpu.c_str());
  replace(pair.gpu, device, size, Kind::Default, gpu.c_str());
}

void release(GpuBuffer& buffer) {
  buffer.allocation.reset();
  buffer.count = 0;
}

}  // namespace

// Turns a pixel count and a factor into an entry count that fits in int32_t. For example, 1920 x
// 1080 = 2,073,600 pixels at a factor of 0.5 give 1,036,800 entries.
int32_t lightCacheEntryCount(int64_t pixels, float factor) {
  // The negated comparison also sends a NaN factor to zero, which a plain factor <= 0 test would
  // let through.
  if (pixels <= 0 || !(factor > 0.0f)) return 0;
  const float entries = float(pixels) * factor;
  // The int32_t maximum rounds up to 2147483648 as a float, so anything not below it would
  // overflow the cast that follows. Such values, infinity included, are clamped to the maximum.
  if (!(entries < float(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
  return int32_t(entries);
}

void uploadLutData(Device& device, SceneDeviceBuffers& buffers, const float* entries, int32_t count) {
  // Without entries the record is left empty with its stride.
  device.createBufferWithData(buffers.lutData, count > 0 ? entries : nullptr, std::max(count, 0),
                              SceneDeviceBuffers::kLutEntryBytes, ZUtils::CharString("LUT Data"), "");
}

// Gives the count and stride of one buffer without touching the device, so it also serves for
// sizes that are never created. A buffer the request leaves out gets count 0 but keeps its stride.
FrameBufferSize frameBufferSize(FrameBuffer buffer, const SceneDeviceBufferSizing& sizing) {
  // Negative sides count as zero, and the product is taken in 64 bits because two valid int32_t
  // sides can overflow 32.
  const int64_t P = int64_t(std::max(sizing.renderWidth, 0)) * int64_t(std::max(sizing.renderHeight, 0));
  const int64_t O = int64_t(std::max(sizing.outputWidth, 0)) * int64_t(std::max(sizing.outputHeight, 0));
  const SceneDeviceBufferRequest& r = sizing.request;
  // Asking for resampling is not enough: the sizes below are read from the context, which can be
  // null.
  const bool rtxdi = r.useRtxdi && sizing.rtxdi;
  switch (buffer) {
    case FrameBuffer::kPerPixelBytes:
      return {sizing.withPerPixelBytes ? P : 0, 1};
    // The pitch covers one reservoir array, so the count is the pitch times the number of arrays.
    case FrameBuffer::kReservoirs:
      // Several devices interleave rows, so screen-space reuse has no reservoirs.
      return {rtxdi && sizing.deviceCount <= 1
                  ? int64_t(sizing.rtxdi->reservoirArrayPitch()) * sizing.reservoirArrays
                  : 0,
              int32_t(LightResamplingContext::kReservoirBytes)};
    case FrameBuffer::kPresampling:
      return {rtxdi ? int64_t(sizing.rtxdi->presamplingEntryCount()) : 0,
              int32_t(LightResamplingContext::kPresamplingEntryBytes)};
    case FrameBuffer::kScratchA:
    case FrameBuffer::kScratchB:
      return {P, 16};
    case FrameBuffer::kFloat:
    case FrameBuffer::kCounterA:
    case FrameBuffer::kCounterB:
      return {P, 4};
    case FrameBuffer::kLightCacheA:
      return {r.lightCache ? sizing.lightCacheEntries : 0, int32_t(SceneDeviceBuffers::kLightCacheEntryBytes)};
    case FrameBuffer::kLightCacheB:
      return {r.lightCache ? sizing.lightCacheEntries : 0, int32_t(SceneDeviceBuffers::kLightCacheSumBytes)};
    // Sized by the output, unlike the other per-pixel buffers, which follow the render size.
    case FrameBuffer::kPickIds:
      return {r.offline ? 0 : O, 4};
    case FrameBuffer::kFrameState:
      return {int64_t(frameStateWords(sizing.renderWidth, sizing.renderHeight)), 4};
  }
  return {};
}

// Sums count x stride over the whole enum. Constant-buffer pairs and other fixed-size buffers are
// not part of the total.
uint64_t frameBufferBytes(const SceneDeviceBufferSizing& sizing) {
  uint64_t bytes = 0;
  // Relies on kFrameState being the last enumerator and on the values being contiguous; one added
  // after it would be left out of the sum.
  for (int b = 0; b <= int(FrameBuffer::kFrameState); ++b) {
    const FrameBufferSize size = frameBufferSize(FrameBuffer(b), sizing);
    bytes += uint64_t(std::max<int64_t>(size.count, 0)) * uint64_t(size.stride);
  }
  // The loop already counted the pick ids once. This second addition is their read-back copy: at a
  // 1920 x 1080 output each copy takes 8,294,400 bytes.
  const FrameBufferSize pickIds = frameBufferSize(FrameBuffer::kPickIds, sizing);
  return bytes + uint64_t(pickIds.count) * uint64_t(pickIds.stride);
}

// The returned pointer refers into `b`, so it is valid only as long as that object. An existing
// slot is returned even when its resource is empty.
CommittedBuffer* frameBufferOf(SceneDeviceBuffers& b, FrameBuffer which) {
  switch (which) {
    case FrameBuffer::kPerPixelBytes:
      return &b.perPixelBytes;
    case FrameBuffer::kReservoirs:
      return &b.reservoirs;
    case FrameBuffer::kPresampling:
      return &b.presampling;
    case FrameBuffer::kScratchA:
      return &b.scratchA;
    case FrameBuffer::kScratchB:
      return &b.scratchB;
    case FrameBuffer::kFloat:
      return &b.floatBuffer;
    case FrameBuffer::kLightCacheA:
      return &b.lightCacheA;
    case FrameBuffer::kLightCacheB:
      return &b.lightCacheB;
    case FrameBuffer::kPickIds:
      return &b.pickIds;
    case FrameBuffer::kCounterA:
      return &b.counterA;
    case FrameBuffer::kCounterB:
      return &b.counterB;
    case FrameBuffer::kFrameState:
      return nullptr;
  }
  return nullptr;
}

void createSceneDeviceBuffers(Device& device, const SceneDeviceBufferSizing& sizing, SceneDeviceBuffers& b) {
  const int64_t T = device.threadCount;
  const SceneDeviceBufferRequest& r = sizing.request;
  // Takes count and stride from frameBufferSize, so no size of a frame-dependent buffer is
  // repeated in this function.
  const auto make = [&](CommittedBuffer& out, FrameBuffer which, const char* name = nullptr) {
    const FrameBufferSize size = frameBufferSize(which, sizing);
    makeUav(out, device, size.count, size.stride, name);
  };

  if (sizing.withPerPixelBytes)
    make(b.perPixelBytes, FrameBuffer::kPerPixelBytes);
  else
    release(b.perPixelBytes);

  const bool rtxdi = r.useRtxdi && sizing.rtxdi;
  if (rtxdi) {
    const LightResamplingContext& context = *sizing.rtxdi;
    const std::vector<int8_t> offsets = makeNeighborOffsets(context.params().neighborOffsetCount);
    device.createBufferWithData(b.neighborOffsets, offsets.data(), context.params().neighborOffsetCount,
                                int(LightResamplingContext::kNeighborOffsetBytes),
                                ZUtils::CharString("RTXDI Neighbor Offsets"), "");
    // The count is zero when several devices render, even though resampling is on; reservoirs left
    // from an earlier creation are then dropped.
    if (frameBufferSize(FrameBuffer::kReservoirs, sizing).count > 0)
      make(b.reservoirs, FrameBuffer::kReservoirs, "RTXDI Screen Space Reservoirs");
    else
      release(b.reservoirs);
    make(b.presampling, FrameBuffer::kPresampling, "RTXDI Presampling buffer");
    makePair(b.rtxdiFrameData, device, SceneDeviceBuffers::kRtxdiFrameDataBytes, "RTXDI Per Frame Data");
  } else {
    release(b.reservoirs);
    release(b.presampling);
  }

  make(b.scratchA, FrameBuffer::kScratchA);
  make(b.scratchB, FrameBuffer::kScratchB);
  make(b.floatBuffer, FrameBuffer::kFloat);
  makePair(b.imageOptions, device, 256, "Image Options");
  makePair(b.options, device, 768, "Options");
  makePair(b.perFrameData, device, 768, "Per Frame Data");
  replace(b.controlDataCpu, device, 256, Kind::Upload, "Control Data CPU");
  replace(b.controlDataCpuAux, device, 256, Kind::Upload, "Control Data CPU AUX");
  replace(b.controlDataCpuSplit, device,
          uint64_t(SceneDeviceBuffers::kControlSplitRecords) * SceneDeviceBuffers::kControlRecordBytes,
          Kind::Upload, "Control Data CPU SPLIT");
  replace(b.controlDataGpu, device, 256, Kind::Default, "Control Data GPU");
  makePair(b.collisionData, device, 256, "Collision Data");
  makePair(b.gizmoGlobals, device, 256, "Gizmo Globals");
  makePair(b.debugData, device, 256, "Debug Data");

  if (r.lightCache) {
    make(b.lightCacheA, FrameBuffer::kLightCacheA);
    make(b.lightCacheB, FrameBuffer::kLightCacheB);
    makeUav(b.lightCacheCounter, device, SceneDeviceBuffers::kLightCacheCounterBytes / 4, 4);
  } else {
    release(b.lightCacheA);
    release(b.lightCacheB);
    release(b.lightCacheCounter);
  }

  makePair(b.texDirtData, device, 256, "TexDirt Data");
  makePair(b.displaceParams, device, 256, "Displace Params");
  makePair(b.hairGenData, device, 512, "GeomHairGen Data");
  // One 24-byte record for each full group of 32 threads, which is the size of two 12-byte
  // elements of the buffer below. With T = 1000 the integer division gives 31 groups and 744
  // bytes.
  replace(b.hairBoundsReadback, device, uint64_t(T / 32) * 24, Kind::Readback, nullptr);
  release(b.hairThreadBBoxes);
  // Two 12-byte elements for each thread and for each group of 32: T = 1000 gives (31 + 1000) x 2
  // = 2062 elements.
  device.defaultMemory.newUnorderedAccessBuffer(b.hairThreadBBoxes, 0, int((T / 32 + T) * 2), 12,
                                                ZUtils::CharString("GeomHair gen out thread BBoxes"),
                                                nullptr);

  makeUav(b.pickHits, device, SceneDeviceBuffers::kPickHitRecords,
          int32_t(SceneDeviceBuffers::kPickHitBytes));
  replace(b.pickHitsReadback, device,
          uint64_t(SceneDeviceBuffers::kPickHitRecords) * SceneDeviceBuffers::kPickHitBytes, Kind::Readback,
          nullptr);
  if (!r.offline) {
    const FrameBufferSize pickIds = frameBufferSize(FrameBuffer::kPickIds, sizing);
    make(b.pickIds, FrameBuffer::kPickIds);
    replace(b.pickIdsReadback, device, uint64_t(pickIds.count) * uint64_t(pickIds.stride), Kind::Readback, nullptr);
    // Zero when the pick-id buffer could not be created, so a non-zero byte size implies that the
    // buffer exists.
    b.pickIdBytes = b.pickIds.resource ? int32_t(pickIds.count * pickIds.stride) : 0;
  } else {
    release(b.pickIds);
    b.pickIdsReadback.reset();
    b.pickIdBytes = 0;
  }
  makeUav(b.collisionResults, device, SceneDeviceBuffers::kCollisionResults,
          int32_t(SceneDeviceBuffers::kCollisionResultBytes));
  replace(b.collisionResultsReadback, device,
          uint64_t(SceneDeviceBuffers::kCollisionResults) * SceneDeviceBuffers::kCollisionResultBytes,
          Kind::Readback, nullptr);

  uploadLutData(device, b, sizing.lutEntries, sizing.lutEntryCount);

  makeUav(b.importanceMapWord, device, 1, 4);
  replace(b.importanceMapWordReadback, device, 4, Kind::Readback, nullptr);
  make(b.counterA, FrameBuffer::kCounterA);
  make(b.counterB, FrameBuffer::kCounterB);
  make(b.frameState, FrameBuffer::kFrameState, "Frame State");
}

// Checks in a fixed order and returns at the first gap, so only one name is reported even if
// several buffers failed. The names are string literals and can be kept by the caller.
const char* missingSceneDeviceBuffer(const SceneDeviceBuffers& b, const SceneDeviceBufferSizing& sizing) {
  const struct {
    bool present;
    const char* name;
  } required[] = {
      {bool(b.scratchA.resource), "per-pixel scratch buffer A"},
      {bool(b.scratchB.resource), "per-pixel scratch buffer B"},
      {bool(b.floatBuffer.resource), "per-pixel float buffer"},
      {bool(b.counterA.resource), "per-pixel counter buffer A"},
      {bool(b.counterB.resource), "per-pixel counter buffer B"},
      {bool(b.frameState.resource), "frame-state buffer"},
      {bool(b.collisionResults.resource), "collision-result buffer"},
      {bool(b.imageOptions.gpu), "Image Options GPU"},
      {bool(b.options.gpu), "Options GPU"},
      {bool(b.perFrameData.gpu), "Per Frame Data GPU"},
      {bool(b.controlDataGpu), "Control Data GPU"},
      {bool(b.collisionData.gpu), "Collision Data GPU"},
      {bool(b.gizmoGlobals.gpu), "Gizmo Globals GPU"},
      {bool(b.debugData.gpu), "Debug Data GPU"},
      {bool(b.texDirtData.gpu), "TexDirt Data GPU"},
  };
  for (const auto& entry : required)
    if (!entry.present) return entry.name;
  const SceneDeviceBufferRequest& r = sizing.request;
  // From here on a buffer is required only if the request asked for it, because creation releases
  // or skips the others on purpose.
  if (r.lightCache) {
    if (!b.lightCacheA.resource) return "light-cache buffer A";
    if (!b.lightCacheB.resource) return "light-cache buffer B";
    if (!b.lightCacheCounter.resource) return "light-cache counter";
  }
  if (!r.offline) {
    if (!b.pickHits.resource) return "pick-hit buffer";
    if (!b.pickIds.resource) return "pick-id buffer";
  }
  // Tests the request alone, not the context. If resampling was requested but no context exists,
  // creation released these buffers and the check fails here.
  if (r.useRtxdi) {
    if (!b.presampling.resource) return "RTXDI Presampling buffer";
    if (sizing.deviceCount <= 1 && !b.reservoirs.resource) return "RTXDI Screen Space Reservoirs";
  }
  return nullptr;
}

}  // namespace zvdx
