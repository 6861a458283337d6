#pragma once
// What the extension-object project tests compare: the connections into an
// object's slot, and another value of a property to store; and the round
// trip itself.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "support/project_scene.h"

#include "utils/core/vector.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/scene/graph.h"
#include "zvdx/scene/scene.h"

namespace projecttest {

using Links = std::multiset<std::pair<int32_t, int>>;

// The sources and kinds of the connections into the slot.
inline Links into(zvdx::Scene& scene, zvdx::MovableUID id, const char* slot) {
  Links out;
  const zvdx::Graph::ConnectionList* list = scene.graph.connectionsTo({zvdx::Graph::kObjectNode, id, slot});
  for (const zvdx::Graph::Connection* c = list ? list->head() : nullptr; c;
       c = c->next(zvdx::Graph::kByTargetSlot))
    out.insert({c->sourceId(), c->kind()});
  return out;
}

// Another value inside the property's hard range (the next item of a
// choice, a fixed vector).
inline zvdx::Variant changed(const zvdx::Property& p) {
  const zvdx::PropertyDesc& d = *p.desc;
  switch (p.value.type) {
    case zvdx::Variant::Bool:
      return zvdx::Variant(!p.value.boolValue());
    case zvdx::Variant::Int: {
      const int32_t v = p.value.intValue();
      if (d.enumItems.count > 1) {
        const int index = d.findEnumItem(v);
        return zvdx::Variant(d.enumItems[(index + 1) % d.enumItems.count].value);
      }
      return zvdx::Variant(v < d.max.intValue() ? v + 1 : v - 1);
    }
    case zvdx::Variant::Float: {
      const float v = p.value.floatValue();
      return zvdx::Variant(v + 0.25f <= d.max.floatValue() ? v + 0.25f : v - 0.25f);
    }
    case zvdx::Variant::Vector:
      return zvdx::Variant(ZUtils::Vector(0.5f, -1.0f, 2.0f));
    default:
      return p.value;
  }
}

// Saves `edited` as `path` and replays the file into `fresh`; nothing
// replayed when the file cannot be written or read back.
inline testsupport::ProjectScene::Replayed saveAndReopen(testsupport::ProjectScene& edited,
                                                         const std::string& path,
                                                         testsupport::ProjectScene& fresh) {
  const std::string saved = edited.save(path);
  EXPECT_FALSE(saved.empty());
  rapidjson::Document document;
  if (saved.empty() || !zvdx::parseRapidJSONDoc(document, saved.c_str())) {
    ADD_FAILURE() << "the saved project does not parse";
    return {};
  }
  return fresh.replay(std::move(document));
}

}  // namespace projecttest
