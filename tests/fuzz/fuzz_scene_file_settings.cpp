// libFuzzer target: what the scene translation reads of a parsed scene file
// besides its meshes (units, handedness, host, output range, cameras,
// displacement settings and the keys of animated parameters), on a scene
// without devices over the plug-in type catalogue. Checked on every input
// that parses: the frame rates and the speed ratio are finite and above 0,
// camera sizes are -1 x -1 or within 128-16384, fields of view finite and
// clipping ranges ordered, subdivision levels within -1..5 and modes 0..2,
// every loaded track holds its parameter's key count in time order, and a
// float track sampled at and between its keys, snapped or not, stays within
// its keys' values. Hair plug-ins read into a fur leave its own switches,
// statistics and shard switch alone and give an ascending material-id list;
// multimatte plug-ins give ids of at least 0 and leave the alpha channel and
// the with-children switches alone. Scatter plug-ins read into a scatter
// object, linked to one object per plug-in of their lists, keep one factor
// per connected target that has one, frequencies and parents for connected
// models only, with every parent a connected model or -1, one record per
// area spline and per connected area object, polygons of more than one
// vertex whose counts add up to their vertices, a look-at mode of 0, 1 or 2,
// and no texture map without a shading-graph manager; a second read gives
// the same values.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "platform/zorv/runtime/zorv_plugin_parameter.h"
#include "support/fuzz_catalogue.h"
#include "utils/core/default_plugin_manager.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/camera_params.h"
#include "zvdx/scene/morva_scatter_ex.h"
#include "zvdx/scene/multimatte_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/scene/zorv_fur_ex.h"
#include "zvdx/translation/param_copy_context.h"
#include "zvdx/translation/plugin_param_access.h"
#include "zvdx/translation/anim_sequence_set.h"
#include "zvdx/translation/zorv_plugin_map.h"

using namespace ZUtils;

namespace {

using fuzzsupport::catalogue;

// Records what a track delivers.
class LastFloat final : public zvdx::AnimDestination<float> {
 public:
  explicit LastFloat(float* target) : m_target(target) {}
  void setValue(const float& value, zvdx::AnimEvalContext&) override { *m_target = value; }

 private:
  float* m_target;
};

// The track value type of a parameter type code, -1 for none.
int trackType(int code) {
  switch (code) {
    case 0: case 3: return zvdx::kAnimInt;
    case 1: case 2: case 13: return zvdx::kAnimFloat;
    case 4: return zvdx::kAnimVector;
    case 5: return zvdx::kAnimColor;
    case 6: case 11: return zvdx::kAnimAColor;
    case 7: return zvdx::kAnimMatrix;
    case 8: return zvdx::kAnimTransform;
    case 9: return zvdx::kAnimString;
    default: return -1;
  }
}

zvdx::PropertyDescriptionsManager& extensionClasses() {
  static zvdx::PropertyDescriptionsManager* made = [] {
    auto* m = new zvdx::PropertyDescriptionsManager;
    zvdx::Scene::createZorvFurPropertyDescs(*m);
    zvdx::Scene::createMultiMattePropertyDescs(*m);
    zvdx::Scene::createMorvaScatterPropertyDescs(*m);
    return m;
  }();
  return *made;
}

// One id per plug-in of the list (its position plus `base`), the invalid id for an entry that is none.
std::vector<zvdx::MovableUID> linkIds(ZorvPlugin* z, const char* name, int base, std::vector<Plugin*>* plugins) {
  std::vector<zvdx::MovableUID> ids;
  Table<ZorvPlugin*> list;
  if (ZorvPluginParameter* parameter = z ? z->getParameter(name) : nullptr) zvdx::getParamPluginList(list, parameter);
  for (int i = 0; i < list.count; ++i) {
    ids.push_back(list[i] ? base + i : zvdx::kInvalidMovableUID);
    if (plugins) plugins->push_back(list[i]);
  }
  return ids;
}

template <class T>
std::vector<T> valuesOf(const std::shared_ptr<std::vector<T>>& a) {
  return a ? *a : std::vector<T>();
}

void readScatter(zvdx::Scene& scene, Plugin* p) {
  ZorvPlugin* z = ZorvPlugin::fromObject(p);
  const auto read = [&](zvdx::MorvaScatterEx& s) {
    zvdx::ParamCopyContext context;
    s.readFromPlugin(p, nullptr, context);
    std::vector<Plugin*> areaPlugins;
    // Area objects get ids of their own, apart from the targets' and models'.
    std::vector<zvdx::MovableUID> areas = linkIds(z, "area_modifiers", 2000000, &areaPlugins);
    for (size_t k = 0; k < areas.size(); ++k)
      if (areaPlugins[k] && k % 2 == 1) areas[k] = zvdx::kInvalidMovableUID;  // some are scene polygons
    s.readSplinesAndAreas(true, p, linkIds(z, "targets", 0, nullptr), linkIds(z, "models", 1000000, nullptr),
                          areas, areaPlugins, zvdx::kInvalidMovableUID);
  };
  const auto connections = [&](zvdx::MovableUID id, const char* slot) {
    const zvdx::Graph::ConnectionList* list = scene.graph.connectionsTo({zvdx::Graph::kObjectNode, id, slot});
    size_t n = 0;
    for (const zvdx::Graph::Connection* c = list ? list->head() : nullptr; c; c = c->next(zvdx::Graph::kByTargetSlot))
      ++n;
    return n;
  };
  zvdx::MorvaScatterEx first(&scene, 7000000), second(&scene, 7000001);
  read(first);
  read(second);
  for (zvdx::MorvaScatterEx* s : {&first, &second}) {
    const size_t models = connections(s->id, "models");
    check(valuesOf(s->targetFactors).size() <= connections(s->id, "targets"));
    check(valuesOf(s->modelFrequencies).size() <= models && valuesOf(s->modelParents).size() <= models);
    for (int32_t parent : valuesOf(s->modelParents)) check(parent >= -1 && parent < int32_t(models));
    const std::vector<int32_t> counts = valuesOf(s->areaSplineVertexCountsB);
    size_t vertices = 0;
    for (int32_t c : counts) {
      check(c > 1);
      vertices += size_t(c);
    }
    check(vertices == valuesOf(s->areaSplineVerticesB).size());
    check(s->areaParams[zvdx::MorvaScatterEx::kAreaSplinesB].size() == counts.size());
    check(s->areaParams[zvdx::MorvaScatterEx::kAreaSplinesA].size() ==
          size_t(zvdx::getParamIntList(z ? z->getParameter("area_modifiers_vertex_counts") : nullptr).count()));
    check(s->areaParams[zvdx::MorvaScatterEx::kAreaIncludeObjects].size() == connections(s->id, "area_inc"));
    check(s->areaParams[zvdx::MorvaScatterEx::kAreaExcludeObjects].size() == connections(s->id, "area_exc"));
    for (const zvdx::MorvaScatterEx::AreaModifierParams& a : s->areaParams[zvdx::MorvaScatterEx::kAreaIncludeObjects])
      check(a.operation == 0 && a.mode == 2);
    for (const zvdx::MorvaScatterEx::AreaModifierParams& a : s->areaParams[zvdx::MorvaScatterEx::kAreaExcludeObjects])
      check(a.operation != 0 && a.mode == 2);
    const int32_t external = s->block.look_at_use_external->value.intValue();
    check(external >= 0 && external <= 2);
    check(s->block.include_children_of_models->value.boolValue());
    for (const zvdx::MorvaScatterEx::TextureData& m : s->textureMaps) check(!m.graph && !m.texture && m.texels.empty());
  }
  // The same plug-in read twice gives the same values.
  check(first.properties.valuesEqual(second.properties));
  check(valuesOf(first.targetFactors) == valuesOf(second.targetFactors));
  check(valuesOf(first.modelParents) == valuesOf(second.modelParents));
  check(valuesOf(first.splineVertexCounts) == valuesOf(second.splineVertexCounts));
  check(valuesOf(first.areaSplineVertexCountsB) == valuesOf(second.areaSplineVertexCountsB));
  check(first.flipAxis == second.flipAxis);
}

void readExtensionObjects(zvdx::Scene& scene, const zvdx::ZorvPluginMap& map) {
  zvdx::ZorvPluginMap::PluginTable plugins;
  map.getPluginsOfType(plugins, "GeomHair");
  for (Plugin* p : plugins) {
    zvdx::ZorvFurEx fur(&scene, zvdx::kInvalidMovableUID);
    zvdx::ParamCopyContext context;
    fur.readFromPlugin(p, nullptr, context);
    check(fur.enabled() && fur.block.segmentLimit->value.intValue() == 50);
    check(fur.block.debug_isolate_shard_idx->value.intValue() == -1);
    check(fur.block.stat_num_blases->value.intValue() == 0 && fur.block.stat_gen_time_sec->value.floatValue() == 0);
    for (int k = 1; k < fur.materialIdList.count(); ++k) check(fur.materialIdList[k - 1] <= fur.materialIdList[k]);
    check(fur.textureGraph == nullptr);
  }
  plugins.setCount(0);
  map.getPluginsOfType(plugins, "RenderChannelMultiMatte");
  for (Plugin* p : plugins) {
    zvdx::MultiMatteEx matte(&scene, zvdx::kInvalidMovableUID);
    zvdx::ParamCopyContext context;
    matte.readFromPlugin(p, context);
    for (int c = zvdx::MultiMatteEx::kRed; c <= zvdx::MultiMatteEx::kBlue; ++c) check(matte.channelId(c) >= 0);
    check(matte.channelId(zvdx::MultiMatteEx::kAlpha) == 0 && matte.inclusive(zvdx::MultiMatteEx::kAlpha));
    for (int c = 0; c < zvdx::MultiMatteEx::kChannelCount; ++c) check(!matte.withChildren(c));
  }
  plugins.setCount(0);
  map.getPluginsOfType(plugins, "GeomScatter");
  for (Plugin* p : plugins) readScatter(scene, p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::ParsedScene parsed(data, size);
  if (!parsed.ok()) return 0;
  zvdx::HubContext hub;
  hub.propertyDescriptions = &extensionClasses();
  auto scene = std::make_unique<zvdx::Scene>(&hub);
  scene->animationSwitch = true;
  zvdx::ZorvPluginMap map;
  map.fillFromPlugman(parsed.plugins());
  readExtensionObjects(*scene, map);
  zvdx::Scene::LoadTempData load(-1);
  const zvdx::Scene::UnitsInfo units = scene->readUnitsInfo(map, load);
  check(units.frameRate > 0.0f && std::isfinite(units.frameRate));
  check(scene->fileFrameRate > 0.0 && std::isfinite(scene->fileFrameRate));
  scene->needsUpAxisConversion(map, load);
  scene->readHostInfo(map, load);
  scene->readOutputSettings(map, load.animationSettings, true, units.frameRate, true);
  check(load.animationSettings.speedRatio > 0.0 && std::isfinite(load.animationSettings.speedRatio));
  check(std::isfinite(load.animationSettings.frameDuration));
  check(scene->outputFrameRate > 0.0 && std::isfinite(scene->outputFrameRate));
  scene->loadCamera(map, load, true);
  for (const std::shared_ptr<zvdx::CameraParams>& c : scene->cameras) {
    const bool global = c->sceneWidth == -1 && c->sceneHeight == -1;
    check(global || (c->sceneWidth >= 128 && c->sceneWidth <= 16384 && c->sceneHeight >= 128 &&
                     c->sceneHeight <= 16384));
    check(c->clipNear < c->clipFar);
  }
  if (const zvdx::ZorvPluginMap::PluginTable* views = map.findType("RenderView"))
    if (views->count > 0) check(std::isfinite(scene->cameras[0]->fov));

  // Geometry chains, and every keyed parameter of every plug-in bound.
  std::vector<std::pair<zvdx::AnimParamBinder::BoundParam*, int>> bound;
  for (auto it = map.types().begin(); it != map.types().end(); ++it)
    for (Plugin* p : *it.value()) {
      ZorvPlugin* z = ZorvPlugin::fromObject(p);
      if (!z) continue;
      bool found = false;
      zvdx::Scene::DisplacementSettings settings;
      scene->loadDisplacement(p, load, found, settings);
      check(settings.params.subdivLevel >= -1 && settings.params.subdivLevel <= 5);
      check(settings.params.mode >= 0 && settings.params.mode <= 2);
      const ZorvParameterListDesc* desc = z->getParameterListDesc();
      ZorvParameterList* params = z->getParameterList();
      for (int i = 0; desc && params && i < params->getNumParams(); ++i) {
        ZorvPluginParameter* param = params->getParam(i);
        const ZorvParameterListDesc::ParamDef* def = desc->getParamDef(i);
        const int type = trackType(def ? def->type : -1);
        if (!param || type < 0) continue;
        auto* keys = static_cast<ZorvKeyTimesInterface*>(param->newInterface(ZORV_KEY_TIMES_INTERFACE_ID));
        const int count = keys ? keys->getKeyCount() : 0;
        if (keys) param->deleteInterface(keys);
        zvdx::AnimParamBinder::BoundParam* r = load.binder.bindParam(z, nullptr, scene->animation,
                                                                     load.animationSettings, type, nullptr, nullptr, i, -1);
        if (r && r->track) bound.emplace_back(r, count);
      }
    }
  std::vector<std::pair<const zvdx::AnimSequenceBase*, int>> tracks;
  for (const auto& [r, count] : bound) tracks.emplace_back(r->track, count);
  scene->loadAnimation(map, load);
  for (const auto& [track, count] : tracks) {
    check(track->keyCount() == count);
    for (int k = 1; k < track->keyCount(); ++k) check(track->keyTime(k - 1) <= track->keyTime(k));
  }
  // Float tracks blend between their keys and never beyond them.
  for (const auto& [constTrack, count] : tracks) {
    if (constTrack->type != zvdx::kAnimFloat || count == 0) continue;
    auto* track = static_cast<zvdx::AnimSequence<float>*>(const_cast<zvdx::AnimSequenceBase*>(constTrack));
    float lo = INFINITY, hi = -INFINITY;
    bool finite = true;
    for (int k = 0; k < track->keyCount(); ++k) {
      const float v = track->keys[k].value;
      // (Near the float range's end a blend may round past it.)
      finite = finite && std::fabs(v) < 1e30f && std::isfinite(track->keyTime(k));
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (!finite) continue;
    // The blend rounds in float.
    const double slack = 4.0 * FLT_EPSILON * std::max(std::fabs(double(lo)), std::fabs(double(hi)));
    float received = NAN;
    track->setDestination(new LastFloat(&received));
    zvdx::AnimEvalContext context;
    for (int k = 0; k < track->keyCount(); ++k) {
      const double t = track->keyTime(k);
      const double between = k + 1 < track->keyCount() ? 0.5 * (t + track->keyTime(k + 1)) : t + 1.0;
      for (const double at : {t, between})
        for (const int32_t flags : {0xFF, 0x1FF}) {
          received = NAN;
          check(track->evaluate(scene->animation.snapTime(at, flags), flags, scene->animation.fps, context));
          check(received >= lo - slack && received <= hi + slack);
        }
    }
    track->setDestination(nullptr);
  }
  map.clear();
  scene.reset();
  parsed.release(true);
  return 0;
}
