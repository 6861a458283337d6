// convertBump: the bump texture, the normal map and their graphs of a BRDF
// record, from a bump BRDF, a normal-bump texture (also under a tri-planar
// projection) or the bump slot of the main renderer material.
#include <cmath>
#include <cstring>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/zorv_type_table.h"
#include "zvdx/materials/brdf_input_context.h"
#include "zvdx/materials/material_node_patterns.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/shading/shading_node_type.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

bool isType(ZUtils::ZorvPlugin* p, const char* type) { return p && std::strcmp(p->getTypeName(), type) == 0; }
const char* nameOf(ZUtils::ZorvPlugin* p) { return p && p->getName() ? p->getName() : ""; }
int intOf(ZUtils::ZorvPlugin* p, const char* name) { return getParamInt(p, getParamIndex(p, name)); }
float floatOf(ZUtils::ZorvPlugin* p, const char* name) { return getParamFloat(p, getParamIndex(p, name)); }
// Accepts a null name because the parameter chosen in convertBump may still be unset when it is
// looked up.
ZUtils::ZorvPlugin* linked(ZUtils::ZorvPlugin* p, const char* name) {
  return name ? getParamPluginByName(p, name) : nullptr;
}

bool answers(ZUtils::ZorvPlugin* p, uint64_t id) { return p && p->newInterface(id) != nullptr; }

void resetScalarBlock(HLSLTextureParam& b) { b.setDefaults(true, 0.0f); }

// A fresh graph in slot `which` of the MaterialEx, the old one deleted.
ShadingGraph* freshGraph(MaterialManager& manager, MaterialManager::MaterialEx& ex, int which) {
  // Deletes the old graph before its slot is overwritten, since the slot holds the pointer used to
  // release it. Without a graph manager the result is null, and callers have to test for that.
  if (ex.graphs[which] && manager.shadingGraphManager)
    manager.shadingGraphManager->deleteGraph(ex.graphs[which]);
  ex.graphs[which] = manager.shadingGraphManager ? manager.shadingGraphManager->createGraph() : nullptr;
  return ex.graphs[which];
}

void dropGraph(MaterialManager& manager, MaterialManager::MaterialEx& ex, int which) {
  if (ex.graphs[which] && manager.shadingGraphManager)
    manager.shadingGraphManager->deleteGraph(ex.graphs[which]);
  ex.graphs[which] = nullptr;
}

// A graph counts only after finalize, without a cycle, with enough slots and with at least one
// node.
bool usableGraph(const ShadingGraph* g) {
  return g && !g->hasCycle && !g->slotsExhausted && g->nodes.count > 0;
}

}  // namespace

// Works in two stages that share the strength h. A normal map fills its own block and graph 2,
// after which an additional bump may still fill the bump block and graph 1. A plain bump texture
// goes straight to the second stage. Each graph that fails is dropped and its node indices become
// -1, while the block already read stays in the record.
void convertBump(MaterialManager& manager, int32_t& brdfPosition, ZUtils::ZorvPlugin* b, BumpMode mode,
                 const MaterialContext& materialContext, const AnimBindContext& animContext,
                 ZUtils::ZorvPlugin* sourcePlugin, const char* sourceParam) {
  if (!b) return;
  const char* t = nullptr;
  uint32_t kind = 0;
  bool isFloat = false;
  // The colour texture wins when both are linked. With neither, t stays null and only an
  // additional bump can still produce a result.
  auto asNormalBump = [&] {
    if (linked(b, "bump_tex_color")) {
      t = "bump_tex_color";
    } else if (linked(b, "bump_tex_float")) {
      t = "bump_tex_float";
      isFloat = true;
    }
  };
  switch (mode) {
    case BumpMode::BRDFBump:
      // The interface the texture answers decides how its graph node is built. A linked texture
      // that answers neither leaves t null, and the normal-bump names are tried only when bump_tex
      // has no link at all.
      if (ZUtils::ZorvPlugin* tex = linked(b, "bump_tex")) {
        if (answers(tex, zorv::kTextureInterfaceId)) {
          t = "bump_tex";
          kind = kParamTexAColor;
        } else if (answers(tex, zorv::kTextureFloatInterfaceId)) {
          t = "bump_tex";
          kind = kParamTexFloat;
          isFloat = true;
        }
      } else {
        asNormalBump();
      }
      break;
    case BumpMode::NormalBump:
      asNormalBump();
      break;
    // No parameter is chosen here, because the texture is read from sourcePlugin and sourceParam
    // instead.
    case BumpMode::TriPlanarNormalBump:
      break;
    case BumpMode::MainMaterial:
      if (linked(b, "bump_map")) t = "bump_map";
      break;
  }
  int r = intOf(b, mode == BumpMode::MainMaterial ? "bump_type" : "map_type");

  // Type 6 hands the work to the linked normal-bump texture, which brings its own map type and
  // strength. Under a tri-planar projection the settings come from the texture on the X axis, but
  // b and t are passed along so that the projection itself is what gets read.
  if (r == 6) {
    ZUtils::ZorvPlugin* tex = linked(b, t);
    if (isType(tex, "TexNormalBump")) {
      convertBump(manager, brdfPosition, tex, BumpMode::NormalBump, materialContext, animContext);
    } else if (isType(tex, "TexTriPlanar")) {
      ZUtils::ZorvPlugin* x = linked(tex, "texture_x");
      if (isType(x, "TexNormalBump"))
        convertBump(manager, brdfPosition, x, BumpMode::TriPlanarNormalBump, materialContext, animContext, b,
                    t);
    }
    return;
  }
  const bool triPlanarSource = mode == BumpMode::TriPlanarNormalBump && sourcePlugin && sourceParam;
  // Types 0 and 5 take either texture kind, while type 1 needs a colour texture or a tri-planar
  // source. A float texture with type 1 therefore gives false, leaving only the additional bump.
  bool useMain = (t && (r == 0 || r == 5)) || (t && !isFloat && r == 1) || (triPlanarSource && r == 1);
  const bool additional = mode != BumpMode::MainMaterial && linked(b, "additional_bump") != nullptr;
  // Leaves before allocation, so a material without bump does not get a record from this call.
  if (!useMain && !additional) return;

  manager.allocateBRDFRecord(brdfPosition, materialContext.sceneId, materialContext.assetIndex);
  const BRDFRef ref{brdfPosition, &materialContext};
  float h = mode == BumpMode::MainMaterial ? 1.0f : floatOf(b, "bump_tex_mult");
  const char* amountTex = mode == BumpMode::MainMaterial ? "bump_amount" : "bump_tex_mult_tex";
  // The amount texture is read into a local block with block index -1, so it takes no block of the
  // record. Only its first component counts: a multiplier of 2 and a value of 0.5 give h = 1.
  if (isParamValueUsable(b, getParamIndex(b, amountTex), false, 0, 0)) {
    HLSLTextureParam amount;
    resetScalarBlock(amount);
    readTextureParam(manager, ref, animContext, -1, &amount, b, {amountTex}, nullptr);
    h *= amount.value[0];
  }
  // Both helpers look their object up again at each use, so no reference is held across the
  // texture reads. The material's index is the bitwise complement of the record's position: -3
  // belongs to material 2.
  auto record = [&]() -> HLSLBRDFData& { return *manager.brdfRecord(brdfPosition); };
  auto ex = [&]() -> MaterialManager::MaterialEx& { return *manager.getMaterial(~brdfPosition); };
  auto buildContext = [&] {
    ShadingGraphBuildContext c;
    c.materialContext = const_cast<MaterialContext*>(&materialContext);
    c.animContext = const_cast<AnimBindContext*>(&animContext);
    c.uvwgenIds = manager.names;
    c.uvChannels = &ex().uvList;
    return c;
  };

  if (r == 1 && useMain) {
    record().blocks[HLSLBRDFData::kNormalMapBlock].setDefaults(false, 0.0f);
    // Bit 0x2000 has to be settled before the options are filled below, because blue2ZMode is
    // derived from it.
    if (mode == BumpMode::MainMaterial) {
      record().normalMapMultiplier = h;
      record().brdfFlags |= 0x2000u;
    } else {
      record().normalMapMultiplier = floatOf(b, "normal_map_mult") * h;
      if (intOf(b, "blue2Z_mapping_method") != 0) record().brdfFlags |= 0x2000u;
    }
    ZUtils::ZorvPlugin* source = b;
    const char* param = t;
    if (mode == BumpMode::TriPlanarNormalBump) {
      source = sourcePlugin;
      // A flip texture is turned into three flag bits and then bypassed: the read continues at its
      // own "texmap" input.
      param = sourceParam;
    } else if (ZUtils::ZorvPlugin* flip = linked(b, t); isType(flip, "TexNormalMapFlip")) {
      if (intOf(flip, "flip_red") != 0) record().brdfFlags |= 0x4000u;
      if (intOf(flip, "flip_green") != 0) record().brdfFlags |= 0x8000u;
      if (intOf(flip, "swap_redgreen") != 0) record().brdfFlags |= 0x10000u;
      source = flip;
      param = "texmap";
    }
    if (mode == BumpMode::NormalBump || mode == BumpMode::TriPlanarNormalBump) {
      // Degrees become radians, so 90 gives a cosine of about 0 and a sine of 1. The other modes
      // store 1 and 0, which is no rotation.
      const float a = floatOf(b, "normal_map_rotation_angle") * 3.1415927f / 180.0f;
      record().normalMapRotationCos = std::cos(a);
      record().normalMapRotationSin = std::sin(a);
    } else {
      record().normalMapRotationCos = 1.0f;
      record().normalMapRotationSin = 0.0f;
    }
    TextureParamOptions options;
    options.uvFlag = true;
    options.linearNormalMap = true;
    options.blue2ZMode = (record().brdfFlags & 0x2000u) ? 1 : 0;
    readTextureParam(manager, ref, animContext, HLSLBRDFData::kNormalMapBlock, nullptr, source, {param},
                     &options);
    // The options are passed to the read by pointer, so the flag and the graph's key options are
    // taken from them afterwards.
    if (options.linearNormalMap) record().brdfFlags |= 0x80000u;
    ShadingGraphBuildContext context = buildContext();
    context.normalMap = true;
    context.keyOptions = {options.uvFlag, options.linearNormalMap, options.blue2ZMode, options.signedValues};
    ShadingGraph* graph = freshGraph(manager, ex(), 2);
    ShadingNodeInstance* n =
        graph ? addTextureTimesMultiplier(*graph, source, param, nullptr, &context, kind, 0, 1.0f) : nullptr;
    // Finalize comes before the slot is read, and a slot of -1 counts as failure.
    if (graph) graph->finalize(nameOf(b), false);
    if (!n || !usableGraph(graph) || n->slot == -1) {
      dropGraph(manager, ex(), 2);
      record().normalMapNode = -1;
    } else {
      record().normalMapNode = n->slot;
      if (context.triPlanarUsed) record().brdfFlags |= 0x20000u;
      if (context.selectRotated) record().brdfFlags |= 0x40000u;
    }
    useMain = false;
  }

  // Reached with useMain false either after a normal map or when only the additional bump exists.
  // The type is chosen again because r described the main texture, and h keeps the strength
  // gathered so far.
  if (!useMain) {
    if (!additional) return;
    r = (mode == BumpMode::NormalBump || mode == BumpMode::TriPlanarNormalBump)
            ? intOf(b, "additional_bump_type")
            : 0;
    h *= floatOf(b, "bump_map_mult");
    t = "additional_bump";
    isFloat = false;
  }
  record().bumpFromFloat = isFloat ? 1 : 0;
  resetScalarBlock(record().blocks[HLSLBRDFData::kBumpBlock]);
  TextureParamOptions options;
  options.uvFlag = true;
  readTextureParam(manager, ref, animContext, HLSLBRDFData::kBumpBlock, nullptr, b, {t}, &options);
  // For these two types the strength is scaled down by 100, so 30 becomes 0.3.
  if (r == 0 || r == 5) h *= 0.01f;
  // From 1 upwards blur weakens the bump: a blur of 4 divides by 2 for filter type -1 and by 4
  // otherwise. Below 1 it strengthens it: 0.5 gives a factor of 1.25, and 0 is raised to 0.01,
  // giving 1.495. Both branches give a factor of 1 at a blur of 1, so there is no jump.
  if (options.filterBlur >= 1.0f) {
    h /= options.filterType == -1 ? std::sqrt(options.filterBlur) : options.filterBlur;
  } else {
    const float f = std::fmax(options.filterBlur, 0.01f);
    h = ((1.0f - f) * 1.5f + f) * h;
  }
  record().bumpAmount = h;

  ShadingGraph* graph = freshGraph(manager, ex(), 1);
  ShadingNodeInstance* nodes[3] = {nullptr, nullptr, nullptr};
  // The same texture is added three times to one graph, once per bump direction, each with its own
  // build context.
  for (int d = 0; d < 3 && graph; ++d) {
    ShadingGraphBuildContext context = buildContext();
    context.bumpGraph = true;
    context.bumpDirection = d;
    nodes[d] = addTextureTimesMultiplier(*graph, b, t, nullptr, &context, kind, 0, 1.0f);
  }
  bool ok = graph && nodes[0] && nodes[1] && nodes[2];
  if (graph) graph->finalize(nameOf(b), false);
  // The three directions stand or fall together: one missing node or slot discards the whole
  // graph.
  ok = ok && usableGraph(graph) && nodes[0]->slot != -1 && nodes[1]->slot != -1 && nodes[2]->slot != -1;
  if (ok) {
    for (int d = 0; d < 3; ++d) record().bumpNodes[d] = nodes[d]->slot;
  } else {
    dropGraph(manager, ex(), 1);
    for (int32_t& n : record().bumpNodes) n = -1;
  }
}

}  // namespace zvdx
