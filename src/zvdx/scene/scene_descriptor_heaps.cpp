// The scene's side of its descriptor heaps: what the fill shows comes from
// the device records, and the heaps and stamps go back into them.
#include <algorithm>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/blas_descriptor_writer.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/accel/geometry_descriptor_placement.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_root_signatures.h"
#include "zvdx/shading/shading_graph_manager.h"

namespace zvdx {

namespace {

// The first of the two moving-instance slots of the scene heap.
constexpr int32_t kMovingInstanceSlot = 64;

// Geometries of every registered structure.
int32_t registeredGeometries(const TLASWrapper& tlas) {
  // Sums the build-order lengths of the registry's entries. An entry without a structure adds
  // nothing, so two structures of 3 and 4 geometries beside an empty entry give 7.
  int32_t n = 0;
  const auto& registry = tlas.blasRegistry();
  for (auto it = registry.begin(); it != registry.end(); ++it)
    if (it.value() && it.value()->blas) n += it.value()->blas->buildOrder.count;
  return n;
}

// The three overloads turn a buffer into what a fixed slot shows. A negative count or stride
// becomes 0 first, since converting -1 to uint32_t would ask for a view of 4294967295 elements.
SceneSlotSource sourceOf(const CommittedBuffer& b) {
  return {b.resource.get(), 0, uint32_t(std::max(b.count, 0)), uint32_t(std::max(b.stride, 0))};
}
SceneSlotSource sourceOf(const GpuBuffer& b) {
  return {b.allocation.resource(), 0, uint32_t(std::max(b.count, 0)), uint32_t(std::max(b.stride, 0))};
}
// A bare resource carries no element count or stride, so both stay 0 here.
SceneSlotSource sourceOf(const ID3D12ResourcePtr& constants) { return {constants.get(), 0, 0, 0}; }

// The device buffers behind the fixed slots, by slot.
void setDeviceBufferSources(const SceneDeviceBuffers& b, SceneSlotSource* sources) {
  // The numbers are heap slots and must match the scene table. The gaps in this run, such as 57-72
  // and 107-116, are filled by setDescriptorHeapSources from other owners.
  sources[45] = sourceOf(b.scratchA);
  sources[46] = sourceOf(b.imageOptions.gpu);
  sources[47] = sourceOf(b.options.gpu);
  sources[48] = sourceOf(b.perFrameData.gpu);
  sources[49] = sourceOf(b.controlDataGpu);
  sources[50] = sourceOf(b.collisionData.gpu);
  sources[51] = sourceOf(b.gizmoGlobals.gpu);
  sources[52] = sourceOf(b.debugData.gpu);
  sources[53] = sourceOf(b.texDirtData.gpu);
  sources[54] = sourceOf(b.pickHits);
  sources[55] = sourceOf(b.pickIds);
  sources[56] = sourceOf(b.collisionResults);
  sources[73] = sourceOf(b.frameState);
  sources[75] = sourceOf(b.lightCacheA);
  sources[76] = sourceOf(b.lightCacheB);
  sources[77] = sourceOf(b.lightCacheCounter);
  sources[78] = sourceOf(b.lutData);
  sources[98] = sourceOf(b.scratchB);
  sources[99] = sourceOf(b.floatBuffer);
  sources[100] = sourceOf(b.counterA);
  sources[101] = sourceOf(b.counterB);
  sources[103] = sourceOf(b.rtxdiFrameData.gpu);
  sources[104] = sourceOf(b.neighborOffsets);
  sources[105] = sourceOf(b.reservoirs);
  sources[106] = sourceOf(b.presampling);
  sources[117] = sourceOf(b.displaceParams.gpu);
  sources[329] = sourceOf(b.importanceMapWord);
  sources[330] = sourceOf(b.perPixelBytes);
}

// The device's read-only shader tables in slots 79-91: the Perlin table (t40, which the
// shading-graph noises read), the closest-neighbour cubes, the four-dimensional noise
// table, the lobe dimensions and the six lobe tables, then the base pairs, digits and
// inverse permutations.
void setShaderTableSources(const Device& device, SceneSlotSource* sources) {
  // Pairs each slot with its table by name, so the order of the device's enum does not have to
  // follow the order of the slots.
  constexpr struct {
    int slot;
    Device::ShaderTable table;
  } kTableSlots[] = {
      {79, Device::kPerlinNoise},     {80, Device::kClosestNeighbours}, {81, Device::kTenvorNoise},
      {82, Device::kLobeDimensions},  {83, Device::kReflectionLobe},    {84, Device::kReflectionCdf},
      {85, Device::kForwardLobe},     {86, Device::kForwardCdf},        {87, Device::kDiffuseLobe},
      {88, Device::kDiffuseCdf},      {89, Device::kBaseOffsetPairs},   {90, Device::kDigits},
      {91, Device::kInverse},
  };
  for (const auto& t : kTableSlots) sources[t.slot] = sourceOf(device.shaderTables[t.table]);
}

}  // namespace

// Rebuilds the sources of every device from nothing; it has to run before the heaps are recreated
// or refilled. The sources hold raw pointers and keep nothing alive, so they must be set again
// after a buffer behind them is replaced.
void Scene::setDescriptorHeapSources() {
  // Resizing keeps the heaps of devices that were already there; entries for added devices start
  // without one.
  descriptorHeaps.perDevice.resize(size_t(devices.count));
  // Slots 0-42 show the current and previous frame slot's outputs.
  descriptorHeaps.frameSlotViews = [this](int32_t d, D3D12_CPU_DESCRIPTOR_HANDLE& handle, UINT increment) {
    // The count is tested when the writer runs, not when it is stored, so a device without a
    // record is passed over even if the records change in between.
    if (d < deviceData.count) writeFrameSlotViews(d, handle, increment);
  };
  // Without a camera the pixel count is 0. With one it is the product of both sides, for example
  // 1920 x 1080 = 2073600.
  const CameraParams* camera = cameras.empty() ? nullptr : currentCameraParams();
  const uint32_t pixels =
      camera ? uint32_t(std::max(camera->renderWidth, 0)) * uint32_t(std::max(camera->renderHeight, 0)) : 0;
  for (int32_t d = 0; d < devices.count; ++d) {
    SceneDescriptorHeap::DeviceHeaps& heaps = descriptorHeaps.perDevice[size_t(d)];
    heaps.multimatteBuffers.clear();
    if (d < deviceData.count)
      for (const ID3D12ResourcePtr& buffer : deviceData[d].multimatteBuffers)
        heaps.multimatteBuffers.push_back(buffer.get());
    heaps.pixelCount = pixels;
    // Clearing first means that a buffer gone since the last call leaves an empty source, and so a
    // null view, rather than a stale pointer.
    for (SceneSlotSource& source : heaps.sources) source = SceneSlotSource();
    if (tlas && d < tlas->deviceResources.count) {
      const TLASWrapper::DeviceResources& r = tlas->deviceResources[d];
      // An acceleration-structure view is made from a GPU address and takes no resource, so only
      // the address is set.
      if (ID3D12Resource* structure = r.tlas.resource())
        heaps.sources[43].address = structure->GetGPUVirtualAddress();
      // The element count comes from the TLAS and is the same on every device; 212 is the byte
      // stride of one instance record.
      heaps.sources[63] = {r.instanceDataGpu.resource(), 0, uint32_t(std::max(tlas->instanceDataCount, 0)),
                           212};
      // The combined face-visibility lists, in the slot no other table uses (u35).
      heaps.sources[74] = sourceOf(r.faceVisibility);
    }
    if (d < deviceData.count) {
      const DeviceData& data = deviceData[d];
      setDeviceBufferSources(data.buffers, heaps.sources);
      heaps.sources[62] = sourceOf(data.meshLightOffsets);
      heaps.sources[72] = sourceOf(data.multimatteData);
      heaps.sources[58] = sourceOf(data.pathLights);
      heaps.sources[59] = sourceOf(data.lightTree);
      heaps.sources[60] = heaps.sources[61] = sourceOf(data.triangleLights);
      // Slots 107 and 108 show the same texture, as 60 and 61 show the same buffer; a change to
      // one source has to reach both slots.
      heaps.sources[107] = heaps.sources[108] = {data.lightPdfTexture.get(), 0, 0, 0};
      // This is only the first choice for slot 69: the material manager's BRDF table replaces it
      // further down when that table exists, so the order of the two blocks matters.
      heaps.sources[69] = sourceOf(data.pathMaterials);
      // The count drops to 0 together with the resource, so an absent buffer does not claim 256
      // elements.
      heaps.sources[57] = {data.autoExposure.get(), 0, data.autoExposure ? 256u : 0u, 0};
      // One 4-byte element per texture slot, the size createMinMipBuffers allocates. That call has
      // to come before this one when the slot count changes, or the view and the buffer disagree.
      heaps.sources[109] = {data.minMipGpu.get(), 0, uint32_t(std::max(textureSlotCount, 0)), 4};
    }
    // The material manager's three tables, in place of records set by hand.
    if (materialManager && d < materialManager->deviceBuffers.count) {
      const MaterialManager::DeviceBuffers& m = materialManager->deviceBuffers[d];
      // Each table is taken only if its GPU buffer exists; otherwise the source set from the
      // device record, or the empty one, stays. The counts are those of the last upload.
      if (ID3D12Resource* r = m.materialGpu.resource())
        heaps.sources[67] = {r, 0, uint32_t(std::max(materialManager->uploadedMaterialCount, 0)),
                             uint32_t(sizeof(HLSLMaterialData))};
      if (ID3D12Resource* r = m.extraGpu.resource())
        heaps.sources[68] = {r, 0, uint32_t(std::max(materialManager->uploadedExtraCount, 0)), 4};
      if (ID3D12Resource* r = m.brdfGpu.resource())
        heaps.sources[69] = {r, 0, uint32_t(std::max(materialManager->uploadedBRDFCount, 0)),
                             uint32_t(sizeof(HLSLBRDFData))};
    }
    // The texture manager's per-slot records beside the texture views.
    if (textureManager && size_t(d) < textureManager->infoBuffers.size())
      heaps.sources[71] = {textureManager->infoBuffers[size_t(d)].infoGPU.get(), 0,
                           uint32_t(std::max(textureManager->textureInfoCount, 0)),
                           uint32_t(sizeof(TextureManager::HLSLTextureInfo))};
    // The shading graphs' node stream and local results, and the bake counters.
    if (shadingGraphManager && d < shadingGraphManager->nodesData.count) {
      const ShadingGraphManager::NodesData& nodes = shadingGraphManager->nodesData[d];
      // The node stream is viewed as 4-byte elements, with the count of the stream the manager
      // holds; the local results carry their own count per device.
      if (nodes.GPU.resource())
        heaps.sources[70] = {nodes.GPU.resource(), 0, uint32_t(std::max(shadingGraphManager->nodeStream.count, 0)), 4};
      if (nodes.localResults)
        heaps.sources[92] = {nodes.localResults.get(), 0, uint32_t(std::max(nodes.localResultCount, 0)), 4};
    }
    // The counters are a single structured element of 20 bytes.
    if (ID3D12Resource* counters = devices[d]->bakeCounters.get()) heaps.sources[97] = {counters, 0, 1, 20};
    setShaderTableSources(*devices[d], heaps.sources);
    // The cloud textures, shown once the cirrus image is on this device; the
    // texture manager keeps the resources alive.
    heaps.cloudTexturesResident = false;
    if (textureManager) {
      for (int32_t k = 0; k < CloudManager::kTextureCount; ++k)
        heaps.sources[110 + k].resource =
            textureManager->getResidentTexture(cloudManager.texture(CloudManager::Texture(k)).index, d, nullptr)
                .get();
      // The cirrus image alone decides; other cloud textures may still be absent and then have an
      // empty source.
      heaps.cloudTexturesResident = heaps.sources[110 + CloudManager::kCirrus].resource != nullptr;
    }
  }
}

// Makes the placement on first use and keeps it, so later calls share its offsets. The scene owns
// the object; callers get a borrowed pointer, or null without a TLAS.
GeometryDescriptorPlacement* Scene::geometryDescriptorPlacement() {
  if (!tlas) return nullptr;
  if (!geometryDescriptors) geometryDescriptors = std::make_unique<GeometryDescriptorPlacement>(*tlas);
  return geometryDescriptors.get();
}

// Measures the heap the scene needs now, without touching the current one. With 100 texture slots,
// 2 mesh-light geometries and 5 geometries the size is 347 + 100 + 2 x 3 + 5 x 27 = 588. Without a
// TLAS both geometry counts stay 0.
SceneHeapLayout Scene::descriptorHeapLayout(int32_t textureSlots) {
  SceneHeapLayout layout;
  layout.textureSlots = std::max(textureSlots, 0);
  if (GeometryDescriptorPlacement* placement = geometryDescriptorPlacement()) {
    // The offsets are brought up to date before the total is read. The two counts have different
    // sources: the placement's total sizes the mesh-light section, the registry sizes the 27-slot
    // section.
    placement->updateGeometryOffsets();
    layout.meshLightGeometries = placement->getTotalGeometryCount();
    layout.geometries = registeredGeometries(*tlas);
  }
  return layout;
}

// Works from the layout the heap was made with, since that says where its sections lie. It does
// nothing once loading has failed.
void Scene::writeGeometrySections() {
  GeometryDescriptorPlacement* placement = geometryDescriptorPlacement();
  if (!placement || loadState != 0) return;
  const SceneHeapLayout& layout = descriptorHeaps.layout;
  // The structures may have grown since the layout was taken; their views
  // would run past the end of the heap.
  const SceneHeapLayout needed = descriptorHeapLayout(layout.textureSlots);
  // The texture count is passed back in unchanged, so only geometry can make the size differ. One
  // geometry more than in a heap of 588 needs 615, and then no device gets any geometry views. A
  // smaller need passes.
  if (needed.size() > layout.size()) {
    logError(&logHandler, "Scene descriptor heap: %d geometry views do not fit in %d", needed.size(),
             layout.size());
    return;
  }
  // The local writer serves only when the scene has not been given one of its own.
  BLASDescriptorWriter own;
  GeometryDescriptorWriter& writer = geometryDescriptorWriter ? *geometryDescriptorWriter : own;
  for (int32_t d = 0; d < devices.count && size_t(d) < descriptorHeaps.perDevice.size(); ++d)
    placement->writeGeometryDescriptors(d, descriptorHeaps.perDevice[size_t(d)].heap.get(),
                                        layout.meshLightStart(), writer);
}

// Prefers the count of the hub's first pipeline record. Without such a record it is 6 plus the
// shading graphs' callables: 16 for 10 of them, 6 without a manager.
int32_t Scene::hubCallableCount() const {
  if (hub && hub->pipelines && hub->pipelines->count > 0 && (*hub->pipelines)[0].record)
    return (*hub->pipelines)[0].record->callableCount();
  return 6 + (shadingGraphManager ? shadingGraphManager->callableCount() : 0);
}

// The steps depend on each other: the device count comes first because the loop indexes perDevice,
// the identifiers must be in place before map writes the table, and the dispatch addresses are
// read after it. The result is that of map alone.
bool Scene::updateShaderBindingTable() {
  if (loadState != 0) return false;
  shaderBindingTable.setDeviceCount(devices.count);
  for (int32_t d = 0; d < devices.count && d < shaderIdentifierBlocks.count; ++d)
    shaderBindingTable.perDevice[size_t(d)].identifiers = shaderIdentifierBlocks[d];
  // Without a TLAS the array holds one null pointer, so the count passed on is 0 and the entry is
  // not offered.
  TLASWrapper* structures[1] = {tlas.get()};
  const bool written = shaderBindingTable.map(devices, structures, tlas ? 1 : 0, hubCallableCount());
  for (int32_t d = 0; d < deviceData.count; ++d)
    shaderBindingTable.getDispatchAddresses(d, deviceData[d].dispatchTemplate);
  return written;
}

// Copies the heaps into the device records and the stamps into the scene. Both the recreate and
// the refill path end here, so the moving-instance views are written after the fixed slots have
// been filled.
void Scene::publishDescriptorHeaps() {
  for (int32_t d = 0; d < deviceData.count; ++d) {
    const bool held = size_t(d) < descriptorHeaps.perDevice.size();
    // A device record beyond the heap list gets null, which also drops its reference to an earlier
    // heap.
    deviceData[d].sceneDescriptorHeap = held ? descriptorHeaps.perDevice[size_t(d)].heap : nullptr;
    deviceData[d].samplerHeap = held ? descriptorHeaps.perDevice[size_t(d)].samplerHeap : nullptr;
  }
  // The moving instances' previous-frame views (slots 64 and 65) and the
  // heaps of their pass are theirs to write, now and when their buffers grow.
  for (int32_t d = 0; d < devices.count && size_t(d) < descriptorHeaps.perDevice.size(); ++d) {
    const SceneDescriptorHeap::DeviceHeaps& heaps = descriptorHeaps.perDevice[size_t(d)];
    if (!heaps.heap || !devices[d] || !devices[d]->device) continue;
    D3D12_CPU_DESCRIPTOR_HANDLE handle = heaps.heap->GetCPUDescriptorHandleForHeapStart();
    // Descriptor sizes differ between devices, so the step is asked for. With an increment of 32
    // bytes, slot 64 lies 2048 bytes into the heap.
    handle.ptr += SIZE_T(kMovingInstanceSlot) *
                  devices[d]->device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    movingInstanceIds.bindDescriptors(d, ComPtr<IUnknown>(heaps.heap.get()),
                                      ComPtr<IUnknown>(heaps.samplerHeap.get()), handle);
  }
  textureStamp = descriptorHeaps.stamps.texture;
  shadingGraphStamp = descriptorHeaps.stamps.shadingGraph;
  materialStamp = descriptorHeaps.stamps.material;
}

// Keeps the buffers while the slot count is unchanged, so a recreation for another reason does not
// discard them.
void Scene::createMinMipBuffers(int32_t count) {
  if (count == textureSlotCount) return;
  textureSlotCount = count;
  // The product is formed in 64 bits, so a large count cannot overflow; 1000 slots take 4000
  // bytes.
  const uint64_t bytes = 4 * uint64_t(std::max(count, 0));
  for (int32_t d = 0; d < devices.count && d < deviceData.count; ++d) {
    Device& device = *devices[d];
    DeviceData& data = deviceData[d];
    const auto heap = [&](D3D12_HEAP_TYPE type) {
      return D3D12_HEAP_PROPERTIES{type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN,
                                   device.nodeMask, device.nodeMask};
    };
    // D3D12 requires a buffer in a readback heap to be created in the copy-destination state and
    // to stay there. The GPU buffer starts ready for unordered access.
    data.minMipReadback = createBuffer(device, bytes, D3D12_RESOURCE_FLAG_NONE,
                                       D3D12_RESOURCE_STATE_COPY_DEST, heap(D3D12_HEAP_TYPE_READBACK));
    data.minMipGpu = createBuffer(device, bytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                  D3D12_RESOURCE_STATE_UNORDERED_ACCESS, heap(D3D12_HEAP_TYPE_DEFAULT));
    // With zero texture slots a missing buffer is expected and does not count as a failure.
    if (bytes > 0 && (!data.minMipReadback || !data.minMipGpu)) loadState = 1;  // the creation reported why
    if (data.minMipReadback) data.minMipReadback->SetName(u"TextureManager::MinMip::ReadBack");
    if (data.minMipGpu) data.minMipGpu->SetName(u"TextureManager::MinMip::GPU");
  }
}

// The order matters: texture records and min-mip buffers may be replaced, so both come before the
// sources take raw pointers to them. The geometry and texture sections need the new heap and are
// skipped when it is unusable.
bool Scene::createAndFillDescriptorHeap(const SceneHeapLayout& layout, const SceneHeapStamps& current) {
  // Recorded work may still read the heaps about to be replaced.
  for (Device* device : devices)
    if (device && device->directWrapper) {
      // Execute submits what has been recorded, and the wait then lasts until the queue has
      // finished it; waiting alone would miss commands not yet submitted.
      device->directWrapper->execute();
      device->directWrapper->waitForIdle();
    }
  if (textureManager && !textureManager->updateTextureInfo()) loadState = 1;  // the allocation reported why
  createMinMipBuffers(layout.textureSlots);
  setDescriptorHeapSources();
  const bool usable = descriptorHeaps.recreate(devices, layout, current, loadState);
  if (usable) {
    writeGeometrySections();
    writeTextureSection();
  }
  // Runs after a failure too, so the device records do not go on holding the heaps that were to be
  // replaced.
  publishDescriptorHeaps();
  return usable;
}

void Scene::writeTextureSection() {
  if (!textureManager) return;
  // The bound is the layout's count, not the manager's present one, so slots added since then
  // cannot run into the mesh-light section.
  const int32_t count = std::max(descriptorHeaps.layout.textureSlots, 0);
  std::vector<SceneTextureSlot> slots(static_cast<size_t>(count));
  std::vector<ID3D12ResourcePtr> held(static_cast<size_t>(count));  // alive while the views are written
  for (int32_t d = 0; d < devices.count && size_t(d) < descriptorHeaps.perDevice.size(); ++d) {
    if (!descriptorHeaps.perDevice[size_t(d)].heap || !devices[d]) continue;
    // Only resident slots get a view: a texture being uploaded or released
    // keeps the view the heap had.
    for (int32_t s = 0; s < count; ++s) {
      bool volume = false;
      // Residency is asked per device, so the same slot may have a resource on one device and none
      // on another. The assignment also releases the reference held for the previous device.
      held[size_t(s)] = textureManager->getResidentTexture(s, d, &volume);
      slots[size_t(s)].resource = held[size_t(s)].get();
      slots[size_t(s)].volume = volume;
    }
    descriptorHeaps.writeTextureViews(d, *devices[d], slots.data(), count);
  }
}

// Starts from the stamps the heap already has, so a missing manager counts as unchanged. With a
// held material stamp of 9 and no material manager, the result is 9 again and causes no refill.
SceneHeapStamps Scene::currentDescriptorHeapStamps() const {
  SceneHeapStamps stamps = descriptorHeaps.stamps;
  if (textureManager) stamps.texture = uint64_t(textureManager->version.load());
  if (shadingGraphManager) stamps.shadingGraph = uint64_t(shadingGraphManager->bufferGeneration);
  if (materialManager) stamps.material = materialManager->uploadCounter.load();
  return stamps;
}

int32_t Scene::currentTextureSlotCount() const {
  // Without a texture manager the heap keeps the number of texture slots it was laid out with.
  return textureManager ? textureManager->slotCount() : descriptorHeaps.layout.textureSlots;
}

// Compares the stamps first, so a call with nothing new costs no flush.
bool Scene::refreshDescriptorHeapForManagers() {
  const SceneHeapStamps current = currentDescriptorHeapStamps();
  if (!descriptorHeapNeedsUpdate(current)) return true;
  // A refill writes into the heap in use, so recorded work has to be done first.
  // createAndFillDescriptorHeap has a wait of its own; fillDescriptorHeap leaves that to its
  // caller.
  flushDeviceCommands();
  updateDescriptorHeapIfNeeded(descriptorHeapLayout(currentTextureSlotCount()), current);
  return loadState == 0;
}

// The heap object stays the same, so the texture and geometry sections are not written again and
// the shader binding table needs no update.
void Scene::fillDescriptorHeap(const SceneHeapStamps& current) {
  setDescriptorHeapSources();
  descriptorHeaps.fill(devices, current, loadState);
  publishDescriptorHeaps();
}

SceneHeapUpdate Scene::updateDescriptorHeapIfNeeded(const SceneHeapLayout& layout,
                                                    const SceneHeapStamps& current) {
  // The first device's heap stands for all: until it exists nothing is updated, and the first
  // creation has to be asked for directly.
  if (devices.count == 0 || descriptorHeaps.perDevice.empty() || !descriptorHeaps.perDevice[0].heap)
    return SceneHeapUpdate::None;
  const SceneHeapUpdate what = sceneHeapUpdateFor(current, descriptorHeaps.stamps);
  if (what == SceneHeapUpdate::Recreate) {
    // The hit-group records point into the new heap.
    if (createAndFillDescriptorHeap(layout, current)) updateShaderBindingTable();
  } else if (what == SceneHeapUpdate::Refill) {
    fillDescriptorHeap(current);
  }
  // Tells which update was called for, not whether it worked; a failure shows in loadState.
  return what;
}

bool Scene::descriptorHeapNeedsUpdate(const SceneHeapStamps& current) const {
  return descriptorHeaps.needsUpdate(current);
}

}  // namespace zvdx
