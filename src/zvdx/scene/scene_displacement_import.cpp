// The displacement and subdivision settings of a node's geometry chain:
// texture displacement of displaced and smoothed meshes, the subdivision
// level of smoothed meshes and the OpenSubdiv settings of the base mesh.
#include <algorithm>
#include <cstring>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "zvdx/device/log_handler.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/scene/load_material_context.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {
namespace {

bool typeIs(ZUtils::ZorvPlugin* plugin, const char* type) {
  return plugin && std::strcmp(plugin->getTypeName(), type) == 0;
}
int readInt(ZUtils::ZorvPlugin* p, const char* name) { return getParamInt(p, getParamIndex(p, name)); }
float readFloat(ZUtils::ZorvPlugin* p, const char* name) { return getParamFloat(p, getParamIndex(p, name)); }
bool usable(ZUtils::ZorvPlugin* p, const char* name) {
  return isParamValueUsable(p, getParamIndex(p, name), false, 0, 0);
}

}  // namespace

// Works in two exclusive ways: a usable displacement texture fills the displacement values and
// returns, otherwise only a subdivision level is looked for. Both outputs are reset first, so an
// early return never leaves values of an earlier node.
void Scene::loadDisplacement(Plugin* geometry, LoadTempData& load, bool& requested, DisplacementSettings& settings) {
  requested = false;
  settings = DisplacementSettings();
  DisplacementParams& d = settings.params;
  ZUtils::ZorvPlugin* plugin = ZUtils::ZorvPlugin::fromObject(geometry);
  if (!plugin) return;
  // The name goes to %s in the log messages, which must not receive null.
  const char* name = plugin->getName() ? plugin->getName() : "";
  const bool smoothed = typeIs(plugin, "GeomStaticSmoothedMesh");
  const bool displaced = typeIs(plugin, "GeomDisplacedMesh");

  if ((smoothed || displaced) && (usable(plugin, "displacement_tex_float") || usable(plugin, "displacement_tex_color"))) {
    requested = true;
    d.subdivLevel = -1;
    d.textureMaterial = kInvalidMaterialIndex;
    const int displace2d = readInt(plugin, "displace_2d");
    const int vector = readInt(plugin, "vector_displacement");
    // Only 0 and 3 are accepted. Any other value leaves requested true, with level 0 and no
    // texture material.
    if (vector != 0 && vector != 3) {
      d.subdivLevel = 0;
      logWarning(&logHandler, "Unsupported displacement type (%d) for mesh '%s'", vector, name);
      return;
    }
    if (displace2d) {
      d.mode = 0;
      if (!displacementEmulate2d) {
        logWarning(&logHandler,
                   "Skipping displacement of type \"2D\" for mesh '%s'. Emulation through 3D displacement is "
                   "disabled in settings.",
                   name);
        // Drops the mode and level set so far; requested stays true.
        settings = DisplacementSettings();
        return;
      }
      logInfo(&logHandler,
              "Displacement type \"2D\" for mesh '%s' is emulated with actual geometry tessellation and uses more "
              "memory.",
              name);
    } else {
      d.mode = vector == 3 ? 2 : 0;
    }
    const bool floatTexture = usable(plugin, "displacement_tex_float");
    // A float texture wins over the vector type: vector_displacement 3 gives mode 2 only with a
    // colour texture, and mode 1 when displacement_tex_float is usable.
    if (floatTexture) d.mode = 1;
    const char* parameter = floatTexture ? "displacement_tex_float" : "displacement_tex_color";
    if (materialManager) {
      MaterialContext context;
      context.sceneId = sceneId;
      context.assetIndex = load.asset ? load.asset->assetId : -1;
      context.pathResolver = load.asset ? load.asset->pathResolver : nullptr;
      AnimBindContext animContext = animBindContextOf(*this, load);
      const int32_t position = materialManager->addTextureMaterial(1, plugin, parameter, context, animContext);
      // Stored as the bitwise complement: position 5 becomes -6, and ~(-6) gives 5 back for the
      // manager call below. The invalid index is kept as it is so that comparisons with it still
      // work.
      d.textureMaterial = position == kInvalidMaterialIndex ? position : ~position;
    }
    // Compares the first 8 characters only, so every type name that starts with TexMulti counts.
    if (ZUtils::ZorvPlugin* texture = getParamPluginByName(plugin, parameter))
      if (std::strncmp(texture->getTypeName(), "TexMulti", 8) == 0) d.isTexMulti = 1;
    // The set holds the complemented index, the same form as d.textureMaterial. Assets of a live
    // link are left out.
    if (d.textureMaterial != kInvalidMaterialIndex && !(load.asset && load.asset->liveLink) && materialManager &&
        materialManager->isMaterialAnimated(~d.textureMaterial))
      animatedDisplacementMaterials.insert(d.textureMaterial);
    d.shift = readFloat(plugin, "displacement_shift");
    d.amount = readFloat(plugin, "displacement_amount");
    // Only the amount is scaled, not the shift: an amount of 2 with a default of 0.5 ends as 1.
    if (readInt(plugin, "use_globals")) d.amount *= defaultDisplacementAmount;
    if (readInt(plugin, "use_bounds")) {
      const ZUtils::Color lo = getParamColor(plugin, getParamIndex(plugin, "min_bound"));
      const ZUtils::Color hi = getParamColor(plugin, getParamIndex(plugin, "max_bound"));
      d.minBound[0] = lo.r, d.minBound[1] = lo.g, d.minBound[2] = lo.b;
      d.maxBound[0] = hi.r, d.maxBound[1] = hi.g, d.maxBound[2] = hi.b;
    }
    return;
  }
  // A displaced mesh without a usable texture keeps the default settings; the base mesh's
  // subdivision is not consulted.
  if (displaced) return;

  // Only max_subdivs raises requested here. The global level and the fallback of 2 are noted but
  // do not ask for subdivision by themselves.
  if (smoothed) {
    if (readInt(plugin, "use_globals")) {
      d.subdivLevel = defaultDisplacementLevel;
    } else if (plugin->getParameter("max_subdivs")) {
      d.subdivLevel = maxSubdivsToLevel(readInt(plugin, "max_subdivs"));
      requested = true;
    } else {
      d.subdivLevel = 2;
    }
  }
  // The chain's own cycle guard ends a wrapper loop as a broken chain.
  Plugin* base = isGeometryWrapper(geometry) ? followGeometryWrappers(geometry, nullptr) : geometry;
  // The level is cleared, but requested keeps what max_subdivs may have set.
  if (!base) {
    d.subdivLevel = 0;
    return;
  }
  ZUtils::ZorvPlugin* mesh = ZUtils::ZorvPlugin::fromObject(base);
  if (!typeIs(mesh, "GeomStaticMesh")) return;
  // An explicit 0 stops here and keeps the level found so far; a missing switch does not block the
  // level below.
  if (mesh->getParameter("osd_subdiv_enable") && readInt(mesh, "osd_subdiv_enable") == 0) return;
  if (mesh->getParameter("osd_subdiv_level")) {
    // Replaces the level of a smoothed mesh above it. A value of 9 becomes 5 and -2 becomes 0.
    d.subdivLevel = std::clamp(readInt(mesh, "osd_subdiv_level"), 0, 5);
    requested = true;
  }
}

}  // namespace zvdx
