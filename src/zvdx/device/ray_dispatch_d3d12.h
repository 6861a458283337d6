#pragma once
// RayDispatchDevices on D3D12 command lists: what the scene's device records
// give a dispatch (list, heaps, state object, dispatch template, timestamp
// queries, control-data buffers) gathered in one record per device.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/d3d12/d3d12_command_list.h"
#include "platform/d3d12/d3d12_raytracing_types.h"
#include "platform/d3d12/d3d12_types.h"
#include "zvdx/device/ray_dispatch.h"

struct ID3D12DescriptorHeap;
struct ID3D12QueryHeap;
struct ID3D12Resource;
struct ID3D12RootSignature;
struct ID3D12StateObject;

namespace zvdx {

class CommandWrapper;

struct RayDispatchDeviceResources {
  CommandWrapper* direct = nullptr;
  ID3D12StateObject* stateObject = nullptr;
  ID3D12RootSignature* rootSignature = nullptr;  // the compute root signature of the device record
  ID3D12DescriptorHeap* resourceHeap = nullptr;  // "Scene and Geometry Descriptor Heap"
  ID3D12DescriptorHeap* samplerHeap = nullptr;
  D3D12_DISPATCH_RAYS_DESC dispatchTemplate = {};  // miss, hit-group and callable tables
  D3D12_GPU_VIRTUAL_ADDRESS shaderTableAddress = 0;
  uint64_t rayGenRecordStride = 0;
  ID3D12QueryHeap* timestampHeap = nullptr;
  ID3D12Resource* timestampReadback = nullptr;
  ID3D12Resource* controlDataCpu = nullptr;    // "Control Data CPU"
  ID3D12Resource* controlDataGpu = nullptr;    // "Control Data GPU"
  ID3D12Resource* controlDataSplit = nullptr;  // "Control Data CPU SPLIT"
  ID3D12Resource* bakeCounters = nullptr;
  // Per frame slot: the resources of the end-of-pass UAV barrier; nulls are skipped.
  std::vector<ID3D12Resource*> passUavResources[2];
  RayDispatchDeviceInfo info;
};

class D3D12RayDispatchDevices final : public RayDispatchDevices {
 public:
  using Lookup = std::function<RayDispatchDeviceResources*(int32_t device)>;

  // loadState: the scene's, read at each bind.
  D3D12RayDispatchDevices(Lookup lookup, const int32_t* loadState)
      : m_lookup(std::move(lookup)), m_loadState(loadState) {}

  RayDispatchDeviceInfo deviceInfo(int32_t device) override;
  void beginPass(int32_t device) override;
  bool bindRayTracingPipeline(int32_t device) override;
  void dispatch(int32_t device, int32_t rayGenIndex, int32_t width, int32_t height) override;
  void bakeCounterBarrier(int32_t device) override;
  void loadSplitRecord(int32_t device, int32_t index) override;
  void writeTimestamp(int32_t device, int32_t queryIndex) override;
  void endOfPassBarriers(int32_t device, int32_t frameSlot) override;
  void resolveTimestamps(int32_t device, int32_t frameSlot) override;
  void execute(int32_t device) override;
  void releasePass(int32_t device) override;
  void uploadControlData(int32_t device, const ControlData& record) override;
  void writeSplitRecords(int32_t device, const ControlData* records, int32_t count) override;

 private:
  RayDispatchDeviceResources& resources(int32_t device);
  ID3D12GraphicsCommandList4* list(int32_t device);

  Lookup m_lookup;
  const int32_t* m_loadState;
  int32_t m_listDevice = -1;  // whose list m_list is
  ID3D12GraphicsCommandList4Ptr m_list;
};

}  // namespace zvdx
