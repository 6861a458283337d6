#pragma once
// A scene whose lights carry the "Light" property class, and an IES library
// whose profiles the test may describe.
#include <gtest/gtest.h>

#include <vector>

#include "zvdx/materials/ies_manager.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_descriptions_manager.h"
#include "zvdx/scene/light_ex.h"
#include "zvdx/scene/scene_fixture.h"

namespace zvdx::testing {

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

  // A profile the test describes instead of reading it: the path's entry
  // gets the summary and counts as read. The fixture keeps one reference.
  void describeProfile(const char* path, const IESProfileInfo& info) {
    describedProfiles.push_back(ies.load(path, nullptr));
    IESManager::Entry& entry = *ies.entries[describedProfiles.back().index];
    entry.info = info;
    entry.failed = false;
  }
  // The light references of an entry, the fixture's own not counted.
  int32_t lightReferences(int32_t entry) const {
    int32_t kept = 0;
    for (const IESHandle& h : describedProfiles) kept += h.index == entry ? 1 : 0;
    return ies.entries[entry]->refCount - kept;
  }

  PropertyDescriptionsManager descriptions;
  IESManager ies{nullptr, nullptr};
  std::vector<IESHandle> describedProfiles;
};

}  // namespace zvdx::testing
