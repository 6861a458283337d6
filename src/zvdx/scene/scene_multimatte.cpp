// The "MultiMatte data" records of the enabled multimatte objects.
#include <vector>

#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/device.h"
#include "zvdx/device/hub_context.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/options/object_property_descs.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/multimatte_data.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/param_copy_context.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

// This table and the two below are indexed by the same channel number, so all three must keep the
// order red, green, blue, alpha.
Property* MultiMatteProperties::*const kIds[MultiMatteEx::kChannelCount] = {
    &MultiMatteProperties::red_id, &MultiMatteProperties::green_id, &MultiMatteProperties::blue_id,
    &MultiMatteProperties::alpha_id};
Property* MultiMatteProperties::*const kInclusive[MultiMatteEx::kChannelCount] = {
    &MultiMatteProperties::exclude_list_red_as_inclusive_set, &MultiMatteProperties::exclude_list_green_as_inclusive_set,
    &MultiMatteProperties::exclude_list_blue_as_inclusive_set, &MultiMatteProperties::exclude_list_alpha_as_inclusive_set};
Property* MultiMatteProperties::*const kWithChildren[MultiMatteEx::kChannelCount] = {
    &MultiMatteProperties::red_with_children, &MultiMatteProperties::green_with_children,
    &MultiMatteProperties::blue_with_children, &MultiMatteProperties::alpha_with_children};

// Supplies the fallback for a property that doesn't exist, which also covers the null returned for
// a channel out of range.
bool boolOf(const Property* p, bool otherwise) { return p ? p->value.boolValue() : otherwise; }

bool inRange(int channel) { return channel >= 0 && channel < MultiMatteEx::kChannelCount; }

}  // namespace

MultiMatteEx::MultiMatteEx(Scene* owner, MovableUID id) : MovableObject(kObjectMultiMatte, owner, id) {
  block.object = this;
  block.scene = owner;
  createObjectProperties(owner && owner->hub ? owner->hub->propertyDescriptions : nullptr, *this, &block);
  properties.resetToDefaults();
  // A raw pointer that may be null if the scene has no TLAS yet; updateMultiMattes renews it
  // before the sets are rebuilt.
  for (IncludeExcludeHelper& set : channelSets) set.tlas = owner ? owner->tlas.get() : nullptr;
  if (owner && id >= 0) {
    for (const char* slot : kExcludeSlots) owner->graph.addObserver({Graph::kObjectNode, id, slot}, this);
    // Remembers that observers were added, since an object without an owner or with a negative id
    // has none to remove in the destructor.
    observersRegistered = true;
  }
}

MultiMatteEx::~MultiMatteEx() {
  // The graph was given this object's address, so the same node and slot keys must be removed
  // before the object goes away.
  if (scene && observersRegistered)
    for (const char* slot : kExcludeSlots) scene->graph.removeObserver({Graph::kObjectNode, id, slot}, this);
}

MovableObject* MultiMatteEx::clone(MovableUID newObjectId, int32_t, uint8_t) {
  // The constructor registers observers under the new id. Only property values are copied; the
  // channel sets start fresh, so two objects never share an include bit.
  auto* copy = new MultiMatteEx(scene, newObjectId);
  copy->properties.copyValuesFrom(properties);
  return copy;
}

void MultiMatteEx::readFromPlugin(Plugin* channel, ParamCopyContext& context) {
  ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(channel);
  if (!z) return;
  bool negative = false;
  // Finds the plugin parameter by the property's own name, and skips properties that were not
  // created.
  const auto copy = [&](Property* p) {
    if (!p || !p->desc) return;
    copyParamToProperty(context, p, z, getParamIndex(z, p->desc->name.ptr()), 0);
  };
  // The loop ends at kBlue, and the with-children switches aren't read either, so those properties
  // keep their present values.
  for (int c = kRed; c <= kBlue; ++c) {
    Property* id = idProperty(c);
    copy(id);
    if (id && id->value.intValue() < 0) {
      // A negative ID is stored as 0. The flag delays the message, so a plugin with several
      // negative channels is warned about once.
      id->setValue(Variant(int32_t(0)));
      negative = true;
    }
    copy(inclusiveProperty(c));
  }
  copy(block.use_mtl_id);
  if (negative)
    logWarning(&logHandler, "Negative material ID number in '%s' ignored !",
               z->getName() ? z->getName() : "");
}

Property* MultiMatteEx::idProperty(int channel) const { return inRange(channel) ? block.*kIds[channel] : nullptr; }
Property* MultiMatteEx::inclusiveProperty(int channel) const {
  return inRange(channel) ? block.*kInclusive[channel] : nullptr;
}
Property* MultiMatteEx::withChildrenProperty(int channel) const {
  return inRange(channel) ? block.*kWithChildren[channel] : nullptr;
}

bool MultiMatteEx::enabled() const { return boolOf(block.enabled, true); }
int32_t MultiMatteEx::channelId(int channel) const {
  const Property* p = idProperty(channel);
  return p ? p->value.intValue() : 0;
}
bool MultiMatteEx::usesMaterialIds() const { return boolOf(block.use_mtl_id, false); }
bool MultiMatteEx::inclusive(int channel) const { return boolOf(inclusiveProperty(channel), true); }
bool MultiMatteEx::withChildren(int channel) const { return boolOf(withChildrenProperty(channel), false); }

// Works in two passes: the first clears the sets of all connected multimattes and collects the
// enabled ones, the second rebuilds those and writes their records. On return, names lists the
// multimattes that got records, in record order.
void Scene::updateMultiMattes(bool elementEnabled, ZUtils::Table<ZUtils::CharString, 100>& names) {
  names.setCount(0);
  std::vector<MultiMatteEx*> taken;
  Graph::ConnectionIterator members(graph, {Graph::kMultiMatteListNode, 0}, 1);
  while (const Graph::Connection* c = members.next()) {
    const MovableUID id = c->sourceId();
    if (id < 0) continue;
    MovableObject* object = objects.getMovableObject(id);
    // The kind test is what makes the static_cast below valid, as other kinds of object may be
    // connected to the list.
    if (!object || object->kind != kObjectMultiMatte) continue;
    auto* matte = static_cast<MultiMatteEx*>(object);
    // Every set gives its include bit back before any set is rebuilt, so the
    // rebuilt ones find the freed slots.
    for (IncludeExcludeHelper& set : matte->channelSets) {
      set.clear();
      // The TLAS may have been created after the object was constructed, so the pointer is renewed
      // here.
      set.tlas = tlas.get();
    }
    ++matte->refreshCount;
    // Being disabled, singly or through elementEnabled, only keeps a multimatte out of the second
    // pass; its sets have been cleared already.
    if (elementEnabled && matte->enabled()) taken.push_back(matte);
  }
  // Leaves names empty, while the device buffers and m_multimatteRecords stay as they were.
  if (taken.empty()) return;

  std::vector<MultiMatteRecord> records;
  records.reserve(size_t(kMaxEnabledMultiMattes) * MultiMatteEx::kChannelCount);
  for (MultiMatteEx* matte : taken) {
    const ZUtils::CharString name = objects.getName(matte->id);
    if (names.count >= kMaxEnabledMultiMattes) {
      logWarning(&logHandler,
                 "Reached maximum number of enabled multi matte render elements (%d), skipping '%s'.",
                 kMaxEnabledMultiMattes, name.ptr() ? name.ptr() : "");
      // Goes on instead of stopping, so every multimatte over the limit gets its own warning. It
      // adds neither a name nor records, which keeps the two in step.
      continue;
    }
    names.append(name);
    for (int c = 0; c < MultiMatteEx::kChannelCount; ++c) {
      IncludeExcludeHelper& set = matte->channelSets[c];
      set.useConnectionsTo(graph, {Graph::kObjectNode, matte->id, MultiMatteEx::kExcludeSlots[c]}, objects,
                           matte->withChildren(c));
      const int count = int(set.instances.count());
      // A lone instance is named directly in the record and needs no include bit; -1 stands for
      // none or several.
      const int32_t single = count == 1 ? *set.instances.begin() : -1;
      // Two or more instances are told apart by an include bit of their own.
      if (count >= 2 && tlas) set.includeBit = tlas->createIncludeExcludeSet(set.instances);
      // Each multimatte adds one record per channel, so channel c of names[n] is at n *
      // kChannelCount + c. With four channels, blue of the third multimatte is record 2 * 4 + 2 =
      // 10.
      records.push_back({multiMatteIdWord(matte->channelId(c), matte->usesMaterialIds()),
                         multiMatteSetWord(count, single, set.includeBit, matte->inclusive(c))});
    }
  }
  // Every device receives the same records, in the deviceData entry with its own index.
  for (int32_t d = 0; d < devices.count; ++d)
    devices[d]->createBufferWithData(deviceData[d].multimatteData, records.data(), int(records.size()),
                                     int(sizeof(MultiMatteRecord)), "MultiMatte data", "");
  // Moved only after the uploads, which still read from records.
  m_multimatteRecords = std::move(records);
}

}  // namespace zvdx
