// Graph building: a texture plug-in network becomes nodes of a graph, each
// plug-in output reached in one context becoming one node; texture inputs
// become links, constants or sub-graphs, and textures with the common or
// placement parameters get their wrapper nodes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "utils/core/interned_string_table.h"
#include "zvdx/shading/material_context.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_build_context.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/shading/texture_pass_through_table.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

bool sameName(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Bump and normal-map graphs set other sampling values on the same plug-in's nodes, so their keys
// must differ. Bump direction 1 in a normal-map context gives ":bumpU:normalMap", and a plain
// context gives an empty suffix.
std::string keySuffix(const ShadingGraphBuildContext* context) {
  std::string s;
  if (context->bumpDirection == 1) s += ":bumpU";
  if (context->bumpDirection == 2) s += ":bumpV";
  if (context->normalMap) s += ":normalMap";
  return s;
}

// A plug-in's part of a building key: its instance name. Unnamed plug-ins
// are told apart by their address, so that two of them never share a node.
std::string pluginKey(ZUtils::ZorvPlugin* plugin) {
  if (plugin->getName()) return plugin->getName();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "#%p", static_cast<void*>(plugin));
  return buffer;
}

// Output "out_alpha" of a plug-in named "wood" gets the key "wood:out_alpha"; a null and an empty
// output name both give "wood:".
std::string textureKey(ZUtils::ZorvPlugin* plugin, const char* outputName,
                       const ShadingGraphBuildContext* context) {
  std::string key = pluginKey(plugin);
  key += ':';
  if (outputName) key += outputName;
  return key + keySuffix(context);
}

// Null for a null plug-in, a negative index or a plug-in without parameter list, so callers can
// pass the result of a failed name lookup straight in.
ZUtils::ZorvPluginParameter* pluginParam(ZUtils::ZorvPlugin* plugin, int32_t definitionIndex) {
  return plugin && definitionIndex >= 0 && plugin->getParameterList()
             ? plugin->getParameterList()->getParam(definitionIndex)
             : nullptr;
}

// The plug-in behind element `element` of a parameter, with its output name.
ZUtils::ZorvPlugin* referencedPlugin(ZUtils::ZorvPluginParameter* p, int32_t element,
                                     const char** outputName) {
  // Cleared first, so the caller sees no stale name when the parameter is missing.
  if (outputName) *outputName = nullptr;
  return p ? ZUtils::ZorvPlugin::fromObject(p->getObject(element, 0.0, outputName)) : nullptr;
}

// The input is a node index or a constant reference. A null node or a row the type lacks is
// ignored, which lets the network builders wire nodes without testing each row.
void feed(ShadingNodeInstance* node, const char* row, int32_t input) {
  if (!node) return;
  if (ShadingNodeParamValue* v = node->param(row)) {
    v->value.tex.input = input;
    v->present = 1;
  }
}

void setInt(ShadingNodeInstance* node, const char* row, int32_t value) {
  if (ShadingNodeParamValue* v = node ? node->param(row) : nullptr) v->value.i = value;
}
void setFloat(ShadingNodeInstance* node, const char* row, float value) {
  if (ShadingNodeParamValue* v = node ? node->param(row) : nullptr) v->value.f = value;
}
void setBool(ShadingNodeInstance* node, const char* row, bool value) {
  if (ShadingNodeParamValue* v = node ? node->param(row) : nullptr) v->value.b = value ? 1 : 0;
}

void setIdentity(ShadingNodeInstance* node, const char* row) {
  ShadingNodeParamValue* v = node ? node->param(row) : nullptr;
  if (!v || (v->kind != kParamMatrix && v->kind != kParamTransform)) return;
  const int32_t n = v->kind == kParamMatrix ? 9 : 12;
  // Words 0, 4 and 8 are the diagonal of the column-wise matrix. A transform has three more words
  // for its offset, which become zero.
  for (int32_t k = 0; k < n; ++k) v->value.matrix[k] = (k < 9 && k % 4 == 0) ? 1.0f : 0.0f;
}

// Row names of the CommonTexture outputs a request may name.
bool isCommonOutputName(const char* name) {
  if (!name || !*name) return true;
  for (const char* n : {"color", "out_transparency", "out_alpha", "out_intensity"})
    if (std::strcmp(n, name) == 0) return true;
  return false;
}

// Node types that are told how a bump or normal-map graph samples them. Types without an offset
// row receive just the flags.
struct BumpRows {
  const char* type;
  const char* offsetRow;  // null: none
};
constexpr BumpRows kBumpRows[] = {
    {"UVWGenChannel", "bump_sampling_offset__"},
    {"TexTriPlanar", nullptr},
    {"UVWGenRandomizer", nullptr},
    {"UVWGenTenvor", "bump_sampling_offset__"},
    {"UVWGenMayaPlace2dTexture", nullptr},
    {"UVWGenSelect", nullptr},
};

// Ties a node type to a row that holds a UV channel number. A type may have several entries:
// TexTenvorTile has three, which differ in the two flags passed on to the channel lookup, so the
// table is run to its end.
struct UVSetRow {
  const char* type;
  const char* row;
  bool useCenterChannel;
  bool tileChannel99;
};
constexpr UVSetRow kUVSetRows[] = {
    {"UVWGenChannel", "uv_set_local_idx", false, false},
    {"TexTenvorTile", "uv_channel_local_idx", false, false},
    {"TexTenvorTile", "center_channel_local_idx", true, false},
    {"TexTenvorTile", "id_channel_local_idx", false, true},
    {"TexMeshVertexColorChannel", "uv_set_local_idx", false, false},
    {"TexMultiX", "tenvorID_channel_local_idx", false, false},
    {"TexUserColor", "uv_set_local_idx", false, false},
    {"UVWGenTenvor", "uv_set_local_idx", false, false},
    {"UVWGenMayaPlace2dTexture", "uv_set_local_idx", false, false},
};

// Counts the texture inputs being read that do not pass through.
class InputDepth {
 public:
  // A pass-through input stores a null context, so neither end of the guard's life changes the
  // depth. Being tied to scope, the count also comes back down when a case is left by break.
  InputDepth(ShadingGraphBuildContext* context, bool passThrough)
      : m_context(passThrough ? nullptr : context) {
    if (m_context) ++m_context->inputDepth;
  }
  ~InputDepth() {
    if (m_context) --m_context->inputDepth;
  }
  InputDepth(const InputDepth&) = delete;
  InputDepth& operator=(const InputDepth&) = delete;

 private:
  ShadingGraphBuildContext* m_context;
};

}  // namespace

ShadingGraphServices* ShadingGraph::services() const { return manager ? manager->services.get() : nullptr; }

// Looks the key up first, then tries a converted network, then a node of the plug-in's own type
// with its wrappers, and last a pass-through. The node returned is the outermost one, so a wrapper
// stands for the texture it wraps. Inputs are built recursively through fillFromPlugin(), which
// comes back here for referenced plug-ins.
ShadingNodeInstance* ShadingGraph::addTexture(ZUtils::ZorvPlugin* plugin, const char* outputName,
                                              uint32_t kind, bool isOutput,
                                              ShadingGraphBuildContext* context) {
  if (!plugin) return nullptr;
  ShadingGraphBuildContext ownContext;
  if (!context) context = &ownContext;
  const std::string key = textureKey(plugin, outputName, context);
  if (auto found = nodesByKey.find(key.c_str()); found != nodesByKey.end()) {
    // The flag is only raised: a request for an inner input must not take it from a node that is
    // already an output.
    if (isOutput) found.value()->isOutput = true;
    return found.value();
  }
  // A node is entered under its key only once its inputs are built: a
  // network that feeds itself reaches its own key while it is being built.
  if (context->keysInProgress.count(key))
    return addPassThroughTexture(plugin, kind, isOutput, context, false);
  // From here to the erase below there is no return, so the key leaves the set on failure too.
  context->keysInProgress.insert(key);

  ShadingNodeInstance* node = addConvertedTexture(plugin, kind, context);
  if (!node) {
    const char* typeName = plugin->getTypeName();
    node = addNode(typeName);
    if (node) {
      const ShadingNodeType& desc = *node->desc;
      // The node took its index before its inputs were built, so newly built inputs come later in
      // the list; finalisation puts the nodes in order.
      node->fillFromPlugin(plugin, context);
      // Generators in bump and normal-map graphs learn how they are sampled.
      if (context->bumpDirection != 0 || context->normalMap)
        for (const BumpRows& b : kBumpRows) {
          if (!sameName(desc.name, b.type)) continue;
          // Directions 1 and 2 go in as they are and a normal map adds 4, so direction 2 in a
          // normal-map context gives 6.
          const int32_t tag = (context->bumpDirection == 1   ? 1
                               : context->bumpDirection == 2 ? 2
                                                             : 0) +
                              (context->normalMap ? 4 : 0);
          setInt(node, "bump_flags__", tag);
          if (b.offsetRow) setFloat(node, b.offsetRow, 0.0009765625f);
        }
      if (sameName(desc.name, "TexTriPlanar")) context->triPlanarUsed = true;
      if (sameName(desc.name, "UVWGenSelect") && context->normalMap) {
        const ZUtils::Matrix m = getParamTransform(plugin, getParamIndex(plugin, "uvw_transform")).m;
        // The test asks whether the generator turns UVW by half a circle around the third axis:
        // diagonal -1, -1, 1 and zeros elsewhere, within 1e-6. Being written as a negated <=, it
        // also fails on NaN.
        const float diag[3] = {-1.0f, -1.0f, 1.0f};
        bool rotated = true;
        for (int c = 0; c < 3; ++c) {
          const float col[3] = {m.c[c].x, m.c[c].y, m.c[c].z};
          for (int r = 0; r < 3; ++r)
            if (!(std::fabs(col[r] - (r == c ? diag[c] : 0.0f)) <= 1e-6f)) rotated = false;
        }
        context->selectRotated = rotated;
      }

      ShadingNodeInstance* result = node;
      // The wrapper goes between the texture and its generator: the texture's "uvwgen" reads
      // MappedTexture, and MappedTexture's own "uvwgen" reads the generator.
      if (desc.hasMappedTextureParams && node->paramIndex("uvwgen") >= 0) {
        ShadingNodeInstance* m = addNode("MappedTexture");
        if (m && desc.mappedParamMap) {
          // Entry j of the map is the parameter of the texture plug-in that fills wrapper row j; a
          // negative entry leaves the row alone.
          for (int32_t j = 0; j < m->desc->paramCount; ++j)
            if (desc.mappedParamMap[size_t(j)] >= 0)
              m->setParamFromPlugin(j, plugin, desc.mappedParamMap[size_t(j)], context, 0);
          // The output is chosen before the identity test, which is handed the output index.
          m->selectOutput(nullptr, kParamTexAColor);
          int32_t row = -1;
          if (m->desc->isIdentity && m->desc->isIdentity(this, m, m->values.get(), m->outputIndex, &row)) {
            // A wrapper that changes nothing is taken out again, unless filling it appended
            // further nodes; then it stays in the list and nothing reads it.
            dropLastNode(m);
            ensureUVWGen(node);
          } else {
            ensureUVWGen(m);
            feed(node, "uvwgen", int32_t(m->index));
          }
        } else {
          dropLastNode(m);
          ensureUVWGen(node);
        }
      }
      // Because the type is looked up beforehand, addNode() below cannot return null and c needs
      // no test.
      const ShadingNodeType* commonType = manager ? manager->findPlugin("CommonTexture") : nullptr;
      if (desc.hasCommonTextureParams && commonType && isCommonOutputName(outputName)) {
        ShadingNodeInstance* c = addNode(const_cast<ShadingNodeType*>(commonType));
        if (desc.commonParamMap)
          for (int32_t j = 0; j < c->desc->paramCount; ++j)
            if (desc.commonParamMap[size_t(j)] >= 0)
              c->setParamFromPlugin(j, plugin, desc.commonParamMap[size_t(j)], context, 0);
        c->selectOutput(outputName, kind);
        c->wrapsBitmap = desc.id == 1;
        int32_t row = -1;
        if (c->desc->isIdentity && c->desc->isIdentity(this, c, c->values.get(), c->outputIndex, &row)) {
          dropLastNode(c);
        } else {
          // The wrapper works from the full colour and produces the requested output itself, so
          // the texture under it is switched to its colour output.
          node->selectOutput(nullptr, kParamTexAColor);
          feed(c, "input__", int32_t(node->index));
          // By now this input is the mapped wrapper or the generator, so both nodes use the same
          // coordinates. A texture without mapping gets a zero vector.
          const ShadingNodeParamValue* uvwgen = node->param("uvwgen");
          feed(c, "uvwgen__",
               desc.hasMappedTextureParams && uvwgen ? uvwgen->value.tex.input : addVectorConstant(0, 0, 0));
          result = c;
        }
      }
      result->selectOutput(outputName, kind);
      node = result;
    } else {
      node = addPassThroughTexture(plugin, kind, isOutput, context);
    }
  }
  context->keysInProgress.erase(key);
  if (!node) return nullptr;
  // A node reached again through a pass-through type keeps its output flag.
  if (isOutput) node->isOutput = true;
  // A plug-in reached through a pass-through type is thereby found under both keys, its own and
  // that of the type that led to it.
  nodesByKey[key.c_str()] = node;
  return node;
}

// Reads the parameter's current value into row r in the row's own form, then tries to bind a track
// to it. A texture row takes a node when the referenced plug-in yields one, else a constant of the
// parameter's value. False means only that the row does not exist. The destination of a track
// keeps the address of the value, so values must not be resized afterwards.
bool ShadingNodeInstance::setParamFromPlugin(int32_t r, ZUtils::ZorvPlugin* plugin, int32_t definitionIndex,
                                             ShadingGraphBuildContext* context, int32_t element) {
  if (!desc || r < 0 || r >= desc->paramCount) return false;
  ShadingGraphBuildContext ownContext;
  if (!context) context = &ownContext;
  const ShadingNodeParamTemplate& row = desc->params[r];
  ShadingNodeParamValue& v = values[size_t(r)];
  ZUtils::ZorvPluginParameter* p = pluginParam(plugin, definitionIndex);
  // A first answer; texture rows that are not on demand replace it below.
  v.present = p ? 1 : 0;
  switch (row.kind) {
    case kParamInt:
      v.value.i = getParamInt(plugin, definitionIndex, element);
      break;
    case kParamFloat:
      v.value.f = getParamFloat(plugin, definitionIndex, element);
      break;
    case kParamBool:
      v.value.b = getParamInt(plugin, definitionIndex, element) != 0 ? 1 : 0;
      break;
    case kParamColor: {
      const ZUtils::Color c = getParamColor(plugin, definitionIndex, element);
      v.value.v[0] = c.r, v.value.v[1] = c.g, v.value.v[2] = c.b;
      break;
    }
    case kParamVector: {
      const ZUtils::Vector c = getParamVector(plugin, definitionIndex, element);
      v.value.v[0] = c.x, v.value.v[1] = c.y, v.value.v[2] = c.z;
      break;
    }
    case kParamAColor: {
      const ZUtils::AColor c = getParamAColor(plugin, definitionIndex, element);
      v.value.v[0] = c.color.r, v.value.v[1] = c.color.g, v.value.v[2] = c.color.b, v.value.v[3] = c.alpha;
      break;
    }
    case kParamMatrix:
    case kParamTransform: {
      ZUtils::Transform t;
      if (row.kind == kParamMatrix)
        t.m = getParamMatrix(plugin, definitionIndex, element);
      else
        t = getParamTransform(plugin, definitionIndex, nullptr, element);
      // Columns lie one after another, c[2].x in word 6, and the offset follows in words 9 to 11.
      // The animation destinations write the same layout.
      for (int c = 0; c < 3; ++c) {
        v.value.matrix[c * 3 + 0] = t.m.c[c].x;
        v.value.matrix[c * 3 + 1] = t.m.c[c].y;
        v.value.matrix[c * 3 + 2] = t.m.c[c].z;
      }
      if (row.kind == kParamTransform) {
        v.value.matrix[9] = t.offset.x, v.value.matrix[10] = t.offset.y, v.value.matrix[11] = t.offset.z;
      }
      break;
    }
    case kParamArrInt:
    case kParamArrFloat:
    case kParamArrColor:
    case kParamArrVector: {
      int32_t n = p ? p->getCount(0.0) : 0;
      // A count of -1 stands for a single value. A missing parameter gives an empty list, and so p
      // is not used in the loop.
      if (n == -1) n = 1;
      v.setListCount(n < 1 ? 0 : n);
      for (int32_t i = 0; i < v.count; ++i) {
        if (row.kind == kParamArrInt) {
          v.value.ints[i] = p->getInt(i, 0.0);
        } else if (row.kind == kParamArrFloat) {
          v.value.floats[i] = p->getFloat(i, 0.0);
        } else if (row.kind == kParamArrColor) {
          ZUtils::Color c;
          p->getColor(c, i, 0.0);
          v.value.floats[i * 3] = c.r, v.value.floats[i * 3 + 1] = c.g, v.value.floats[i * 3 + 2] = c.b;
        } else {
          ZUtils::Vector c;
          p->getVector(c, i, 0.0);
          v.value.floats[i * 3] = c.x, v.value.floats[i * 3 + 1] = c.y, v.value.floats[i * 3 + 2] = c.z;
        }
      }
      break;
    }
    case kParamArrTexFloat:
    case kParamArrTexAColor: {
      if (!p) break;
      // Bitmaps built while this is alive see a depth above zero and drop the key options, unless
      // the row passes through.
      const InputDepth depth(context, row.passThrough);
      const int32_t n = std::max(p->getCount(0.0), 0);
      const uint32_t elementKind = row.kind == kParamArrTexFloat ? kParamTexFloat : kParamTexAColor;
      v.setListCount(n);
      for (int32_t i = 0; i < n; ++i) {
        const char* outputName = nullptr;
        PluginBase* object = p->getObject(i, 0.0, &outputName);
        ZUtils::ZorvPlugin* g = ZUtils::ZorvPlugin::fromObject(object);
        ShadingTextureListElement& el = v.value.elements[i];
        if (row.onDemand) {
          el.subGraph = graph->getTextureSubGraph(g, outputName, elementKind, context);
          el.input = kShadingInputNotConnected;
          el.connected = 1;
          continue;
        }
        // An element without plug-in, or whose plug-in could not be built, falls through to a
        // constant read from the same element.
        if (ShadingNodeInstance* node = graph->addTexture(g, outputName, elementKind, false, context)) {
          el.input = int32_t(node->index);
          el.connected = 1;
          continue;
        }
        if (elementKind == kParamTexFloat) {
          el.input = graph->addFloatConstant(p->getFloat(i, 0.0));
        } else {
          ZUtils::AColor c;
          p->getAColor(c, i, 0.0);
          el.input = graph->addAColorConstant(c.color.r, c.color.g, c.color.b, c.alpha);
        }
        el.connected =
            object && object->newInterface(elementKind == kParamTexFloat ? EXT_TEXTURE_FLOAT : EXT_TEXTURE);
      }
      break;
    }
    case kParamTexFloat:
    case kParamTexVector:
    case kParamTexAColor: {
      const InputDepth depth(context, row.passThrough);
      if (row.onDemand) {
        v.value.tex.subGraph =
            p ? graph->getParamSubGraph(plugin, definitionIndex, row.kind, context, element) : nullptr;
        v.value.tex.input = kShadingInputNotConnected;
        break;
      }
      const char* outputName = nullptr;
      ZUtils::ZorvPlugin* g = referencedPlugin(p, element, &outputName);
      if (ShadingNodeInstance* node = graph->addTexture(g, outputName, row.kind, false, context)) {
        v.value.tex.input = int32_t(node->index);
      } else if (row.kind == kParamTexFloat) {
        v.value.tex.input = graph->addFloatConstant(getParamFloat(plugin, definitionIndex, element));
      } else if (row.kind == kParamTexVector) {
        const ZUtils::Vector c = getParamVector(plugin, definitionIndex, element);
        v.value.tex.input = graph->addVectorConstant(c.x, c.y, c.z);
      } else {
        const ZUtils::AColor c = getParamAColor(plugin, definitionIndex, element);
        v.value.tex.input = graph->addAColorConstant(c.color.r, c.color.g, c.color.b, c.alpha);
      }
      v.present = isParamValueUsable(plugin, definitionIndex, row.kind == kParamTexAColor,
                                     kShadingGraphTextureInterfaceId, element)
                      ? 1
                      : 0;
      break;
    }
    default:
      break;
  }
  // An animated parameter gets a track writing into the slot.
  static constexpr int32_t kNotBound = -1;
  // Integer, colour, vector and texture lists have no track type and keep the values read above.
  int32_t trackType = kNotBound;
  switch (row.kind) {
    case kParamInt:
    case kParamBool: trackType = kAnimInt; break;
    case kParamFloat:
    case kParamTexFloat: trackType = kAnimFloat; break;
    case kParamColor: trackType = kAnimColor; break;
    case kParamVector:
    case kParamTexVector: trackType = kAnimVector; break;
    case kParamAColor:
    case kParamTexAColor: trackType = kAnimAColor; break;
    case kParamMatrix: trackType = kAnimMatrix; break;
    case kParamTransform: trackType = kAnimTransform; break;
    case kParamArrFloat: trackType = kAnimFloatList; break;
    default: break;
  }
  // Bound last, since the track overwrites what was just stored. For a texture row it changes the
  // constant, and leaves an input that is fed by a node.
  if (p && trackType != kNotBound)
    graph->bindParam(this, &v, plugin, p->getName(), trackType, ShadingGraphAnimDst::FrameField::None, context,
                     element);
  return true;
}

bool ShadingNodeInstance::setParamFromPluginByName(const char* rowName, ZUtils::ZorvPlugin* plugin,
                                                   int32_t definitionIndex, ShadingGraphBuildContext* context,
                                                   int32_t element) {
  if (!plugin || !rowName || definitionIndex < 0) return false;
  const int32_t r = paramIndex(rowName);
  return r >= 0 && setParamFromPlugin(r, plugin, definitionIndex, context, element);
}

void ShadingNodeInstance::fillFromPlugin(ZUtils::ZorvPlugin* plugin, ShadingGraphBuildContext* context) {
  ShadingGraphBuildContext ownContext;
  if (!context) context = &ownContext;
  for (int32_t r = 0; r < desc->paramCount; ++r) {
    // Rows without a plug-in parameter count as present; the code below or the caller fills those
    // it knows.
    if (desc->params[r].definitionIndex < 0)
      values[size_t(r)].present = 1;
    else
      setParamFromPlugin(r, plugin, desc->params[r].definitionIndex, context, 0);
  }
  ShadingGraphServices* services = graph->services();
  const MaterialContext* materialContext = context->materialContext;

  if (sameName(desc->name, "TexBitmap")) {
    ShadingTextureRef handle;
    ZUtils::ZorvPlugin* b = getParamPluginByName(plugin, "bitmap");
    if (b) {
      const int32_t colorSpace = getParamInt(b, getParamIndex(b, "color_space"));
      const float gamma = getParamFloat(b, getParamIndex(b, "gamma"));
      // Stored in the node because refreshBitmapFrame() loads later frames with the same options.
      loadOptions = {noMipMaps, colorSpace, gamma};
      if (sameName(b->getTypeName(), "RawBitmapBuffer")) {
        if (services)
          handle = ShadingTextureRef(services,
                                     services->textureFromRawBitmap(b, materialContext, loadOptions), true);
      } else {
        bitmapFile = ZUtils::CharString(getParamString(b, getParamIndex(b, "file")));
        const AnimBindContext* anim = context->animContext;
        // Rounds to the nearest frame, halves upward: a time of 12.5 gives 13. Without animation
        // the frame is 0.
        frameInfo.frame = anim ? int32_t(std::floor(anim->time + 0.5)) : 0;
        readBitmapFrameSequence(frameInfo, b);
        // bitmapFile stays unresolved for later frames; only the copy receives the name for this
        // one.
        ZUtils::CharString file = bitmapFile;
        const bool frameDependent = services
                                        ? services->resolveBitmapFrameFile(materialContext, file, frameInfo)
                                        : substituteBitmapFrame(file, frameInfo);
        // A name that depends on the frame makes the bitmap animated even when no parameter has a
        // track.
        if (frameDependent) {
          animatedBitmap = true;
          graph->hasAnimatedParams = true;
        }
        // The file and the frame settings may be animated themselves.
        using Field = ShadingGraphAnimDst::FrameField;
        static constexpr struct {
          const char* name;
          Field field;
        } kFrameParams[] = {{"frame_number", Field::Number},
                            {"frame_offset", Field::Offset},
                            {"frame_sequence", Field::Sequence},
                            {"ifl_start_frame", Field::IflStartFrame}};
        // Passing no slot sends a string to bitmapFile and an integer to the frame field named in
        // the destination.
        bool bound = graph->bindParam(this, nullptr, b, "file", kAnimString, Field::None, context, 0);
        // bindParam() comes first in the expression, so the remaining fields are bound even after
        // one succeeded.
        for (const auto& f : kFrameParams)
          bound = graph->bindParam(this, nullptr, b, f.name, kAnimInt, f.field, context, 0) || bound;
        if (bound) {
          animatedBitmap = true;
          graph->hasAnimatedParams = true;
        }
        if (file.ptr() && *file.ptr()) {
          // A bitmap read through another texture's input gets no content
          // options of the material input.
          keyOptions = context->inputDepth == 0 ? context->keyOptions : ShadingTextureKeyOptions();
          if (services)
            handle = ShadingTextureRef(
                services, services->textureFromFile(file.ptr(), materialContext, loadOptions, keyOptions),
                true);
        }
      }
      if (ShadingNodeParamValue* space = param("bitmap_color_space")) space->value.i = colorSpace;
      if (ShadingNodeParamValue* inv = param("bitmap_inv_gamma")) inv->value.f = 1.0f / gamma;
      if (ShadingNodeParamValue* maya = param("bitmap_maya_compatible"))
        maya->value.b = getParamInt(b, getParamIndex(b, "maya_compatible")) != 0;
      if (ShadingNodeParamValue* negative = param("allow_negative_colors"))
        negative->value.b = getParamInt(b, getParamIndex(b, "allow_negative_colors")) != 0;
      // The list decides the lifetime: refreshAnimatedTextures() exchanges the animated list on
      // each call, while the other is left alone.
      if (!handle.empty()) (animatedBitmap ? graph->animatedTextures : graph->textures).push_back(handle);
    }
    if (ShadingNodeParamValue* force = param("bitmap_force_alpha_to_one"))
      force->value.b = getParamInt(plugin, getParamIndex(plugin, "compatibility_with")) == 0 &&
                       getParamInt(plugin, getParamIndex(plugin, "alpha_from_intensity")) == 2;
    if (ShadingNodeParamValue* id = param("bitmap_tex_id")) id->value.i = handle.empty() ? -1 : handle.slot;
  }

  if (sameName(desc->name, "TexTenvorTile"))
    text = ZUtils::CharString(getParamString(plugin, getParamIndex(plugin, "pattern")));
  for (const UVSetRow& u : kUVSetRows) {
    if (!sameName(desc->name, u.type)) continue;
    ShadingNodeParamValue* v = param(u.row);
    if (!v) continue;
    v->value.i = services ? services->uvwChannel(context->uvChannels, plugin,
                                                 materialContext ? materialContext->defaultUVChannel : 1,
                                                 context->bumpGraph || context->normalMap, u.useCenterChannel,
                                                 u.tileChannel99)
                          : -1;
  }

  if (sameName(desc->name, "UVWGenSelect") && context->uvwgenIds) {
    // The name is exchanged for its number in the table, which an integer row can hold.
    uvwgenId = context->uvwgenIds->find(getParamString(plugin, getParamIndex(plugin, "uvwgen_id")));
    if (ShadingNodeParamValue* id = param("uvwgen_id_int")) id->value.i = uvwgenId.id();
    graph->usesUVWGenIds = true;
  }
}

void ShadingGraph::ensureUVWGen(ShadingNodeInstance* node) {
  ShadingNodeParamValue* uvwgen = node ? node->param("uvwgen") : nullptr;
  if (!uvwgen) return;
  const int32_t in = uvwgen->value.tex.input;
  // An index inside the node list means a generator is attached already. A constant reference is
  // negative, so such an input is replaced by a neutral generator with identity transforms and
  // full coverage.
  if (in >= 0 && in < nodes.count) return;
  ShadingNodeInstance* u = addNode("UVWGenChannel");
  if (!u) return;
  u->selectOutput(nullptr, kParamTexAColor);
  setIdentity(u, "uvw_transform");
  setIdentity(u, "tex_transform");
  for (const char* row : {"wrap_u", "wrap_v", "wrap_w", "crop_u", "crop_v", "crop_w"}) setInt(u, row, 0);
  if (ShadingNodeParamValue* coverage = u->param("coverage"))
    coverage->value.v[0] = coverage->value.v[1] = coverage->value.v[2] = 1.0f;
  setInt(u, "wrap_mode", 1);
  setBool(u, "is_UVWGenPlanarWorld", false);
  setInt(u, "uv_set_local_idx", -1);
  feed(node, "uvwgen", int32_t(u->index));
}

// The same context goes down into the sub-graph, and with it the set of keys in progress. A
// network that loops through an on-demand input therefore meets its own key and ends there instead
// of nesting without end.
ShadingGraph* ShadingGraph::getTextureSubGraph(ZUtils::ZorvPlugin* plugin, const char* outputName,
                                               uint32_t kind, ShadingGraphBuildContext* context) {
  if (!plugin) return nullptr;
  ShadingGraphBuildContext ownContext;
  if (!context) context = &ownContext;
  const std::string key = textureKey(plugin, outputName, context);
  if (auto found = subGraphs.find(key.c_str()); found != subGraphs.end()) return found.value();
  auto* sub = new ShadingGraph(manager, this);
  // A failed build still leaves an entry: an empty sub-graph, which serialize() refuses and which
  // saves another attempt.
  sub->addTexture(plugin, outputName, kind, true, context);
  // The build ran between the two lookups, so an entry may exist by now. It wins, since replacing
  // it would lose a graph this one has to delete.
  if (auto found = subGraphs.find(key.c_str()); found != subGraphs.end()) {
    delete sub;
    return found.value();
  }
  subGraphs[key.c_str()] = sub;
  if (sub->hasAnimatedParams) hasAnimatedParams = true;
  return sub;
}

ShadingGraph* ShadingGraph::getParamSubGraph(ZUtils::ZorvPlugin* plugin, int32_t definitionIndex,
                                             uint32_t kind, ShadingGraphBuildContext* context,
                                             int32_t element) {
  if (!plugin) return nullptr;
  ShadingGraphBuildContext ownContext;
  if (!context) context = &ownContext;
  const char* outputName = nullptr;
  // A referenced plug-in shares the sub-graphs of getTextureSubGraph(); only a plain value needs
  // the constant node below.
  if (ZUtils::ZorvPlugin* g = referencedPlugin(pluginParam(plugin, definitionIndex), element, &outputName))
    return getTextureSubGraph(g, outputName, kind, context);
  std::string key = pluginKey(plugin);
  key += ':' + std::to_string(definitionIndex) + keySuffix(context);
  if (auto found = subGraphs.find(key.c_str()); found != subGraphs.end()) return found.value();
  auto* sub = new ShadingGraph(manager, this);
  // The row is filled by way of the parameter rather than its value, so an animated parameter is
  // bound as well. A type that is not registered leaves the sub-graph empty.
  const auto constantNode = [&](const char* type, uint32_t nodeKind, const char* row) {
    ShadingNodeInstance* n = sub->addNode(type);
    if (!n) return;
    n->selectOutput(nullptr, nodeKind);
    n->setParamFromPluginByName(row, plugin, definitionIndex, context, element);
    n->isOutput = true;
  };
  if (kind == kParamTexAColor) constantNode("TexAColor", kParamTexAColor, "texture");
  if (kind == kParamTexFloat) constantNode("TexFloat", kParamTexFloat, "input");
  subGraphs[key.c_str()] = sub;
  if (sub->hasAnimatedParams) hasAnimatedParams = true;
  return sub;
}

// Inputs refer to nodes by their place in the list, so taking one out of the middle would shift
// the references to those behind it.
void ShadingGraph::dropLastNode(ShadingNodeInstance* node) {
  if (!node || nodes.count == 0 || nodes[nodes.count - 1] != node) return;
  delete node;
  nodes.removeLast();
}

// Null sends addTexture() on to the plug-in's own type, so it is the normal answer for types that
// are not converted.
ShadingNodeInstance* ShadingGraph::addConvertedTexture(ZUtils::ZorvPlugin* plugin, uint32_t kind,
                                                       ShadingGraphBuildContext* context) {
  const char* typeName = plugin ? plugin->getTypeName() : nullptr;
  if (sameName(typeName, "UVWGenPlanarWorld")) {
    if (!manager || !manager->findPlugin("UVWGenChannel")) return nullptr;
    ShadingNodeInstance* u = addNode("UVWGenChannel");
    u->selectOutput(nullptr, kind);
    u->fillFromPlugin(plugin, context);
    // Set after the fill, which could otherwise write this row.
    setBool(u, "is_UVWGenPlanarWorld", true);
    return u;
  }
  if (!sameName(typeName, "TexBezierCurveColor")) return nullptr;

  // Each colour channel runs from a TexAColorOp through a TexBezierCurve into one input of
  // Float3ToAColor, which joins them again; alpha skips the curve. The null tests let the network
  // be built as far as its types are registered.
  ShadingNodeInstance* f = addNode("Float3ToAColor");
  if (f) f->selectOutput(nullptr, kParamTexAColor);
  const int32_t one = addFloatConstant(1.0f);
  const int32_t white = addAColorConstant(1, 1, 1, 1);
  const int32_t inputColor = getParamIndex(plugin, "input_color");
  // Makes one node that takes a single channel out of the input colour. The multipliers of 1 and
  // the white second colour are constants shared by the four nodes.
  const auto colorOp = [&](const char* output) {
    ShadingNodeInstance* op = addNode("TexAColorOp");
    if (!op) return op;
    op->selectOutput(output, kParamTexFloat);
    if (inputColor >= 0) op->setParamFromPluginByName("color_a", plugin, inputColor, context, 0);
    for (const char* row : {"mult_a", "mult_b", "result_alpha"}) feed(op, row, one);
    feed(op, "color_b", white);
    return op;
  };
  struct Channel {
    const char* output;
    const char* row;
    const char* suffix;
  };
  constexpr Channel kChannels[] = {
      {"red", "float1", "_r"}, {"green", "float2", "_g"}, {"blue", "float3", "_b"}};
  constexpr const char* kCurveRows[] = {"points", "types", "num_bezier_points", "use_end_tangents",
                                        "out_of_range_type"};
  for (const Channel& ch : kChannels) {
    ShadingNodeInstance* op = colorOp(ch.output);
    // A channel without a curve of its own (fewer than one point) takes the
    // red curve.
    const char* suffix = ch.suffix;
    ZUtils::ZorvPluginParameter* points =
        pluginParam(plugin, getParamIndex(plugin, (std::string("points") + suffix).c_str()));
    int32_t floats = points ? points->getCount(0.0) : 0;
    if (floats == -1) floats = 1;
    // The count is in floats: five in points_g are less than one point, so green reads points_r.
    // The suffix is swapped for the other curve rows too, which keeps points, types and counts
    // from one curve.
    if (!points || floats < 6) suffix = "_r";
    ShadingNodeInstance* b = addNode("TexBezierCurve");
    if (b) {
      b->selectOutput(nullptr, kParamTexFloat);
      if (op) feed(b, "input_float", int32_t(op->index));
      for (const char* row : kCurveRows) {
        // Gives names such as "points_g" or "types_r"; a parameter the plug-in lacks leaves the
        // row as it is.
        const int32_t index = getParamIndex(plugin, (std::string(row) + suffix).c_str());
        if (index >= 0) b->setParamFromPluginByName(row, plugin, index, context, 0);
      }
    }
    if (f && b) feed(f, ch.row, int32_t(b->index));
  }
  ShadingNodeInstance* alpha = colorOp("alpha");
  if (f && alpha) feed(f, "alpha", int32_t(alpha->index));
  setBool(f, "invert", false);
  return f;
}

ShadingNodeInstance* ShadingGraph::addPassThroughTexture(ZUtils::ZorvPlugin* plugin, uint32_t kind,
                                                         bool isOutput, ShadingGraphBuildContext* context,
                                                         bool follow) {
  if (!plugin) return nullptr;
  const TexturePassThrough pass = lookupTexturePassThrough(plugin->getTypeName());
  // Null leaves setParamFromPlugin() to use the value of its own parameter as a constant.
  if (!pass.input) return nullptr;
  float value[4] = {0, 0, 0, 0};
  const int32_t main = getParamIndex(plugin, pass.input);
  // Two inputs are averaged from their plain values and no plug-in behind them is followed: 0.2
  // and 0.6 give 0.4. A float request uses just the first component.
  if (pass.input2) {
    const int32_t second = getParamIndex(plugin, pass.input2);
    if (kind == kParamTexFloat) {
      value[0] = (getParamFloat(plugin, main) + getParamFloat(plugin, second)) * 0.5f;
    } else {
      const ZUtils::AColor a = getParamAColor(plugin, main), b = getParamAColor(plugin, second);
      value[0] = (a.color.r + b.color.r) * 0.5f;
      value[1] = (a.color.g + b.color.g) * 0.5f;
      value[2] = (a.color.b + b.color.b) * 0.5f;
      value[3] = (a.alpha + b.alpha) * 0.5f;
    }
  } else {
    ZUtils::ZorvPlugin* g = nullptr;
    const char* outputName = nullptr;
    if (follow) {
      ZUtils::ZorvPluginParameter* p = pluginParam(plugin, main);
      // A negative index means the input is a single parameter; otherwise it picks an entry of a
      // list, and the fallback parameter is tried when that entry has no plug-in.
      if (pass.listIndex < 0) {
        g = referencedPlugin(p, 0, &outputName);
      } else {
        if (p && pass.listIndex < p->getCount(0.0)) g = referencedPlugin(p, pass.listIndex, nullptr);
        if (!g && pass.fallback)
          g = referencedPlugin(pluginParam(plugin, getParamIndex(plugin, pass.fallback)), 0, &outputName);
      }
    }
    // The followed plug-in takes over the request entirely, with its own key, so it becomes one
    // shared node.
    if (g) return addTexture(g, outputName, kind, isOutput, context);
    const int element = std::max(pass.listIndex, 0);
    if (kind == kParamTexFloat) {
      value[0] = getParamFloat(plugin, main, element);
    } else if (kind == kParamTexVector) {
      const ZUtils::Vector v = getParamVector(plugin, main, element);
      value[0] = v.x, value[1] = v.y, value[2] = v.z;
    } else {
      const ZUtils::AColor c = getParamAColor(plugin, main, element);
      value[0] = c.color.r, value[1] = c.color.g, value[2] = c.color.b, value[3] = c.alpha;
    }
  }
  // The value goes into a node, not a bare constant, because callers expect something they can
  // link to, mark as output and store under a key.
  if (kind == kParamTexAColor) {
    ShadingNodeInstance* n = addNode("TexAColor");
    if (!n) return nullptr;
    n->selectOutput(nullptr, kParamTexAColor);
    feed(n, "texture", addAColorConstant(value[0], value[1], value[2], value[3]));
    return n;
  }
  // The operator gets the same vector in both inputs with multipliers of 1, and its "result_a"
  // output is read.
  if (kind == kParamTexVector) {
    ShadingNodeInstance* n = addNode("TexVectorOp");
    if (!n) return nullptr;
    n->selectOutput("result_a", kParamTexVector);
    const int32_t vector = addVectorConstant(value[0], value[1], value[2]);
    feed(n, "vector_a", vector);
    feed(n, "vector_b", vector);
    const int32_t one = addFloatConstant(1.0f);
    feed(n, "mult_a", one);
    feed(n, "mult_b", one);
    return n;
  }
  // Any request that is neither colour nor vector ends here and keeps only value[0].
  ShadingNodeInstance* n = addNode("TexFloat");
  if (!n) return nullptr;
  n->selectOutput(nullptr, kParamTexFloat);
  feed(n, "input", addFloatConstant(value[0]));
  return n;
}

}  // namespace zvdx
