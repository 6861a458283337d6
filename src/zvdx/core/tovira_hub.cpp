/*
 * Builds and tears down what the renderer's cores share: devices with their command wrappers,
 * plug-ins, ray tracing pipelines, and the texture, IES and material managers. The constructor
 * registers the property descriptions, creates the HubContext and lets build() fill it, calling
 * createNode() for GPU nodes before anything that needs the device list. Later steps take pointers
 * made by earlier ones, so the order in build() matters. teardown() serves both the destructor and
 * a failed build, and waits for background scene deletions before it frees what they use.
 * createCore() hands the finished context to a new core.
 */
#include "zvdx/core/tovira_hub.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/d3d12/com_ptr.h"
#include "platform/d3d12/d3d12_device.h"
#include "platform/d3d12/dxgi_factory.h"
#include "platform/intel/igdext.h"
#include "platform/nvidia/nvapi.h"
#include "platform/zorv/runtime/zorv_runtime_host.h"
#include "utils/core/default_plugin_manager.h"
#include "utils/core/interned_string_table.h"
#include "utils/core/plugin_manager.h"
#include "utils/core/system_info.h"
#include "utils/core/text_conversion.h"
#include "utils/core/thread_manager.h"
#include "utils/core/timer.h"
#include "utils/core/win_thread_manager.h"
#include "zvdx/core/tovira_core.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/device_info.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/precise_sleep.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/shared_shader_tables.h"
#include "zvdx/materials/ies_manager.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/post_process_options_impl.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "scatter/scatter_startup.h"
#include "zvdx/scene/pipeline_record.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/shading/texture_pass_through_table.h"

namespace zvdx {

// Upper limit, in seconds, on teardown()'s wait for pending scene deletions. It is static, so a
// change applies to every hub in the process.
double ToviraHub::sceneDeletionWaitSeconds = 60.0;

namespace {

constexpr const char* kHubFunction = "zvdx::ToviraHub::ToviraHub";
constexpr uint32_t kVendorNvidia = 0x10DE;
constexpr uint32_t kVendorAmd = 0x1002;
constexpr uint32_t kVendorIntel = 0x8086;
constexpr int kDefaultComputeUnits = 128;

// HighPart is signed; going through uint32_t first keeps a negative value from spreading ones over
// the upper bits. HighPart 1 with LowPart 0x10 gives 0x100000010.
uint64_t luidValue(const LUID& luid) { return (uint64_t(uint32_t(luid.HighPart)) << 32) | luid.LowPart; }

// `format` takes the device, the node and the adapter LUID.
void setWideName(ID3D12Object* object, const char* format, int d, int k, const LUID& luid) {
  char text[256];
  // The LUID is passed as a pointer because the formats print it with %p. snprintf cuts a long
  // name at 255 characters and still terminates it.
  std::snprintf(text, sizeof text, format, d, k, reinterpret_cast<void*>(luidValue(luid)));
  char16_t wide[256];
  ZUtils::utf8ToWide(text, wide, 256);
  object->SetName(wide);
}

// Asks Intel's extension library for the execution unit count and guesses from the adapter name
// when that gives nothing positive. The result is therefore always positive, and createNode()
// never applies its default count to an Intel adapter whose description was read.
int intelComputeUnits(ID3D12Device* device, const ZUtils::CharString& name) {
  int units = -1;
  if (INTC_LoadExtensionsLibrary(false)) {
    INTCExtensionInfo info{};
    info.RequestedExtensionVersion = {3, 4, 1};
    INTCExtensionContext* extension = nullptr;
    if (INTC_D3D12_CreateDeviceExtensionContext(device, &extension, &info, nullptr) >= 0) {
      units = int(info.IntelDeviceInfo.EUCount);
      INTC_DestroyDeviceExtensionContext(&extension);
    }
  }
  if (units <= 0) {
    logWarning(&logHandler, "Failed to initialize Intel extensions library, falling back to heuristic");
    const char* n = name.ptr();
    // The match is on the exact name, so a longer Arc model name gets 512, as does a missing name.
    units = n && std::strcmp(n, "Intel(R) Arc(TM) Graphics") == 0 ? 128 : 512;
  }
  return units;
}

}  // namespace

// The NVIDIA GPUs whose adapter is known, and whether a node was one.
struct ToviraHub::NvidiaGpus {
  // The handles and luids arrays run in parallel: entry i of both describes one GPU, and just the
  // entries below `count` are filled.
  NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS] = {};
  LUID luids[NVAPI_MAX_PHYSICAL_GPUS] = {};
  int count = 0;
  // Set by createNode() on meeting an NVIDIA adapter, even if no handle matches it; build() reads
  // it to decide whether a failed NvAPI start deserves a warning.
  bool met = false;
};

// COM guarantees a stable pointer per object just for IUnknown, so two different interface
// pointers are compared through QueryInterface. The extra references can be released at once,
// since the caller's own keep both objects alive and just the addresses are compared. Two nulls
// count as the same, one null does not, and a failing query throws ComError.
bool sameComObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  IUnknown* ia = nullptr;
  HRESULT hr = a->QueryInterface(IID_PPV_ARGS(&ia));
  if (FAILED(hr)) throw ComError(hr);
  ia->Release();
  IUnknown* ib = nullptr;
  hr = b->QueryInterface(IID_PPV_ARGS(&ib));
  if (FAILED(hr)) throw ComError(hr);
  ib->Release();
  return ia == ib;
}

// Tries the exact device and revision, then the device alone, then an id range, then the marketing
// name. Device 0x744C with revision 0xCC has key 0x744CCC and gives 84. Device 0x73DF with an
// unlisted revision misses at first, then finds its plain id and gives 40. The answer -1 means
// unknown, which createNode() turns into its default.
int amdComputeUnits(const DXGI_ADAPTER_DESC1& desc) {
  // Key: (device id << 8) | revision, or the device id alone for "any".
  static const std::map<uint32_t, int> table = [] {
    std::map<uint32_t, int> m;
    auto rev = [&m](uint32_t id, std::initializer_list<uint32_t> revisions, int units) {
      for (uint32_t r : revisions) m[(id << 8) | r] = units;
    };
    auto any = [&m](uint32_t id, int units) { m[id] = units; };
    rev(0x744C, {0xC8}, 96), rev(0x744C, {0xCC}, 84), rev(0x744C, {0xCE}, 80);
    rev(0x7448, {0x00}, 96);
    rev(0x745E, {0xCC}, 70);
    rev(0x747E, {0xC8}, 60), rev(0x747E, {0xFF}, 54);
    rev(0x7480, {0xCF, 0x00}, 32);
    rev(0x7489, {0x00}, 28);
    any(0x73A2, 80);
    rev(0x73A3, {0x00}, 60);
    rev(0x73A5, {0xC0}, 80);
    any(0x73AB, 120);
    rev(0x73AF, {0xC0}, 80);
    rev(0x73BF, {0xC0}, 80), rev(0x73BF, {0xC1}, 72), rev(0x73BF, {0xC3}, 60);
    rev(0x73DF, {0xC0, 0xC1, 0xC2, 0xC3, 0xC5}, 40), rev(0x73DF, {0xCF, 0xDF, 0xFF}, 36), any(0x73DF, 40);
    rev(0x73E1, {0x00}, 28);
    rev(0x73E3, {0x00}, 28);
    rev(0x73EF, {0xC0}, 32), rev(0x73EF, {0xC1}, 23), rev(0x73EF, {0xC2}, 28), rev(0x73EF, {0xC3}, 32);
    rev(0x73FF, {0xC1}, 32), rev(0x73FF, {0xC3, 0xC7, 0xCB}, 28);
    rev(0x7421, {0x00}, 16);
    rev(0x7422, {0x00}, 12);
    rev(0x7423, {0x00, 0x01}, 12);
    rev(0x743F, {0xC1, 0xC3, 0xC8, 0xCC, 0xD3}, 16), rev(0x743F, {0xC7, 0xCE, 0xCF, 0xD7}, 12);
    return m;
  }();
  // The mask keeps the revision within the low eight bits, so it can't alter the device id above
  // them.
  auto it = table.find((desc.DeviceId << 8) | (desc.Revision & 0xFF));
  if (it == table.end()) it = table.find(desc.DeviceId);
  if (it != table.end()) return it->second;
  if (desc.DeviceId < 0x3000) return 16;
  const std::u16string_view name(desc.Description, std::char_traits<char16_t>::length(desc.Description) < 128
                                                       ? std::char_traits<char16_t>::length(desc.Description)
                                                       : 128);
  // Reached for ids the table can't settle, such as 0x744C with an unlisted revision: a name
  // containing " RX 7" then gives 96.
  if (name.find(u" RX 7") != name.npos) return 96;
  if (name.find(u" RX 6") != name.npos || name.find(u" W6") != name.npos) return 80;
  return -1;
}

ToviraHub::ToviraHub(PropertyDescriptionsManager* descriptions,
                     const ZUtils::Table<ID3D12DevicePtr, 100>& devices, int flags,
                     ID3D12CommandQueuePtr queue)
    : propertyDescriptions(nullptr), context(nullptr) {
  // A failure here isn't fatal. The status travels to build(), which reports it once it knows
  // whether an NVIDIA adapter is present.
  const NvAPI_Status nvStatus = NvAPI_Initialize();
  propertyDescriptions = descriptions ? descriptions : processPropertyDescriptions();
  Ostrel::Scatter::startup();
  if (devices.count == 0) {
    // No destructor runs for a constructor that throws: undo the counted
    // start-ups here so that the last hub of the process still stops them.
    Ostrel::Scatter::shutdown();
    if (nvStatus == NVAPI_OK) NvAPI_Unload();
    throw std::runtime_error("ToviraHub requires non-empty device list");
  }

  RendererOptionsImpl::createRendererOptionsPropertyDescs(*propertyDescriptions);
  PostProcessOptionsImpl::createPostProcessOptionsPropertyDescs(*propertyDescriptions);
  Scene::createLightPropertyDescs(*propertyDescriptions);
  Scene::createMorvaScatterPropertyDescs(*propertyDescriptions);
  Scene::createZorvFurPropertyDescs(*propertyDescriptions);
  Scene::createMultiMattePropertyDescs(*propertyDescriptions);
  initTexturePassThroughTable();

  context = new HubContext;
  context->propertyDescriptions = propertyDescriptions;
  // The thread object keeps the address of a counter inside the context, so the context must
  // outlive it; teardown() deletes them in that order.
  context->deleteSceneThread = new DeleteSceneThread(&context->pendingSceneDeletions);

  // A node whose command wrappers cannot be made throws out of here; what was
  // built by then is torn down first, so no pool thread outlives the hub.
  try {
    build(devices, queue, nvStatus);
  } catch (...) {
    teardown();
    throw;
  }
  queue.reset();
}

// Runs with `context` already set, so that if any step throws, the constructor's teardown() can
// find and free what was made so far.
void ToviraHub::build(const ZUtils::Table<ID3D12DevicePtr, 100>& devices, const ID3D12CommandQueuePtr& queue,
                      int nvStatus) {
  context->threadManager = ZUtils::newDefaultThreadManager();
  logInfo(&logHandler, "Created ThreadManager for %d threads", ZUtils::getNumThreads());

  {
    const ZUtils::Timer timer;
    context->pluginManager = ZUtils::newDefaultPluginManager();
    char pattern[8192] = {};
    if (!ZUtils::getModuleDirectory(pattern, sizeof pattern)) pattern[0] = 0;
    // Appends behind the module directory with just the space left in the buffer, so a very long
    // path is cut rather than overrun.
    const size_t used = std::strlen(pattern);
    std::snprintf(pattern + used, sizeof pattern - used, "%s", "/plugins/*.*");
    // The runtime's host makes the plug-ins of the type catalogue library.
    context->pluginManager->loadLibraries(pattern, zorv::runtimeHost(), nullptr);
    const int loaded = zorv::countCatalogueTypes(context->pluginManager);
    if (loaded != 0)
      logInfo(&logHandler, "Loading %d Zorv plugins took %d ms.", loaded,
              int(timer.elapsed(ZUtils::Timer::kMilliseconds)));
    else
      logError(&logHandler, "Error: Failed to load Zorv plugins from %s!", pattern);
  }

  // Only the handles whose adapter is known can be matched to a node.
  NvidiaGpus nvidia;
  {
    NvPhysicalGpuHandle handles[NVAPI_MAX_PHYSICAL_GPUS] = {};
    NvU32 count = 0;
    if (NvAPI_EnumPhysicalGPUs(handles, &count) == NVAPI_OK) {
      for (NvU32 i = 0; i < count && i < NVAPI_MAX_PHYSICAL_GPUS; ++i) {
        LUID luid{};
        if (NvAPI_GPU_GetAdapterIdFromPhysicalGpu(handles[i], &luid) != NVAPI_OK) continue;
        // The separate counter closes the gaps left by skipped handles: if the second of three has
        // no adapter id, entries 0 and 1 hold the first and third GPU.
        nvidia.handles[nvidia.count] = handles[i];
        nvidia.luids[nvidia.count++] = luid;
      }
    }
  }

  for (int d = 0; d < devices.count; ++d) {
    const UINT nodes = devices[d]->GetNodeCount();
    for (UINT k = 0; k < nodes; ++k) {
      createNode(d, int(k), devices[d], queue, nvidia);
      if (context->devices.count == 2) break;
    }
  }
  if (nvidia.met && nvStatus != NVAPI_OK)
    logWarning(&logHandler, "Could not initialize NV API : %d !", nvStatus);

  context->shadingGraphs = new ShadingGraphManager(context->devices, context->pluginManager);
  context->pipelines = new ZUtils::Table<PipelineSlot>;
  // Slots match context->devices by index; ToviraCore::refreshShaderTables relies on that when it
  // looks up a device's state object.
  context->pipelines->setCount(context->devices.count, true);

  {
    const ZUtils::Timer timer;
    CreatePipelineMT job(*context->pipelines, context->devices, context->shadingGraphs);
    // A single device builds its pipeline on the calling thread; two or more go to the pool, one
    // job index per device.
    if (context->devices.count < 2) {
      int abortCode = 0, progress = 0;
      job.run(&abortCode, &progress, 0, 1);
    } else {
      context->threadManager->run(context->devices.count, &job, nullptr, 0);
      // A slot left without a state object borrows from the one before it. Going upwards lets a
      // borrowed pair pass on: slot 2 can take from slot 1 what that took from slot 0. The
      // `shared` mark keeps teardown() from deleting the same record twice.
      for (int i = 1; i < context->pipelines->count; ++i) {
        PipelineSlot& slot = (*context->pipelines)[i];
        if (slot.stateObject) continue;
        const PipelineSlot& previous = (*context->pipelines)[i - 1];
        slot.stateObject = previous.stateObject;
        slot.record = previous.record;
        slot.shared = true;
      }
    }
    logInfo(&logHandler, "Creating raytracing pipeline state(s) took %d ms.",
            int(timer.elapsed(ZUtils::Timer::kMilliseconds)));
  }

  context->names = new ZUtils::InternedStringTable;
  {
    const ZUtils::Timer timer;
    context->textureManager = new TextureManager(context->devices, context->threadManager);
    logDebug(&logHandler, "new TextureManager time : %.2f seconds",
             double(timer.elapsed(ZUtils::Timer::kMilliseconds)) * 0.001);
  }
  context->iesProfiles = new IESManager(context->threadManager, context->textureManager);
  // Set afterwards because the graph manager had to exist for the pipeline job, before there was a
  // texture manager.
  context->shadingGraphs->textureManager = context->textureManager;
  context->materials =
      new MaterialManager(context->devices, context->names, context->textureManager, context->shadingGraphs);

  // Off unless the variable starts with a nonzero number; unset, "0" and plain text all skip the
  // benchmark. Each pair of nodes is then measured once, and just when both belong to the same
  // linked D3D12 device.
  const char* bench = std::getenv("ZVDX_BENCH_NODE_LINKS");
  if (bench && std::atoi(bench) != 0) {
    const ZUtils::Timer timer;
    const ZUtils::Table<Device*, 100>& all = context->devices;
    for (int i = 0; i < all.count; ++i)
      for (int j = i + 1; j < all.count; ++j)
        if (all[i]->allNodesMask > 1 && sameComObject(all[i]->device.get(), all[j]->device.get()))
          benchmarkNodeLink(all[i], all[j]);
    const double ms = double(timer.elapsed(ZUtils::Timer::kMicroseconds)) * 0.001;
    if (ms > 1.0) logDebug(&logHandler, "Benchmarking node links took %.2f ms", ms);
  }

  {
    SharedShaderTables tables;
    buildSharedShaderTables(tables);
    for (Device* device : context->devices)
      device->uploadShaderTables(tables.perlin, tables.pairs, tables.digits, tables.inverse);
  }
}

// Makes one GPU node's two command wrappers, describes its adapter and appends the Device to the
// context. Adapter queries that fail leave a generic name or the default unit count, but an
// exception from a wrapper ends the hub's construction.
void ToviraHub::createNode(int d, int k, const ID3D12DevicePtr& device, const ID3D12CommandQueuePtr& queue,
                           NvidiaGpus& nvidia) {
  // D3D12 node masks carry one bit per node: node 0 is 1, node 1 is 2.
  const uint32_t nodeMask = 1u << k;
  const LUID luid = device->GetAdapterLuid();
  // The caller's queue goes to the first node of the first device alone; every other wrapper is
  // given an empty one. Until the end of the method the unique_ptrs own the wrappers, so an
  // exception frees them.
  auto direct =
      std::make_unique<CommandWrapper>(device, nodeMask, d == 0 && k == 0 ? queue : ID3D12CommandQueuePtr(),
                                       2, D3D12_COMMAND_LIST_TYPE_DIRECT);
  setWideName(direct->queue.get(), "ToviraCore Command Queue for device %d[%d] (%p)", d, k, luid);
  setWideName(direct->commandList.get(), "ToviraCore Command List for device %d[%d] (%p)", d, k, luid);
  auto copy = std::make_unique<CommandWrapper>(device, nodeMask, ID3D12CommandQueuePtr(), 2,
                                               D3D12_COMMAND_LIST_TYPE_COPY);
  setWideName(copy->queue.get(), "ToviraCore COPY Command Queue for device %d[%d] (%p)", d, k, luid);
  setWideName(copy->commandList.get(), "ToviraCore COPY Command List for device %d[%d] (%p)", d, k, luid);

  IDXGIAdapter3Ptr adapter;
  {
    IDXGIFactory4Ptr factory;
    const HRESULT hr = CreateDXGIFactory1(IID_PPV_ARGS(factory.put()));
    if (FAILED(hr))
      reportHResult(nullptr, hr, kHubFunction, 463);
    else
      factory->EnumAdapterByLuid(luid, IID_PPV_ARGS(adapter.put()));
  }

  DeviceInfo info;
  info.computeUnits = -1;
  uint32_t vendor = 0;
  if (adapter) {
    DXGI_ADAPTER_DESC1 desc{};
    const HRESULT hr = adapter->GetDesc1(&desc);
    if (FAILED(hr)) {
      reportHResult(nullptr, hr, kHubFunction, 468);
    } else {
      // One element longer than the adapter's 128-character description and zeroed, so the text
      // ends in a null even when the description fills its array.
      char16_t description[129] = {};
      std::memcpy(description, desc.Description, sizeof desc.Description);
      char name[129] = {};
      const int32_t n = ZUtils::wideToUtf8(description, name, 128);
      name[n < 128 ? n : 128] = 0;
      info.name = name;
      // Shared system memory is added below just for unified-memory adapters. With 128 MB
      // dedicated and 16 GB shared, such an adapter reports 16512 MB, while a discrete one would
      // report 128 MB.
      info.memory = uint64_t(desc.DedicatedVideoMemory) + desc.DedicatedSystemMemory;
      D3D12_FEATURE_DATA_ARCHITECTURE1 architecture{};
      if (SUCCEEDED(
              device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture, sizeof architecture)) &&
          architecture.UMA)
        info.memory += desc.SharedSystemMemory;
      vendor = desc.VendorId;
      if (vendor == kVendorNvidia) {
        nvidia.met = true;
        for (int i = 0; i < nvidia.count; ++i) {
          if (!(nvidia.luids[i] == desc.AdapterLuid)) continue;
          info.vendorGpuHandle = nvidia.handles[i];
          NvU32 subPipes = 0;
          if (NvAPI_GPU_GetShaderSubPipeCount(nvidia.handles[i], &subPipes) == NVAPI_OK) {
            // Doubling in 64 bits can't wrap; a result too large for int becomes -1 and so falls
            // back to the default. 42 sub-pipes give 84 units.
            const int64_t units = int64_t(subPipes) * 2;
            info.computeUnits = units < 0 || units > INT32_MAX ? -1 : int(units);
          }
          break;
        }
      } else if (vendor == kVendorAmd) {
        info.computeUnits = amdComputeUnits(desc);
      } else if (vendor == kVendorIntel) {
        info.computeUnits = intelComputeUnits(device.get(), info.name);
      }
    }
  } else {
    info.name = "Unknown device";
  }

  const char* unit = vendor == kVendorAmd ? "CU" : vendor == kVendorIntel ? "EU" : "SM";
  const char* name = info.name.ptr() ? info.name.ptr() : "";
  if (info.computeUnits == -1) {
    info.computeUnits = kDefaultComputeUnits;
    logInfo(&logHandler, "Defaulting to %d %ss for device '%s'.", info.computeUnits, unit, name);
  } else {
    logInfo(&logHandler, "Detected %d %ss for device '%s'.", info.computeUnits, unit, name);
  }
  // Scaled after logging, so the log shows the raw count. The integer division comes first: 512
  // gives 16 and then 20, 128 gives 4 and then 5.
  if (vendor == kVendorIntel) info.computeUnits = int((info.computeUnits / 32) * 1.25);

  auto node = std::make_unique<Device>(device, nodeMask, adapter, direct.get(), copy.get(), info);
  // Append comes before the releases, so the smart pointers give up ownership just once the
  // context's list holds the device. From then on teardown() frees the Device and both wrappers.
  context->devices.append(node.get());
  node.release();
  direct.release();
  copy.release();
}

ToviraHub::~ToviraHub() { teardown(); }

// May run on a half-filled context after a failed build, so members that build() didn't reach must
// be null. A null context makes the call do nothing.
void ToviraHub::teardown() {
  if (!context) return;
  // The material manager goes first because it was given the graphs, the names and the texture
  // manager; the IES manager likewise goes before the texture manager it was given.
  delete context->materials;
  delete context->shadingGraphs;
  delete context->iesProfiles;
  delete context->textureManager;
  delete context->names;
  if (ZUtils::Table<PipelineSlot>* slots = context->pipelines) {
    // Just the slot that built a record deletes it; a borrowed one has `shared` set. The state
    // objects are reference counted, so every slot simply drops its own.
    for (PipelineSlot& slot : *slots)
      if (!slot.shared) delete slot.record;
    for (PipelineSlot& slot : *slots) slot.stateObject.reset();
    delete slots;
  }
  for (Device* device : context->devices) {
    delete device->directWrapper;
    delete device->copyWrapper;
    delete device;
  }

  // Background deletions still use the plug-in libraries, the pool and the
  // context: wait for them, but not forever. After the time-out those three
  // stay alive (leaked) rather than pulled from under a running deletion.
  const ZUtils::Timer timer;
  bool abandoned = false;
  while (context->pendingSceneDeletions.load() > 0) {
    if (double(timer.elapsed(ZUtils::Timer::kMilliseconds)) >= sceneDeletionWaitSeconds * 1000.0) {
      logError(&logHandler,
               "Gave up waiting for %d scene deletion(s) after %.2f seconds; plug-ins stay loaded.",
               context->pendingSceneDeletions.load(), sceneDeletionWaitSeconds);
      abandoned = true;
      break;
    }
    preciseSleep(0.01);
  }
  if (!abandoned) {
    ZUtils::deletePluginManager(context->pluginManager);
    if (context->threadManager) {
      context->threadManager->terminateAllThreads(true);
      delete context->threadManager;
    }
    delete context->deleteSceneThread;
    delete context;
  }
  // Cleared after a time-out too, when the context itself stays allocated for the deletions still
  // running.
  context = nullptr;
  Ostrel::Scatter::shutdown();
  NvAPI_Unload();
}

// The core receives the hub's own context pointer, so it must be destroyed before the hub. The hub
// keeps no record of it, and deleting it is up to the caller.
ToviraCore* ToviraHub::createCore(int width, int height, int flags) {
  return new ToviraCore(width, height, context, flags);
}

}  // namespace zvdx
