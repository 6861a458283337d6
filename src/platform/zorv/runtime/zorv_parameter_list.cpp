/*
 * Keeps a type's parameter definitions, found by name through an index map, and the value slots of
 * one plug-in. An index from the description addresses the same parameter in both, and the slot
 * count is fixed at construction, so the definitions have to be complete by then.
 */
#include "platform/zorv/runtime/zorv_parameter_list.h"

namespace ZUtils {

int ZorvParameterListDesc::findParamDefIndex(const char* name) const {
  if (!name) return -1;
  auto it = m_index.find(std::string_view(name));
  return it == m_index.end() ? -1 : it->second;
}

const ZorvParameterListDesc::ParamDef* ZorvParameterListDesc::findParamDef(const char* name) const {
  return getParamDef(findParamDefIndex(name));
}

const ZorvParameterListDesc::ParamDef* ZorvParameterListDesc::getParamDef(int index) const {
  return index >= 0 && index < int(m_defs.size()) ? &m_defs[size_t(index)] : nullptr;
}

const char* ZorvParameterListDesc::keep(const char* text) {
  if (!text) return nullptr;
  // A deque does not move its elements when it grows at the end, so the pointers held in m_defs
  // and the views keyed in m_index stay valid; a vector could move short strings and break both.
  m_texts.emplace_back(text);
  return m_texts.back().c_str();
}

int ZorvParameterListDesc::addParamDef(const ParamDef& def) {
  if (!def.name || !def.name[0] || findParamDefIndex(def.name) >= 0) return -1;
  ParamDef copy = def;
  copy.name = keep(def.name);
  copy.stringDefault = keep(def.stringDefault);
  copy.uiGuides = keep(def.uiGuides);
  const int index = int(m_defs.size());
  m_defs.push_back(copy);
  m_index.emplace(std::string_view(copy.name), index);
  return index;
}

ZorvParameterList::ZorvParameterList(int count)
    : m_slots(std::make_unique<Slot[]>(size_t(count > 0 ? count : 0))), m_count(count > 0 ? count : 0) {}

ZorvParameterList::~ZorvParameterList() {
  for (int i = 0; i < m_count; ++i)
    if (m_slots[size_t(i)].owned) delete m_slots[size_t(i)].param;
}

ZorvPluginParameter* ZorvParameterList::getParam(int index) const {
  return index >= 0 && index < m_count ? m_slots[size_t(index)].param : nullptr;
}

void ZorvParameterList::setParam(int index, ZorvPluginParameter* param, bool owned) {
  if (index < 0 || index >= m_count) return;
  Slot& slot = m_slots[size_t(index)];
  // Setting the same parameter again changes only its ownership; going on would delete an owned
  // object and then store its dangling pointer.
  if (slot.param == param) {
    slot.owned = owned;
    return;
  }
  if (slot.owned) delete slot.param;
  slot.param = param;
  slot.owned = owned;
}

}  // namespace ZUtils
