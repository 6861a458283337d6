// libFuzzer target: the wrapper conversion of every plug-in of a parsed
// scene file, on the plug-in type catalogue, without a texture manager (no
// file is opened). Checked: conversion ends (wrapper chains and materials
// that reach themselves included); an index is the invalid index, a record
// of the material table with a kind of 1 to 7, or a BRDF position; every
// reference a record holds resolves or is invalid; multi-material ids are
// sorted and distinct, layered records keep at most 10 layers; and the
// uploaded extra data gives back each multi-material's id table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "support/fuzz_catalogue.h"
#include "utils/core/default_plugin_manager.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/zorv_plugin_map.h"

using namespace ZUtils;

namespace {

using fuzzsupport::catalogue;

bool resolves(const zvdx::MaterialManager& manager, int32_t index) {
  return index == zvdx::kInvalidMaterialIndex || manager.getMaterial(index) != nullptr;
}

// The value of `key` in the keyed table at `offset`, or `missing`.
int32_t keyedValue(const Table<int32_t>& words, int32_t offset, int32_t key, int32_t missing) {
  check(offset >= 0 && offset < words.count);
  const int32_t head = words[offset];
  if (head > 0) {
    check(offset + 1 + head < words.count + 1);
    const int32_t smallest = words[offset + 1];
    const int64_t k = int64_t(key) - smallest;
    return k >= 0 && k < head ? words[offset + 2 + int32_t(k)] : missing;
  }
  const int32_t n = -head;
  check(offset + 1 + 2 * n <= words.count);
  for (int32_t i = 0; i < n; ++i)
    if (words[offset + 1 + i] == key) return words[offset + 1 + n + i];
  return missing;
}

void checkRecord(zvdx::MaterialManager& manager, int32_t index) {
  check(resolves(manager, index));
  if (index < 0 || index == zvdx::kInvalidMaterialIndex) return;
  const zvdx::HLSLMaterialData& r = *manager.materialRecord(index);
  const zvdx::MaterialManager::MaterialEx& ex = *manager.getMaterial(index);
  const uint32_t kind = r.kind();
  check(kind >= 1 && kind <= 7);
  switch (kind) {
    case 1:
      for (int32_t w : r.words) check(resolves(manager, w));
      for (int32_t i = 1; i < ex.multiIds.count; ++i) check(ex.multiIds[i - 1].id < ex.multiIds[i].id);
      break;
    case 2:
      check(resolves(manager, r.words[0]) && resolves(manager, r.words[1]));
      if (r.flags & 0x10) check(manager.brdfRecord(r.words[2]) != nullptr);
      break;
    case 5:
      for (int w = 0; w < 5; ++w) check(resolves(manager, r.words[w]));
      break;
    case 6:
      check(r.count >= 0 && r.count <= 10);  // every layer may have been dropped
      for (int w = 0; w < r.count; ++w) check(r.words[w] != zvdx::kInvalidMaterialIndex && resolves(manager, r.words[w]));
      check(manager.brdfRecord(r.primary) != nullptr);
      break;
    default:
      check(resolves(manager, r.primary));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::ParsedScene parsed(data, size);
  if (parsed.ok()) {
    zvdx::ShadingGraphManager graphs(Table<zvdx::Device*, 100>(), catalogue());
    zvdx::MaterialManager manager(Table<zvdx::Device*, 100>(), nullptr, nullptr, &graphs);
    zvdx::MaterialContext context;
    context.sceneId = 0;
    context.assetIndex = 1;
    zvdx::ZorvPluginMap map;
    map.fillFromPlugman(parsed.plugins());
    fuzzsupport::forFirstPlugins(map, 64, [&](ZorvPlugin* z) {
      const int32_t index = manager.getMaterialIndex(z, context, zvdx::AnimBindContext());
      checkRecord(manager, index);
      check(manager.getMaterialIndex(z, context, zvdx::AnimBindContext()) == index);  // cached
    });
    check(graphs.uploadNodes(false, nullptr, false, nullptr, nullptr));
    check(manager.uploadMaterials());
    const Table<int32_t>& words = manager.extraData();
    for (int32_t i = 0; i < manager.materialCount(); ++i) {
      const zvdx::HLSLMaterialData& r = *manager.materialRecord(i);
      if (r.kind() != 1) continue;
      for (const zvdx::MaterialManager::MultiIdEntry& e : manager.getMaterial(i)->multiIds)
        check(keyedValue(words, r.extraOffsetA, e.id, r.primary) == e.material);
    }
    map.clear();
  }
  return 0;
}
