// The hub's pipeline job and the node-link benchmark.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/d3d12_query_heap.h"
#include "platform/d3d12/engine/kernel_registry.h"
#include "zvdx/core/tovira_hub.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_pipelines.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/kernels/hub_pass_kernels.h"
#include "zvdx/kernels/kernel_registration.h"
#include "zvdx/kernels/wind_kernels.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/scene/scene_root_signatures.h"

namespace zvdx {

namespace {

// The device keeps the scene's root signatures in its three held objects,
// in this order.
enum SceneRootSignature { kSceneGRS, kGeometryLRS, kMeshLightsGRS };

// The held objects are stored as plain IUnknown pointers, so the typed interface is asked for
// again on each read. The enum value is the slot index, which ties its order to the storage.
ID3D12RootSignaturePtr sceneRootSignature(const Device& device, SceneRootSignature which) {
  return device.heldObjects[which].as<ID3D12RootSignature>();
}

// Has to store under the same enum value that sceneRootSignature later reads, since nothing in the
// slot itself tells which signature it holds.
void setSceneRootSignature(Device& device, SceneRootSignature which,
                           const ID3D12RootSignaturePtr& signature) {
  device.heldObjects[which] = IUnknownPtr(signature.get());
}

void initPass(ComputeShaderPass& pass, CommandWrapper* wrapper, const ID3D12RootSignaturePtr& signature,
              kernels::HubPass program) {
  const std::span<const std::byte> shader = kernels::hubPassShader(program);
  pass.init(wrapper, signature, shader.data(), shader.size());
}

// Every pass, in the order the device declares them; the first is the light PDF pass.
void initComputePasses(Device& device, const ID3D12RootSignaturePtr& sceneGRS,
                       const ID3D12RootSignaturePtr& meshLightsGRS, const ID3D12RootSignaturePtr& subdiv,
                       const ID3D12RootSignaturePtr& skyBake) {
  using kernels::HubPass;
  // The passes set up with a wrapper here all get the device's direct one.
  CommandWrapper* wrapper = device.directWrapper;
  initPass(device.computePasses[0], wrapper, sceneGRS, HubPass::LightPdf);
  const HubPass scene[] = {HubPass::Scene1, HubPass::Scene2, HubPass::Scene3,
                           HubPass::Scene4, HubPass::Scene5, HubPass::Scene6};
  // Slot 0 is taken by the light PDF pass, so Scene1 lands in slot 1 and Scene6 in slot 6; slots 7
  // to 9 follow with root signatures of their own.
  for (int i = 0; i < 6; ++i) initPass(device.computePasses[1 + i], wrapper, sceneGRS, scene[i]);
  initPass(device.computePasses[7], wrapper, meshLightsGRS, HubPass::MeshLights);
  initPass(device.computePasses[8], wrapper, subdiv, HubPass::Subdivision);
  initPass(device.computePasses[9], wrapper, skyBake, HubPass::SkyBake);
  device.generateMipsPass.init(&device);
  const std::span<const std::byte> wind = kernels::windAnimateShader();
  // The wind pass is given an empty root signature pointer instead of one of the signatures shared
  // above.
  device.windAnimatePass.init(wrapper, ID3D12RootSignaturePtr(), wind.data(), wind.size());
  const HubPass more[] = {HubPass::Scene7, HubPass::Scene8, HubPass::Scene9};
  // These three continue the scene programs in a separate array, with the same global root
  // signature as Scene1 to Scene6.
  for (int i = 0; i < 3; ++i) initPass(device.extraComputePasses[i], wrapper, sceneGRS, more[i]);
}

}  // namespace

// Does the shared preparation before any slice runs: kernel registration, then one set of scene
// root signatures for each device or group of linked nodes. Each call of run later reads these
// from its own device, so it doesn't depend on the order in which other slices run.
ToviraHub::CreatePipelineMT::CreatePipelineMT(ZUtils::Table<PipelineSlot>& pipelines,
                                              const ZUtils::Table<Device*, 100>& devices,
                                              ShadingGraphManager* shadingGraphs)
    : pipelines(pipelines), devices(devices), shadingGraphs(shadingGraphs) {
  kernels::ensureRegistered();
  d3d12::engine::KernelRegistry::global().addModule(kernels::kHubPassModuleName,
                                                    &kernels::registerHubPassKernels);
  for (int i = 0; i < devices.count; ++i) {
    Device& device = *devices[i];
    const Device* previous = i > 0 ? devices[i - 1] : nullptr;
    // Linked nodes share one ID3D12Device and differ in their node mask. The comparison looks only
    // at the slot directly before, so nodes of an adapter must be neighbours in ascending mask
    // order: with masks 1, 2, 4 the second copies from the first and the third from the second.
    if (previous && sameComObject(previous->device.get(), device.device.get()) &&
        previous->nodeMask < device.nodeMask) {
      for (int which = 0; which < 3; ++which) device.heldObjects[which] = previous->heldObjects[which];
      continue;
    }
    setSceneRootSignature(device, kSceneGRS, createSceneGRS(device.device));
    setSceneRootSignature(device, kGeometryLRS, createSceneGeometryLRS(device.device));
    setSceneRootSignature(device, kMeshLightsGRS, createSceneMeshLightsGRS(device.device));
  }
}

// The slice number picks both the device and its pipeline slot, so the two tables have to be in
// the same order.
int ToviraHub::CreatePipelineMT::run(int*, int*, int slice, int) {
  Device& device = *devices[slice];
  const ID3D12RootSignaturePtr sceneGRS = sceneRootSignature(device, kSceneGRS);
  // Further nodes of an adapter take the state object of the slot before.
  if (device.nodeMask <= 1)
    createSlotStateObject(pipelines, slice, device.device, sceneGRS, sceneRootSignature(device, kGeometryLRS),
                          shadingGraphs);
  // Compute passes belong to each device entry, so further nodes build them too, although they
  // skip the state object. The subdivision and sky bake signatures are created here for this call
  // and aren't put in the held objects.
  initComputePasses(device, sceneGRS, sceneRootSignature(device, kMeshLightsGRS),
                    createSubdivRootSig(device.device), createSkyBakeRootSig(device.device));
  return 0;
}

// Times a texture copy from a's memory to b's and one back, both recorded on a's command list, and
// logs the two rates. Each texture has 1024 x 1024 texels of 16 bytes, or 16777216 bytes. A failed
// step ends the benchmark without a result.
void ToviraHub::benchmarkNodeLink(Device* a, Device* b) {
  constexpr const char* kFunction = "zvdx::ToviraHub::benchmarkNodeLink";
  // The memory is created on the device's own node but visible to all nodes of the adapter; a's
  // queue needs that to reach the texture in b's memory.
  auto heapOf = [](const Device* d) {
    return D3D12_HEAP_PROPERTIES{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                 D3D12_MEMORY_POOL_UNKNOWN, d->nodeMask, uint32_t(d->allNodesMask)};
  };
  const ID3D12ResourcePtr onB =
      createTexture2D(*b, 1024, 1024, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D12_RESOURCE_FLAG_NONE,
                      D3D12_RESOURCE_STATE_COPY_DEST, heapOf(b), 1);
  // Waits for b's queue before a's queue touches the texture, since separate queues aren't ordered
  // against each other without a fence.
  b->directWrapper->execute();
  b->directWrapper->waitForIdle();
  const ID3D12ResourcePtr onA =
      createTexture2D(*a, 1024, 1024, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D12_RESOURCE_FLAG_NONE,
                      D3D12_RESOURCE_STATE_COPY_SOURCE, heapOf(a), 1);
  if (!onA || !onB) return;  // already logged by the creation

  CommandWrapper& w = *a->directWrapper;
  UINT64 frequency = 0;
  // Ticks per second differ between queues, so the frequency is taken from the queue that runs the
  // copies.
  HRESULT hr = w.queue->GetTimestampFrequency(&frequency);
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, kFunction, 743);
    return;
  }
  const D3D12_QUERY_HEAP_DESC queryDesc{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 4, a->nodeMask};
  ID3D12QueryHeapPtr queries;
  hr = a->device->CreateQueryHeap(&queryDesc, IID_PPV_ARGS(queries.put()));
  if (FAILED(hr)) {
    reportHResult(nullptr, hr, kFunction, 750);
    return;
  }
  const D3D12_HEAP_PROPERTIES readbackHeap{D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                           D3D12_MEMORY_POOL_UNKNOWN, a->nodeMask, a->nodeMask};
  // Four timestamps of 8 bytes each make 32 bytes.
  const ID3D12ResourcePtr readback =
      createBuffer(*a, 32, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, readbackHeap);
  if (!readback || frequency == 0) return;

  ID3D12GraphicsCommandList* list = w.commandList.get();
  // Timestamps have no BeginQuery; each is a single EndQuery. Queries 0 and 1 enclose the first
  // copy, 2 and 3 the second.
  list->EndQuery(queries.get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
  list->CopyResource(onB.get(), onA.get());
  // Lies inside the timed span, so the first interval covers the copy and the transition of its
  // destination; onB also becomes the source of the copy back.
  w.transition(onB.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->EndQuery(queries.get(), D3D12_QUERY_TYPE_TIMESTAMP, 1);
  // Falls between queries 1 and 2, so turning onA into a destination counts towards neither
  // direction.
  w.transition(onA.get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COPY_DEST);
  list->EndQuery(queries.get(), D3D12_QUERY_TYPE_TIMESTAMP, 2);
  list->CopyResource(onA.get(), onB.get());
  w.transition(onA.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->EndQuery(queries.get(), D3D12_QUERY_TYPE_TIMESTAMP, 3);
  list->ResolveQueryData(queries.get(), D3D12_QUERY_TYPE_TIMESTAMP, 0, 4, readback.get(), 0);
  w.execute();
  // The resolved timestamps are in the readback buffer only once the GPU has finished the list.
  w.waitForIdle();
  uint64_t t[4] = {};
  readBuffer(t, readback, sizeof t);

  // Ticks become whole microseconds, multiplied first to keep precision: 20000 ticks at 10 MHz
  // give 2000.
  const uint64_t d1 = (t[1] - t[0]) * 1000000 / frequency;
  const uint64_t d2 = (t[3] - t[2]) * 1000000 / frequency;
  // The divisor takes 1000 MiB per second as one GB/s, about 1048.576 bytes per microsecond. A
  // copy of 2000 microseconds thus gives 16777216 / (2000 * 1048.576) = 8 GB/s.
  const double rate1 = 16777216.0 / (double(d1) * 1048.5760498046875);
  const double rate2 = 16777216.0 / (double(d2) * 1048.5760498046875);
  logDebug(&logHandler, "Node link for device '%s' [%d->%d] %.2f GB/s; [%d->%d] %.2f GB/s",
           a->name.ptr() ? a->name.ptr() : "", int(a->nodeIndex), int(b->nodeIndex), rate1, int(b->nodeIndex),
           int(a->nodeIndex), rate2);
}

}  // namespace zvdx
