// The wrapper conversion: a chain of wrapper plug-ins is walked from the
// material; pass-through wrappers are skipped, wrappers the kernels resolve
// get one record of the material table, and a chain ending at a BRDF gives
// that BRDF's position.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "utils/core/interned_string_table.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/brdf_input_context.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/material_node_patterns.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

// Bounds the node array in layered() and the index j used for words and blocks there. When a
// plug-in has more layers, the last kMaxLayers are the ones kept.
constexpr int32_t kMaxLayers = 10;

bool isType(ZUtils::ZorvPlugin* p, const char* type) { return std::strcmp(p->getTypeName(), type) == 0; }
const char* nameOf(ZUtils::ZorvPlugin* p) { return p && p->getName() ? p->getName() : ""; }
ZUtils::ZorvPlugin* linked(ZUtils::ZorvPlugin* p, const char* param) { return getParamPluginByName(p, param); }
// The parameter is looked up by name on every call; element picks an entry of a list parameter and
// stays 0 for single values.
int intOf(ZUtils::ZorvPlugin* p, const char* name, int element = 0) {
  return getParamInt(p, getParamIndex(p, name), element);
}
float floatOf(ZUtils::ZorvPlugin* p, const char* name, int element = 0) {
  return getParamFloat(p, getParamIndex(p, name), element);
}
bool animated(ZUtils::ZorvPlugin* p, const char* name) { return getParamKeyCount(p, name) > 1; }
// Elements of a list parameter; a single value counts as one.
int32_t listCount(ZUtils::ZorvPlugin* p, const char* name) {
  // A null plug-in or a missing parameter gives 0, while a parameter that exists gives at least 1,
  // whatever count it reports.
  ZUtils::ZorvPluginParameter* param = p ? p->getParameter(name) : nullptr;
  return param ? std::max(param->getCount(0.0), 1) : 0;
}
void pluginList(ZUtils::ZorvPlugin* p, const char* param, ZUtils::Table<ZUtils::ZorvPlugin*>& out) {
  getParamPluginList(out, p->getParameter(param));
}

// Fully visible: nothing for the kernels to resolve. An animated visibility
// counts as 1.
bool renderStatsVisible(ZUtils::ZorvPlugin* p) {
  const float visibility = animated(p, "visibility") ? 1.0f : floatOf(p, "visibility");
  // One zero among these switches is enough to fail the test, and convertMaterial then makes a
  // record for the wrapper instead of skipping it.
  return visibility > 0.5f && intOf(p, "camera_visibility") && intOf(p, "reflections_visibility") &&
         intOf(p, "refractions_visibility") && intOf(p, "shadows_visibility") && intOf(p, "shadows_receive");
}

// Bit b moves to bit 31 - b, so 1 becomes 0x80000000 and 0x3 becomes 0xC0000000. The packed list
// in multi() relies on this to bring the top bit of each integer down to bit 0.
uint32_t reverseBits(uint32_t v) {
  uint32_t r = 0;
  for (int b = 0; b < 32; ++b)
    if (v & (1u << b)) r |= 1u << (31 - b);
  return r;
}

// One conversion of a record step: the manager, the contexts and the
// record's index, whose record and companion are looked up again after
// every sub-material conversion (the tables may move).
struct RecordStep {
  MaterialManager& manager;
  const MaterialContext& context;
  const AnimBindContext& anim;
  int32_t index;
  ZUtils::ZorvPlugin* plugin;

  // Don't hold the returned reference across a call to sub(); take it again afterwards.
  HLSLMaterialData& record() { return *manager.materialRecord(index); }
  MaterialManager::MaterialEx& ex() { return *manager.getMaterial(index); }
  int32_t sub(ZUtils::ZorvPlugin* p) { return manager.getMaterialIndex(p, context, anim); }
  int32_t sub(const char* param) { return sub(linked(plugin, param)); }

  // Builds a bit mask of the ray types that see the material and stores it both in words[0] and in
  // the companion's secondFlags. With camera, reflections and refractions on and shadows off, the
  // mask is 1 | 2 | 4 | 8 = 0xF. A visibility of 0.5 or less leaves the mask at 0 whatever the
  // other switches say.
  void renderStats() {
    const float visibility = animated(plugin, "visibility") ? 1.0f : floatOf(plugin, "visibility");
    record().flags = 0x20003;
    record().words[0] = 0;
    ex().uvSet.flags = 0x20000;
    ex().uvSet.secondFlags = 0;
    if (visibility > 0.5f) {
      int32_t bits = 0;
      if (intOf(plugin, "camera_visibility")) bits |= 0x1;
      if (intOf(plugin, "reflections_visibility")) bits |= 0x2;
      if (intOf(plugin, "refractions_visibility")) bits |= 0x4;
      if (intOf(plugin, "reflections_visibility") && intOf(plugin, "refractions_visibility")) bits |= 0x8;
      if (intOf(plugin, "shadows_visibility")) bits |= 0x30;
      record().words[0] = bits;
      // Receiving shadows is not part of the mask: it adds 0x10 to the record's flags.
      if (intOf(plugin, "shadows_receive")) record().flags = 0x20013;
      ex().uvSet.secondFlags = uint32_t(bits);
    }
    const int32_t base = sub("base_mtl");
    record().primary = base;
  }

  // Words 0 and 1 take the two sides. What starts at words[2] depends on flag 0x10: the position
  // of an auxiliary BRDF record when it is set, a constant colour when it is clear.
  void twoSided() {
    record().flags = 2 | (intOf(plugin, "mult_by_front_diffuse") ? 0x20u : 0u);
    const int32_t front = sub("front");
    int32_t back = sub("back");
    // A missing or failed back side shows the front material on both sides.
    if (back == kInvalidMaterialIndex) back = front;
    record().words[0] = front;
    record().words[1] = back;
    int32_t aux = kInvalidMaterialIndex;
    {
      // The translucency goes through an auxiliary BRDF record of its own. The inner scope ends
      // the input context before that record is read and perhaps removed below.
      BRDFInputContext c(manager, context, anim, aux, plugin);
      c.readInput(0, {"translucency_tex", "translucency", "translucency_tex_mult"});
      c.finish();
    }
    const HLSLTextureParam& block = manager.brdfRecord(aux)->blocks[0];
    // With a multiplier this close to zero no texture counts, so the constant is enough and the
    // auxiliary record can go.
    if (block.multiplier < 1e-6f) {
      float value[3];
      // The colour is copied out first because block refers into the record that the next line
      // removes.
      std::copy_n(block.value, 3, value);
      // A BRDF position is turned into a material id by complement, so position 5 is id -6.
      manager.removeMaterial(~aux, false);
      // The floats are stored bit for bit, not converted to integers.
      std::memcpy(&record().words[2], value, sizeof value);
      ex().textureMaterial = kInvalidMaterialIndex;
    } else {
      record().flags |= 0x10;
      record().words[2] = aux;
      // The companion remembers the auxiliary record so that its reset() can remove it along with
      // this material.
      ex().textureMaterial = aux;
    }
  }

  // True when the extended-id mark is set.
  bool multi() {
    // The caller has already set flags to 1; this method only adds bits to them.
    if (intOf(plugin, "wrap_id")) record().flags |= 0x10;
    ZUtils::Table<ZUtils::ZorvPlugin*> materials;
    pluginList(plugin, "mtls_list", materials);
    const int32_t idCount = listCount(plugin, "ids_list");
    if (idCount < materials.count)
      logWarning(&logHandler, "MtlMulti \"%s\" has more materials (%i) than IDs (%i).", nameOf(plugin),
                 materials.count, idCount);
    int32_t maxId = -1;
    for (int32_t i = 0; i < materials.count; ++i) {
      // Materials beyond the end of ids_list use their position as id: three materials with the
      // single id 5 get the ids 5, 1 and 2.
      const int32_t id = i < idCount ? intOf(plugin, "ids_list", i) : i;
      maxId = std::max(maxId, id);
      // The conversion comes before ex() is called, since it may move the table that the companion
      // lives in.
      const int32_t m = sub(materials[i]);
      ex().multiIds.append({id, m, i});
    }
    ZUtils::Table<MaterialManager::MultiIdEntry>& ids = ex().multiIds;
    // Equal ids are ordered by falling position, so the material listed last comes first and
    // survives the pass below. Ids 2, 1, 2 for A, B, C sort to 1:B, 2:C, 2:A, and 1:B and 2:C are
    // kept.
    std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) {
      return a.id != b.id ? a.id < b.id : a.position > b.position;
    });
    int32_t kept = 0;
    for (int32_t i = 0; i < ids.count; ++i)
      if (kept == 0 || ids[kept - 1].id != ids[i].id) ids[kept++] = ids[i];
    if (kept != ids.count)
      logWarning(&logHandler, "Duplicate materials IDs in ids_list parameter in material: %s", nameOf(plugin));
    ids.count = kept;

    bool extended = false;
    ZUtils::ZorvPlugin* gen = linked(plugin, "mtlid_gen");
    if (gen && isType(gen, "TexExtMaterialID")) {
      record().flags |= 0x20;
      const int32_t n = gen->getParameter("ids_list") ? listCount(gen, "ids_list") : 0;
      ZUtils::Table<uint32_t>& bits = ex().extIdBits;
      // Each list integer already holds 32 flags here, so three integers give an extIdCount of 96.
      // The result stays false, and the record gets the ordinary kind of its plug-in type.
      if (intOf(gen, "packing_mode") == 2) {
        ex().extIdCount = n * 32;
        record().flags |= 0x40;
        bits.reserve(bits.count + n);
        for (int32_t i = 0; i < n; ++i) bits.append(reverseBits(uint32_t(intOf(gen, "ids_list", i))));
      } else {
        extended = true;
        ex().extIdCount = n;
        bool binary = true;
        // Negative values turn into large unsigned ones and so fail this test, as they should not
        // be packed into single bits.
        for (int32_t i = 0; i < n && binary; ++i) binary = uint32_t(intOf(gen, "ids_list", i)) <= 1;
        if (binary) {
          record().flags |= 0x40;
          // One bit per entry, rounded up to whole words: 40 entries need 2 words, and entry 33 is
          // bit 1 of word 1. The words are zeroed first because the loop only sets bits.
          bits.setCount((n + 31) / 32);
          std::fill(bits.begin(), bits.end(), 0u);
          for (int32_t j = 0; j < n; ++j)
            if (intOf(gen, "ids_list", j)) bits[j / 32] |= 1u << (j % 32);
        } else {
          // Values other than 0 and 1 are kept whole, one word each, and flag 0x40 stays clear to
          // tell the two layouts apart.
          bits.reserve(bits.count + n);
          for (int32_t i = 0; i < n; ++i) bits.append(uint32_t(intOf(gen, "ids_list", i)));
        }
      }
    }
    // Done here for MtlMulti, which is why convertMaterial leaves this type out of its own call.
    manager.propagateUVChannels(index, nullptr);
    const MaterialManager::MaterialEx& e = ex();
    HLSLMaterialData& r = record();
    // After the sort, the first entry has the lowest id; it serves as the default. With no
    // materials the default is the invalid index.
    const int32_t d = e.multiIds.count > 0 ? e.multiIds[0].material : kInvalidMaterialIndex;
    r.primary = d;
    std::fill(std::begin(r.words), std::end(r.words), d);
    // Ids 0 to 9 can be read straight from words. With 1:B and 2:C, words[2] is C and the other
    // slots are B. Ids outside that range are found only in multiIds.
    for (const MaterialManager::MultiIdEntry& entry : e.multiIds)
      if (entry.id >= 0 && entry.id <= 9) r.words[entry.id] = entry.material;
    // This is the largest id, not the number of materials; it is -1 for an empty list.
    r.count = maxId;
    return extended;
  }

  // Word 0 is the base and words 1 to 4 are the GI, reflection, refraction and shadow materials.
  // An override that is switched off or not linked leaves the base in its slot. The indices
  // collect in a local array, so the record is only touched once all conversions are over.
  void override() {
    const int32_t base = sub("base_mtl");
    int32_t words[5] = {base, base, base, base, base};
    static constexpr const char* kOverrides[4][2] = {{"gi_mtl", "enable_gi_mtl"},
                                                     {"reflect_mtl", "enable_reflect_mtl"},
                                                     {"refract_mtl", "enable_refract_mtl"},
                                                     {"shadow_mtl", "enable_shadow_mtl"}};
    for (int k = 0; k < 4; ++k)
      if (intOf(plugin, kOverrides[k][1]) && linked(plugin, kOverrides[k][0])) words[k + 1] = sub(kOverrides[k][0]);
    record().flags = 5;
    std::copy_n(words, 5, record().words);
  }

  void uvwSelect() {
    record().flags = 4;
    ZUtils::Table<ZUtils::CharString> ids;
    getParamStringList(ids, plugin->getParameter("uvwgen_ids"));
    ZUtils::Table<ZUtils::ZorvPlugin*> gens;
    pluginList(plugin, "uvwgens", gens);
    const int32_t pairs = std::min(ids.count, gens.count);
    if (gens.count != ids.count)
      logWarning(&logHandler,
                 "Mismatching number of UVW generators[%d] to the number of string IDs[%d] in material : %s. Only %d "
                 "will be used.",
                 gens.count, ids.count, nameOf(plugin), pairs);
    // Without a name table no entry is made and the list stays empty.
    for (int32_t i = 0; i < pairs && manager.names; ++i) {
      MaterialManager::UVWSelectEntry entry;
      entry.idName = manager.names->intern(ids[i].ptr());
      entry.id = entry.idName.id();
      entry.handle = manager.uvwSelectCache.acquire(gens[i], context, anim);
      ex().uvwSelectList.append(std::move(entry));
    }
    ZUtils::Table<MaterialManager::UVWSelectEntry>& list = ex().uvwSelectList;
    // The stable sort keeps equal ids in list order, so the first generator of an id wins, unlike
    // in multi(), where the last material does.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    int32_t kept = 0;
    for (int32_t i = 0; i < list.count; ++i) {
      if (kept > 0 && list[kept - 1].id == list[i].id) {
        // A dropped duplicate gives back its generator handle and its interned name before the
        // count is cut below.
        list[i].handle.reset();
        list[i].idName.release();
        continue;
      }
      // Entries move only once a duplicate has left a gap, which avoids moving an entry onto
      // itself.
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
    if (kept != list.count)
      logWarning(&logHandler, "Duplicate string IDs in uvwgen_ids parameter in material: %s", nameOf(plugin));
    list.count = kept;
    // Since C++17 the right side of an assignment is evaluated first, so record() is looked up
    // after the conversion that may move it.
    record().primary = sub("base_mtl");
  }

  // Stores the layers' material indices in words and their weights in an auxiliary BRDF record,
  // block j belonging to words[j]. The weights are also built as nodes of a shading graph when
  // there is one.
  void layered(const ZUtils::Table<ZUtils::ZorvPlugin*>& layers) {
    const int32_t n = layers.count;
    if (intOf(plugin, "additive_mode") == 1) record().flags |= 0x10;
    // With 12 layers, skipped is 2 and layers 2 to 11 are converted.
    const int32_t skipped = std::max(n - kMaxLayers, 0);
    if (skipped > 0)
      logWarning(&logHandler,
                 "Layered material '%s' has %d layers, but the maximum is %d. The first %d layers were skipped.",
                 nameOf(plugin), n, kMaxLayers, skipped);
    ZUtils::ZorvPluginParameter* weights = plugin->getParameter("weights");
    const int32_t weightCount = weights ? std::max(weights->getCount(0.0), 0) : 0;
    const int32_t opacityCount = listCount(plugin, "opacities");
    int32_t aux = kInvalidMaterialIndex;
    BRDFInputContext c(manager, context, anim, aux, plugin);
    ShadingGraph* graph = c.inputGraph();
    ShadingNodeInstance* nodes[kMaxLayers] = {};
    int32_t kept = 0;
    for (int32_t i = skipped; i < n; ++i) {
      const int32_t m = sub(layers[i]);
      // Failed layers leave no gap: i stays the position in the plug-in's lists and j is the slot
      // written. If layer 1 of three fails, layer 2 goes to slot 1 but still reads weight and
      // opacity 2.
      if (m == kInvalidMaterialIndex) continue;
      const int32_t j = kept++;
      record().words[j] = m;
      HLSLTextureParam& block = c.record().blocks[j];
      block.setDefaults(false, 1.0f);
      // These values stand for a layer without an entry in weights, which the read below then
      // skips.
      block.multiplier = 0.0f;
      block.textureIndex = -1;
      block.resultMultiplier = 1.0f;
      if (i < weightCount)
        readTextureParam(manager, c.brdfRef(), anim, j, nullptr, plugin, {"weights"}, nullptr, i);
      // A missing opacity counts as 1. The value scales the block here and goes into the graph
      // node below, so both forms of the weight carry it.
      const float o = i < opacityCount ? std::clamp(floatOf(plugin, "opacities", i), 0.0f, 1.0f) : 1.0f;
      c.record().blocks[j].resultMultiplier *= o;
      if (i < weightCount && graph)
        nodes[j] = addTextureTimesMultiplier(*graph, plugin, "weights", nullptr, &c.buildContext, 11, i, o);
    }
    if (graph) {
      graph->finalize(nameOf(plugin), false);
      // A graph that can't be used is deleted. The node pointers are cleared first, as they point
      // into it, and graphs[0] is set to null so that the companion's reset() won't delete it a
      // second time.
      if (graph->hasCycle || graph->slotsExhausted || graph->nodes.count == 0) {
        std::fill(std::begin(nodes), std::end(nodes), nullptr);
        manager.shadingGraphManager->deleteGraph(graph);
        c.materialEx().graphs[0] = graph = nullptr;
      }
    }
    HLSLBRDFData& brdf = c.record();
    // Each input gets the constant from its block and the slot of its node, or -1 where no node
    // exists.
    for (int32_t j = 0; j < kept; ++j) {
      std::copy_n(brdf.blocks[j].value, 3, brdf.inputs[j].value);
      brdf.inputs[j].node = nodes[j] ? nodes[j]->slot : -1;
    }
    ex().textureMaterial = aux;
    // The primary index is the auxiliary record with the weights, not a layer; count is the number
    // of layers that converted.
    record().primary = aux;
    record().count = kept;
    c.materialEx().finishUVChannels(nameOf(plugin), ~aux, context, c.record());
  }
};

}  // namespace

// materialIndex is both input and output, and the early returns leave it as it came unless the
// cache supplies an index. An update skips the cache, and it also keeps MtlMaterialID and
// MtlRenderStats from being passed through, so they are written as records even with neutral
// settings.
void convertMaterial(MaterialManager& manager, int32_t& materialIndex, ZUtils::ZorvPlugin* plugin,
                     const MaterialContext& context, const AnimBindContext& animContext, bool updateMode) {
  ZUtils::ZorvPlugin* r = plugin;
  ZUtils::ZorvPlugin* brdf = nullptr;
  // The plug-ins a pass-through chain went through: coming back to one ends
  // the walk with nothing, where it would otherwise go round for ever.
  std::unordered_set<ZUtils::ZorvPlugin*> passed;
  while (r) {
    // Each plug-in along the chain is looked up, so a pass-through wrapper can share the index of
    // a material already converted.
    if (!updateMode && manager.findCached(r->getName(), context.sceneId, context.assetIndex, materialIndex)) return;
    if (!passed.insert(r).second) return;
    // A record plug-in whose conversion is under way further up (a cycle
    // through this wrapper): cut here, as a direct reference would be.
    if (r != plugin && manager.isConverting(r)) return;
    ZUtils::ZorvPlugin* next = nullptr;
    bool passThrough = true;
    if (isType(r, "MtlWrapper")) {
      next = linked(r, "base_material");
    } else if (isType(r, "MtlRoundEdges") || isType(r, "MtlSelectRE")) {
      next = linked(r, "base_mtl");
    } else if (isType(r, "MtlSingleBRDF")) {
      next = linked(r, "brdf");
    } else if (isType(r, "MtlMaterialID") && !updateMode && intOf(r, "material_id_number") == 0) {
      // An id of 0 needs no record, so outside an update the base material stands in for the
      // wrapper.
      next = linked(r, "base_mtl");
    } else if (isType(r, "MtlRenderStats") && !updateMode && renderStatsVisible(r)) {
      next = linked(r, "base_mtl");
    } else {
      passThrough = false;
    }
    if (passThrough) {
      r = next;
      if (!r) return;
      if (r->newInterface(MaterialManager::kMaterialInterfaceId)) continue;
      // BRDFLayered is left out because it needs a record of its own; the next round of the loop
      // handles it.
      if (r->newInterface(MaterialManager::kBrdfInterfaceId) && !isType(r, "BRDFLayered")) {
        brdf = r;
        break;
      }
      continue;
    }

    static constexpr const char* kRecordTypes[] = {"MtlMulti",    "Mtl2Sided",   "MtlRenderStats", "MtlUVWSelect",
                                                   "MtlOverride", "BRDFLayered", "MtlMaterialID"};
    bool known = false;
    for (const char* t : kRecordTypes) known = known || isType(r, t);
    if (!known) {
      logWarning(&logHandler, "Unsupported or unexpected plug-in type %s (plug-in %s), while loading material %s.",
                 r->getTypeName(), nameOf(r), nameOf(plugin));
      return;
    }
    ZUtils::Table<ZUtils::ZorvPlugin*> layers;
    if (isType(r, "BRDFLayered")) {
      pluginList(r, "brdfs", layers);
      // Checked before the allocation, so an empty layer list uses up no record.
      if (layers.count == 0) return;
    }
    manager.allocateMaterialRecord(materialIndex, context.sceneId, context.assetIndex);
    const bool reached = r != plugin;  // the caller marks `plugin` itself
    // While this mark is set, a sub-material that leads back to r through a wrapper is cut by the
    // isConverting test above.
    if (reached) manager.setConverting(r, true);
    manager.needsUpload = manager.usedDirty = true;
    RecordStep step{manager, context, animContext, materialIndex, r};
    bool extended = false;
    if (isType(r, "MtlMulti")) {
      // Must come before multi(), which adds its bits to the flags.
      step.record().flags = 1;
      extended = step.multi();
    } else if (isType(r, "Mtl2Sided")) {
      step.twoSided();
    } else if (isType(r, "MtlRenderStats")) {
      step.renderStats();
    } else if (isType(r, "MtlUVWSelect")) {
      step.uvwSelect();
    } else if (isType(r, "MtlOverride")) {
      step.override();
    } else if (isType(r, "BRDFLayered")) {
      step.record().flags = 6;
      step.layered(layers);
    } else {
      step.record().flags = 7;
      step.record().primary = step.sub("base_mtl");
      step.record().count = intOf(r, "material_id_number");
    }
    if (reached) manager.setConverting(r, false);
    if (!isType(r, "MtlMulti")) manager.propagateUVChannels(materialIndex, nullptr);
    if (context.liveLink) context.liveLink->recordPlugin(r, 4, materialIndex);
    int32_t cached = kInvalidMaterialIndex;
    // An entry already in the cache for this name, scene and asset is left as it is.
    if (!manager.findCached(r->getName(), context.sceneId, context.assetIndex, cached))
      manager.cacheMaterial(manager.makeKey(r->getName(), context.sceneId, context.assetIndex), materialIndex);
    // The companion is looked up again here, after the sub-materials. Kind 22 comes only from this
    // line, as no plug-in type maps to it.
    step.ex().kind = extended ? 22 : materialKindOfPluginType(r->getTypeName());
    return;
  }
  if (!brdf) return;
  const int32_t index = manager.getBRDFIndex(brdf, context, animContext);
  // An index the caller already has is kept; only an invalid one is replaced.
  if (index != kInvalidMaterialIndex && materialIndex == kInvalidMaterialIndex) materialIndex = index;
  if (materialIndex != kInvalidMaterialIndex) manager.needsUpload = manager.usedDirty = true;
}

}  // namespace zvdx
