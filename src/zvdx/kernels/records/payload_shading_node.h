#pragma once
// What the node-stream evaluator hands each node callable: the stream, the
// record being run, the thread's local result slots and the shading point
// the graph is evaluated at.
#include <cstddef>
#include <cstdint>

namespace zvdx::kernels {

class TextureFetcher;

// Callable index of "call_empty"; the node of type k runs callable
// kCallEmptyCallableIndex + 1 + k.
inline constexpr uint32_t kCallEmptyCallableIndex = 5;
inline constexpr uint32_t kShadingUVChannels = 4;
inline constexpr uint32_t kShadingNoiseTableWords = 1024;

// Bits of `PayloadShadingNode::hitFlags`.
inline constexpr uint32_t kShadingHitVertexColors = 0x1;  // vertexColors hold the hit triangle's colours
inline constexpr uint32_t kShadingHitHair = 0x2;          // the hit is on a hair or fur strand

struct PayloadShadingNode {
  const int32_t* nodes;       // the node stream
  uint32_t nodeWordCount;
  uint32_t record;            // word of the running record in the stream
  float* localResults;        // the thread's local result slots
  uint32_t localResultCount;  // slots the thread may use
  uint32_t localResultBase;   // slot 0 of the graph being run (sub-graphs run above their caller's)
  uint32_t depth;             // sub-graph nesting
  uint32_t reserved;
  float position[3];                  // shading point, world space
  float normal[3];
  float uvw[kShadingUVChannels][3];   // per UV channel
  float dUVWdx[kShadingUVChannels][3];
  float dUVWdy[kShadingUVChannels][3];
  float time;                         // frame time
  // What the hit carries for the coordinate, sampler and multi-texture nodes;
  // zeros (no ids, no vertex colours, no hair) where the caller has none.
  uint32_t objectId;
  uint32_t faceId;
  uint32_t materialId;                // the face's material id
  uint32_t hitFlags;                  // kShadingHit* bits
  float viewDir[3];                   // unit, from the point towards the viewer
  float barycentrics[2];              // of vertices 1 and 2 of the hit triangle
  float vertexColors[3][4];           // the hit triangle's vertex colours (kShadingHitVertexColors)
  float hairV;                        // along the strand: 0 at the root, 1 at the tip (kShadingHitHair)
  float hairU;                        // across the strand, 0 to 1
  float hairLength;                   // the strand's length, world units
  uint32_t strandId;
  float hairColor[4];
  TextureFetcher* textures;           // the fetch bitmaps sample through; null: no textures bound
  // The hub's shared Perlin table (permutation of 0-255, then 256 unit
  // gradients as float bits; 1024 words). Null: the noises answer their mean.
  const int32_t* noiseTable;
  // The generator tables of the UVW-select material the record is shaded
  // under (materials_extra_data and its keyed tables of the ordinary and
  // the normal-map variant); null or -1 offsets: none.
  const int32_t* uvwSelectWords;
  uint32_t uvwSelectWordCount;
  int32_t uvwSelectTables[2];
};
static_assert(offsetof(PayloadShadingNode, nodes) == 0);
static_assert(offsetof(PayloadShadingNode, nodeWordCount) == 8);
static_assert(offsetof(PayloadShadingNode, record) == 12);
static_assert(offsetof(PayloadShadingNode, localResults) == 16);
static_assert(offsetof(PayloadShadingNode, localResultCount) == 24);
static_assert(offsetof(PayloadShadingNode, localResultBase) == 28);
static_assert(offsetof(PayloadShadingNode, position) == 40);
static_assert(offsetof(PayloadShadingNode, uvw) == 64);
static_assert(offsetof(PayloadShadingNode, time) == 208);
static_assert(offsetof(PayloadShadingNode, objectId) == 212);
static_assert(offsetof(PayloadShadingNode, viewDir) == 228);
static_assert(offsetof(PayloadShadingNode, vertexColors) == 248);
static_assert(offsetof(PayloadShadingNode, hairColor) == 312);
static_assert(offsetof(PayloadShadingNode, textures) == 328);
static_assert(offsetof(PayloadShadingNode, noiseTable) == 336);
static_assert(offsetof(PayloadShadingNode, uvwSelectWords) == 344);
static_assert(sizeof(PayloadShadingNode) == 368);

}  // namespace zvdx::kernels
