// Stand-in of the wrapper conversion: records are allocated with their
// defaults and given their kinds, chains are followed and sub-materials
// converted, so that indices, the cache, the tables and the used flags work
// on real scenes. The records' contents come with the conversion itself.
#include <algorithm>
#include <cstring>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

bool isType(ZUtils::ZorvPlugin* p, const char* type) { return std::strcmp(p->getTypeName(), type) == 0; }
const char* nameOf(ZUtils::ZorvPlugin* p) { return p && p->getName() ? p->getName() : ""; }
ZUtils::ZorvPlugin* linked(ZUtils::ZorvPlugin* p, const char* param) { return getParamPluginByName(p, param); }

void pluginList(ZUtils::ZorvPlugin* p, const char* param, ZUtils::Table<ZUtils::ZorvPlugin*>& out) {
  getParamPluginList(out, p->getParameter(param));
}

// A record type of the wrapper conversion: its kind and the parameters
// naming its sub-materials, by word of the record (-1 the primary word).
struct RecordType {
  const char* type;
  uint32_t kind;
  struct Ref {
    const char* param;
    int32_t word;
  } refs[5];
};

constexpr RecordType kRecordTypes[] = {
    {"Mtl2Sided", 2, {{"front", 0}, {"back", 1}}},
    {"MtlRenderStats", 3, {{"base_mtl", -1}}},
    {"MtlUVWSelect", 4, {{"base_mtl", -1}}},
    {"MtlOverride", 5, {{"base_mtl", 0}, {"gi_mtl", 1}, {"reflect_mtl", 2}, {"refract_mtl", 3}, {"shadow_mtl", 4}}},
    {"MtlMaterialID", 7, {{"base_mtl", -1}}},
};

}  // namespace

void convertMaterial(MaterialManager& manager, int32_t& materialIndex, ZUtils::ZorvPlugin* plugin,
                     const MaterialContext& context, const AnimBindContext& animContext, bool updateMode) {
  ZUtils::ZorvPlugin* r = plugin;
  ZUtils::ZorvPlugin* brdf = nullptr;
  while (r) {
    if (!updateMode && r != plugin && manager.findCached(r->getName(), context.sceneId, context.assetIndex, materialIndex))
      return;
    if (isType(r, "MtlWrapper")) {
      r = linked(r, "base_material");
    } else if (isType(r, "MtlRoundEdges") || isType(r, "MtlSelectRE")) {
      r = linked(r, "base_mtl");
    } else if (isType(r, "MtlSingleBRDF")) {
      r = linked(r, "brdf");
    } else {
      const RecordType* record = nullptr;
      for (const RecordType& t : kRecordTypes)
        if (isType(r, t.type)) record = &t;
      const bool multi = isType(r, "MtlMulti");
      const bool layered = isType(r, "BRDFLayered");
      if (!record && !multi && !layered) {
        logWarning(&logHandler, "Unsupported or unexpected plug-in type %s (plug-in %s), while loading material %s.",
                   r->getTypeName(), nameOf(r), nameOf(plugin));
        return;
      }
      ZUtils::Table<ZUtils::ZorvPlugin*> list;
      if (layered) {
        pluginList(r, "brdfs", list);
        if (list.count == 0) return;
      }
      manager.allocateMaterialRecord(materialIndex, context.sceneId, context.assetIndex);
      manager.needsUpload = manager.usedDirty = true;
      const int32_t self = materialIndex;
      MaterialManager::MaterialEx& ex = *manager.getMaterial(self);
      ex.kind = materialKindOfPluginType(r->getTypeName());
      if (record) {
        manager.materialRecord(self)->flags = record->kind;
        for (const RecordType::Ref& ref : record->refs) {
          if (!ref.param) break;
          const int32_t sub = manager.getMaterialIndex(linked(r, ref.param), context, animContext);
          HLSLMaterialData& m = *manager.materialRecord(self);
          (ref.word < 0 ? m.primary : m.words[ref.word]) = sub;
        }
      } else if (multi) {
        manager.materialRecord(self)->flags = 1;
        pluginList(r, "mtls_list", list);
        ZUtils::ZorvPluginParameter* ids = r->getParameter("ids_list");
        const int32_t idCount = ids ? std::max(ids->getCount(0.0), 1) : 0;
        int32_t maxId = -1;
        for (int32_t i = 0; i < list.count; ++i) {
          const int32_t id = i < idCount ? getParamInt(r, getParamIndex(r, "ids_list"), i) : i;
          maxId = std::max(maxId, id);
          const int32_t sub = manager.getMaterialIndex(list[i], context, animContext);
          ex.multiIds.append({id, sub, i});
        }
        std::sort(ex.multiIds.begin(), ex.multiIds.end(), [](const auto& a, const auto& b) {
          return a.id != b.id ? a.id < b.id : a.position > b.position;
        });
        HLSLMaterialData& m = *manager.materialRecord(self);
        m.primary = ex.multiIds.count > 0 ? ex.multiIds[0].material : kInvalidMaterialIndex;
        m.count = maxId;
      } else {
        manager.materialRecord(self)->flags = 6;
        const int32_t first = std::max(list.count - 10, 0);
        int32_t kept = 0;
        for (int32_t i = first; i < list.count; ++i) {
          const int32_t sub = manager.getMaterialIndex(list[i], context, animContext);
          if (sub != kInvalidMaterialIndex) manager.materialRecord(self)->words[kept++] = sub;
        }
        manager.materialRecord(self)->count = kept;
      }
      manager.propagateUVChannels(self, nullptr);
      return;
    }
    if (r && !r->newInterface(MaterialManager::kMaterialInterfaceId) &&
        r->newInterface(MaterialManager::kBrdfInterfaceId) && !isType(r, "BRDFLayered")) {
      brdf = r;
      break;
    }
  }
  if (!brdf) return;
  const int32_t index = manager.getBRDFIndex(brdf, context, animContext);
  if (index != kInvalidMaterialIndex && materialIndex == kInvalidMaterialIndex) materialIndex = index;
}

}  // namespace zvdx
