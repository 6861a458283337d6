// Animated texture parameters of materials and their image sequences: the
// binding of a parameter to a track, the receivers of its values, the block
// computed again from them, and the per-frame update of animated bitmaps.
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "zvdx/materials/bitmap_frame_file.h"
#include "zvdx/materials/material_anim_dst.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/materials/texture_param_reader.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/translation/anim_param_binder.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

// Fails when the track does not hold values of type T, leaving it untouched. The static_cast
// selects the matching base, since AnimDst has a separate AnimDestination base for each value
// type.
template <class T>
bool attach(AnimSequenceBase* track, MaterialManager::AnimDst* dst) {
  auto* typed = dynamic_cast<AnimSequence<T>*>(track);
  if (!typed) return false;
  typed->setDestination(static_cast<AnimDestination<T>*>(dst));
  return true;
}

MaterialManager::AnimatedBitmap* bitmapOf(MaterialManager::MaterialEx& m, int32_t block) {
  for (MaterialManager::AnimatedBitmap& b : m.animatedBitmaps)
    if (b.block == block) return &b;
  return nullptr;
}

// Where the value of a field is stored: base and entryColor are arrays of three floats, the rest
// single ones. Null for fields without a float, such as frame numbers, the file or the transform,
// and the receivers then drop the value.
float* floatField(MaterialManager::TextureParamAnimState& s, MaterialManager::AnimField f) {
  using F = MaterialManager::AnimField;
  switch (f) {
    case F::Base: return s.base;
    case F::Multiplier: return &s.multiplier;
    case F::ResultMultiplier: return &s.resultMultiplier;
    case F::Brightness: return &s.brightness;
    case F::Contrast: return &s.contrast;
    case F::EntryColor: return s.entryColor;
    case F::EntryMultiplier: return &s.entryMultiplier;
    case F::CropU: return &s.cropU;
    case F::CropV: return &s.cropV;
    case F::CropW: return &s.cropW;
    case F::CropH: return &s.cropH;
    default: return nullptr;
  }
}

ZUtils::Transform identityTransform() {
  ZUtils::Transform t;
  t.m.c[0] = ZUtils::Vector(1, 0, 0);
  t.m.c[1] = ZUtils::Vector(0, 1, 0);
  t.m.c[2] = ZUtils::Vector(0, 0, 1);
  t.offset = ZUtils::Vector(0, 0, 0);
  return t;
}

// The own BRDF record of a material whose block `blockIndex` has animation
// states to apply again; null otherwise.
HLSLBRDFData* reappliedRecord(const MaterialManager::MaterialEx& m, int32_t blockIndex) {
  // A material's own index is the complement of its record position: -3 stands for record 2.
  // Indices from 0 up are refused.
  if (!m.manager || m.ownIndex == kInvalidMaterialIndex || m.ownIndex >= 0) return nullptr;
  if (blockIndex < 0 || blockIndex >= HLSLBRDFData::kBlockCount || m.animStates.count == 0) return nullptr;
  return m.manager->brdfRecord(~m.ownIndex);
}

}  // namespace

// Connects one plugin parameter to its track so that later values reach this block. Nothing is
// bound for a live link, a source that is not animated or a parameter with at most one key.
void MaterialManager::bindTextureParam(MaterialEx& material, const AnimBindContext& anim, int32_t blockIndex,
                                       ZUtils::ZorvPlugin* plugin, const char* paramName, AnimField field,
                                       int32_t valueType, int32_t kind) {
  if (blockIndex < 0 || blockIndex >= HLSLBRDFData::kBlockCount || anim.liveLink || !plugin || !paramName) return;
  if (!anim.animationSource || !anim.animationSource->animated || !anim.binder || !anim.trackSet) return;
  if (getParamKeyCount(plugin, paramName) <= 1) return;
  AnimParamBinder::BoundParam* bound = anim.binder->bindParam(plugin, paramName, *anim.trackSet,
                                                              *anim.animationSource, valueType, nullptr, nullptr, -1, -1);
  if (!bound || !bound->track) return;
  // The first binding creates the states of all blocks at once, so blockIndex can index the table
  // directly and a count of 0 tells the receivers that there is no state to write.
  if (material.animStates.count == 0) {
    material.animStates.setCount(HLSLBRDFData::kBlockCount);
    for (TextureParamAnimState& s : material.animStates) {
      s = TextureParamAnimState();
      s.uvwTransform = identityTransform();
    }
  }
  TextureParamAnimState& state = material.animStates[blockIndex];
  // These marks decide which parts reapplyTextureParam writes, so a block with just its entry
  // colour animated keeps its other values.
  if (kind == 0) state.blockBound = 1;
  if (kind == 1) state.entryBound = 1;
  // For kind 3, float, colour and transform values get the field None, which their receivers
  // ignore; integers and strings still reach the bitmap.
  const AnimField target = kind == 3 && valueType != kAnimInt && valueType != kAnimString ? AnimField::None : field;
  AnimDst* dst = animDstPool->make(&material, blockIndex, target);
  bool attached = false;
  switch (valueType) {
    case kAnimInt: attached = attach<int32_t>(bound->track, dst); break;
    case kAnimFloat: attached = attach<float>(bound->track, dst); break;
    case kAnimColor: attached = attach<ZUtils::Color>(bound->track, dst); break;
    case kAnimTransform: attached = attach<ZUtils::Transform>(bound->track, dst); break;
    case kAnimString: attached = attach<ZUtils::CharString>(bound->track, dst); break;
    default: break;
  }
  if (!attached) {
    // A track of another value type did not take the receiver, so it goes back to the pool here,
    // before it is linked.
    dst->release();
    return;
  }
  dst->link(&material.animDsts, anim.trackSet, bound->track);
}

// Receivers.

void MaterialManager::AnimDst::setValue(const int32_t& value, AnimEvalContext&) {
  // Just records the frame choice; updateAnimatedBitmaps later turns it into a file and a texture.
  AnimatedBitmap* bitmap = bitmapOf(*material, block);
  if (!bitmap) return;
  switch (field) {
    case AnimField::FrameSequence: bitmap->frame.sequence = value; break;
    case AnimField::FrameNumber: bitmap->frame.frameNumber = value; break;
    case AnimField::FrameOffset: bitmap->frame.frameOffset = value; break;
    case AnimField::IflStartFrame: bitmap->frame.iflStartFrame = value; break;
    default: return;
  }
  material->manager->needsUpload = true;
}

void MaterialManager::AnimDst::setValue(const float& value, AnimEvalContext&) {
  if (material->animStates.count == 0) return;
  float* f = floatField(material->animStates[block], field);
  if (!f) return;
  if (field == AnimField::Base) {
    f[0] = f[1] = f[2] = value;  // a scalar block reads its first channel
  } else if (field == AnimField::EntryColor) {
    f[0] = value;  // a float-typed entry colour, as it was read
    f[1] = f[2] = 0.0f;
  } else {
    f[0] = value;
  }
  // The float may be a crop value, which affects the UVW part, or a value of the block itself, so
  // both are computed again.
  material->reapplyTextureParam(block);
  material->reapplyTextureParamUVW(block);
}

void MaterialManager::AnimDst::setValue(const ZUtils::Color& value, AnimEvalContext&) {
  if (material->animStates.count == 0) return;
  float* f = floatField(material->animStates[block], field);
  // Restricted to the two fields with three channels: elsewhere f points at a single float, and
  // f[1] and f[2] would lie outside it.
  if (!f || (field != AnimField::Base && field != AnimField::EntryColor)) return;
  f[0] = value.r;
  f[1] = value.g;
  f[2] = value.b;
  material->reapplyTextureParam(block);
}

void MaterialManager::AnimDst::setValue(const ZUtils::Transform& value, AnimEvalContext&) {
  if (material->animStates.count == 0 || field != AnimField::UVWTransform) return;
  material->animStates[block].uvwTransform = value;
  material->reapplyTextureParamUVW(block);
}

void MaterialManager::AnimDst::setValue(const ZUtils::CharString& value, AnimEvalContext&) {
  AnimatedBitmap* bitmap = bitmapOf(*material, block);
  if (!bitmap || field != AnimField::File) return;
  bitmap->path = value;
  material->manager->needsUpload = true;
}

// The block computed again.

void MaterialManager::MaterialEx::reapplyTextureParam(int32_t blockIndex) {
  HLSLBRDFData* record = reappliedRecord(*this, blockIndex);
  if (!record) return;
  const TextureParamAnimState& s = animStates[blockIndex];
  HLSLTextureParam& block = record->blocks[blockIndex];
  // Computed from the stored inputs instead of the block's current values, so repeated calls do
  // not build on each other.
  if (s.blockBound) {
    if (s.folded) {
      float constant[3];
      // With two raw constants their mean is folded: 0.2 and 0.6 give 0.4.
      for (int i = 0; i < 3; ++i) constant[i] = s.averaged ? (s.raw1[i] + s.raw2[i]) * 0.5f : s.raw1[i];
      std::memcpy(block.value, s.base, sizeof block.value);
      block.foldConstant(constant, s.base, s.multiplier, s.contrast, s.brightness, s.constantRead);
    } else {
      std::memcpy(block.value, s.base, sizeof block.value);
    }
    block.multiplier = s.multiplierConsumed ? 0.0f : s.multiplier;
    block.resultMultiplier = s.resultMultiplier;
    block.brightness = s.brightness;
    block.contrast = s.contrast;
  }
  // The inputs have their own bound, checked apart from the block count. An entry colour of 0.5
  // with a multiplier of 2 gives an input of 1.
  if (s.entryBound && blockIndex < HLSLBRDFData::kInputCount)
    for (int i = 0; i < 3; ++i) record->inputs[blockIndex].value[i] = s.entryColor[i] * s.entryMultiplier;
  manager->needsUpload = true;
}

void MaterialManager::MaterialEx::reapplyTextureParamUVW(int32_t blockIndex) {
  HLSLBRDFData* record = reappliedRecord(*this, blockIndex);
  if (!record) return;
  const TextureParamAnimState& s = animStates[blockIndex];
  HLSLTextureParam& block = record->blocks[blockIndex];
  // Has to come first: the crop below scales the block's repeat and offset in place, so without
  // fresh values from the transform it would be applied on top of the previous crop.
  setUVWTransform(block, s.uvwTransform);
  block.repeatU = s.cropW * block.repeatU;
  block.repeatV = s.cropH * block.repeatV;
  block.offsetU = s.cropW * block.offsetU + s.cropU;
  // cropV is counted from the opposite end of v: cropH 0.5 and cropV 0.25 add 1 - 0.5 - 0.25 =
  // 0.25, while a full crop of 1 and 0 adds nothing.
  block.offsetV = s.cropH * block.offsetV + 1.0f - s.cropH - s.cropV;
  manager->needsUpload = true;
}

// Image sequences.

bool MaterialManager::updateAnimatedBitmaps(double time, const ContextMap& contexts) {
  // The flag is cleared so that the result reports the changes of this call alone; an upload
  // requested earlier, for example by a receiver, is merged back in at the end.
  const bool before = needsUpload;
  needsUpload = false;
  for (auto it = m_animated.begin(); it != m_animated.end(); ++it) {
    const int32_t position = *it;
    MaterialEx* ex = getMaterial(~position);
    if (!ex || ex->ownIndex == kInvalidMaterialIndex || ex->assetIndex == -1) continue;
    const auto found = contexts.find(ex->assetIndex);
    // Without a context there is no frame rate or path resolver, so the material keeps the
    // textures of its last update.
    if (found == contexts.end()) continue;
    const MaterialContext& context = found->second;
    const int32_t frame = animatedTextureFrame(context.framesPerSecond, time);
    for (ShadingGraph* graph : ex->graphs)
      if (graph && graph->refreshAnimatedTextures(&context, frame)) needsUpload = true;
    // The handles of the last frame go only after this frame's are taken.
    ZUtils::Table<TextureHandle> previous = std::move(ex->animatedTextures);
    // Replaced by a fresh table so that the appends below start from empty, whatever the move left
    // behind.
    ex->animatedTextures = ZUtils::Table<TextureHandle>();
    HLSLBRDFData* record = brdfRecord(position);
    for (AnimatedBitmap& bitmap : ex->animatedBitmaps) {
      bitmap.frame.frame = frame;
      // Resolved on a copy, so bitmap.path keeps the name from which the next frame is resolved.
      ZUtils::CharString file = bitmap.path;
      resolveBitmapFrameFile(context.pathResolver, file, bitmap.frame);
      TextureHandle handle;
      // With an error code, exists reports a failed query as false instead of throwing, and the
      // file counts as missing.
      std::error_code ignored;
      // A frame without a file shows the block's constant.
      if (file.ptr() && *file.ptr() && std::filesystem::exists(file.ptr(), ignored) && textureManager)
        handle = textureManager->getTextureFromFile(file.ptr(), context.pathResolver, bitmap.loadOptions,
                                                    &bitmap.keyOptions);
      const int32_t slot = handle.empty() ? -1 : handle.index;
      if (record && bitmap.block >= 0 && bitmap.block < HLSLBRDFData::kBlockCount) {
        int32_t& index = record->blocks[bitmap.block].textureIndex;
        // Compared before it is overwritten, so a frame that resolves to the same texture slot
        // asks for no upload.
        if (index != slot) needsUpload = true;
        index = slot;
      }
      // Placed after the index update, so a missing file still sets the block to -1.
      if (handle.empty()) continue;
      if (handle.used != ex->used) handle.setUsed(ex->used);
      ex->animatedTextures.append(handle);
    }
    // Textures the graphs took this frame follow the material's used state.
    ex->setUsed();
    previous.freeMem();
  }
  const bool changed = needsUpload;
  needsUpload = needsUpload || before;
  return changed;
}

}  // namespace zvdx
