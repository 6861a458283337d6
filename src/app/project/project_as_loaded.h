#pragma once
// A project file as it was last read or written, kept so that a save that
// changes nothing keeps the file's own thumbnail: the view's thumbnail is
// rendered again at every save, and would rewrite the file otherwise.
#include <rapidjson/document.h>

#include "zvdx/options/json_numbers.h"

struct ProjectAsLoaded {
  ProjectAsLoaded() = default;
  ProjectAsLoaded(const ProjectAsLoaded&) = delete;
  ProjectAsLoaded& operator=(const ProjectAsLoaded&) = delete;

  // A copy of `document` (an object), replacing what was kept.
  void keep(const zvdx::JsonValue& document);

  zvdx::JsonAllocator allocator;
  zvdx::JsonValue document{rapidjson::kNullType};
};

// When `saved` is `loaded` in every member but "camera"'s "thumbnail", and
// the loaded one has a thumbnail, its "camera" becomes the loaded one; true
// then.
bool keepThumbnailOfUnchangedProject(zvdx::JsonValue& saved, zvdx::JsonAllocator& allocator,
                                     const ProjectAsLoaded& loaded);
