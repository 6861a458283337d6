#pragma once
// The definitions of a plug-in type (`ZUtils::ZorvParameterListDesc`, one
// `ParamDef` per parameter) and the value slots of one plug-in
// (`ZUtils::ZorvParameterList`), indexed alike.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin_parameter.h"

namespace ZUtils {

class ZorvParameterListDesc {
 public:
  // One parameter definition: its type code, a has-default flag with one
  // default per type (only the field of the code's kind is meaningful), and
  // the UI-guides text or null. Texts belong to the description.
  struct ParamDef {
    const char* name = nullptr;
    int type = 10000;
    bool hasDefault = false;
    int intDefault = 0;
    float floatDefault = 0.0f;
    double doubleDefault = 0.0;
    Vector vectorDefault;
    Color colorDefault;
    AColor acolorDefault;
    Matrix matrixDefault;
    TransformD transformDefault;
    const char* stringDefault = nullptr;
    const char* uiGuides = nullptr;
  };

  ZorvParameterListDesc() = default;
  ZorvParameterListDesc(const ZorvParameterListDesc&) = delete;
  ZorvParameterListDesc& operator=(const ZorvParameterListDesc&) = delete;

  // -1 when the type has no parameter of that name (or name is null).
  int findParamDefIndex(const char* name) const;
  const ParamDef* findParamDef(const char* name) const;
  int getNumParamDefs() const { return int(m_defs.size()); }
  const ParamDef* getParamDef(int index) const;

  // Appends a definition, copying its texts (name, string default, UI
  // guides); answers its index, or -1 when the name is empty or taken.
  int addParamDef(const ParamDef& def);

 private:
  const char* keep(const char* text);

  std::vector<ParamDef> m_defs;
  std::deque<std::string> m_texts;
  std::unordered_map<std::string_view, int> m_index;
};

// What a plug-in's type description gives: the type name and its
// parameter definitions, and the interface ids its plug-ins answer beside
// the plug-in interface.
struct ZorvPluginTypeDesc {
  std::string typeName;
  std::vector<uint64_t> interfaces;
  ZorvParameterListDesc params;

  const char* getName() const { return typeName.c_str(); }
  const ZorvParameterListDesc* getParameterListDesc() const { return &params; }
};

// The value slots of one plug-in: one per definition, null until the file or
// setParameter fills it.
class ZorvParameterList {
 public:
  explicit ZorvParameterList(int count);
  ~ZorvParameterList();
  ZorvParameterList(const ZorvParameterList&) = delete;
  ZorvParameterList& operator=(const ZorvParameterList&) = delete;

  ZorvPluginParameter* getParam(int index) const;
  int getNumParams() const { return m_count; }

  // Puts a parameter in the slot; an owned one is deleted with the list or
  // when replaced, a borrowed one never is.
  void setParam(int index, ZorvPluginParameter* param, bool owned);

 private:
  struct Slot {
    ZorvPluginParameter* param = nullptr;
    bool owned = false;
  };
  std::unique_ptr<Slot[]> m_slots;
  int m_count;
};

}  // namespace ZUtils
