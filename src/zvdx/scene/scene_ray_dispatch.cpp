// The scene's side of ray dispatch: what the dispatcher reads of the scene
// and binds on each device, gathered from the device records when a
// dispatch starts.
#include <algorithm>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/device/ray_dispatch_d3d12.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_device_buffers.h"
#include "zvdx/scene/scene_frame_constants.h"
#include "zvdx/scene/shader_binding_table.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {

namespace {

ID3D12Resource* resourceOf(const CommittedBuffer& b) { return b.resource.get(); }

// The 4-entry query heap and its 32-byte read-back, made on first use.
void ensureTimestampResources(Device& device, Scene::DeviceData& data) {
  // Four timestamps of 8 bytes each make up the 32 bytes of the read-back buffer. A failed
  // creation leaves the pointer empty, so the next call tries again.
  if (!data.timestampQueries) {
    const D3D12_QUERY_HEAP_DESC desc{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 4, device.nodeMask};
    const HRESULT hr = device.device->CreateQueryHeap(&desc, IID_PPV_ARGS(data.timestampQueries.put()));
    if (FAILED(hr)) {
      reportHResult(nullptr, hr, "zvdx::Scene::dispatchRays", __LINE__);
      data.timestampQueries.reset();
    }
  }
  if (!data.timestampReadback) {
    const D3D12_HEAP_PROPERTIES heap =
        Device::heapProperties(D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                               D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask);
    data.timestampReadback =
        createBuffer(device, 32, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
    setDebugName(data.timestampReadback, "Timestamp ReadBack", nullptr);
  }
}

}  // namespace

// Takes a snapshot by value for one dispatch. Without devices the reduction flag passed on is
// false, and without a shading graph manager the graph count is 0.
RayDispatchState Scene::rayDispatchState() const {
  RayDispatchState s;
  s.loadState = loadState;
  s.overlayUpdate = overlayUpdate;
  s.dispatchSplitting = dispatchSplitting;
  s.frameRate = float(frameRate);
  s.frameSlot = frameSlot;
  s.outputWidth = outputWidth;
  s.outputHeight = outputHeight;
  s.shadingGraphCount = shadingGraphManager ? shadingGraphManager->graphCount() : 0;
  s.defaultControlData = makeDefaultControlData(devices.count > 0 && devices[0]->reductionFlag, nullptr);
  return s;
}

// The recorder reaches the device records through this lookup. The pointer leads into a vector
// that rayDispatchDevices resizes and refills, so it should not be kept across such a call.
RayDispatchDeviceResources* Scene::rayDispatchResources(int32_t d) {
  if (d < 0 || size_t(d) >= m_rayDispatchResources.size()) return nullptr;
  return &m_rayDispatchResources[size_t(d)];
}

// Refills the record of each device on every call, so that replaced heaps, buffers or pipelines
// are picked up by the next dispatch. The records mostly hold plain pointers, and ownership stays
// with the device, the scene data and the hub.
D3D12RayDispatchDevices& Scene::rayDispatchDevices() {
  m_rayDispatchResources.resize(size_t(std::min(devices.count, deviceData.count)));
  for (int32_t d = 0; d < int32_t(m_rayDispatchResources.size()); ++d) {
    Device& device = *devices[d];
    DeviceData& data = deviceData[d];
    RayDispatchDeviceResources& r = m_rayDispatchResources[size_t(d)];
    // Starting from an empty record also empties the barrier lists, which would otherwise grow
    // with every call.
    r = RayDispatchDeviceResources();

    r.direct = device.directWrapper;
    // Until the hub has a pipeline for this device, the state object keeps its default value.
    if (hub && hub->pipelines && d < hub->pipelines->count)
      r.stateObject = (*hub->pipelines)[d].stateObject.get();
    r.rootSignature = data.sceneRootSignature.get();
    r.resourceHeap = data.sceneDescriptorHeap.get();
    r.samplerHeap = data.samplerHeap.get();
    // The template holds ray-generation record 0; the others follow it.
    r.dispatchTemplate = data.dispatchTemplate;
    r.shaderTableAddress = data.dispatchTemplate.RayGenerationShaderRecord.StartAddress;
    r.rayGenRecordStride = ShaderBindingTable::recordStride;
    if (device.device) ensureTimestampResources(device, data);
    r.timestampHeap = data.timestampQueries.get();
    r.timestampReadback = data.timestampReadback.get();
    r.bakeCounters = device.bakeCounters.get();

    const SceneDeviceBuffers& b = data.buffers;
    r.controlDataCpu = b.controlDataCpu.get();
    r.controlDataGpu = b.controlDataGpu.get();
    r.controlDataSplit = b.controlDataCpuSplit.get();
    // The end-of-pass barrier: the slot's outputs, the two per-pixel scratch
    // buffers, then the other buffers the passes write.
    for (int32_t slot = 0; slot < 2; ++slot) {
      // Both slots are filled whichever one is current. Outputs and scratch buffers are appended
      // unconditionally, while the remaining six are appended only when they exist.
      std::vector<ID3D12Resource*>& list = r.passUavResources[slot];
      for (const ID3D12ResourcePtr& output : b.frameOutputs[slot]) list.push_back(output.get());
      list.push_back(resourceOf(b.scratchA));
      list.push_back(resourceOf(b.scratchB));
      for (const CommittedBuffer* more :
           {&b.floatBuffer, &b.lightCacheA, &b.lightCacheB, &b.lightCacheCounter, &b.counterA, &b.counterB})
        if (ID3D12Resource* resource = resourceOf(*more)) list.push_back(resource);
    }

    // At least one thread is reported, matching the lower bound in computeDispatchSplits below.
    r.info.persistentThreadCount = std::max(1, device.threadCount);
    r.info.workValue = device.workValue;
    r.info.reductionFlag = device.reductionFlag;
  }
  // Made once and then reused. It captures this scene and the address of loadState, so it sees
  // later changes to both but depends on the scene staying at the same address. The lookup goes by
  // index, so a resized vector does not leave it with an old record.
  if (!m_rayDispatchDevices)
    m_rayDispatchDevices = std::make_unique<D3D12RayDispatchDevices>(
        [this](int32_t d) { return rayDispatchResources(d); }, &loadState);
  return *m_rayDispatchDevices;
}

bool Scene::bindRayTracingPipeline(int32_t deviceIndex) {
  if (loadState != 0) return false;
  // The fur code binds on the device's open list before its own dispatches.
  D3D12RayDispatchDevices& recorder = rayDispatchDevices();
  // Binding has to sit between beginPass and releasePass, and the pass is released even when
  // binding fails.
  recorder.beginPass(deviceIndex);
  const bool bound = recorder.bindRayTracingPipeline(deviceIndex);
  recorder.releasePass(deviceIndex);
  return bound;
}

void Scene::computeDispatchSplits(int32_t deviceIndex, int32_t width, int32_t height, int32_t& splitCount,
                                  int32_t& pixelsPerSplit) const {
  // An index outside the device list counts as one thread instead of failing.
  const int32_t threads =
      deviceIndex >= 0 && deviceIndex < devices.count ? std::max(1, devices[deviceIndex]->threadCount) : 1;
  // The qualification is needed because the member of the same name hides the free function inside
  // this class.
  zvdx::computeDispatchSplits(dispatchSplitting, float(frameRate), threads, width, height, splitCount,
                              pixelsPerSplit);
}

// Gathering the device records comes first, since the dispatcher works on the recorder it returns.
// The load state is not tested here but travels in the snapshot and through the recorder's pointer
// to it.
void Scene::dispatchRays(const RayDispatchParams& params, int32_t rayGenIndex, bool timed,
                         const int32_t* rowsPerDevice) {
  RayDispatcher(rayDispatchDevices())
      .dispatchRays(rayDispatchState(), params, rayGenIndex, timed, rowsPerDevice);
}

// Unlike dispatchRays, this leaves before the device records are gathered, so an unloaded scene
// does not create timestamp resources here either.
void Scene::dispatchImagePass(const RayDispatchParams& params, const LoadBalancer& loadBalance,
                              int32_t rayGenIndex) {
  if (loadState != 0) return;  // nothing is uploaded for a pass that will not run
  RayDispatcher(rayDispatchDevices()).dispatchImagePass(rayDispatchState(), params, loadBalance, rayGenIndex);
}

}  // namespace zvdx
