#pragma once
// The GPU buffers one device keeps for the scene's passes, sized by the
// render size, the light-cache factor and the light-resampling context:
// constant-buffer pairs the CPU uploads each frame, per-pixel work buffers,
// the light cache, the resampling buffers, read-back buffers for picking and
// collision probes, the hair-generation scratch and the colour look-up
// table. Every (re)creation replaces them all; a failed buffer leaves its
// slot empty and the check names it.
#include <cstdint>

#include "platform/d3d12/d3d12_resource.h"
#include "zvdx/device/committed_buffer.h"
#include "zvdx/device/gpu_buffer.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx {

class Device;
class LightResamplingContext;

// What the core asks for.
struct SceneDeviceBufferRequest {
  uint8_t lightCache = 0;  // light-cache buffers are wanted
  uint8_t useRtxdi = 0;    // light-resampling buffers are wanted
  uint8_t offline = 0;     // a render job rather than interactive
  float cellSize = 0.0f;   // "lc_cell_size"
};

// An upload-heap buffer the CPU writes and the default-heap copy shaders read.
struct UploadBufferPair {
  ID3D12ResourcePtr cpu;
  ID3D12ResourcePtr gpu;
};

// Light-cache entries for P pixels: int(P x factor), in single precision.
int32_t lightCacheEntryCount(int64_t pixels, float factor);

struct SceneDeviceBuffers {
  static constexpr uint32_t kLightCacheEntryBytes = 24;
  static constexpr uint32_t kLightCacheSumBytes = 32;
  static constexpr uint32_t kLightCacheCounterBytes = 8;
  static constexpr uint32_t kRtxdiFrameDataBytes = 1536;
  static constexpr uint32_t kPickHitRecords = 32, kPickHitBytes = 60;
  static constexpr uint32_t kCollisionResults = 1184, kCollisionResultBytes = 16;
  static constexpr uint32_t kControlSplitRecords = 128, kControlRecordBytes = 208;
  static constexpr uint32_t kLutEntryBytes = 12;

  // The core's outputs by frame slot and kind (references; one resource may
  // serve both slots).
  ID3D12ResourcePtr frameOutputs[2][kOutputKindCount];
  CommittedBuffer perPixelBytes;  // stride 1; only with multimatte buffers

  GpuBuffer neighborOffsets;        // "RTXDI Neighbor Offsets", two signed bytes per offset
  CommittedBuffer reservoirs;       // "RTXDI Screen Space Reservoirs", stride 24; one device only
  CommittedBuffer presampling;      // "RTXDI Presampling buffer", stride 8
  UploadBufferPair rtxdiFrameData;  // "RTXDI Per Frame Data CPU" / "GPU", 1536 bytes

  CommittedBuffer scratchA;     // stride 16, P
  CommittedBuffer scratchB;     // stride 16, P
  CommittedBuffer floatBuffer;  // stride 4, P

  UploadBufferPair imageOptions;          // 256 bytes
  UploadBufferPair options;               // 768
  UploadBufferPair perFrameData;          // 768
  ID3D12ResourcePtr controlDataCpu;       // the image pass's record, 256
  ID3D12ResourcePtr controlDataCpuAux;    // records of other dispatches, 256
  ID3D12ResourcePtr controlDataCpuSplit;  // 128 records of 208 for split image passes
  ID3D12ResourcePtr controlDataGpu;       // what b7 shows, 256
  UploadBufferPair collisionData;         // 256
  UploadBufferPair gizmoGlobals;          // 256
  UploadBufferPair debugData;             // 256

  CommittedBuffer lightCacheA;  // stride 24, int(P x light-cache factor)
  CommittedBuffer lightCacheB;
  CommittedBuffer lightCacheCounter;  // two 32-bit words

  UploadBufferPair texDirtData;          // 256
  UploadBufferPair displaceParams;       // 256
  UploadBufferPair hairGenData;          // 512
  ID3D12ResourcePtr hairBoundsReadback;  // (T / 32) x 24 bytes
  GpuBuffer hairThreadBBoxes;            // "GeomHair gen out thread BBoxes", stride 12

  CommittedBuffer pickHits;  // 32 records of 60
  ID3D12ResourcePtr pickHitsReadback;
  CommittedBuffer pickIds;  // one int32 per output pixel; not offline
  ID3D12ResourcePtr pickIdsReadback;
  int32_t pickIdBytes = 0;
  CommittedBuffer collisionResults;  // 1184 entries of 16
  ID3D12ResourcePtr collisionResultsReadback;

  GpuBuffer lutData;  // "LUT Data", stride 12

  CommittedBuffer importanceMapWord;  // one 32-bit word
  ID3D12ResourcePtr importanceMapWordReadback;
  CommittedBuffer counterA;  // stride 4, P
  CommittedBuffer counterB;
  // The frame state the frame's passes share (u34): a header, then one word
  // per 8 x 8 tile of the render size (records/frame_state.h).
  CommittedBuffer frameState;
};

// The sizes of one creation.
struct SceneDeviceBufferSizing {
  int32_t renderWidth = 0;
  int32_t renderHeight = 0;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t deviceCount = 1;
  SceneDeviceBufferRequest request;
  int32_t lightCacheEntries = 0;                  // with request.lightCache
  const LightResamplingContext* rtxdi = nullptr;  // with request.useRtxdi
  int32_t reservoirArrays = 2;
  const float* lutEntries = nullptr;  // three floats per entry
  int32_t lutEntryCount = 0;
  bool withPerPixelBytes = false;  // the device has multimatte buffers
};

// The buffers of the table that grow with the frame.
enum class FrameBuffer {
  kPerPixelBytes,
  kReservoirs,
  kPresampling,
  kScratchA,
  kScratchB,
  kFloat,
  kLightCacheA,
  kLightCacheB,
  kPickIds,
  kCounterA,
  kCounterB,
  kFrameState,
};
struct FrameBufferSize {
  int64_t count = 0;  // 0 for a buffer a creation of these sizes does not make
  int32_t stride = 0;
};
// What createSceneDeviceBuffers makes of each for `sizing`; the memory
// estimate adds up the same sizes.
FrameBufferSize frameBufferSize(FrameBuffer buffer, const SceneDeviceBufferSizing& sizing);
// All of them on one device, the pick ids' read-back copy included.
uint64_t frameBufferBytes(const SceneDeviceBufferSizing& sizing);

// The per-pixel state only tracing reads (sums, pass stamps, depth): a job's
// last pass discards it before the chain composes, with counter A where no
// element save divides by it and the light cache's tables where no frame
// follows.
inline constexpr FrameBuffer kTracingOnlyBuffers[] = {FrameBuffer::kScratchA, FrameBuffer::kScratchB,
                                                      FrameBuffer::kFloat, FrameBuffer::kCounterB};
// The buffer of the table that holds `which`; null for the frame state.
CommittedBuffer* frameBufferOf(SceneDeviceBuffers& buffers, FrameBuffer which);

// Creates the rows of the table after the output buffers, in order, each
// replacing its slot. Rows whose condition fails are released, except that
// without resampling the neighbour offsets and the per-frame pair stay.
void createSceneDeviceBuffers(Device& device, const SceneDeviceBufferSizing& sizing, SceneDeviceBuffers& buffers);

// The first buffer the passes need that is missing, or null when all exist.
const char* missingSceneDeviceBuffer(const SceneDeviceBuffers& buffers, const SceneDeviceBufferSizing& sizing);

// "LUT Data" of `count` entries (count 0 empties it, stride 12).
void uploadLutData(Device& device, SceneDeviceBuffers& buffers, const float* entries, int32_t count);

}  // namespace zvdx
