// Animated parameters of shading graphs: binding node parameters to tracks,
// what the destinations write, and the image sequences of bitmap nodes.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "zvdx/shading/material_context.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_anim_dst.h"
#include "zvdx/shading/shading_graph_build_context.h"
#include "zvdx/translation/anim_param_binder.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

// Succeeds only when the track really carries values of type T; otherwise the track is left as it
// was. The static_cast picks the one base of dst that takes T, because ShadingGraphAnimDst
// inherits a separate AnimDestination for each value type.
template <class T>
bool attach(AnimSequenceBase* track, ShadingGraphAnimDst* dst) {
  auto* typed = dynamic_cast<AnimSequence<T>*>(track);
  if (!typed) return false;
  typed->setDestination(static_cast<AnimDestination<T>*>(dst));
  return true;
}

}  // namespace

// Called after the current value was read into the slot, so a false return leaves the parameter at
// that value. The destination keeps the raw slot and node pointers, and neither may move while the
// track lives.
bool ShadingGraph::bindParam(ShadingNodeInstance* node, ShadingNodeParamValue* slot, ZUtils::ZorvPlugin* plugin,
                             const char* paramName, int32_t valueType, ShadingGraphAnimDst::FrameField frameField,
                             ShadingGraphBuildContext* context, int32_t element) {
  const AnimBindContext* anim = context ? context->animContext : nullptr;
  // Without a binder, a track set and an animated source, or during a live link, no track is made.
  if (!anim || anim->liveLink || !anim->binder || !anim->trackSet || !anim->animationSource ||
      !anim->animationSource->animated)
    return false;
  // A parameter with one key or none does not change over time and needs no track.
  if ((context->materialContext && context->materialContext->liveLink) || getParamKeyCount(plugin, paramName) <= 1)
    return false;
  AnimParamBinder::BoundParam* bound = anim->binder->bindParam(plugin, paramName, *anim->trackSet,
                                                               *anim->animationSource, valueType, nullptr, nullptr, -1, -1);
  if (!bound || !bound->track) return false;
  bound->element = element;
  ShadingGraphAnimDst* dst = animDstPool.make(slot, node, frameField);
  bool attached = false;
  switch (valueType) {
    case kAnimInt: attached = attach<int32_t>(bound->track, dst); break;
    case kAnimFloat: attached = attach<float>(bound->track, dst); break;
    case kAnimVector: attached = attach<ZUtils::Vector>(bound->track, dst); break;
    case kAnimColor: attached = attach<ZUtils::Color>(bound->track, dst); break;
    case kAnimAColor: attached = attach<ZUtils::AColor>(bound->track, dst); break;
    case kAnimMatrix: attached = attach<ZUtils::Matrix>(bound->track, dst); break;
    case kAnimTransform: attached = attach<ZUtils::Transform>(bound->track, dst); break;
    case kAnimString: attached = attach<ZUtils::CharString>(bound->track, dst); break;
    case kAnimFloatList: attached = attach<ZUtils::PtrArray<float>>(bound->track, dst); break;
    default: break;
  }
  if (!attached) {
    // The value type did not match the track, so the unused destination goes back to the pool
    // before the graph links it.
    dst->release();
    return false;
  }
  dst->link(&animDsts, anim->trackSet, bound->track);
  if (slot) slot->animated = 1;
  hasAnimatedParams = true;
  linkTrack(anim->trackSet, bound->track);
  return true;
}

// Destinations.

void ShadingGraphAnimDst::changed() {
  // Both marks are needed: an incremental serialize() skips a graph that is not dirty, and inside
  // a dirty graph it skips nodes without paramsChanged.
  node->paramsChanged = true;
  node->graph->markDirty();
}

float* ShadingGraphAnimDst::constant() {
  const int32_t input = valueSlot->value.tex.input;
  ShadingGraph* graph = node->graph;
  // Inputs from 0 up are node indices. Constants count down from -1, so an input of -3 gives k =
  // 2; a reference past the table gives null.
  if (input >= 0 || input == kShadingInputNotConnected) return nullptr;
  const int32_t k = -1 - input;
  return k < graph->constants.count ? graph->constants[k] : nullptr;
}

void ShadingGraphAnimDst::setValue(const int32_t& value, AnimEvalContext&) {
  if (valueSlot) {
    // Bools become exactly 0 or 1, as setParamFromPlugin() stores them; a value of 5 gives 1.
    if (valueSlot->kind == kParamBool)
      valueSlot->value.b = value != 0 ? 1 : 0;
    else
      valueSlot->value.i = value;
  } else {
    // refreshBitmapFrame() hands these fields to the resolver when it works out the file of a
    // frame.
    switch (frameField) {
      case FrameField::Sequence: node->frameInfo.sequence = value; break;
      case FrameField::Number: node->frameInfo.frameNumber = value; break;
      case FrameField::Offset: node->frameInfo.frameOffset = value; break;
      case FrameField::IflStartFrame: node->frameInfo.iflStartFrame = value; break;
      case FrameField::None: break;
    }
  }
  changed();
}

void ShadingGraphAnimDst::setValue(const float& value, AnimEvalContext&) {
  if (valueSlot) {
    if (valueSlot->kind == kParamTexFloat) {
      if (float* c = constant()) c[0] = value;  // an input fed by a node keeps it
    } else {
      valueSlot->value.f = value;
    }
  }
  changed();
}

void ShadingGraphAnimDst::setValue(const ZUtils::Vector& value, AnimEvalContext&) {
  const float v[3] = {value.x, value.y, value.z};
  if (valueSlot) {
    if (valueSlot->kind == kParamTexVector) {
      if (float* c = constant()) std::memcpy(c, v, sizeof v);
    } else {
      std::memcpy(valueSlot->value.v, v, sizeof v);
    }
  }
  changed();
}

void ShadingGraphAnimDst::setValue(const ZUtils::Color& value, AnimEvalContext&) {
  if (valueSlot) {
    // No constant is looked up here, since setParamFromPlugin() binds colour tracks to plain
    // colour rows alone.
    valueSlot->value.v[0] = value.r;
    valueSlot->value.v[1] = value.g;
    valueSlot->value.v[2] = value.b;
  }
  changed();
}

void ShadingGraphAnimDst::setValue(const ZUtils::AColor& value, AnimEvalContext&) {
  const float v[4] = {value.color.r, value.color.g, value.color.b, value.alpha};
  if (valueSlot) {
    if (valueSlot->kind == kParamTexAColor) {
      if (float* c = constant()) std::memcpy(c, v, sizeof v);
    } else {
      std::memcpy(valueSlot->value.v, v, sizeof v);
    }
  }
  changed();
}

void ShadingGraphAnimDst::setValue(const ZUtils::Matrix& value, AnimEvalContext&) {
  if (valueSlot && valueSlot->value.matrix)
    for (int c = 0; c < 3; ++c) {
      // Column c fills words 3c to 3c+2, so c[1].y lands in word 4.
      valueSlot->value.matrix[c * 3 + 0] = value.c[c].x;
      valueSlot->value.matrix[c * 3 + 1] = value.c[c].y;
      valueSlot->value.matrix[c * 3 + 2] = value.c[c].z;
    }
  changed();
}

void ShadingGraphAnimDst::setValue(const ZUtils::Transform& value, AnimEvalContext& context) {
  setValue(value.m, context);
  // The nine matrix words are written by the call above. Only a transform row has words 9 to 11
  // for the offset.
  if (valueSlot && valueSlot->value.matrix && valueSlot->kind == kParamTransform) {
    valueSlot->value.matrix[9] = value.offset.x;
    valueSlot->value.matrix[10] = value.offset.y;
    valueSlot->value.matrix[11] = value.offset.z;
  }
}

void ShadingGraphAnimDst::setValue(const ZUtils::CharString& value, AnimEvalContext&) {
  // The new name is only stored; refreshBitmapFrame() resolves it and picks the texture.
  node->bitmapFile = value;
  changed();
}

void ShadingGraphAnimDst::setValue(const ZUtils::PtrArray<float>& value, AnimEvalContext&) {
  if (valueSlot) valueSlot->setWords(value.data(), value.count());
  changed();
}

// Image sequences.

bool ShadingNodeInstance::refreshBitmapFrame(const MaterialContext* context, int32_t frame) {
  if (!animatedBitmap) return false;
  ShadingGraphServices* services = graph->services();
  // Resolving may rewrite the name in place, so it works on a copy and bitmapFile keeps the
  // pattern for the next frame.
  ZUtils::CharString file = bitmapFile;
  frameInfo.frame = frame;
  if (services) services->resolveBitmapFrameFile(context, file, frameInfo);
  ShadingTextureRef handle;
  if (services && file.ptr() && *file.ptr())
    handle = ShadingTextureRef(services, services->textureFromFile(file.ptr(), context, loadOptions, keyOptions), true);
  ShadingNodeParamValue* id = param("bitmap_tex_id");
  const int32_t before = id ? id->value.i : -1;
  if (id) id->value.i = handle.slot;
  if (!handle.empty()) graph->animatedTextures.push_back(handle);
  // The texture reference is kept even when the slot is the same, but then no words need
  // uploading.
  if (handle.slot == before) return false;
  // The node's words carry the slot: they go up with the next upload.
  paramsChanged = true;
  graph->markDirty();
  return true;
}

bool ShadingGraph::refreshAnimatedTextures(const MaterialContext* context, int32_t frame) {
  // The old references are held in previous while the nodes fill the emptied list with those of
  // the new frame.
  std::vector<ShadingTextureRef> previous = std::move(animatedTextures);
  animatedTextures.clear();
  bool changed = false;
  // The call stands left of || so that each node is refreshed even after an earlier one has
  // changed.
  for (ShadingNodeInstance* node : nodes) changed = node->refreshBitmapFrame(context, frame) || changed;
  // After the new ones were taken, so a texture of both frames stays loaded.
  previous.clear();
  for (auto it = subGraphs.begin(); it != subGraphs.end(); ++it)
    if (it.value() && it.value()->refreshAnimatedTextures(context, frame)) changed = true;
  return changed;
}

}  // namespace zvdx
