// The manager's registry of node types: descriptors built from the static
// layout rows, with what the renderer library's definitions of each plug-in
// type say about its rows and its wrapper parameters.
#include <cstring>
#include <memory>
#include <span>

#include "platform/zorv/runtime/zorv_runtime_host.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/shading/node_callbacks.h"
#include "zvdx/shading/node_layouts.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/shading/texture_pass_through_table.h"

namespace zvdx {

namespace {

// Graph building reads these straight from a plug-in that declares them all
// instead of wrapping it in a CommonTexture or MappedTexture node. The test
// stops at the first missing name.
constexpr const char* kCommonTextureParams[] = {
    "compatibility_with", "alpha_from_intensity", "invert", "invert_alpha",     "color_mult", "color_offset",
    "alpha_mult",         "alpha_offset",         "color",  "out_transparency", "out_alpha",  "out_intensity",
};
constexpr const char* kMappedTextureParams[] = {
    "placement_type",
    "u",
    "v",
    "w",
    "h",
    "jitter",
    "tile_u",
    "tile_v",
    "uv_noise_on",
    "uv_noise_animate",
    "uv_noise_amount",
    "uv_noise_levels",
    "uv_noise_size",
    "un_noise_phase",
};

// Gives null for a missing manager as well as for a name the manager has no descriptor for, so
// callers need just one test. They keep the returned pointer in a local while they read the
// parameter list taken from it.
std::shared_ptr<const ZUtils::ZorvPluginTypeDesc> pluginType(PluginManager* manager, const char* name) {
  PluginDesc* desc = manager ? manager->getPluginDescByName(name) : nullptr;
  return desc ? zorv::catalogueTypeDesc(desc) : nullptr;
}

// N is deduced from the array, so a name added to either table above is tested without a count to
// update.
template <size_t N>
bool declaresAll(const ZUtils::ZorvParameterListDesc& defs, const char* const (&names)[N]) {
  for (const char* name : names)
    if (!defs.findParamDef(name)) return false;
  return true;
}

// Two nulls do not match. Null name fields of a pass-through entry therefore never mark a row, and
// strcmp is never handed a null.
bool sameName(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The parameter maps of one wrapper half: per row of the internal type, the
// definition index of that name in the plug-in type.
std::unique_ptr<int32_t[]> paramMap(const ShadingNodeType& wrapper,
                                    const ZUtils::ZorvParameterListDesc* defs) {
  // Entry k belongs to wrapper.params[k]. If row 3 of the wrapper has a name the plug-in defines
  // at index 7, map[3] becomes 7. With no definitions, every entry is -1.
  auto map = std::make_unique<int32_t[]>(size_t(wrapper.paramCount));
  for (int32_t k = 0; k < wrapper.paramCount; ++k)
    map[size_t(k)] = defs ? defs->findParamDefIndex(wrapper.params[k].name) : -1;
  return map;
}

}  // namespace

// Builds the descriptor and enters it in both the name index and the ordered list. It does not
// consult the renderer library, so a type it knows nothing of is still registered.
ShadingNodeType* ShadingGraphManager::addNodeType(uint32_t id, int32_t origin, const char* name,
                                                  uint32_t nodeWords,
                                                  ShadingInitAdditionalParams initAdditionalParams,
                                                  ShadingPrepareParams prepareParams,
                                                  ShadingIsIdentity isIdentity, int32_t paramCount,
                                                  ShadingNodeParamTemplate* params, int32_t outputCount,
                                                  const ShadingNodeOutputTemplate* outputs) {
  auto* type = new ShadingNodeType;
  type->id = id;
  type->origin = origin;
  type->name = name;
  type->nodeWords = nodeWords;
  type->initAdditionalParams = initAdditionalParams;
  type->prepareParams = prepareParams;
  type->isIdentity = isIdentity;
  type->paramCount = paramCount;
  type->params = params;
  type->outputCount = outputCount;
  type->outputs = outputs;
  // Comparing neighbours is enough, since widths that all match their predecessor are all equal.
  // Widths 3, 3, 1 set the flag at i = 2, while zero or one output never enters the loop.
  for (int32_t i = 1; i < outputCount; ++i)
    if (outputs[i].width != outputs[i - 1].width) type->mixedOutputWidths = 1;
  for (int32_t i = 0; i < paramCount; ++i)
    if (params[i].onDemand) type->hasOnDemandInputs = 1;
  // A second type with the same name takes over the index entry, while the list keeps both.
  pluginsByName[name] = type;
  plugins.append(type);
  return type;
}

// Adds the type first, then writes definition indices and pass-through marks into the caller's
// rows in place, so the layout tables must be writable. What gets written depends on the origin.
void ShadingGraphManager::registerShadingNodeType(uint32_t id, int32_t origin, const char* name,
                                                  uint32_t nodeWords,
                                                  ShadingInitAdditionalParams initAdditionalParams,
                                                  ShadingPrepareParams prepareParams,
                                                  ShadingIsIdentity isIdentity, int32_t paramCount,
                                                  ShadingNodeParamTemplate* params, int32_t outputCount,
                                                  const ShadingNodeOutputTemplate* outputs) {
  ShadingNodeType* type = addNodeType(id, origin, name, nodeWords, initAdditionalParams, prepareParams,
                                      isIdentity, paramCount, params, outputCount, outputs);
  // Wrapper types have no plug-in definitions to index, hence -1 in every row. Just the row named
  // "input__" passes its texture through.
  if (origin == kShadingOriginInternal) {
    for (int32_t i = 0; i < paramCount; ++i) {
      params[i].definitionIndex = -1;
      params[i].passThrough = std::strcmp(params[i].name, "input__") == 0;
    }
    return;
  }
  if (origin != kShadingOriginZorv) return;
  // A type the library does not know keeps its rows as they are: no node of
  // it can occur.
  const auto plugin = pluginType(pluginManager, name);
  const ZUtils::ZorvParameterListDesc* defs = plugin ? plugin->getParameterListDesc() : nullptr;
  if (!defs) return;
  if (paramCount > 0) {
    // One lookup serves all rows of the type. A row passes through when its name equals one of the
    // entry's input, input2 or fallback names.
    const TexturePassThrough pass = lookupTexturePassThrough(name);
    // An entry whose input is "color1" also covers the "color2" row, even if it does not name it.
    // With "color" as input, "color2" needs to be named as input2 or fallback.
    const bool pairedColors = sameName(pass.input, "color1");
    for (int32_t i = 0; i < paramCount; ++i) {
      ShadingNodeParamTemplate& row = params[i];
      row.definitionIndex = defs->findParamDefIndex(row.name);
      row.passThrough = sameName(row.name, pass.input) || sameName(row.name, pass.input2) ||
                        sameName(row.name, pass.fallback) || (pairedColors && sameName(row.name, "color2"));
    }
  }
  // TexOutput is kept out even if it declares every name, so linkTextureParams builds no common
  // map for it. The mapped test below has no such exception.
  type->hasCommonTextureParams =
      declaresAll(*defs, kCommonTextureParams) && std::strcmp(name, "TexOutput") != 0;
  type->hasMappedTextureParams = declaresAll(*defs, kMappedTextureParams);
}

// Registers the three layout ranges in order, which is also the order of the plugins list. It has
// to run before linkTextureParams, which works from that list and the flags set here.
void ShadingGraphManager::registerAllNodeTypes() {
  const auto registerRange = [&](std::span<const ShadingNodeLayout> layouts) {
    for (const ShadingNodeLayout& l : layouts) {
      // The two wrapper types are the program's own, not plug-in types.
      const bool internal = l.id == kCommonTextureTypeId || l.id == kMappedTextureTypeId;
      // Callbacks are found by type name, not by id, so renaming a layout row also changes which
      // callbacks it gets.
      const ShadingNodeCallbacks callbacks = shadingNodeCallbacks(l.name);
      registerShadingNodeType(l.id, internal ? kShadingOriginInternal : kShadingOriginZorv, l.name,
                              l.nodeWords, callbacks.initAdditionalParams, callbacks.prepareParams,
                              callbacks.isIdentity, l.paramCount, l.params, l.outputCount, l.outputs);
    }
  };
  registerRange(shadingNodeLayouts0To32());
  registerRange(shadingNodeLayouts33To70());
  registerRange(shadingNodeLayouts71To107());
}

// Runs as a separate pass after registration because a plug-in type may be registered before the
// wrapper its map is built from.
void ShadingGraphManager::linkTextureParams() {
  const ShadingNodeType* common = nullptr;
  const ShadingNodeType* mapped = nullptr;
  for (const ShadingNodeType* type : plugins) {
    // Testing the origin first keeps a plug-in type that shares a wrapper's name from being taken
    // for the wrapper.
    if (type->origin != kShadingOriginInternal) continue;
    if (sameName(type->name, "CommonTexture")) common = type;
    if (sameName(type->name, "MappedTexture")) mapped = type;
  }
  for (ShadingNodeType* type : plugins) {
    // Skips the library lookup for types that need neither map. A map is built only if its wrapper
    // was found and the type declares all the matching names.
    if (!(common && type->hasCommonTextureParams) && !(mapped && type->hasMappedTextureParams)) continue;
    const auto plugin = pluginType(pluginManager, type->name);
    const ZUtils::ZorvParameterListDesc* defs = plugin ? plugin->getParameterListDesc() : nullptr;
    if (common && type->hasCommonTextureParams) type->commonParamMap = paramMap(*common, defs);
    if (mapped && type->hasMappedTextureParams) type->mappedParamMap = paramMap(*mapped, defs);
  }
}

// Null and unknown names both give null. Using find rather than the index operator keeps a failed
// lookup from inserting an entry.
const ShadingNodeType* ShadingGraphManager::findPlugin(const char* name) const {
  if (!name) return nullptr;
  const auto it = pluginsByName.find(name);
  return it == pluginsByName.end() ? nullptr : it.value();
}

}  // namespace zvdx
