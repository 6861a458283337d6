#pragma once
// Starting the scene's ray-tracing passes on each device of a request: grid
// sizing by pass, the overlay-update stage, splitting of long path-tracing
// passes, timestamps, and the per-device control data of image passes (which
// rows each GPU traces). The command recording itself sits behind
// RayDispatchDevices so that the scene supplies its lists, heaps and buffers.
#include <cstdint>

#include "utils/core/table.h"
#include "zvdx/kernels/records/control_data.h"

namespace zvdx {

class LoadBalancer;

// Ray-generation record indices in the shader binding table.
enum RayGenIndex : int32_t {
  kRayGenOverlayUpdate = 0,
  kRayGenPathTracing = 1,
  kRayGenFindDistance = 2,
  kRayGenCollisionSampling = 3,
  kRayGenImportanceMap = 4,
  kRayGenBakeTexture = 5,
  kRayGenBakeClearCounters = 6,
  kRayGenDisplaceMesh = 7,
  kRayGenDisplaceMeshPass2 = 8,
  kRayGenDisplaceMeshPrepass = 9,
  kRayGenHairZeroIntervalTrees = 10,
  kRayGenHairMaxStrandsPerTri = 11,
  kRayGenHairValidStrandsPerThread = 12,
  kRayGenHairGenerateStrands = 13,
};

struct RayDispatchParams {
  int32_t width = 0;
  int32_t height = 0;
  int32_t sampleIndex = 0;  // control word 0
  int32_t passMode = 0;     // control word 28
  bool disableWorkLimit = false;
  bool stopOnRequest = false;  // control word 29
  uint32_t resumeStamp = 0;    // control word 30
  uint32_t previewBlock = 0;   // control word 31
  ZUtils::Table<int32_t, 100> devices;  // in the order they run the pass
};

// dispatchSplitting modes.
enum DispatchSplitMode : int32_t { kSplitOff = 0, kSplitAdaptive = 1, kSplitFixed = 2 };

// Split records a device buffer holds ("Control Data CPU SPLIT").
constexpr int32_t kMaxDispatchSplits = 128;

// The scene state a dispatch reads, taken when it starts.
struct RayDispatchState {
  int32_t loadState = 0;  // anything but 0 makes every dispatch a no-op
  bool overlayUpdate = false;
  int32_t dispatchSplitting = kSplitOff;
  float frameRate = 0.0f;  // passes per second
  int32_t frameSlot = 0;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t shadingGraphCount = 0;
  ControlData defaultControlData = {};  // the scene's getDefaultControlData
};

// What a dispatch needs of one device.
struct RayDispatchDeviceInfo {
  int32_t persistentThreadCount = 1;
  int32_t workValue = 0;
  bool reductionFlag = false;
};

// Recording on the devices of the scene. Every call names the device index;
// beginPass and execute bracket one device's recording.
class RayDispatchDevices {
 public:
  virtual ~RayDispatchDevices() = default;

  virtual RayDispatchDeviceInfo deviceInfo(int32_t device) = 0;
  // Takes the device's list and its ray-tracing interface (throws on failure).
  virtual void beginPass(int32_t device) = 0;
  // Heaps, state object, root signature and the two root tables; false when
  // the scene is not usable.
  virtual bool bindRayTracingPipeline(int32_t device) = 0;
  // Dispatches the record over width x height x 1 from the device's template.
  virtual void dispatch(int32_t device, int32_t rayGenIndex, int32_t width, int32_t height) = 0;
  virtual void bakeCounterBarrier(int32_t device) = 0;
  // Copies split record `index` of "Control Data CPU SPLIT" into "Control Data GPU".
  virtual void loadSplitRecord(int32_t device, int32_t index) = 0;
  virtual void writeTimestamp(int32_t device, int32_t queryIndex) = 0;
  // UAV barrier over the frame slot's per-frame resources and the UAV list.
  virtual void endOfPassBarriers(int32_t device, int32_t frameSlot) = 0;
  virtual void resolveTimestamps(int32_t device, int32_t frameSlot) = 0;
  // Closes and submits the list.
  virtual void execute(int32_t device) = 0;
  // Releases the ray-tracing interface; after execute, or alone when binding failed.
  virtual void releasePass(int32_t device) = 0;
  // "Control Data CPU" -> "Control Data GPU".
  virtual void uploadControlData(int32_t device, const ControlData& record) = 0;
  // `count` records into "Control Data CPU SPLIT".
  virtual void writeSplitRecords(int32_t device, const ControlData* records, int32_t count) = 0;
};

// Split count and pixels per split of a path-tracing pass of width x height
// pixels on a device keeping threadCount threads resident.
void computeDispatchSplits(int32_t mode, float frameRate, int32_t threadCount, int32_t width, int32_t height,
                           int32_t& splitCount, int32_t& pixelsPerSplit);

// Deals `height` rows to the devices in turns of their weights, the last
// grant cut to what is left. Non-positive weights get no rows; when no
// weight is positive every device gets weight 1. Returns the period (sum of
// the weights used); usedWeights may be null.
int32_t dealImageRows(const int32_t* weights, int32_t deviceCount, int32_t height, int32_t* rows,
                      int32_t* usedWeights);

class RayDispatcher {
 public:
  explicit RayDispatcher(RayDispatchDevices& devices) : m_devices(devices) {}

  // rowsPerDevice: one grid height (or work count) per entry of params.devices;
  // null means params.height.
  void dispatchRays(const RayDispatchState& state, const RayDispatchParams& params, int32_t rayGenIndex,
                    bool timed, const int32_t* rowsPerDevice = nullptr);

  // weights: one row weight per entry of params.devices (ignored with one device).
  void dispatchImagePass(const RayDispatchState& state, const RayDispatchParams& params,
                         const int32_t* weights, int32_t rayGenIndex);
  // Row weights from the load balance's per-device slice counts.
  void dispatchImagePass(const RayDispatchState& state, const RayDispatchParams& params,
                         const LoadBalancer& loadBalance, int32_t rayGenIndex);

 private:
  RayDispatchDevices& m_devices;
};

}  // namespace zvdx
