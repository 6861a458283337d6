// Light plug-ins of a parsed scene become light objects in the scene's light
// table: properties read through the parameter copy, the area kinds' mesh
// instances, the object record, and the readers of the parameter groups
// several kinds share.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "utils/core/error_code.h"
#include "utils/core/plugin_manager.h"
#include "zvdx/accel/tlas_wrapper.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/distributed_renderer.h"
#include "zvdx/scene/live_link_services.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_param_readers.h"
#include "zvdx/scene/light_utilities.h"
#include "zvdx/scene/live_link_plugin_values.h"
#include "zvdx/scene/load_material_context.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/scene_animated_meshes.h"
#include "zvdx/scene/scene_animation_destinations.h"
#include "zvdx/shading/material_context.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/translation/anim_param_binder.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/bitmap_frame_sequence.h"
#include "zvdx/translation/param_copy_context.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/sun_position.h"

namespace zvdx {
namespace {

// Turns a light plug-in into a light slot of the scene, either a fresh one or an existing one that
// is read again. Plug-ins that cannot be used are refused before a slot is touched; then the light
// is reset, the common parameters are copied, and a branch per plug-in type calls the readers for
// area, projector, cone, sun and texture parameters. Colour normalisation, the mesh instance, the
// placement's animation and the object record follow. The order matters, since later steps read
// back properties that earlier ones set, such as type, colour, intensity and the texture switch.
constexpr uint32_t kLightMeshMaterialWord = 0x8000000;

// A null plug-in matches no type, so the result of a parameter lookup can be passed in directly.
bool typeNameIs(ZUtils::ZorvPlugin* plugin, const char* name) {
  return plugin && std::strcmp(plugin->getTypeName(), name) == 0;
}

// Copies the parameter into the light property of the same name.
bool copySame(ParamCopyContext& context, LightEx& light, ZUtils::ZorvPlugin* plugin, const char* name) {
  return copyParamToPropertyByName(context, light.properties.find(name), plugin, name, 0);
}
// For parameters whose name differs from that of the property that receives them.
bool copyAs(ParamCopyContext& context, Property* property, ZUtils::ZorvPlugin* plugin, const char* name) {
  return copyParamToPropertyByName(context, property, plugin, name, 0);
}
void setValue(Property* property, const Variant& value) {
  if (property) property->setValue(value);
}
// A property that does not exist reads as black.
ZUtils::Color colorOf(const Property* property) {
  return property ? property->value.colorValue() : ZUtils::Color(0, 0, 0);
}
// An index of -1 means the plug-in has no such parameter.
bool hasParam(ZUtils::ZorvPlugin* plugin, const char* name) { return getParamIndex(plugin, name) != -1; }
int paramInt(ZUtils::ZorvPlugin* plugin, const char* name) { return getParamInt(plugin, getParamIndex(plugin, name)); }
float paramFloat(ZUtils::ZorvPlugin* plugin, const char* name) {
  return getParamFloat(plugin, getParamIndex(plugin, name));
}

// Colour space 2 counts outright, space 1 only with a gamma of 1/2.2. The tolerance of 1e-4
// accepts 0.4545 but not 0.45.
bool isSrgbCurve(int colorSpace, float gamma) {
  return colorSpace == 2 || (colorSpace == 1 && std::fabs(gamma - 0.4545454f) < 1e-4f);
}

// Local time is converted under one lock: the conversion is not reentrant.
std::mutex& localTimeLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// Shared by rectangle, sphere and mesh lights. Decay and double-sidedness are switched explicitly
// to false when the plug-in does not supply them.
void readAreaLightParams(LightEx& light, ZUtils::ZorvPlugin* plugin, ParamCopyContext& context) {
  copySame(context, light, plugin, "invisible");
  copySame(context, light, plugin, "affectReflections");
  if (!copySame(context, light, plugin, "noDecay")) setValue(light.noDecay, Variant(false));
  if (!copySame(context, light, plugin, "doubleSided")) setValue(light.doubleSided, Variant(false));
  // Only the value 2 makes a simple portal; a missing parameter counts as none. For rectangles,
  // translateLights has already refused the value 1.
  setValue(light.simpleLightPortal, Variant(hasParam(plugin, "lightPortal") && paramInt(plugin, "lightPortal") == 2));
}

// Walks down the texture chain from the projector map to its bitmap. Multipliers collect in a
// local factor and tints go into the light's colour, so the caller must have copied colour and
// intensity already. The light gets its texture switch and path only once a bitmap with a usable
// path has been found.
void readProjectorMap(Scene& scene, LightEx& light, ZUtils::ZorvPlugin* plugin, ParamCopyContext& context) {
  ZUtils::ZorvPlugin* m = getParamPluginByName(plugin, "projector_map");
  if (!m) return;
  // Starts as linear; the first node that turns out to be sRGB changes it, and the value 0 below
  // means that nothing has decided yet.
  setValue(light.projector_tex_gamma, Variant(int32_t(0)));
  float factor = 1.0f;
  while (!typeNameIs(m, "TexBitmap")) {
    const char* next;
    if (typeNameIs(m, "TexMaxGamma")) {
      float t = paramFloat(m, "multiplier");
      if (LightEx::intOf(light.projector_tex_gamma) == 0 && isSrgbCurve(paramInt(m, "color_space"), paramFloat(m, "gamma"))) {
        setValue(light.projector_tex_gamma, Variant(int32_t(1)));
        // The conversion takes a colour, so the multiplier passes through as a grey: 0.5 in sRGB
        // becomes about 0.214 linear.
        ZUtils::Color c(t, t, t);
        srgbToLinear(c);
        t = c.r;
      }
      factor *= t;
      next = "input";
    } else if (typeNameIs(m, "TexOutput")) {
      const ZUtils::Color mult = getParamColor(m, getParamIndex(m, "color_mult"));
      // Tints accumulate, because each one multiplies the colour left by the nodes before it.
      const ZUtils::Color c = colorOf(light.color);
      setColorProperty(light.color, ZUtils::Color(c.r * mult.r, c.g * mult.g, c.b * mult.b));
      next = "texmap";
    } else {
      logWarning(&logHandler,
                 "Unsupported texture with type '%s' used as a light texture! Only bitmaps (TexBitmap) are supported !",
                 m->getTypeName());
      return;
    }
    // The name of the input to follow depends on the node type handled above; an unconnected input
    // ends the walk.
    m = getParamPluginByName(m, next);
    if (!m) return;
  }
  ZUtils::ZorvPlugin* b = getParamPluginByName(m, "bitmap");
  if (!b) {
    logWarning(&logHandler, "Missing bitmap buffer for light texture !");
    return;
  }
  if (!typeNameIs(b, "BitmapBuffer")) {
    logWarning(&logHandler, "Unsupported bitmap buffer plug-in type (%s) for light texture ! ", b->getTypeName());
    return;
  }
  const char* file = getParamString(b, getParamIndex(b, "file"));
  ZUtils::CharString path(file ? file : "");
  // An empty result of the path lookup is treated like a missing file name.
  if (!path.isEmpty()) path = scene.pathResolver.resolvePath(path.ptr(), nullptr);
  if (path.isEmpty()) {
    logWarning(&logHandler, "Missing file path in light texture bitmap buffer plug-in !");
    return;
  }
  // The sequence settings are copied here, while the current frame is set by translateLights just
  // before it loads the texture.
  BitmapFrameSequence frames;
  readBitmapFrameSequence(frames, b);
  light.frameSequence.sequence = frames.sequence;
  light.frameSequence.frameNumber = frames.frameNumber;
  light.frameSequence.frameOffset = frames.frameOffset;
  light.frameSequence.iflStartFrame = frames.iflStartFrame;
  light.frameSequence.iflPlaybackRate = frames.iflPlaybackRate;
  light.frameSequence.iflEndCondition = frames.iflEndCondition;
  // The bitmap's own colour space is asked only if no gamma node in the chain has chosen sRGB.
  // Here 3 maps to the setting that takes the gamma from the image.
  if (LightEx::intOf(light.projector_tex_gamma) == 0) {
    const int cs = paramInt(b, "color_space");
    if (isSrgbCurve(cs, paramFloat(b, "gamma")))
      setValue(light.projector_tex_gamma, Variant(int32_t(1)));
    else if (cs == 3)
      setValue(light.projector_tex_gamma, Variant(int32_t(2)));
  }
  // With an intensity of 10 and two linear multipliers of 0.5 and 0.8 the factor is 0.4 and the
  // light ends at 4.
  setValue(light.intensity, Variant(LightEx::floatOf(light.intensity) * factor));
  const ZUtils::Color mult = getParamColor(m, getParamIndex(m, "color_mult"));
  const ZUtils::Color c = colorOf(light.color);
  setColorProperty(light.color, ZUtils::Color(c.r * mult.r, c.g * mult.g, c.b * mult.b));
  setValue(light.use_texture, Variant(true));
  // Stored after the gamma setting, which loadLightProjectorTexture reads together with the path.
  setValue(light.projector_tex_filepath, Variant(path));
  (void)context;
}

// Spot and direct lights name these parameters alike but keep them in separate properties, so the
// plug-in type picks the pair.
void readMaxLightCones(LightEx& light, ZUtils::ZorvPlugin* plugin, ParamCopyContext& context) {
  copySame(context, light, plugin, "overshoot");
  if (typeNameIs(plugin, "LightSpotMax")) {
    copyAs(context, light.hotspot_spot, plugin, "hotspot");
    copyAs(context, light.fallsize_spot, plugin, "fallsize");
  } else {
    copyAs(context, light.hotspot_direct, plugin, "hotspot");
    copyAs(context, light.fallsize_direct, plugin, "fallsize");
  }
  copySame(context, light, plugin, "shape_type");
  copySame(context, light, plugin, "rect_aspect");
}

// Common to the omni, spot and direct lights of this family. The projector map scales the colour
// and intensity that translateLights has copied beforehand.
void Scene::readMaxLightParams(LightEx& light, ZUtils::ZorvPlugin* plugin, ParamCopyContext& context) {
  readProjectorMap(*this, light, plugin, context);
  for (const char* name : {"decay_type", "decay_start", "near_attenuation", "near_attenuation_start",
                           "near_attenuation_end", "far_attenuation", "far_attenuation_start", "far_attenuation_end",
                           "shadowShape"})
    copySame(context, light, plugin, name);
  // The plug-in's unnumbered radius is the first of three, so it goes into the property numbered
  // 0.
  copyAs(context, light.shadowRadius0, plugin, "shadowRadius");
  copySame(context, light, plugin, "shadowRadius1");
  copySame(context, light, plugin, "shadowRadius2");
  setValue(light.soft_shadows, Variant(true));
  copyAs(context, light.area_speculars, plugin, "areaSpeculars");
}

// Besides the light's own sky properties this fills the cloud settings of the renderer options.
// The up vector has to be read here before the caller derives altitude and azimuth from it.
void Scene::readSunParams(LightEx& light, ZUtils::ZorvPlugin* plugin, ParamCopyContext& context) {
  for (const char* name : {"turbidity", "ozone", "size_multiplier", "sky_model", "horiz_illum", "color_mode",
                           "ground_albedo", "blend_angle", "horizon_offset", "water_vapour"})
    copySame(context, light, plugin, name);
  light.up = getParamVector(plugin, getParamIndex(plugin, "up_vector"));
  copySame(context, light, plugin, "invisible");
  // Runs after the sky parameters and the up vector are in place, so that it works from the new
  // values.
  light.updateSkyProperties();
  // Clouds live in the renderer options and not in the light, so with several suns the one
  // translated last that supplies them decides.
  if (!rendererOptions) return;
  static const char* const kClouds[][2] = {
      {"env_cloud_enable", "clouds_on"},           {"env_cloud_shadow_enable", "clouds_ground_shadows"},
      {"env_cloud_density", "clouds_density"},     {"env_cloud_variety", "clouds_variety"},
      {"env_cloud_cirrus_amount", "clouds_cirrus_amount"}, {"env_cloud_offset_x", "clouds_offset_x"},
      {"env_cloud_offset_y", "clouds_offset_y"},   {"env_cloud_start", "clouds_height"},
      {"env_cloud_range", "clouds_thickness"},     {"env_cloud_phase_x", "clouds_phase_x"},
      {"env_cloud_phase_y", "clouds_phase_y"}};
  for (const auto& [option, param] : kClouds)
    copyAs(context, rendererOptions->properties->find(option), plugin, param);
}

// Ends in one of three ways: a constant colour, a texture material the light holds a use of, or no
// texture at all. The caller must have copied the texture switch before, as it decides whether a
// constant colour is taken over.
void Scene::readLightTexture(LightEx& light, ZUtils::ZorvPlugin* plugin, const char* paramName,
                             ParamCopyContext& context, LoadTempData& load) {
  if (ZUtils::ZorvPlugin* texture = getParamPluginByName(plugin, paramName)) {
    if (typeNameIs(texture, "TexAColor")) {
      const ZUtils::AColor c = getParamAColor(texture, getParamIndex(texture, "texture"));
      // An opaque constant texture is no more than a colour, so no material is made for it. With
      // an alpha of 0.5 it would go on to become a texture material.
      if (std::fabs(c.alpha - 1.0f) <= 1e-4f) {
        // With the switch off, the light keeps the colour it already has.
        if (LightEx::boolOf(light.use_texture)) setColorProperty(light.color, c.color);
        setValue(light.use_texture, Variant(false));
        return;
      }
    }
    if (!materialManager) return;
    MaterialContext materialContext;
    materialContext.sceneId = sceneId;
    materialContext.assetIndex = load.asset ? load.asset->assetId : -1;
    materialContext.pathResolver = load.asset ? load.asset->pathResolver : nullptr;
    AnimBindContext animContext = animBindContextOf(*this, load);
    // The light keeps the record's BRDF position.
    const int32_t index = materialManager->addTextureMaterial(0, plugin, paramName, materialContext, animContext);
    // On failure the light is left without a new material, and bakeLightTextures skips a texture
    // whose id is invalid.
    if (index == kInvalidMaterialIndex) return;
    light.textureMaterialId = index;
    setValue(light.rect_has_texture, Variant(true));
    // The light holds the complement of the manager's index, so material 4 is kept as -5 and has
    // to be inverted for each lookup.
    if (MaterialManager::MaterialEx* material = materialManager->getMaterial(~index)) {
      const int32_t before = material->useCount;
      materialManager->addMaterialUse(~index, 1);
      // The set of used materials changes only when this one was unused before, which both 0 and
      // -1 stand for. Going from 1 to 2 needs no update.
      if (before == 0 || before == -1) materialManager->usedDirty = true;
    }
    // Animated materials are noted only for loaded assets; a live link light is left out here, as
    // it is from property animation.
    if (!load.isLiveLink() && materialManager->isMaterialAnimated(index)) animatedLightTextureMaterials.insert(index);
    // An image sequence is read again for each frame of the light's asset.
    if (MaterialManager::MaterialEx* material = materialManager->getMaterial(~index);
        material && !load.isLiveLink() && load.asset && light.slotIndex >= 0 &&
        std::any_of(std::begin(material->graphs), std::end(material->graphs),
                    [](const ShadingGraph* g) { return g && !g->animatedTextures.empty(); }))
      animatedLightTextures[light.slotIndex] = AnimatedLightTexture{load.asset->assetId, -1};
    lightsDirty = true;
    lightTexturesDirty = true;
    return;
  }
  // Without a texture plug-in the parameter may still hold a plain colour. It is taken only if the
  // switch was on, and the switch then goes off because there is nothing to sample.
  const int index = getParamIndex(plugin, paramName);
  if (LightEx::boolOf(light.use_texture) && index != -1 && isParamValueUsable(plugin, index, false, 0, 0))
    copyAs(context, light.color, plugin, paramName);
  setValue(light.use_texture, Variant(false));
}

// For a light placed by its own plug-in and not by an instancer.
bool Scene::translateLights(int32_t lightIndex, Plugin* pluginObject, LoadTempData& load, BLASWrapper*& oldMesh) {
  return translateLights(lightIndex, pluginObject, nullptr, load, oldMesh);
}

// A lightIndex of -1 allocates a slot; any other value reads the plug-in again into that slot,
// which keeps its object record. Returns false if no light was translated. oldMesh receives a mesh
// that the light no longer uses, and stays null when that was a shared unit mesh.
bool Scene::translateLights(int32_t lightIndex, Plugin* pluginObject, const LightInstanceInfo* info,
                            LoadTempData& load, BLASWrapper*& oldMesh) {
  // Cleared first, so that every early return hands back null.
  oldMesh = nullptr;
  ZUtils::ZorvPlugin* plugin = livelink::zorvOf(pluginObject);
  if (!plugin) return false;
  const char* typeName = plugin->getTypeName();
  const char* pluginName = plugin->getName() ? plugin->getName() : "";
  auto is = [&](const char* name) { return std::strcmp(typeName, name) == 0; };
  if (is("LightDome")) return false;
  // Portal kind 1 is refused, while kind 2 carries on and becomes a simple portal in
  // readAreaLightParams.
  if (is("LightRectangle") && paramInt(plugin, "lightPortal") == 1) {
    logWarning(&logHandler, "Skipping unsupported non-simple portal light %s !", pluginName);
    return false;
  }
  BLASWrapper* lightMesh = nullptr;
  // The geometry is loaded before a slot is allocated or reset, so a failed load leaves the light
  // table and an existing light as they were.
  if (is("LightMesh")) {
    LoadGeometryResult result;
    ZUtils::ErrorCode error;
    result.blases = &load.newBLASes;
    result.error = &error;
    MeshFilePlacement placement;
    lightMesh = loadGeometry(getParamPluginByName(plugin, "geometry"), load, load.evaluationTime, load.asset, result,
                             &placement);
    if (!lightMesh) {
      logWarning(&logHandler, "LightMesh '%s' is missing its geometry or it cannot be loaded, skipping it! (%s)",
                 pluginName, error.record() ? error.record()->message : "");
      return false;
    }
  }

  const bool newSlot = lightIndex == -1;
  LightEx* light = newSlot ? lightAt(allocateLight(false)) : lightAt(lightIndex);
  if (!light || light->deleted) return false;
  if (!newSlot) {
    // The slot may be about to change its type, and its tracks are bound anew below; old ones left
    // in place would drive the properties twice.
    light->destroySunState();
    if (auto it = lightTrackLists.find(light->slotIndex); it != lightTrackLists.end()) {
      animation.destroyList(&it->second);
      lightTrackLists.erase(it);
    }
  }
  // Parameters that the plug-in does not supply then fall back to defaults instead of keeping
  // values from the previous translation.
  light->properties.resetToDefaults();
  // Kept while the light looks its profile and texture up again, so that
  // one it uses again is not unloaded in between.
  const IESHandle keptIES = light->iesHandle;
  const TextureHandle keptTexture = light->textureHandle;
  light->iesHandle.release();
  light->textureHandle.release();
  light->sourceAsset = load.asset ? load.asset->assetId : -1;
  light->name = pluginName;
  light->recordIndex = -1;
  // Gives up the old texture material before readLightTexture may take a use of a new one.
  releaseLightTextureMaterial(light);

  const bool isSun = is("SunLight");
  const bool isIES = is("LightIES") || is("LightIESMax");
  ParamCopyContext context;
  context.tracks = &animation;
  context.binder = &load.binder;
  context.settings = &load.animationSettings;
  // The tracks of the light's properties go with the light.
  context.trackList = &lightTrackLists[light->slotIndex];
  // Over a live link, changes arrive from the host, so parameters are copied without tracks.
  context.noAnimation = load.isLiveLink() ? 1 : 0;

  ZUtils::Transform placement = getParamTransform(plugin, getParamIndex(plugin, "transform"));
  if (info) {
    // An instanced light is lit whatever the plug-in's own switch says.
    setValue(light->enabled, Variant(true));
    // The instancer's transform is applied around the light's own, and the up-axis change below
    // around both.
    placement = combineTransforms(info->transform, placement);
  } else {
    copySame(context, *light, plugin, "enabled");
  }
  placement = combineTransforms(load.upAxisTransform, placement);
  light->transform = placement;

  // On the sun, colour and intensity go by other parameter names.
  copyAs(context, light->color, plugin, isSun ? "filter_color" : "color");
  if (isIES)
    setValue(light->intensity, Variant(1.0f));
  else
    copyAs(context, light->intensity, plugin, isSun ? "intensity_multiplier" : "intensity");
  if (isSun || isIES)
    setValue(light->quantity, Variant(int32_t(0)));
  else
    copyAs(context, light->quantity, plugin, "units");
  for (const char* name : {"diffuse_contribution", "specular_contribution", "affectDiffuse", "affectSpecular"})
    copySame(context, *light, plugin, name);
  // Stays off for the sun and for plug-ins without the parameter.
  setValue(light->use_global_light_level,
           Variant(!isSun && hasParam(plugin, "use_global_light_level") && paramInt(plugin, "use_global_light_level") != 0));
  copySame(context, *light, plugin, "shadows");
  copySame(context, *light, plugin, "shadowBias");

  auto setType = [&](LightType type) { setValue(light->Light::type, Variant(int32_t(type))); };
  BLASWrapper* mesh = nullptr;
  float iesMaxIntensity = 0.0f;
  if (is("LightOmni")) {
    setType(kLightOmni);
    copyAs(context, light->area_speculars, plugin, "areaSpeculars");
  } else if (is("LightSpot")) {
    setType(kLightSpot);
    setValue(light->soft_shadows, Variant(true));
    copySame(context, *light, plugin, "shadowRadius");
    copyAs(context, light->area_speculars, plugin, "areaSpeculars");
    for (const char* name : {"falloffType", "decay", "coneAngle", "penumbraAngle", "dropOff", "barnDoor",
                             "barnDoorLeft", "barnDoorRight", "barnDoorTop", "barnDoorBottom", "useDecayRegions",
                             "startDistance1", "endDistance1", "startDistance2", "endDistance2", "startDistance3",
                             "endDistance3"})
      copySame(context, *light, plugin, name);
  } else if (is("LightDirect") || is("MayaLightDirect") || is("LightDirectModo")) {
    setType(kLightDirect);
  } else if (is("LightOmniMax")) {
    setType(kLightMaxOmni);
    readMaxLightParams(*light, plugin, context);
  } else if (is("LightSpotMax") || is("LightDirectMax")) {
    // The type is set before the readers run and is read back as the light's kind further down.
    setType(is("LightSpotMax") ? kLightMaxSpot : kLightMaxDirect);
    readMaxLightParams(*light, plugin, context);
    readMaxLightCones(*light, plugin, context);
  } else if (isIES) {
    setType(kLightIES);
    const char* file = getParamString(plugin, getParamIndex(plugin, "ies_file"));
    ZUtils::CharString path(file ? file : "");
    if (!path.isEmpty()) path = pathResolver.resolvePath(path.ptr(), nullptr);
    setValue(light->ies_file, Variant(path));  // its hook loads the profile
    // Valid only after the file property is set, since that is what loads the profile.
    const IESProfileInfo profile = light->iesInfo();
    iesMaxIntensity = profile.maxIntensity;
    const int soft = paramInt(plugin, "soft_shadows");
    // Three settings in one number: 0 is off, 1 gives soft shadows, and 2 gives soft illumination
    // as well.
    setValue(light->soft_shadows, Variant(soft != 0));
    setValue(light->soft_illumination, Variant(soft == 2));
    copySame(context, *light, plugin, "area_speculars");
    Property* sizes[4] = {light->ies_light_width, light->ies_light_length, light->ies_light_height,
                          light->ies_light_diameter};
    const char* sizeNames[4] = {"ies_light_width", "ies_light_length", "ies_light_height", "ies_light_diameter"};
    for (int i = 0; i < 4; ++i) copyAs(context, sizes[i], plugin, sizeNames[i]);
    // A shape of -1 leaves the shape to the profile, so the override is switched off.
    if (paramInt(plugin, "ies_light_shape") == -1) {
      setValue(light->ies_override_file_shape, Variant(false));
      setValue(light->ies_light_shape, Variant(int32_t(1)));
      bool allZero = true;
      // Only if all four sizes are practically zero do they become 0.1 each; a single usable size
      // keeps the others as read.
      for (Property* p : sizes) allZero = allZero && LightEx::floatOf(p) < 1e-12f;
      if (allZero)
        for (Property* p : sizes) setValue(p, Variant(0.1f));
    } else {
      setValue(light->ies_override_file_shape, Variant(true));
      copySame(context, *light, plugin, "ies_light_shape");
    }
    const float power = paramFloat(plugin, "power");
    const bool override = paramInt(plugin, "override_prescribed_power") != 0;
    const bool rescale = paramInt(plugin, "rescale_max_intensty") != 0;
    const float newMax = paramFloat(plugin, "new_max_intensity");
    // The mode is 0 for the profile as it is, 1 for a given power, 2 for a power that overrides
    // the prescribed one, and 3 for a rescaled maximum alone. A positive power takes precedence
    // over rescaling.
    int32_t mode = 0;
    if (power > 0.0f) {
      mode = override ? 2 : 1;
    } else if (rescale) {
      mode = 3;
    }
    setValue(light->ies_intensity_mode, Variant(mode));
    if (power > 0.0f)
      copyAs(context, light->intensity, plugin, "power");
    else if (rescale)
      copyAs(context, light->intensity, plugin, "new_max_intensity");
    else
      setValue(light->intensity, Variant(profile.integratedFlux));
    // With both given, the power is scaled by the ratio of the maxima: a power of 800, a profile
    // maximum of 1000 and a new maximum of 500 give 400.
    if (power > 0.0f && rescale && iesMaxIntensity > 0.0f)
      setValue(light->intensity, Variant(newMax / iesMaxIntensity * LightEx::floatOf(light->intensity)));
    const ZUtils::Color c = colorOf(light->color);
    // The colour is brought to a mean of 1 before the filter tints it, so it carries hue and not
    // brightness: (0.5, 0.25, 0) has a mean of 0.25 and becomes (2, 1, 0). The normalisation
    // further down may then move the excess into the intensity.
    const float mean = (c.r + c.g + c.b) * 0.33333334f;
    const ZUtils::Color filter = getParamColor(plugin, getParamIndex(plugin, "filter_color"));
    // A black colour has no mean to normalise by: it stays black.
    const float scale = mean > 0.0f ? 1.0f / mean : 0.0f;
    setColorProperty(light->color, ZUtils::Color(c.r * scale * filter.r, c.g * scale * filter.g, c.b * scale * filter.b));
  } else if (is("LightRectangle")) {
    setType(kLightRectangle);
    readAreaLightParams(*light, plugin, context);
    for (const char* name : {"is_disc", "u_size", "v_size", "directional", "ignoreLightNormals"})
      copySame(context, *light, plugin, name);
    // Has to precede readLightTexture, which reads this switch and may turn it off.
    copyAs(context, light->use_texture, plugin, "use_rect_tex");
    copySame(context, *light, plugin, "tex_resolution");
    readLightTexture(*light, plugin, "rect_tex", context, load);
    // A disc without a texture still gets a baked mask, whose size is fixed at 512 whatever the
    // plug-in's resolution is.
    if (LightEx::boolOf(light->is_disc) &&
        (!LightEx::boolOf(light->use_texture) || light->textureMaterialId == kInvalidMaterialIndex))
      setValue(light->tex_resolution, Variant(int32_t(512)));
    if (LightEx::boolOf(light->is_disc)) lightTexturesDirty = true;  // the disc mask
    // Rectangles share one unit mesh, so the sizes stay in the light's properties and not in the
    // mesh.
    mesh = getUnitLightRectangle(load.newBLASes);
  } else if (is("LightSphere")) {
    setType(kLightSphere);
    readAreaLightParams(*light, plugin, context);
    copySame(context, *light, plugin, "radius");
    // Spheres share a mesh per segment count: two lights with 16 segments use the same one.
    mesh = getUnitLightSphere(load.newBLASes, paramInt(plugin, "sphere_segments"));
  } else if (is("LightMesh")) {
    setType(kLightMesh);
    readAreaLightParams(*light, plugin, context);
    copyAs(context, light->use_texture, plugin, "use_tex");
    copySame(context, *light, plugin, "tex_resolution");
    readLightTexture(*light, plugin, "tex", context, load);
    mesh = lightMesh;
  } else if (isSun) {
    setType(kLightSun);
    readSunParams(*light, plugin, context);
    float altitude = 0.0f, azimuth = 0.0f;
    // Uses the final placement, up-axis change included, and the up vector that readSunParams has
    // just stored.
    directionToAltitudeAzimuth(placement, light->up, altitude, azimuth);
    setValue(light->altitude, Variant(altitude));
    setValue(light->azimuth, Variant(azimuth));
  } else {
    logWarning(&logHandler, "Found unsupported light with type %s (%s) !", typeName, pluginName);
  }

  // Rounds to the nearest frame, with halves going up: 12.5 gives frame 13. It must be set before
  // the projector texture is loaded for that frame.
  light->frameSequence.frame = int32_t(std::floor(load.evaluationTime + 0.5));
  const int32_t kind = light->lightType();
  if (kind == kLightMaxOmni || kind == kLightMaxSpot || kind == kLightMaxDirect) loadLightProjectorTexture(*light);

  // Colours end with their largest component at most 1.
  const ZUtils::Color c = colorOf(light->color);
  const float m = std::max({c.r, c.g, c.b});
  // Only scales down. A colour of (4, 2, 1) at intensity 10 becomes (1, 0.5, 0.25) at 40, which
  // emits the same amount; colours already within 1 are left alone.
  if (m > 1.0f) {
    bool scale = !isIES;
    const int32_t mode = LightEx::intOf(light->ies_intensity_mode);
    // An IES light takes part only if its intensity comes from a power, or from a new maximum on a
    // profile whose own maximum is positive.
    if (isIES) scale = mode == 1 || mode == 2 || (mode == 3 && iesMaxIntensity > 0.0f);
    if (!isIES || scale) setColorProperty(light->color, ZUtils::Color(c.r / m, c.g / m, c.b / m));
    // For other lights the intensity takes up the factor only for the sun or when the quantity is
    // 0; with other units just the colour is divided.
    if ((!isIES && (kind == kLightSun || LightEx::intOf(light->quantity) == 0)) || (isIES && scale))
      setValue(light->intensity, Variant(LightEx::floatOf(light->intensity) * m));
  }

  // The mesh instance of the area kinds; its transform stays identity, the
  // light's placement is applied by the light code.
  int32_t instance = -1;
  if (mesh) {
    createMainTLAS();
    if (newSlot || light->geometryInstance == -1) {
      instance = tlas->addInstance(mesh, nullptr, kLightMeshMaterialWord);
      if (kind == kLightMesh) tlas->registerGeometryOffsets(mesh);
    } else {
      const ZUtils::Transform identity;
      // Swapping the mesh keeps the instance index, so whatever refers to the light by that index
      // stays valid.
      BLASWrapper* previous =
          tlas->replaceInstanceBLAS(light->geometryInstance, mesh, &identity, kLightMeshMaterialWord, false);
      if (previous && kind == kLightMesh) tlas->registerGeometryOffsets(mesh);
      // The caller gets only meshes that belonged to this light alone; shared unit meshes are
      // filtered out.
      oldMesh = filterUnitMesh(previous);
      instance = light->geometryInstance;
    }
  }
  if (newSlot) {
    light->geometryInstance = instance;
  } else if (instance == -1 && light->geometryInstance != -1) {
    // The light had a mesh before but its new kind has none, so the instance goes as well.
    oldMesh = filterUnitMesh(removeInstance(light->geometryInstance));
    light->geometryInstance = -1;
  } else if (instance != -1) {
    light->geometryInstance = instance;
  }
  light->mesh = mesh;

  // The placement's own track, unless the host moves the light or an
  // instancer placed it.
  if (!load.isLiveLink() && !info) {
    // The up-axis transform is passed along so that animated placements get the same change of
    // axes as the static one above.
    AnimParamBinder::BoundParam* moved = load.binder.bindParam(plugin, "transform", animation, load.animationSettings,
                                                               kAnimTransform, &load.upAxisTransform, nullptr, -1, -1);
    if (moved && moved->track) {
      static_cast<AnimSequence<ZUtils::Transform>*>(moved->track)->setDestination(new AnimDstLightTransform(light));
      // Linked to the light's own list, so that the next translation of this slot destroys the
      // track with the others.
      animation.linkSequence(&lightTrackLists[light->slotIndex], moved->track);
    }
  }

  const ZUtils::Vector pivot = getParamVector(plugin, getParamIndex(plugin, "pivot_offset"));
  // A light that is read again keeps its id, name and parent, so only new ones are entered here.
  if (newSlot) {
    ZUtils::CharString name;
    MovableUID parent = kInvalidMovableUID;
    if (info) {
      name = info->name;
      parent = info->parentId;
    } else {
      makeScenePath(name, parent, pluginObject, load);
    }
    if (objectTreeMode)
      light->id = objects.addObject(placement, pivot, name, ZUtils::CharString(pluginName), parent, load.yUp, light->geometryInstance, 1);
    else
      light->id = objects.addDetachedObject(placement, pivot, light->geometryInstance, ZUtils::CharString());
    registerLight(light);
    if (currentGroupId >= 0) {
      // The new record becomes the head of the group's list and ties the slot and object id to
      // that group.
      GeneratedGeometryRecord*& list = instanceGroups[currentGroupId];
      GeneratedGeometryRecord* record = newRemovalRequest(-1, light->slotIndex, light->id);
      record->next = list;
      list = record;
    }
    // The map holds one id per plug-in, so instanced lights, which can share a plug-in, are not
    // entered.
    if (!info && light->id >= 0 && !load.isLiveLink()) load.pluginObjects[pluginObject] = light->id;
    light->liveLinkMark = load.isLiveLink() ? 1 : 0;
  }
  // The second index is the light's mesh instance, which a change may replace.
  if (load.isLiveLink() && load.asset->liveLink->distributedRenderer)
    load.asset->liveLink->distributedRenderer->registerPlugin(pluginObject, ToviraZorvDistributedRenderer::kLightNode,
                                                              light->slotIndex, light->geometryInstance);
  // A light without a mesh instance adds just its position to the load's bounds.
  if (light->geometryInstance == -1) {
    for (int i = 0; i < 3; ++i) {
      load.boundsMin[i] = std::min(load.boundsMin[i], placement.offset[i]);
      load.boundsMax[i] = std::max(load.boundsMax[i], placement.offset[i]);
    }
  }

  if (kind == kLightSun) {
    std::tm local{};
    {
      std::lock_guard<std::mutex> guard(localTimeLock());
      const std::time_t now = std::time(nullptr);
      localtime_r(&now, &local);
    }
    // The C library counts months from 0 and years from 1900, so a month of 0 and a year of 100
    // mean January 2000.
    setValue(light->date, Variant(Variant::DateValue{local.tm_mday, local.tm_mon + 1, local.tm_year + 1900}));
    setValue(light->time, Variant(Variant::TimeValue{local.tm_hour, local.tm_min, local.tm_sec}));
    // Both properties are flagged as modified, because their values come from the clock and not
    // from the plug-in.
    for (Property* p : {light->date, light->time})
      if (p) p->setFlags(p->flags | Property::Modified);
  }

  light->gpuRecordDirty[0] = light->gpuRecordDirty[1] = true;
  if (light->mesh) light->meshDirty = true;
  lightsDirty = true;
  if (light->id >= 0) markObjectChanged(light->id);
  (void)keptIES;
  (void)keptTexture;
  return true;
}

}  // namespace zvdx
