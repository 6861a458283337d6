#pragma once
// What the fuzz targets over parsed scene files share: one plug-in manager
// that knows every type of the catalogue, kept for the whole process, and a
// check that names its line when it fails.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_host.h"
#include "utils/default_plugin_manager.h"

namespace fuzzsupport {

inline DefaultPluginManager* catalogue() {
  static DefaultPluginManager* m = [] {
    DefaultPluginManager* made = ZUtils::newDefaultPluginManager();
    static std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> descs;
    for (const zorv::TypeRow& row : zorv::catalogue::types()) {
      descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
      made->registerPluginDesc(descs.back().get(), zorv::runtimeHost());
    }
    return made;
  }();
  return m;
}

inline void checkAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}

}  // namespace fuzzsupport

#define check(ok) fuzzsupport::checkAt(ok, __LINE__)
