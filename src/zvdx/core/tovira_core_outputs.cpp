// The per-device output buffers: two frame slots of every needed kind, the
// multimatte and auto-exposure buffers, and with separate adapters the
// cross-adapter heap through which the secondary devices hand over their
// bands.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/d3d12/com_ptr.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/win32/win32_sync.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/core/tovira_core_scene_link.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/post/post_process.h"
#include "zvdx/scene/output_buffer_kind.h"

namespace zvdx {

namespace {

constexpr const char* kSite = "zvdx::ToviraCore::createOutputResources";
constexpr uint64_t kAutoExposureBytes = 1024;

// Direct3D 12 accepts a buffer only in this form: height, depth, mip and sample count 1, unknown
// format and row-major layout, with the byte size as the width.
D3D12_RESOURCE_DESC bufferDesc(uint64_t bytes, D3D12_RESOURCE_FLAGS flags) {
  return {D3D12_RESOURCE_DIMENSION_BUFFER, 0,    bytes, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
          D3D12_TEXTURE_LAYOUT_ROW_MAJOR,  flags};
}

// The overlay is the one kind held as a texture, with four bytes a texel, and it has the output
// size where the other kinds have the render size.
D3D12_RESOURCE_DESC overlayDesc(int width, int height, D3D12_TEXTURE_LAYOUT layout,
                                D3D12_RESOURCE_FLAGS flags) {
  return {D3D12_RESOURCE_DIMENSION_TEXTURE2D,
          0,
          uint64_t(width),
          uint32_t(height),
          1,
          1,
          DXGI_FORMAT_R8G8B8A8_UNORM,
          {1, 0},
          layout,
          flags};
}

// The old contents are freed before the new count is set, so that no buffer made for an earlier
// size stays in the table.
template <class T, int N>
void resetTable(ZUtils::Table<T, N>& table, int32_t count) {
  table.freeMem();
  table.setCount(count);
}

// The answer is rounded up to the allocation alignment, 64 KB for buffers: the 1024 bytes of auto
// exposure count as 65536. The offsets in the shared heap rely on this rounding. A description the
// device refuses gives UINT64_MAX.
uint64_t allocationSize(ID3D12Device* device, const D3D12_RESOURCE_DESC& desc) {
  return device->GetResourceAllocationInfo(0, 1, &desc).SizeInBytes;
}

bool sameObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  // One COM object may hand out different pointers for its different interfaces; only the pointers
  // it returns for IUnknown can be compared for identity.
  IUnknownPtr ia, ib;
  a->QueryInterface(IUnknown::kIID, reinterpret_cast<void**>(ia.put()));
  b->QueryInterface(IUnknown::kIID, reinterpret_cast<void**>(ib.put()));
  return ia.get() == ib.get();
}

// Budget minus usage of a device's local segment, node 0; false without an answer.
bool localHeadroom(Device& device, int64_t& available, uint64_t& budget, uint64_t& usage) {
  if (!device.adapter) return false;
  DXGI_QUERY_VIDEO_MEMORY_INFO info{};
  if (FAILED(device.adapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info))) return false;
  budget = info.Budget;
  usage = info.CurrentUsage;
  // The difference is signed because usage may exceed the budget: 8 GB of budget with 9 GB in use
  // gives -1 GB. On the false returns the three outputs stay untouched, so callers set them to 0
  // first.
  available = int64_t(info.Budget) - int64_t(info.CurrentUsage);
  return true;
}

}  // namespace

// The table runs by device, then slot, then kind, so device 1, slot 0, kind 3 is entry 2 *
// kOutputKindCount + 3. Only the combined index is checked, so slot and kind must be within their
// own ranges. Null is a normal answer for a disabled kind or one whose creation failed.
ID3D12Resource* ToviraCore::outputBuffer(int device, int slot, int kind) const {
  const int i = device * 2 * kOutputKindCount + slot * kOutputKindCount + kind;
  return i >= 0 && i < outputBuffers.count ? outputBuffers[i].get() : nullptr;
}

// Passing flags lets a caller ask about a set other than the current outputFlags, which null
// selects.
bool ToviraCore::isOutputDisabled(int kind, const uint32_t* flags) const {
  return isOutputKindDisabled(kind, flags ? *flags : outputFlags);
}

// A linked node is a further node of the main device's own ID3D12Device, recognised by the same
// COM object and a higher node mask. Device 0 never counts as one. The shared heap code below
// passes over these nodes, since they need no handle to reach the main device's memory.
bool ToviraCore::isLinkedNode(int d) const {
  return d > 0 && sameObject(device(d)->device.get(), device(0)->device.get()) &&
         device(d)->nodeMask > device(0)->nodeMask;
}

// False means that a size does not fit or that memory is short, and by then the old tables are
// already emptied. A single buffer that cannot be created is only reported: its entry stays empty
// and the result is still true.
bool ToviraCore::createOutputResources() {
  resolvedElementSums.reset();
  const int D = deviceCount();
  Device& main = *device(0);
  ID3D12Device* mainDevice = main.device.get();

  // Shared tables emptied; per-device tables sized for the device and matte counts.
  resetTable(sharedOutputBuffers, 0);
  resetTable(sharedMultimatteBuffers, 0);
  resetTable(sharedSampleCountBuffers, 0);
  resetTable(sharedAutoExposureBuffers, 0);
  const int M = std::max(rendererOptions->_num_mattes->value.intValue(), 0);
  resetTable(outputBuffers, D * 2 * kOutputKindCount);
  resetTable(multimatteBuffers, D * M);
  autoExposureBuffers.setCount(D);

  // Sizes in 64 bits: a byte size must also fit the signed 32-bit sizes and
  // offsets of the band copies.
  const uint64_t pixels = uint64_t(uint32_t(std::max(renderWidth, 0))) * uint32_t(std::max(renderHeight, 0));
  // Negative sizes become 0 before the cast, as they would otherwise turn into huge unsigned
  // values.
  const uint64_t outputPixels =
      uint64_t(uint32_t(std::max(outputWidth, 0))) * uint32_t(std::max(outputHeight, 0));
  bool fits32 = true;
  D3D12_RESOURCE_DESC descs[kOutputKindCount];
  uint64_t kindSize[kOutputKindCount] = {};
  const bool rtxdi = rendererOptions->use_rtxdi->value.boolValue();
  // A view's denoiser reads the previous frame's normals; without it the
  // running mean is updated in place, so one device keeps one normal buffer.
  // A job's denoiser keeps no previous frame's guides.
  const bool ownNormalSlot = D > 1 || !offline;
  // What each device makes (both frame slots, a buffer of their own for the
  // kinds that keep one), as the memory estimate counts it.
  uint64_t S = 0, slotsOfBoth = 0;
  for (int kind = 0; kind < kOutputKindCount; ++kind) {
    const D3D12_RESOURCE_FLAGS uav = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    if (kind == kOutputOverlay) {
      descs[kind] = overlayDesc(outputWidth, outputHeight, D3D12_TEXTURE_LAYOUT_UNKNOWN, uav);
      // At four bytes a texel, 23170 by 23170 makes 2147395600 bytes and passes; 23171 by 23171
      // makes 2147580964, above INT32_MAX of 2147483647, and fails.
      if (outputPixels * 4 > uint64_t(INT32_MAX)) fits32 = false;
    } else {
      const uint64_t bytes = pixels * uint64_t(outputBufferBytesPerPixel(kind));
      descs[kind] = bufferDesc(bytes, uav);
      if (!isOutputDisabled(kind) && bytes > uint64_t(INT32_MAX)) fits32 = false;
    }
    // A disabled kind keeps size 0 and adds nothing to the sums; the creation and placement loops
    // below must skip the same kinds.
    if (isOutputDisabled(kind)) continue;
    kindSize[kind] = allocationSize(mainDevice, descs[kind]);
    if (kindSize[kind] == UINT64_MAX) {  // a description the device refuses: count its bytes
      fits32 = false;
      kindSize[kind] = kind == kOutputOverlay ? outputPixels * 4 : descs[kind].Width;
    }
    // S counts each enabled kind once, as the shared heap holds it. The other sum counts a kind
    // once for each buffer a device really makes, one or two.
    S += kindSize[kind];
    slotsOfBoth += kindSize[kind] * uint64_t(outputBufferSlotsPerDevice(kind, D, ownNormalSlot, rtxdi));
  }
  // A matte takes four bytes a pixel and the sample counts one: 8294400 and 2073600 bytes at 1920
  // by 1080.
  const D3D12_RESOURCE_DESC matteDesc = bufferDesc(pixels * 4, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  const D3D12_RESOURCE_DESC sampleCountDesc = bufferDesc(pixels, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  // The exposure reduction writes the history in place.
  const D3D12_RESOURCE_DESC autoExposureDesc =
      bufferDesc(kAutoExposureBytes, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
  const uint64_t matteSize = M > 0 ? allocationSize(mainDevice, matteDesc) : 0;
  const uint64_t sampleCountSize = M > 0 ? allocationSize(mainDevice, sampleCountDesc) : 0;
  // With two mattes at 1920 by 1080 this is 2 * 8323072 + 2097152 + 65536 = 18808832 bytes after
  // rounding to 64 KB. Without mattes only the auto-exposure part remains.
  const uint64_t X = uint64_t(M) * matteSize + sampleCountSize + allocationSize(mainDevice, autoExposureDesc);
  const uint64_t N = slotsOfBoth + X;
  if (!fits32) {
    int64_t available = 0;
    uint64_t budget = 0, usage = 0;
    // The result can be ignored here because the figures only feed the message; without an answer
    // it shows 0 available.
    localHeadroom(main, available, budget, usage);
    logError(&logHandler, "ERROR: Not enough memory for output buffers (%lld available, %lld required)",
             (long long)available, (long long)N);
    return false;
  }

  char name[128];

  // Per device: the memory check, both frame slots' outputs, the mattes, auto exposure.
  for (int i = 0; i < D; ++i) {
    Device& dev = *device(i);
    if (main.defaultMemory.budgetCheck) {
      int64_t available = 0;
      uint64_t budget = 0, usage = 0;
      // Usage is added on the right instead of being subtracted from the unsigned budget, which
      // would wrap when usage is the larger. A device that gives no answer passes the check.
      if (localHeadroom(dev, available, budget, usage) && budget < usage + N) {
        logError(&logHandler, "ERROR: Not enough memory for output buffers (%lld available, %lld required)",
                 (long long)available, (long long)N);
        return false;
      }
    }
    // The main device's buffers are visible to every node of its adapter, so linked nodes can
    // reach them; the other devices' buffers are visible to their own node alone.
    const uint32_t visible = i == 0 ? uint32_t(dev.allNodesMask) : dev.nodeMask;
    const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                        D3D12_MEMORY_POOL_UNKNOWN, dev.nodeMask, visible};
    for (int slot = 0; slot < kSlotCount; ++slot) {
      for (int kind = 0; kind < kOutputKindCount; ++kind) {
        const int entry = i * 2 * kOutputKindCount + slot * kOutputKindCount + kind;
        // A kind with one buffer gets a second reference to it in slot 1, so readers can index
        // either slot without knowing the difference. Going back kOutputKindCount entries lands on
        // the same kind in slot 0, which is why slot 0 has to be filled first.
        if (slot == 1 && outputBufferSlotsPerDevice(kind, D, ownNormalSlot, rtxdi) == 1) {
          outputBuffers[entry] = outputBuffers[entry - kOutputKindCount];
          continue;
        }
        if (isOutputDisabled(kind)) continue;
        // The shared flag has to be given at creation; without it no handle could be made to open
        // these four kinds outside this device.
        const bool shared = kind == kOutputNormalDepth || kind == kOutputVelocity || kind == kOutputAlbedo ||
                            kind == kOutputBeauty;
        // Buffers are promoted from the common state on first use, but a texture like the overlay
        // is not promoted to unordered access, so it starts there.
        const D3D12_RESOURCE_STATES state =
            kind == kOutputOverlay ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS : D3D12_RESOURCE_STATE_COMMON;
        ID3D12ResourcePtr resource;
        const HRESULT hr =
            dev.device->CreateCommittedResource(&heap, shared ? D3D12_HEAP_FLAG_SHARED : D3D12_HEAP_FLAG_NONE,
                                                &descs[kind], state, nullptr, IID_PPV_ARGS(resource.put()));
        if (FAILED(hr)) {
          reportHResult(nullptr, hr, kSite, __LINE__);
          continue;
        }
        std::snprintf(name, sizeof name, "%s [%d]", outputBufferName(kind), slot);
        setDebugName(resource, name, nullptr);
        outputBuffers[entry] = resource;
      }
    }
    // Mattes have no frame slots: each device has one buffer per matte, at i * M + k.
    for (int k = 0; k < M; ++k) {
      ID3D12ResourcePtr& matte = multimatteBuffers[i * M + k];
      matte = nullptr;
      const HRESULT hr = dev.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &matteDesc,
                                                             D3D12_RESOURCE_STATE_COMMON, nullptr,
                                                             IID_PPV_ARGS(matte.put()));
      if (FAILED(hr)) reportHResult(nullptr, hr, kSite, __LINE__);
      setDebugName(matte, "MultiMatte", nullptr);
    }
    // A separate adapter gets no buffer here; its entry is filled further down with its view of an
    // inverse shared heap.
    if (i == 0 || isLinkedNode(i)) {
      ID3D12ResourcePtr& exposure = autoExposureBuffers[i];
      exposure = nullptr;
      const D3D12_HEAP_PROPERTIES exposureHeap = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                                  D3D12_MEMORY_POOL_UNKNOWN, dev.nodeMask,
                                                  uint32_t(dev.allNodesMask)};
      const HRESULT hr = dev.device->CreateCommittedResource(&exposureHeap, D3D12_HEAP_FLAG_NONE,
                                                             &autoExposureDesc, D3D12_RESOURCE_STATE_COMMON,
                                                             nullptr, IID_PPV_ARGS(exposure.put()));
      if (FAILED(hr)) reportHResult(nullptr, hr, kSite, __LINE__);
      setDebugName(exposure, "Auto Exposure", nullptr);
      // The old buffer was dropped just above, so post-processing has to be given the new pointer
      // on each call.
      if (i == 0 && postProcess) postProcess->setAutoExposureBuffer(exposure.get());
    }
  }

  // Several devices get tables for the shared buffers and heaps.
  if (D >= 2) {
    resetTable(sharedHeaps, D);
    // These tables run by kind or matte first and device second, the reverse of the per-device
    // tables: kind * D + d, k * D + d.
    resetTable(sharedOutputBuffers, kOutputKindCount * D);
    resetTable(sharedMultimatteBuffers, M * D);
    resetTable(sharedSampleCountBuffers, M > 0 ? D : 0);
    // The first D entries are the main device's side and the next D the adapters' own. With three
    // separate devices, 1 and 2 belong to the main device, 4 and 5 to adapters 1 and 2, while 0
    // and 3 stay empty.
    resetTable(inverseSharedHeaps, 2 * D);
    resetTable(sharedAutoExposureBuffers, 2 * D);
  }

  // Separate adapters share one heap of views.
  const int nodes = int(mainDevice->GetNodeCount());
  // Two separate cards have one node each, and 1 is neither 2 nor 3, so the heap is built. A
  // linked pair plus a separate card gives 2 nodes for 3 devices and gets here too, hence the
  // isLinkedNode tests inside.
  if (D >= 2 && nodes != D && nodes != D + 1) {
    // One copy of each enabled kind is enough here. X includes the auto-exposure size although
    // that buffer lives in the inverse heaps, so H always reaches past the last view placed below.
    const uint64_t H = S + X;
    if (main.defaultMemory.budgetCheck) {
      int64_t available = 0;
      uint64_t budget = 0, usage = 0;
      if (localHeadroom(main, available, budget, usage) && budget < usage + H) {
        logError(&logHandler,
                 "ERROR: Not enough memory for shared output buffers (%lld available, %lld required)",
                 (long long)available, (long long)H);
        return false;
      }
    }
    // Direct3D 12 wants the cross-adapter flag together with the plain shared flag, and the
    // resources placed in such a heap need their own cross-adapter flag.
    const D3D12_HEAP_FLAGS crossFlags =
        D3D12_HEAP_FLAGS(D3D12_HEAP_FLAG_SHARED | D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER);
    // The owner creates the heap and the opener gets a second interface to the same memory through
    // a handle. When an opener is passed, opened must not be null. After a failure the heap
    // pointers not yet filled stay empty.
    const auto createShared = [&](Device& owner, uint64_t bytes, ID3D12HeapPtr& out,
                                  const char16_t* handleName, ID3D12Device* opener, ID3D12HeapPtr* opened) {
      D3D12_HEAP_DESC desc = {};
      desc.SizeInBytes = bytes;
      desc.Properties = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN,
                         owner.nodeMask, uint32_t(owner.allNodesMask)};
      desc.Alignment = 0;
      desc.Flags = crossFlags;
      HRESULT hr = owner.device->CreateHeap(&desc, IID_PPV_ARGS(out.put()));
      if (FAILED(hr)) return reportHResult(nullptr, hr, kSite, __LINE__);
      HANDLE handle = nullptr;
      hr = owner.device->CreateSharedHandle(out.get(), nullptr, GENERIC_ALL, handleName, &handle);
      if (FAILED(hr)) return reportHResult(nullptr, hr, kSite, __LINE__);
      if (opener) {
        hr = opener->OpenSharedHandle(handle, IID_PPV_ARGS(opened->put()));
        if (FAILED(hr)) reportHResult(nullptr, hr, kSite, __LINE__);
      }
      // The handle is needed only for opening; the heap lives on through the interfaces that refer
      // to it.
      win32::CloseHandle(handle);
    };
    // The main heap, opened on every separate adapter.
    {
      D3D12_HEAP_DESC desc = {};
      desc.SizeInBytes = H;
      desc.Properties = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN,
                         main.nodeMask, uint32_t(main.allNodesMask)};
      desc.Flags = crossFlags;
      HRESULT hr = mainDevice->CreateHeap(&desc, IID_PPV_ARGS(sharedHeaps[0].put()));
      HANDLE handle = nullptr;
      // If the heap or its handle fails, the adapters' entries stay empty and place makes no views
      // for them.
      if (FAILED(hr)) {
        reportHResult(nullptr, hr, kSite, __LINE__);
      } else if (FAILED(hr = mainDevice->CreateSharedHandle(sharedHeaps[0].get(), nullptr, GENERIC_ALL,
                                                            u"Shared Heap", &handle))) {
        reportHResult(nullptr, hr, kSite, __LINE__);
      } else {
        for (int d = 1; d < D; ++d) {
          if (isLinkedNode(d)) continue;
          hr = device(d)->device->OpenSharedHandle(handle, IID_PPV_ARGS(sharedHeaps[d].put()));
          if (FAILED(hr)) reportHResult(nullptr, hr, kSite, __LINE__);
        }
        win32::CloseHandle(handle);
      }
    }
    // These heaps run the other way: each separate adapter owns one, just large enough for the
    // auto-exposure buffer, and the main device opens it.
    const uint64_t inverseSize = allocationSize(mainDevice, autoExposureDesc);
    for (int d = 1; d < D; ++d) {
      if (isLinkedNode(d)) continue;
      createShared(*device(d), inverseSize, inverseSharedHeaps[D + d], u"Inverse Shared Heap", mainDevice,
                   &inverseSharedHeaps[d]);
    }
    // Views of the same bytes on every separate adapter, one running offset.
    const auto place = [&](int d, uint64_t offset, const D3D12_RESOURCE_DESC& viewDesc, const char* viewName,
                           D3D12_RESOURCE_STATES state, ID3D12HeapPtr& heap, ID3D12ResourcePtr& out) {
      // An adapter whose heap could not be made or opened simply gets no view, and the others go
      // on.
      if (!heap) return;
      const HRESULT hr = device(d)->device->CreatePlacedResource(heap.get(), offset, &viewDesc, state,
                                                                 nullptr, IID_PPV_ARGS(out.put()));
      if (FAILED(hr)) return reportHResult(nullptr, hr, kSite, __LINE__);
      setDebugName(out, viewName, nullptr);
    };
    // The offset moves once per buffer, after the device loop, so that each device's view covers
    // the same bytes. Each step is a size from allocationSize, which keeps the offsets aligned as
    // placed resources require.
    uint64_t offset = 0;
    for (int kind = 0; kind < kOutputKindCount; ++kind) {
      if (isOutputDisabled(kind)) continue;
      D3D12_RESOURCE_DESC viewDesc = descs[kind];
      // The flags are replaced, not extended: the views lose unordered access, so they serve
      // copies rather than shader writes.
      viewDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER;
      // A texture shared across adapters must be row-major, as the adapters need not agree on any
      // other layout.
      if (kind == kOutputOverlay) viewDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
      std::snprintf(name, sizeof name, "%s [shared]", outputBufferName(kind));
      for (int d = 0; d < D; ++d)
        if (d == 0 || !isLinkedNode(d))
          place(d, offset, viewDesc, name, D3D12_RESOURCE_STATE_COMMON, sharedHeaps[d],
                sharedOutputBuffers[kind * D + d]);
      offset += kindSize[kind];
    }
    D3D12_RESOURCE_DESC matteView = matteDesc;
    matteView.Flags = D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER;
    for (int k = 0; k < M; ++k) {
      for (int d = 0; d < D; ++d)
        if (d == 0 || !isLinkedNode(d))
          place(d, offset, matteView, "MultiMatte [shared]", D3D12_RESOURCE_STATE_COMMON, sharedHeaps[d],
                sharedMultimatteBuffers[k * D + d]);
      offset += matteSize;
    }
    if (M > 0) {
      // The sample counts come last, so the offset is not moved past them. A view added after them
      // would have to move it by sampleCountSize and be counted in H.
      D3D12_RESOURCE_DESC countView = sampleCountDesc;
      countView.Flags = D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER;
      for (int d = 0; d < D; ++d)
        if (d == 0 || !isLinkedNode(d))
          place(d, offset, countView, "SampleCount [shared]", D3D12_RESOURCE_STATE_COMMON, sharedHeaps[d],
                sharedSampleCountBuffers[d]);
    }
    D3D12_RESOURCE_DESC exposureView = autoExposureDesc;
    exposureView.Flags = D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER;
    for (int d = 1; d < D; ++d) {
      if (isLinkedNode(d)) continue;
      {
        const HRESULT hr = inverseSharedHeaps[d] ? mainDevice->CreatePlacedResource(
                                                       inverseSharedHeaps[d].get(), 0, &exposureView,
                                                       D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                       IID_PPV_ARGS(sharedAutoExposureBuffers[d].put()))
                                                 : S_OK;
        if (FAILED(hr)) reportHResult(nullptr, hr, kSite, __LINE__);
        setDebugName(sharedAutoExposureBuffers[d], "Auto Exposure [shared main]", nullptr);
      }
      place(d, 0, exposureView, "Auto Exposure [shared]", D3D12_RESOURCE_STATE_COPY_DEST,
            inverseSharedHeaps[D + d], sharedAutoExposureBuffers[D + d]);
      // The adapter uses its own view of the inverse heap as its auto-exposure buffer, so what the
      // main device copies into that heap arrives without a further copy.
      autoExposureBuffers[d] = sharedAutoExposureBuffers[D + d];
    }
  }

  // The scene gets the auto-exposure buffers.
  coreSceneSetAutoExposureBuffers(*this);
  return true;
}

}  // namespace zvdx
