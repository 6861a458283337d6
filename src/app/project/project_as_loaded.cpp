/*
 * Keeps a copy of a project's JSON and, when a document to be saved differs from it in nothing but
 * the camera's thumbnail, puts the kept camera into that document. Members are compared in order,
 * so reordered ones count as a change.
 */
#include "app/project/project_as_loaded.h"

#include <cstring>

namespace {

constexpr const char* kThumbnail = "thumbnail";

// Equal members in equal order; "thumbnail" skipped in both when asked.
bool sameMembers(const zvdx::JsonValue& a, const zvdx::JsonValue& b, bool skipThumbnail) {
  if (!a.IsObject() || !b.IsObject()) return a == b;
  auto i = a.MemberBegin(), j = b.MemberBegin();
  for (;;) {
    const auto skip = [&](auto& it, const zvdx::JsonValue& object) {
      while (skipThumbnail && it != object.MemberEnd() && std::strcmp(it->name.GetString(), kThumbnail) == 0) ++it;
    };
    // Skipped on both sides before each comparison, so a thumbnail may stand anywhere or be on one
    // side only.
    skip(i, a);
    skip(j, b);
    if (i == a.MemberEnd() || j == b.MemberEnd()) return i == a.MemberEnd() && j == b.MemberEnd();
    if (!(i->name == j->name) || !(i->value == j->value)) return false;
    ++i;
    ++j;
  }
}

}  // namespace

void ProjectAsLoaded::keep(const zvdx::JsonValue& from) {
  // Frees the memory of the previous copy, so `from` must not live in this allocator.
  allocator.Clear();
  document.CopyFrom(from, allocator);
}

bool keepThumbnailOfUnchangedProject(zvdx::JsonValue& saved, zvdx::JsonAllocator& allocator,
                                     const ProjectAsLoaded& loaded) {
  const zvdx::JsonValue& old = loaded.document;
  // Equal counts let j run beside i without an end test.
  if (!saved.IsObject() || !old.IsObject() || saved.MemberCount() != old.MemberCount()) return false;
  auto j = old.MemberBegin();
  for (auto i = saved.MemberBegin(); i != saved.MemberEnd(); ++i, ++j) {
    if (!(i->name == j->name)) return false;
    const bool camera = std::strcmp(i->name.GetString(), "camera") == 0;
    if (camera ? !sameMembers(i->value, j->value, true) : !(i->value == j->value)) return false;
  }
  const auto camera = saved.FindMember("camera");
  if (camera == saved.MemberEnd()) return false;
  // Found for certain: every name matched above.
  const zvdx::JsonValue& oldCamera = old.FindMember("camera")->value;
  // A project without a thumbnail takes the view's.
  if (!oldCamera.IsObject() || !oldCamera.HasMember(kThumbnail)) return false;
  camera->value.CopyFrom(oldCamera, allocator);
  return true;
}
