// libFuzzer target: the environment and fog of a parsed scene file
// translated (after its lights) into a scene without devices over the
// plug-in type catalogue, with renderer options and a shading-graph manager.
// Checked on every input that parses: the environment mode is 1 or 2; a
// finite environment colour ends with its largest component at most 1; a
// finite rotation lies in [0, 1]; "env_has_sun" holds exactly when the scene
// sun is a live sun light; the fog marches at most 100 steps, and its
// texture mode is 2 exactly when a fog graph survived, with ground fog
// otherwise. Translating again keeps the sky's sun in its one slot and
// leaves as many live objects as the first time.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/zorv/runtime/zorv_plugin.h"
#include "support/fuzz_catalogue.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/options/renderer_options_impl.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/zorv_plugin_map.h"

using namespace ZUtils;

namespace {

using fuzzsupport::catalogue;

zvdx::PropertyDescriptionsManager& descriptions() {
  static zvdx::PropertyDescriptionsManager* d = [] {
    auto* made = new zvdx::PropertyDescriptionsManager;
    zvdx::Scene::createLightPropertyDescs(*made);
    zvdx::RendererOptionsImpl::createRendererOptionsPropertyDescs(*made);
    return made;
  }();
  return *d;
}

zvdx::Property* option(zvdx::RendererOptionsImpl& o, const char* key) { return o.properties->find(key); }

int32_t liveObjects(const zvdx::Scene& scene) {
  int32_t n = 0;
  for (int32_t id = 0; id < scene.objects.recordCount(); ++id) n += scene.objects.isLiveObject(id);
  return n;
}

int32_t skySuns(const zvdx::Scene& scene) {
  int32_t n = 0;
  for (const zvdx::LightEx* l : scene.lights) n += !l->deleted && l->skyMark;
  return n;
}

void checkEnvironment(zvdx::Scene& scene, zvdx::RendererOptionsImpl& o) {
  const int32_t mode = option(o, "env_use_texture")->value.intValue();
  check(mode == 1 || mode == 2);
  const Color c = option(o, "env_color")->value.colorValue();
  if (std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) check(std::max({c.r, c.g, c.b}) <= 1.0f);
  const float rotation = option(o, "env_tex_rotation")->value.floatValue();
  if (std::isfinite(rotation)) check(rotation >= 0.0f && rotation <= 1.0f);
  const bool hasSun = option(o, "env_has_sun")->value.boolValue();
  check(hasSun == (scene.sunLight != nullptr));
  if (scene.sunLight) {
    check(!scene.sunLight->deleted);
    check(scene.sunLight->lightType() == zvdx::kLightSun);
    check(scene.sunLight->sceneSunMark == 1);
  }
  check(skySuns(scene) <= 1);

  if (option(o, "scatter_fog_enable")->value.boolValue()) {
    check(option(o, "scatter_fog_raymarch_max_steps")->value.intValue() <= 100);
    const bool textured = scene.fogGraphs.density || scene.fogGraphs.color;
    check(option(o, "scatter_fog_tex_mode")->value.intValue() == (textured ? 2 : 0));
    check(option(o, "scatter_fog_tex_enable_ground_fog")->value.boolValue() == !textured);
    if (!scene.fogGraphs.density) check(!scene.fogGraphs.densityNode && !scene.fogGraphs.transparencyNode);
    if (!scene.fogGraphs.color)
      check(!scene.fogGraphs.colorNode && !scene.fogGraphs.emissionNode && !scene.fogGraphs.emissionMultNode);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::ParsedScene parsed(data, size);
  if (!parsed.ok()) return 0;
  zvdx::HubContext hub;
  hub.propertyDescriptions = &descriptions();
  auto graphs = std::make_unique<zvdx::ShadingGraphManager>(hub.devices, nullptr);
  auto materials = std::make_unique<zvdx::MaterialManager>(hub.devices, nullptr, nullptr, graphs.get());
  hub.shadingGraphs = graphs.get();
  auto options = std::make_unique<zvdx::RendererOptionsImpl>(descriptions());
  auto scene = std::make_unique<zvdx::Scene>(&hub);
  scene->rendererOptions = options.get();
  scene->materialManager = materials.get();
  zvdx::ZorvPluginMap map;
  map.fillFromPlugman(parsed.plugins());
  zvdx::Scene::LoadTempData load(-1);
  load.asset = scene->createLoadedAsset("fuzz.zvscene");
  scene->createMainTLAS();
  zvdx::ZorvPluginMap::PluginTable lights;
  map.getInstances(lights, 0x77780005ull);
  for (Plugin* plugin : lights) {
    zvdx::BLASWrapper* old = nullptr;
    scene->translateLights(-1, plugin, load, old);
  }
  const Vector up(0, 0, 1);
  scene->translateEnvironment(map, load, up, true);
  scene->translateEnvironmentFog(map, load, true);
  checkEnvironment(*scene, *options);
  const int32_t objects = liveObjects(*scene);
  const int32_t liveLights = scene->liveLightCount;

  scene->translateEnvironment(map, load, up, true);
  scene->translateEnvironmentFog(map, load, true);
  checkEnvironment(*scene, *options);
  check(liveObjects(*scene) == objects);
  check(scene->liveLightCount == liveLights);

  load.asset.reset();
  map.clear();
  scene.reset();
  options.reset();
  materials.reset();
  graphs.reset();
  parsed.release(true);
  return 0;
}
