// The scene's dome or "SettingsEnvironment" becomes the renderer's
// environment (colour, intensity, bitmap or sky, colour correction, the
// scene's sun and the global light level), and its one enabled
// "EnvironmentFog" the scattering fog with its two texture graphs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_node_patterns.h"
#include "zvdx/materials/texture_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_utilities.h"
#include "zvdx/scene/load_material_context.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_animation_destinations.h"
#include "zvdx/shading/material_context.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_build_context.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/anim_param_binder.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/param_copy_context.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/sun_position.h"
#include "zvdx/translation/zorv_plugin_map.h"

namespace zvdx {
namespace {

using PluginTable = ZUtils::Table<ZUtils::ZorvPlugin*>;

bool typeIs(ZUtils::ZorvPlugin* plugin, const char* name) {
  return plugin && plugin->getTypeName() && std::strcmp(plugin->getTypeName(), name) == 0;
}
const char* nameOf(ZUtils::ZorvPlugin* plugin) {
  return plugin && plugin->getName() ? plugin->getName() : "";
}
int paramInt(ZUtils::ZorvPlugin* p, const char* name) { return getParamInt(p, getParamIndex(p, name)); }
float paramFloat(ZUtils::ZorvPlugin* p, const char* name) { return getParamFloat(p, getParamIndex(p, name)); }
ZUtils::Color paramColor(ZUtils::ZorvPlugin* p, const char* name) {
  return getParamColor(p, getParamIndex(p, name));
}
ZUtils::ZorvPlugin* paramPlugin(ZUtils::ZorvPlugin* p, const char* name) { return getParamPluginByName(p, name); }
// The file set the parameter: a definition's default does not count.
bool hasValue(ZUtils::ZorvPlugin* p, const char* name) {
  const int index = getParamIndex(p, name);
  return index != -1 && p->getParameterList() && p->getParameterList()->getParam(index);
}

// A null list gives an empty table and objects that do not convert are dropped, so callers can
// loop over the result without checks. The order of the list is kept, which decides who is "first"
// later on.
template <class List>
PluginTable zorvPluginsOf(const List* list) {
  PluginTable out;
  if (list)
    for (Plugin* p : *list)
      if (ZUtils::ZorvPlugin* plugin = ZUtils::ZorvPlugin::fromObject(p)) out.append(plugin);
  return out;
}

// The local X mirror that converted up axes compose with.
constexpr ZUtils::Transform kMirrorX(ZUtils::Matrix(ZUtils::Vector(-1, 0, 0), ZUtils::Vector(0, 1, 0),
                                                    ZUtils::Vector(0, 0, 1)),
                                     ZUtils::Vector(0, 0, 0));

// Multiplying from the right flips the transform's own X axis and leaves its offset alone.
ZUtils::Transform mirrored(const ZUtils::Transform& t) { return {t.m * kMirrorX.m, t.offset}; }

// Null for missing options or an unknown key, and setOption then does nothing, so the translation
// code below passes the options on unchecked.
Property* option(RendererOptionsImpl* o, const char* key) { return o && o->properties ? o->properties->find(key) : nullptr; }
void setOption(RendererOptionsImpl* o, const char* key, const Variant& value) {
  if (Property* p = option(o, key)) p->setValue(value);
}

}  // namespace

// Wraps the plug-in map as a lookup by type name for the shared overload below. The lambda holds
// the map by reference and is called only before that overload returns.
void Scene::translateEnvironment(const ZorvPluginMap& map, LoadTempData& load, const ZUtils::Vector& upDirection,
                                 bool newScene) {
  translateEnvironment([&map](const char* type) { return zorvPluginsOf(map.findType(type)); }, load, upDirection,
                       newScene);
}

void Scene::translateEnvironmentFog(const ZorvPluginMap& map, LoadTempData& load, bool newScene) {
  translateEnvironmentFog([&map](const char* type) { return zorvPluginsOf(map.findType(type)); }, load, newScene);
}

// The live link hands the environment plug-ins of its change round, and
// always asks for the whole environment again.
void Scene::translateEnvironment(const ChangeLists::PluginsByClass& plugins, LoadTempData& temp, int32_t upAxis) {
  // An upAxis of 1 means Y up; every other value is taken as Z up.
  const ZUtils::Vector up = upAxis == 1 ? ZUtils::Vector(0, 1, 0) : ZUtils::Vector(0, 0, 1);
  translateEnvironment(
      [&plugins](const char* type) {
        // A class without changes has no entry here and reads as an empty table.
        auto it = plugins.find(type);
        return zorvPluginsOf(it != plugins.end() ? it.value() : nullptr);
      },
      temp, up, true);
}

void Scene::translateEnvironmentFog(const ChangeLists::PluginsByClass& plugins, LoadTempData& temp, int32_t) {
  translateEnvironmentFog(
      [&plugins](const char* type) {
        auto it = plugins.find(type);
        return zorvPluginsOf(it != plugins.end() ? it.value() : nullptr);
      },
      temp, true);
}

// Turns the mapping of the environment texture into a horizontal flip and a rotation in whole
// turns. For another generator type, or none, both outputs keep the caller's values.
void Scene::readEnvironmentRotation(ZUtils::ZorvPlugin* uvwgen, LoadTempData& load, const ZUtils::Vector& up,
                                    bool& flip, float& rotation) {
  if (!typeIs(uvwgen, "UVWGenEnvironment")) return;
  ZUtils::Transform t = getParamTransform(uvwgen, getParamIndex(uvwgen, "uvw_transform"));
  if (load.upAxisConverted) t = mirrored(t);
  // Tested after the mirror, so an untouched uvw_transform in a converted scene does not count as
  // identity: it sets no flip and is measured by the matrix branch.
  const bool identity = t.m == ZUtils::Matrix();
  if (load.host == 1 && identity) flip = true;
  float r;
  // A bare offset is read as turns: 1.1 gives -396 degrees, which wraps to -36.
  if (identity && t.offset.x != 0.0f) {
    // Wrapped whole into half a turn either way: an offset of several turns
    // is still a rotation within one.
    r = std::remainder(-t.offset.x * 360.0f, 360.0f);
  } else {
    // Also reached by an identity transform without offset. If uvw_matrix is identity as well, the
    // angle comes out as 0.
    const ZUtils::Matrix m = getParamMatrix(uvwgen, getParamIndex(uvwgen, "uvw_matrix"));
    // Rows of the matrix whose columns are m.c[0..2].
    const ZUtils::Vector m0(m.c[0].x, m.c[1].x, m.c[2].x), m1(m.c[0].y, m.c[1].y, m.c[2].y);
    const ZUtils::Vector& c0 = t.m.c[0];
    const ZUtils::Vector& c2 = t.m.c[2];
    // The angle is measured in the plane across the up axis. With Y up the first and third columns
    // of the transform are compared with row 0, with Z up the first column is compared with rows 0
    // and 1.
    const double radians = up.y > 0.5f ? std::atan2(double(dot(c2, m0)), double(dot(c0, m0)))
                                       : std::atan2(double(dot(c0, m1)), double(dot(c0, m0)));
    r = float(radians * 180.0 / M_PI);
  }
  // Both cases bring r, which lies between -180 and 180, into 0 to 360. Unflipped, -36 becomes 324
  // and a rotation of 0.9; flipped, it becomes 216 and 0.6.
  if (flip)
    r = 180.0f - r;
  else if (r < 0.0f)
    r += 360.0f;
  rotation = r / 360.0f;
}

// Finds or builds the sun that belongs to a sky texture. A sun light the sky refers to is returned
// as it is; otherwise the sky gets a light of its own, filled from the sky's parameters. Returns
// null only when no light can be allocated.
LightEx* Scene::sunFromSky(ZUtils::ZorvPlugin* sky, LoadTempData& load) {
  ZUtils::ZorvPlugin* sunPlugin = paramPlugin(sky, "sun");
  bool sunDirOnly = false;
  if (typeIs(sunPlugin, "SunLight")) {
    // With sun_dir_only the sky takes just the placement and up vector from the sun plug-in, so
    // the translated sun light is not returned and a separate one is built.
    sunDirOnly = paramInt(sky, "sun_dir_only") != 0;
    // Matched by name. If no live sun light has it, the code falls through and builds the sky's
    // own light, placed by the sky.
    if (!sunDirOnly) {
      // The sun light was translated with the other lights.
      for (LightEx* light : lights)
        if (light && !light->deleted && light->lightType() == kLightSun && light->name.ptr() &&
            std::strcmp(light->name.ptr(), nameOf(sunPlugin)) == 0)
          return light;
    }
  }

  LightEx* light = nullptr;
  // skyMark identifies the light made here by an earlier translation, so translating again reuses
  // it instead of adding another sun. There is no break: the last marked light wins.
  for (LightEx* l : lights)
    if (l && !l->deleted && l->skyMark) light = l;
  if (light) {
    // The slot is reused; its object record is made again below.
    if (objects.isLiveObject(light->id)) {
      // The selection entry and the object record are looked up by light->id, so both must go
      // before the id is cleared below.
      objects.selection.remove(light->id);
      objects.removeObject(light->id);
    }
    light->id = kInvalidMovableUID;
    if (auto it = lightTrackLists.find(light->slotIndex); it != lightTrackLists.end()) {
      // The old tracks write into this light's properties; they have to be destroyed before the
      // light is filled anew, or the earlier animation would keep driving it.
      animation.destroyList(&it->second);
      lightTrackLists.erase(it);
    }
    light->reset();
  } else {
    light = lightAt(allocateLight(true));
    if (!light) return nullptr;
  }
  // Set for new and reused lights alike, since the next translation finds the light by it.
  light->skyMark = 1;
  light->Light::type->setValue(Variant(int32_t(kLightSun)));
  light->name = nameOf(sky);
  light->sourceAsset = load.asset ? load.asset->assetId : -1;

  // The same plug-in supplies the static transform here and the animated one further down, so the
  // two cannot disagree about the source.
  ZUtils::ZorvPlugin* placed = sunDirOnly ? sunPlugin : sky;
  ZUtils::Transform placement = getParamTransform(placed, getParamIndex(placed, "transform"));
  if (load.upAxisConverted) placement = mirrored(placement);
  light->transform = placement;
  // The sky draws the sun; the light carries its direction and parameters.
  light->enabled->setValue(Variant(false));

  ParamCopyContext context;
  context.tracks = &animation;
  context.binder = &load.binder;
  context.settings = &load.animationSettings;
  // The tracks of the sun's properties go with the light.
  context.trackList = &lightTrackLists[light->slotIndex];
  // A live link gets current values only, without tracks; the transform binding below is skipped
  // for it too.
  context.noAnimation = load.isLiveLink() ? 1 : 0;
  copyParamToPropertyByName(context, light->color, sky, "filter_color", 0);
  copyParamToPropertyByName(context, light->intensity, sky, "intensity_multiplier", 0);
  light->use_global_light_level->setValue(Variant(true));
  light->shadowBias->setValue(Variant(0.001f));
  readSunParams(*light, sky, context);
  // Must precede the angle computation, which measures the placement against light->up.
  if (sunDirOnly) light->up = getParamVector(sunPlugin, getParamIndex(sunPlugin, "up_vector"));
  float altitude = 0.0f, azimuth = 0.0f;
  directionToAltitudeAzimuth(placement, light->up, altitude, azimuth);
  light->altitude->setValue(Variant(altitude));
  light->azimuth->setValue(Variant(azimuth));
  // Colours end with their largest component at most 1.
  const ZUtils::Color c = light->color->value.colorValue();
  // Read after the parameters have been copied. A colour of (2, 1, 0.5) with intensity 1 becomes
  // (1, 0.5, 0.25) with intensity 2, so their product is unchanged.
  if (const float m = std::max({c.r, c.g, c.b}); m > 1.0f) {
    setColorProperty(light->color, ZUtils::Color(c.r / m, c.g / m, c.b / m));
    light->intensity->setValue(Variant(LightEx::floatOf(light->intensity) * m));
  }

  if (!load.isLiveLink()) {
    // Animated transforms need the same X mirror as the static placement above; without it the sun
    // would jump once the animation is evaluated.
    const ZUtils::Transform* pre = load.upAxisConverted ? &kMirrorX : nullptr;
    AnimParamBinder::BoundParam* moved =
        load.binder.bindParam(placed, "transform", animation, load.animationSettings, kAnimTransform, nullptr, pre,
                              -1, -1);
    if (moved && moved->track) {
      // The cast relies on the bind call asking for kAnimTransform.
      static_cast<AnimSequence<ZUtils::Transform>*>(moved->track)->setDestination(new AnimDstLightTransform(light));
      // Linking the track to the slot's list lets the cleanup above destroy it when the slot is
      // reused.
      animation.linkSequence(&lightTrackLists[light->slotIndex], moved->track);
    }
  }

  const ZUtils::CharString name(nameOf(sky));
  // In tree mode the light hangs below the load's root object, otherwise it gets a detached
  // object. Either way it has its id before it is registered.
  if (objectTreeMode)
    light->id = objects.addObject(placement, ZUtils::Vector(0, 0, 0), name, name, load.rootObjectId, load.yUp, -1, 1);
  else
    light->id = objects.addDetachedObject(placement, ZUtils::Vector(0, 0, 0), -1, name.ptr());
  registerLight(light);
  light->gpuRecordDirty[0] = light->gpuRecordDirty[1] = true;
  lightsDirty = true;
  return light;
}

// Picks one source (an enabled dome before the settings), follows its texture chain to a bitmap, a
// sky or a plain colour, settles the scene's sun and the global light level, and finally writes
// everything to the renderer options. Values are gathered in locals first, so the env options are
// written together at the end, apart from an image error.
void Scene::translateEnvironment(const PluginsOfType& pluginsOf, LoadTempData& load, const ZUtils::Vector& up,
                                 bool force) {
  ZUtils::ZorvPlugin* dome = nullptr;
  int32_t domes = 0;
  for (ZUtils::ZorvPlugin* p : pluginsOf("LightDome")) {
    // Written as a negated comparison so that a NaN intensity is skipped too. A disabled or dark
    // dome does not count, which lets the settings serve as the source.
    if (paramInt(p, "enabled") == 0 || !(paramFloat(p, "intensity") > 0.0f)) continue;
    if (!dome) dome = p;
    ++domes;
  }
  if (domes > 1)
    logWarning(&logHandler, "%d enabled dome lights found in the scene. Using '%s' as environment.", domes,
               nameOf(dome));
  const PluginTable settingsList = pluginsOf("SettingsEnvironment");
  ZUtils::ZorvPlugin* settings = settingsList.count > 0 ? settingsList[0] : nullptr;
  // An unforced load without any source keeps the present environment. A forced one goes on and
  // ends with black at intensity 1.
  if (!force && !dome && !settings) return;

  // Cleared up front because the chain writes the correction only when it meets such a node; the
  // values of the previous environment would otherwise stay.
  environmentColorCorrection = ColorCorrection();
  environmentImage.release();
  ZUtils::ZorvPlugin* texture = nullptr;
  ZUtils::Color color(0, 0, 0);
  float intensity = 1.0f;

  if (dome) {
    if (paramInt(dome, "use_dome_tex") != 0 && hasValue(dome, "dome_tex")) {
      texture = paramPlugin(dome, "dome_tex");
      // Read together with the texture: when the parameter holds a plain colour, texture is null
      // and this colour is the environment.
      color = paramColor(dome, "dome_tex");
    } else {
      color = paramColor(dome, "color");
    }
    intensity = paramFloat(dome, "intensity");
  } else if (settings) {
    // With use_gi off nothing is read, and the environment stays black.
    if (paramInt(settings, "use_gi") != 0) {
      // The order of preference is gi_tex, then bg_tex if use_bg is on, then a plain colour.
      // hasValue limits this to parameters the file has set, so defaults do not win over a set
      // background.
      if (hasValue(settings, "gi_tex")) {
        texture = paramPlugin(settings, "gi_tex");
        color = paramColor(settings, "gi_tex");
      } else if (paramInt(settings, "use_bg") != 0 && hasValue(settings, "bg_tex")) {
        texture = paramPlugin(settings, "bg_tex");
        color = paramColor(settings, "bg_tex");
      } else {
        color = paramColor(settings, hasValue(settings, "gi_color") ? "gi_color" : "bg_color");
      }
      // Chosen independently of the texture: a background texture is scaled by gi_tex_mult
      // whenever the file sets that parameter.
      intensity = paramFloat(settings, hasValue(settings, "gi_tex_mult") ? "gi_tex_mult" : "bg_tex_mult");
    }
  }

  // Textures in front of the bitmap or sky: each one either ends the chain
  // or names the input to follow. A chain that comes back to a texture it
  // passed stops there.
  for (int32_t steps = 0; texture && !typeIs(texture, "TexBitmap") && !typeIs(texture, "TexSky"); ++steps) {
    const char* next = nullptr;
    // Nodes are counted, not remembered. A loop is walked until steps reaches 1001, then the
    // environment goes on without a texture.
    if (steps > 1000) {
      texture = nullptr;
      break;
    }
    if (typeIs(texture, "TexAColor") || typeIs(texture, "TexAColorOp")) {
      const char* input = typeIs(texture, "TexAColor") ? "texture" : "color_a";
      // Nothing is connected to the input, so its constant colour replaces the one read from the
      // dome or settings and the chain ends.
      if (!paramPlugin(texture, input)) {
        color = paramColor(texture, input);
        texture = nullptr;
        break;
      }
      next = input;
    } else if (typeIs(texture, "ColorCorrection")) {
      // A further correction node deeper in the chain overwrites these values; they are not
      // combined.
      ColorCorrection& cc = environmentColorCorrection;
      const ZUtils::Color tint = paramColor(texture, "hue_tint");
      cc.tint[0] = tint.r;
      cc.tint[1] = tint.g;
      cc.tint[2] = tint.b;
      cc.tintStrength = paramFloat(texture, "tint_strength");
      cc.hueShift = paramFloat(texture, "hue_shift");
      cc.saturation = paramFloat(texture, "saturation");
      cc.brightness = paramFloat(texture, "brightness");
      cc.contrast = paramFloat(texture, "contrast");
      next = "texture_map";
    } else if (typeIs(texture, "TexMaxGamma")) {
      // Multipliers add up along the chain: nodes with 2 and 0.5 leave the intensity as it was.
      intensity *= paramFloat(texture, "multiplier");
      const int32_t space = paramInt(texture, "color_space");
      // Only warns; the chain is still followed and the gamma is not applied. A color_space of 1
      // with a gamma of 1 is linear and passes silently.
      if (space == 2 || (space == 1 && std::fabs(paramFloat(texture, "gamma") - 1.0f) > 1e-6f))
        logWarning(&logHandler, "Unsupported non-linear gamma for environment/dome texture !");
      next = "input";
    } else if (typeIs(texture, "TexModoBlendLayersColor")) {
      next = "foreground";
    } else if (typeIs(texture, "TexModoEnvironmentColor")) {
      // Type 4 leads on to a sky texture. The others end in one colour: 0 and 3 take the zenith, 2
      // the sky colour, and 1 the mean of nadir and zenith, so black and white give 0.5 grey. An
      // unknown type keeps the colour read before.
      const int32_t kind = paramInt(texture, "type");
      if (kind == 4) {
        next = "sky_tex";
      } else {
        const ZUtils::Color zenith = paramColor(texture, "zenith_color");
        if (kind == 0 || kind == 3) color = zenith;
        if (kind == 1) color = (paramColor(texture, "nadir_color") + zenith) * 0.5f;
        if (kind == 2) color = paramColor(texture, "sky_color");
        texture = nullptr;
        break;
      }
    } else if (typeIs(texture, "TexRGBTintMax")) {
      next = "texture";
    } else if (typeIs(texture, "TexCompMax")) {
      next = "sourceA";
    } else if (typeIs(texture, "TexMix")) {
      // The first input is followed only when a sky is plugged straight into it; in every other
      // case the second one is.
      next = typeIs(paramPlugin(texture, "color1"), "TexSky") ? "color1" : "color2";
    } else {
      logWarning(&logHandler,
                 "Unsupported texture with type '%s' used as an environment texture! Only bitmaps (TexBitmap) and "
                 "Zorv Sky (TexSky) are supported !",
                 texture->getTypeName());
      // The colour read so far remains and stands in for the unsupported texture.
      texture = nullptr;
      break;
    }
    // With no texture at the followed input this becomes null, which ends the loop with the colour
    // read so far.
    texture = paramPlugin(texture, next);
  }

  // Keeps colour components at 1 or below and moves the excess to the intensity: (4, 2, 1) at 0.5
  // becomes (1, 0.5, 0.25) at 2.
  if (const float m = std::max({color.r, color.g, color.b}); m > 1.0f) {
    color = color * (1.0f / m);
    intensity *= m;
  }

  // Is 1 for a bitmap and 2 for a sky; 0 means that neither was found.
  int32_t mode = 0;
  ZUtils::CharString path;
  LightEx* sun = nullptr;
  bool flip = false;
  float rotation = 0.0f;
  RendererOptionsImpl* o = rendererOptions;
  if (typeIs(texture, "TexBitmap")) {
    ZUtils::ZorvPlugin* buffer = paramPlugin(texture, "bitmap");
    const bool file = typeIs(buffer, "BitmapBuffer"), raw = typeIs(buffer, "RawBitmapBuffer");
    if (file || raw) {
      readEnvironmentRotation(paramPlugin(texture, "uvwgen"), load, up, flip, rotation);
      const ZUtils::Color mult = paramColor(texture, "color_mult");
      // Only the mean of the multiplier is applied, so its tint is lost: (2, 1, 0) counts as about
      // 1, the same as white.
      intensity *= (mult.r + mult.g + mult.b) * 0.33333334f;
      if (file) {
        const char* name = getParamString(buffer, getParamIndex(buffer, "file"));
        // An empty file name, or one that resolves to nothing, leaves the path empty and the mode
        // at 0.
        if (name && name[0]) path = pathResolver.resolvePath(name, nullptr);
        mode = path.isEmpty() ? 0 : 1;
      } else {
        TextureLoadOptions options;
        // A raw bitmap has no file behind it: the image itself is kept in environmentImage while
        // the path stays empty.
        options.noMipMaps = true;
        options.colorSpace = paramInt(buffer, "color_space");
        options.gamma = paramFloat(buffer, "gamma");
        if (textureManager)
          environmentImage = textureManager->getTextureFromRawBitmap(buffer, materialContextOf(load), options);
        // The failure is passed on through the error option alone; the mode is still set to 1
        // below.
        if (environmentImage.index == -1)
          setOption(o, "env_image_path_error", Variant(ZUtils::CharString("failed to load a rawbitmapbuffer")));
        mode = 1;
      }
    }
  } else if (typeIs(texture, "TexSky")) {
    mode = 2;
    sun = sunFromSky(texture, load);
  }

  // Without a sky sun the first live sun light in the scene is used. A default sun is made only if
  // there is none and the load asks for it.
  if (!sun)
    for (LightEx* light : lights)
      if (light && !light->deleted && light->lightType() == kLightSun) {
        sun = light;
        break;
      }
  if (!sun && load.addDefaultSun) sun = lightAt(createDefaultSun(load.yUp));

  if (settings) {
    logDebug(&logHandler, "Loading global light level.");
    ZUtils::Color c = paramColor(settings, "global_light_level");
    // Negative components become 0 before the largest is taken.
    c = ZUtils::Color(std::max(c.r, 0.0f), std::max(c.g, 0.0f), std::max(c.b, 0.0f));
    const float m = std::max({c.r, c.g, c.b});
    // The multiplier is never below 1: a level of (3, 1.5, 0) splits into 3 and (1, 0.5, 0), while
    // (0.5, 0.2, 0) keeps its colour with a multiplier of 1.
    globalLightMult = m > 1.0f ? m : 1.0f;
    if (m > 1.0f) c = c * (1.0f / m);
    globalLightMultColor[0] = c.r;
    globalLightMultColor[1] = c.g;
    globalLightMultColor[2] = c.b;
    // The frame loop copies the options into the scene: they carry the level too.
    setOption(o, "global_light_mult", Variant(globalLightMult));
    setOption(o, "global_light_mult_color", Variant(c));
    lightsDirty = true;
  }

  // The old sun loses its mark before the new one gets it, so a change of sun does not leave both
  // marked. With no sun at all, sunLight becomes null.
  if (sunLight && sunLight != sun) sunLight->sceneSunMark = 0;
  sunLight = sun;
  if (sun) sun->sceneSunMark = 1;
  setOption(o, "env_has_sun", Variant(sun != nullptr));

  // The mode can be 0 only while the path is empty, so the option always ends as 1 or 2, and a
  // plain colour is passed as 1 with an empty path.
  if (path.isEmpty() && mode == 0) mode = 1;
  setOption(o, "env_use_texture", Variant(mode));
  setOption(o, "env_image_path", Variant(path));
  setOption(o, "env_color", Variant(color));
  setOption(o, "env_intensity", Variant(intensity));
  setOption(o, "env_clamp_tex_to_one", Variant(false));
  // Rotation and flip are written even at their defaults, so those of an earlier bitmap do not
  // carry over.
  setOption(o, "env_tex_rotation", Variant(rotation));
  setOption(o, "env_tex_flip_hor", Variant(flip));
}

void Scene::deleteFogGraphs() {
  if (shadingGraphManager) {
    shadingGraphManager->deleteGraph(fogGraphs.density);
    shadingGraphManager->deleteGraph(fogGraphs.color);
  }
  // The node pointers refer into the deleted graphs, so the whole record is cleared, not just the
  // two graph pointers.
  fogGraphs = FogGraphs();
}

// Takes the first enabled fog from the settings' volume list, writes its values to the options and
// builds one graph for density and transparency and another for colour and emission.
void Scene::translateEnvironmentFog(const PluginsOfType& pluginsOf, LoadTempData& load, bool force) {
  RendererOptionsImpl* o = rendererOptions;
  // Switched off before the search, so each early return below leaves a forced translation without
  // fog. Unforced, the current fog stays when no new one is found.
  if (force) setOption(o, "scatter_fog_enable", Variant(false));
  const PluginTable settingsList = pluginsOf("SettingsEnvironment");
  ZUtils::ZorvPlugin* settings = settingsList.count > 0 ? settingsList[0] : nullptr;
  if (!settings) return;

  ZUtils::Table<ZUtils::ZorvPlugin*> volumes;
  getParamPluginList(volumes, settings->getParameter("environment_volume"));
  ZUtils::ZorvPlugin* fog = nullptr;
  int32_t fogs = 0;
  for (ZUtils::ZorvPlugin* volume : volumes) {
    if (!volume) continue;
    if (!typeIs(volume, "EnvironmentFog")) {
      logWarning(&logHandler, "Ignoring unsupported volume plug-in : %s (type %s) !", nameOf(volume),
                 volume->getTypeName() ? volume->getTypeName() : "");
      continue;
    }
    // Disabled fogs are not counted, so the warning below appears only when a second fog would
    // really be lost.
    if (paramInt(volume, "enabled") == 0) continue;
    if (!fog) fog = volume;
    ++fogs;
  }
  if (!fog) return;
  if (fogs > 1)
    logWarning(&logHandler, "Found %d enabled environment fogs, but only one is supported. Using %s !", fogs,
               nameOf(fog));

  const float s = unitScale;
  setOption(o, "scatter_fog_enable", Variant(true));
  setOption(o, "scatter_fog_color", Variant(paramColor(fog, "color")));
  setOption(o, "scatter_fog_emission", Variant(paramColor(fog, "emission")));
  // Lengths are converted with unitScale: a distance of 200 at a scale of 0.01 is 2 metres.
  setOption(o, "scatter_fog_distance_meters", Variant(paramFloat(fog, "distance") * s));
  setOption(o, "scatter_fog_transparency", Variant(paramColor(fog, "transparency")));
  // The fallback height is already in metres and is not scaled.
  setOption(o, "scatter_fog_height_meters",
            Variant(paramInt(fog, "use_height") != 0 ? paramFloat(fog, "height") * s : 100000.0f));
  setOption(o, "scatter_fog_affect_sec_rays", Variant(paramInt(fog, "affect_gi") != 0));
  setOption(o, "scatter_fog_scatter_gi", Variant(paramInt(fog, "scatter_gi") != 0));

  // Ray marching stays interactive: at most 100 steps, longer ones instead.
  const int32_t requested = paramInt(fog, "max_steps");
  const int32_t steps = std::min(requested, 100);
  const float step = paramFloat(fog, "step_size") * s;
  // Fewer steps are made longer so that the marched distance stays the same: 400 steps of 0.5
  // become 100 steps of 2, 200 in both cases. A request of 100 or less keeps its own step size.
  const float stepUsed = steps < requested && steps > 0 ? float(requested) / float(steps) * step : step;
  Property* stepOption = option(o, "scatter_fog_raymarch_step_size_meters");
  Property* stepsOption = option(o, "scatter_fog_raymarch_max_steps");
  // Compares with the current options first, so translating the same fog again does not repeat the
  // warning.
  if ((stepsOption && stepsOption->value.intValue() != steps) ||
      (stepOption && stepOption->value.floatValue() != stepUsed)) {
    if (steps < requested)
      logWarning(&logHandler,
                 "Environment fog max steps clamped down from %d to %d to ensure real time performance ! Step size "
                 "changed from %.3f to %.3f to compensate !",
                 requested, steps, double(step), double(stepUsed));
    if (stepOption) stepOption->setValue(Variant(stepUsed));
    if (stepsOption) stepsOption->setValue(Variant(steps));
  }
  setOption(o, "scatter_fog_raymarch_cutoff", Variant(paramFloat(fog, "cutoff_threshold")));

  // Has to run before new graphs are made, because build overwrites the pointers to the old ones.
  // Without a manager it also leaves the record empty, which the options below read as untextured.
  deleteFogGraphs();
  if (shadingGraphManager) {
    MaterialContext materialContext = materialContextOf(load);
    AnimBindContext animContext = animBindContextOf(*this, load);
    ShadingGraphBuildContext context;
    context.materialContext = &materialContext;
    context.animContext = &animContext;
    // A graph that cannot be evaluated goes with all its nodes.
    const auto build = [&](ShadingGraph*& graph, std::initializer_list<std::pair<const char*, ShadingNodeInstance**>>
                                                     nodes,
                           const char* name) {
      graph = shadingGraphManager->createGraph();
      bool any = false;
      for (const auto& [param, node] : nodes) {
        *node = addTextureTimesMultiplier(*graph, fog, param, nullptr, &context, 0, 0, 1.0f);
        // One texture is enough to keep the graph; the node pointers of parameters without one
        // stay null.
        any = any || *node;
      }
      if (any) graph->finalize(name, false);
      // any is tested first because the graph is finalized only when it has a node. A dropped
      // graph takes its nodes along, so the pointers to them are cleared as well.
      if (!any || graph->hasCycle || graph->slotsExhausted || graph->nodes.count == 0) {
        shadingGraphManager->deleteGraph(graph);
        graph = nullptr;
        for (const auto& entry : nodes) *entry.second = nullptr;
      }
    };
    FogGraphs& g = fogGraphs;
    // Both textures share this graph, so if it cannot be evaluated they are lost together; the
    // colour graph is built independently.
    build(g.density, {{"density_tex", &g.densityNode}, {"transparency_tex", &g.transparencyNode}},
          "Global Environment Fog Density and Transparency");
    build(g.color,
          {{"color_tex", &g.colorNode}, {"emission_tex", &g.emissionNode}, {"emission_mult_tex", &g.emissionMultNode}},
          "Global Environment Fog Color and Emission");
  }
  const FogGraphs& g = fogGraphs;
  setOption(o, "scatter_fog_color_tex_mult", Variant(paramFloat(fog, "color_mult")));
  // The graph is checked along with the node, so the flag is set only for a texture whose graph
  // was kept.
  setOption(o, "scatter_fog_has_color_tex", Variant(g.color && g.colorNode));
  setOption(o, "scatter_fog_emission_tex_mult", Variant(paramFloat(fog, "emission_mult")));
  setOption(o, "scatter_fog_has_emission_tex", Variant(g.color && g.emissionNode));
  // One surviving graph is enough for texture mode 2, and ground fog is enabled only when there is
  // none.
  const bool textured = g.density || g.color;
  setOption(o, "scatter_fog_tex_mode", Variant(int32_t(textured ? 2 : 0)));
  setOption(o, "scatter_fog_tex_enable_ground_fog", Variant(!textured));
}

}  // namespace zvdx
