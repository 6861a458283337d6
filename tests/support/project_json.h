#pragma once
// Small helpers of the project-file tests: a value as compact JSON text, a
// member looked up, the log lines holding a text, and a property set as the
// user sets it (value and modified flag).
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <string>

#include "support/log_capture.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/variant.h"

namespace testsupport {

inline std::string jsonText(const zvdx::JsonValue* v) {
  if (!v) return "absent";
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  v->Accept(writer);
  return buffer.GetString();
}

inline const zvdx::JsonValue* jsonMember(const zvdx::JsonValue& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

inline void setModified(zvdx::PropertyList& list, const char* name, const zvdx::Variant& value) {
  zvdx::Property* p = list.find(name);
  ASSERT_NE(p, nullptr) << name;
  p->setValue(value);
  p->setFlags(p->flags | zvdx::Property::Modified);
}

}  // namespace testsupport
