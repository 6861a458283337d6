/*
 * Holds one graph while it is built and writes it into the GPU word stream once it is finalised.
 * Nodes and constants are appended during building, and a node's place in the list serves as its
 * reference. Tracks that animate parameters set a node's paramsChanged and call markDirty(); the
 * next incremental serialize() then rewrites those records and steps over the rest. That relies on
 * the stream positions left by the previous pass, so a record that changes length forces what
 * follows it to be written again.
 */
#include "zvdx/shading/shading_graph.h"

#include <cstring>

#include "zvdx/device/log_handler.h"
#include "zvdx/shading/shading_graph_manager.h"
#include "zvdx/translation/anim_sequence_set.h"

namespace zvdx {

ShadingGraph::ShadingGraph(ShadingGraphManager* manager, ShadingGraph* parent)
    : manager(manager), parent(parent), noMipMaps(parent ? parent->noMipMaps : false) {}

ShadingGraph::~ShadingGraph() {
  // The tracks hand their destinations back to the pool while it lives. A
  // track of the graph's list has its destination here, so without any the
  // set has deleted them already (and voided the list).
  if (animDsts && trackSet) trackSet->destroyList(&tracks);
  tracks = nullptr;
  destroyOwnedTracks(animDsts);
  // The destinations point at nodes, so the nodes are deleted after the tracks.
  for (ShadingNodeInstance* node : nodes) delete node;
  for (auto it = subGraphs.begin(); it != subGraphs.end(); ++it) delete it.value();
}

ShadingNodeInstance* ShadingGraph::addNode(ShadingNodeType* desc) {
  if (!desc) return nullptr;
  auto* node = new ShadingNodeInstance(this, desc, uint32_t(nodes.count));
  node->noMipMaps = noMipMaps;
  nodes.append(node);
  if (desc->initAdditionalParams) desc->initAdditionalParams(this, node->values.get());
  return node;
}

ShadingNodeInstance* ShadingGraph::addNode(const char* typeName) {
  if (manager)
    if (const ShadingNodeType* type = manager->findPlugin(typeName))
      return addNode(const_cast<ShadingNodeType*>(type));
  if (!typeName || !*typeName) return nullptr;
  for (const ZUtils::CharString& known : unsupportedTypes)
    if (known.ptr() && std::strcmp(known.ptr(), typeName) == 0) return nullptr;
  unsupportedTypes.append(ZUtils::CharString(typeName));
  return nullptr;
}

ShadingGraph* ShadingGraph::addSubGraph(const char* key) {
  auto found = subGraphs.find(key);
  if (found != subGraphs.end()) return found.value();
  auto* sub = new ShadingGraph(manager, this);
  subGraphs[key] = sub;
  return sub;
}

int32_t ShadingGraph::addFloatConstant(float value) { return addAColorConstant(value, 0, 0, 0); }
int32_t ShadingGraph::addVectorConstant(float x, float y, float z) { return addAColorConstant(x, y, z, 0); }
// A scalar 0.5 is stored as (0.5, 0, 0, 0). Equal values are not merged, so a track can overwrite
// its own constant without changing that of another call.
int32_t ShadingGraph::addAColorConstant(float r, float g, float b, float a) {
  constants.setCount(constants.count + 1);
  float* c = constants[constants.count - 1];
  c[0] = r;
  c[1] = g;
  c[2] = b;
  c[3] = a;
  return shadingConstantRef(constants.count - 1);
}

// The destructor hands the whole list to one set, so the tracks of a graph must come from the same
// set.
void ShadingGraph::linkTrack(AnimSequenceSet* set, AnimSequenceBase* track) {
  if (!set || !track) return;
  set->linkSequence(&tracks, track);
  trackSet = set;
}

void ShadingGraph::markDirty() {
  for (ShadingGraph* g = this; g; g = g->parent) g->dirty = true;
  if (manager) manager->nodeParamsDirty = true;
}

bool ShadingGraph::serialize(ZUtils::Table<int32_t, 0>& stream, bool incremental, bool* changed, bool log) {
  if (!finalized || hasCycle || slotsExhausted || nodes.count == 0) {
    streamStart = streamEnd = -1;
    return false;
  }
  if (!subGraphs.empty())
    for (auto it = subGraphs.begin(); it != subGraphs.end(); ++it)
      it.value()->serialize(stream, incremental, changed, log);

  // Read after the sub-graphs were written, since one of them may have raised *changed and moved
  // the words that follow.
  const bool keepWords = incremental && changed && !*changed;
  // A graph written for the first time has no words to keep, and what follows it moves.
  if (keepWords && streamEnd < 0) *changed = true;
  if (keepWords && streamEnd >= 0 && !dirty) {
    stream.setCount(streamEnd);
    return true;
  }
  streamStart = stream.count;
  if (isSubGraph) {
    stream.append(0);
    stream.append(2);
  }
  for (int32_t i : evalOrder) {
    ShadingNodeInstance* node = nodes[i];
    if (node->paramsChanged && node->desc->prepareParams) {
      uint32_t unused = 0;
      node->desc->prepareParams(this, node, node->values.get(), node->outputIndex, &unused);
    }
    // Tested again for each node: if a record that ended at word 40 now ends at 44, *changed goes
    // up and the later nodes are written anew at their shifted places.
    if (incremental && changed && !*changed) {
      if (node->paramsChanged) {
        const int32_t before = node->streamEndWord;
        node->serialize(stream);
        if (node->streamEndWord != before) *changed = true;
      } else {
        stream.setCount(node->streamEndWord);
      }
    } else {
      node->serialize(stream);
    }
    node->paramsChanged = false;
  }
  stream.append(-1);
  streamEnd = stream.count;
  if (log) {
    // A word has four bytes, so logging starts above 7500 words.
    const int32_t bytes = (streamEnd - streamStart) * 4;
    if (bytes > kSerializedLogBytes)
      logMessage(&logHandler, kLogDebug, "Serialized shading graph size : %5d bytes (%s)", bytes,
                 name.length() > 0 ? name.ptr() : "unknown");
  }
  dirty = false;
  return true;
}

}  // namespace zvdx
