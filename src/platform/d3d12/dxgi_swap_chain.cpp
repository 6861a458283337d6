/*
 * Presents rendered textures to in-process window surfaces. Surfaces register themselves in a
 * locked list, and a window handle is looked up there. A swap chain holds its queue and a ring of
 * render-target textures; createBuffers must succeed after construction before anything can be
 * presented. Present queues host work that reads the current buffer when the queue reaches it,
 * converts it to opaque 8-bit RGBA and passes it to the window, while the caller moves straight on
 * to the next buffer. Resizing replaces the whole ring and needs every outside reference to the
 * buffers gone.
 */
#include "platform/d3d12/dxgi_swap_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/engine/format.h"

namespace d3d12 {

namespace {

std::vector<WindowSurface*>& surfaces() {
  // A function-local static is built on first use, so a surface created during static
  // initialisation still finds a working list.
  static std::vector<WindowSurface*> list;
  return list;
}

uint8_t srgbByte(float linear) {
  // Written as a negated comparison because every comparison with NaN is false.
  if (!(linear > 0.0f)) return 0;  // NaN too
  if (linear >= 1.0f) return 255;
  // The sRGB curve: a straight line near black, a power curve above it. Linear 0.25 encodes to
  // about 0.537, which scales to 136.96 and rounds to 137.
  const float encoded = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return uint8_t(encoded * 255.0f + 0.5f);
}

}  // namespace

PresentedImage displayImage(const uint8_t* texels, UINT rowPitch, UINT width, UINT height, DXGI_FORMAT format) {
  PresentedImage image;
  image.width = width;
  image.height = height;
  image.rgba.resize(size_t(width) * height * 4);
  uint8_t* out = image.rgba.data();
  for (UINT y = 0; y < height; ++y) {
    // Rows start rowPitch bytes apart, which may be more than the pixels need: at width 10 and
    // pitch 256, 40 bytes of an 8-bit row are used and 216 skipped.
    const uint8_t* row = texels + size_t(y) * rowPitch;
    if (format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
      for (UINT x = 0; x < width; ++x, out += 4) {
        uint16_t h[3];
        // A texel is four half floats, 8 bytes; only red, green and blue are read. The memcpy
        // avoids any alignment demand on the source.
        std::memcpy(h, row + size_t(x) * 8, sizeof h);
        for (int c = 0; c < 3; ++c) out[c] = srgbByte(engine::halfToFloat(h[c]));
        out[3] = 255;
      }
    } else {
      std::memcpy(out, row, size_t(width) * 4);
      // Alpha is forced to opaque, whatever was drawn. The loop also moves out to the start of the
      // next row.
      for (UINT x = 0; x < width; ++x, out += 4) out[3] = 255;
    }
  }
  return image;
}

// --- windows -----------------------------------------------------------------

std::mutex& WindowSurface::registryLock() {
  static std::mutex lock;
  return lock;
}

// The handle is the surface's own address. No lock is taken here, so the caller must hold
// registryLock while it searches and while it uses the result.
WindowSurface* WindowSurface::find(HWND window) {
  for (WindowSurface* s : surfaces())
    if (s == window) return s;
  return nullptr;
}

WindowSurface::WindowSurface() {
  std::lock_guard lock(registryLock());
  surfaces().push_back(this);
  m_attached = true;
}

WindowSurface::~WindowSurface() { detachSurface(); }

void WindowSurface::detachSurface() {
  std::lock_guard lock(registryLock());
  // Makes a second call harmless, such as the destructor's after an earlier explicit detach.
  if (!m_attached) return;
  auto& list = surfaces();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  m_attached = false;
}

// --- swap chain --------------------------------------------------------------

bool DxgiSwapChain::formatSupported(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_R16G16B16A16_FLOAT;
}

bool DxgiSwapChain::colorSpaceSupported(DXGI_FORMAT format, DXGI_COLOR_SPACE_TYPE colorSpace) {
  // The display is SDR: 8-bit buffers are sRGB, half-float ones linear sRGB.
  if (format == DXGI_FORMAT_R8G8B8A8_UNORM) return colorSpace == DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
  if (format == DXGI_FORMAT_R16G16B16A16_FLOAT) return colorSpace == DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709;
  return false;
}

// Takes an internal hold on the queue, paired with the one released in the destructor. No buffers
// exist yet; createBuffers can fail and is called separately.
DxgiSwapChain::DxgiSwapChain(CommandQueue* queue, HWND window, const DXGI_SWAP_CHAIN_DESC1& desc)
    : m_queue(queue), m_window(window), m_desc(desc) {
  m_queue->retainInternal();
  if (m_desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT) m_colorSpace = DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709;
}

DxgiSwapChain::~DxgiSwapChain() {
  releaseBuffers();
  m_queue->releaseInternal();
}

void DxgiSwapChain::releaseBuffers() {
  // Gives up the chain's own reference only; a present still waiting in the queue keeps its buffer
  // through a separate internal hold.
  for (Resource* r : m_buffers) r->Release();
  m_buffers.clear();
}

HRESULT DxgiSwapChain::createBuffers() {
  // A zero side means the window's client size, and each side is filled in on its own: 0 by 600 in
  // a window 800 wide becomes 800 by 600. The result is stored in m_desc, so GetDesc1 reports real
  // sizes.
  if (m_desc.Width == 0 || m_desc.Height == 0) {
    UINT w = 0, h = 0;
    WindowSurface::withSurface(m_window, [&](WindowSurface& s) { s.clientSize(&w, &h); });
    // At least 1, because an empty window, or one that is gone and leaves w at 0, would otherwise
    // ask for a texture with no width.
    if (m_desc.Width == 0) m_desc.Width = std::max<UINT>(w, 1);
    if (m_desc.Height == 0) m_desc.Height = std::max<UINT>(h, 1);
  }
  // A queue with mask 0 belongs to the first node, whose mask is 1. The buffers are created on and
  // visible to the queue's node.
  const UINT node = m_queue->GetDesc().NodeMask ? m_queue->GetDesc().NodeMask : 1;
  const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, node, node};
  const D3D12_RESOURCE_DESC texture{D3D12_RESOURCE_DIMENSION_TEXTURE2D,
                                    0,
                                    m_desc.Width,
                                    m_desc.Height,
                                    1,
                                    1,
                                    m_desc.Format,
                                    {1, 0},
                                    D3D12_TEXTURE_LAYOUT_UNKNOWN,
                                    D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET};
  for (UINT i = 0; i < m_desc.BufferCount; ++i) {
    ID3D12Resource* r = nullptr;
    const HRESULT hr = m_queue->device()->CreateCommittedResource(
        &heap, D3D12_HEAP_FLAG_NONE, &texture, D3D12_RESOURCE_STATE_PRESENT, nullptr, IID_PPV_ARGS(&r));
    if (FAILED(hr)) {
      // Frees the buffers already made, so the ring is either complete or empty.
      releaseBuffers();
      return hr;
    }
    // The reference returned by the creation call passes to the ring and is released by
    // releaseBuffers.
    m_buffers.push_back(Resource::from(r));
  }
  m_current = 0;
  return S_OK;
}

HRESULT DxgiSwapChain::GetParent(REFIID, void** parent) {
  if (!parent) return E_INVALIDARG;
  *parent = nullptr;
  return E_NOINTERFACE;
}

HRESULT DxgiSwapChain::Present(UINT syncInterval, UINT) {
  if (syncInterval > 4) return DXGI_ERROR_INVALID_CALL;
  // The ring is empty after a resize whose fallback failed too; this also protects the modulo
  // below from zero.
  if (m_buffers.empty()) return DXGI_ERROR_INVALID_CALL;
  // The buffer is kept (internally) until the queue has shown it.
  struct Held {
    explicit Held(Resource* r) : buffer(r) { buffer->retainInternal(); }
    ~Held() { buffer->releaseInternal(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Resource* buffer;
  };
  // Held through a shared_ptr so that copies of the work item share one hold, which ends with the
  // last copy.
  auto held = std::make_shared<Held>(m_buffers[m_current]);
  const HWND window = m_window;
  const DXGI_FORMAT format = m_desc.Format;
  // Serves only as an identity for the window and is not dereferenced by the work below, which
  // captures no this.
  const void* chain = static_cast<IDXGISwapChain*>(this);
  // Counts this present, so the image carries the number GetLastPresentCount gives once this call
  // returns.
  const UINT count = UINT(m_presents + 1);
  // What the window shows is read when the queue reaches the present, so it
  // is the frame the commands before it drew, whatever is recorded later.
  m_queue->enqueueHostWork([held, window, format, chain, count] {
    Resource* buffer = held->buffer;
    // A wrong state is reported, but the image is still shown.
    if (buffer->state() != D3D12_RESOURCE_STATE_PRESENT)
      buffer->device()->reportValidation("Present: back buffer is in state 0x%X, not PRESENT",
                                         unsigned(buffer->state()));
    const SubresourceLayout& l = buffer->layout().subresources[0];
    PresentedImage image = displayImage(buffer->host() + l.offset, l.rowPitch, l.width, l.height, format);
    image.chain = chain;
    image.presentCount = count;
    WindowSurface::withSurface(window, [&](WindowSurface& s) { s.presentImage(std::move(image)); });
  });
  // With three buffers the index runs 0, 1, 2, 0. It moves when Present is called, not when the
  // queue shows the frame.
  m_current = (m_current + 1) % UINT(m_buffers.size());
  ++m_presents;
  return S_OK;
}

HRESULT DxgiSwapChain::GetLastPresentCount(UINT* lastPresentCount) {
  if (!lastPresentCount) return E_INVALIDARG;
  *lastPresentCount = UINT(m_presents);
  return S_OK;
}

HRESULT DxgiSwapChain::GetBuffer(UINT buffer, REFIID riid, void** surface) {
  if (!surface) return E_INVALIDARG;
  *surface = nullptr;
  if (buffer >= m_buffers.size()) return DXGI_ERROR_INVALID_CALL;
  // Adds a reference for the caller, which must be released before ResizeBuffers will succeed.
  return m_buffers[buffer]->QueryInterface(riid, surface);
}

HRESULT DxgiSwapChain::SetFullscreenState(BOOL fullscreen, IDXGIOutput*) {
  // Windowed is all there is; there is no display to take over.
  return fullscreen ? DXGI_ERROR_NOT_CURRENTLY_AVAILABLE : S_OK;
}

HRESULT DxgiSwapChain::GetFullscreenState(BOOL* fullscreen, IDXGIOutput** target) {
  if (fullscreen) *fullscreen = 0;
  if (target) *target = nullptr;
  return S_OK;
}

HRESULT DxgiSwapChain::ResizeBuffers(UINT bufferCount, UINT width, UINT height, DXGI_FORMAT format, UINT flags) {
  // A count of 0 keeps the present one; otherwise 2 to 16 are allowed, as at creation.
  if (bufferCount > 16 || (bufferCount == 1)) return DXGI_ERROR_INVALID_CALL;
  if (format != DXGI_FORMAT_UNKNOWN && !formatSupported(format)) return DXGI_ERROR_INVALID_CALL;
  // The runtime refuses while the application still holds a buffer.
  for (Resource* r : m_buffers)
    if (r->publicRefCount() > 1) return DXGI_ERROR_INVALID_CALL;
  // Kept so a failed resize can go back. Its width and height are the resolved ones, not zeros.
  const DXGI_SWAP_CHAIN_DESC1 old = m_desc;
  if (bufferCount) m_desc.BufferCount = bufferCount;
  m_desc.Width = width;
  m_desc.Height = height;
  if (format != DXGI_FORMAT_UNKNOWN) m_desc.Format = format;
  m_desc.Flags = flags;
  // The old ring goes before the new one is made, so both are never held by the chain at once.
  releaseBuffers();
  const HRESULT hr = createBuffers();
  if (FAILED(hr)) {
    m_desc = old;
    // Tries to rebuild the former ring; the caller gets the first error either way. If this fails
    // too, the chain stays without buffers and Present refuses.
    if (FAILED(createBuffers())) m_buffers.clear();
    return hr;
  }
  // A colour space that still fits is kept. Going from R8G8B8A8_UNORM to R16G16B16A16_FLOAT does
  // not fit, so it changes from the G22 space to the G10 one.
  if (!colorSpaceSupported(m_desc.Format, m_colorSpace))
    m_colorSpace = m_desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT ? DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709
                                                                   : DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
  return S_OK;
}

HRESULT DxgiSwapChain::GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) {
  if (!desc) return E_INVALIDARG;
  *desc = m_desc;
  return S_OK;
}

HRESULT DxgiSwapChain::GetHwnd(HWND* window) {
  if (!window) return E_INVALIDARG;
  *window = m_window;
  return S_OK;
}

UINT DxgiSwapChain::GetCurrentBackBufferIndex() { return m_current; }

// An unsupported colour space is not an error here: the call succeeds with support 0, whereas
// SetColorSpace1 refuses it.
HRESULT DxgiSwapChain::CheckColorSpaceSupport(DXGI_COLOR_SPACE_TYPE colorSpace, UINT* support) {
  if (!support) return E_INVALIDARG;
  *support = colorSpaceSupported(m_desc.Format, colorSpace) ? DXGI_SWAP_CHAIN_COLOR_SPACE_SUPPORT_FLAG_PRESENT : 0;
  return S_OK;
}

HRESULT DxgiSwapChain::SetColorSpace1(DXGI_COLOR_SPACE_TYPE colorSpace) {
  // Checked against the present format, so after a format change the accepted value is a different
  // one.
  if (!colorSpaceSupported(m_desc.Format, colorSpace)) return E_INVALIDARG;
  m_colorSpace = colorSpace;
  return S_OK;
}

}  // namespace d3d12
