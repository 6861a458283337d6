/*
 * Builds the table that pairs scatter property names with plug-in parameter names, and resolves
 * each pair to indexes at read time. addScatterPluginParamRows feeds a fixed list through
 * mapPluginParameter, which appends one row per scalar and three per vector. Later,
 * scatterRowProperty finds a row's property in a given list and scatterRowParameterIndex its
 * parameter in a given description. Both cache what they find and compare the cached entry's name
 * before using it, so the table must be filled before rows are read.
 */
#include "zvdx/scene/scatter_plugin_param_table.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/zorv/runtime/zorv_parameter_list.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
#include "zvdx/scene/morva_scatter_ex.h"

namespace zvdx {

namespace {

// One line of the fixed list below, before vectors are split into components.
struct ParamRowSource {
  const char* keyPath;
  const char* pluginParameter;
  ParamConverter converter;
  bool isVector;
};

// Per description, one index per row; -2 not looked up yet. Descriptions
// live as long as their types, so an address may come back for another type:
// every cached index is checked against the row's name before it is used.
struct ParameterIndexCache {
  // Guards the map and the index vectors inside it.
  std::mutex lock;
  std::unordered_map<const ZUtils::ZorvParameterListDesc*, std::vector<int32_t>> indexes;
};

ParameterIndexCache& parameterIndexCache() {
  static ParameterIndexCache cache;
  return cache;
}

// Compares by text, as equal names may sit at different addresses. A negative index, a missing
// definition or a null name counts as no match.
bool definesAt(const ZUtils::ZorvParameterListDesc& desc, int32_t index, const char* name) {
  const ZUtils::ZorvParameterListDesc::ParamDef* def = index >= 0 ? desc.getParamDef(index) : nullptr;
  return def && def->name && name && std::strcmp(def->name, name) == 0;
}

}  // namespace

// Built at the first call, so code that runs during static initialisation can use it too.
ScatterPluginParamTable& scatterPluginParamTable() {
  static ScatterPluginParamTable table;
  return table;
}

// 0 gives 68 and 2 gives 67; 1 and every other number give 66.
int scatterTypeFromPlugin(int value) { return value == 0 ? 68 : value == 2 ? 67 : 66; }
// 1 gives 27, the UV mode of the surface switching hook; everything else gives 26, the random
// mode.
int surfaceModeFromPlugin(int value) { return value == 1 ? 27 : 26; }
// 1 gives 6 and 2 gives 7; 0 and every other number give 5.
int uvPatternFromPlugin(int value) { return value == 1 ? 6 : value == 2 ? 7 : 5; }

// The row keeps the pluginParameter pointer itself, so the text must live as long as the table;
// string literals do. A converter is stored for scalar rows only, and the vector entries of the
// list below pass an empty one.
void MorvaScatterEx::mapPluginParameter(const char* keyPath, const char* pluginParameter,
                                        ParamConverter converter, bool isVector) {
  ScatterPluginParamTable& table = scatterPluginParamTable();
  if (!isVector) {
    ScatterPluginParamRow row;
    row.keyPath = ZUtils::CharString(keyPath);
    row.pluginParameter = pluginParameter;
    row.converter = converter;
    table.append(std::move(row));
  } else {
    static constexpr const char* kSuffixes[3] = {".x", ".y", ".z"};
    for (int i = 0; i < 3; ++i) {
      ScatterPluginParamRow row;
      // "transforms.scale.from" becomes three rows ending in ".x", ".y" and ".z" with components
      // 0, 1 and 2, and all three name the same parameter, "transforms_scale_from".
      row.keyPath = ZUtils::CharString(keyPath) + ZUtils::CharString(kSuffixes[i]);
      row.pluginParameter = pluginParameter;
      row.component = i;
      table.append(std::move(row));
    }
  }
}

void addScatterPluginParamRows() {
  static std::once_flag once;
  // A thread that arrives while another is filling the table waits here until the rows are
  // complete.
  std::call_once(once, [] {
    const ParamConverter none;
    // Of the 74 entries six are vectors, so they add 68 + 6 * 3 = 86 rows. A row's place in the
    // table is the rowIndex that scatterRowParameterIndex takes, and each vector entry moves the
    // rows after it by three places instead of one. The left names must match the property
    // descriptions letter by letter, since properties are found by comparing text.
    const ParamRowSource rows[] = {
        {"common.instanceCountLimit", "instance_count_limit", none, false},
        {"common.seed", "seed", none, false},
        {"common.scatteringSelection", "scatter_type", scatterTypeFromPlugin, false},
        {"common.collisionDetection.avoidCollisions", "avoid_collisions", none, false},
        {"common.collisionDetection.strictness", "avoid_collisions_spacing", none, false},
        {"splineScattering.spacing", "spline_spacing", none, false},
        {"splineScattering.jitter", "spline_jitter", none, false},
        {"splineScattering.offset", "spline_offset", none, false},
        {"splineScattering.followAmount", "spline_follow_amount", none, false},
        {"surfaceScattering.mode", "surface_scatter_mode", surfaceModeFromPlugin, false},
        {"surfaceScattering.randomScattering.useDensity", "surface_random_use_density", none, false},
        {"surfaceScattering.randomScattering.instanceCount", "surface_random_count", none, false},
        {"surfaceScattering.randomScattering.edgeSize", "surface_random_edge_size", none, false},
        {"surfaceScattering.uvScattering.pattern", "surface_map_pattern", uvPatternFromPlugin, false},
        {"surfaceScattering.uvScattering.planarMapping", "surface_map_planar", none, false},
        {"surfaceScattering.uvScattering.spacing.u", "surface_map_spacing_u", none, false},
        {"surfaceScattering.uvScattering.spacing.v", "surface_map_spacing_v", none, false},
        {"surfaceScattering.uvScattering.jitter.u", "surface_map_jitter_u", none, false},
        {"surfaceScattering.uvScattering.jitter.v", "surface_map_jitter_v", none, false},
        {"surfaceScattering.uvScattering.offset.u", "surface_map_offset_u", none, false},
        {"surfaceScattering.uvScattering.offset.v", "surface_map_offset_v", none, false},
        {"surfaceScattering.uvScattering.uvLock", "surface_map_lock_v", none, false},
        {"volumeRandomScattering.useDensity", "volume_random_use_density", none, false},
        {"volumeRandomScattering.instanceCount", "volume_random_count", none, false},
        {"volumeRandomScattering.edgeSize", "volume_random_edge_size", none, false},
        {"surfaceScattering.slopeLimitation.enabled", "surface_slope_limit_enabled", none, false},
        {"surfaceScattering.slopeLimitation.upMode", "surface_slope_limit_mode", none, false},
        {"surfaceScattering.slopeLimitation.upToNormalAngleFrom", "surface_slope_limit_min", none, false},
        {"surfaceScattering.slopeLimitation.upToNormalAngleTo", "surface_slope_limit_max", none, false},
        {"surfaceScattering.altitudeLimitation.enabled", "surface_altitude_limit_enabled", none, false},
        {"surfaceScattering.altitudeLimitation.limitMode", "surface_altitude_limit_mode", none, false},
        {"surfaceScattering.altitudeLimitation.from", "surface_altitude_limit_min", none, false},
        {"surfaceScattering.altitudeLimitation.to", "surface_altitude_limit_max", none, false},
        {"transforms.translation.stepAxes.x", "transforms_translation_step_x", none, false},
        {"transforms.translation.stepAxes.y", "transforms_translation_step_y", none, false},
        {"transforms.translation.stepAxes.z", "transforms_translation_step_z", none, false},
        {"transforms.translation.mapAxes.x", "transforms_translation_map_x", none, false},
        {"transforms.translation.mapAxes.y", "transforms_translation_map_y", none, false},
        {"transforms.translation.mapAxes.z", "transforms_translation_map_z", none, false},
        {"transforms.translation.mapMode", "transforms_translation_map_mode", none, false},
        {"transforms.translation.from", "transforms_translation_from", none, true},
        {"transforms.translation.to", "transforms_translation_to", none, true},
        {"transforms.translation.stepSize", "transforms_translation_step", none, false},
        {"transforms.rotation.stepAxes.x", "transforms_rotation_step_x", none, false},
        {"transforms.rotation.stepAxes.y", "transforms_rotation_step_y", none, false},
        {"transforms.rotation.stepAxes.z", "transforms_rotation_step_z", none, false},
        {"transforms.rotation.mapAxes.x", "transforms_rotation_map_x", none, false},
        {"transforms.rotation.mapAxes.y", "transforms_rotation_map_y", none, false},
        {"transforms.rotation.mapAxes.z", "transforms_rotation_map_z", none, false},
        {"transforms.rotation.mapMode", "transforms_rotation_map_mode", none, false},
        {"transforms.rotation.from", "transforms_rotation_from", none, true},
        {"transforms.rotation.to", "transforms_rotation_to", none, true},
        {"transforms.rotation.stepSize", "transforms_rotation_step", none, false},
        {"transforms.rotation.normalAlignment", "transforms_rotation_normal_alignment", none, false},
        {"transforms.rotation.lookAt.enabled", "look_at_enabled", none, false},
        {"transforms.rotation.lookAt.falloffDistance", "look_at_falloff_distance", none, false},
        {"transforms.rotation.lookAt.horizontal", "look_at_horizontal", none, false},
        {"transforms.scale.stepAxes.x", "transforms_scale_step_x", none, false},
        {"transforms.scale.stepAxes.y", "transforms_scale_step_y", none, false},
        {"transforms.scale.stepAxes.z", "transforms_scale_step_z", none, false},
        {"transforms.scale.mapAxes.x", "transforms_scale_map_x", none, false},
        {"transforms.scale.mapAxes.y", "transforms_scale_map_y", none, false},
        {"transforms.scale.mapAxes.z", "transforms_scale_map_z", none, false},
        {"transforms.scale.mapMode", "transforms_scale_map_mode", none, false},
        {"transforms.scale.from", "transforms_scale_from", none, true},
        {"transforms.scale.to", "transforms_scale_to", none, true},
        {"transforms.scale.stepSize", "transforms_scale_step", none, false},
        {"transforms.scale.uniform", "transforms_scale_uniform", none, false},
        {"targets_tangent_mode", "targets_tangent_mode", none, false},
        {"edge_trimming_enabled", "edge_trimming_enabled", none, false},
        {"transforms_rotation_preserve", "transforms_rotation_preserve", none, false},
        {"transforms_scale_preserve", "transforms_scale_preserve", none, false},
        {"look_at_models_orientation_axis", "look_at_models_orientation_axis", none, false},
        {"look_at_models_orientation_axis_invert", "look_at_models_orientation_axis_invert", none, false},
    };
    for (const ParamRowSource& r : rows)
      MorvaScatterEx::mapPluginParameter(r.keyPath, r.pluginParameter, r.converter, r.isVector);
  });
}

// Tries the cached position first and falls back to a search through the list. The row is shared
// by all lists, so the cache holds the position in the list that was searched last.
Property* scatterRowProperty(ScatterPluginParamRow& row, const PropertyList& list) {
  const char* name = row.keyPath.ptr();
  if (!name) return nullptr;
  const int32_t cached = row.propertyIndex;
  // The index may come from a longer list: 12 cached there is out of range in a list of 10 and
  // leads to the search.
  if (cached >= 0 && cached < list.count()) {
    Property* p = list[cached];
    if (p && p->desc && p->desc->name.ptr() && std::strcmp(p->desc->name.ptr(), name) == 0) return p;
  }
  for (int32_t i = 0; i < list.count(); ++i) {
    Property* p = list[i];
    if (p && p->desc && p->desc->name.ptr() && std::strcmp(p->desc->name.ptr(), name) == 0) {
      // Only a hit replaces the cached index. After a miss the old one stays, which does no harm
      // because its name is compared again next time.
      row.propertyIndex = i;
      return p;
    }
  }
  return nullptr;
}

// Looks up the row's slot in the vector kept for this description, and searches the description
// only when the slot is unresolved or its name no longer fits.
int scatterRowParameterIndex(int32_t rowIndex, const ZUtils::ZorvParameterListDesc* desc) {
  ScatterPluginParamTable& table = scatterPluginParamTable();
  if (!desc || rowIndex < 0 || rowIndex >= table.count) return -1;
  ScatterPluginParamRow& row = table[rowIndex];
  ParameterIndexCache& cache = parameterIndexCache();
  const std::lock_guard<std::mutex> guard(cache.lock);
  std::vector<int32_t>& indexes = cache.indexes[desc];
  // The first read for a description makes the whole vector. If the table has grown since, resize
  // keeps the resolved slots and fills only the new ones with -2.
  if (indexes.size() != size_t(table.count)) indexes.resize(size_t(table.count), -2);
  // A reference, so the result below lands in the cache. It holds because the vector is not
  // resized again under this lock.
  int32_t& index = indexes[size_t(rowIndex)];
  // A cached index is trusted only while the description still has this parameter name at that
  // position; otherwise the name is searched again.
  if (index == -2 || (index >= 0 && !definesAt(*desc, index, row.pluginParameter)))
    index = desc->findParamDefIndex(row.pluginParameter);
  // A miss has no position whose name could be compared later, so it is not kept as an answer.
  if (index == -1) index = -2;  // looked up again at the next read
  // Turns the internal -2 into the -1 that callers expect. The row shows the result for the
  // description read last, and it is returned while the lock is still held, so another call here
  // cannot change it in between.
  row.parameterIndex = index >= 0 ? index : -1;
  return row.parameterIndex;
}

}  // namespace zvdx
