#pragma once
// A scene whose lights carry the "Light" property class, and an IES library
// whose profiles the test describes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/light_ies_library.h"
#include "zvdx/scene/scene_fixture.h"

namespace zvdx::testing {

// Profiles by path, each with the summary the test gives; counts references.
class TestIESLibrary final : public LightIESLibrary {
 public:
  int32_t load(const char* path, const AdvancedPathResolver*) override {
    if (!path || !*path) return -1;
    auto [it, added] = byPath.try_emplace(path, int32_t(refs.size()));
    if (added) {
      refs.push_back(0);
      const auto known = profiles.find(path);
      infos.push_back(known != profiles.end() ? known->second : LightIESInfo());
    }
    ++refs[size_t(it->second)];
    ++loads;
    return it->second;
  }
  void addReference(int32_t index) override { ++refs[size_t(index)]; }
  void release(int32_t index) override {
    if (index >= 0 && size_t(index) < refs.size()) --refs[size_t(index)];
  }
  bool isValid(int32_t index) const override {
    return index >= 0 && size_t(index) < refs.size() && refs[size_t(index)] > 0;
  }
  LightIESInfo getInfo(int32_t index) const override {
    return index >= 0 && size_t(index) < infos.size() ? infos[size_t(index)] : LightIESInfo();
  }

  std::map<std::string, LightIESInfo> profiles;  // what a path reads as
  std::map<std::string, int32_t> byPath;
  std::vector<int32_t> refs;
  std::vector<LightIESInfo> infos;
  int loads = 0;
};

class LightSceneTest : public SceneTest {
 protected:
  void SetUp() override {
    Scene::createLightPropertyDescs(descriptions);
    hub.propertyDescriptions = &descriptions;
    SceneTest::SetUp();
    scene->iesLibrary = &ies;
  }

  // A fresh light of a kind, in the scene's light table.
  LightEx* newLight(int32_t type) {
    LightEx* light = scene->allocateLight();
    light->Light::type->setValue(Variant(type));
    return light;
  }

  PropertyDescriptionsManager descriptions;
  TestIESLibrary ies;
};

}  // namespace zvdx::testing
