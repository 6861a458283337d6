// The "MultiMatte data" records of the enabled multimatte objects.
#include <vector>

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/multimatte_data.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/scene.h"

namespace zvdx {

MultiMatteEx::MultiMatteEx(Scene* owner, MovableUID id) : MovableObject(kObjectMultiMatte, owner, id) {
  block.object = this;
  block.scene = owner;
  createObjectProperties(owner && owner->hub ? owner->hub->propertyDescriptions : nullptr, *this, &block);
  properties.resetToDefaults();
  if (owner && id >= 0) {
    for (const char* slot : kExcludeSlots) owner->graph.addObserver({Graph::kObjectNode, id, slot}, this);
    observersRegistered = true;
  }
}

MultiMatteEx::~MultiMatteEx() {
  if (scene && observersRegistered)
    for (const char* slot : kExcludeSlots) scene->graph.removeObserver({Graph::kObjectNode, id, slot}, this);
}

void Scene::updateMultiMattes(bool elementEnabled, ZUtils::Table<ZUtils::CharString, 100>& names) {
  names.setCount(0);
  std::vector<MultiMatteEx*> taken;
  Graph::ConnectionIterator members(graph, {Graph::kMultiMatteListNode, 0}, 1);
  while (const Graph::Connection* c = members.next()) {
    const MovableUID id = c->sourceId();
    if (id < 0) continue;
    MovableObject* object = objects.getMovableObject(id);
    if (!object || object->kind != kObjectMultiMatte) continue;
    auto* matte = static_cast<MultiMatteEx*>(object);
    // Every set gives its include bit back before any set is rebuilt, so the
    // rebuilt ones find the freed slots.
    for (IncludeExcludeHelper& set : matte->channelSets) {
      set.clear();
      set.tlas = tlas.get();
    }
    ++matte->refreshCount;
    if (elementEnabled && matte->enabled) taken.push_back(matte);
  }
  if (taken.empty()) return;

  std::vector<MultiMatteRecord> records;
  records.reserve(size_t(kMaxEnabledMultiMattes) * MultiMatteEx::kChannelCount);
  for (MultiMatteEx* matte : taken) {
    const ZUtils::CharString name = objects.getName(matte->id);
    if (names.count >= kMaxEnabledMultiMattes) {
      logWarning(&logHandler,
                 "Reached maximum number of enabled multi matte render elements (%d), skipping '%s'.",
                 kMaxEnabledMultiMattes, name.ptr() ? name.ptr() : "");
      continue;
    }
    names.append(name);
    for (int c = 0; c < MultiMatteEx::kChannelCount; ++c) {
      IncludeExcludeHelper& set = matte->channelSets[c];
      set.useConnectionsTo(graph, {Graph::kObjectNode, matte->id, MultiMatteEx::kExcludeSlots[c]}, objects,
                           matte->withChildren[c]);
      const int count = int(set.instances.count());
      const int32_t single = count == 1 ? *set.instances.begin() : -1;
      // Two or more instances are told apart by an include bit of their own.
      if (count >= 2 && tlas) set.includeBit = tlas->createIncludeExcludeSet(set.instances);
      records.push_back({multiMatteIdWord(matte->ids[c], matte->useMaterialId),
                         multiMatteSetWord(count, single, set.includeBit, matte->inclusive[c])});
    }
  }
  for (int32_t d = 0; d < devices.count; ++d)
    devices[d]->createBufferWithData(deviceData[d].multimatteData, records.data(), int(records.size()),
                                     int(sizeof(MultiMatteRecord)), "MultiMatte data", "");
  m_multimatteRecords = std::move(records);
}

}  // namespace zvdx
