/*
 * Creates factories, hands out adapter objects and builds swap chains for windows. All three
 * adapter lookups go through one helper that wraps a shared PhysicalAdapter in a new object whose
 * parent is the factory. Calls clear the output pointer before anything else can fail, then
 * consult failure injection, then do their work. Swap chain creation checks the queue, the
 * description and the window before it allocates, and discards the chain if its buffers cannot be
 * made.
 */
#include "platform/d3d12/dxgi_factory.h"

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/failure_injection.h"

namespace d3d12 {

DxgiFactory::DxgiFactory(std::vector<std::shared_ptr<PhysicalAdapter>> adapters, UINT flags)
    : m_adapters(std::move(adapters)), m_flags(flags) {}

HRESULT DxgiFactory::GetParent(REFIID, void** parent) {
  if (!parent) return E_INVALIDARG;
  *parent = nullptr;
  return E_NOINTERFACE;
}

HRESULT DxgiFactory::makeAdapter(const std::shared_ptr<PhysicalAdapter>& physical, REFIID riid,
                                 void** adapter) {
  // Passing this as the parent makes the adapter hold a reference on the factory, so the factory
  // outlives the adapters it gave out.
  return returnObject(new DxgiAdapter(physical, this), riid, adapter);
}

HRESULT DxgiFactory::EnumAdapters(UINT index, IDXGIAdapter** adapter) {
  if (!adapter) return E_INVALIDARG;
  *adapter = nullptr;
  if (const HRESULT hr = takeInjectedFailure(Call::EnumAdapters); FAILED(hr)) return hr;
  // Marks the end of the list for callers that count up: with one adapter, index 0 succeeds and
  // index 1 stops the loop.
  if (index >= m_adapters.size()) return DXGI_ERROR_NOT_FOUND;
  return makeAdapter(m_adapters[index], IID_PPV_ARGS(adapter));
}

HRESULT DxgiFactory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
  if (!adapter) return E_INVALIDARG;
  *adapter = nullptr;
  if (const HRESULT hr = takeInjectedFailure(Call::EnumAdapters); FAILED(hr)) return hr;
  if (index >= m_adapters.size()) return DXGI_ERROR_NOT_FOUND;
  return makeAdapter(m_adapters[index], IID_PPV_ARGS(adapter));
}

HRESULT DxgiFactory::EnumAdapterByLuid(LUID luid, REFIID riid, void** adapter) {
  if (!adapter) return E_INVALIDARG;
  *adapter = nullptr;
  if (const HRESULT hr = takeInjectedFailure(Call::EnumAdapters); FAILED(hr)) return hr;
  for (const auto& a : m_adapters)
    if (a->luid() == luid) return makeAdapter(a, riid, adapter);
  return E_INVALIDARG;  // as the runtime answers an unknown LUID
}

HRESULT DxgiFactory::CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                            const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                            IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) {
  if (!swapChain) return DXGI_ERROR_INVALID_CALL;
  *swapChain = nullptr;
  if (!device || !desc) return DXGI_ERROR_INVALID_CALL;
  if (const HRESULT hr = takeInjectedFailure(Call::CreateSwapChain); FAILED(hr)) return hr;
  ID3D12CommandQueue* q = nullptr;
  // A device object passed in place of a queue fails here, since only something that answers as a
  // command queue is accepted.
  if (FAILED(device->QueryInterface(IID_PPV_ARGS(&q)))) return DXGI_ERROR_INVALID_CALL;
  CommandQueue* queue = CommandQueue::from(q);
  const bool direct = queue->GetDesc().Type == D3D12_COMMAND_LIST_TYPE_DIRECT;
  // Drops only the reference just added. The caller's own reference keeps the queue alive until
  // the chain takes its hold below.
  q->Release();
  if (!direct || fullscreenDesc || restrictToOutput) return DXGI_ERROR_INVALID_CALL;
  const bool flip = desc->SwapEffect == DXGI_SWAP_EFFECT_FLIP_DISCARD ||
                    desc->SwapEffect == DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  if (!flip || desc->BufferCount < 2 || desc->BufferCount > 16 || desc->SampleDesc.Count != 1 || desc->Stereo ||
      !DxgiSwapChain::formatSupported(desc->Format))
    return DXGI_ERROR_INVALID_CALL;
  // The empty callback makes this a pure test of whether the handle names a live surface.
  if (!WindowSurface::withSurface(window, [](WindowSurface&) {})) return DXGI_ERROR_INVALID_CALL;
  auto* chain = new DxgiSwapChain(queue, window, *desc);
  // Buffers are made outside the constructor because a constructor cannot return an HRESULT.
  if (const HRESULT hr = chain->createBuffers(); FAILED(hr)) {
    // The chain has not been handed out yet, so this gives up the creator's reference, and the
    // destructor lets go of the queue.
    chain->Release();
    return hr;
  }
  return returnObject(chain, IID_PPV_ARGS(swapChain));
}

}  // namespace d3d12

HRESULT CreateDXGIFactory2(UINT flags, REFIID riid, void** factory) {
  if (!factory) return E_INVALIDARG;
  *factory = nullptr;
  if (const HRESULT hr = d3d12::takeInjectedFailure(d3d12::Call::CreateDXGIFactory); FAILED(hr)) return hr;
  // The adapter list is taken once, at this point, and the factory works from it from then on.
  return d3d12::returnObject(new d3d12::DxgiFactory(d3d12::configuredAdapters(), flags), riid, factory);
}

HRESULT CreateDXGIFactory1(REFIID riid, void** factory) { return CreateDXGIFactory2(0, riid, factory); }
