// The scene's per-device frame resources: the frame-slot views at the head
// of every scene heap, the sky bake and the wind animation.
#include "zvdx/scene/scene_frame_resources.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/blas_tmp_resources.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/device/resource_views.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

namespace {

using View = FrameSlotView;

// The order of the rows is the order of the descriptors at the head of the scene heap, so moving a
// row changes what a shader finds at that index. The array has one row fewer than the view count
// because writeFrameSlotViews adds the texture bake target last. A forgotten row would be filled
// with zeros without a compiler error. The stride is 0 for the kinds that do not use it.
constexpr View kViews[kFrameSlotViewCount - 1] = {
    // The current slot, unordered access.
    {kOutputBeauty, true, true, View::kStructured, 8},
    {kOutputOverlay, true, true, View::kTexture2D, 0},
    {kOutputNormalDepth, true, true, View::kStructured, 8},
    {kOutputSvgfId, true, true, View::kStructured, 4},
    {kOutputWorldPosition, true, true, View::kStructured, 16},
    {kOutputMaterialParams, true, true, View::kStructured, 12},
    {kOutputVelocity, true, true, View::kStructured, 8},
    {kOutputAlbedo, true, true, View::kStructured, 8},
    {kOutputAdditional, true, true, View::kStructured, 16},
    {kOutputCheckerNormalDepth, true, true, View::kStructured, 8},
    {kOutputCheckerSvgfId, true, true, View::kStructured, 4},
    {kOutputCheckerVelocity, true, true, View::kStructured, 8},
    {kOutputCheckerReflectedAlbedo, true, true, View::kStructured, 8},
    {kOutputCheckerRgb, true, true, View::kStructured, 8},
    {kOutputNoiseLevel, true, true, View::kTypedFloat, 0},
    {kOutputLighting, true, true, View::kStructured, 12},
    {kOutputGi, true, true, View::kStructured, 12},
    {kOutputReflection, true, true, View::kStructured, 12},
    {kOutputSpecular, true, true, View::kStructured, 12},
    {kOutputRefraction, true, true, View::kStructured, 12},
    {kOutputAtmosphere, true, true, View::kStructured, 12},
    {kOutputDiffuseFilter, true, true, View::kStructured, 12},
    {kOutputObjectMask, true, true, View::kStructured, 12},
    {kOutputMaterialMask, true, true, View::kStructured, 12},
    {kOutputSinglePass, true, true, View::kStructured, 8},
    // The other slot, shader resources: what the previous frame wrote.
    {kOutputVelocity, false, false, View::kStructured, 8},
    {kOutputCheckerRgb, false, false, View::kStructured, 8},
    {kOutputCheckerReflectedAlbedo, false, false, View::kStructured, 8},
    {kOutputAlbedo, false, false, View::kStructured, 8},
    {kOutputAdditional, false, false, View::kStructured, 16},
    {kOutputNormalDepth, false, false, View::kStructured, 8},
    {kOutputLighting, false, false, View::kStructured, 12},
    {kOutputGi, false, false, View::kStructured, 12},
    {kOutputReflection, false, false, View::kStructured, 12},
    {kOutputSpecular, false, false, View::kStructured, 12},
    {kOutputRefraction, false, false, View::kStructured, 12},
    {kOutputAtmosphere, false, false, View::kStructured, 12},
    {kOutputDiffuseFilter, false, false, View::kStructured, 12},
    {kOutputObjectMask, false, false, View::kStructured, 12},
    {kOutputMaterialMask, false, false, View::kStructured, 12},
    {kOutputWorldPosition, false, false, View::kStructured, 16},
    {kOutputMaterialParams, false, false, View::kStructured, 12},
};

// Keeps the fractional part, also for negative input: 1.25 gives 0.25 and -0.25 gives 0.75.
float wrap01(double v) {
  const float f = float(v - std::floor(v));
  return f < 1.0f ? f : 0.0f;  // a tiny negative value may round up to 1
}

D3D12_HEAP_PROPERTIES heapOf(const Device& device, D3D12_HEAP_TYPE type) {
  return Device::heapProperties(type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN,
                                device.nodeMask);
}

}  // namespace

const FrameSlotView* frameSlotViews() { return kViews; }

// The handle is passed by reference from one view to the next, so each row must write exactly one
// descriptor, or all views after it land in the wrong place.
void writeFrameSlotViews(const ID3D12DevicePtr& device, const FrameSlotOutputs& outputs,
                         ID3D12Resource* textureBakeTarget, int32_t frameSlot, uint32_t elements,
                         D3D12_CPU_DESCRIPTOR_HANDLE& handle, uint32_t increment) {
  // Only the lowest bit picks the slot, so the caller may pass a running number: slot 3 writes to
  // outputs[1] and reads what was left in outputs[0].
  const int32_t current = frameSlot & 1;
  for (const View& v : kViews) {
    ID3D12Resource* r = outputs[v.currentSlot ? current : current ^ 1][v.output].get();
    switch (v.kind) {
      case View::kTexture2D:
        createTexture2DUAV(device, handle, increment, r, 0);
        break;
      case View::kTypedFloat:
        createTypedBufferUAV(device, handle, increment, r, elements, DXGI_FORMAT_R32_FLOAT, 0);
        break;
      case View::kStructured:
        if (v.unorderedAccess)
          createStructuredBufferUAV(device, handle, increment, r, elements, v.stride);
        else
          createStructuredBufferSRV(device, handle, increment, r, elements, v.stride, 0);
        break;
    }
  }
  // This is the one view missing from the table. It must stay last to keep the table's indices
  // unchanged.
  createTexture2DUAV(device, handle, increment, textureBakeTarget, 0);
}

// Three counts come first, then one run of angles for each count: 3 + 275 + 205 + 292 = 775 words.
// The list is built on the first call and shared afterwards, so callers must not expect a fresh
// copy.
const std::vector<uint32_t>& skyModelTableHead() {
  static const std::vector<uint32_t> head = [] {
    const uint32_t counts[3] = {275, 205, 292};
    std::vector<uint32_t> t(counts, counts + 3);
    constexpr double kStep = 0.5 * std::numbers::pi / 180.0;
    for (uint32_t c : counts)
      for (uint32_t i = 0; i < c; ++i) {
        // Angles go in half-degree steps, in radians, starting two steps below zero: i = 0 is -1
        // degree, i = 2 is 0, and the last of the 275 is 136 degrees.
        const float angle = float((-2.0 + double(i)) * kStep);
        uint32_t bits;
        // The table holds 32-bit words, so the float's bits are copied unchanged; a conversion to
        // an integer would cut the angle to a whole number.
        std::memcpy(&bits, &angle, 4);
        t.push_back(bits);
      }
    return t;
  }();
  return head;
}

// Gives the whole table with zeros after the head. createSkyBakeResources does not need it,
// because it uploads the head alone into a zeroed buffer.
std::vector<uint32_t> skyModelTable() {
  std::vector<uint32_t> t(size_t(kSkyModelTableValues), 0u);
  const std::vector<uint32_t>& head = skyModelTableHead();
  std::copy(head.begin(), head.end(), t.begin());
  return t;
}

// Moves two pairs of noise offsets against the wind, the second pair six times as fast as the
// first. With angle 0 and dt 1, an offset[1] of 0.03 becomes -0.0325 and wraps to 0.9675. The
// offsets stay in 0 to 1, while the time grows without a wrap.
WindStep advanceWind(const float offsets[4], float time, float windAngle, float dt) {
  const double s = std::sin(double(windAngle)), c = std::cos(double(windAngle));
  WindStep out;
  out.noiseOffsets[0] = wrap01(double(offsets[0]) - double(dt) * 0.0625 * s);
  out.noiseOffsets[1] = wrap01(double(offsets[1]) - double(dt) * 0.0625 * c);
  out.noiseOffsets[2] = wrap01(double(offsets[2]) - double(dt) * 0.375 * s);
  out.noiseOffsets[3] = wrap01(double(offsets[3]) - double(dt) * 0.375 * c);
  out.time = time + dt;
  return out;
}

// The scene's side.

void Scene::setFrameSlot(int32_t slot, int32_t passes) {
  // The slot must be stored before the loop, because the member writeFrameSlotViews reads it to
  // tell the current outputs from the previous ones.
  frameSlot = slot;
  passCounter += passes;
  for (int32_t d = 0; d < devices.count && d < deviceData.count; ++d) {
    ID3D12DescriptorHeap* heap = deviceData[d].sceneDescriptorHeap.get();
    // Made before the first frame; absent only when its creation failed,
    // which left the scene broken and nothing to trace.
    if (!heap) continue;
    // The frame-slot views start at the very beginning of the heap, so each slot change overwrites
    // the same descriptors in place.
    D3D12_CPU_DESCRIPTOR_HANDLE handle = heap->GetCPUDescriptorHandleForHeapStart();
    const uint32_t increment =
        devices[d]->device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    writeFrameSlotViews(d, handle, increment);
  }
}

void Scene::writeFrameSlotViews(int32_t deviceIndex, D3D12_CPU_DESCRIPTOR_HANDLE& cpuHandle,
                                uint32_t increment) {
  const CameraParams* camera = cameras.empty() ? nullptr : currentCameraParams();
  // Negative sizes are raised to 0 before the cast, which would otherwise turn them into huge
  // counts. A 1920 by 1080 camera gives 2073600 elements, and a scene without cameras gives 0.
  const uint32_t elements =
      camera ? uint32_t(std::max(camera->renderWidth, 0)) * uint32_t(std::max(camera->renderHeight, 0)) : 0;
  const DeviceData& data = deviceData[deviceIndex];
  zvdx::writeFrameSlotViews(devices[deviceIndex]->device, data.buffers.frameOutputs,
                            data.frameResources.textureBakeTarget.get(), frameSlot, elements, cpuHandle,
                            increment);
}

// Replaces the sky bake resources of all devices. The targets are made for every device before any
// is stored, so a failing target leaves every device without sky resources. Later failures affect
// a single device, and the users of these resources test complete() for that.
void Scene::createSkyBakeResources() {
  // Emptying this handle also makes the next ensureSkyBakeTexture create a manager texture again,
  // as it returns at once while the handle is set.
  skyBakeTexture.release();
  skyImportanceMap.release();
  for (DeviceData& data : deviceData) data.frameResources.skyBake = SkyBakeResources();

  // One target per device; the first bake with a texture manager replaces
  // them by a texture of the manager (ensureSkyBakeTexture).
  std::vector<ID3D12ResourcePtr> targets;
  for (int32_t d = 0; d < devices.count; ++d) {
    Device& device = *devices[d];
    // The table goes up through the direct list; without one nothing is made.
    ID3D12ResourcePtr t =
        device.device && device.directWrapper
            ? createTexture2D(device, skyBakeSize, skyBakeSize, DXGI_FORMAT_R32G32B32A32_FLOAT,
                              D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                              D3D12_RESOURCE_STATE_UNORDERED_ACCESS, heapOf(device, D3D12_HEAP_TYPE_DEFAULT),
                              1)
            : ID3D12ResourcePtr();
    if (!t) break;
    setDebugName(t, "SkyBake Texture", nullptr);
    targets.push_back(std::move(t));
  }
  // A device without a target ended the loop above early, so the sizes differ and nothing is kept.
  // The first test covers a scene with no devices.
  if (targets.empty() || int32_t(targets.size()) != devices.count) return;

  const std::vector<uint32_t>& head = skyModelTableHead();
  for (int32_t d = 0; d < devices.count; ++d) {
    Device& device = *devices[d];
    SkyBakeResources& sky = deviceData[d].frameResources.skyBake;
    sky.texture = targets[size_t(d)];

    // The heap holds one descriptor, the view of the bake target, and is shader visible because
    // dispatchSkyBake binds it directly. The view is written with an increment of 0, as no second
    // one follows.
    const D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1,
                                              D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, device.nodeMask};
    const HRESULT hr = device.device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(sky.heap.put()));
    if (FAILED(hr)) {
      reportHResult(nullptr, hr, "zvdx::Scene::createSkyBakeResources", __LINE__);
      sky.heap.reset();
    } else {
      D3D12_CPU_DESCRIPTOR_HANDLE handle = sky.heap->GetCPUDescriptorHandleForHeapStart();
      createTexture2DUAV(device.device, handle, 0, sky.texture.get(), 0);
    }

    // Committed buffers of its own: 14 MB would otherwise pin a heap in each
    // memory manager for the scene's whole life.
    const uint64_t bytes = uint64_t(kSkyModelTableValues) * 4;
    // Only the head's 775 words, 3100 bytes, pass through the upload heap, while the buffer the
    // shader reads has the table's full size.
    const uint64_t headBytes = uint64_t(head.size()) * 4;
    ID3D12ResourcePtr upload =
        createBuffer(device, headBytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_GENERIC_READ,
                     heapOf(device, D3D12_HEAP_TYPE_UPLOAD));
    sky.skyModel.resource =
        upload ? createBuffer(device, bytes, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST,
                              heapOf(device, D3D12_HEAP_TYPE_DEFAULT))
               : ID3D12ResourcePtr();
    if (sky.skyModel.resource) {
      // A committed buffer starts zeroed: only the head is copied, so the
      // rest of its 14 MB is never touched in a job without the sky.
      fillBuffer(upload, head.data(), headBytes);
      CommandWrapper& w = *device.directWrapper;
      w.commandList->CopyBufferRegion(sky.skyModel.resource.get(), 0, upload.get(), 0, headBytes);
      w.transition(sky.skyModel.resource.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                   D3D12_RESOURCE_STATE_GENERIC_READ);
      // The upload buffer is held only by a local pointer, but the GPU reads it after this scope
      // has ended. The wrapper has to keep it until the copy is done.
      w.deferReleaseCom(upload.get(), headBytes);
      w.execute();
      // Count and stride are set only once the table exists and its copy is recorded, so a failed
      // buffer keeps the values of a fresh SkyBakeResources.
      sky.skyModel.count = kSkyModelTableValues;
      sky.skyModel.stride = 4;
    }
    sky.dataGpu = createBuffer(device, kSkyBakeDataBytes, D3D12_RESOURCE_FLAG_NONE,
                               D3D12_RESOURCE_STATE_GENERIC_READ, heapOf(device, D3D12_HEAP_TYPE_DEFAULT));
    sky.dataCpu = createBuffer(device, kSkyBakeDataBytes, D3D12_RESOURCE_FLAG_NONE,
                               D3D12_RESOURCE_STATE_GENERIC_READ, heapOf(device, D3D12_HEAP_TYPE_UPLOAD));
    setDebugName(sky.dataGpu, "SkyBake Data GPU", nullptr);
    setDebugName(sky.dataCpu, "SkyBake Data CPU", nullptr);
  }
}

// Swaps the plain targets for a texture of the manager, once. Every condition is checked before
// the first device is changed, so a false result leaves the old targets in use and a later call
// can try again.
bool Scene::ensureSkyBakeTexture() {
  if (!skyBakeTexture.empty()) return true;
  if (!textureManager || skyBakeSize <= 0 || devices.count == 0 || deviceData.count < devices.count) return false;
  for (int32_t d = 0; d < devices.count; ++d)
    if (!deviceData[d].frameResources.skyBake.complete()) return false;
  ZUtils::Table<ID3D12ResourcePtr, 100> targets;
  TextureHandle texture =
      textureManager->createTexture(skyBakeSize, skyBakeSize, 4, 32, true, &targets, false, false);
  // The manager must have delivered one target for each device. Otherwise the handle is given
  // back, so a partly made texture is not kept.
  if (texture.empty() || targets.count != devices.count) {
    texture.release();
    return false;
  }
  for (int32_t d = 0; d < devices.count; ++d) {
    SkyBakeResources& sky = deviceData[d].frameResources.skyBake;
    setDebugName(targets[d], "SkyBake Texture", nullptr);
    // The old target may still be read by submitted work.
    if (devices[d]->directWrapper) devices[d]->directWrapper->deferReleaseCom(sky.texture.get(), 0);
    sky.texture = targets[d];
    // Tells dispatchSkyBake that the new target is still in the unordered-access state and needs
    // no transition before its first bake.
    sky.readable = false;
    // The heap's only view still describes the old target, so it has to be written again or the
    // next bake would go there.
    D3D12_CPU_DESCRIPTOR_HANDLE handle = sky.heap->GetCPUDescriptorHandleForHeapStart();
    createTexture2DUAV(devices[d]->device, handle, 0, sky.texture.get(), 0);
  }
  skyBakeTexture = texture;
  texture.release();
  return true;
}

// Records the bake on each device's direct list without submitting it, so the result exists only
// after a later execute. The parameters must point to at least kSkyBakeParamBytes bytes. A device
// with incomplete resources or no pipeline is skipped, and the others still bake.
void Scene::dispatchSkyBake(const void* parameters) {
  if (!parameters) return;
  // Rounds up so that the last texels get a group too: were the group size 8, a size of 100 would
  // need 13 groups each way. A negative size counts as 0.
  const uint32_t groups = (uint32_t(std::max(skyBakeSize, 0)) + kSkyBakeGroupSize - 1) / kSkyBakeGroupSize;
  for (int32_t d = 0; d < devices.count && d < deviceData.count; ++d) {
    Device& device = *devices[d];
    const SkyBakeResources& sky = deviceData[d].frameResources.skyBake;
    const ComputeShaderPass& pass = device.computePasses[9];
    if (!sky.complete() || !device.directWrapper) continue;
    if (!pass.pipelineState || !pass.rootSignature) continue;  // its creation was reported

    fillBuffer(sky.dataCpu, parameters, kSkyBakeParamBytes);
    CommandWrapper& w = *device.directWrapper;
    // The state named before a transition must be the one the texture is really in. A fresh target
    // is already writable, and only a baked one has to be brought back from reading.
    if (sky.readable)
      w.transition(sky.texture.get(), D3D12_RESOURCE_STATE_GENERIC_READ, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    ID3D12GraphicsCommandList* list = w.commandList.get();
    list->CopyBufferRegion(sky.dataGpu.get(), 0, sky.dataCpu.get(), 0, kSkyBakeParamBytes);
    list->SetPipelineState(pass.pipelineState.get());
    list->SetComputeRootSignature(pass.rootSignature.get());
    ID3D12DescriptorHeap* heaps[] = {sky.heap.get()};
    // The heap must be set before the descriptor table, because the table's handle points into the
    // heap bound at that time.
    list->SetDescriptorHeaps(1, heaps);
    list->SetComputeRootDescriptorTable(0, sky.heap->GetGPUDescriptorHandleForHeapStart());
    list->SetComputeRootShaderResourceView(1, sky.skyModel.resource->GetGPUVirtualAddress());
    list->SetComputeRootConstantBufferView(2, sky.dataGpu->GetGPUVirtualAddress());
    list->Dispatch(groups, groups, 1);
    // Makes the dispatch's writes finish before later commands use the texture.
    w.uavBarrier(sky.texture.get());
    // The kernels and the importance map read it through the heap's texture section.
    w.transition(sky.texture.get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_GENERIC_READ);
    deviceData[d].frameResources.skyBake.readable = true;
  }
}

// Works in a fixed order: collect the marked structures, advance the wind once on each device,
// record and submit the deformation, then record the builds. False means that there was no noise
// slot, no top-level structure or nothing to animate, and that no wind state was changed.
bool Scene::updateWindAnimation(int32_t noiseTextureSlot, float rate) {
  if (noiseTextureSlot == -1 || !tlas) return false;

  // Marked structures: deformed on the GPU every frame (they keep a copy of
  // their undeformed vertices) with a positive deformation count.
  std::vector<BLASWrapper*> animated;
  for (auto it = tlas->blasRegistry().begin(); it != tlas->blasRegistry().end(); ++it) {
    BLASWrapper* blas = it.value() ? it.value()->blas : nullptr;
    // Only the first geometry in the build order is asked for its deformation count. A structure
    // with no geometry, or an empty first entry, is passed over.
    if (!blas || blas->buildOrder.count == 0 || !blas->buildOrder[0]) continue;
    if (blas->buildOrder[0]->constants[BLASGeometry::kDeformationCountWord] == 0) continue;
    bool deformed = false;
    // One device that keeps the undeformed vertices is enough to mark the structure for all of
    // them.
    for (const BLASWrapper::PerDevice& pd : blas->perDevice) deformed |= bool(pd.origVerticesAndTris);
    if (deformed) animated.push_back(blas);
  }
  if (animated.empty()) return false;

  const bool playback = animation.playbackRate != 0.0;
  // Playback steps by the animation's own frame time, 0.04 s at 25 fps. Without playback, or with
  // no usable fps, the step comes from the given rate, 1/60 s at 60; the lower bound avoids a
  // division by zero.
  const float dt = playback && animation.fps > 0.0 ? float(1.0 / animation.fps)
                                                               : 1.0f / std::max(rate, 1e-6f);
  const float angle =
      rendererOptions && rendererOptions->wind_angle ? rendererOptions->wind_angle->value.floatValue() : 0.0f;
  const float magnitude = rendererOptions && rendererOptions->wind_magnitude
                              ? rendererOptions->wind_magnitude->value.floatValue()
                              : 0.0f;

  // The step is taken before any structure is deformed, and once for each device, so all
  // structures of a frame move in the same wind. Doing it in the loop over the structures would
  // speed the wind up with their number.
  for (int32_t d = 0; d < devices.count; ++d) {
    WindAnimatePass& pass = devices[d]->windAnimatePass;
    if (!pass.pipelineState || !pass.descriptorHeap) continue;
    pass.wind[0] = std::sin(angle);
    pass.wind[2] = std::cos(angle);
    pass.wind[3] = magnitude;
    const WindStep step = advanceWind(pass.noiseOffsets, pass.time, angle, dt);
    std::copy(std::begin(step.noiseOffsets), std::end(step.noiseOffsets), pass.noiseOffsets);
    pass.time = step.time;
    // The batch count and the descriptor position start again here each frame, ahead of the
    // animate calls below.
    pass.batchCount = 0;
    pass.nextDescriptor = pass.descriptorHeap->GetCPUDescriptorHandleForHeapStart();
  }

  // The noise texture's copy on each device; until the texture manager has
  // made it, the pass samples a null view (no gusts).
  std::vector<ID3D12ResourcePtr> noise(size_t(devices.count));
  if (textureManager)
    for (int32_t d = 0; d < devices.count; ++d)
      noise[size_t(d)] = textureManager->getResidentTexture(noiseTextureSlot, d, nullptr);
  for (BLASWrapper* blas : animated)
    for (int32_t d = 0; d < devices.count; ++d) {
      WindAnimatePass& pass = devices[d]->windAnimatePass;
      // The same test as in the loop that advanced the wind, so animate runs only on passes that
      // were reset for this frame.
      if (pass.pipelineState && pass.descriptorHeap) pass.animate(d, blas, noise[size_t(d)]);
    }
  // The deformation is submitted before the builds are recorded, because they have to take the
  // moved vertices and not those of the last frame.
  for (Device* device : devices)
    if (device->directWrapper) device->directWrapper->execute();

  TableOfTmpResources tmp;
  // An update in place keeps the tree's layout and only adjusts its bounds, which is cheaper but
  // suits small movements; playback gets a full build instead.
  const BLASWrapper::BuildType type = playback ? BLASWrapper::kFullBuild : BLASWrapper::kUpdateInPlace;
  for (BLASWrapper* blas : animated) {
    BLASWrapper::ScheduleTimes times;
    // A build that cannot be recorded is logged and the loop goes on, so the other structures
    // still follow the wind and the temporary resources are still handed over below.
    if (!blas->scheduleBuildBLAS(type, threadManager, tmp, times, false))
      logError(&logHandler, "Wind animation: the build of '%s' could not be recorded.",
               blas->name.ptr() ? blas->name.ptr() : "");
  }
  // Notes on the top-level structure that the structures below it have changed their bounds.
  tlas->blasRefitted = true;
  // Scratch and replaced buffers live until each device's recorded builds are done.
  for (Device* device : devices) {
    if (!device->directWrapper) continue;
    // The temporary list does not say which device a resource belongs to, so each wrapper is given
    // all of them. A resource is then free only when the last device has finished.
    for (const GpuResourceRef& ref : tmp.refs) device->directWrapper->deferRelease(ref, 0);
    for (const ID3D12ResourcePtr& r : tmp.resources) device->directWrapper->deferReleaseCom(r.get(), 0);
  }
  return true;
}

}  // namespace zvdx
