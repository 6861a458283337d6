#pragma once
// A live-link binding for material tests: it keeps what the material code
// records in the plug-in map and drops what it forgets.
#include <cstdint>
#include <utility>
#include <vector>

#include "zvdx/materials/material_manager.h"

namespace testsupport {

class MaterialLiveLinkDouble : public zvdx::MaterialLiveLinkBinding {
 public:
  struct Record {
    ZUtils::ZorvPlugin* plugin;
    int32_t kind;
    int32_t index;
  };
  void recordPlugin(ZUtils::ZorvPlugin* plugin, int32_t kind, int32_t index) override {
    records.push_back({plugin, kind, index});
  }
  void forgetPlugin(int32_t kind, int32_t index) override {
    std::erase_if(records, [&](const Record& r) { return r.kind == kind && r.index == index; });
  }
  int32_t count(int32_t kind) const {
    int32_t n = 0;
    for (const Record& r : records) n += r.kind == kind;
    return n;
  }
  std::vector<Record> records;
};

}  // namespace testsupport
