// Importance maps of textured emitters: the sampling table of one source
// texture, built by a fixed sequence of record-4 passes on the primary device
// and copied to every other device.
#include <algorithm>
#include <cstring>

#include "platform/d3d12/d3d12_device.h"
#include "platform/win32/win32_sync.h"
#include "utils/core/thread_manager.h"
#include "utils/core/timer.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/command_wrapper_list.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/ray_dispatch.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/records/control_data.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/importance_map_passes.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

namespace {

constexpr char kSite[] = "zvdx::Scene::createImportanceMap";
constexpr int32_t kMapSlot = 327;            // heap slot of the map; the scratch texture follows
constexpr uint32_t kSharedHeapFlags = 0x21;  // shared, shared across adapters

// Addresses the record as plain 32-bit words: word 32 is bytes 128 to 131. Nothing checks the
// range, so the word must lie inside ControlData.
void setWord(ControlData& record, int word, uint32_t value) {
  std::memcpy(reinterpret_cast<std::byte*>(&record) + 4 * word, &value, 4);
}

// Logs how long the build took when it took at least a millisecond, on every way out.
struct BuildTimer {
  ZUtils::Timer timer;
  ~BuildTimer() {
    const int64_t ms = timer.elapsed(ZUtils::Timer::kMilliseconds);
    if (ms >= 1) logInfo(&logHandler, "%s took %d milliseconds to execute.", "createImportanceMap", int(ms));
  }
};

// Compares the D3D12 device objects, so two entries match when they are nodes of one linked
// adapter driven through a single ID3D12Device.
bool sameAdapter(const Device& a, const Device& b) { return a.device.get() == b.device.get(); }

}  // namespace

// The result always comes back through handleOut, which is emptied first: a failed build leaves no
// map rather than the previous one. The passes alternate between the map and a scratch texture on
// device 0, the finished table ends up in the map, and the copies for the other devices are taken
// from there. totalOut is written only when the total could be read back, so the caller should set
// it beforehand.
TextureHandle& Scene::createImportanceMap(TextureHandle& handleOut, int32_t sourceSlot, int32_t width,
                                          int32_t height, int32_t sourceKind, float* totalOut) {
  // Declared before every other local, so it is destroyed last and the logged time includes
  // releasing the temporary textures and heaps.
  BuildTimer buildTimer;
  handleOut.release();
  // Without a usable scene and heap the passes would not run, and an unwritten
  // table would pass for a map.
  if (!textureManager || width <= 0 || height <= 0 || devices.count == 0 ||
      deviceData.count < devices.count || loadState != 0 || descriptorHeaps.perDevice.empty() ||
      !descriptorHeaps.perDevice[0].heap || !devices[0]->directWrapper)
    return handleOut;

  const int32_t mapWidth = width + int32_t(kImportanceMapExtraColumns);
  const int32_t mapHeight = height + int32_t(kImportanceMapExtraRows);
  ZUtils::Table<ID3D12ResourcePtr, 100> mapTextures;
  // Makes one texture per device under a single handle. The count is checked next because the copy
  // loop further down looks up a target for each device.
  TextureHandle map = textureManager->createTexture(mapWidth, mapHeight, 1, 32, true, &mapTextures, false, false);
  if (map.empty() || mapTextures.count != devices.count) {
    map.release();
    return handleOut;
  }
  for (int32_t d = 0; d < mapTextures.count; ++d) mapTextures[d]->SetName(u"Importance Map");

  Device& primary = *devices[0];
  CommandWrapper& direct = *primary.directWrapper;
  const ID3D12ResourcePtr mapTexture = textureManager->getTextureResource(map.index, 0);
  const D3D12_HEAP_PROPERTIES local{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                    D3D12_MEMORY_POOL_UNKNOWN, primary.nodeMask, primary.nodeMask};
  // Exists on the primary device only, with the same size as the map. It starts in the
  // unordered-access state because the passes may write to it before any transition is recorded.
  const ID3D12ResourcePtr scratch = createTexture2D(primary, mapWidth, mapHeight, DXGI_FORMAT_R32_FLOAT,
                                                    D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                                    D3D12_RESOURCE_STATE_UNORDERED_ACCESS, local, 1);
  if (!scratch) {  // reported by the creation
    map.release();
    return handleOut;
  }
  scratch->SetName(u"Importance Map Scratch");

  // Slots 327 and 328 show what the primary record holds.
  const auto refillHeap = [this] {
    setDescriptorHeapSources();
    for (int32_t d = 0; d < deviceData.count && size_t(d) < descriptorHeaps.perDevice.size(); ++d) {
      SceneSlotSource* sources = descriptorHeaps.perDevice[size_t(d)].sources;
      sources[kMapSlot].resource = deviceData[d].importanceMapTexture.get();
      sources[kMapSlot + 1].resource = deviceData[d].importanceMapScratch.get();
    }
    descriptorHeaps.fill(devices, descriptorHeaps.stamps, loadState);
    publishDescriptorHeaps();
  };
  DeviceData& data = deviceData[0];
  data.importanceMapTexture = mapTexture;
  data.importanceMapScratch = scratch;
  refillHeap();

  ControlData control;
  getDefaultControlData(control);
  // Words 32 to 34 hold for the whole build, while words 35 to 39 change from pass to pass.
  setWord(control, 32, uint32_t(sourceSlot));
  setWord(control, 33, uint32_t(width));
  setWord(control, 34, uint32_t(height));

  const ImportanceMapPlan plan = planImportanceMap(uint32_t(width), uint32_t(height), uint32_t(sourceKind));
  ID3D12Resource* totalBuffer = data.buffers.importanceMapWord.resource.get();
  ID3D12Resource* totalReadback = data.buffers.importanceMapWordReadback.get();
  // The total is optional: without a destination or either buffer the passes run just the same.
  const bool readTotal = totalOut && totalBuffer && totalReadback;
  // The passes share one control record, so each is uploaded, dispatched and waited for before the
  // next one changes the words.
  for (size_t p = 0; p < plan.passes.size(); ++p) {
    const ImportanceMapPass& pass = plan.passes[p];
    setWord(control, 35, pass.stage);
    // Each stage sets only its own words; the others keep what the stage before left.
    if (pass.stage <= 1 || pass.stage == 3) setWord(control, 36, pass.argument);
    // With the test above, stage 0 sets words 36 to 38, stage 1 sets 36 to 39, stage 2 sets 37 and
    // 38, and stage 3 sets 36 and 39.
    if (pass.stage <= 2) {
      setWord(control, 37, pass.input);
      setWord(control, 38, pass.output);
    }
    if (pass.stage == 1 || pass.stage == 3) setWord(control, 39, pass.last);
    // The copy is recorded ahead of this pass's dispatch on the same list, so it captures the
    // total as the earlier passes left it. The buffer goes back to unordered access before the
    // dispatch.
    if (readTotal && p == plan.totalReadBefore) {
      direct.transition(totalBuffer, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
      direct.commandList->CopyBufferRegion(totalReadback, 0, totalBuffer, 0, 4);
      direct.transition(totalBuffer, D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    }
    uploadControlData(control, false);
    RayDispatchParams request;
    request.width = int32_t(pass.gridWidth);
    request.height = int32_t(pass.gridHeight);
    // Device 0 alone runs the passes.
    request.devices.append(0);
    dispatchRays(request, kRayGenImportanceMap, false);  // executes the primary list
    direct.waitForIdle();
    // The readback memory holds the value only once the list has run, hence the read after the
    // wait and not next to the copy.
    if (readTotal && p == plan.totalReadBefore) readBuffer(totalOut, totalReadback, 4);
  }

  // Makes the last pass's writes to the map complete before the copies below read it.
  direct.uavBarrier(mapTexture.get());
  // A result of 1 means that the last pass left the table in the scratch texture, so it is copied
  // over. Both branches leave the map in COPY_SOURCE, which all the later transitions take as
  // their starting state.
  if (plan.result == 1) {
    direct.transition(mapTexture.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                      D3D12_RESOURCE_STATE_COPY_DEST);
    direct.transition(scratch.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
    direct.commandList->CopyResource(mapTexture.get(), scratch.get());
    direct.transition(mapTexture.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  } else {
    direct.transition(mapTexture.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                      D3D12_RESOURCE_STATE_COPY_SOURCE);
  }

  ZUtils::Table<ID3D12HeapPtr, 100> sharedHeaps;
  ZUtils::Table<ID3D12ResourcePtr, 100> sharedTextures;
  // Shared ending for every path after the passes. The primary list must be idle by then, because
  // the scratch texture is released when the function returns and the slots are refilled without
  // it. The handle is assigned before the local one is released, while the map is still held.
  const auto finish = [&](bool built) -> TextureHandle& {
    data.importanceMapTexture.reset();
    data.importanceMapScratch.reset();
    refillHeap();
    restoreControlData(false);
    if (built) handleOut = map;
    map.release();
    return handleOut;
  };

  if (devices.count == 1) {
    direct.transition(mapTexture.get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_GENERIC_READ);
    direct.execute();
    direct.waitForIdle();
    return finish(true);
  }

  sharedHeaps.setCount(devices.count);
  sharedTextures.setCount(devices.count);
  // The node count is the number of linked GPUs behind the primary's device object. The test below
  // amounts to devices.count > primaryNodes: three devices with two nodes give 3 - 2 + 1 = 2 and
  // take the shared heap, while two devices with two nodes give 1 and skip it.
  const int32_t primaryNodes = int32_t(primary.device->GetNodeCount());
  if (devices.count - primaryNodes + 1 > 1) {
    // Some device sits on another adapter: the map travels through a heap both see.
    D3D12_RESOURCE_DESC desc{D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                             0,
                             uint64_t(mapWidth),
                             uint32_t(mapHeight),
                             1,
                             1,
                             DXGI_FORMAT_R32_FLOAT,
                             {1, 0},
                             D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                             D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER};
    const uint64_t size = primary.device->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes;
    // The budget is tested only when the check is on and the adapter is known. A failed query does
    // not stop the build.
    if (primary.defaultMemory.budgetCheck && primary.adapter) {
      DXGI_QUERY_VIDEO_MEMORY_INFO info{};
      if (SUCCEEDED(primary.adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info)) &&
          info.Budget < info.CurrentUsage + size) {
        logError(&logHandler,
                 "ERROR: Not enough memory for shared EIM buffers (%lld available, %lld required)",
                 (long long)(int64_t(info.Budget) - int64_t(info.CurrentUsage)), (long long)size);
        // The list already refers to the map and the scratch texture, so it is run and drained
        // before finish lets go of them.
        direct.execute();
        direct.waitForIdle();
        return finish(false);
      }
    }

    D3D12_HEAP_DESC heapDesc{};
    heapDesc.SizeInBytes = size;
    // The heap lives on the primary's node but is visible to all of its nodes.
    heapDesc.Properties = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                           D3D12_MEMORY_POOL_UNKNOWN, primary.nodeMask, uint32_t(primary.allNodesMask)};
    heapDesc.Flags = D3D12_HEAP_FLAGS(kSharedHeapFlags);
    // A failure from here on is reported and leaves null entries in the two tables. The later
    // steps test for those instead of returning early.
    HRESULT hr = primary.device->CreateHeap(&heapDesc, IID_PPV_ARGS(sharedHeaps[0].put()));
    HANDLE handle = nullptr;
    if (FAILED(hr)) {
      reportHResult(nullptr, hr, kSite, __LINE__);
    } else if (FAILED(hr = primary.device->CreateSharedHandle(sharedHeaps[0].get(), nullptr, GENERIC_ALL,
                                                              u"Importance Map Shared Heap", &handle))) {
      reportHResult(nullptr, hr, kSite, __LINE__);
    } else {
      for (int32_t d = 1; d < devices.count; ++d) {
        const Device& other = *devices[d];
        // Later nodes of the primary's adapter can read the map directly, so they need no shared
        // heap. The source choice in the copy loop uses the same condition, and the two must
        // agree.
        if (sameAdapter(other, primary) && other.nodeIndex > primary.nodeIndex) continue;
        hr = other.device->OpenSharedHandle(handle, IID_PPV_ARGS(sharedHeaps[d].put()));
        if (FAILED(hr)) reportHResult(nullptr, hr, kSite, __LINE__);
      }
      // Heaps that were opened keep their own references, so the handle is no longer needed.
      win32::CloseHandle(handle);
    }
    for (int32_t d = 0; d < devices.count; ++d) {
      if (!sharedHeaps[d]) continue;
      // The primary writes the shared texture and the others only read it, so each is created in
      // the state of its first use.
      const D3D12_RESOURCE_STATES state =
          d == 0 ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COPY_SOURCE;
      // Each device places the same description at offset 0 of the same heap, so what the primary
      // copies in is what the others see.
      hr = devices[d]->device->CreatePlacedResource(sharedHeaps[d].get(), 0, &desc, state, nullptr,
                                                    IID_PPV_ARGS(sharedTextures[d].put()));
      if (FAILED(hr))
        reportHResult(nullptr, hr, kSite, __LINE__);
      else
        sharedTextures[d]->SetName(u"Shared Importance Map");
    }
    if (sharedTextures[0]) {
      direct.commandList->CopyResource(sharedTextures[0].get(), mapTexture.get());
      direct.transition(sharedTextures[0].get(), D3D12_RESOURCE_STATE_COPY_DEST,
                        D3D12_RESOURCE_STATE_COPY_SOURCE);
    }
  }
  // No fence links the devices' queues here. This wait is what guarantees that the map and its
  // shared copy are finished before another device reads them.
  direct.execute();
  direct.waitForIdle();

  for (int32_t d = 1; d < devices.count; ++d) {
    Device& other = *devices[d];
    if (!other.directWrapper) continue;
    const ID3D12ResourcePtr target = textureManager->getTextureResource(map.index, d);
    ID3D12Resource* source = sameAdapter(other, primary) && other.nodeIndex > primary.nodeIndex
                                 ? mapTexture.get()
                                 : sharedTextures[d].get();
    if (!target || !source) continue;  // the shared objects reported why
    CommandWrapper& w = *other.directWrapper;
    // The target is taken from unordered access and returned to it around the copy.
    w.transition(target.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_DEST);
    w.commandList->CopyResource(target.get(), source);
    w.transition(target.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  }
  // With two devices there is only one list to submit, so threads are used from three devices up.
  // The job starts at device 1 because the primary has already been drained.
  if (devices.count >= 3 && threadManager) {
    SubmitAndWaitAllMT job(devices);
    job.firstDevice = 1;
    threadManager->run(devices.count - 1, &job, nullptr, 0);
    // Any device that the job did not mark as drained is submitted and waited for here, so every
    // copy is finished before the primary changes the map's state.
    for (int32_t d = 1; d < devices.count; ++d)
      if (!job.drained[d].load(std::memory_order_acquire) && devices[d]->directWrapper) {
        devices[d]->directWrapper->execute();
        devices[d]->directWrapper->waitForIdle();
      }
  } else {
    for (int32_t d = 1; d < devices.count; ++d)
      if (devices[d]->directWrapper) {
        devices[d]->directWrapper->execute();
        devices[d]->directWrapper->waitForIdle();
      }
  }
  // Once the others have their copies, the primary's shaders read the map
  // as they do with one device; left in COPY_SOURCE it could not be sampled.
  direct.transition(mapTexture.get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_GENERIC_READ);
  direct.execute();
  direct.waitForIdle();
  return finish(true);
}

}  // namespace zvdx
