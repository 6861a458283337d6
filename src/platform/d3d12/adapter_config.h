#pragma once
// The adapters the software device reports, configurable by tests. Each
// configured adapter is one PhysicalAdapter: its description, its nodes and
// its memory accounting, shared by every adapter object that names it and by
// the device created on it.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/d3d12/d3d12_types.h"
#include "platform/d3d12/dxgi_types.h"

namespace d3d12 {

class Device;

// A display an adapter drives, as its output reports it. The default is an
// SDR monitor with sRGB primaries.
struct OutputConfig {
  std::u16string deviceName = u"\\\\.\\DISPLAY1";
  RECT desktopCoordinates = {0, 0, 1920, 1080};
  UINT bitsPerColor = 8;
  DXGI_COLOR_SPACE_TYPE colorSpace = DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709;
  FLOAT redPrimary[2] = {0.640f, 0.330f};
  FLOAT greenPrimary[2] = {0.300f, 0.600f};
  FLOAT bluePrimary[2] = {0.150f, 0.060f};
  FLOAT whitePoint[2] = {0.3127f, 0.3290f};
  FLOAT minLuminance = 0.5f;
  FLOAT maxLuminance = 270.0f;
  FLOAT maxFullFrameLuminance = 270.0f;
};

struct AdapterConfig {
  // Not NVIDIA (0x10DE), AMD (0x1002) or Intel (0x8086): no vendor path of
  // the renderer applies to it.
  static constexpr UINT kDefaultVendorId = 0x5356;

  std::u16string description = u"Solvane CPU Device";
  UINT vendorId = kDefaultVendorId;
  UINT deviceId = 0x0001;
  UINT subSysId = 0;
  UINT revision = 0;
  UINT64 dedicatedVideoMemory = UINT64(8) << 30;
  UINT64 dedicatedSystemMemory = 0;
  UINT64 sharedSystemMemory = UINT64(16) << 30;
  UINT flags = DXGI_ADAPTER_FLAG_NONE;
  LUID luid = {0, 0};  // {0, 0}: one is assigned
  UINT nodeCount = 1;
  bool uma = false;
  bool cacheCoherentUma = false;
  // Budgets per node; usage is the base below plus what devices allocate.
  UINT64 localBudget = UINT64(7) << 30;
  UINT64 nonLocalBudget = UINT64(8) << 30;
  UINT64 localBaseUsage = 0;
  UINT64 nonLocalBaseUsage = 0;
  D3D_FEATURE_LEVEL maxFeatureLevel = D3D_FEATURE_LEVEL_12_2;
  D3D12_RAYTRACING_TIER raytracingTier = D3D12_RAYTRACING_TIER_1_1;
  D3D_ROOT_SIGNATURE_VERSION rootSignatureVersion = D3D_ROOT_SIGNATURE_VERSION_1_1;
  D3D_SHADER_MODEL shaderModel = D3D_SHADER_MODEL_6_6;
  bool offersDevice5 = true;  // the ray-tracing device interface
  std::vector<OutputConfig> outputs = {OutputConfig{}};
};

class PhysicalAdapter {
 public:
  PhysicalAdapter(const AdapterConfig& config, LUID luid);

  const AdapterConfig& config() const { return m_config; }
  LUID luid() const { return m_luid; }
  UINT nodeCount() const { return m_config.nodeCount; }

  // The segment group that memory of these heap properties counts in.
  DXGI_MEMORY_SEGMENT_GROUP segmentGroup(const D3D12_HEAP_PROPERTIES& heap) const;

  // Budget, usage (base + allocated) and reservation of one node's segment.
  DXGI_QUERY_VIDEO_MEMORY_INFO videoMemoryInfo(UINT node, DXGI_MEMORY_SEGMENT_GROUP group) const;
  HRESULT setReservation(UINT node, DXGI_MEMORY_SEGMENT_GROUP group, UINT64 bytes);

  // Counts an allocation; false (nothing counted) when the segment's size,
  // not its budget, would be exceeded.
  bool allocate(UINT node, DXGI_MEMORY_SEGMENT_GROUP group, UINT64 bytes);
  void free(UINT node, DXGI_MEMORY_SEGMENT_GROUP group, UINT64 bytes);
  UINT64 allocated(UINT node, DXGI_MEMORY_SEGMENT_GROUP group) const;

  // Tests move the budget and the base usage while devices run (every node).
  void setBudget(DXGI_MEMORY_SEGMENT_GROUP group, UINT64 bytes);
  void setBaseUsage(DXGI_MEMORY_SEGMENT_GROUP group, UINT64 bytes);

 private:
  struct Segment {
    std::atomic<UINT64> budget{0};
    std::atomic<UINT64> baseUsage{0};
    std::atomic<UINT64> allocated{0};
    std::atomic<UINT64> reservation{0};
  };
  Segment& segment(UINT node, DXGI_MEMORY_SEGMENT_GROUP group) const { return m_segments[node * 2 + group]; }
  UINT64 segmentSize(DXGI_MEMORY_SEGMENT_GROUP group) const;

  AdapterConfig m_config;
  LUID m_luid;
  std::unique_ptr<Segment[]> m_segments;
  // The runtime makes one device per adapter: D3D12CreateDevice hands out the
  // live one while it exists (see d3d12_device.cpp).
  std::mutex m_deviceLock;
  Device* m_device = nullptr;

  friend class Device;
  friend HRESULT createOrShareDevice(const std::shared_ptr<PhysicalAdapter>&, REFIID, void**);
};

// The adapters factories created from now on enumerate; factories made
// earlier keep the list they were made with. An empty list is allowed.
void configureAdapters(const std::vector<AdapterConfig>& configs);
// Back to the one default adapter.
void resetAdapters();
std::vector<std::shared_ptr<PhysicalAdapter>> configuredAdapters();

}  // namespace d3d12
