// The walk of readTextureParam: one current plug-in at a time, from the
// material's parameter down to a bitmap or a constant.
#include "zvdx/materials/texture_param_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/bitmap_frame_file.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/shading/bitmap_frame_info.h"
#include "zvdx/shading/texture_pass_through_table.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

// `p` must not be null.
bool typeIs(ZUtils::ZorvPlugin* p, const char* type) { return std::strcmp(p->getTypeName(), type) == 0; }
const char* nameOf(ZUtils::ZorvPlugin* p) { return p && p->getName() ? p->getName() : ""; }

int intOf(ZUtils::ZorvPlugin* p, const char* name) { return getParamInt(p, getParamIndex(p, name)); }
float floatOf(ZUtils::ZorvPlugin* p, const char* name) { return getParamFloat(p, getParamIndex(p, name)); }
ZUtils::Color colorOf(ZUtils::ZorvPlugin* p, const char* name, int element = 0) {
  return getParamColor(p, getParamIndex(p, name), element);
}
bool usable(ZUtils::ZorvPlugin* p, const char* name, int element = 0) {
  return isParamValueUsable(p, getParamIndex(p, name), false, 0, element);
}
// Tells a parameter the plug-in type lacks from one that is merely zero.
bool present(ZUtils::ZorvPlugin* p, const char* name) { return p && p->getParameter(name) != nullptr; }

// Walks one texture chain and fills one block on the way. Used once: `run` does the walk, and
// `save` may then copy its inputs. Values nearer the material win, because the first node to
// supply a base value sets `m_constantRead` and later nodes leave base and multipliers alone.
// Flags and transfer curves, by contrast, accumulate along the whole chain.
class TextureChainWalker {
 public:
  TextureChainWalker(MaterialManager& manager, const BRDFRef& brdf, const AnimBindContext& anim,
                     int32_t blockIndex, HLSLTextureParam& block, ZUtils::ZorvPlugin* material,
                     TextureParamOptions* options)
      : m_manager(manager),
        m_brdf(brdf),
        m_anim(anim),
        m_blockIndex(blockIndex),
        m_block(block),
        m_material(material),
        m_options(options) {}

  // With separate value and multiplier parameters, the material supplies the base and the texture
  // parameter is followed on top of it. Otherwise the walk starts at the plug-in connected to the
  // texture parameter, and the chain has to supply the base.
  void run(const TextureParamNames& names, int32_t listIndex) {
    const bool scalar = m_block.flags & HLSLTextureParam::kScalar;
    if (names.valueParam && names.multiplierParam) {
      readValue(m_material, names.valueParam, scalar);
      bind(m_material, names.valueParam, Field::Base, scalar ? kAnimFloat : kAnimColor);
      m_block.multiplier = floatOf(m_material, names.multiplierParam);
      bind(m_material, names.multiplierParam, Field::Multiplier, kAnimFloat);
      m_block.resultMultiplier = 1.0f;
      // Set before the walk, so that combine nodes further down do not replace the material's own
      // value and multiplier.
      m_constantRead = m_done = true;
      // `follow` reads its input from the current plug-in, so the material stands in as the first
      // link.
      m_current = m_material;
      follow(names.textureParam);
    } else {
      m_current = getParamPluginByName(m_material, names.textureParam, listIndex, &m_outputName);
    }
    while (m_current && !m_ended) step();
    // Reached when no plug-in is connected, or when the chain ended without giving a value, as at
    // an unsupported type or a loop. The parameter's own constant is used then.
    if (!m_done) {
      readValue(m_material, names.textureParam, scalar);
      bind(m_material, names.textureParam, Field::Base, scalar ? kAnimFloat : kAnimColor);
    }
  }

  // What the walk computed the block from, for an animated block.
  void save(MaterialManager::TextureParamAnimState& s) const {
    s.folded = m_folded;
    s.constantRead = m_constantRead;
    s.averaged = m_averaged;
    s.multiplierConsumed = m_multiplierConsumed;
    std::copy_n(m_raw1, 3, s.raw1);
    std::copy_n(m_raw2, 3, s.raw2);
    // After a fold the block's value is already the result, so the base from before it is saved.
    // The multiplier below is treated likewise, because `follow` sets the block's to zero.
    std::copy_n(m_folded ? m_replaced : m_block.value, 3, s.base);
    s.multiplier = m_multiplierConsumed ? m_savedMultiplier : m_block.multiplier;
    s.resultMultiplier = m_block.resultMultiplier;
    s.brightness = m_block.brightness;
    s.contrast = m_block.contrast;
    s.uvwTransform = m_uvw;
    s.cropU = m_crop[0];
    s.cropV = m_crop[1];
    s.cropW = m_crop[2];
    s.cropH = m_crop[3];
  }

 private:
  void readValue(ZUtils::ZorvPlugin* p, const char* name, bool scalar) {
    if (scalar) {
      // A scalar fills the first component only; the other two keep what the block held.
      m_block.value[0] = floatOf(p, name);
    } else {
      const ZUtils::Color c = colorOf(p, name);
      for (int i = 0; i < 3; ++i) m_block.value[i] = c[i];
    }
  }

  using Field = MaterialManager::AnimField;
  // Ties a plug-in parameter to a field of the block for animation. Does nothing when the block
  // belongs to no material.
  void bind(ZUtils::ZorvPlugin* p, const char* name, Field field, int32_t type, int32_t kind = 0) {
    if (MaterialManager::MaterialEx* ex = materialEx())
      m_manager.bindTextureParam(*ex, m_anim, m_blockIndex, p, name, field, type, kind);
  }

  void end() {
    m_current = nullptr;
    m_ended = true;
  }

  // Moves on through an input whose constant is of no interest. With no plug-in there the walk
  // ends with `m_done` as it was, so `run` may still fall back to the material's parameter.
  void pass(const char* input) {
    ZUtils::ZorvPlugin* next = getParamPluginByName(m_current, input, 0, &m_outputName);
    enter(next);
  }

  // A chain that comes back to a plug-in it passed ends there.
  void enter(ZUtils::ZorvPlugin* next) {
    // `insert` reports false for a plug-in already in the set, which is how a loop is noticed.
    if (!next || !m_visited.insert(next).second) return end();
    m_current = next;
  }

  // Goes on to the plug-in at `input`, or, when there is none, folds the input's constant into the
  // block and ends the walk. With `second` both inputs are read as constants and averaged, and the
  // walk ends there.
  void follow(const char* input, const char* second = nullptr) {
    ZUtils::Color constant;
    bool isConstant = true;
    bool constantUsable = true;
    ZUtils::ZorvPlugin* next = nullptr;
    const char* nextOutput = nullptr;
    if (second) {
      const ZUtils::Color a = colorOf(m_current, input), b = colorOf(m_current, second);
      for (int i = 0; i < 3; ++i) {
        // Inputs of 0.2 and 0.6 give 0.4. Both are also kept unaveraged for `save`.
        constant[i] = (a[i] + b[i]) * 0.5f;
        m_raw1[i] = a[i];
        m_raw2[i] = b[i];
      }
      m_averaged = true;
    } else if ((next = getParamPluginByName(m_current, input, 0, &nextOutput))) {
      isConstant = false;
    } else {
      constant = colorOf(m_current, input);
      constantUsable = usable(m_current, input);
      for (int i = 0; i < 3; ++i) m_raw1[i] = constant[i];
    }
    // Toggled rather than set, so two inversions along the chain cancel. It comes before the split
    // below because it applies to a plug-in and to a constant alike.
    if (present(m_current, "invert") && intOf(m_current, "invert") != 0)
      m_block.flags ^= HLSLTextureParam::kInvert;
    if (!isConstant) {
      // Changed only when the walk moves on; until then the name found stays in the local
      // variable.
      m_outputName = nextOutput;
      // Puts the material itself in the set, so a chain leading back to it ends.
      if (m_current == m_material) m_visited.insert(m_material);
      return enter(next);
    }
    // An unusable constant is skipped when a base value is already there. Without one it is folded
    // all the same, so that the block gets some value.
    if (constantUsable || !m_done) {
      const float colour[3] = {constant[0], constant[1], constant[2]};
      // Taken before the fold, because `save` needs the base as it was.
      const float previous[3] = {m_block.value[0], m_block.value[1], m_block.value[2]};
      m_block.foldConstant(colour, previous, m_block.multiplier, m_block.contrast, m_block.brightness,
                           m_constantRead);
      m_folded = true;
      std::copy_n(previous, 3, m_replaced);
    }
    // No texture is left to scale, so the block's multiplier goes to zero, whether or not the
    // constant was folded. The earlier one is kept for `save`.
    m_savedMultiplier = m_block.multiplier;
    m_multiplierConsumed = true;
    m_block.multiplier = 0.0f;
    m_done = true;
    end();
  }

  // Handles one plug-in. Each branch must either move `m_current` on or call `end`; one that did
  // neither would keep the loop in `run` going for good.
  void step() {
    ZUtils::ZorvPlugin* q = m_current;
    // Needed for the first plug-in of the chain, which `run` sets without going through `enter`.
    m_visited.insert(q);
    if (typeIs(q, "Float3ToAColor")) {
      pass("float1");
    } else if (typeIs(q, "ColorCorrection")) {
      // A non-zero mode composes its contrast into the block as a power. Mode 0 assigns brightness
      // and contrast instead, so of two such nodes the one nearer the bitmap remains.
      if (intOf(q, "lightness_mode") != 0) {
        m_block.composeContrastPower(floatOf(q, "adv_contrast"));
      } else {
        m_block.flags |= HLSLTextureParam::kBrightnessContrast;
        m_block.brightness = floatOf(q, "brightness");
        m_block.contrast = floatOf(q, "contrast");
        bind(q, "brightness", Field::Brightness, kAnimFloat);
        bind(q, "contrast", Field::Contrast, kAnimFloat);
      }
      follow("texture_map");
    } else if (typeIs(q, "TexAColorChannel")) {
      if (intOf(q, "mode") == 3) m_block.flags |= HLSLTextureParam::kAlpha;
      pass("color_a");
    } else if (typeIs(q, "TexAColorOp")) {
      // Cleared before the walk reaches the bitmap, because `loadBitmap` puts this option into the
      // texture's key.
      if (m_options) m_options->linearNormalMap = false;
      // The factor is taken only in mode 0, when `mult_a` is a plain number and no base value has
      // been read yet.
      if (!m_constantRead && intOf(q, "mode") == 0 && !getParamPluginByName(q, "mult_a")) {
        m_block.resultMultiplier = floatOf(q, "mult_a");
        bind(q, "mult_a", Field::ResultMultiplier, kAnimFloat);
      }
      follow("color_a");
    } else if (typeIs(q, "TexBezierCurve")) {
      // The curve is not evaluated; the walk just continues with its input. The colour variant
      // below does the same.
      pass("input_float");
    } else if (typeIs(q, "TexBezierCurveColor")) {
      pass("input_color");
    } else if (typeIs(q, "TexBitmap")) {
      bitmap(q);
    } else if (typeIs(q, "TexCombineColor") || typeIs(q, "TexCombineFloat")) {
      // The first combine node supplies base and both multipliers. A nested one, or one below a
      // material that gave its own value, is only walked through.
      if (!m_constantRead) {
        if (typeIs(q, "TexCombineFloat")) {
          m_block.value[0] = floatOf(q, "value");
          bind(q, "value", Field::Base, kAnimFloat);
        } else {
          readValue(q, "color", false);
          bind(q, "color", Field::Base, kAnimColor);
        }
        m_block.multiplier = floatOf(q, "texture_multiplier");
        m_block.resultMultiplier = floatOf(q, "result_multiplier");
        bind(q, "texture_multiplier", Field::Multiplier, kAnimFloat);
        bind(q, "result_multiplier", Field::ResultMultiplier, kAnimFloat);
        m_constantRead = m_done = true;
      }
      follow("texture");
    } else if (typeIs(q, "TexCombineColorLightMtl")) {
      if (!m_constantRead) {
        readValue(q, "color", false);
        m_block.resultMultiplier = floatOf(q, "result_multiplier");
        bind(q, "color", Field::Base, kAnimColor);
        bind(q, "result_multiplier", Field::ResultMultiplier, kAnimFloat);
        // Only with a plug-in connected. A constant texture input is folded with the multiplier
        // the block already has.
        if (getParamPluginByName(q, "texture")) m_block.multiplier = 1.0f;
        m_constantRead = m_done = true;
      }
      follow("texture");
    } else if (typeIs(q, "TexFloatToColor")) {
      const char* out = nullptr;
      getParamPluginByName(q, "input", 0, &out);
      // The output the input is connected to decides: an alpha output selects alpha, and any
      // other, or none, selects intensity.
      const bool alpha = out && (std::strcmp(out, "out_alpha") == 0 || std::strcmp(out, "alpha") == 0);
      m_block.flags |= alpha ? HLSLTextureParam::kAlpha : HLSLTextureParam::kIntensity;
      pass("input");
    } else if (typeIs(q, "TexInvert")) {
      m_block.flags ^= HLSLTextureParam::kInvert;
      follow("texture");
    } else if (typeIs(q, "TexMaxGamma")) {
      // Composed on top of earlier transfer curves; `loadBitmap` later adds the bitmap's own to
      // the same block.
      m_block.composeTransfer(intOf(q, "color_space"), floatOf(q, "gamma"));
      follow("input");
    } else if (typeIs(q, "TexMix")) {
      follow("color1");
    } else if (typeIs(q, "TexModoBlendLayersColor")) {
      if (!m_constantRead) {
        readValue(q, "background", false);
        m_block.multiplier = floatOf(q, "opacity");
        m_constantRead = m_done = true;
      }
      follow("foreground");
    } else if (typeIs(q, "TexModoBlendLayersScalar")) {
      if (!m_constantRead) {
        const float b = floatOf(q, "background");
        // The single float goes to all three components, so the base is grey.
        m_block.value[0] = m_block.value[1] = m_block.value[2] = b;
        m_block.multiplier = floatOf(q, "opacity");
        m_constantRead = m_done = true;
      }
      // The colour input is preferred only when a plug-in is connected to it; its constant alone
      // does not count.
      follow(getParamPluginByName(q, "foreground_color") ? "foreground_color" : "foreground");
    } else if (typeIs(q, "TexOutput")) {
      follow("texmap");
    } else {
      passThrough(q);
    }
  }

  // Types without a branch of their own, by table: two inputs are averaged, a negative list index
  // means a plain input, and otherwise one element of a list is entered. An empty element leads to
  // the fallback input, or ends the walk when the entry has none.
  void passThrough(ZUtils::ZorvPlugin* q) {
    const TexturePassThrough entry = lookupTexturePassThrough(q->getTypeName());
    if (!entry.input) {
      logWarning(&logHandler,
                 "Unsupported or unexpected plug-in type %s (plug-in %s), while loading textures.",
                 q->getTypeName(), nameOf(q));
      return end();
    }
    if (entry.input2) return follow(entry.input, entry.input2);
    if (entry.listIndex < 0) return follow(entry.input);
    ZUtils::ZorvPlugin* element = getParamPluginByName(q, entry.input, entry.listIndex, &m_outputName);
    if (element) return enter(element);
    if (entry.fallback) return follow(entry.fallback);
    end();
  }

  // The end of a chain that reaches an image: loads it, reads its placement and sets the channel
  // flags from the output it was reached through.
  void bitmap(ZUtils::ZorvPlugin* tex) {
    const char* reachedThrough = m_outputName;
    if (ZUtils::ZorvPlugin* bmp = getParamPluginByName(tex, "bitmap")) loadBitmap(bmp);
    placement(tex);
    if (reachedThrough && std::strcmp(reachedThrough, "out_alpha") == 0)
      m_block.flags |= HLSLTextureParam::kAlpha;
    if (reachedThrough && std::strcmp(reachedThrough, "out_intensity") == 0)
      m_block.flags |= HLSLTextureParam::kIntensity;
    if (intOf(tex, "invert") != 0) m_block.flags ^= HLSLTextureParam::kInvert;
    // With no base from the chain, black and a multiplier of 1 leave the texture to stand alone.
    if (!m_constantRead) {
      m_block.value[0] = m_block.value[1] = m_block.value[2] = 0.0f;
      m_block.multiplier = 1.0f;
    }
    // Keeps `run` from overwriting the block with the parameter's constant, even when no texture
    // could be loaded.
    m_done = true;
    end();
  }

  MaterialManager::MaterialEx* materialEx() const {
    // The BRDF index is the bitwise complement of the material's index: -1 stands for 0 and -3 for
    // 2.
    return m_brdf.index != kInvalidMaterialIndex ? m_manager.getMaterial(~m_brdf.index) : nullptr;
  }

  void loadBitmap(ZUtils::ZorvPlugin* bmp) {
    // The bitmap's curve comes last, after those of the nodes passed, and the combined mode is
    // what the load options get.
    m_block.composeTransfer(intOf(bmp, "color_space"), floatOf(bmp, "gamma"));
    const uint32_t mode = m_block.transferMode();
    // Pixels under a gamma or sRGB curve are not linear, so the linear normal map option is
    // dropped before the key is built.
    if (m_options && (mode == 1 || mode == 2)) m_options->linearNormalMap = false;
    TextureLoadOptions load;
    load.noMipMaps = m_options && m_options->noMipMaps;
    load.colorSpace = int32_t(mode);
    // The block stores the inverse of gamma: an exponent of 0.5 loads with gamma 2.
    load.gamma = 1.0f / m_block.exponent;
    TextureKeyOptions key;
    if (m_options)
      key = {m_options->uvFlag, m_options->linearNormalMap, m_options->blue2ZMode, m_options->signedValues};
    TextureManager* textures = m_manager.textureManager;
    TextureHandle handle;
    bool animated = false;
    if (typeIs(bmp, "RawBitmapBuffer")) {
      if (m_options) m_options->linearNormalMap = false;
      if (textures && m_brdf.context) handle = textures->getTextureFromRawBitmap(bmp, *m_brdf.context, load);
    } else {
      ZUtils::CharString path = getParamString(bmp, getParamIndex(bmp, "file"));
      // Copied before the frame is resolved, so the record for the per-frame update holds the path
      // as the scene gives it.
      const ZUtils::CharString unresolved = path;
      const bool framed =
          present(bmp, "frame_number") || present(bmp, "frame_offset") || present(bmp, "frame_sequence");
      const bool mayChange =
          getParamKeyCount(bmp, "file") > 1 || framed || getParamKeyCount(bmp, "ifl_start_frame") > 1;
      // An empty path is still followed up when keys or frame parameters may supply a file at
      // another time.
      if (path.length() > 0 || mayChange) {
        BitmapFrameInfo info;
        // Rounds to the nearest frame, halves upwards: 12.4 gives 12 and 12.5 gives 13.
        info.frame = int32_t(std::floor(m_anim.time + 0.5));
        readBitmapFrameSequence(info, bmp);
        AdvancedPathResolver* resolver = m_brdf.context ? m_brdf.context->pathResolver : nullptr;
        const bool keyed = getParamKeyCount(bmp, "file") > 1 || getParamKeyCount(bmp, "frame_number") > 1 ||
                           getParamKeyCount(bmp, "frame_offset") > 1 ||
                           getParamKeyCount(bmp, "frame_sequence") > 1 || getParamKeyCount(bmp, "ifl_start_frame") > 1;
        // The resolve call must stay first: after `keyed` or the block test it could be skipped,
        // and `path` would go to the texture manager unresolved. Without a block index there is
        // nothing to update per frame, so the bitmap counts as still.
        animated = (resolveBitmapFrameFile(resolver, path, info) || keyed) && m_blockIndex >= 0;
        if (textures)
          handle = textures->getTextureFromFile(path.ptr(), resolver, load, m_options ? &key : nullptr);
        MaterialManager::MaterialEx* ex = materialEx();
        if (animated && ex) {
          // The per-frame update loads each frame's file for the block.
          MaterialManager::AnimatedBitmap record;
          record.block = m_blockIndex;
          record.path = unresolved;
          record.loadOptions = load;
          if (m_options) record.keyOptions = key;
          record.frame = info;
          ex->animatedBitmaps.append(record);
          m_manager.markAnimated(m_brdf.index);
          bind(bmp, "file", Field::File, kAnimString, 3);
          bind(bmp, "frame_number", Field::FrameNumber, kAnimInt, 3);
          bind(bmp, "frame_offset", Field::FrameOffset, kAnimInt, 3);
          bind(bmp, "frame_sequence", Field::FrameSequence, kAnimInt, 3);
          bind(bmp, "ifl_start_frame", Field::IflStartFrame, kAnimInt, 3);
        }
      }
    }
    // -1 marks a block without a texture.
    m_block.textureIndex = handle.empty() ? -1 : handle.index;
    // The material's list holds a handle of its own, which keeps the slot referenced once the
    // local one is gone. Animated textures go in a separate list.
    if (!handle.empty())
      if (MaterialManager::MaterialEx* ex = materialEx())
        (animated ? ex->animatedTextures : ex->staticTextures).append(handle);
    if (m_options) {
      m_options->filterType = intOf(bmp, "filter_type");
      m_options->filterBlur = floatOf(bmp, "filter_blur");
    }
  }

  void placement(ZUtils::ZorvPlugin* tex) {
    ZUtils::ZorvPlugin* gen = getParamPluginByName(tex, "uvwgen");
    // Looks through one randomizer to the generator behind it; its other settings are not read.
    if (gen && typeIs(gen, "UVWGenRandomizer")) gen = getParamPluginByName(gen, "input");
    if (gen && typeIs(gen, "UVWGenSelect")) m_block.repeatV = -1.0f;
    if (gen && typeIs(gen, "UVWGenChannel")) {
      m_uvw = getParamTransform(gen, getParamIndex(gen, "uvw_transform"));
      setUVWTransform(m_block, m_uvw);
      bind(gen, "uvw_transform", Field::UVWTransform, kAnimTransform, 2);
      // Cleared first, so crop flags already in the block do not survive a generator that has them
      // off.
      m_block.flags &= ~(HLSLTextureParam::kCropU | HLSLTextureParam::kCropV);
      if (intOf(gen, "crop_u") == 1) m_block.flags |= HLSLTextureParam::kCropU;
      if (intOf(gen, "crop_v") == 1) m_block.flags |= HLSLTextureParam::kCropV;
    }
    if (gen && typeIs(gen, "UVWGenMayaPlace2dTexture")) {
      m_block.repeatU = floatOf(gen, "repeat_u");
      m_block.repeatV = floatOf(gen, "repeat_v");
      m_block.offsetU = floatOf(gen, "offset_u");
      m_block.offsetV = floatOf(gen, "offset_v");
    }
    // The whole image. With these values the crop arithmetic below leaves repeats and offsets as
    // they are.
    float cu = 0, cv = 0, cw = 1, ch = 1;
    if (intOf(tex, "placement_type") == 1) {
      cu = floatOf(tex, "u");
      cv = floatOf(tex, "v");
      cw = floatOf(tex, "w");
      ch = floatOf(tex, "h");
      bind(tex, "u", Field::CropU, kAnimFloat);
      bind(tex, "v", Field::CropV, kAnimFloat);
      bind(tex, "w", Field::CropW, kAnimFloat);
      bind(tex, "h", Field::CropH, kAnimFloat);
    }
    m_crop[0] = cu;
    m_crop[1] = cv;
    m_crop[2] = cw;
    m_crop[3] = ch;
    // Maps the texture coordinates into the cropped part, so it must come after the generator has
    // set repeats and offsets. With w = 0.5, a repeat of 2 becomes 1.
    m_block.repeatU *= cw;
    m_block.repeatV *= ch;
    m_block.offsetU = cw * m_block.offsetU + cu;
    // The term 1 - h - v turns a crop measured from the top into an offset from the bottom: h =
    // 0.4 and v = 0.1 give 0.5, to which the scaled earlier offset is added.
    m_block.offsetV = ch * m_block.offsetV + 1.0f - ch - cv;
    // Uses the material's list of UV sets, so without a material the block keeps its channel.
    // `gen` may be null here.
    if (MaterialManager::MaterialEx* ex = materialEx())
      m_block.uvChannel =
          getUVWChannel(ex->uvList, gen, m_brdf.context ? m_brdf.context->defaultUVChannel : 1,
                        m_options && m_options->uvFlag);
  }

  MaterialManager& m_manager;
  // This and the other references are borrowed, so the walker must not outlive the call that made
  // it.
  const BRDFRef& m_brdf;
  const AnimBindContext& m_anim;
  int32_t m_blockIndex;
  HLSLTextureParam& m_block;
  ZUtils::ZorvPlugin* m_material;
  TextureParamOptions* m_options;
  ZUtils::ZorvPlugin* m_current = nullptr;
  // The output of `m_current` through which the walk reached it; may be null.
  const char* m_outputName = nullptr;
  // A base value has been read, and nodes further down must not replace it.
  bool m_constantRead = false;
  bool m_folded = false;
  bool m_averaged = false;
  bool m_multiplierConsumed = false;
  // The constants `follow` read, before averaging and folding; the second is filled only for an
  // averaged pair.
  float m_raw1[3] = {0, 0, 0};
  float m_raw2[3] = {0, 0, 0};
  float m_replaced[3] = {0, 0, 0};
  float m_savedMultiplier = 1.0f;
  ZUtils::Transform m_uvw;
  float m_crop[4] = {0, 0, 1, 1};
  // The block has its value, so `run` need not read the parameter's constant. Unlike `m_ended`, it
  // does not stop the walk.
  bool m_done = false;
  bool m_ended = false;
  std::unordered_set<ZUtils::ZorvPlugin*> m_visited;
};

}  // namespace

// A block index of 0 or more selects a block of the material's record, and `explicitBlock` is then
// ignored; a negative index uses `explicitBlock`.
void readTextureParam(MaterialManager& manager, const BRDFRef& brdf, const AnimBindContext& animContext,
                      int32_t blockIndex, HLSLTextureParam* explicitBlock, ZUtils::ZorvPlugin* plugin,
                      const TextureParamNames& names, TextureParamOptions* options, int32_t listIndex) {
  if (!plugin || !names.textureParam) return;
  HLSLTextureParam* block = explicitBlock;
  if (blockIndex >= 0) {
    HLSLBRDFData* record = brdf.index != kInvalidMaterialIndex ? manager.brdfRecord(brdf.index) : nullptr;
    // An unknown material or an index past the record's blocks changes nothing.
    if (!record || blockIndex >= HLSLBRDFData::kBlockCount) return;
    block = &record->blocks[blockIndex];
  }
  if (!block) return;
  TextureChainWalker walker(manager, brdf, animContext, blockIndex, *block, plugin, options);
  walker.run(names, listIndex);
  MaterialManager::MaterialEx* ex = brdf.index != kInvalidMaterialIndex ? manager.getMaterial(~brdf.index) : nullptr;
  // Must come after `run`, since it copies what the walk found, and only for blocks marked as
  // bound.
  if (ex && blockIndex >= 0 && blockIndex < ex->animStates.count && ex->animStates[blockIndex].blockBound)
    walker.save(ex->animStates[blockIndex]);
}

// Reduces a transform to a repeat and an offset per axis by making its three axes orthogonal one
// after the other. The repeats are lengths, so they are not negative, and rotation is lost. A =
// (2, 0, 0) and B = (1, 3, 0) give 2 and 3: the part of B along A is removed first.
void setUVWTransform(HLSLTextureParam& block, const ZUtils::Transform& transform) {
  auto dot = [](const ZUtils::Vector& a, const ZUtils::Vector& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
  };
  auto length = [&](const ZUtils::Vector& v) { return std::sqrt(dot(v, v)); };
  auto scaled = [](const ZUtils::Vector& v, float s) { return ZUtils::Vector(v.x * s, v.y * s, v.z * s); };
  auto minus = [](const ZUtils::Vector& a, const ZUtils::Vector& b) {
    return ZUtils::Vector(a.x - b.x, a.y - b.y, a.z - b.z);
  };
  auto valid = [](float len, const ZUtils::Vector& v) {
    const float largest = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
    // False for a zero length and for NaN, so the divisions by such a length below never reach the
    // block.
    return len * 1e18f > largest;
  };
  const ZUtils::Vector A = transform.m[0], B = transform.m[1], C = transform.m[2];
  const float la = length(A);
  const ZUtils::Vector a = scaled(A, 1.0f / la);
  const ZUtils::Vector b1 = minus(B, scaled(a, dot(B, a)));
  const float lb = length(b1);
  const ZUtils::Vector b = scaled(b1, 1.0f / lb);
  // The third axis serves only the validity test; when it collapses, both repeats fall back to 1.
  const ZUtils::Vector c1 = minus(minus(C, scaled(a, dot(C, a))), scaled(b, dot(C, b)));
  const float lc = length(c1);
  if (valid(la, A) && valid(lb, b1) && valid(lc, c1)) {
    block.repeatU = dot(A, a);
    block.repeatV = dot(B, b);
  } else {
    block.repeatU = block.repeatV = 1.0f;
  }
  // The offset is taken even when the axes were rejected; its z is not used.
  block.offsetU = transform.offset.x;
  block.offsetV = transform.offset.y;
}

}  // namespace zvdx
