#pragma once
// The GPU hub's shared record: what every renderer core and scene reads from
// the hub (devices, pipelines, managers, the worker pool), and the
// background deletion of parsed scenes.
#include <atomic>
#include <cstdint>

#include "platform/d3d12/d3d12_state_object.h"
#include "utils/core/table.h"
#include "utils/core/thread_procedure.h"

class PluginManager;

namespace ZUtils {
class ThreadManager;
class InternedStringTable;
class ZorvScene;
}  // namespace ZUtils

namespace zvdx {

class Device;
class PropertyDescriptionsManager;
class TextureManager;
class IESManager;
class ShadingGraphManager;
class MaterialManager;
class PipelineRecord;

// The ray-tracing state object of one device and the record it was built
// from. A shared slot borrows both from the slot before it.
struct PipelineSlot {
  ID3D12StateObjectPtr stateObject;
  PipelineRecord* record = nullptr;
  bool shared = false;
};

// Deletes a parsed scene and then its plug-in manager on a pool thread, so
// that loading the next scene does not wait for the old one to be freed.
// One object serves every deletion; several may run at once.
class DeleteSceneThread : public ZUtils::ThreadProcedure {
 public:
  explicit DeleteSceneThread(std::atomic<int32_t>* pending) : pending(pending) {}
  // `param` is the ZUtils::ZorvScene* to delete; decrements the counter.
  void run(uint64_t param) override;
  const char* getName() override { return "DeleteSceneThread"; }

  std::atomic<int32_t>* pending;
};

struct HubContext {
  PropertyDescriptionsManager* propertyDescriptions = nullptr;
  ZUtils::ThreadManager* threadManager = nullptr;
  PluginManager* pluginManager = nullptr;
  ZUtils::Table<Device*, 100> devices;  // the device number is the index
  ZUtils::Table<PipelineSlot>* pipelines = nullptr;
  ZUtils::InternedStringTable* names = nullptr;
  TextureManager* textureManager = nullptr;
  IESManager* iesProfiles = nullptr;
  ShadingGraphManager* shadingGraphs = nullptr;
  MaterialManager* materials = nullptr;
  std::atomic<int32_t> pendingSceneDeletions{0};
  DeleteSceneThread* deleteSceneThread = nullptr;

  // Hands `scene` to the background deletion. When the pool cannot start a
  // thread the scene is deleted here instead, so the counter always drops.
  void deleteSceneInBackground(ZUtils::ZorvScene* scene);
};

}  // namespace zvdx
