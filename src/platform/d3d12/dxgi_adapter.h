/*
 * Declares the DXGI object, output and adapter interfaces and the two classes that implement them.
 * Every interface carries its own id and names the one it extends, forming single-inheritance
 * chains that end at IUnknown. The classes implement the newest interface of their chain, so one
 * object serves the older ones as well. Both keep a counted reference to a parent, and only the
 * adapter shares the PhysicalAdapter that supplies its data.
 */
#pragma once
// Adapter objects: one configured PhysicalAdapter seen through DXGI.
#include <memory>

#include "platform/d3d12/adapter_config.h"
#include "platform/d3d12/com_object.h"
#include "platform/d3d12/com_ptr.h"
#include "platform/d3d12/dxgi_types.h"

struct IDXGIObject : IUnknown {
  // Each interface needs an id of its own; with a shared id, a query for one interface could not
  // be told from a query for the other.
  static constexpr IID kIID = d3d12::makeIid(0x0100);
  using Base = IUnknown;

  virtual HRESULT GetParent(REFIID riid, void** parent) = 0;
};

// A display an adapter drives (configured with the adapter, see
// OutputConfig); it only describes itself.
struct IDXGIOutput : IDXGIObject {
  static constexpr IID kIID = d3d12::makeIid(0x0110);
  using Base = IDXGIObject;

  virtual HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) = 0;
};

// This and the next four output interfaces add no methods; they are steps in the chain, which lets
// callers ask for them by type and id.
struct IDXGIOutput1 : IDXGIOutput {
  static constexpr IID kIID = d3d12::makeIid(0x0111);
  using Base = IDXGIOutput;
};

struct IDXGIOutput2 : IDXGIOutput1 {
  static constexpr IID kIID = d3d12::makeIid(0x0112);
  using Base = IDXGIOutput1;
};

struct IDXGIOutput3 : IDXGIOutput2 {
  static constexpr IID kIID = d3d12::makeIid(0x0113);
  using Base = IDXGIOutput2;
};

struct IDXGIOutput4 : IDXGIOutput3 {
  static constexpr IID kIID = d3d12::makeIid(0x0114);
  using Base = IDXGIOutput3;
};

struct IDXGIOutput5 : IDXGIOutput4 {
  static constexpr IID kIID = d3d12::makeIid(0x0115);
  using Base = IDXGIOutput4;
};

struct IDXGIOutput6 : IDXGIOutput5 {
  static constexpr IID kIID = d3d12::makeIid(0x0116);
  using Base = IDXGIOutput5;

  // The fuller description, with colour space, primaries and luminance; GetDesc gives the first
  // part of the same record.
  virtual HRESULT GetDesc1(DXGI_OUTPUT_DESC1* desc) = 0;
};

struct IDXGIAdapter : IDXGIObject {
  static constexpr IID kIID = d3d12::makeIid(0x0101);
  using Base = IDXGIObject;

  virtual HRESULT EnumOutputs(UINT output, IDXGIOutput** out) = 0;
  virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
};

struct IDXGIAdapter1 : IDXGIAdapter {
  static constexpr IID kIID = d3d12::makeIid(0x0102);
  using Base = IDXGIAdapter;

  virtual HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;
};

// Adds no methods, but keeps its place between IDXGIAdapter1 and IDXGIAdapter3.
struct IDXGIAdapter2 : IDXGIAdapter1 {
  static constexpr IID kIID = d3d12::makeIid(0x0103);
  using Base = IDXGIAdapter1;
};

struct IDXGIAdapter3 : IDXGIAdapter2 {
  static constexpr IID kIID = d3d12::makeIid(0x0104);
  using Base = IDXGIAdapter2;

  // Nodes are counted from 0 here, and each segment group of a node is asked about separately.
  virtual HRESULT QueryVideoMemoryInfo(UINT nodeIndex, DXGI_MEMORY_SEGMENT_GROUP group,
                                       DXGI_QUERY_VIDEO_MEMORY_INFO* info) = 0;
  virtual HRESULT SetVideoMemoryReservation(UINT nodeIndex, DXGI_MEMORY_SEGMENT_GROUP group,
                                            UINT64 bytes) = 0;
};

D3D12_SMARTPTR_TYPEDEF(IDXGIObject);
D3D12_SMARTPTR_TYPEDEF(IDXGIOutput);
D3D12_SMARTPTR_TYPEDEF(IDXGIOutput6);
D3D12_SMARTPTR_TYPEDEF(IDXGIAdapter);
D3D12_SMARTPTR_TYPEDEF(IDXGIAdapter1);
D3D12_SMARTPTR_TYPEDEF(IDXGIAdapter2);
D3D12_SMARTPTR_TYPEDEF(IDXGIAdapter3);

namespace d3d12 {

class DxgiOutput final : public ComObject<IDXGIOutput6> {
 public:
  // `parent` (the adapter) is kept for GetParent.
  DxgiOutput(const OutputConfig& config, IUnknown* parent);

  HRESULT GetParent(REFIID riid, void** parent) override;
  HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) override;
  HRESULT GetDesc1(DXGI_OUTPUT_DESC1* desc) override;

 private:
  // Private, so code outside cannot delete an output or put one on the stack; its life ends
  // through the reference count.
  ~DxgiOutput() override;

  // A copy held by value, so descriptions do not depend on the adapter's list of outputs staying
  // unchanged.
  OutputConfig m_config;
  // Null or an owned reference: added in the constructor, released in the destructor.
  IUnknown* m_parent;
};

class DxgiAdapter final : public ComObject<IDXGIAdapter3> {
 public:
  // `parent` (the factory) is kept for GetParent.
  DxgiAdapter(std::shared_ptr<PhysicalAdapter> physical, IUnknown* parent);

  HRESULT GetParent(REFIID riid, void** parent) override;
  HRESULT EnumOutputs(UINT output, IDXGIOutput** out) override;
  HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override;
  HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) override;
  HRESULT QueryVideoMemoryInfo(UINT nodeIndex, DXGI_MEMORY_SEGMENT_GROUP group,
                               DXGI_QUERY_VIDEO_MEMORY_INFO* info) override;
  HRESULT SetVideoMemoryReservation(UINT nodeIndex, DXGI_MEMORY_SEGMENT_GROUP group, UINT64 bytes) override;

  // Returns a reference to the member; copy the shared_ptr to keep the physical adapter beyond
  // this object's life.
  const std::shared_ptr<PhysicalAdapter>& physical() const { return m_physical; }

  // The physical adapter behind any adapter object of this layer (null for
  // null or foreign objects).
  static std::shared_ptr<PhysicalAdapter> physicalOf(IUnknown* adapter);

 private:
  ~DxgiAdapter() override;

  // Shared because several adapter objects, from one factory or from several, can present the same
  // physical adapter.
  std::shared_ptr<PhysicalAdapter> m_physical;
  IUnknown* m_parent;
};

}  // namespace d3d12
