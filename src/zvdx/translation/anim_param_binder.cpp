/*
 * Ties animated plugin parameters to animation tracks. bindParam checks that a parameter has at
 * least two keys, takes a record from the free list or the pool, and asks the sequence set for a
 * track in the plugin's category. Record and track then point to each other, so records must keep
 * their addresses while bound, and clear cuts the tracks' pointers before it drops the records.
 */
#include "zvdx/translation/anim_param_binder.h"

#include <cstring>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "zvdx/translation/anim_sequence_set.h"

namespace zvdx {
namespace {

bool answers(ZUtils::ZorvPlugin* plugin, uint64_t id) { return plugin->newInterface(id) != nullptr; }

// A null transform counts as identity, so callers can leave it out.
bool isIdentity(const ZUtils::Transform* t) { return !t || *t == ZUtils::Transform(); }

// The number of keys of an animated value; 0 for a constant one.
int keyCountOf(ZUtils::ZorvPluginParameter* parameter) {
  auto* keys =
      static_cast<ZUtils::ZorvKeyTimesInterface*>(parameter->newInterface(ZUtils::ZORV_KEY_TIMES_INTERFACE_ID));
  if (!keys) return 0;
  const int n = keys->getKeyCount();
  parameter->deleteInterface(keys);
  return n;
}

}  // namespace

// The groups are tested in order and the first match decides: a plugin that answers ids of both
// the first and the third group gets 1, not 4. Null gives 8, as does a plugin that matches none.
uint32_t AnimParamBinder::trackCategory(ZUtils::ZorvPlugin* plugin) {
  if (!plugin) return 8;
  for (uint64_t id : {0x77770004ull, 0x7857FB5Dull, 0x77770010ull})
    if (answers(plugin, id)) return 1;
  if (answers(plugin, 0x77780005ull) || std::strcmp(plugin->getTypeName(), "TexSky") == 0) return 2;
  for (uint64_t id : {0x77790001ull, 0x77770003ull, 0x7894DC00ull})
    if (answers(plugin, id)) return 4;
  return 8;
}

AnimParamBinder::BoundParam* AnimParamBinder::bindParam(ZUtils::ZorvPlugin* plugin, const char* name,
                                                        AnimSequenceSet& tracks, const AnimationSettings& settings,
                                                        int valueType, const ZUtils::Transform* postTransform,
                                                        const ZUtils::Transform* preTransform, int paramIndex,
                                                        int component) {
  // paramIndex matters only without a name, and -1 then means that no parameter was given.
  if (!plugin || (!name && paramIndex == -1) || !settings.animated) return nullptr;
  ZUtils::ZorvPluginParameter* parameter =
      name ? plugin->getParameter(name) : plugin->getParameterList()->getParam(paramIndex);
  // A single key never changes the value, so it is not bound: 1 key gives null, 2 give a record.
  if (!parameter || keyCountOf(parameter) < 2) return nullptr;
  const uint32_t category = trackCategory(plugin);

  ++m_bindCount;
  BoundParam* record = m_freeList;
  if (record) {
    // Read before the record is reset, because the reset wipes the link to the rest of the free
    // list.
    m_freeList = record->nextFree;
    *record = BoundParam();
  } else {
    record = &m_pool.emplace_back();
  }
  m_records.push_back(record);
  record->parameter = parameter;
  record->element = 0;
  record->hasPreTransform = isIdentity(preTransform) ? 0 : 1;
  record->hasPostTransform = isIdentity(postTransform) ? 0 : 1;
  if (preTransform) record->preTransform = *preTransform;
  if (postTransform) record->postTransform = *postTransform;
  record->valueType = valueType;
  record->track = tracks.createSequence(category, valueType);
  // When no track was created the record is still returned, with a null track that clear() tests
  // for.
  if (AnimSequenceBase* track = record->track) {
    track->remap = {settings.timeOverride != 0, settings.speed, settings.type, float(settings.offset), settings.start,
                    settings.length};
    track->owner = record;
  }
  record->nextKey = 0;
  record->component = component;
  return record;
}

// The tracks must still exist at this point, as their owner pointers are written. Every record
// returned by bindParam becomes invalid, and the free list is emptied too because it points into
// the pool.
void AnimParamBinder::clear() {
  for (BoundParam* record : m_records)
    if (record->track) record->track->owner = nullptr;
  m_records.clear();
  m_pool.clear();
  m_freeList = nullptr;
  m_bindCount = 0;
}

}  // namespace zvdx
