// libFuzzer target: BRDF records converted from the plug-ins of a parsed
// scene file, on the plug-in type catalogue, without a texture manager (no
// file is opened). Every plug-in is converted twice into fresh records.
// Checked: conversion ends (chains that loop included); a position is the
// invalid index or a record of the table; the hash has 24 bits; each input's
// node is -1 or a result slot of the record's input graph, and the bump
// nodes are all set or none; and the second conversion writes the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "support/fuzz_catalogue.h"
#include "utils/core/default_plugin_manager.h"
#include "zvdx/materials/material_manager.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/zorv_plugin_map.h"

using namespace ZUtils;

namespace {

using fuzzsupport::catalogue;

// The record's bytes after one conversion, or empty when none was made.
std::vector<uint8_t> convertOnce(zvdx::MaterialManager& manager, ZorvPlugin* plugin, int32_t version) {
  zvdx::MaterialContext context;
  context.sceneId = 0;
  context.assetIndex = 1;
  context.rendererMajorVersion = version;
  int32_t position = zvdx::kInvalidMaterialIndex;
  zvdx::convertBRDF(manager, position, plugin, context, zvdx::AnimBindContext());
  if (position == zvdx::kInvalidMaterialIndex) return {};
  const zvdx::HLSLBRDFData* record = manager.brdfRecord(position);
  check(position >= 0 && record != nullptr);
  check(record->materialHash <= 0xFFFFFFu);
  const zvdx::MaterialManager::MaterialEx* ex = manager.getMaterial(~position);
  check(ex != nullptr);
  const zvdx::ShadingGraph* inputs = ex->graphs[0];
  for (const zvdx::BRDFInputEntry& e : record->inputs)
    check(e.node == -1 || (inputs && e.node >= 0 && e.node < inputs->totalSlots));
  const bool bump = record->bumpNodes[0] != -1;
  for (int32_t n : record->bumpNodes) check((n != -1) == bump && (!bump || (ex->graphs[1] && n >= 0)));
  check(record->normalMapNode == -1 || ex->graphs[2]);
  std::vector<uint8_t> bytes(sizeof(zvdx::HLSLBRDFData));
  std::memcpy(bytes.data(), record, bytes.size());
  manager.removeMaterial(~position, false);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::ParsedScene parsed(data, size);
  if (parsed.ok()) {
    zvdx::ShadingGraphManager graphs(Table<zvdx::Device*, 100>(), catalogue());
    zvdx::MaterialManager manager(Table<zvdx::Device*, 100>(), nullptr, nullptr, &graphs);
    zvdx::ZorvPluginMap map;
    map.fillFromPlugman(parsed.plugins());
    fuzzsupport::forFirstPlugins(map, 64, [&](ZorvPlugin* z) {
      for (int32_t version : {5, 6}) {
        const std::vector<uint8_t> first = convertOnce(manager, z, version);
        check(convertOnce(manager, z, version) == first);
      }
    });
    map.clear();
  }
  return 0;
}
