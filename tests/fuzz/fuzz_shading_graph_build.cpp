// libFuzzer target: shading graphs built from the texture plug-ins of a
// parsed scene file, on the plug-in type catalogue. Every plug-in is asked
// for as float, vector and acolor, plainly and for the U offset of a
// normal-mapped bump. Checked: building leaves the context's depth at 0 and
// no key in progress; every input reference names a node of its graph, one
// of its constants or nothing; each record written is its type's fixed words
// plus its list data; the lists whose length a file gives stay within the
// cap; building the same request again writes the same words; and deleting
// the graphs releases every texture reference they took.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_host.h"
#include "platform/zorv/runtime/zorv_plugin.h"
#include "support/fuzz_catalogue.h"
#include "utils/core/default_plugin_manager.h"
#include "zvdx/shading/material_context.h"
#include "zvdx/shading/node_callbacks.h"
#include "zvdx/shading/shading_graph.h"
#include "zvdx/shading/shading_graph_build_context.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/zorv_plugin_map.h"

using namespace ZUtils;

namespace {

using fuzzsupport::catalogue;

// Slots handed out for bitmap files, with their reference counts.
class CountingServices final : public zvdx::ShadingGraphServices {
 public:
  // One slot per file, so that a request built again writes the same words.
  int32_t textureFromFile(const char* file, const zvdx::MaterialContext*,
                          const zvdx::ShadingTextureLoadOptions&,
                          const zvdx::ShadingTextureKeyOptions&) override {
    const auto [it, added] = slots.try_emplace(file ? file : "", int32_t(references.size()));
    if (added) references.push_back(0);
    ++references[size_t(it->second)];
    return it->second;
  }
  int32_t textureFromRawBitmap(ZorvPlugin*, const zvdx::MaterialContext*,
                               const zvdx::ShadingTextureLoadOptions&) override {
    return -1;
  }
  void addTextureReference(int32_t slot, bool) override {
    check(slot >= 0 && size_t(slot) < references.size() && references[size_t(slot)] > 0);
    ++references[size_t(slot)];
  }
  void releaseTexture(int32_t slot, bool) override {
    check(slot >= 0 && size_t(slot) < references.size() && references[size_t(slot)] > 0);
    --references[size_t(slot)];
  }
  bool resolveBitmapFrameFile(const zvdx::MaterialContext*, CharString& file,
                              const zvdx::BitmapFrameInfo& info) override {
    return zvdx::substituteBitmapFrame(file, info);
  }
  int32_t uvwChannel(zvdx::UVChannelList*, ZorvPlugin*, int32_t, bool, bool, bool) override { return -1; }

  std::map<std::string, int32_t> slots;
  std::vector<int32_t> references;
};

bool validReference(const zvdx::ShadingGraph& g, int32_t input) {
  return input == zvdx::kShadingInputNotConnected || (input >= 0 && input < g.nodes.count) ||
         (input < 0 && -1 - input < g.constants.count);
}

void checkGraph(const zvdx::ShadingGraph& g, int depth) {
  check(depth < 64);
  for (zvdx::ShadingNodeInstance* node : g.nodes) {
    const zvdx::ShadingNodeType& t = *node->desc;
    for (int32_t r = 0; r < t.paramCount; ++r) {
      const zvdx::ShadingNodeParamValue& v = node->values[size_t(r)];
      check(v.kind == int32_t(t.params[r].kind));
      if (v.kind >= zvdx::kParamTexFloat && v.kind <= zvdx::kParamTexAColor)
        check(validReference(g, v.value.tex.input));
      if (v.kind == zvdx::kParamArrTexFloat || v.kind == zvdx::kParamArrTexAColor)
        for (int32_t e = 0; e < v.count; ++e) check(validReference(g, v.value.elements[e].input));
    }
  }
  for (auto it = g.subGraphs.begin(); it != g.subGraphs.end(); ++it) checkGraph(*it.value(), depth + 1);
}

// Each evaluated node's record: fixed words plus list data, inside the stream.
void checkRecords(const zvdx::ShadingGraph& g, const Table<int32_t, 0>& stream) {
  for (int32_t i : g.evalOrder) {
    const zvdx::ShadingNodeInstance* node = g.nodes[i];
    const zvdx::ShadingNodeType& t = *node->desc;
    int64_t words = t.nodeWords;
    for (int32_t r = 0; r < t.paramCount; ++r) {
      if (t.params[r].kind < zvdx::kParamArrInt) continue;
      const int32_t count = node->values[size_t(r)].count;
      check(count >= 0 && count <= zvdx::kShadingCallbackListLimit * 4);
      words += int64_t(count) * (zvdx::shadingValueBytes(t.params[r].kind, t.params[r].onDemand) / 4);
      if (t.params[r].kind >= zvdx::kParamArrTexFloat) words += (count + 31) / 32;
    }
    const int64_t start = node->streamEndWord - words;
    check(start >= 0 && node->streamEndWord <= stream.count);
    check(stream[int32_t(start)] == int32_t(t.id) && stream[int32_t(start) + 1] == words);
  }
  for (const char* capped : {"precomputed", "texProbList"})
    for (zvdx::ShadingNodeInstance* node : g.nodes)
      if (const zvdx::ShadingNodeParamValue* v = node->param(capped))
        check(v->count <= zvdx::kShadingCallbackListLimit);
}

// The words of one request built in a new graph.
std::vector<int32_t> buildAndWrite(zvdx::ShadingGraphManager& manager, ZorvPlugin* plugin, uint32_t kind,
                                   bool bump) {
  zvdx::MaterialContext material;
  zvdx::AnimBindContext anim;
  zvdx::ShadingGraphBuildContext context;
  context.materialContext = &material;
  context.animContext = &anim;
  context.bumpGraph = bump;
  context.bumpDirection = bump ? 1 : 0;
  context.normalMap = bump;
  zvdx::ShadingGraph* g = manager.createGraph();
  zvdx::ShadingNodeInstance* node = g->addTexture(plugin, nullptr, kind, true, &context);
  check(context.inputDepth == 0 && context.keysInProgress.empty());
  if (node) check(node->index < uint32_t(g->nodes.count) && g->nodes[int32_t(node->index)] == node);
  checkGraph(*g, 0);
  g->finalize("fuzz", false);
  Table<int32_t, 0> stream;
  std::vector<int32_t> words;
  if (g->serialize(stream, false, nullptr, false)) {
    check(stream.count > 0 && stream[stream.count - 1] == -1);
    checkRecords(*g, stream);
    words.assign(stream.begin(), stream.end());
  }
  manager.deleteGraph(g);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::ParsedScene parsed(data, size);
  if (parsed.ok()) {
    zvdx::ShadingGraphManager manager(Table<zvdx::Device*, 100>(), catalogue());
    auto owned = std::make_unique<CountingServices>();
    CountingServices* services = owned.get();
    manager.services = std::move(owned);
    zvdx::ZorvPluginMap map;
    map.fillFromPlugman(parsed.plugins());
    fuzzsupport::forFirstPlugins(map, 64, [&](ZorvPlugin* z) {
      for (uint32_t kind : {zvdx::kParamTexFloat, zvdx::kParamTexVector, zvdx::kParamTexAColor})
        for (bool bump : {false, true}) {
          const std::vector<int32_t> first = buildAndWrite(manager, z, kind, bump);
          check(buildAndWrite(manager, z, kind, bump) == first);
        }
    });
    map.clear();
    for (int32_t r : services->references) check(r == 0);
  }
  return 0;
}
