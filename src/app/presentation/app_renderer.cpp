/*
 * Brings up presentation and then puts frames on the window. The constructor is a chain of gates:
 * Windows version, GPUs, driver versions, command wrapper, swap chain, views. A step that fails
 * leaves later members null, and the methods that use the swap chain test for that before they
 * touch it. renderFrame takes the current back buffer through the core, an optional encode copy,
 * the overlay and the present, and keeps bufferStamps in line with the image each buffer holds.
 * After start-up, a new size, format or colour space takes effect through updateSwapChain, which
 * drops the buffers, resizes the chain and runs createResources again.
 */
#include "app/presentation/app_renderer.h"

#include <cstdio>
#include <cstring>

#include "app/presentation/audio_capture.h"
#include "app/presentation/nvenc_encoder.h"
#include "app/presentation/tovira_gui.h"
#include "app/presentation/video_muxer.h"
#include "platform/win32/win32_registry.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hr_exception.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/texture.h"

namespace {

// A value that is missing, 0 or not four bytes long counts as unset, and the Windows build decides
// instead: build 19045 then gives 1 and logs "off", build 22631 gives 2 and logs "ON".
void reportHardwareScheduling(int build) {
  win32::HKEY key = nullptr;
  if (win32::RegOpenKeyEx(win32::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\GraphicsDrivers", 0,
                          win32::KEY_READ, &key) != 0) {
    logDebug("Failed to read graphics driver registry options");
    return;
  }
  uint32_t mode = 0;
  win32::DWORD size = sizeof mode, type = 0;
  if (win32::RegQueryValueEx(key, "HwSchMode", nullptr, &type, reinterpret_cast<win32::BYTE*>(&mode), &size) != 0 ||
      size != sizeof mode)
    mode = 0;
  win32::RegCloseKey(key);
  if (mode == 0) mode = build >= 22000 ? 2 : 1;
  logInfo("Hardware accelerated scheduling: %s", mode == 2 ? "ON" : "off");
}

}  // namespace

// Direct3D 12 chains are made on the command queue, not on the device. The flip model allows no
// multisampling, hence the sample count of 1. DXGI hands out version 1 of the interface, so a
// query follows for version 3, which has the GetCurrentBackBufferIndex and SetColorSpace1 used
// below.
IDXGISwapChain3Ptr createDxgiSwapChain(IDXGIFactory2* factory, HWND window, int width, int height,
                                       DXGI_FORMAT format, ID3D12CommandQueue* queue, int bufferCount) {
  const DXGI_SWAP_CHAIN_DESC1 desc{UINT(width),
                                   UINT(height),
                                   format,
                                   0,
                                   {1, 0},
                                   DXGI_USAGE_RENDER_TARGET_OUTPUT,
                                   UINT(bufferCount),
                                   DXGI_SCALING_STRETCH,
                                   DXGI_SWAP_EFFECT_FLIP_DISCARD,
                                   DXGI_ALPHA_MODE_UNSPECIFIED,
                                   0};
  IDXGISwapChain1Ptr chain1;
  HRESULT hr = factory->CreateSwapChainForHwnd(queue, window, &desc, nullptr, nullptr, chain1.put());
  if (FAILED(hr)) {
    zvdx::reportHResult(nullptr, hr, "createDxgiSwapChain", __LINE__);
    return {};
  }
  IDXGISwapChain3Ptr chain3;
  hr = chain1->QueryInterface(IID_PPV_ARGS(chain3.put()));
  if (FAILED(hr)) {
    zvdx::reportHResult(nullptr, hr, "createDxgiSwapChain", __LINE__);
    return {};
  }
  return chain3;
}

AppRenderer::AppRenderer(HWND window, int width, int height, const ZUtils::Table<int>& deviceSelection)
    : width(width), height(height) {
  int build = 0;
  getWindowsVersion(errorText, build, true);
  reportHardwareScheduling(build);

  // A text written by the version check ends the set-up here, with no devices and no swap chain.
  if (errorText.isEmpty()) {
    IDXGIFactory4Ptr factory;
    if (const HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(factory.put())); FAILED(hr))
      zvdx::reportHResult(nullptr, hr, "AppRenderer::AppRenderer", __LINE__);
    // The enumeration takes its own reference and releases it; ours is
    // kept for the swap chain.
    enumerateGpuDevices(false, factory, devices, deviceSelection, deviceInfos, hdrCapable);

    if (devices.count > 0) {
      // The AMD check is skipped once the NVIDIA check has written a text, so the first complaint
      // stays alone. Either text also keeps the swap chain from being made, while devices stays
      // filled.
      if (hasVendor(DeviceInfo::kNvidia)) checkNvidiaDriver(errorText);
      if (errorText.isEmpty() && hasVendor(DeviceInfo::kAmd)) checkAmdDriver(errorText);
      if (errorText.isEmpty() && factory) {
        try {
          // Device 0 presents, and a swap chain needs a queue of the direct type.
          commandWrapper =
              std::make_unique<zvdx::CommandWrapper>(devices[0], 0, nullptr, 2, D3D12_COMMAND_LIST_TYPE_DIRECT);
        } catch (const zvdx::HrException&) {
          // Already reported; the renderer goes on without a swap chain.
        }
        if (commandWrapper) {
          commandWrapper->commandList->SetName(u"Tovira AppRenderer Command List");
          // The format equals the initial backBufferFormat, which createResources gives the views.
          swapChain = createDxgiSwapChain(factory.get(), window, width, height, DXGI_FORMAT_R8G8B8A8_UNORM,
                                          commandWrapper->queue.get(), 2);
          createResources();
        }
      }
    } else {
      errorText = "No suitable GPU device found! A DXR-compatible device is required.";
      const int tcc = nvidiaTccGpuCount();
      if (tcc == 1)
        errorText.append("\nA device in TCC mode was detected. Switch it to WDDM to be able to use it.");
      else if (tcc > 1)
        errorText.append("\nDevices in TCC mode were detected. Switch them to WDDM to be able to use them.");
    }
  }
}

// DXGI wants a chain out of full screen before its release, and the device must be done with the
// buffers before they go. Then the buffers are dropped before their chain, the chain before the
// wrapper whose queue it presents on, and the devices last.
AppRenderer::~AppRenderer() {
  // A capture still open would leave its threads writing into a closed file.
  if (hasOpenCapture()) endEncoding();
  freeCudaDriverApi();
  if (swapChain) swapChain->SetFullscreenState(0, nullptr);
  if (commandWrapper) {
    commandWrapper->execute();
    commandWrapper->waitForIdle();
  }
  videoErrorText.reset();
  for (ID3D12ResourcePtr& copy : encodeCopies) copy.reset();
  encoder.reset();
  errorText.reset();
  deviceInfos.freeMem();
  rtvHeap.reset();
  for (BackBuffer& b : backBuffers) b.resource.reset();
  swapChain.reset();
  commandWrapper.reset();
  devices.freeMem();
}

ID3D12CommandQueuePtr AppRenderer::commandQueue() const {
  return commandWrapper ? commandWrapper->queue : ID3D12CommandQueuePtr();
}

bool AppRenderer::hasVendor(int32_t vendor) const {
  for (int i = 0; i < deviceInfos.count; ++i)
    if (deviceInfos[i].vendor == vendor) return true;
  return false;
}

// Needs rtvCount at 0 on entry, as after construction and as updateSwapChain sets it: the heap has
// room for two views and the count only grows here. If the heap cannot be made, rtvHeap stays null
// and updateSwapChain returns early.
void AppRenderer::createResources() {
  // After an earlier device failure there is nothing to make views of.
  if (!swapChain || devices.count == 0) return;
  ID3D12Device* device = devices[0].get();
  rtvHeap.reset();
  const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 2, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  if (const HRESULT hr = device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(rtvHeap.put())); FAILED(hr)) {
    zvdx::reportHResult(nullptr, hr, "AppRenderer::createResources", __LINE__);
    rtvHeap.reset();
    return;
  }
  const UINT increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
  for (UINT i = 0; i < 2; ++i) {
    BackBuffer& b = backBuffers[i];
    b.resource.reset();
    if (const HRESULT hr = swapChain->GetBuffer(i, IID_PPV_ARGS(b.resource.put())); FAILED(hr)) {
      zvdx::reportHResult(nullptr, hr, "AppRenderer::createResources", __LINE__);
      b.resource.reset();
      continue;
    }
    D3D12_CPU_DESCRIPTOR_HANDLE handle = rtvHeap->GetCPUDescriptorHandleForHeapStart();
    // The offset goes by views made, not by i. With an increment of 32 the views lie at start and
    // start + 32; if buffer 0 failed, buffer 1 takes the start.
    handle.ptr += SIZE_T(increment) * rtvCount;
    ++rtvCount;
    D3D12_RENDER_TARGET_VIEW_DESC view{};
    view.Format = backBufferFormat;
    view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
    view.Texture2D.MipSlice = 0;
    view.Texture2D.PlaneSlice = 0;
    device->CreateRenderTargetView(b.resource.get(), &view, handle);
    b.rtv = handle;
  }
}

// Callers set width, height, backBufferFormat and colorSpace first. ResizeBuffers fails while the
// old buffers are still referenced, so the device is drained and the buffers are released before
// it.
void AppRenderer::updateSwapChain() {
  // A swap chain, views and buffers an earlier device failure left missing
  // cannot be resized.
  swapChainResizePending = false;
  if (!swapChain || !commandWrapper || !rtvHeap || !backBuffers[0].resource || !backBuffers[1].resource) return;
  commandWrapper->execute();
  commandWrapper->waitForIdle();
  // The encode copies keep their size for a whole capture: with copies of 1920 x 1080, a viewport
  // of 1280 x 720 ends it here. A fixed-size capture goes on, and so does one where only the
  // format changes, as from setHdrOutput.
  if (isRecording() && !fixedCaptureSize && encodeCopies[0]) {
    const D3D12_RESOURCE_DESC d = encodeCopies[0]->GetDesc();
    if (int64_t(d.Width) != width || int64_t(d.Height) != height) {
      logWarning("Stopping video capture due to viewport resolution change");
      endEncoding();
    }
  }
  rtvHeap.reset();
  rtvCount = 0;
  for (BackBuffer& b : backBuffers) b.resource.reset();
  // The new buffers hold no image yet, and a candidate kept from before would later put an old
  // stamp on one of them.
  for (uint64_t& stamp : bufferStamps) stamp = 0;
  m_cutCandidate = {};

  // Read back so that the resize keeps the chain's flags. If this fails, the zeroed desc gives 0,
  // the value createDxgiSwapChain passes.
  DXGI_SWAP_CHAIN_DESC1 desc{};
  if (const HRESULT hr = swapChain->GetDesc1(&desc); FAILED(hr))
    zvdx::reportHResult(nullptr, hr, "AppRenderer::updateSwapChain", __LINE__);
  if (const HRESULT hr = swapChain->ResizeBuffers(2, UINT(width), UINT(height), backBufferFormat, desc.Flags);
      FAILED(hr))
    zvdx::reportHResult(nullptr, hr, "AppRenderer::updateSwapChain", __LINE__);
  // Follows the resize because the colour space has to suit the new format.
  if (const HRESULT hr = swapChain->SetColorSpace1(colorSpace); FAILED(hr))
    zvdx::reportHResult(nullptr, hr, "AppRenderer::updateSwapChain", __LINE__);
  createResources();
  swapChainChanged = true;
}

// i must be 0 or 1. For a missing buffer only the state is filled in. Four channels hold for both
// formats that setHdrOutput chooses between.
zvdx::Texture AppRenderer::backBufferTexture(UINT i) const {
  zvdx::Texture record;
  const BackBuffer& target = backBuffers[i];
  record.resource = target.resource;
  if (target.resource) {
    const D3D12_RESOURCE_DESC d = target.resource->GetDesc();
    record.dimension = d.Dimension;
    record.format = d.Format;
    record.width = int32_t(d.Width);
    record.height = int32_t(d.Height);
    record.channels = 4;
  }
  record.state = D3D12_RESOURCE_STATE_PRESENT;
  return record;
}

void AppRenderer::dumpDebugChannels(zvdx::ToviraCore* core) {
  if (!core || !swapChain) return;
  zvdx::Texture target = backBufferTexture(swapChain->GetCurrentBackBufferIndex());
  core->dumpDebugChannels(&target);
}

// With a core this renders a new image; without one it repeats the last. A core frame with nothing
// to show returns before the present, so the buffer index stays and swapChainChanged is not
// cleared.
uint32_t AppRenderer::renderFrame(ToviraGUI* overlay, zvdx::ToviraCore* core, int sampleLimit, int encodeCount) {
  if (!swapChain || !commandWrapper) return 0;  // an earlier device failure left nothing to present on
  const UINT i = swapChain->GetCurrentBackBufferIndex();
  BackBuffer& target = backBuffers[i];
  uint32_t result = 0;
  if (core) {
    const bool recording = encodeCount != 0 && isRecording();
    zvdx::Texture record = backBufferTexture(i);
    zvdx::Texture second;
    // Encode copies pair with back buffers by index: the copy handed to the core here is the input
    // encodeFrame is told to take below.
    if (recording && encodeCopies[i]) {
      const D3D12_RESOURCE_DESC d = encodeCopies[i]->GetDesc();
      second.resource = encodeCopies[i];
      second.dimension = d.Dimension;
      second.format = DXGI_FORMAT_R8G8B8A8_UNORM;
      second.width = int32_t(d.Width);
      second.height = int32_t(d.Height);
      second.channels = 4;
    }
    // Both counters are compared after the call, since only their change tells whether this frame
    // found a cut compose or drew the target.
    const int32_t cutBefore = core->interruptedComposes;
    const uint64_t drawsBefore = core->targetDraws;
    result = uint32_t(core->renderFrame(sampleLimit, &record, recording ? &second : nullptr));
    // The frame's start judged the last frame's compose: a cut one left its
    // buffer showing the chain's result from before.
    if (m_cutCandidate.pending && core->interruptedComposes != cutBefore) {
      // Say the last frame drew buffer 0 with stamp 12, cut stamp 11, and was present 40. If it
      // was cut, buffer 0 goes back to 11 and present 40 is named again with 11. A present that
      // failed left the count at 0 and is not named.
      bufferStamps[m_cutCandidate.buffer] = m_cutCandidate.stamp;
      if (presentStamped && m_cutCandidate.presentCount != 0)
        presentStamped(static_cast<IDXGISwapChain*>(swapChain.get()), m_cutCandidate.presentCount,
                       m_cutCandidate.stamp);
    }
    m_cutCandidate = {};
    if (core->targetDraws != drawsBefore) {
      // Without a draw the buffer keeps its earlier image and stamp. This has to follow the
      // correction above, which would overwrite the new stamp if both frames used the same buffer.
      bufferStamps[i] = core->targetStamp;
      if (core->composeInterruptible) m_cutCandidate = {i, 0, core->cutTargetStamp, true};
    }
    // An offline job's pass between its images drew nothing, and neither did
    // a settled view: the window keeps the last image, unless the overlay is
    // drawn over it or a capture takes the frame.
    if (result == 5 || (result == 1 && !overlay && !recording)) return result;
    // The core composed on its own queue: this queue waits for that on the
    // device, so the present shows this frame and the thread goes on.
    if (zvdx::CommandWrapper* direct = core->deviceCount() > 0 ? core->device(0)->directWrapper : nullptr)
      commandWrapper->queue->Wait(direct->fence.get(), direct->lastSignalledValue);
    // Set only past the early return, so a frame that was not shown never becomes the source of
    // the paused copy.
    lastBackBufferIndex = i;
    if (recording) {
      // The Wait above holds back only the queue. The encoder is called from this thread, so the
      // thread too must wait until the copy is finished.
      commandWrapper->execute();
      commandWrapper->waitForIdle();
      try {
        int slot = 0;
        encoder->encodeFrame(int(i), slot, encodeCount);
      } catch (const ToviraNVENCException& e) {
        // A failure ends the recording, not the frame: the handler drops the encoder, and the
        // present below still happens.
        reportEncoderException(e);
      }
    }
  } else if (i != lastBackBufferIndex && target.resource && backBuffers[lastBackBufferIndex].resource) {
    // A paused viewport keeps showing the last image in both buffers.
    commandWrapper->commandList->CopyResource(target.resource.get(), backBuffers[lastBackBufferIndex].resource.get());
    // The stamp travels with the pixels. With the last image in buffer 0 and i at 1, buffer 1
    // takes both; when i is 0 again, no copy is needed.
    bufferStamps[i] = bufferStamps[lastBackBufferIndex];
    // Both buffers enter the copy by implicit promotion from PRESENT, which is the common state.
    // The source decays back by itself, but a promoted write state does not, so the target needs
    // this barrier.
    commandWrapper->transition(target.resource.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PRESENT);
    commandWrapper->execute();
    commandWrapper->nextAllocator();
  }
  if (overlay) {
    const float seconds = float(frameTimer.lap(ZUtils::Timer::kMilliseconds)) * 0.001f;
    overlay->render(devices[0].get(), target.resource.get(), target.rtv, seconds);
  }
  if (const HRESULT hr = swapChain->Present(0, 0); FAILED(hr)) {
    zvdx::reportHResult(nullptr, hr, "AppRenderer::renderFrame", __LINE__);
  } else {
    UINT count = 0;
    swapChain->GetLastPresentCount(&count);
    // The buffer test keeps a paused present of the other buffer from replacing the candidate's
    // count.
    if (m_cutCandidate.pending && m_cutCandidate.buffer == i) m_cutCandidate.presentCount = count;
    if (presentStamped) presentStamped(static_cast<IDXGISwapChain*>(swapChain.get()), count, bufferStamps[i]);
  }
  swapChainChanged = false;
  return result;
}

bool AppRenderer::busy() const { return commandWrapper && !commandWrapper->idle(); }

bool AppRenderer::setHdrOutput(bool on, ToviraGUI* overlay) {
  if (!hdrCapable) return false;
  const DXGI_FORMAT format = on ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM;
  colorSpace = on ? DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709 : DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
  const bool changed = format != backBufferFormat;
  backBufferFormat = format;
  hdrOutput = on;
  if (changed) updateSwapChain();
  if (overlay) overlay->createPipelineState(backBufferFormat);
  return changed;
}

// The check is run again for its return value. Its complaint goes into a throwaway string, so
// errorText stays as the constructor left it.
ZUtils::CharString AppRenderer::getNvidiaDriverVersion() {
  if (!hasVendor(DeviceInfo::kNvidia)) return ZUtils::CharString("");
  ZUtils::CharString discarded;
  return checkNvidiaDriver(discarded);
}

ZUtils::CharString AppRenderer::getAmdDriverVersion() {
  if (!hasVendor(DeviceInfo::kAmd)) return ZUtils::CharString("");
  ZUtils::CharString discarded;
  return checkAmdDriver(discarded);
}

void AppRenderer::getDeviceList() {
  IDXGIFactory4Ptr factory;
  if (const HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(factory.put())); FAILED(hr))
    zvdx::reportHResult(nullptr, hr, "AppRenderer::getDeviceList", __LINE__);
  // The printout needs no AppRenderer: the tables are local and the selection is empty.
  ZUtils::Table<ID3D12DevicePtr, 100> none;
  ZUtils::Table<DeviceInfo, 100> infos;
  bool hdr = false;
  enumerateGpuDevices(true, std::move(factory), none, ZUtils::Table<int>(), infos, hdr);
  std::printf("Devices detected on the system:\n");
  for (int i = 0; i < infos.count; ++i) {
    const DeviceInfo& d = infos[i];
    // The fallback to "" keeps strcmp from reading a null name.
    if (std::strcmp(d.name.ptr() ? d.name.ptr() : "", "Microsoft Basic Render Driver") == 0)
      std::printf(" [#%d] <system reserved>\n", i);
    else
      std::printf(" [#%d] %dx \"%s\" %.2f GB, %s\n", i, d.nodeCount ? d.nodeCount : 1, d.name.ptr(),
                  double(d.memory), d.rayTracingOk ? "compatible" : "INCOMPATIBLE");
  }
  std::fflush(stdout);
}
