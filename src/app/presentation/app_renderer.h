#pragma once
// The application's window onto the GPU: checks the system, chooses the GPUs
// the renderer uses (gpu_discovery.h) and presents every frame through a
// flip-model swap chain of two buffers on the viewport's window. Made once
// at start-up on the viewport widget's handle, before the hub and core, and
// destroyed after them. GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "app/presentation/gpu_discovery.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/dxgi_factory.h"
#include "platform/d3d12/dxgi_swap_chain.h"
#include "utils/core/char_string.h"
#include "utils/core/table.h"
#include "utils/core/timer.h"
#include "zvdx/device/texture.h"

class AudioCapture;
class NVENCEncoder;
class ToviraGUI;
class ToviraNVENCException;
class VideoMuxer;
class VideoPacketSink;
namespace zvdx {
class CommandWrapper;
class ToviraCore;
}  // namespace zvdx

class AppRenderer {
 public:
  struct BackBuffer {
    ID3D12ResourcePtr resource;
    D3D12_CPU_DESCRIPTOR_HANDLE rtv{0};
  };

  // Never throws for an unsuitable system: the outcome is the error text.
  AppRenderer(HWND window, int width, int height, const ZUtils::Table<int>& deviceSelection);
  ~AppRenderer();
  AppRenderer(const AppRenderer&) = delete;
  AppRenderer& operator=(const AppRenderer&) = delete;

  // The direct queue that presents, for the hub (null without devices).
  ID3D12CommandQueuePtr commandQueue() const;

  // Empty while everything is fine; otherwise why the renderer cannot be used.
  const ZUtils::CharString& getErrorText() const { return errorText; }

  // Renders (with a core), draws the overlay (when given) and presents
  // without waiting for vertical sync; a core frame that drew nothing (5,
  // or 1 without an overlay or a capture) presents nothing. Answers the
  // core's frame status, 0 without a core.
  uint32_t renderFrame(ToviraGUI* overlay, zvdx::ToviraCore* core, int sampleLimit, int encodeCount);
  // The core writes every debug channel of its current frame as image files,
  // showing the current swap-chain image afterwards.
  void dumpDebugChannels(zvdx::ToviraCore* core);
  // Back buffer i as the core's texture record, in PRESENT.
  zvdx::Texture backBufferTexture(UINT i) const;
  // Applies width, height, back-buffer format and colour space.
  void updateSwapChain();
  // (Re)creates the RTV heap and both views.
  void createResources();
  // Switches the back buffers to half floats in linear light (on) or 8-bit
  // sRGB (off) and rebuilds the overlay's drawing state; does nothing unless
  // an output reported HDR10. True when the format changed.
  bool setHdrOutput(bool on, ToviraGUI* overlay);

  ZUtils::CharString getNvidiaDriverVersion();
  ZUtils::CharString getAmdDriverVersion();
  // The -deviceList printout, on standard output.
  static void getDeviceList();

  // Video capture (app_renderer_encoding.cpp). Width and height 0 follow
  // the viewport; success shows as an empty video error text.
  bool startEncoding(const char* fileName, int width, int height, int frameRateX1000, bool audio, bool av1);
  // True when an active encoder was flushed without error and its video was
  // saved.
  bool endEncoding();
  void reportEncoderException(const ToviraNVENCException& e);
  bool isRecording() const;
  // Whether the presentation queue still runs work (a present); never blocks.
  bool busy() const;
  // A file, thread or sound still open, also after an encoder failure.
  bool hasOpenCapture() const;

  ZUtils::Table<ID3D12DevicePtr, 100> devices;  // element 0 presents
  std::unique_ptr<zvdx::CommandWrapper> commandWrapper;
  IDXGISwapChain3Ptr swapChain;
  BackBuffer backBuffers[2];
  ID3D12DescriptorHeapPtr rtvHeap;
  uint32_t rtvCount = 0;
  ZUtils::Timer frameTimer;
  uint32_t lastBackBufferIndex = 0;
  // The core's stamp (ToviraCore::targetStamp) of the image each back buffer
  // holds, 0 for none. With presentStamped set, every present names the
  // stamp of what it showed, by the chain and its count of presents; a
  // present whose compose input cut short is named again, with the stamp of
  // the image it showed instead, once the next frame has found that out.
  uint64_t bufferStamps[2] = {};
  std::function<void(const void* chain, uint32_t presentCount, uint64_t stamp)> presentStamped;
  bool swapChainChanged = true;
  // A new size that waits for the frame still on the device; the next
  // render step resizes the chain before it queues a frame.
  bool swapChainResizePending = false;
  ZUtils::Table<DeviceInfo, 100> deviceInfos;
  ZUtils::CharString errorText;
  std::unique_ptr<NVENCEncoder> encoder;
  ID3D12ResourcePtr encodeCopies[2];
  ZUtils::CharString videoErrorText;
  bool fixedCaptureSize = false;
  std::unique_ptr<VideoMuxer> muxer;
  std::unique_ptr<std::thread> encodingThread;
  std::unique_ptr<AudioCapture> audioCapture;
  bool hdrCapable = false;
  bool hdrOutput = false;  // what setHdrOutput was told last
  DXGI_FORMAT backBufferFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  DXGI_COLOR_SPACE_TYPE colorSpace = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
  int32_t width = 0;
  int32_t height = 0;

 private:
  bool hasVendor(int32_t vendor) const;
  // The last compose that input might cut short: the buffer it drew, its
  // present and the stamp that buffer shows if it was cut.
  struct CutCandidate {
    uint32_t buffer = 0;
    uint32_t presentCount = 0;
    uint64_t stamp = 0;
    bool pending = false;
  } m_cutCandidate;
};

// A flip-discard swap chain of `bufferCount` buffers on the window; null
// (reported) on failure.
// The encoding thread's body: writes the packets of the slots in turn.
void encodingThreadLoop(NVENCEncoder* encoder, VideoPacketSink* muxer, int slotCount);

IDXGISwapChain3Ptr createDxgiSwapChain(IDXGIFactory2* factory, HWND window, int width, int height,
                                       DXGI_FORMAT format, ID3D12CommandQueue* queue, int bufferCount);
