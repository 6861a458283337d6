/*
 * Answers adapter and output queries from a configured PhysicalAdapter. An adapter creates its
 * outputs on request, and each object holds a reference on its parent, so an output keeps its
 * adapter alive and the adapter keeps its own parent alive. Descriptions are built in the GetDesc1
 * methods, and the older GetDesc calls copy the leading part of that result. Memory queries and
 * reservations are checked here and then passed to the physical adapter, which is shared state for
 * all adapter objects made over it.
 */
#include "platform/d3d12/dxgi_adapter.h"

#include <algorithm>
#include <cstring>

#include "platform/d3d12/failure_injection.h"

namespace d3d12 {

DxgiAdapter::DxgiAdapter(std::shared_ptr<PhysicalAdapter> physical, IUnknown* parent)
    : m_physical(std::move(physical)), m_parent(parent) {
  // The pointer is raw, so this reference is taken by hand and given back in the destructor; the
  // two must stay paired.
  if (m_parent) m_parent->AddRef();
}

DxgiAdapter::~DxgiAdapter() {
  if (m_parent) m_parent->Release();
}

HRESULT DxgiAdapter::GetParent(REFIID riid, void** parent) {
  if (!parent) return E_INVALIDARG;
  if (!m_parent) {
    *parent = nullptr;
    return E_NOINTERFACE;
  }
  // QueryInterface adds the caller's reference, so the caller releases the parent it receives.
  return m_parent->QueryInterface(riid, parent);
}

HRESULT DxgiAdapter::EnumOutputs(UINT output, IDXGIOutput** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const std::vector<OutputConfig>& outputs = m_physical->config().outputs;
  // Callers can enumerate by counting up from 0 until this code comes back; with two outputs,
  // index 2 ends the loop.
  if (output >= outputs.size()) return DXGI_ERROR_NOT_FOUND;
  // Each call makes a new output object, with this adapter as its parent.
  return returnObject(new DxgiOutput(outputs[output], this), IID_PPV_ARGS(out));
}

DxgiOutput::DxgiOutput(const OutputConfig& config, IUnknown* parent) : m_config(config), m_parent(parent) {
  if (m_parent) m_parent->AddRef();
}

DxgiOutput::~DxgiOutput() {
  if (m_parent) m_parent->Release();
}

HRESULT DxgiOutput::GetParent(REFIID riid, void** parent) {
  if (!parent) return E_INVALIDARG;
  if (!m_parent) {
    *parent = nullptr;
    return E_NOINTERFACE;
  }
  return m_parent->QueryInterface(riid, parent);
}

HRESULT DxgiOutput::GetDesc(DXGI_OUTPUT_DESC* desc) {
  if (!desc) return E_INVALIDARG;
  DXGI_OUTPUT_DESC1 d1;
  // The result can be ignored because GetDesc1 fails only on a null pointer, and d1 is a local.
  GetDesc1(&d1);
  std::memcpy(desc, &d1, sizeof *desc);  // DESC is the start of DESC1
  return S_OK;
}

HRESULT DxgiOutput::GetDesc1(DXGI_OUTPUT_DESC1* desc) {
  if (!desc) return E_INVALIDARG;
  const OutputConfig& c = m_config;
  std::memset(desc, 0, sizeof *desc);
  // One of the 32 characters is left for the terminator, which the memset above has already
  // written: a 40-character name is cut to 31.
  const size_t n = std::min<size_t>(c.deviceName.size(), 31);
  std::memcpy(desc->DeviceName, c.deviceName.data(), n * sizeof(char16_t));
  desc->DesktopCoordinates = c.desktopCoordinates;
  desc->AttachedToDesktop = 1;
  desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
  desc->Monitor = this;  // stands for the monitor: unique while the output lives
  desc->BitsPerColor = c.bitsPerColor;
  desc->ColorSpace = c.colorSpace;
  std::memcpy(desc->RedPrimary, c.redPrimary, sizeof c.redPrimary);
  std::memcpy(desc->GreenPrimary, c.greenPrimary, sizeof c.greenPrimary);
  std::memcpy(desc->BluePrimary, c.bluePrimary, sizeof c.bluePrimary);
  std::memcpy(desc->WhitePoint, c.whitePoint, sizeof c.whitePoint);
  desc->MinLuminance = c.minLuminance;
  desc->MaxLuminance = c.maxLuminance;
  desc->MaxFullFrameLuminance = c.maxFullFrameLuminance;
  return S_OK;
}

HRESULT DxgiAdapter::GetDesc(DXGI_ADAPTER_DESC* desc) {
  if (!desc) return E_INVALIDARG;
  DXGI_ADAPTER_DESC1 d1;
  const HRESULT hr = GetDesc1(&d1);
  // An injected failure in GetDesc1 ends the call here, before the caller's record is written.
  if (FAILED(hr)) return hr;
  std::memcpy(desc, &d1, sizeof *desc);  // DESC is DESC1 without the flags at its end
  return S_OK;
}

HRESULT DxgiAdapter::GetDesc1(DXGI_ADAPTER_DESC1* desc) {
  if (!desc) return E_INVALIDARG;
  if (const HRESULT hr = takeInjectedFailure(Call::GetAdapterDesc); FAILED(hr)) return hr;
  const AdapterConfig& c = m_physical->config();
  std::memset(desc, 0, sizeof *desc);
  // Same rule as the output's name, with 128 characters: at most 127 are copied and the zero after
  // them stays.
  const size_t n = std::min<size_t>(c.description.size(), 127);
  std::memcpy(desc->Description, c.description.data(), n * sizeof(char16_t));
  desc->VendorId = c.vendorId;
  desc->DeviceId = c.deviceId;
  desc->SubSysId = c.subSysId;
  desc->Revision = c.revision;
  desc->DedicatedVideoMemory = c.dedicatedVideoMemory;
  desc->DedicatedSystemMemory = c.dedicatedSystemMemory;
  desc->SharedSystemMemory = c.sharedSystemMemory;
  // Comes from the physical adapter, so separate adapter objects over the same one report the same
  // LUID and can be matched by it.
  desc->AdapterLuid = m_physical->luid();
  desc->Flags = c.flags;
  return S_OK;
}

HRESULT DxgiAdapter::QueryVideoMemoryInfo(UINT nodeIndex, DXGI_MEMORY_SEGMENT_GROUP group,
                                          DXGI_QUERY_VIDEO_MEMORY_INFO* info) {
  // The node is a zero-based index, not a mask: with one node only 0 passes. The group test admits
  // the local and non-local segments.
  if (!info || nodeIndex >= m_physical->nodeCount() || group > DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL)
    return E_INVALIDARG;
  // Asked only after the arguments pass, so an invalid call gets E_INVALIDARG whatever failure is
  // injected.
  if (const HRESULT hr = takeInjectedFailure(Call::QueryVideoMemoryInfo); FAILED(hr)) return hr;
  *info = m_physical->videoMemoryInfo(nodeIndex, group);
  return S_OK;
}

HRESULT DxgiAdapter::SetVideoMemoryReservation(UINT nodeIndex, DXGI_MEMORY_SEGMENT_GROUP group,
                                               UINT64 bytes) {
  if (nodeIndex >= m_physical->nodeCount() || group > DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL)
    return E_INVALIDARG;
  return m_physical->setReservation(nodeIndex, group, bytes);
}

std::shared_ptr<PhysicalAdapter> DxgiAdapter::physicalOf(IUnknown* adapter) {
  if (!adapter) return nullptr;
  IDXGIAdapter3* a = nullptr;
  if (FAILED(adapter->QueryInterface(IID_PPV_ARGS(&a)))) return nullptr;
  // Every adapter interface of this layer is a DxgiAdapter.
  std::shared_ptr<PhysicalAdapter> physical = static_cast<DxgiAdapter*>(a)->m_physical;
  // Gives back the reference QueryInterface added. The shared_ptr copied above keeps the physical
  // adapter alive independently of this object.
  a->Release();
  return physical;
}

}  // namespace d3d12
