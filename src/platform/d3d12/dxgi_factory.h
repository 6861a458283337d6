/*
 * Declares the factory interfaces, the two creation functions and the class behind them. A program
 * starts with a creation function, uses the factory to find an adapter by index or LUID, and later
 * passes it a command queue to get a swap chain. The one class implements the whole interface
 * chain over an adapter list and creation flags that do not change after construction.
 */
#pragma once
// The adapter factory: enumerates the configured adapters (see
// adapter_config.h) as they were when the factory was made.
#include <memory>
#include <vector>

#include "platform/d3d12/dxgi_adapter.h"
#include "platform/d3d12/dxgi_swap_chain.h"

struct IDXGIFactory : IDXGIObject {
  static constexpr IID kIID = d3d12::makeIid(0x0120);
  using Base = IDXGIObject;

  virtual HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) = 0;
};

struct IDXGIFactory1 : IDXGIFactory {
  static constexpr IID kIID = d3d12::makeIid(0x0121);
  using Base = IDXGIFactory;

  // Differs from EnumAdapters only in the interface it returns; the indices name the same
  // adapters.
  virtual HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
  virtual BOOL IsCurrent() = 0;
};

struct IDXGIFactory2 : IDXGIFactory1 {
  static constexpr IID kIID = d3d12::makeIid(0x0122);
  using Base = IDXGIFactory1;

  // `device` is the direct command queue that presents. Flip-model effects
  // only, 2 to 16 buffers, one sample, no stereo, R8G8B8A8_UNORM or
  // R16G16B16A16_FLOAT; a full-screen description or output is refused.
  virtual HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                         const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                         IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) = 0;
};

struct IDXGIFactory3 : IDXGIFactory2 {
  static constexpr IID kIID = d3d12::makeIid(0x0123);
  using Base = IDXGIFactory2;

  virtual UINT GetCreationFlags() = 0;
};

struct IDXGIFactory4 : IDXGIFactory3 {
  static constexpr IID kIID = d3d12::makeIid(0x0124);
  using Base = IDXGIFactory3;

  // A LUID names an adapter regardless of its position in the list, and the caller picks the
  // interface through riid.
  virtual HRESULT EnumAdapterByLuid(LUID luid, REFIID riid, void** adapter) = 0;
};

D3D12_SMARTPTR_TYPEDEF(IDXGIFactory);
D3D12_SMARTPTR_TYPEDEF(IDXGIFactory1);
D3D12_SMARTPTR_TYPEDEF(IDXGIFactory2);
D3D12_SMARTPTR_TYPEDEF(IDXGIFactory3);
D3D12_SMARTPTR_TYPEDEF(IDXGIFactory4);

// The same as CreateDXGIFactory2 with flags 0.
HRESULT CreateDXGIFactory1(REFIID riid, void** factory);
HRESULT CreateDXGIFactory2(UINT flags, REFIID riid, void** factory);

namespace d3d12 {

class DxgiFactory final : public ComObject<IDXGIFactory4> {
 public:
  DxgiFactory(std::vector<std::shared_ptr<PhysicalAdapter>> adapters, UINT flags);

  HRESULT GetParent(REFIID riid, void** parent) override;
  HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) override;
  HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;
  // A fixed answer; the list held here is not compared with the configuration.
  BOOL IsCurrent() override { return 1; }
  UINT GetCreationFlags() override { return m_flags; }
  HRESULT EnumAdapterByLuid(LUID luid, REFIID riid, void** adapter) override;
  HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                 const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                 IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) override;

 private:
  // Takes any interface id, which lets the three lookups share it although they return different
  // types.
  HRESULT makeAdapter(const std::shared_ptr<PhysicalAdapter>& physical, REFIID riid, void** adapter);

  // The order fixes the enumeration indices. The shared pointers keep each physical adapter alive
  // as long as the factory.
  std::vector<std::shared_ptr<PhysicalAdapter>> m_adapters;
  UINT m_flags;
};

}  // namespace d3d12
