#pragma once
// One property description of every kind for the property readers' tests
// and fuzz target, plus an enum with JSON names and a property that is not
// serialised. The caller names the class.
#include <cstdint>

#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_descriptions_manager.h"

namespace testsupport {

inline void addEveryPropertyKind(zvdx::PropertyDescriptionsManager& manager, zvdx::PropertyClassSpec& classDesc) {
  using zvdx::Variant;
  const ZUtils::Matrix m{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  auto add = [&](const char* name, const Variant& v) {
    return manager.addPropertyDesc(classDesc, -1, name, v, nullptr);
  };
  add("bool", Variant(false));
  add("int", Variant(int32_t(3)));
  zvdx::PropertyDesc* e = add("enum", Variant(int32_t(0)));
  e->addEnumItem("Vertex", 0, "vertex");
  e->addEnumItem("Face", 1, "face");
  e->addEnumItem("Unnamed", 2, nullptr);
  add("float", Variant(0.25f));
  add("double", Variant(0.125));
  add("color", Variant(ZUtils::Color(0.1f, 0.2f, 0.3f)));
  add("acolor", Variant(ZUtils::AColor(0.1f, 0.2f, 0.3f, 0.4f)));
  add("vector", Variant(ZUtils::Vector(1, 2, 3)));
  add("date", Variant(Variant::DateValue{24, 12, 2023}));
  add("time", Variant(Variant::TimeValue{18, 45, 30}));
  add("vector2", Variant(ZUtils::Vector2(45.5f, 7.25f)));
  add("matrix", Variant(m));
  add("transform", Variant(ZUtils::Transform(m, {10, 11, 12})));
  add("string", Variant("text"));
  add("hidden", Variant(int32_t(5)))->flags = zvdx::PropertyDesc::NotSerialized;
}

}  // namespace testsupport
