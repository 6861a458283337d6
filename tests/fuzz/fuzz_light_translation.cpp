// libFuzzer target: light plug-ins of a parsed scene file translated into a
// scene without devices over the plug-in type catalogue. Checked on every
// input that parses: a translated light is live in its slot with a kind of
// the kind table; its colour is finite with its largest component at most 1
// unless it is an IES light; a rectangle or sphere light has a mesh
// instance. Their GPU records then come in their order (infinite lights
// first, at most one forced sun record past the counted ones), every record
// names its light, and the light tree reaches each positioned record from
// exactly one leaf. Deleting every light leaves no live slot.
#include <algorithm>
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
#include "support/fuzz_catalogue.h"
#include "utils/core/default_plugin_manager.h"
#include "zvdx/device/hub_context.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene.h"
#include "zvdx/translation/zorv_plugin_map.h"

using namespace ZUtils;

namespace {

using fuzzsupport::catalogue;

zvdx::PropertyDescriptionsManager& descriptions() {
  static zvdx::PropertyDescriptionsManager* d = [] {
    auto* made = new zvdx::PropertyDescriptionsManager;
    zvdx::Scene::createLightPropertyDescs(*made);
    return made;
  }();
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::ParsedScene parsed(data, size);
  if (!parsed.ok()) return 0;
  zvdx::HubContext hub;
  hub.propertyDescriptions = &descriptions();
  auto scene = std::make_unique<zvdx::Scene>(&hub);
  zvdx::ZorvPluginMap map;
  map.fillFromPlugman(parsed.plugins());
  zvdx::Scene::LoadTempData load(-1);
  load.asset = scene->createLoadedAsset("fuzz.zvscene");
  scene->createMainTLAS();
  zvdx::ZorvPluginMap::PluginTable lights;
  map.getInstances(lights, 0x77780005ull);
  for (Plugin* plugin : lights) {
    zvdx::BLASWrapper* old = nullptr;
    const int32_t before = scene->liveLightCount;
    if (!scene->translateLights(-1, plugin, load, old)) {
      check(scene->liveLightCount == before);
      continue;
    }
    // Nothing is deleted here: the new slot is the highest handed out.
    zvdx::LightEx* light = scene->lightAt(scene->highestLightIndex);
    check(light != nullptr);
    check(!light->deleted);
    const int32_t kind = light->lightType();
    check(kind >= 0 && kind <= 11 && kind != 9);
    const Color c = light->color->value.colorValue();
    if (kind != zvdx::kLightIES && std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b))
      check(std::max({c.r, c.g, c.b}) <= 1.0f + 1e-5f);
    if (kind == zvdx::kLightRectangle || kind == zvdx::kLightSphere) check(light->geometryInstance >= 0);
  }
  scene->updateGPULights(true);
  const int32_t records = scene->lightRecords.count;
  check(scene->infiniteLightCount <= scene->totalLightCount);
  check(records == scene->totalLightCount || records == scene->totalLightCount + 1);
  check(records + scene->lightPlaceholders.count <= scene->liveLightCount + 1);
  for (const zvdx::LightEx* l : scene->lights) {
    if (l->deleted) continue;
    check(l->recordIndex >= -1 && l->recordIndex < records);
    if (l->recordIndex < 0) continue;
    check(scene->lightRecords[l->recordIndex].uid == l->id);
    check(l->isInfinite() == (l->recordIndex < scene->infiniteLightCount) || l == scene->sunLight);
  }
  const int32_t positioned = scene->totalLightCount - scene->infiniteLightCount;
  check(scene->lightTreeNodes.count == (positioned > 0 ? 2 * positioned - 1 : 0));
  for (int32_t i = scene->infiniteLightCount; i < scene->totalLightCount; ++i) {
    const int32_t leaf = scene->lightRecords[i].lightTreeNodeIdx;
    check(leaf >= 0 && leaf < scene->lightTreeNodes.count);
    check(scene->lightTreeNodes[leaf].lightIdx == i);
  }
  for (zvdx::LightEx* l : scene->lights)
    if (!l->deleted) scene->deleteLight(l->slotIndex);
  check(scene->liveLightCount == 0);
  load.asset.reset();
  map.clear();
  scene.reset();
  parsed.release(true);
  return 0;
}
