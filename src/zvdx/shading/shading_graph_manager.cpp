/*
 * Serialises the shading graphs into one run of 32-bit words and brings each device's node buffers
 * up to date with it. Adding or removing a graph raises two flags: uploadNodes consumes
 * graphsChanged and falls back to a full upload, while graphsTimeDependent consumes
 * timeDependenceStale and scans the graphs again. The copy to the GPU buffer is only recorded on
 * the direct command list, so replaced buffers go through a deferred release. bufferGeneration
 * rises whenever buffers are replaced, because views of the old ones no longer apply.
 */
#include "zvdx/shading/shading_graph_manager.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

#include "utils/core/char_string.h"
#include "zvdx/device/command_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/device/report_hresult.h"
#include "zvdx/device/resource_creation.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/texture_pass_through_table.h"

namespace zvdx {

namespace {

// Copies `bytes` of the stream from byte `offset` into the same place of the
// upload buffer; false when it could not be mapped (reported).
bool copyWords(ID3D12Resource* upload, const int32_t* stream, uint64_t offset, uint64_t bytes) {
  void* mapped = nullptr;
  const D3D12_RANGE nothingRead = {0, 0};
  const HRESULT hr = upload->Map(0, &nothingRead, &mapped);
  if (FAILED(hr) || !mapped) {
    reportHResult(nullptr, FAILED(hr) ? hr : E_POINTER, "zvdx::ShadingGraphManager::uploadNodes", 0);
    return false;
  }
  // Stream and buffer share one layout, so one offset serves both: words 100 to 219 are 480 bytes
  // at offset 400.
  std::memcpy(static_cast<std::byte*>(mapped) + offset, reinterpret_cast<const std::byte*>(stream) + offset,
              size_t(bytes));
  upload->Unmap(0, nullptr);
  return true;
}

// Threads a device keeps resident at once, each with its own local results.
int64_t residentThreads(const Device& device) { return int64_t(std::max(device.computeUnits, 1)) * 512; }

}  // namespace

ShadingGraphManager::ShadingGraphManager(const ZUtils::Table<Device*, 100>& devices,
                                         PluginManager* pluginManager)
    : pluginManager(pluginManager) {
  initTexturePassThroughTable();
  nodesData.setCount(devices.count, true);
  for (int32_t i = 0; i < devices.count; ++i) nodesData[i].device = devices[i];
  registerAllNodeTypes();
  linkTextureParams();
}

ShadingGraphManager::~ShadingGraphManager() {
  // The graphs go before the node types because a ShadingNodeInstance still reads its type's
  // paramCount when it is destroyed.
  for (ShadingGraph* g : graphs) delete g;
  graphs.freeMem();
  nodeStream.freeMem();
  for (NodesData& data : nodesData) releaseNodeBuffers(data);
  for (ShadingNodeType* type : plugins) delete type;
}

void ShadingGraphManager::releaseNodeBuffers(NodesData& data) {
  // Queued work may still read them.
  if (data.device && data.device->directWrapper) {
    if (data.CPU) data.device->directWrapper->deferRelease(data.CPU, 0);
    if (data.GPU) data.device->directWrapper->deferRelease(data.GPU, 0);
  }
  data.CPU.reset();
  data.GPU.reset();
}

ShadingGraph* ShadingGraphManager::createGraph() {
  auto* graph = new ShadingGraph(this, nullptr);
  graphs.append(graph);
  graphsChanged = true;
  timeDependenceStale = true;
  return graph;
}

void ShadingGraphManager::deleteGraph(ShadingGraph* graph) {
  if (!graph) return;
  const auto found = std::find(graphs.begin(), graphs.end(), graph);
  if (found != graphs.end()) {
    // Moves the later graphs down one place, so the rest keep their order, which is also their
    // order in the stream.
    std::copy(found + 1, graphs.end(), found);
    graphs.removeLast();
    graphsChanged = true;
    timeDependenceStale = true;
  }
  delete graph;
}

// The answer is cached, so a graph whose timeDependent changes later is noticed only once
// timeDependenceStale is set again.
bool ShadingGraphManager::graphsTimeDependent() {
  if (timeDependenceStale) {
    anyGraphTimeDependent = std::any_of(graphs.begin(), graphs.end(), [](const ShadingGraph* g) {
      return g && g->timeDependent;
    });
    timeDependenceStale = false;
  }
  return anyGraphTimeDependent;
}

bool ShadingGraphManager::uploadNodes(bool incremental, bool* changedOut, bool logMemory,
                                      ZUtils::HashSet<int32_t>* changedMaterials,
                                      ZUtils::HashMap<int32_t, bool>* geometryGraphs) {
  bool scratch = false;
  if (graphsChanged) {
    // A graph added or removed can shift the words of those after it, so an incremental request
    // becomes a full one.
    graphsChanged = false;
    incremental = false;
    if (changedOut) *changedOut = true;
  } else if (incremental) {
    if (changedOut) *changedOut = false;
    if (!nodeParamsDirty) return true;
  }
  // The serialisation reads the flag; a full upload without one still has it.
  bool* changed = changedOut ? changedOut : &scratch;
  if (!incremental) *changed = true;

  nodeParamsDirty = false;
  const int32_t previousWords = nodeStream.count;
  nodeStream.setCount(0);  // the words stay for the graphs an incremental upload keeps

  // Starts at 1 so that the local-result buffers never get a size of zero, even without graphs.
  int32_t slotMax = 1;
  // Words an incremental upload wrote again; the rest of the buffers still hold them.
  int32_t rewrittenBegin = INT32_MAX, rewrittenEnd = 0;
  for (ShadingGraph* g : graphs) {
    if (!g) continue;
    const bool rewritten = g->dirty;
    const int32_t begin = nodeStream.count;
    if (changedMaterials && g->dirty && g->materialIndex != kShadingGraphNone)
      changedMaterials->insert(g->materialIndex);
    // A full upload reports every graph with a geometry key, while changedMaterials takes only
    // dirty graphs in either mode.
    if (geometryGraphs && (g->dirty || !incremental) && g->geometryKey != kShadingGraphNone)
      geometryGraphs->findOrInsert(g->geometryKey, g->tracks != nullptr);
    // An unchanged graph whose words all stay: what its serialisation would do, without walking it.
    if (incremental && !*changed && !rewritten && g->streamEnd >= 0)
      nodeStream.setCount(g->streamEnd);
    else
      g->serialize(nodeStream, incremental, changed, logMemory);
    // One range spans all the rewritten graphs: words 100 to 139 and 200 to 219 merge into 100 to
    // 219, so the kept words between them are copied too.
    if (rewritten && nodeStream.count > begin) {
      rewrittenBegin = std::min(rewrittenBegin, begin);
      rewrittenEnd = std::max(rewrittenEnd, nodeStream.count);
    }
    slotMax = std::max(slotMax, g->totalSlots);
  }
  if (logMemory)
    logMessage(&logHandler, kLogDebug, "Memory for all %d shading graphs : %.2f KBytes.", graphs.count,
               double(nodeStream.count) * 4.0 / 1024.0);

  const int32_t words = nodeStream.count;
  const uint64_t bytes = uint64_t(words) * 4;
  // Same length, nothing moved: only the rewritten words need copying.
  const bool partial = incremental && !*changed && words == previousWords;
  // With nothing rewritten the range still holds its start values, INT32_MAX and 0; clearing it
  // gives a copy size of zero, and the devices skip the copy.
  if (partial && rewrittenEnd <= rewrittenBegin) rewrittenBegin = rewrittenEnd = 0;
  const uint64_t copyOffset = partial ? uint64_t(rewrittenBegin) * 4 : 0;
  const uint64_t copyBytes = partial ? uint64_t(rewrittenEnd - rewrittenBegin) * 4 : bytes;
  bool buffersChanged = false;
  for (NodesData& data : nodesData) {
    if (!data.device) continue;
    Device& device = *data.device;
    // The buffers are made exactly as long as the stream, so any change of length, shorter ones
    // included, replaces both, and an empty stream leaves the device with neither.
    if (words != previousWords) {
      buffersChanged = true;
      if (words == 0) {
        releaseNodeBuffers(data);
      } else {
        releaseNodeBuffers(data);
        device.uploadMemory.newBufferResource(data.CPU, 0, bytes, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                              D3D12_RESOURCE_STATE_GENERIC_READ,
                                              ZUtils::CharString("ShadingGraphManager::NodesData"), "::CPU");
        device.defaultMemory.newBufferResource(data.GPU, 0, bytes, nullptr, D3D12_RESOURCE_FLAG_NONE,
                                               D3D12_RESOURCE_STATE_COPY_DEST,
                                               ZUtils::CharString("ShadingGraphManager::NodesData"), "::GPU");
        if (!data.CPU.resource() || !data.GPU.resource()) {
          releaseNodeBuffers(data);
          // An emptied stream makes previousWords 0 in the next upload, so a non-empty result then
          // counts as a new length and the buffers are created again.
          nodeStream.setCount(0);
          // The old buffers are gone: the scene's views of them must be rebuilt.
          ++bufferGeneration;
          return false;
        }
      }
    }
    if (words > 0 && copyBytes > 0 && data.CPU.resource() && data.GPU.resource()) {
      if (!copyWords(data.CPU.resource(), nodeStream.items, copyOffset, copyBytes)) continue;
      if (CommandWrapper* direct = device.directWrapper) {
        // A buffer kept from the last upload rests in the read state.
        if (words == previousWords)
          direct->transition(data.GPU.resource(), D3D12_RESOURCE_STATE_GENERIC_READ,
                             D3D12_RESOURCE_STATE_COPY_DEST);
        // A partial copy leaves the other words of the GPU buffer as they were. CopyResource needs
        // two buffers of equal size, which holds because both are created from the same byte
        // count.
        if (partial)
          direct->commandList->CopyBufferRegion(data.GPU.resource(), copyOffset, data.CPU.resource(), copyOffset,
                                                copyBytes);
        else
          direct->commandList->CopyResource(data.GPU.resource(), data.CPU.resource());
        direct->transition(data.GPU.resource(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_GENERIC_READ);
      }
    }
    // Three slots on a device with 32 compute units need 3 * 32 * 512 = 49152 entries of four
    // bytes.
    const int64_t need = int64_t(slotMax) * residentThreads(device);
    // Grows as soon as the buffer is too small but shrinks only at half the size or less, so small
    // swings do not recreate it: with 49152 held, a need of 32768 keeps the buffer and 16384
    // replaces it.
    if (need > data.localResultCount || need <= data.localResultCount / 2) {
      const D3D12_HEAP_PROPERTIES heap = Device::heapProperties(
          D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask);
      ID3D12ResourcePtr fresh = createBuffer(device, uint64_t(need) * 4, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                                             D3D12_RESOURCE_STATE_UNORDERED_ACCESS, heap);
      // Queued work may still use the old one.
      if (data.localResults && device.directWrapper) device.directWrapper->deferReleaseCom(data.localResults.get(), 0);
      data.localResults = std::move(fresh);
      data.localResultCount = int32_t(std::min<int64_t>(need, INT32_MAX));
      buffersChanged = true;
    }
  }
  if (slotMax != localResultSlotsX32 / 32) {
    localResultSlotsX32 = slotMax * 32;
    logMessage(&logHandler, kLogDebug, "Shading graph local result slots per thread changed to %d.", slotMax);
  }
  // Raised once however many devices got new buffers; copying into kept buffers leaves it alone,
  // as views of them stay valid.
  if (buffersChanged) ++bufferGeneration;
  return true;
}

// Origin 1 with the type name "noise" gives "call_internal_noise"; an origin outside 0 to 2 adds
// no prefix.
std::u16string ShadingGraphManager::getCallableName(int32_t index) const {
  if (index < 0 || index >= plugins.count) return {};
  const ShadingNodeType& type = *plugins[index];
  const char* prefix = type.origin == 0   ? "tarsil_"
                       : type.origin == 1 ? "internal_"
                       : type.origin == 2 ? "zorv_"
                                          : "";
  std::u16string out = u"call_";
  // Going through uint8_t keeps a byte above 127 from being sign-extended where char is signed:
  // 0xE9 becomes 0x00E9, not 0xFFE9.
  for (const char* p = prefix; *p; ++p) out += char16_t(uint8_t(*p));
  for (const char* p = type.name; *p; ++p) out += char16_t(uint8_t(*p));
  return out;
}

}  // namespace zvdx
