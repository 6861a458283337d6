/*
 * Lays out and fills one shader-visible descriptor heap per device: fixed slots first, then scene
 * textures, mesh-light views and per-geometry views. Change stamps drive the updates: a newer
 * texture stamp makes updateIfNeeded call recreate, which creates new heaps and then calls fill,
 * while a newer material or shading-graph stamp calls fill alone. fill writes the fixed slots from
 * each device's sources. Texture views are written separately by writeTextureViews, which needs an
 * existing heap and has to run again after a recreate, because a new heap does not take over the
 * old descriptors.
 */
#include "zvdx/scene/scene_descriptor_heap.h"

#include <algorithm>

#include "platform/d3d12/d3d12_device.h"
#include "zvdx/accel/blas_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/scene/scene_root_signatures.h"
#include "zvdx/scene/scene_sampler_heap.h"

namespace zvdx {
namespace {

constexpr int32_t kMeshLightViewsPerGeometry = 3;  // the mesh-light tables of space 20, 21 and 22
constexpr int32_t kGeometryViewsPerGeometry = BLASWrapper::kDescriptorsPerGeometry;

// View kinds of the fixed slots; a fill without a resource writes the null
// form of the slot's own kind, so shaders always read a well-formed view.
enum class View : uint8_t {
  Accel,
  Cbv,
  StructSrv,
  StructUav,
  TypedSrv,
  TypedUav,
  Tex2DSrv,
  Tex3DSrv,
  Tex2DUav
};

// Neighbouring slots that share one kind of view: {49, 5, View::Cbv, N, 256} covers slots 49 to
// 53, each with a 256-byte constant buffer.
struct SlotRun {
  int16_t first;
  int16_t count;
  View view;
  DXGI_FORMAT format;  // typed views
  // D3D12 wants constant-buffer view sizes in multiples of 256, which 256, 768 and 1536 in the
  // table are.
  uint16_t value;      // structure stride, or constant-buffer bytes
};

constexpr DXGI_FORMAT F32 = DXGI_FORMAT_R32_FLOAT;
constexpr DXGI_FORMAT S32 = DXGI_FORMAT_R32_SINT;
constexpr DXGI_FORMAT U32 = DXGI_FORMAT_R32_UINT;
// Structured buffer views must have the unknown format and a stride; typed ones have a format and
// stride 0.
constexpr DXGI_FORMAT N = DXGI_FORMAT_UNKNOWN;

constexpr int kFirstFixedSlot = 43;  // 0-42 are the frame-slot views
// Slots 110 to 116, which fill writes or skips together.
constexpr int kCloudFirst = 110, kCloudCount = 7;
// Indexed by slot minus 110, so the order must follow the slot table. Scattering at index 5 names
// slot 115, which is a 3D texture there, as slot 110 is.
constexpr const char16_t* kCloudTextureNames[kCloudCount] = {
    u"[Clouds] High Res Noise", u"[Clouds] Curl",       u"[Clouds] Weather",   u"[Clouds] Cirrus",
    u"[Clouds] Transmittance",  u"[Clouds] Scattering", u"[Clouds] Irradiance"};
constexpr int kDisplacementFirst = 118, kDisplacementCount = 8;
// Slots 126 to 326. fill publishes where they start but writes nothing there, and the table goes
// on at 327.
constexpr int kHairFirst = 126, kHairCount = 201;
constexpr int kFixedSlotCount = 347;
// Slots 331 to 346. They are the tail of the table's last run, whose first slot, 330, has a
// resource source of its own.
constexpr int kMultimatteFirst = 331, kMultimatteSlots = 16;

// Slots 43-346 in heap order (without the hair section, which the strand
// generation writes).
constexpr SlotRun kFixedSlots[] = {
    {43, 2, View::Accel, N, 0},  // 44 stays a null view in every state
    {45, 1, View::StructUav, N, 16},
    {46, 1, View::Cbv, N, 256},
    {47, 2, View::Cbv, N, 768},
    {49, 5, View::Cbv, N, 256},
    {54, 1, View::StructUav, N, 60},
    {55, 1, View::TypedUav, S32, 0},
    {56, 1, View::StructUav, N, 16},
    {57, 1, View::TypedSrv, F32, 0},
    {58, 2, View::StructSrv, N, 4},
    {60, 1, View::StructSrv, N, 60},
    {61, 1, View::StructUav, N, 60},
    {62, 1, View::StructSrv, N, 4},
    {63, 1, View::StructSrv, N, 212},
    {64, 1, View::StructUav, N, 212},
    {65, 2, View::StructSrv, N, 4},
    {67, 1, View::StructSrv, N, 60},
    {68, 1, View::StructSrv, N, 4},
    {69, 1, View::StructSrv, N, 1616},
    {70, 1, View::TypedSrv, F32, 0},
    {71, 1, View::StructSrv, N, 20},
    {72, 1, View::StructSrv, N, 4},
    {73, 2, View::StructUav, N, 1024},
    {75, 2, View::StructUav, N, 24},
    {77, 1, View::TypedUav, U32, 0},
    {78, 1, View::StructSrv, N, 12},
    {79, 1, View::TypedSrv, F32, 0},
    {80, 2, View::TypedSrv, S32, 0},
    {82, 1, View::StructSrv, N, 16},
    {83, 6, View::TypedSrv, F32, 0},
    {89, 1, View::TypedSrv, DXGI_FORMAT_R32G32_UINT, 0},
    {90, 2, View::TypedSrv, U32, 0},
    {92, 1, View::StructUav, N, 4},
    {93, 1, View::TypedUav, S32, 0},
    {94, 3, View::StructUav, N, 4},
    {97, 1, View::StructUav, N, 20},
    {98, 1, View::StructUav, N, 16},
    {99, 1, View::TypedUav, F32, 0},
    {100, 2, View::TypedUav, U32, 0},
    {102, 1, View::TypedUav, DXGI_FORMAT_R32G32B32A32_FLOAT, 0},  // always a null view
    {103, 1, View::Cbv, N, 1536},
    {104, 1, View::TypedSrv, DXGI_FORMAT_R8G8_SNORM, 0},
    {105, 1, View::StructUav, N, 24},
    {106, 1, View::StructUav, N, 8},
    {107, 1, View::Tex2DUav, N, 0},
    {108, 1, View::Tex2DSrv, N, 0},
    {109, 1, View::StructUav, N, 4},
    {110, 1, View::Tex3DSrv, N, 0},
    {111, 4, View::Tex2DSrv, N, 0},
    {115, 1, View::Tex3DSrv, N, 0},
    {116, 1, View::Tex2DSrv, N, 0},
    {117, 1, View::Cbv, N, 256},
    {118, 1, View::TypedSrv, F32, 0},
    {119, 2, View::TypedSrv, S32, 0},
    {121, 1, View::TypedSrv, U32, 0},
    {122, 1, View::TypedUav, F32, 0},
    {123, 3, View::TypedUav, S32, 0},
    {327, 2, View::Tex2DUav, N, 0},
    {329, 1, View::StructUav, N, 4},
    {330, 17, View::TypedUav, DXGI_FORMAT_R8_UINT, 0},  // per-pixel bytes and 16 multimatte buffers
};

// D3D12 accepts a null resource only with a complete description, so kind, format and dimension
// are filled in as for a real view. Reads through such a view give zero and writes are dropped.
void writeNullView(ID3D12Device* d3d, D3D12_CPU_DESCRIPTOR_HANDLE handle, const SlotRun& run) {
  switch (run.view) {
    case View::Cbv: {
      // Address 0 makes the constant-buffer view a null one; the size still comes from the table.
      const D3D12_CONSTANT_BUFFER_VIEW_DESC cbv{0, UINT(run.value)};
      d3d->CreateConstantBufferView(&cbv, handle);
      return;
    }
    case View::Accel:
    case View::StructSrv:
    case View::TypedSrv:
    case View::Tex2DSrv:
    case View::Tex3DSrv: {
      D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
      srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
      if (run.view == View::Accel) {
        // The address in the zeroed description stays 0, which makes this a null acceleration
        // structure.
        srv.ViewDimension = D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE;
      } else if (run.view == View::Tex2DSrv || run.view == View::Tex3DSrv) {
        // There is no resource to take a format from, and a null texture view still has to name
        // one.
        srv.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        srv.ViewDimension =
            run.view == View::Tex2DSrv ? D3D12_SRV_DIMENSION_TEXTURE2D : D3D12_SRV_DIMENSION_TEXTURE3D;
        // The 2D and 3D members of the union hold the mip count at the same place, so this serves
        // both. The value -1 means all mips from the most detailed one down.
        srv.Texture2D.MipLevels = UINT(-1);
      } else {
        srv.Format = run.format;
        srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
        srv.Buffer.StructureByteStride = run.view == View::StructSrv ? run.value : 0;
      }
      d3d->CreateShaderResourceView(nullptr, &srv, handle);
      return;
    }
    case View::StructUav:
    case View::TypedUav:
    case View::Tex2DUav: {
      D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
      if (run.view == View::Tex2DUav) {
        uav.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
      } else {
        uav.Format = run.format;
        uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
        uav.Buffer.StructureByteStride = run.view == View::StructUav ? run.value : 0;
      }
      d3d->CreateUnorderedAccessView(nullptr, nullptr, &uav, handle);
      return;
    }
  }
}

// The view of `run`'s kind over the slot's resource.
void writeView(ID3D12Device* d3d, D3D12_CPU_DESCRIPTOR_HANDLE handle, const SlotRun& run,
               const SceneSlotSource& source) {
  // An acceleration structure is passed by GPU address, with a null resource as D3D12 demands. It
  // is therefore handled before the resource test, which would turn it into a null view.
  if (run.view == View::Accel) {
    if (!source.address) return writeNullView(d3d, handle, run);
    D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    srv.ViewDimension = D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE;
    srv.RaytracingAccelerationStructure.Location = source.address;
    d3d->CreateShaderResourceView(nullptr, &srv, handle);
    return;
  }
  ID3D12Resource* resource = source.resource;
  if (!resource) return writeNullView(d3d, handle, run);
  // A stride given by the source goes before the one in the table. Constant buffers do not use it
  // and keep the table's size.
  const uint32_t stride = source.stride ? source.stride : run.value;
  switch (run.view) {
    // Handled above; the case is here to keep the switch complete.
    case View::Accel:
      return;
    case View::Cbv: {
      // The view covers the table's size from the start of the buffer, so the buffer must be at
      // least that large.
      const D3D12_CONSTANT_BUFFER_VIEW_DESC cbv{resource->GetGPUVirtualAddress(), UINT(run.value)};
      d3d->CreateConstantBufferView(&cbv, handle);
      return;
    }
    case View::StructSrv:
    case View::TypedSrv:
    case View::Tex2DSrv:
    case View::Tex3DSrv: {
      D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
      srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
      if (run.view == View::Tex2DSrv || run.view == View::Tex3DSrv) {
        // The view takes over the texture's own format, so the texture must have been created with
        // a typed one.
        srv.Format = resource->GetDesc().Format;
        srv.ViewDimension =
            run.view == View::Tex2DSrv ? D3D12_SRV_DIMENSION_TEXTURE2D : D3D12_SRV_DIMENSION_TEXTURE3D;
        srv.Texture2D.MipLevels = UINT(-1);
      } else {
        srv.Format = run.format;
        srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
        // Counts elements, not bytes: 100 records with a stride of 60 span 6000 bytes.
        srv.Buffer.NumElements = source.elements;
        // A structured record with stride 0 is read as 4-byte elements.
        srv.Buffer.StructureByteStride = run.view == View::StructSrv ? (stride ? stride : 4) : 0;
      }
      d3d->CreateShaderResourceView(resource, &srv, handle);
      return;
    }
    case View::StructUav:
    case View::TypedUav:
    case View::Tex2DUav: {
      D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
      if (run.view == View::Tex2DUav) {
        uav.Format = resource->GetDesc().Format;
        uav.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
      } else {
        uav.Format = run.format;
        uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
        uav.Buffer.NumElements = source.elements;
        uav.Buffer.StructureByteStride = run.view == View::StructUav ? stride : 0;
      }
      // The null second argument means that the view has no append or consume counter.
      d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
      return;
    }
  }
}

}  // namespace

// Later sections are all placed from this shared counter, so their starts are right only once it
// has been set. recreate refuses to go on while it is below the fixed slot count.
int32_t SceneHeapLayout::textureStart() const {
  return sceneFixedDescriptorCount.load(std::memory_order_relaxed);
}
// The geometry sections are sized by what their writers put there (three
// mesh-light blocks, every structure's per-geometry table), not by which
// root signatures happen to have been built: an empty scene loaded before
// the hub's pipelines exist still has the unit light meshes to show.
int32_t SceneHeapLayout::meshLightStart() const { return textureStart() + textureSlots; }
// With a texture start of 400, 100 texture slots and 2 mesh-light geometries, the mesh lights
// start at 500 and the geometry views at 506.
int32_t SceneHeapLayout::geometryStart() const {
  return meshLightStart() + kMeshLightViewsPerGeometry * meshLightGeometries;
}
int32_t SceneHeapLayout::size() const { return geometryStart() + kGeometryViewsPerGeometry * geometries; }

// The texture stamp is tested first because a recreate includes the refill. Stamps are compared
// with greater-than, so they must only grow; a lower one counts as no change.
SceneHeapUpdate sceneHeapUpdateFor(const SceneHeapStamps& current, const SceneHeapStamps& last) {
  if (current.texture > last.texture) return SceneHeapUpdate::Recreate;
  if (current.shadingGraph > last.shadingGraph || current.material > last.material)
    return SceneHeapUpdate::Refill;
  return SceneHeapUpdate::None;
}

// On success the new heap takes the place of the old one. On a failed creation the pointer is
// reset, so the caller is left with null and not with a heap of the wrong size.
bool createSceneDescriptorHeap(ID3D12DescriptorHeapPtr& heap, const Device& device, int32_t size) {
  ID3D12Device* d3d = device.device.get();
  if (!d3d) throw HrException(E_POINTER);
  const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, UINT(size),
                                        D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, device.nodeMask};
  ID3D12DescriptorHeapPtr created;
  // Sizes of 0 or less are refused here, as the conversion to UINT would turn -1 into 4294967295.
  const HRESULT hr = size > 0 ? d3d->CreateDescriptorHeap(&desc, IID_PPV_ARGS(created.put())) : E_INVALIDARG;
  if (FAILED(hr) || !created) {
    // A success code without an object is reported as E_POINTER.
    reportHResult(nullptr, FAILED(hr) ? hr : E_POINTER, "zvdx::createDescriptorHeap", __LINE__);
    heap.reset();
    return false;
  }
  // The move gives up this pointer's hold on the former heap, so GPU work still in flight must not
  // depend on it.
  heap = std::move(created);
  heap->SetName(u"Scene and Geometry Descriptor Heap");
  return true;
}

bool SceneDescriptorHeap::recreate(const ZUtils::Table<Device*, 100>& devices,
                                   const SceneHeapLayout& newLayout, const SceneHeapStamps& current,
                                   int32_t& loadState) {
  layout = newLayout;
  // The other two stamps are stored by fill, once it gets past its check of the load state.
  stamps.texture = current.texture;
  // Before the scene table was built the counters are unset, and the fill
  // would write the fixed slots past the end of a too-small heap.
  if (layout.textureStart() < kFixedSlotCount) {
    logError(&logHandler, "Scene descriptor heap: the scene table was not built");
    loadState = 1;
    return false;
  }
  // Entries that are already there keep their sources, which fill reads below.
  perDevice.resize(size_t(devices.count));
  for (int32_t d = 0; d < devices.count; ++d) {
    if (!devices[d]) throw HrException(E_POINTER);
    // A failure is noted in loadState and the loop goes on to the other devices; fill then returns
    // at once.
    if (!createSceneDescriptorHeap(perDevice[size_t(d)].heap, *devices[d], layout.size())) loadState = 1;
  }
  for (int32_t d = 0; d < devices.count; ++d)
    if (!createSceneSamplerHeap(perDevice[size_t(d)].samplerHeap, *devices[d])) loadState = 1;
  fill(devices, current, loadState);
  return loadState == 0;
}

void SceneDescriptorHeap::fill(const ZUtils::Table<Device*, 100>& devices, const SceneHeapStamps& current,
                               int32_t loadState) {
  // After a load error the descriptors and both stamps stay as they are, so a pending refill
  // remains due.
  if (loadState != 0) return;
  stamps.shadingGraph = current.shadingGraph;
  stamps.material = current.material;
  displacementDescriptorStart = kDisplacementFirst;
  hairDescriptorStart = kHairFirst;
  bool cloudsWritten = false;
  // Both counts bound the loop, since the device list may be longer than the table that the last
  // recreate sized.
  for (int32_t d = 0; d < devices.count && size_t(d) < perDevice.size(); ++d) {
    ID3D12DescriptorHeap* heap = perDevice[size_t(d)].heap.get();
    ID3D12Device* d3d = devices[d] ? devices[d]->device.get() : nullptr;
    if (!heap || !d3d) throw HrException(E_POINTER);
    // The step between descriptors depends on the device, so it is asked for each time. With a
    // step of 32 bytes, slot 110 lies 3520 bytes after the start.
    const UINT increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    const D3D12_CPU_DESCRIPTOR_HANDLE start = heap->GetCPUDescriptorHandleForHeapStart();
    if (frameSlotViews) {
      // The callback gets a copy of the handle, so `start` stays at slot 0 for the addresses
      // computed below.
      D3D12_CPU_DESCRIPTOR_HANDLE handle = start;
      frameSlotViews(d, handle, increment);
    }
    const DeviceHeaps& sources = perDevice[size_t(d)];
    for (const SlotRun& run : kFixedSlots) {
      // Without the cirrus texture the cloud slots keep what an earlier fill wrote.
      if (run.first >= kCloudFirst && run.first < kCloudFirst + kCloudCount && !sources.cloudTexturesResident)
        continue;
      for (int k = 0; k < run.count; ++k) {
        // Multimatte slots get null views first, and the buffers that exist overwrite them below,
        // so a buffer that has gone leaves no stale view. The test is made per slot because the
        // run from 330 also holds a slot with its own source.
        const int slot = run.first + k;
        // Slots 44 and 102 are null views in every state.
        if (slot == 44 || slot == 102 || slot >= kMultimatteFirst)
          writeNullView(d3d, {start.ptr + SIZE_T(slot) * increment}, run);
        else
          writeView(d3d, {start.ptr + SIZE_T(slot) * increment}, run, sources.sources[slot]);
      }
    }
    // The flag is raised only after the device loop, so the textures of each device with resident
    // clouds get their names, and later fills skip the naming.
    if (sources.cloudTexturesResident && !cloudTexturesNamed) {
      for (int k = 0; k < kCloudCount; ++k)
        if (ID3D12Resource* texture = sources.sources[kCloudFirst + k].resource)
          texture->SetName(kCloudTextureNames[k]);
      cloudsWritten = true;
    }
    const size_t mattes = std::min(sources.multimatteBuffers.size(), size_t(kMultimatteSlots));
    for (size_t k = 0; k < mattes; ++k) {
      // A missing buffer keeps the null view written above.
      if (!sources.multimatteBuffers[k]) continue;
      D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
      uav.Format = DXGI_FORMAT_R8_UINT;
      uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
      // Four one-byte elements per pixel: 1920 x 1080 pixels give 8294400 elements.
      uav.Buffer.NumElements = 4 * sources.pixelCount;
      d3d->CreateUnorderedAccessView(sources.multimatteBuffers[k], nullptr, &uav,
                                     {start.ptr + SIZE_T(kMultimatteFirst + int(k)) * increment});
    }
  }
  cloudTexturesNamed = cloudTexturesNamed || cloudsWritten;
  // These tie the table to its constants at compile time: 331 + 16 is 347, 126 + 201 is 327 and
  // 118 + 8 is 126.
  static_assert(kFixedSlots[0].first == kFirstFixedSlot);
  static_assert(kMultimatteFirst + kMultimatteSlots == kFixedSlotCount);
  static_assert(kFixedSlotCount == kSceneFixedSlotCount);
  static_assert(kHairFirst + kHairCount == 327 && kDisplacementFirst + kDisplacementCount == kHairFirst);
}

void SceneDescriptorHeap::writeTextureViews(int32_t d, const Device& device, const SceneTextureSlot* slots,
                                            int32_t count) {
  // A device index past the table gives null here and ends in the throw below.
  ID3D12DescriptorHeap* heap = size_t(d) < perDevice.size() ? perDevice[size_t(d)].heap.get() : nullptr;
  ID3D12Device* d3d = device.device.get();
  if (!heap || !d3d) throw HrException(E_POINTER);
  const UINT increment = d3d->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  const SIZE_T base =
      heap->GetCPUDescriptorHandleForHeapStart().ptr + SIZE_T(layout.textureStart()) * increment;
  // Views past the reserved texture slots would overwrite the mesh-light section, so 120 textures
  // with 100 slots write only the first 100.
  const int32_t n = count < layout.textureSlots ? count : layout.textureSlots;
  for (int32_t s = 0; s < n; ++s) {
    // An empty slot is passed over, and its descriptor stays as it was in the heap.
    if (!slots[s].resource) continue;
    D3D12_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Format = slots[s].resource->GetDesc().Format;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    // `volume` must agree with the resource, because D3D12 does not allow a 3D view of a 2D
    // texture or the reverse.
    srv.ViewDimension = slots[s].volume ? D3D12_SRV_DIMENSION_TEXTURE3D : D3D12_SRV_DIMENSION_TEXTURE2D;
    if (slots[s].volume)
      srv.Texture3D.MipLevels = UINT(-1);
    else
      srv.Texture2D.MipLevels = UINT(-1);
    d3d->CreateShaderResourceView(slots[s].resource, &srv, {base + SIZE_T(s) * increment});
  }
}

bool SceneDescriptorHeap::needsUpdate(const SceneHeapStamps& current) const {
  return sceneHeapUpdateFor(current, stamps) != SceneHeapUpdate::None;
}

SceneHeapUpdate SceneDescriptorHeap::updateIfNeeded(const ZUtils::Table<Device*, 100>& devices,
                                                    const SceneHeapLayout& newLayout,
                                                    const SceneHeapStamps& current, int32_t& loadState) {
  // Until a first recreate has made a heap there is nothing to bring up to date. The heap of the
  // first device stands for all of them.
  if (devices.count == 0 || perDevice.empty() || !perDevice[0].heap) return SceneHeapUpdate::None;
  const SceneHeapUpdate what = sceneHeapUpdateFor(current, stamps);
  if (what == SceneHeapUpdate::Recreate)
    recreate(devices, newLayout, current, loadState);
  else if (what == SceneHeapUpdate::Refill)
    fill(devices, current, loadState);
  // Tells which update was due, not whether it succeeded; the caller learns that from loadState.
  return what;
}

}  // namespace zvdx
