#pragma once
// The process-wide owner of the GPU side that does not belong to one view:
// one Device per GPU node with its command wrappers, the ray-tracing
// pipelines, the texture, shading-graph and material managers, the IES
// cache, the worker pool, the plug-in manager and the property descriptions.
// Built once on the application's core-creation thread; deleted last.
#include <cstdint>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/dxgi_types.h"
#include "utils/core/multi_threaded.h"
#include "utils/core/table.h"
#include "zvdx/device/hub_context.h"

namespace zvdx {

class Device;
class Property;
class PropertyDescriptionsManager;
class ShadingGraphManager;
class ToviraCore;
class TransformTree;

class ToviraHub {
 public:
  // Builds everything; the queue, when given, becomes the direct queue of
  // device 0, node 0. `flags` is not read. Throws std::runtime_error
  // "ToviraHub requires non-empty device list" for an empty table.
  ToviraHub(PropertyDescriptionsManager* descriptions, const ZUtils::Table<ID3D12DevicePtr, 100>& devices,
            int flags, ID3D12CommandQueuePtr queue);
  // Cores made by createCore must be deleted first.
  ~ToviraHub();
  ToviraHub(const ToviraHub&) = delete;
  ToviraHub& operator=(const ToviraHub&) = delete;

  // A renderer core on the hub's devices; the caller deletes it before the hub.
  ToviraCore* createCore(int width, int height, int flags);

  // Measures the copy rate between two nodes of one linked adapter both
  // ways and logs it.
  static void benchmarkNodeLink(Device* a, Device* b);

  // Builds every device's ray-tracing state object and compute passes, one
  // slice per device. The sharing of scene root signatures between nodes of
  // one adapter is decided here, before any slice runs.
  class CreatePipelineMT : public ZUtils::MultiThreaded {
   public:
    CreatePipelineMT(ZUtils::Table<PipelineSlot>& pipelines, const ZUtils::Table<Device*, 100>& devices,
                     ShadingGraphManager* shadingGraphs);
    int run(int* abortCode, int* progress, int slice, int slices) override;

    ZUtils::Table<PipelineSlot>& pipelines;
    const ZUtils::Table<Device*, 100>& devices;
    ShadingGraphManager* shadingGraphs;
  };

  // How long teardown waits for background scene deletions before it gives
  // up (logged) and unloads the plug-ins anyway.
  static double sceneDeletionWaitSeconds;

  PropertyDescriptionsManager* propertyDescriptions;  // the caller's or the process-wide one
  HubContext* context;

 private:
  struct NvidiaGpus;
  void build(const ZUtils::Table<ID3D12DevicePtr, 100>& devices, const ID3D12CommandQueuePtr& queue,
             int nvStatus);
  void teardown();
  void createNode(int d, int k, const ID3D12DevicePtr& device, const ID3D12CommandQueuePtr& queue,
                  NvidiaGpus& nvidia);
};

// Compute units of an AMD adapter from its device id, revision and name;
// -1 when it is not recognised.
int amdComputeUnits(const DXGI_ADAPTER_DESC1& desc);

// The object's property "enabled", or null (no core, no such object, no
// application object or no such property).
Property* findEnabledParam(ToviraCore* core, int objectId);
Property* findEnabledParam(const TransformTree* tree, int objectId);

// The same COM object: the same pointer, or both non-null with the same
// IUnknown identity. A failing QueryInterface throws ComError.
bool sameComObject(IUnknown* a, IUnknown* b);

}  // namespace zvdx
