#pragma once
// Members of a project file that this version does not read, at the root,
// in "camera" and in "options", kept as they were read so that the next
// save of the project writes them again.
#include <rapidjson/document.h>

#include "zvdx/options/json_numbers.h"

struct UnknownProjectMembers {
  UnknownProjectMembers() = default;
  UnknownProjectMembers(const UnknownProjectMembers&) = delete;
  UnknownProjectMembers& operator=(const UnknownProjectMembers&) = delete;

  // Forgets every member.
  void clear() {
    root.SetObject();
    camera.SetObject();
    options.SetObject();
  }

  // Holds every value below.
  zvdx::JsonAllocator allocator;
  // Each an object of the members in file order.
  zvdx::JsonValue root{rapidjson::kObjectType};
  zvdx::JsonValue camera{rapidjson::kObjectType};
  zvdx::JsonValue options{rapidjson::kObjectType};
};
