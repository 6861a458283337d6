// Reading the renderer's scatter plug-in: the properties through the plug-in
// parameter table, the lists and texture maps, then, once every node of the
// scene exists, the connections to targets, models, area objects and the
// look-at object with their per-connection tables.
#include <cstring>
#include <string_view>

#include "platform/zorv/runtime/zorv_parameter_list.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "zvdx/options/property.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/scatter_plugin_param_table.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/plugin_param_access.h"

namespace zvdx {

namespace {

// Marks connections made while reading a plug-in. A clone made with flag 0 copies only connections
// of kind 0, so it leaves these behind.
constexpr uint8_t kReadConnection = 1;

// Copies a plug-in list into a new shared vector, converting each element. The result is never
// null: an empty list gives an empty vector, and a negative count is treated as 0.
template <class T, class U>
MorvaScatterEx::SharedArray<T> sharedList(const ZUtils::PtrArray<U>& list) {
  auto out = std::make_shared<std::vector<T>>();
  out->reserve(size_t(std::max(0, list.count())));
  for (int i = 0; i < list.count(); ++i) out->push_back(T(list[i]));
  return out;
}

// A null plug-in gives a null parameter, so the list readers below need no check of their own.
ZUtils::ZorvPluginParameter* parameterOf(ZUtils::ZorvPlugin* z, const char* name) {
  return z ? z->getParameter(name) : nullptr;
}

MorvaScatterEx::SharedArray<float> floatList(ZUtils::ZorvPlugin* z, const char* name) {
  return sharedList<float>(getParamFloatList(parameterOf(z, name)));
}
MorvaScatterEx::SharedArray<int32_t> intList(ZUtils::ZorvPlugin* z, const char* name) {
  return sharedList<int32_t>(getParamIntList(parameterOf(z, name)));
}
MorvaScatterEx::SharedArray<ZUtils::Vector> vectorList(ZUtils::ZorvPlugin* z, const char* name) {
  return sharedList<ZUtils::Vector>(getParamVectorList(parameterOf(z, name)));
}
// The three columns are stored as floats, while the translation stays in double so that positions
// far from the origin keep their precision.
MorvaScatterEx::SharedArray<MorvaScatterEx::SplineTransform> transformList(ZUtils::ZorvPlugin* z,
                                                                           const char* name) {
  const ZUtils::PtrArray<ZUtils::TransformD> list = getParamTransformList(parameterOf(z, name));
  auto out =
      std::make_shared<std::vector<MorvaScatterEx::SplineTransform>>(size_t(std::max(0, list.count())));
  for (int i = 0; i < list.count(); ++i) {
    MorvaScatterEx::SplineTransform& t = (*out)[size_t(i)];
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) t.columns[c][r] = list[i].m.c[c][r];
    for (int r = 0; r < 3; ++r) t.translation[r] = list[i].offset[r];
  }
  return out;
}
int32_t intParam(ZUtils::ZorvPlugin* z, const char* name) { return getParamInt(z, getParamIndex(z, name)); }

// Per-area-modifier values: entry i of each list, or the default beyond its end.
struct AreaModifierLists {
  ZUtils::PtrArray<int> operation, axis;
  ZUtils::PtrArray<float> falloffNear, falloffFar, scale, density;
  // Replaced by readSplinesAndAreas according to the scene's up axis.
  int32_t defaultAxis = 2;

  // The lists may differ in length, and each falls back by itself. If operation has three entries
  // and density two, area 2 gets its own operation and density 1. The mode comes from the caller
  // because no list holds it.
  MorvaScatterEx::AreaModifierParams at(int i, int32_t mode) const {
    const auto pick = [i](const auto& list, auto fallback) {
      return i >= 0 && i < list.count() ? list[i] : fallback;
    };
    MorvaScatterEx::AreaModifierParams p;
    p.operation = pick(operation, 0);
    p.axis = pick(axis, defaultAxis);
    p.falloffNear = pick(falloffNear, 0.0f);
    p.falloffFar = pick(falloffFar, 0.0f);
    p.scale = pick(scale, 1.0f);
    p.density = pick(density, 1.0f);
    p.mode = mode;
    return p;
  }
};

GraphSlot scatterSlot(MovableUID id, const char* slot) { return {Graph::kObjectNode, id, slot}; }

}  // namespace

// First of two reading steps. The per-target and per-model lists are stored here as the plug-in
// gives them, indexed by plug-in position; readSplinesAndAreas later reduces them to the
// connections made. A generator that is not a renderer plug-in leaves the object unchanged.
void MorvaScatterEx::readFromPlugin(Plugin* generator, ShadingGraphManager* textures,
                                    ParamCopyContext& context, ShadingGraphBuildContext* buildContext) {
  ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(generator);
  if (!z) return;

  // Every row of the parameter table into its property.
  addScatterPluginParamRows();
  ScatterPluginParamTable& table = scatterPluginParamTable();
  const ZUtils::ZorvParameterListDesc* desc = z->getParameterListDesc();
  for (int32_t i = 0; i < table.count; ++i) {
    ScatterPluginParamRow& row = table[i];
    Property* property = scatterRowProperty(row, properties);
    // A row is skipped when this object has no such property or the plug-in's description no such
    // parameter; the property then keeps its value.
    const int index = property ? scatterRowParameterIndex(i, desc) : -1;
    if (property && index >= 0)
      copyParamToProperty(context, property, z, index, row.component, row.converter);
  }

  // The switch a plug-in always sets, then the lists and single values
  // kept beside the properties.
  if (block.include_children_of_models) block.include_children_of_models->setValue(Variant(true));
  targetFactors = floatList(z, "target_factors");
  modelFrequencies = floatList(z, "model_frequencies");
  modelParents = intList(z, "model_parents");
  altitudeFalloffCurve = vectorList(z, "surface_altitude_limit_falloff_curve");
  altitudeFalloffInterpolation = intParam(z, "surface_altitude_limit_falloff_curve_interp");
  splineVertices = vectorList(z, "spline_vertices");
  splineVertexCounts = intList(z, "spline_vertex_counts");
  splineTransforms = transformList(z, "spline_transforms");
  areaSplineVerticesA = vectorList(z, "area_modifiers_vertices");
  areaSplineVertexCountsA = intList(z, "area_modifiers_vertex_counts");
  lookAtFalloffCurve = vectorList(z, "look_at_falloff_curve");
  lookAtFalloffInterpolation = intParam(z, "look_at_falloff_curve_interp");
  flipAxis = intParam(z, "flip_axis");
  overrideIds = intList(z, "instance_override_id_packs");
  overrideTransforms = transformList(z, "instance_override_transforms");

  // A look-at target that is no object of the scene gives fixed points.
  if (block.look_at_use_external) block.look_at_use_external->setValue(Variant(int32_t(0)));
  ZUtils::ZorvPlugin* target =
      parameterOf(z, "look_at_target") ? getParamPluginByName(z, "look_at_target") : nullptr;
  if (target && block.look_at_use_external) {
    // A missing type name is read as empty text, since a string_view must not be built from null.
    const std::string_view type = target->getTypeName() ? target->getTypeName() : "";
    // Targets of these types are left to the "look_at" slot, which readSplinesAndAreas connects
    // once the scene's nodes exist, so the external mode stays 0 for them.
    const bool object = type == "Node" || type.starts_with("Light") || type == "MayaLightDirect";
    if (!object) {
      Property* external = block.look_at_use_external;
      // Starts from one fixed point; the branches below raise it to 2 or take it back to 0.
      external->setValue(Variant(int32_t(1)));
      if (type == "RenderView") {
        copyParamToPropertyByName(context, block.look_at_external_p1, target, "transform", -1);
      } else if (type == "SunLight") {
        copyParamToPropertyByName(context, block.look_at_external_p1, target, "transform", -1);
        copyParamToPropertyByName(context, block.look_at_external_p2, target, "target_transform", -1);
        // A sun supplies two points, its own transform and that of its target, and the value 2
        // tells that both are filled.
        external->setValue(Variant(int32_t(2)));
      } else if (const ZUtils::ZorvParameterListDesc* targetDesc = target->getParameterListDesc();
                 targetDesc && targetDesc->findParamDef("transform")) {
        copyParamToPropertyByName(context, block.look_at_external_p1, target, "transform", -1);
      } else {
        // Without a "transform" parameter there is no point to read, so the external mode is
        // switched off again.
        external->setValue(Variant(int32_t(0)));
      }
    }
  }

  // The maps are made again, and baked again at the next update. The old
  // graphs go through the manager that made them.
  releaseTextureMaps();
  textureContext = textures;
  // The order must follow the TextureMap enum, because the same index picks the parameter name
  // here and the entry of textureMaps below.
  static constexpr const char* kMapParameters[kTextureMapCount] = {
      "surface_random_density_map", "transforms_translation_map", "transforms_rotation_map",
      "transforms_scale_map"};
  for (int m = 0; m < kTextureMapCount; ++m)
    readTextureMap(textureMaps[m], generator, kMapParameters[m], buildContext);
  // The lists and maps are not properties and send no notification, so the update is requested
  // here.
  requestUpdate();
}

// Second reading step, to be run once after readFromPlugin, because it replaces the lists stored
// there with shortened ones. The id vectors follow the plug-in's own order, with a negative id
// where an entry has no scene object. Tables are filled only for connections that succeed, so that
// their rows follow the order in which connections are made. Without a scene nothing changes.
void MorvaScatterEx::readSplinesAndAreas(bool yUp, Plugin* generator, std::vector<MovableUID> targets,
                                         std::vector<MovableUID> models,
                                         std::vector<MovableUID> areaModifiers,
                                         std::vector<Plugin*> areaModifierPlugins, MovableUID lookAt) {
  if (!scene) return;
  ZUtils::ZorvPlugin* z = ZUtils::ZorvPlugin::fromObject(generator);
  Graph& graph = scene->graph;
  // True only when a connection was made. A negative id is turned away before the graph is asked,
  // and the callers use the result to decide whether a table row is kept.
  const auto connectObject = [&](MovableUID object, const char* slot) {
    return object >= 0 && graph.connect(scatterSlot(object, nullptr), scatterSlot(id, slot), kReadConnection);
  };

  // Targets, each keeping its factor only when it connects.
  auto factors = std::make_shared<std::vector<float>>();
  // For targets {7, -1, 9} with factors {1, 0.5, 2} the middle one does not connect and the list
  // becomes {1, 2}. A target beyond the end of the factors still connects but adds no entry.
  for (size_t j = 0; j < targets.size(); ++j)
    if (connectObject(targets[j], "targets") && targetFactors && j < targetFactors->size())
      factors->push_back((*targetFactors)[j]);
  targetFactors = factors;

  // Models; the parents name plug-in models until they are remapped.
  std::vector<int32_t> remap(models.size(), -1);
  // `remap` turns a model's plug-in position into its position among the connected models, and
  // stays -1 for a model that did not connect.
  auto frequencies = std::make_shared<std::vector<float>>();
  auto parents = std::make_shared<std::vector<int32_t>>();
  int32_t made = 0;
  for (size_t j = 0; j < models.size(); ++j) {
    if (!connectObject(models[j], "models")) continue;
    if (modelFrequencies && j < modelFrequencies->size()) frequencies->push_back((*modelFrequencies)[j]);
    if (modelParents && j < modelParents->size()) parents->push_back((*modelParents)[j]);
    remap[j] = made++;
  }
  // Done in a second pass because a parent may come later in the list than its child. With models
  // {-1, 5, 8} and parents {-1, -1, 1}, remap is {-1, 0, 1}, the kept parents are {-1, 1} and they
  // end as {-1, 0}. A parent that did not connect, or an index out of range, gives -1 and so no
  // parent.
  for (int32_t& p : *parents) p = p >= 0 && size_t(p) < remap.size() ? remap[size_t(p)] : -1;
  modelFrequencies = frequencies;
  modelParents = parents;

  // The per-area lists, and the parameters of the plug-in's own area
  // splines.
  AreaModifierLists lists;
  lists.operation = getParamIntList(parameterOf(z, "area_modifiers_operation"));
  lists.falloffNear = getParamFloatList(parameterOf(z, "area_modifiers_falloff_near"));
  lists.falloffFar = getParamFloatList(parameterOf(z, "area_modifiers_falloff_far"));
  lists.scale = getParamFloatList(parameterOf(z, "area_modifiers_scale"));
  lists.density = getParamFloatList(parameterOf(z, "area_modifiers_density"));
  lists.axis = getParamIntList(parameterOf(z, "area_modifiers_axis"));
  // Used for areas without an axis entry: Y in a Y-up scene, else Z.
  lists.defaultAxis = yUp ? 1 : 2;
  // All tables are emptied first, since the rows below are appended and a second reading would
  // otherwise double them.
  for (std::vector<AreaModifierParams>& t : areaParams) t.clear();
  const int32_t splinesA = getParamIntList(parameterOf(z, "area_modifiers_vertex_counts")).count();
  // Every count gets a row, even one too short to make an area, because addAreaSplines looks up
  // the row by the spline's number. Mode 2 leaves the choice between area and segments to the
  // shape.
  for (int32_t i = 0; i < splinesA; ++i) areaParams[kAreaSplinesA].push_back(lists.at(i, 2));

  // Scene splines without an object, and area objects.
  auto verticesB = std::make_shared<std::vector<ZUtils::Vector>>();
  auto countsB = std::make_shared<std::vector<int32_t>>();
  for (size_t k = 0; k < areaModifiers.size(); ++k) {
    // The per-area lists hold the plug-in's own splines first and the area modifiers after them.
    // With two own splines, modifier 1 reads entry 3. The position depends on k alone, so skipped
    // modifiers do not shift the rest.
    const int32_t at = splinesA + int32_t(k);
    // No scene object stands behind this entry, so only a spline plug-in can still supply an area;
    // everything else is passed over.
    if (areaModifiers[k] < 0) {
      ZUtils::ZorvPlugin* spline =
          k < areaModifierPlugins.size() ? ZUtils::ZorvPlugin::fromObject(areaModifierPlugins[k]) : nullptr;
      if (!spline ||
          std::strcmp(spline->getTypeName() ? spline->getTypeName() : "", "GeomScatterSpline") != 0)
        continue;
      const ZUtils::PtrArray<ZUtils::Vector> vertices = getParamVectorList(spline->getParameter("vertices"));
      // Skipped before anything is stored: vertices, count and parameters are appended together,
      // and set B stays aligned only if all three are.
      if (vertices.count() <= 1) continue;
      // Becomes the spline's mode: 0 gives segments, 1 an area, 2 lets the shape decide. A plug-in
      // without the parameter gets 0, even if its outline is closed.
      const int32_t triangulate = spline->getParameter("triangulate") ? intParam(spline, "triangulate") : 0;
      for (int v = 0; v < vertices.count(); ++v) verticesB->push_back(vertices[v]);
      countsB->push_back(vertices.count());
      areaParams[kAreaSplinesB].push_back(lists.at(at, triangulate));
      continue;
    }
    const AreaModifierParams params = lists.at(at, 2);
    // The operation chooses both the slot and the table, so an excluding object never has its row
    // among the including ones.
    const bool include = params.operation == 0;
    if (connectObject(areaModifiers[k], include ? "area_inc" : "area_exc"))
      areaParams[include ? kAreaIncludeObjects : kAreaExcludeObjects].push_back(params);
  }
  // Set even when no such spline was found, which replaces the lists of an earlier reading with
  // empty ones.
  areaSplineVerticesB = verticesB;
  areaSplineVertexCountsB = countsB;

  // The look-at object.
  connectObject(lookAt, "look_at");
}

}  // namespace zvdx
