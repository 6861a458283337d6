#include "platform/d3d12/dxgi_factory.h"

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
  return returnObject(new DxgiAdapter(physical, this), riid, adapter);
}

HRESULT DxgiFactory::EnumAdapters(UINT index, IDXGIAdapter** adapter) {
  if (!adapter) return E_INVALIDARG;
  *adapter = nullptr;
  if (const HRESULT hr = takeInjectedFailure(Call::EnumAdapters); FAILED(hr)) return hr;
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

}  // namespace d3d12

HRESULT CreateDXGIFactory2(UINT flags, REFIID riid, void** factory) {
  if (!factory) return E_INVALIDARG;
  *factory = nullptr;
  if (const HRESULT hr = d3d12::takeInjectedFailure(d3d12::Call::CreateDXGIFactory); FAILED(hr)) return hr;
  return d3d12::returnObject(new d3d12::DxgiFactory(d3d12::configuredAdapters(), flags), riid, factory);
}

HRESULT CreateDXGIFactory1(REFIID riid, void** factory) { return CreateDXGIFactory2(0, riid, factory); }
