#pragma once
// Flip-model swap chains on windows of our own: a window is a WindowSurface
// (the viewport widget is one), its handle the surface's address. The back
// buffers are textures of the queue's device; Present hands the current one
// to the surface from the queue's thread, after the work submitted before it,
// and moves on to the next buffer without waiting.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/d3d12/com_object.h"
#include "platform/d3d12/com_ptr.h"
#include "platform/d3d12/d3d12_command_queue.h"
#include "platform/d3d12/d3d12_resource.h"
#include "platform/d3d12/dxgi_adapter.h"
#include "platform/d3d12/dxgi_format.h"

using HWND = void*;

inline constexpr UINT DXGI_USAGE_SHADER_INPUT = 0x10;
inline constexpr UINT DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
inline constexpr HRESULT DXGI_ERROR_NOT_CURRENTLY_AVAILABLE = HRESULT(0x887A0022);

enum DXGI_SCALING : uint32_t {
  DXGI_SCALING_STRETCH = 0,
  DXGI_SCALING_NONE = 1,
  DXGI_SCALING_ASPECT_RATIO_STRETCH = 2,
};

enum DXGI_SWAP_EFFECT : uint32_t {
  DXGI_SWAP_EFFECT_DISCARD = 0,
  DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
  DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
  DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};

enum DXGI_ALPHA_MODE : uint32_t {
  DXGI_ALPHA_MODE_UNSPECIFIED = 0,
  DXGI_ALPHA_MODE_PREMULTIPLIED = 1,
  DXGI_ALPHA_MODE_STRAIGHT = 2,
  DXGI_ALPHA_MODE_IGNORE = 3,
};

enum DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG : uint32_t {
  DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG_PRESENT = 1,
};

struct DXGI_SWAP_CHAIN_DESC1 {
  UINT Width;
  UINT Height;
  DXGI_FORMAT Format;
  BOOL Stereo;
  DXGI_SAMPLE_DESC SampleDesc;
  UINT BufferUsage;
  UINT BufferCount;
  DXGI_SCALING Scaling;
  DXGI_SWAP_EFFECT SwapEffect;
  DXGI_ALPHA_MODE AlphaMode;
  UINT Flags;
};

// Full-screen swap chains are not made here (there is no display to take
// over); the record exists for the creation call's signature.
struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC {
  UINT RefreshRateNumerator;
  UINT RefreshRateDenominator;
  UINT ScanlineOrdering;
  UINT Scaling;
  BOOL Windowed;
};

struct IDXGIDeviceSubObject : IDXGIObject {
  static constexpr IID kIID = d3d12::makeIid(0x0130);
  using Base = IDXGIObject;
};

struct IDXGISwapChain : IDXGIDeviceSubObject {
  static constexpr IID kIID = d3d12::makeIid(0x0131);
  using Base = IDXGIDeviceSubObject;

  virtual HRESULT Present(UINT syncInterval, UINT flags) = 0;
  virtual HRESULT GetBuffer(UINT buffer, REFIID riid, void** surface) = 0;
  virtual HRESULT SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) = 0;
  virtual HRESULT GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) = 0;
  // 0 for the count, the width or the height keeps it (a size of 0 takes the
  // window's); DXGI_FORMAT_UNKNOWN keeps the format. Every reference to the
  // old buffers must have been released.
  virtual HRESULT ResizeBuffers(UINT bufferCount, UINT width, UINT height, DXGI_FORMAT format, UINT flags) = 0;
  // The number of Present calls on this chain so far.
  virtual HRESULT GetLastPresentCount(UINT* lastPresentCount) = 0;
};

struct IDXGISwapChain1 : IDXGISwapChain {
  static constexpr IID kIID = d3d12::makeIid(0x0132);
  using Base = IDXGISwapChain;

  virtual HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) = 0;
  virtual HRESULT GetHwnd(HWND* window) = 0;
};

struct IDXGISwapChain2 : IDXGISwapChain1 {
  static constexpr IID kIID = d3d12::makeIid(0x0133);
  using Base = IDXGISwapChain1;
};

struct IDXGISwapChain3 : IDXGISwapChain2 {
  static constexpr IID kIID = d3d12::makeIid(0x0134);
  using Base = IDXGISwapChain2;

  virtual UINT GetCurrentBackBufferIndex() = 0;
  virtual HRESULT CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE colorSpace, UINT* support) = 0;
  virtual HRESULT SetColorSpace1(DXGI_COLOR_SPACE_TYPE colorSpace) = 0;
};

D3D12_SMARTPTR_TYPEDEF(IDXGISwapChain);
D3D12_SMARTPTR_TYPEDEF(IDXGISwapChain1);
D3D12_SMARTPTR_TYPEDEF(IDXGISwapChain3);

namespace d3d12 {

// One presented frame as a display shows it: 8-bit RGBA rows, tightly
// packed, alpha 255 (a window ignores the buffer's alpha).
struct PresentedImage {
  UINT width = 0;
  UINT height = 0;
  std::vector<uint8_t> rgba;
  // The chain that showed it and the number of its Present (1 for the
  // first), as GetLastPresentCount answered after that call.
  const void* chain = nullptr;
  UINT presentCount = 0;
};

// The back buffer's texels as the display shows them: 8-bit RGBA as it is,
// half floats in linear light encoded with the sRGB curve and clamped.
// `rowPitch` is the source's bytes per row.
PresentedImage displayImage(const uint8_t* texels, UINT rowPitch, UINT width, UINT height, DXGI_FORMAT format);

// A window swap chains can be made on. The handle is valid from construction
// until detachSurface (which a derived destructor calls first, so no frame
// arrives while its members go).
class WindowSurface {
 public:
  WindowSurface();
  virtual ~WindowSurface();
  WindowSurface(const WindowSurface&) = delete;
  WindowSurface& operator=(const WindowSurface&) = delete;

  HWND nativeHandle() { return this; }

  // The client area in pixels, asked on the caller's thread by creation and
  // ResizeBuffers when they are given a size of 0.
  virtual void clientSize(UINT* width, UINT* height) = 0;
  // Called on a queue's thread with the frame to show; must not block long.
  virtual void presentImage(PresentedImage image) = 0;

  // Calls `f(surface)` while the surface cannot go away; false (nothing
  // called) when the handle names no live surface.
  template <class F>
  static bool withSurface(HWND window, F&& f) {
    std::lock_guard lock(registryLock());
    WindowSurface* s = find(window);
    if (!s) return false;
    f(*s);
    return true;
  }

 protected:
  void detachSurface();

 private:
  static std::mutex& registryLock();
  static WindowSurface* find(HWND window);  // under the lock
  bool m_attached = false;
};

class DxgiSwapChain final : public ComObject<IDXGISwapChain3> {
 public:
  // Checked by the factory: a direct queue, a live window, a valid description.
  DxgiSwapChain(CommandQueue* queue, HWND window, const DXGI_SWAP_CHAIN_DESC1& desc);
  // Makes the buffers; a failure leaves the object to be released.
  HRESULT createBuffers();

  HRESULT GetParent(REFIID riid, void** parent) override;
  HRESULT Present(UINT syncInterval, UINT flags) override;
  HRESULT GetBuffer(UINT buffer, REFIID riid, void** surface) override;
  HRESULT SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) override;
  HRESULT GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) override;
  HRESULT ResizeBuffers(UINT bufferCount, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override;
  HRESULT GetLastPresentCount(UINT* lastPresentCount) override;
  HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override;
  HRESULT GetHwnd(HWND* window) override;
  UINT GetCurrentBackBufferIndex() override;
  HRESULT CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE colorSpace, UINT* support) override;
  HRESULT SetColorSpace1(DXGI_COLOR_SPACE_TYPE colorSpace) override;

  // Frames handed to the queue so far (for tests and benchmarks).
  uint64_t presentCount() const { return m_presents; }

  static bool formatSupported(DXGI_FORMAT format);
  static bool colorSpaceSupported(DXGI_FORMAT format, DXGI_COLOR_SPACE_TYPE colorSpace);

 private:
  ~DxgiSwapChain() override;
  void releaseBuffers();

  CommandQueue* m_queue;  // held internally
  HWND m_window;
  DXGI_SWAP_CHAIN_DESC1 m_desc;
  DXGI_COLOR_SPACE_TYPE m_colorSpace = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
  std::vector<Resource*> m_buffers;  // one creation reference each
  UINT m_current = 0;
  uint64_t m_presents = 0;
};

}  // namespace d3d12
